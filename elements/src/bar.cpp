/*
 * Builds the 12 x 12 matrices of a straight two-node bar in its own axes, stored row by row, with
 * DOFs 0 to 5 at the first end and 6 to 11 at the second, each end's translations before its
 * rotations. Stiffness, mass, soil and axial-force terms are split into axial, torsional and two
 * bending-plane parts, and the second plane reuses the first one's formulas with the sign of its
 * rotations flipped. Released end rotations are removed by condensation, whose records must be
 * replayed in the same order on forces and masses and backwards to recover the released rotations.
 * The frame of the bar then carries vectors and matrices between local and global axes.
 */
#include "tavo/elements/bar.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavo {

namespace {

// Points and weights are for the interval [0, 1], so each set of weights sums to 1 and an integral
// over a bar still has to be multiplied by its length.
constexpr double kGauss3Xi[3] = {0.1127016653792583, 0.5, 0.8872983346207417};
constexpr double kGauss3W[3] = {5.0 / 18.0, 4.0 / 9.0, 5.0 / 18.0};
constexpr double kGauss2Xi[2] = {0.21132486540518708, 0.7886751345948129};
constexpr double kGauss2W[2] = {0.5, 0.5};

inline double& at(Mat12& k, int i, int j) { return k[12 * i + j]; }

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

GaussRule01 gauss01(int points) {
  switch (points) {
    case 2: return {kGauss2Xi, kGauss2W, 2};
    case 3: return {kGauss3Xi, kGauss3W, 3};
    case 8: return {kGauss8Xi.data(), kGauss8W.data(), 8};
    default: throw std::logic_error("gauss01: unsupported rule");
  }
}

// The local axes are the rows, so R v takes a global vector to local axes and the transpose takes
// it back.
Mat3 frame_rotation(const BarFrame& f) {
  return {f.x_axis.x, f.x_axis.y, f.x_axis.z, f.y_axis.x, f.y_axis.y,
          f.y_axis.z, f.z_axis.x, f.z_axis.y, f.z_axis.z};
}

std::string to_string(ElementError e) {
  switch (e) {
    // The one enumerator breaks to the shared return below, so any value yields this text; a new
    // enumerator needs its own return here.
    case ElementError::ZeroLength: break;
  }
  return "bar has zero length";
}

Result<BarFrame, ElementError> bar_local_frame(const Vec3& p1, const Vec3& p2, double beta) {
  const auto axes = bar_axes({p2.x - p1.x, p2.y - p1.y, p2.z - p1.z}, beta);
  if (!axes) return fail(ElementError::ZeroLength);
  BarFrame f;
  f.length = axes->length;
  f.x_axis = axes->x;
  f.y_axis = axes->y;
  f.z_axis = axes->z;
  return f;
}

// The chord is measured from a zero origin, so length and axes come from what member_chord
// returns, not from p2 - p1 directly.
Result<BarFrame, ElementError> bar_member_frame(const Vec3& p1, const Vec3& p2, const Bar& b) {
  return bar_local_frame(Vec3{}, member_chord(p1, p2, b), b.beta);
}

// The result is in local axes for each load frame. A projected load is given per length of the
// bar's projection across the load, so it is scaled by the sine of the angle between the two: with
// x_axis (0.6, 0, 0.8) and a load (0, 0, -10), c = -0.8 and s = 0.6, so the load becomes (0, 0,
// -6) and its component along the bar -4.8.
Vec3 resolve_load_direction(const Vec3& w_in, LoadFrame frame, const BarFrame& bar) {
  if (frame == LoadFrame::Local) return w_in;
  Vec3 w = w_in;
  if (frame == LoadFrame::Projected) {
    const double ww = dot(w, w);
    // A zero load has no direction, and dividing by its length would give NaN.
    if (ww != 0.0) {
      const double c = dot(bar.x_axis, w) / std::sqrt(ww);
      // Rounding can push c * c just above 1 for a load along the bar; the floor keeps the root
      // real.
      const double s = std::sqrt(std::max(1.0 - c * c, 0.0));
      w = {s * w.x, s * w.y, s * w.z};
    }
  }
  return {dot(bar.x_axis, w), dot(bar.y_axis, w), dot(bar.z_axis, w)};
}

namespace {

// Adds the symmetric 4 x 4 block of one bending plane over (t1, r1, t2, r2).
// A bar's transverse end forces balance each other, so the t2 row is minus the
// t1 row: the translational term, the two couplings of t1 with the end
// rotations and the rotational terms fix the whole block.
void add_plane_block(Mat12& k, const PlaneDofs& dofs, double tt, double t_r1, double t_r2, double r11, double r12,
                     double r22) {
  const int t1 = dofs[0], r1 = dofs[1], t2 = dofs[2], r2 = dofs[3];
  at(k, t1, t1) += tt;
  at(k, t2, t2) += tt;
  at(k, t1, t2) -= tt;
  at(k, t2, t1) -= tt;
  at(k, t1, r1) += t_r1;
  at(k, r1, t1) += t_r1;
  at(k, t2, r1) -= t_r1;
  at(k, r1, t2) -= t_r1;
  at(k, t1, r2) += t_r2;
  at(k, r2, t1) += t_r2;
  at(k, t2, r2) -= t_r2;
  at(k, r2, t2) -= t_r2;
  at(k, r1, r1) += r11;
  at(k, r2, r2) += r22;
  at(k, r1, r2) += r12;
  at(k, r2, r1) += r12;
}

}  // namespace

// Gets the whole plane from its end-rotation stiffnesses by equilibrium: the end shear is the sum
// of the end moments times d, which is 1 / L with the plane's sign. With k11 = k22 = 4EI/L and k12
// = 2EI/L this gives 12EI/L^3 and 6EI/L^2. The sign of d drops out of the translational term and
// flips only the couplings.
void add_bending_plane(Mat12& k, const PlaneDofs& dofs, double k11, double k12, double k22, double d) {
  add_plane_block(k, dofs, (k11 + 2.0 * k12 + k22) * d * d, (k11 + k12) * d, (k12 + k22) * d, k11, k12, k22);
}

void add_plane_from_flexibility(Mat12& k, const PlaneDofs& dofs, double f11, double f12, double f22, double d) {
  // An infinite flexibility means the plane has no bending inertia: it then
  // carries nothing, the limit of the stiffness as the inertia goes to zero
  // (inverting would give 0/0 and the frame rotation would spread the NaN).
  if (std::isinf(f11) || std::isinf(f22) || std::isinf(f12)) return;
  // Inverse of the symmetric 2 x 2 flexibility. For a slender bar f11 = f22 = L/(3EI) and f12 =
  // -L/(6EI), so det = L^2/(12 E^2 I^2), which returns 4EI/L and 2EI/L.
  const double det = f11 * f22 - f12 * f12;
  add_bending_plane(k, dofs, f22 / det, -f12 / det, f11 / det, d);
}

Mat12 element_local_stiffness(const Props& p, double e, double g, double length) {
  Mat12 k{};
  const double a = e * p.sx / length;
  at(k, 0, 0) += a;
  at(k, 6, 6) += a;
  at(k, 0, 6) -= a;
  at(k, 6, 0) -= a;
  const double t = g * p.ix / length;
  at(k, 3, 3) += t;
  at(k, 9, 9) += t;
  at(k, 3, 9) -= t;
  at(k, 9, 3) -= t;
  struct Plane {
    PlaneDofs dofs;
    double inertia;
    std::optional<double> shear;
    double d;
  };
  // Bending in plane Y uses iz and in plane Z iy. The negative d of plane Z accounts for a
  // positive rotation about y tilting the bar towards negative z.
  const Plane planes[2] = {{kPlaneY, p.iz, p.sy, 1.0 / length}, {kPlaneZ, p.iy, p.sz, -1.0 / length}};
  for (const Plane& pl : planes) {
    // Without a shear area the bar does not deform in shear. With one, the same term is added to
    // all the flexibilities, since the shear force is constant along the bar.
    const double sh = pl.shear ? 1.0 / (*pl.shear * g * length) : 0.0;
    // Zero inertia makes this infinite, which add_plane_from_flexibility takes as a plane that
    // carries nothing.
    const double flex = length / (3.0 * e * pl.inertia);
    const double f11 = flex + sh;
    const double f12 = sh - 0.5 * flex;
    add_plane_from_flexibility(k, pl.dofs, f11, f12, f11, pl.d);
  }
  return k;
}

// ---------------------------------------------------------------- releases

ReleaseDofs release_dofs(const EndReleases& r) {
  // Only bending rotations can be released, at most four, which is the size of the eliminated
  // arrays below.
  ReleaseDofs d;
  if (r.ry_or) d.dof[d.count++] = 4;
  if (r.rz_or) d.dof[d.count++] = 5;
  if (r.ry_ex) d.dof[d.count++] = 10;
  if (r.rz_ex) d.dof[d.count++] = 11;
  return d;
}

// Static condensation, one DOF at a time: each step solves row r for its displacement under zero
// force and substitutes it into the others. Releasing one end of a slender bar turns the other
// end's 4EI/L into 4 - 2 * 2 / 4 = 3EI/L. Each record keeps the column as it stood at its own
// step, so the order of the list matters to every function that takes it.
Condensation condense_releases(const Mat12& k_in, std::span<const int> dofs) {
  Condensation out{k_in, {}};
  Mat12& k = out.k;
  for (int r : dofs) {
    if (r < 0 || r > 11) throw std::logic_error("condense_releases: local DOF out of range");
    const double p = k[13 * r];
    // No stiffness is left to eliminate, as for a DOF listed twice, whose row is already zero. It
    // gets no record, so the list can be shorter than dofs.
    if (std::fabs(p) < 1e-30) continue;
    CondensedDof rec;
    rec.dof = r;
    rec.pivot = p;
    Vec12 row;
    // Row and column are copied first because the update below overwrites them.
    for (int i = 0; i < 12; ++i) {
      rec.column[i] = k[12 * i + r];
      row[i] = k[12 * r + i];
    }
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) k[12 * i + j] -= row[j] * rec.column[i] / p;
    // Exact zeros instead of rounding residue: restore_released_dofs relies on later columns
    // holding a zero here.
    for (int i = 0; i < 12; ++i) {
      k[12 * i + r] = 0.0;
      k[12 * r + i] = 0.0;
    }
    out.condensed.push_back(rec);
  }
  return out;
}

