#include "tavo/elements/interior.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace tavo {

namespace {

constexpr std::size_t kModes = kInteriorModes;

// The values of a plane's interior modes at one point, derivatives in xi
// (along the bar, 0 to 1): the bending deflection B and its derivatives, the
// axis deflection w, its slope, and the shear strain times L.
struct ModeValues {
  std::array<double, kModes> b1{}, b2{};  // B', B'' (the section's turn times L, the curvature times L^2)
  std::array<double, kModes> w{}, w1{};   // axis deflection and its slope
  std::array<double, kModes> shear{};     // gamma L = w' - B'
};

// B_k = (1 - t^2)^2 P_k(t) / 16 with t = 2 xi - 1 (P_k Legendre's): zero
// with its slope at both ends, B'' = 2 (-1)^k at xi = 0 and 2 there at xi = 1.
// c: the plane's E I / (G A_s L^2), phi / 12.
ModeValues mode_values(double xi, double c) {
  const double t = 2.0 * xi - 1.0, u = 1.0 - t * t;
  // Derivatives in t of g = u^2 / 16.
  const double g0 = u * u / 16.0, g1 = -t * u / 4.0, g2 = (3.0 * t * t - 1.0) / 4.0, g3 = 1.5 * t;
  std::array<double, 4> p{1.0, 0.0, 0.0, 0.0}, prev{};  // P_k and its three derivatives
  ModeValues v;
  for (std::size_t k = 0; k < kModes; ++k) {
    const double b0 = g0 * p[0];
    const double bt = g1 * p[0] + g0 * p[1];
    const double btt = g2 * p[0] + 2.0 * g1 * p[1] + g0 * p[2];
    const double bttt = g3 * p[0] + 3.0 * g2 * p[1] + 3.0 * g1 * p[2] + g0 * p[3];
    const double b1 = 2.0 * bt, b2 = 4.0 * btt, b3 = 8.0 * bttt;
    // The chord of B'' between its end values.
    const double at0 = (k % 2 == 0) ? 2.0 : -2.0;
    const double chord = at0 + (2.0 - at0) * xi, chord1 = 2.0 - at0;
    v.b1[k] = b1;
    v.b2[k] = b2;
    v.w[k] = b0 - c * (b2 - chord);
    v.shear[k] = -c * (b3 - chord1);
    v.w1[k] = b1 + v.shear[k];
    // Legendre's recurrence and its derivatives: (k + 1) P_{k+1} = (2k + 1) t P_k - k P_{k-1}.
    const double kk = static_cast<double>(k);
    std::array<double, 4> next;
    next[0] = ((2.0 * kk + 1.0) * t * p[0] - kk * prev[0]) / (kk + 1.0);
    for (std::size_t d = 1; d < 4; ++d)
      next[d] = ((2.0 * kk + 1.0) * (static_cast<double>(d) * p[d - 1] + t * p[d]) - kk * prev[d]) / (kk + 1.0);
    prev = p;
    p = next;
  }
  return v;
}

struct Plane {
  PlaneDofs dofs;
  double sign;
  double phi;
  std::size_t first;  // its first mode among the bar's
};

std::vector<Plane> planes_of(const InteriorBar& bar) {
  std::vector<Plane> out;
  if (bar.plane_y) out.push_back({kPlaneY, 1.0, bar.phi_y, 0});
  if (bar.plane_z) out.push_back({kPlaneZ, -1.0, bar.phi_z, out.size() * kModes});
  return out;
}

InteriorPart empty_part(const InteriorBar& bar) {
  const std::size_t n = bar.count();
  return {std::vector<Vec12>(n, Vec12{}), std::vector<double>(n * n, 0.0)};
}

// Adds c times the products of the plane's mode values a and b to the own
// block.
void add_own(InteriorPart& part, std::size_t n, const Plane& pl, const std::array<double, kModes>& a,
             const std::array<double, kModes>& b, double c) {
  for (std::size_t k = 0; k < kModes; ++k)
    for (std::size_t l = 0; l < kModes; ++l) part.own[(pl.first + k) * n + pl.first + l] += c * a[k] * b[l];
}

// The cubic Hermite values of (t1, r1, t2, r2), rotations with the plane's
// sign and L: uniform_soil_stiffness's and element_mass_matrix's end fields.
std::array<double, 4> hermite(double xi, double sign, double length) {
  const double x2 = xi * xi, x3 = x2 * xi, s = sign * length;
  return {1.0 - 3.0 * x2 + 2.0 * x3, s * (xi - 2.0 * x2 + x3), 3.0 * x2 - 2.0 * x3, s * (x3 - x2)};
}

// Adds c times the end field h and the mode values a to the cross columns.
void add_cross(InteriorPart& part, const Plane& pl, const std::array<double, 4>& h,
               const std::array<double, kModes>& a, double c) {
  for (std::size_t k = 0; k < kModes; ++k)
    for (std::size_t i = 0; i < 4; ++i) part.cross[pl.first + k][pl.dofs[i]] += c * h[i] * a[k];
}

// A varying axial force from its moments: its quartic in shifted Legendre
// polynomials, a_j = (2 j + 1) int N P_j(2 xi - 1).
std::array<double, 5> legendre_of_moments(const std::array<double, 5>& m) {
  // Coefficients of P_j(2 xi - 1) in powers of xi.
  static constexpr double kP[5][5] = {{1, 0, 0, 0, 0},
                                      {-1, 2, 0, 0, 0},
                                      {1, -6, 6, 0, 0},
                                      {-1, 12, -30, 20, 0},
                                      {1, -20, 90, -140, 70}};
  std::array<double, 5> a{};
  for (std::size_t j = 0; j < 5; ++j) {
    double s = 0.0;
    for (std::size_t k = 0; k <= j; ++k) s += kP[j][k] * m[k];
    a[j] = (2.0 * static_cast<double>(j) + 1.0) * s;
  }
  return a;
}

double legendre_sum(const std::array<double, 5>& a, double xi) {
  const double t = 2.0 * xi - 1.0;
  double p0 = 1.0, p1 = t, s = a[0] + a[1] * t;
  for (std::size_t k = 1; k + 1 < 5; ++k) {
    const double kk = static_cast<double>(k);
    const double p2 = ((2.0 * kk + 1.0) * t * p1 - kk * p0) / (kk + 1.0);
    s += a[k + 1] * p2;
    p0 = p1;
    p1 = p2;
  }
  return s;
}

}  // namespace

