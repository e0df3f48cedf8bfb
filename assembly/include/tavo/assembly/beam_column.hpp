#pragma once
// One bending plane of a bar under an axial force, solved exactly: its end
// stiffness, its fixed-end forces and its field between the ends.
//
// In the plane's slope sense (w along ey with psi = rz in plane y, w along
// ez with psi = -ry in plane z), T the internal force across the bar's
// undeformed axis and M the moment of that sense (Mz in plane y, -My in
// plane z), x along the bar:
//
//   w'   = psi + (T - N w') / (G A)      (no shear term without a shear area)
//   psi' = M / (E I) + kappa             (kappa an imposed curvature)
//   M'   = -T + N w'
//   T'   = -q + k w                      (k a Winkler bed's modulus across the plane)
//
// N the axial force, tension positive, acting on the bar's own deflection:
// N w' is the second-order moment, taken on the whole lateral displacement,
// shear sway included, as the geometric stiffness takes it. These are the
// equations whose cubic approximation the geometric stiffness is; solved
// exactly, a member drawn as one bar carries the amplified moments of the
// beam-column. N = 0 gives the first-order bar, whose end stiffness is the
// elastic element's and whose fixed-end forces are the load vector's.
//
// The bar is cut where a load, an imposed curvature, a jump, a bed or N
// itself changes form, and further into segments short against the bar's
// sqrt(E I / |N|) and (E I / k)^(1/4); each segment is integrated by its Taylor series, exact to
// rounding for the polynomial or rational coefficients of a bar (N at most
// cubic, a varying section's rigidity a polynomial or the reciprocal of
// one). The segments are joined through their end stiffnesses, which stays
// well conditioned where a bar in strong tension has boundary layers at its
// ends, and the pivots of that join count the buckling modes of the bar
// held at both ends that its axial force has passed. A stretch far shorter
// than its neighbour (a load beside an end or beside another load) rides in
// the neighbour's segment, its transfer composed with the neighbour's,
// rather than closing a segment whose stiffness would swamp the
// neighbour's. A stretch of constant section, axial force and bed many
// segments long is a run of like ones solved by halvings (LikeRun,
// tavo/elements/like_run.hpp) plus the polynomial particular solution of
// its loads: its cost is the logarithm of its length.
//
// The bed presses on the bar's own deflection, its slips included; with N =
// 0 it is the beam on an elastic foundation that linear statics solves one
// axis at a time (BedLine, tavo/elements/bed.hpp), the same to rounding.
// One solver serves each: the bed line keeps the unknowns of linear statics
// (and its axial and torsional axes in second order too, on which N does
// not act), this plane every bending plane under an axial force, which the
// bed line's constant pieces, steps over varying sections and condensation
// of positive definite blocks do not carry (N varying along the bar, the
// buckling modes a compression passes, released ends).
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "tavo/assembly/bar_loads.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/elements/bed.hpp"
#include "tavo/elements/like_run.hpp"
#include "tavo/elements/taylor.hpp"

namespace tavo {

// The axial force along a bar, tension positive: on each piece between the
// points where it steps or kinks, a cubic at most. Piece i runs from the end
// of piece i - 1 (0 for the first) to ends[i] (the last ends at 1); on it
// N = c0 + c1 t + c2 t^2 + c3 t^3, t running from 0 to 1 over the piece.
struct AxialAlong {
  std::vector<double> ends{1.0};
  std::vector<Vec4> coef{Vec4{}};

