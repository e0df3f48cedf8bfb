#pragma once
// A bar on a Winkler bed, solved as the beam on an elastic foundation it is,
// one axis at a time: its end stiffness, the forces that hold it clamped
// under its loads, and its field between the ends, whatever its length.
//
// Along one bending plane, in the plane's slope sense (w along ey or ez, psi
// the section rotation, positive where dw/dx is, M = E I psi' positive in
// sagging, V = dM/dx), a Timoshenko beam on a bed of modulus k:
//   w' = psi - V / (G As),  psi' = M / (E I) + kappa0,  M' = V,  V' = q - k w,
// that is E I w'''' - (k E I / G As) w'' + k w = q - (E I / G As) q'' for a
// constant section, whose homogeneous solutions are Hetenyi's e^(+-beta x)
// cos / sin beta x when shear is rigid (beta^4 = k / 4 E I), and, with shear,
// those of whichever of its three root regimes holds (complex, double or
// real pairs). Along the axis (u, N) or in torsion (rx, Mx):
//   u' = N / (E A) + eps0,  N' = k u - q.
// The line is cut where its loads or its bed change (zone edges, point
// forces, dislocations, the ends of imposed strains) and, where the bed is
// stiff against the bar, into pieces no longer than about 1 / beta. On each
// piece the state obeys s' = A s + b(x), b a polynomial, and its transfer
// is the exponential of the piece's generator augmented with the
// polynomials of its loads, summed as a series that converges at once on a
// piece so short (the same series gives the polynomials of the plain bar
// when k = 0: the plain bar is its limit, reached continuously). Pieces are
// gathered into segments no longer together than the bed's wave length,
// over which the transfer is carried from end to end without losing digits;
// each segment is a two-node element whose stiffness is exact, and the
// segments are condensed onto the bar's ends: every step is the
// elimination of a positive definite block, stable whatever beta L, where
// shooting across the whole bar would lose e^(2 beta L) of its digits. A
// stretch of constant bar and bed many wave lengths long is not walked
// piece by piece: its pieces are all alike, so the stiffness of 2^j of them
// is that of two runs of 2^(j-1) condensed (log2 of its length in steps),
// and its loads, polynomials, have a polynomial particular solution (the
// bar following its load as q / k): the stretch is one segment, its state
// anywhere read down the halvings, whatever beta L. A varying section's
// piece sums the Taylor series of its equations, whose coefficients follow
// the section's laws (polynomial rigidities, or a haunch's reciprocal
// parabolas) exactly, so that one bar reads as the same cut fine to
// rounding; many wave lengths long, it is a run of pieces too, not alike
// but varying smoothly from one to the next: each level of its halvings is
// read along the stretch from samples of it (VaryingRun), its loads carried
// in them, at the same cost.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tavo/elements/bar.hpp"
#include "tavo/elements/like_run.hpp"
#include "tavo/elements/taylor.hpp"

namespace tavo {

// The axes a bed acts on, in the order of its moduli kfx, kfy, kfz, kmx:
// axial, bending with dy and rz (plane y), bending with dz and ry (plane z),
// torsion.
enum class BedAxis { Axial = 0, PlaneY = 1, PlaneZ = 2, Torsion = 3 };
inline constexpr std::array<BedAxis, 4> kBedAxes{BedAxis::Axial, BedAxis::PlaneY, BedAxis::PlaneZ,
                                                  BedAxis::Torsion};
inline bool bends(BedAxis a) { return a == BedAxis::PlaneY || a == BedAxis::PlaneZ; }

// The modulus of axis a in a bed's moduli.
double bed_modulus(const SoilProps& s, BedAxis a);

// The local end DOFs of axis a: (t1, r1, t2, r2) of a bending plane, the
// two axial or torsional ones first (origin, extremity) otherwise.
std::array<int, 4> bed_axis_dofs(BedAxis a);
// The sign with which the axis's end rotations enter its slope sense: -1 for
// plane z, whose ry is minus the slope of dz, +1 otherwise.
double bed_rotation_sign(BedAxis a);

// What one axis of the bar resists with: E A, E Iz, E Iy or G J of its
// section and, in bending, the shear rigidity G As (0: no shear
// deformation); along a varying section, read from it at every point.
struct BedRigidity {
  double rigidity = 0;
  double shear = 0;
  std::shared_ptr<const VaryingSection> varying;
};

// The rigidity and shear rigidity of axis a at relative abscissa xi.
std::pair<double, double> bed_rigidity_at(const BedRigidity& r, BedAxis a, double xi);

// Whether the axis can be solved as a beam on its bed: a finite, positive
// rigidity all along it (an axis of the structure that nothing loads, whose
// rigidity validation lets be zero, keeps the bed on the end values'
// interpolation instead).
bool bed_solvable(const BedRigidity& r, BedAxis a);

// One stretch of bed: modulus k (N/m per m, N.m/m per rad in torsion) over
// [xi0, xi1] of the bar.
struct BedSpan {
  double xi0 = 0, xi1 = 1, k = 0;
};

// The loads of one axis, in its sense (along w in bending, along the axis
// otherwise): an intensity q0 + q1 xi + q2 xi^2 along the whole bar (N/m)
// and one of per_area times the varying section's own area there (N/m per
// m^2: a haunch's weight, which follows its area),
// forces at points (N), imposed strains over stretches (the curvature of w,
// the axial strain or the twist per metre, c0 + c1 xi + c2 xi^2 in the
// bar's relative abscissa) and jumps of the displacement (w, psi) or (u)
// at points, the part beyond the point moving by them.
struct BedLoads {
  std::array<double, 3> q{};
  double per_area = 0;
  struct Point {
    double xi = 0, f = 0;
  };
  struct Stretch {
    double xi0 = 0, xi1 = 1;
    std::array<double, 3> c{};
  };
  struct Jump {
    double xi = 0, dw = 0, dpsi = 0;
  };
  std::vector<Point> points;
  std::vector<Stretch> strains;
  std::vector<Jump> jumps;
  bool empty() const;
};

// The state along one axis: {w, psi, M, V} in bending (slope sense),
// {u, N, 0, 0} along the axis (N tension positive) or in torsion.
using BedState = std::array<double, 4>;

class BedLine {
 public:
  // One axis of a bar of length `length` on the bed stretches `bed`
  // (stretches without modulus may be given; none at all is a plain bar).
  BedLine(BedAxis axis, double length, BedRigidity rigidity, const std::vector<BedSpan>& bed,
          const BedLoads& loads = {});