namespace {

// f(plane, xi, w, modes at xi) at the rule's points over [a, b], plane by plane.
template <class F>
void over_planes(const InteriorBar& bar, double a, double b, F&& f) {
  for (const Plane& pl : planes_of(bar))
    integrate_modes_along(bar, a, b, [&](double xi, double w) { f(pl, xi, w, mode_values(xi, pl.phi / 12.0)); });
}

}  // namespace

InteriorPart interior_stiffness(const InteriorBar& bar) {
  InteriorPart part = empty_part(bar);
  const std::size_t n = bar.count();
  const double len = bar.length;
  // Bending and shear; no coupling to the end DOFs (their field is the bar's
  // elastic one).
  over_planes(bar, 0.0, 1.0, [&](const Plane& pl, double xi, double w, const ModeValues& v) {
    const Props p = section_props_at(*bar.kind, xi);
    const bool y = pl.dofs == kPlaneY;
    add_own(part, n, pl, v.b2, v.b2, w * bar.e * (y ? p.iz : p.iy) / (len * len * len));
    const std::optional<double>& as = y ? p.sy : p.sz;
    if (pl.phi != 0.0 && as) add_own(part, n, pl, v.shear, v.shear, w * bar.g * *as / len);
  });
  // The bed across the bar, on the cubic end fields of its own matrix.
  for (const SoilSegment& seg : bar.bed)
    over_planes(bar, seg.xi0, seg.xi1, [&](const Plane& pl, double xi, double w, const ModeValues& v) {
      const double k = (pl.dofs == kPlaneY ? seg.k.kfy : seg.k.kfz) * w * len;
      add_own(part, n, pl, v.w, v.w, k);
      add_cross(part, pl, hermite(xi, pl.sign, len), v.w, k);
    });
  return part;
}

InteriorPart interior_geometric(const InteriorBar& bar, const AxialForceField& n_field) {
  InteriorPart part = empty_part(bar);
  const std::size_t n = bar.count();
  const double len = bar.length;
  const std::array<double, 5> a = legendre_of_moments(axial_moments(n_field));
  over_planes(bar, 0.0, 1.0, [&](const Plane& pl, double xi, double w, const ModeValues& v) {
    // The slopes of add_geometric_plane's end fields, quadratics in xi.
    const double phi = pl.phi, q = 1.0 + phi;
    const auto quad = [xi](double c0, double c1, double c2) { return c0 + xi * (c1 + xi * c2); };
    const double t1 = quad(-phi / q, -6.0 / q, 6.0 / q);
    const double r1 = quad((1.0 + 0.5 * phi) / q, -(4.0 + phi) / q, 3.0 / q);
    const double r2 = quad(-0.5 * phi / q, (phi - 2.0) / q, 3.0 / q);
    const double nx = n_field.varies ? legendre_sum(a, xi) : n_field.n;
    add_own(part, n, pl, v.w1, v.w1, w * nx / len);
    // N / L times the slopes; an end rotation's field is sign L times its slope shape.
    add_cross(part, pl, {t1 / len, pl.sign * r1, -t1 / len, pl.sign * r2}, v.w1, w * nx);
  });
  return part;
}