  // N at xi; at the end of a piece, that piece's (the origin side's) value.
  double at(double xi) const;
  bool zero() const;
  static AxialAlong constant(double n);
};
// The sum of two axial forces, on the pieces of both.
AxialAlong operator+(const AxialAlong& a, const AxialAlong& b);
// c times an axial force.
AxialAlong operator*(double c, const AxialAlong& a);

// The cubic through n(xi) on each piece between the given breaks (any order;
// those outside (0, 1) ignored), sampled inside each piece, so that the
// value n gives at a break, which may be either side's, is never read.
template <class F>
AxialAlong sample_axial(std::vector<double> breaks, F&& n);

// The bending rigidity of one plane and its shear rigidity (none without a
// shear area): plane y E Iz with G Sy, plane z E Iy with G Sz. A constant
// section gives `ei` and `ga` (0: no shear area); a varying one its own
// along the bar.
struct PlaneRigidity {
  RigidityAlong ei;
  std::optional<RigidityAlong> ga;
};
PlaneRigidity plane_rigidity(const VaryingSection* varying, double ei, double ga, bool plane_y);
// The area of a section along the bar, in the same forms (m^2).
RigidityAlong area_along(const VaryingSection* varying, double area);

// Whether a plane bends as a beam-column here: it has bending rigidity and
// the structure option leaves it a deflection (a plane model holds every
// bar's out-of-plane bending, a grill its in-plane bending: neither is part
// of what such a model analyses).
bool bends_as_beam_column(double ei, ModelOption option, const BarFrame& frame, bool plane_y);

// The axis of a bar's bed that bends plane y or plane z.
inline BedAxis bed_axis_of(bool plane_y) { return plane_y ? BedAxis::PlaneY : BedAxis::PlaneZ; }

// What bends one plane, in its slope sense, is what bends its axis on a
// bed (BedLoads): the distributed load along w, q0 + q1 xi + q2 xi^2 (N/m),
// and per_area times the section's area along the bar (PlaneBar::area: a
// haunch's weight follows its area; N/m per m^2); concentrated forces along
// w (N); imposed curvatures over stretches (1/m, a polynomial in xi on
// [xi0, xi1]); jumps of the part beyond xi (a slip of w in m, a kink of psi
// in rad).
using PlaneLoads = BedLoads;

// One plane's share of the loads inside a bar (local axes), as the plane's
// axis on a bed takes them (bed_axis_loads), with the curvature of the
// strain uniform over it (kappa_z bends plane y, kappa_y plane z), which a
// bar off a bed leaves out of its records.
PlaneLoads plane_loads(const SpanTerms& span_load, const std::vector<SpanPointForce>& points,
                       const std::vector<SpanStrain>& strains, const std::vector<SpanDislocation>& dislocations,
                       const Strain4& uniform_strain, bool plane_y, const Vec3& per_area = {});

// One plane of one bar under its axial force, with its released end
// rotations (no moment there).
struct PlaneBar {
  double length = 0;
  PlaneRigidity rigidity;
  const AxialAlong* axial = nullptr;
  const PlaneLoads* loads = nullptr;
  RigidityAlong area;  // the section's area (m^2), which loads per_area follow
  std::vector<BedSpan> bed;  // its bed's stretches across the plane (bed_spans); none without a bed
  bool released_or = false, released_ex = false;
  // Moments on the bar's own end sections at its released ends (a tendon's
  // anchors), as nodal loads in the slope sense: the bar carries them, its
  // node takes none, and its end actions include them.
  double moment_or = 0, moment_ex = 0;
};

// The state at a point of the plane: deflection, section rotation,
// transverse internal force and moment, in the slope sense.
struct PlanePoint {
  double w = 0, psi = 0, t = 0, m = 0;
};

class BeamColumnPlane {
 public:
  explicit BeamColumnPlane(const PlaneBar& bar);

  // End actions (-T(0), -M(0), T(L), M(L)), the nodes' on the bar, are
  // stiffness() (w0, psi0, w1, psi1) + fixed_end(); released rotations are
  // condensed out (their rows and columns zero).
  const Mat4& stiffness() const { return k_; }
  const Vec4& fixed_end() const { return f_; }
  // The buckling modes of the bar held at both ends (and free to turn at a
  // released end) that its axial force has passed: 0 below its first one.
  std::size_t negative() const { return negative_; }
  // End values with the released rotations set to the bar's own (the ones
  // that leave no moment there).
  Vec4 with_released(Vec4 d) const;
  // The state at xi from the four end values (released rotations the bar's
  // own). At xi = 0 and 1 the end values and end actions themselves; at a
  // concentrated force or a jump inside the bar, the origin side's.
  PlanePoint at(const Vec4& d, double xi) const;