  // End DOFs per end: 2 in bending (w, psi), 1 otherwise.
  int half() const { return half_; }

  // The end stiffness in the axis's slope sense, (2 half)^2 entries row by
  // row over (w1, psi1, w2, psi2) or (u1, u2), symmetric.
  std::array<double, 16> stiffness() const;
  // The forces the two ends apply to the bar (slope sense, origin then
  // extremity) when they are displaced by `ends` under the loads.
  std::array<double, 4> end_forces(const std::array<double, 4>& ends) const;

  // The field of the bar whose ends are displaced by `ends`.
  class Field {
   public:
    // The state at relative abscissa xi: the bar's own values between its
    // ends; at a point where the loads step, the origin side's; at xi = 0
    // and 1 the end displacements themselves, with the internal forces that
    // the ends apply (a force at an end counts as the end's).
    BedState at(double xi) const;
    // The internal forces at the ends in the axis's sense, {M0, V0, M1, V1}
    // in bending, {N0, N1, 0, 0} otherwise: those the end forces make,
    // whose step over a force placed at an end is the end's.
    std::array<double, 4> end_internal() const;

   private:
    friend class BedLine;
    const BedLine* line_ = nullptr;
    std::array<double, 4> ends_{};
    std::vector<std::array<double, 2>> left_;  // displacement at each segment's start, the origin side
  };
  Field solve(const std::array<double, 4>& ends) const;

  // Points between which the field is smooth and varies over no less than
  // the bed's wave length, ascending from 0 to 1: the edges of the pieces;
  // along a stretch many wave lengths long, those of its pieces near either
  // end, as far as what its ends disturb reaches (to rounding), and beyond,
  // where the field is the polynomial its loads give, none (or, on a
  // varying section, as many as cut a varying bar without bed).
  std::vector<double> breaks() const;

  // What the bed adds to the end stiffness of the same line without it
  // (`plain`, the same axis, length and rigidity, no bed): by reciprocity
  // between the two, int k phi^T phi0 dx, phi and phi0 the displacements of
  // the line and of the plain line under unit end displacements. Read so,
  // the share keeps its own digits however short the bar is against the
  // bed's wave length, where the difference of the two stiffnesses would
  // cancel all but a few of them (and the share is all that holds a bar
  // floating on its bed). A line with a stretch many wave lengths long,
  // whose bed outweighs the plain bar by far, takes the difference. Both
  // lines without loads.
  std::array<double, 16> bed_share(const BedLine& plain) const;

 private:
  // The states at each of the ascending points xs of the fields under the
  // 2 half unit end displacements, loads left out.
  std::vector<std::array<BedState, 4>> unit_states(const std::vector<double>& xs) const;
  // Sixteen Gauss points on every piece first .. last - 1 (on every one
  // with a bed when `bedded`), ascending, with their weights in metres and
  // the bed's modulus there: they integrate products of the line's fields
  // to rounding (a line without long stretches).
  struct Points {
    std::vector<double> xi, weight, k;
  };
  Points gauss_points(bool bedded, std::size_t first = 0, std::size_t last = SIZE_MAX) const;