Vec12 condense_release_forces(const CondensedList& condensed, const Vec12& f) {
  std::array<double, 4> eliminated{};
  return condense_release_forces(condensed, f, eliminated);
}

// Repeats on a load vector the elimination done on the matrix, in record order. A force of 8 on
// the released DOF with column[i] / pivot = 0.5 takes 4 off entry i.
Vec12 condense_release_forces(const CondensedList& condensed, const Vec12& f, std::array<double, 4>& eliminated) {
  if (condensed.size() > eliminated.size()) throw std::logic_error("condense_release_forces: more than four releases");
  Vec12 g = f;
  for (std::size_t k = 0; k < condensed.size(); ++k) {
    const CondensedDof& c = condensed[k];
    // Read before the loop, which also changes this entry.
    const double gr = g[c.dof];
    // Indexed by record, not by DOF, and added to what is there: the array must start at zero, or
    // hold the sum of the loads whose displacements are later restored together.
    eliminated[k] += gr;
    for (int i = 0; i < 12; ++i) g[i] -= c.column[i] * gr / c.pivot;
    g[c.dof] = 0.0;
  }
  return g;
}

// The entries of d_in at condensed DOFs are replaced. The eliminated forces must come from the
// same list of records and the same loads as the displacements.
Vec12 restore_released_dofs(const CondensedList& condensed, const Vec12& d_in, const std::array<double, 4>& eliminated) {
  // Row r of the matrix at the moment r was condensed is its saved column:
  // p d_r + sum of c_i d_i over the other DOFs = g_r. Later records never
  // couple to earlier ones (their column holds a zero there), so the reverse
  // order sees every DOF it needs already restored.
  Vec12 d = d_in;
  // Counts down on an unsigned index; an empty list skips the loop.
  for (std::size_t k = condensed.size(); k-- > 0;) {
    const CondensedDof& c = condensed[k];
    double s = eliminated[k];
    for (int i = 0; i < 12; ++i)
      if (i != c.dof) s -= c.column[i] * d[i];
    d[c.dof] = s / c.pivot;
  }
  return d;
}