 private:
  // A stretch of the bar with smooth coefficients: its equations' Taylor
  // coefficients in its own scaled variables and its transfer over its
  // length (physical units, state (w, psi, T, M)).
  struct Part {
    double x0 = 0, x1 = 0;  // relative abscissae
    double h = 0, e = 0;    // length (m) and the E I its variables are scaled by
    std::vector<Mat4> a;    // coefficients of the scaled system matrix, by power
    std::vector<Vec4> b;    // and of its load term (both built again when read)
    bool unloaded = false;  // built without the bar's loads (a core's like part)
    Mat4 phi{};
    Vec4 p{};
    Vec4 step{};  // the step of the state at its start, inside a segment: (slip, kink, -force, 0)
    int core = -1;  // a long stretch's run of like parts: its index in cores_
  };
  // A long stretch of constant bar, axial force and bed as a run of
  // 2^levels like parts: one of them without loads, the run's halvings
  // (loads left out), and the particular solution of its loads, each of
  // (w, psi, T, M) a parabola in the distance from the stretch's start (m).
  struct Core {
    Part unit;
    LikeRun run;
    // A stretch whose section or axial force varies: the run of its parts
    // read along it, which carries what the particular solution leaves of
    // the loads (no polynomial particular solution).
    std::optional<VaryingRun> varying;
    std::array<std::array<double, 3>, 4> particular{};
    // The whole run's stiffness and its actions under the loads it carries
    // (a varying run's), and the particular solution at its ends.
    Mat4 stiffness{};
    Vec4 fixed{};
    Vec4 start{}, end{};
    // The core's end values x from those of its segment X, which carries
    // the short parts beside it: x = inv (X - shift).
    Mat4 inv{};
    Vec4 shift{};
  };
  // The stretch between two nodes: its parts, the transfer through them and
  // its end stiffness. A stretch far shorter than its neighbour (a load
  // beside an end or beside another load) is a part of the neighbour's
  // segment rather than a segment of its own, whose stiffness would swamp
  // the rounding of its neighbour's where the nodes are eliminated.
  struct Segment {
    double x0 = 0, x1 = 0;
    std::vector<Part> parts;
    std::ptrdiff_t core = -1;  // the core among the parts, if any
    Mat4 phi{};
    Vec4 p{};
    Mat4 k{};  // actions (-T_a, -M_a, T_b, M_b) on (w_a, psi_a, w_b, psi_b)
    Vec4 f{};
  };
  struct Node {
    double xi = 0;
    double force = 0;      // concentrated force along w at this point
    double jump[2] = {0, 0};  // slip and kink of the part beyond it
  };
  struct Elimination {
    double pinv[4];   // inverse of the node's pivot block
    double c_or[4];   // its coupling to the origin end
    double c_next[4];  // and to the next node
    double r[2];
  };
  struct Release {
    int dof = 0;
    Vec4 row{};
    double load = 0, pivot = 0;
  };
  Vec4 end_actions(const Vec4& d) const;
  // The bed's modulus around xi.
  double bed_modulus_at(double xi) const;
  // A part over [x0, x1] under the bar's loads, or under the distributed
  // load `own` alone (a series in the part's own tau) when given, or under
  // the sources `source` on (w', psi', T', M') alone (physical units,
  // series in the part's tau) when given. Its relative width is `width`
  // where given (a part of a varying run, which x1 - x0 would round), x1 -
  // x0 otherwise. False where its series do not settle.
  bool build_part(double x0, double x1, Part& s, const Series* own = nullptr,
                  const std::array<Series, 4>* source = nullptr, double width = 0.0) const;
  // Its series alone (a read along the part transfers to its own tau).
  void part_series(double x0, double x1, Part& s, const Series* own, const std::array<Series, 4>* source,
                   double width) const;
  // The scaled transfer of part pt to tau, its series built again if they
  // were not kept.
  void part_transfer(const Part& pt, double tau, Mat4& Y, Vec4& p) const;
  // The state (w, psi, T, M) at tau in part pt from the state at its start.
  Vec4 state_in_part(const Part& pt, double tau, const Vec4& start) const;
  // A core's segment: the stiffness of its whole run, and the actions of
  // its particular solution less that stiffness on the solution's end
  // values (those that hold its ends still), carried through the short
  // parts beside it.
  void core_segment(Segment& g);
  // The states just beyond a core's start and just before its end for its
  // end values x (loads left out when `loaded` is false).
  std::array<Vec4, 2> core_ends(const Segment& g, const Vec4& x, bool loaded) const;
  // The state at xi in a core's segment for the segment's end values.
  PlanePoint core_point(const Segment& g, const std::array<double, 2>& da, const std::array<double, 2>& db,
                        double xi) const;
  // The particular solution of a core at x metres from its start.
  static Vec4 particular(const Core& c, double x);
  // The axial force over [x0, x0 + w] (w relative), and the distributed
  // load, as series in its tau.
  Series axial_series(double x0, double w) const;
  Series distributed_series(double x0, double w) const;
  // The particular solution of a constant bar under the loads over [x0,
  // x0 + w], the rigidities and the axial force read where it stands: (w,
  // psi, T, M) as series in its tau; what it leaves of the loads; its value
  // at xi in the stretch [a, b].
  std::array<Series, 4> particular_series(double x0, double w) const;
  std::array<Series, 4> residual_series(double x0, double w) const;
  Vec4 varying_particular(double a, double b, double xi) const;
  // The core over a long stretch [a, b] of varying section or axial force,
  // 2^levels parts; nothing where it cannot be read so.
  std::optional<Core> varying_core_of(double a, double b, int levels) const;