  using State = std::array<double, 4>;
  struct Transfer {
    std::array<double, 16> t{};  // s(tau) = t s(0) + g
    State g{};
  };
  struct Piece {
    double a = 0, b = 0;  // relative abscissae
    // Its relative width where b - a would round it (a piece of a varying
    // run, far shorter than the digits of its abscissae): 0 otherwise.
    double w = 0;
    double k = 0;         // bed modulus
    double ref = 0;       // reference rigidity of the scaling
    std::array<double, 3> q{}, strain{};  // polynomial sources in the piece's own tau
    Transfer whole;                       // over the piece
    // A constant piece's generator G and the terms G^n / n! of its
    // exponential, dim x dim each, kept so that the transfer to any point
    // of the piece is their sum in powers of tau (no new series).
    std::vector<double> series;
    int core = -1;  // a long stretch's run of pieces: its index in cores_
    double per_area = 0;  // a varying section's load per area (its loads' share that follows it)
    // Its loads are what particular_series leaves of them (a varying run's
    // pieces).
    bool residual = false;
  };
  // A long stretch as a run of 2^levels pieces: of constant bar and bed,
  // like pieces, one of them without loads, the run's halvings (loads left
  // out), and the particular solution of its loads, each state component a
  // parabola in the distance from the stretch's start (m); of a varying
  // section, the run of its pieces read along it (VaryingRun), its loads
  // carried in its halvings (no particular solution).
  struct Core {
    Piece unit;
    LikeRun run;
    std::optional<VaryingRun> varying;
    std::array<std::array<double, 3>, 4> particular{};
    // The whole run's stiffness and the forces that hold its ends under the
    // loads it carries (a varying run's; none for like pieces).
    std::array<double, 16> stiffness{};
    std::array<double, 4> fixed{};
    // The particular solution at the run's two ends.
    State start{}, end{};
    // The run's ends decouple (to rounding) beyond 2^reach pieces: what an
    // end disturbs has died out there.
    int reach = 0;
    // The core's end displacements x from those of its segment X, which
    // carries the short pieces beside it: x = inv (X - shift).
    std::array<double, 16> inv{};
    std::array<double, 4> shift{};
  };
  // Consecutive pieces no longer together than the bed's wave length, over
  // which the transfer is carried from one end to the other without losing
  // digits; a two-node element of the condensation.
  struct Segment {
    std::size_t first = 0, last = 0;     // pieces first .. last - 1
    std::ptrdiff_t core = -1;            // the core piece among them, if any
    std::array<double, 16> stiffness{};  // (2 half)^2: forces of its ends for unit end displacements
    std::array<double, 4> fixed{};       // the forces of its ends under its loads, ends held
  };
  struct Step {  // the elimination of one inner segment node
    std::array<double, 4> inv{};      // inverse of its diagonal block
    std::array<double, 2> rhs{};      // its load
    std::array<double, 4> to_or{};    // its coupling with the origin
    std::array<double, 4> to_next{};  // its coupling with the next node
  };