// Guyan reduction: the released rotations follow the other DOFs as the stiffness records dictate,
// without inertia of their own. Condensing the mass matrix with its own pivots would give a
// different motion from the stiffness.
Mat12 condense_matrix_kinematic(const Mat12& m_in, const CondensedList& condensed) {
  Mat12 m = m_in;
  for (const CondensedDof& c : condensed) {
    // u = T v, with T the identity except row r = a^T, a_i = -c_i / p, a_r = 0.
    const int r = c.dof;
    Vec12 a;
    for (int i = 0; i < 12; ++i) a[i] = i == r ? 0.0 : -c.column[i] / c.pivot;
    // M T: column j += M(:, r) a_j, then column r = 0.
    Mat12 mt = m;
    for (int i = 0; i < 12; ++i) {
      const double mir = m[12 * i + r];
      for (int j = 0; j < 12; ++j) mt[12 * i + j] += mir * a[j];
      mt[12 * i + r] = 0.0;
    }
    // T^T (M T): row i += a_i row r, then row r = 0.
    Mat12 res = mt;
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) res[12 * i + j] += a[i] * mt[12 * r + j];
    for (int j = 0; j < 12; ++j) res[12 * r + j] = 0.0;
    m = res;
  }
  return m;
}

// ---------------------------------------------------------------- local -> global