InteriorPart interior_mass(const InteriorBar& bar) {
  InteriorPart part = empty_part(bar);
  const std::size_t n = bar.count();
  const double len = bar.length;
  if (bar.rho == 0.0) return part;
  over_planes(bar, 0.0, 1.0, [&](const Plane& pl, double xi, double w, const ModeValues& v) {
    const Props p = section_props_at(*bar.kind, xi);
    const double line = bar.rho * p.sx * w * len;
    const double rotary = bar.rho * (pl.dofs == kPlaneY ? p.iz : p.iy) * w;
    add_own(part, n, pl, v.w, v.w, line);
    add_cross(part, pl, hermite(xi, pl.sign, len), v.w, line);
    // The section's turn, B' / L with the plane's sign, against the end
    // rotations' linear field.
    add_own(part, n, pl, v.b1, v.b1, rotary / len);
    for (std::size_t k = 0; k < kModes; ++k) {
      part.cross[pl.first + k][pl.dofs[1]] += rotary * pl.sign * (1.0 - xi) * v.b1[k];
      part.cross[pl.first + k][pl.dofs[3]] += rotary * pl.sign * xi * v.b1[k];
    }
  });
  return part;
}

void interior_values(const InteriorBar& bar, double xi, std::span<double> deflection, std::span<double> curvature) {
  if (deflection.size() != bar.count() || curvature.size() != bar.count())
    throw std::logic_error("interior_values: one value per mode");
  for (const Plane& pl : planes_of(bar)) {
    const ModeValues v = mode_values(xi, pl.phi / 12.0);
    for (std::size_t k = 0; k < kModes; ++k) {
      deflection[pl.first + k] = v.w[k];
      curvature[pl.first + k] = v.b2[k] / (bar.length * bar.length);
    }
  }
}

// ---------------------------------------------------------------- released bars

ReleasedCoupling released_coupling(const Mat12& a, const CondensedList& condensed, const InteriorPart& modes) {
  const std::size_t m = condensed.size(), n = m + modes.cross.size();
  ReleasedCoupling out{std::vector<Vec12>(n), std::vector<double>(n * n, 0.0)};
  for (std::size_t k = 0; k < m; ++k) {
    const int r = condensed[k].dof;
    Vec12 col;
    for (int i = 0; i < 12; ++i) col[i] = a[12 * i + r];
    out.columns[k] = condense_release_forces(condensed, col);
    for (std::size_t l = 0; l < m; ++l) out.own[k * n + l] = col[condensed[l].dof];
  }
  for (std::size_t j = 0; j < modes.cross.size(); ++j) {
    out.columns[m + j] = condense_release_forces(condensed, modes.cross[j]);
    for (std::size_t k = 0; k < m; ++k) out.own[k * n + m + j] = out.own[(m + j) * n + k] = modes.cross[j][condensed[k].dof];
    for (std::size_t l = 0; l < modes.cross.size(); ++l) out.own[(m + j) * n + m + l] = modes.own[j * modes.cross.size() + l];
  }
  return out;
}

ReleasedCoupling released_stiffness_coupling(const CondensedList& condensed, const InteriorPart& modes) {
  const std::size_t m = condensed.size(), nm = modes.cross.size();
  // The released rotations' own block is the stiffness before condensation
  // (bed included) on the released DOFs: K = sum_j c_j c_j^T / p_j + the
  // condensed rest, which is zero on them; c_j holds zero at the DOFs
  // condensed before it.
  const Mat12 none{};
  ReleasedCoupling out = released_coupling(none, condensed, modes);
  const std::size_t n = m + nm;
  for (const CondensedDof& c : condensed)
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t l = 0; l < m; ++l)
        out.own[k * n + l] += c.column[condensed[k].dof] * c.column[condensed[l].dof] / c.pivot;
  return out;
}

}  // namespace tavo