  double length_ = 0;
  // The bar, kept to build a part where a value is read inside a run of
  // varying parts.
  AxialAlong axial_;
  PlaneLoads loads_;
  PlaneRigidity rigidity_;
  RigidityAlong area_;
  std::vector<BedSpan> bed_;
  std::vector<Node> nodes_;
  std::vector<Segment> segments_;
  std::vector<Core> cores_;
  std::vector<Elimination> eliminations_;
  std::vector<Release> releases_;
  Mat4 k_full_{}, k_{};
  Vec4 f_full_{}, f_{};
  std::size_t negative_ = 0;
};

// The field of one plane at xi from its four end values: the one function
// every reading between the ends of a second-order state goes through.
PlanePoint beam_column_field(const PlaneBar& bar, const Vec4& ends, double xi);

// ---------------------------------------------------------------- template

template <class F>
AxialAlong sample_axial(std::vector<double> breaks, F&& n) {
  std::vector<double> ends;
  for (double b : breaks)
    if (b > 0.0 && b < 1.0) ends.push_back(b);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  ends.push_back(1.0);
  AxialAlong out;
  out.ends = ends;
  out.coef.assign(ends.size(), Vec4{});
  double a = 0.0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const double b = ends[i];
    // The cubic through four points inside the piece, t = 1/8, 3/8, 5/8, 7/8.
    Vec4 v;
    for (int k = 0; k < 4; ++k) v[k] = n(a + (b - a) * (2 * k + 1) / 8.0);
    // Newton's divided differences on the equally spaced points, then the
    // monomials of t.
    const double h = 0.25, t0 = 0.125;
    const double d1 = (v[1] - v[0]) / h, d2 = (v[2] - v[1]) / h, d3 = (v[3] - v[2]) / h;
    const double e1 = (d2 - d1) / (2 * h), e2 = (d3 - d2) / (2 * h);
    const double g = (e2 - e1) / (3 * h);
    // N = v0 + d1 (t - t0) + e1 (t - t0)(t - t1) + g (t - t0)(t - t1)(t - t2)
    const double t1 = t0 + h, t2 = t1 + h;
    Vec4 c{};
    c[0] = v[0] - d1 * t0 + e1 * t0 * t1 - g * t0 * t1 * t2;
    c[1] = d1 - e1 * (t0 + t1) + g * (t0 * t1 + t0 * t2 + t1 * t2);
    c[2] = e1 - g * (t0 + t1 + t2);
    c[3] = g;
    out.coef[i] = c;
    a = b;
  }
  return out;
}

}  // namespace tavo