Mat12 element_to_global(const Mat12& k, const BarFrame& frame) {
  // One rotation serves all four blocks, the translations and rotations of both ends.
  const Mat3 r = frame_rotation(frame);
  return block_congruence(k, {&r, &r, &r, &r});
}

// Applies the transpose of the frame rotation to each triple, so it undoes vec_to_local as long as
// the axes are orthonormal.
Vec12 vec_to_global(const Vec12& v, const BarFrame& frame) {
  const Mat3 r = frame_rotation(frame);
  Vec12 g{};
  for (int b = 0; b < 4; ++b)
    for (int j = 0; j < 3; ++j)
      g[3 * b + j] = r[0 + j] * v[3 * b] + r[3 + j] * v[3 * b + 1] + r[6 + j] * v[3 * b + 2];
  return g;
}

Vec12 vec_to_local(const Vec12& v, const BarFrame& frame) {
  const Mat3 r = frame_rotation(frame);
  Vec12 l{};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 3; ++i)
      l[3 * b + i] = r[3 * i] * v[3 * b] + r[3 * i + 1] * v[3 * b + 1] + r[3 * i + 2] * v[3 * b + 2];
  return l;
}

// ---------------------------------------------------------------- geometric, mass, soil

void add_geometric_plane(Mat12& k, const PlaneDofs& dofs, double n, double length, double sign, double phi) {
  // N times the integral of w'^2, w the bar's own deflection field: the cubic
  // of a slender bar, or with phi > 0 the field of the shear-flexible bar
  // (cubic plus the linear shear sway), whose chord term tends to N / L as
  // shear dominates: the axial force acts on the whole lateral displacement,
  // bending and shear alike (Engesser's column).
  double a, b, c, d;
  // The general branch tends to these same values as phi goes to zero. With phi = 1, q = 4 and the
  // translational term is 4.2 / 4 = 1.05 n / L, against 1.2 n / L here. A positive n stiffens the
  // bar, a negative one softens it.
  if (phi == 0.0) {
    a = 6.0 * n / (5.0 * length);
    b = 2.0 * n * length / 15.0;
    c = n * length / -30.0;
    d = (n / 10.0) * sign;
  } else {
    const double q = (1.0 + phi) * (1.0 + phi);
    a = n * (1.2 + phi * (2.0 + phi)) / (q * length);
    b = n * length * (2.0 / 15.0 + phi * (1.0 / 6.0 + phi / 12.0)) / q;
    c = -n * length * (1.0 / 30.0 + phi * (1.0 / 6.0 + phi / 12.0)) / q;
    d = n * sign / (10.0 * q);
  }
  add_plane_block(k, dofs, a, d, d, b, c, b);
}