  // The rigidity that scales the state of a piece over [a, b].
  double reference(double a, double b) const;
  // The size of a piece's generator: the state and, where the piece carries
  // loads, the polynomials of its loads.
  int dim_of(const Piece& p) const;
  Transfer transfer(const Piece& p, double tau) const;
  // The transfer of a piece of a varying section, by the Taylor series of
  // its coefficients; false where they do not settle.
  bool varying_transfer(const Piece& p, double tau, Transfer& out) const;
  // What the state of a piece is scaled by: (w, h psi, M h^2 / R, V h^3 /
  // R) in bending, (u, N h / R) otherwise, R the piece's reference.
  std::array<double, 4> state_scale(const Piece& p) const;
  // A transfer that no result passes for a number.
  static Transfer nan_transfer();
  // A varying piece's distributed load along it, its polynomial and its
  // share that follows the section's area.
  Series load_series(const Piece& p) const;
  // The particular solution of a constant bar under the piece's loads,
  // read with its section's rigidities along it: the state's series in tau.
  std::array<Series, 4> particular_series(const Piece& p) const;
  // The piece's loads on its state's derivatives (physical units), or with
  // `residual`, what its particular solution leaves of them.
  std::array<Series, 4> source_series(const Piece& p) const;
  // The particular solution of varying core piece p at xi.
  State varying_particular(const Piece& p, double xi) const;
  void generator(const Piece& p, double tau, double* out) const;
  State apply(const Transfer& t, const State& s) const;
  // The state just beyond cut j given the state just before it.
  State across(std::size_t j, State s) const;
  void segment_stiffness(Segment& s) const;
  // The stiffness and fixed forces of a transfer s(end) = T s(start) + g.
  void stiffness_of(const Transfer& tr, std::array<double, 16>& stiffness, std::array<double, 4>& fixed) const;
  // The core of 2^levels like pieces over core piece p.
  std::optional<Core> core_of(const Piece& p, int levels) const;
  // The core of 2^levels pieces of a varying section over core piece p;
  // nothing where the run cannot be read along it.
  std::optional<Core> varying_core_of(const Piece& p, int levels) const;
  // Piece p's bed and loads over [a, a + w] inside it (w its relative
  // width, kept as given).
  Piece sub_piece(const Piece& p, double a, double w) const;
  static double width(const Piece& p) { return p.w > 0.0 ? p.w : p.b - p.a; }
  // The state at xi in varying core piece p for its end displacements x.
  State varying_core_state(const Piece& p, const std::array<double, 4>& x, double xi) const;
  // The segment of a core: the run's stiffness, and the forces of its
  // particular solution less that stiffness on the solution's end
  // displacements, carried through the short pieces beside it.
  void core_segment(Segment& s);
  // The transfer from the start of piece `first` (beyond its cut) to the
  // end of piece last - 1, over the cuts between.
  Transfer chain(std::size_t first, std::size_t last) const;
  // The states just beyond the start of a core and just before its end,
  // for its end displacements x (loads left out when `loaded` is false).
  std::array<State, 2> core_ends(const Piece& p, const std::array<double, 4>& x, bool loaded) const;
  // The state at the start of segment i for the displacements at its ends.
  State segment_start(std::size_t i, const std::array<double, 2>& start, const std::array<double, 2>& end) const;
  // The segment holding piece p.
  std::size_t segment_of(std::size_t p) const;
  // The particular solution of core c at x metres from its start.
  State particular(const Core& c, double x) const;
  // The state at xi inside core piece p whose ends are displaced by va and
  // vb, loads left out: down the halvings to the piece holding xi.
  State core_state(const Piece& p, std::array<double, 2> va, std::array<double, 2> vb, double xi) const;
  // The state at xi in a core's segment i for the segment's end
  // displacements.
  State core_segment_state(std::size_t i, const std::array<double, 2>& start, const std::array<double, 2>& end,
                           std::size_t p, double xi) const;

  BedAxis axis_;
  int half_ = 2, n_ = 4;
  double length_ = 0;
  BedRigidity rigidity_;
  std::vector<Piece> pieces_;
  std::vector<Core> cores_;
  double per_area_ = 0;  // the loads' intensity per area of a varying section
  // A varying section's rigidity, shear rigidity and area along the line.
  std::optional<RigidityAlong> along_rig_, along_shear_, along_area_;
  std::vector<double> cuts_;                  // piece edges, 0 .. 1
  std::vector<std::array<double, 2>> jump_;   // per cut: the jump of the displacement
  std::vector<std::array<double, 2>> force_;  // per cut: the applied force
  std::vector<Segment> segments_;
  std::vector<Step> steps_;                   // inner segment nodes 1 .. s-1
  std::array<double, 16> condensed_{};        // over the two ends, left values of the last node
  std::array<double, 4> condensed_load_{};
};

// The rigidities of a bar's four axes: E A, G J, E Iy, E Iz and the shear
// rigidities G Sy, G Sz (0 without shear area), those of its section along
// it when it varies.
struct BarRigidities {
  double ea = 0, gj = 0, eiy = 0, eiz = 0, gasy = 0, gasz = 0;
  std::shared_ptr<const VaryingSection> varying;
};
BedRigidity bed_rigidity(const BarRigidities& r, BedAxis a);

// The stretches of a bar's bed that act on axis a (those of non-zero
// modulus); empty when the bed leaves the axis free.
std::vector<BedSpan> bed_spans(const std::vector<SoilSegment>& soil, BedAxis a);

// Whether axis a of a bar on the bed `soil` is solved as a beam on its bed.
bool bed_solves(const std::vector<SoilSegment>& soil, const BarRigidities& r, BedAxis a);

// The end values of axis a in a local 12-vector, in its slope sense: (w1,
// psi1, w2, psi2) of a bending plane, (u1, u2) otherwise.
std::array<double, 4> bed_axis_values(const Vec12& v, BedAxis a);
// Adds such values of axis a into a local 12-vector, times `scale`.
void add_bed_axis_values(Vec12& v, BedAxis a, const std::array<double, 4>& values, double scale = 1.0);

// The bed's share of a bar's local stiffness (no releases): on every axis
// the bed acts on and that can be solved, what the bed adds to the plain
// bar's stiffness as the beam on its elastic foundation (bed_share); on an
// axis that cannot, the share `interpolated` gives (the bed on the end
// values' interpolation).
Mat12 bed_stiffness_share(const Mat12& interpolated, const std::vector<SoilSegment>& soil, double length,
                          const BarRigidities& r);

}  // namespace tavo