Mat12 element_geometric_stiffness(double n, double length, double phi_y, double phi_z) {
  Mat12 k{};
  add_geometric_plane(k, kPlaneY, n, length, 1.0, phi_y);
  add_geometric_plane(k, kPlaneZ, n, length, -1.0, phi_z);
  return k;
}

// Entry k is the integral of N xi^k over [0, 1]; a constant n = 60 gives 60, 30, 20, 15, 12.
std::array<double, 5> axial_moments(const AxialForceField& f) {
  if (f.varies) return f.moments;
  return {f.n, f.n / 2.0, f.n / 3.0, f.n / 4.0, f.n / 5.0};
}

// Two constant forces stay constant and keep the closed-form stiffness. Otherwise both are added
// as moments and n is left unset, so it must not be read when varies is true.
AxialForceField operator+(const AxialForceField& a, const AxialForceField& b) {
  AxialForceField s;
  if (!a.varies && !b.varies) {
    s.n = a.n + b.n;
    return s;
  }
  const auto ma = axial_moments(a), mb = axial_moments(b);
  s.varies = true;
  for (std::size_t k = 0; k < 5; ++k) s.moments[k] = ma[k] + mb[k];
  return s;
}

AxialForceField operator*(double c, const AxialForceField& f) {
  AxialForceField s = f;
  s.n = c * f.n;
  for (double& m : s.moments) m *= c;
  return s;
}

// Five zero moments are enough for a varying force, as the geometric stiffness reads nothing else
// of it.
bool is_zero(const AxialForceField& f) {
  if (!f.varies) return f.n == 0.0;
  return std::all_of(f.moments.begin(), f.moments.end(), [](double m) { return m == 0.0; });
}

void add_geometric_plane(Mat12& k, const PlaneDofs& dofs, const std::array<double, 5>& m, double length, double sign,
                         double phi) {
  // The slopes dw/dxi of the plane's four shape functions (the rotations'
  // divided by L), quadratics in xi: the translations' (t2's is minus
  // t1's) and the end rotations' of the bar's own deflection field, cubic
  // plus the linear shear sway when phi > 0.
  const double q = 1.0 + phi;
  // Coefficients of 1, xi and xi^2. The slope of t1 integrates to -1 and those of r1 and r2 to 0,
  // the change of each function from end to end.
  const std::array<double, 3> t1{-phi / q, -6.0 / q, 6.0 / q};
  const std::array<double, 3> r1{(1.0 + 0.5 * phi) / q, -(4.0 + phi) / q, 3.0 / q};
  const std::array<double, 3> r2{-0.5 * phi / q, (phi - 2.0) / q, 3.0 / q};
  // int_0^1 N a b dxi from the moments of N.
  const auto weighted = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    // Products of two quadratics reach xi^4, hence five moments. For constant N and phi = 0, t1
    // with itself gives 36 N (1/3 - 1/2 + 1/5) = 1.2 N, the closed form's value.
    double s = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) s += a[i] * b[j] * m[i + j];
    return s;
  };
  // The powers of length come from d/dx = (1/L) d/dxi, dx = L dxi and the factor L taken out of
  // the rotations' functions.
  add_plane_block(k, dofs, weighted(t1, t1) / length, sign * weighted(t1, r1), sign * weighted(t1, r2),
                  length * weighted(r1, r1), length * weighted(r1, r2), length * weighted(r2, r2));
}

Mat12 element_geometric_stiffness(const AxialForceField& n, double length, double phi_y, double phi_z) {
  if (!n.varies) return element_geometric_stiffness(n.n, length, phi_y, phi_z);
  Mat12 k{};
  add_geometric_plane(k, kPlaneY, n.moments, length, 1.0, phi_y);
  add_geometric_plane(k, kPlaneZ, n.moments, length, -1.0, phi_z);
  return k;
}

double shear_flexibility_ratio(double e, double g, double inertia, const std::optional<double>& shear_area,
                               double length) {
  // Zero selects the slender-bar formulas. The negated comparison also catches a NaN inertia.
  if (!shear_area || !(inertia > 0.0)) return 0.0;
  return 12.0 * e * inertia / (g * *shear_area * length * length);
}

// Integrals of products of the cubic shape functions, times m. The translational entries sum to
// 420 q = m L, the whole mass. The soil stiffness uses it too, with a modulus for m. Only the
// couplings of translation with rotation take the sign.
void add_consistent_mass_plane(Mat12& k, const PlaneDofs& dofs, double m, double length, double sign) {
  const int t1 = dofs[0], r1 = dofs[1], t2 = dofs[2], r2 = dofs[3];
  const double q = m * length / 420.0;
  const double l = length, s = sign;
  at(k, t1, t1) += 156.0 * q;
  at(k, t2, t2) += 156.0 * q;
  at(k, t1, t2) += 54.0 * q;
  at(k, t2, t1) += 54.0 * q;
  at(k, r1, r1) += 4.0 * q * l * l;
  at(k, r2, r2) += 4.0 * q * l * l;
  at(k, r1, r2) += -3.0 * q * l * l;
  at(k, r2, r1) += -3.0 * q * l * l;
  at(k, t1, r1) += 22.0 * q * l * s;
  at(k, r1, t1) += 22.0 * q * l * s;
  at(k, t1, r2) += -13.0 * q * l * s;
  at(k, r2, t1) += -13.0 * q * l * s;
  at(k, t2, r1) += 13.0 * q * l * s;
  at(k, r1, t2) += 13.0 * q * l * s;
  at(k, t2, r2) += -22.0 * q * l * s;
  at(k, r2, t2) += -22.0 * q * l * s;
}

namespace {

// Two-node linear pattern c L / 6 [2 1; 1 2] on DOFs (a, b).
void add_bar_pair(Mat12& k, int a, int b, double c, double length) {
  at(k, a, a) += 2.0 * c * length / 6.0;
  at(k, b, b) += 2.0 * c * length / 6.0;
  at(k, a, b) += c * length / 6.0;
  at(k, b, a) += c * length / 6.0;
}

}  // namespace

Mat12 element_mass_matrix(double rho, double sx, double ipol, double iy, double iz, double length) {
  Mat12 m{};
  const double ml = rho * sx;
  if (ml != 0.0) add_bar_pair(m, 0, 6, ml, length);
  const double j = rho * polar_mass_inertia(ipol, iy, iz);
  if (j != 0.0) add_bar_pair(m, 3, 9, j, length);
  if (ml != 0.0) {
    add_consistent_mass_plane(m, kPlaneY, ml, length, 1.0);
    add_consistent_mass_plane(m, kPlaneZ, ml, length, -1.0);
  }
  // Rotary inertia of the cross-section, interpolated linearly between the end rotations; it
  // couples no translation, so neither plane needs a sign.
  Mat12 r{};
  const double riz = rho * iz, riy = rho * iy;
  if (riz != 0.0) add_bar_pair(r, 5, 11, riz, length);
  if (riy != 0.0) add_bar_pair(r, 4, 10, riy, length);
  for (int i = 0; i < 144; ++i) m[i] += r[i];
  return m;
}

// A bed's stiffness integrates the same shape-function products as a mass, so the mass patterns
// serve with the moduli in place of mass per length.
Mat12 uniform_soil_stiffness(const SoilProps& s, double length) {
  Mat12 k{};
  if (s.kfx != 0.0) add_bar_pair(k, 0, 6, s.kfx, length);
  if (s.kmx != 0.0) add_bar_pair(k, 3, 9, s.kmx, length);
  if (s.kfy != 0.0) add_consistent_mass_plane(k, kPlaneY, s.kfy, length, 1.0);
  if (s.kfz != 0.0) add_consistent_mass_plane(k, kPlaneZ, s.kfz, length, -1.0);
  return k;
}

Mat12 soil_zone_stiffness(const SoilProps& s, double length, double x_start, double x_end) {
  Mat12 k{};
  const double a = std::clamp(x_start, 0.0, length);
  const double b = std::clamp(x_end, 0.0, length);
  // A zone wholly off the bar, empty or reversed adds nothing.
  if (!(a < b)) return k;
  const double h = b - a;
  auto axial = [&](int p, int q, double modulus) {
    const int d[2] = {p, q};
    for (int g = 0; g < 8; ++g) {
      // The shape functions run over the whole bar, so the points are placed in the bar's xi and
      // only the weights use the zone's length. Eight points are exact to degree 15, beyond the
      // degree 6 of a product of cubics.
      const double xi = a / length + kGauss8Xi[g] * (b - a) / length;
      const double wh = kGauss8W[g] * h;
      const double n[2] = {1.0 - xi, xi};
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) at(k, d[i], d[j]) += wh * modulus * n[i] * n[j];
    }
  };
  auto lateral = [&](const PlaneDofs& dofs, double modulus, double sign) {
    for (int g = 0; g < 8; ++g) {
      const double xi = a / length + kGauss8Xi[g] * (b - a) / length;
      const double wh = kGauss8W[g] * h;
      const double x2 = xi * xi, x3 = x2 * xi;
      const double hf[4] = {1.0 - 3.0 * x2 + 2.0 * x3, sign * length * (xi - 2.0 * x2 + x3), 3.0 * x2 - 2.0 * x3,
                            sign * length * (x3 - x2)};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) at(k, dofs[i], dofs[j]) += wh * modulus * hf[i] * hf[j];
    }
  };
  if (s.kfx != 0.0) axial(0, 6, s.kfx);
  if (s.kmx != 0.0) axial(3, 9, s.kmx);
  if (s.kfy != 0.0) lateral(kPlaneY, s.kfy, 1.0);
  if (s.kfz != 0.0) lateral(kPlaneZ, s.kfz, -1.0);
  return k;
}

// Zones, when given, replace the uniform bed. Each starts where the one before it ends, so they
// must come in rising x_end. On a length of 10, ends at 4 and 15 give the segments 0 to 0.4 and
// 0.4 to 1, and a later zone is dropped.
std::vector<SoilSegment> bar_soil_segments(const std::optional<SoilProps>& uniform, const std::vector<SoilZone>& zones,
                                           double length) {
  std::vector<SoilSegment> out;
  if (zones.empty()) {
    if (uniform) out.push_back({0.0, 1.0, *uniform});
    return out;
  }
  double x_start = 0.0;
  for (const SoilZone& z : zones) {
    const double a = std::clamp(x_start, 0.0, length);
    const double b = std::clamp(z.x_end, 0.0, length);
    if (a < b) out.push_back({a / length, b / length, z.props});
    x_start = z.x_end;
  }
  return out;
}

Mat12 bar_soil_stiffness(const std::vector<SoilZone>& zones, double length) {
  Mat12 k{};
  double x_start = 0.0;
  for (const SoilZone& z : zones) {
    const Mat12 kz = soil_zone_stiffness(z.props, length, x_start, z.x_end);
    for (int i = 0; i < 144; ++i) k[i] += kz[i];
    x_start = z.x_end;
  }
  return k;
}

// ---------------------------------------------------------------- local axes

Vec4 plane_of(const Vec12& v, bool plane_y) {
  // Changing the sign of the rotations about y turns them into slopes, so one set of formulas
  // serves both planes; set_plane and add_plane apply the same signs on the way back.
  if (plane_y) return {v[1], v[5], v[7], v[11]};
  return {v[2], -v[4], v[8], -v[10]};
}

// Overwrites the plane's four entries and leaves the others alone.
void set_plane(Vec12& v, const Vec4& p, bool plane_y) {
  if (plane_y) {
    v[1] = p[0];
    v[5] = p[1];
    v[7] = p[2];
    v[11] = p[3];
  } else {
    v[2] = p[0];
    v[4] = -p[1];
    v[8] = p[2];
    v[10] = -p[3];
  }
}

void add_plane(Mat12& m, const Mat4& k, bool plane_y) {
  const PlaneDofs& dofs = plane_y ? kPlaneY : kPlaneZ;
  // The sign enters once by row and once by column, so it cancels between two rotations and
  // remains in the couplings.
  const double s[4] = {1.0, plane_y ? 1.0 : -1.0, 1.0, plane_y ? 1.0 : -1.0};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[12 * dofs[r] + dofs[c]] += s[r] * s[c] * k[4 * r + c];
}

}  // namespace tavo
