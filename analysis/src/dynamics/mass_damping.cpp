/*
 * Builds mass matrices for beam elements and nodes, and derives damping values. A density law,
 * checked by parse_line_mass_law, feeds either the lumped pair of end masses or, sampled at Gauss
 * points, the 12x12 consistent block; point masses and user-given triangles fill 6x6 nodal blocks
 * instead. The damping half calibrates Rayleigh coefficients from two modes, evaluates them at a
 * frequency, and averages component ratios weighted by strain energy. The public functions keep no
 * state between calls and report bad input as an error text in the Result, naming the offending
 * argument.
 */
#include "tavo/analysis/dynamics/mass_damping.hpp"

#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::analysis {
namespace {

using fmt::shortest;

std::string must(std::string_view fn, std::string_view what, std::string_view rule, double got) {
  return std::string(fn) + ": " + std::string(what) + " must be " + std::string(rule) + " (got " +
         shortest(got) + ")";
}

// Zero passes, so massless or zero-length input is accepted; NaN and infinity fail on isfinite.
bool finite_nonneg(double v) { return std::isfinite(v) && v >= 0.0; }

// Six-point Gauss-Legendre rule on [0, 1], nodes ascending: exact for the
// polynomial integrands of a parabolic density times two cubic shapes
// (degree 8 <= 11).
constexpr std::array<double, 3> kGaussX = {0.9324695142031520278123016, 0.6612093864662645136613996,
                                          0.2386191860831969086305017};
// Weights for the matching kGaussX entries on [-1, 1]; these three add up to 1, half the length of
// that interval.
constexpr std::array<double, 3> kGaussW = {0.1713244923791703450402961, 0.3607615730481386075698335,
                                          0.4679139345726910473898703};
struct GaussPoint {
  double xi, w;
};
// Maps the rule from [-1, 1] to [0, 1] by halving nodes and weights, so the six weights sum to 1
// and callers only multiply by the length l.
constexpr std::array<GaussPoint, 6> gauss6() {
  std::array<GaussPoint, 6> g{};
  for (int k = 0; k < 3; ++k) {
    // Each stored node yields a mirrored pair: k = 0 fills slots 0 and 5 with xi near 0.034 and
    // 0.966. kGaussX runs from the outermost node inwards, which is what makes the slots ascend.
    g[k] = {0.5 - 0.5 * kGaussX[k], 0.5 * kGaussW[k]};
    g[5 - k] = {0.5 + 0.5 * kGaussX[k], 0.5 * kGaussW[k]};
  }
  return g;
}
constexpr std::array<GaussPoint, 6> kGauss = gauss6();

// Parabola through p0 (xi = 0), p1 (xi = 1/2), p2 (xi = 1): p0 + b xi + c xi^2.
double parabol_b(const std::array<double, 3>& p) { return (p[1] * 4.0 - p[2]) - p[0] * 3.0; }
double parabol_c(const std::array<double, 3>& p) { return ((p[0] + p[2]) - p[1] * 2.0) * 2.0; }

// Linear-shape mass of one pair of DOFs (axial, torsion, rotary inertia).
void add_linear_pair(Block12& m, int a, int b, const LineMassLaw& law, double l) {
  double maa = 0.0, mab = 0.0, mbb = 0.0;
  for (const auto& g : kGauss) {
    const double n0 = 1.0 - g.xi;
    const double rho_r = law.at(g.xi) * (g.w * l);
    maa += n0 * (n0 * rho_r);
    mab += (n0 * rho_r) * g.xi;
    mbb += (rho_r * g.xi) * g.xi;
  }
  // Plain assignment replaces whatever the four entries held, so a pair sharing DOFs with the
  // bending terms has to be written before them. A uniform density of 6 over l = 1 gives 2 on the
  // diagonal and 1 off it.
  m[a][a] = maa;
  m[a][b] = mab;
  m[b][a] = mab;
  m[b][b] = mbb;
}

// Hermite bending mass in one plane; s = +1 for x-y (uy, rz), -1 for x-z
// (uz, ry), where a positive rotation lowers w'.
void add_hermite_bending_mass(Block12& m, const std::array<int, 4>& dofs, double l, double s,
                              const LineMassLaw& mu) {
  // Integrates mu * h[p] * h[q] along the element. The cubic shapes are ordered as deflection and
  // rotation at the start, then the same at the end, and dofs must follow that order. The factor l
  // turns a unit slope in xi into a unit rotation; s flips only the deflection-rotation couplings,
  // since it appears squared between two rotations.
  for (const auto& pt : kGauss) {
    const double x = pt.xi, x2 = x * x, x3 = x2 * x;
    const double g = (pt.w * l) * mu.at(x);
    const std::array<double, 4> h = {(1.0 - 3.0 * x2) + 2.0 * x3, ((x - 2.0 * x2) + x3) * (s * l),
                                     3.0 * x2 - 2.0 * x3, (x3 - x2) * (s * l)};
    // Accumulates rather than assigns, because the rotational entries may already carry rotary
    // inertia.
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) m[dofs[p]][dofs[q]] += h[q] * (h[p] * g);
  }
}

}  // namespace

// Takes the normalised abscissa, 0 at the start and 1 at the end, and does not check the range.
// The meaning of p depends on kind: one constant, two end values, or start, middle and end.
double LineMassLaw::at(double xi) const {
  switch (kind) {
    case Kind::Uni:
      return p[0];
    case Kind::Lin:
      return p[1] * xi + (1.0 - xi) * p[0];
    case Kind::Parabol:
      return (parabol_b(p) * xi + parabol_c(p) * xi * xi) + p[0];
  }
  // Reached only if kind holds none of the three enumerators.
  return 0.0;
}

Result<LineMassLaw, std::string> parse_line_mass_law(std::string_view kind,
                                                     std::span<const double> values) {
  // Matching ignores ASCII case, while the error texts quote the word as the caller wrote it.
  const std::string w = fmt::ascii_lower(std::string(kind));
  // Value initialisation leaves the parameters a shorter law does not use at zero.
  LineMassLaw law{};
  std::size_t need;
  if (w == "uni") {
    law.kind = LineMassLaw::Kind::Uni;
    need = 1;
  } else if (w == "lin") {
    law.kind = LineMassLaw::Kind::Lin;
    need = 2;
  } else if (w == "parabol") {
    law.kind = LineMassLaw::Kind::Parabol;
    need = 3;
  } else {
    return fail("unknown line-mass law '" + std::string(kind) + "' (expected uni/lin/parabol)");
  }
  // The count must match exactly; surplus values are refused rather than ignored. This also guards
  // the indexing of values below.
  if (values.size() != need)
    return fail("line mass '" + std::string(kind) + "' needs " + std::to_string(need) + " parameter(s), got " +
                std::to_string(values.size()));
  // A negative or non-finite density has no physical meaning and would lump
  // into masses that cancel or poison the whole matrix.
  for (std::size_t k = 0; k < need; ++k) {
    if (!finite_nonneg(values[k]))
      return fail("line mass '" + std::string(kind) + "' value " + std::to_string(k) +
                  " must be finite and >= 0 (got " + shortest(values[k]) + ")");
    law.p[k] = values[k];
  }
  return law;
}

// Splits the mass between the two ends, start first, so that total mass and centre of gravity are
// both kept. For a linear law {0, 6} over l = 2, mean is 3 and moment 2, so total is 6, the end
// gets 4 and the start 2.
Result<std::pair<double, double>, std::string> line_mass_lumped(const LineMassLaw& law, double l) {
  if (!finite_nonneg(l)) return fail(must("line_mass_lumped", "l", "finite and >= 0", l));
  const auto& p = law.p;
  double mean = 0.0, moment = 0.0;  // mean density and first moment of mu(xi) xi over [0, 1]
  switch (law.kind) {
    case LineMassLaw::Kind::Uni:
      mean = p[0];
      moment = 0.5 * p[0];
      break;
    case LineMassLaw::Kind::Lin:
      mean = (p[1] + p[0]) * 0.5;
      moment = p[1] / 3.0 + p[0] / 6.0;
      break;
    case LineMassLaw::Kind::Parabol:
      // Simpson's rule, which is exact for a parabola given at its ends and middle.
      mean = ((p[1] * 4.0 + p[0]) + p[2]) / 6.0;
      moment = 0.5 * p[0] + (parabol_b(p) / 3.0 + parabol_c(p) * 0.25);
      break;
  }
  // Both early returns protect the divisions below: a zero length or a zero total would otherwise
  // give 0 / 0.
  if (l == 0.0) return std::pair{0.0, 0.0};
  const double total = mean * l;
  if (total == 0.0) return std::pair{0.0, 0.0};
  // The extremity takes the share xbar / l of the total mass.
  const double m_ex = ((((moment * l) * l) / total) / l) * total;
  return std::pair{total - m_ex, m_ex};
}

// DOFs run ux, uy, uz, rx, ry, rz at the start node (0 to 5) and again at the end node (6 to 11).
// A zero length is accepted and yields a zero block.
Result<Block12, std::string> consistent_line_mass_block(const LineMassLaw& mu,
                                                        const LineMassLaw& iota,
                                                        const LineMassLaw& riy,
                                                        const LineMassLaw& riz, double l) {
  if (!finite_nonneg(l)) return fail(must("consistent_line_mass_block", "l", "finite and >= 0", l));
  Block12 m{};
  // The linear pairs must precede the bending calls: pairs (4, 10) and (5, 11) assign entries to
  // which bending then adds, so the reverse order would erase the bending rotation terms.
  add_linear_pair(m, 0, 6, mu, l);
  add_linear_pair(m, 3, 9, iota, l);
  add_linear_pair(m, 4, 10, riy, l);
  add_linear_pair(m, 5, 11, riz, l);
  add_hermite_bending_mass(m, {1, 5, 7, 11}, l, 1.0, mu);
  add_hermite_bending_mass(m, {2, 4, 8, 10}, l, -1.0, mu);
  return m;
}

// Gives the 6x6 mass seen at the node for a mass m offset by d, with j the inertias about the
// three axes through the mass itself. For m = 2, d = (1, 0, 3) and j = 0, the rotational diagonal
// is 18, 20, 2, the (0, 4) coupling is 6 and the (3, 5) term is -6.
Result<Block6, std::string> eccentric_point_mass(double m, const std::array<double, 3>& d,
                                                 const std::array<double, 3>& j) {
  constexpr std::string_view fn = "eccentric_point_mass";
  if (!finite_nonneg(m)) return fail(must(fn, "m", "finite and >= 0", m));
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(d[k])) return fail(must(fn, "d[" + std::to_string(k) + "]", "finite", d[k]));
  for (int k = 0; k < 3; ++k)
    if (!finite_nonneg(j[k]))
      return fail(must(fn, "j[" + std::to_string(k) + "]", "finite and >= 0", j[k]));
  const double dx = d[0], dy = d[1], dz = d[2];
  Block6 b{};
  // Writes both mirrored entries, which keeps the block symmetric by construction.
  auto sym = [&b](int r, int c, double v) {
    b[r][c] = v;
    b[c][r] = v;
  };
  b[0][0] = b[1][1] = b[2][2] = m;
  // Translation-rotation coupling: -m [d]x above the diagonal, m [d]x below.
  sym(0, 4, m * dz);
  sym(0, 5, dy * (-m));
  sym(1, 3, dz * (-m));
  sym(1, 5, m * dx);
  sym(2, 3, dy * m);
  sym(2, 4, (-m) * dx);
  sym(0, 3, (-0.0) * m);
  sym(1, 4, (-0.0) * m);
  sym(2, 5, (-0.0) * m);
  // Parallel-axis theorem: J - m [d]x [d]x.
  const double d2 = (dx * dx + dy * dy) + dz * dz;
  b[3][3] = (d2 - dx * dx) * m + j[0];
  b[4][4] = (d2 - dy * dy) * m + j[1];
  b[5][5] = (d2 - dz * dz) * m + j[2];
  // Adding 0.0 turns a negative zero, as produced by m = 0 with a positive product, into a plain
  // zero.
  sym(3, 4, (0.0 - dx * dy) * m + 0.0);
  sym(3, 5, (0.0 - dx * dz) * m + 0.0);
  sym(4, 5, (0.0 - dy * dz) * m + 0.0);
  return b;
}

// Terms come row by row: (0,0), (1,0), (1,1), (2,0) and so on. In the plane case the fourth term,
// row 2 column 0, lands at (5, 0) and (0, 5), and rows 2, 3 and 4 stay zero. Signs are not
// restricted, only finiteness.
Result<Block6, std::string> nodal_mass_from_lower(std::span<const double> terms) {
  const std::size_t n = terms.size();
  if (n != 6 && n != 21)
    return fail(
        "nodal_mass_from_lower: expected 6 (plane) or 21 (spatial) lower-triangle terms, got " +
        std::to_string(n));
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(terms[k]))
      return fail(must("nodal_mass_from_lower", "term " + std::to_string(k), "finite", terms[k]));
  // A plane node carries dx, dy and rz: the 3x3 plane block goes there, where
  // the plane structure option keeps it.
  static constexpr std::array<int, 3> kPlane = {0, 1, 5};
  static constexpr std::array<int, 6> kSpatial = {0, 1, 2, 3, 4, 5};
  const int size = n == 6 ? 3 : 6;
  Block6 b{};
  std::size_t t = 0;
  for (int i = 0; i < size; ++i)
    for (int c = 0; c <= i; ++c, ++t) {
      const int r = n == 6 ? kPlane[i] : kSpatial[i];
      const int s = n == 6 ? kPlane[c] : kSpatial[c];
      b[r][s] = terms[t];
      b[s][r] = terms[t];
    }
  return b;
}

// The result is inverted compared with a validity check: nullopt means xi is accepted, a string is
// the reason for refusal. An empty entry omits the prefix.
std::optional<std::string> damping_ratio_refusal(std::string_view entry, std::string_view field, double xi) {
  const auto r = explained(refuse_unless_at_least_and_below(field, xi, 0.0, 1.0),
                           "a fraction of critical damping (5 % is 0.05)");
  if (!r) return std::nullopt;
  return (entry.empty() ? std::string() : std::string(entry) + ": ") + to_string(*r);
}

// Solves alpha / (2 w) + beta w / 2 = z for both modes. With z1 = z2 = 0.05, w1 = 10 and w2 = 30,
// f is 800, alpha 0.75 and beta 0.0025. The modes may come in either order, as swapping them flips
// the sign of f and of both numerators.
Result<std::pair<double, double>, std::string> rayleigh_from_damping(double z1, double w1,
                                                                     double z2, double w2) {
  constexpr std::string_view fn = "rayleigh_from_damping";
  if (auto why = damping_ratio_refusal(fn, "z1 (damping ratio)", z1)) return fail(std::move(*why));
  if (!(std::isfinite(w1) && w1 > 0.0))
    return fail(must(fn, "w1 (angular frequency)", "finite and > 0", w1));
  if (auto why = damping_ratio_refusal(fn, "z2 (damping ratio)", z2)) return fail(std::move(*why));
  if (!(std::isfinite(w2) && w2 > 0.0))
    return fail(must(fn, "w2 (angular frequency)", "finite and > 0", w2));
  // Divisor of both coefficients; it vanishes when the two frequencies coincide.
  const double f = w2 * w2 - w1 * w1;
  if (std::fabs(f) < 1e-300)
    return fail("rayleigh_from_damping: w1 and w2 must differ (got " + shortest(w1) + " and " +
                shortest(w2) +
                "): two modes of distinct frequency are needed to calibrate alpha and beta");
  const double alpha = (((w1 + w1) * w2) * (w2 * z1 - z2 * w1)) / f;
  const double beta = (2.0 * (w2 * z2 - z1 * w1)) / f;
  return std::pair{alpha, beta};
}

// Evaluates the relation that rayleigh_from_damping inverts, then scales it by pond. Negative
// alpha or beta is allowed, since calibration on very different ratios can produce one.
Result<double, std::string> rayleigh_modal_ratio(double alpha, double beta, double omega,
                                                 double pond) {
  constexpr std::string_view fn = "rayleigh_modal_ratio";
  if (!std::isfinite(alpha)) return fail(must(fn, "alpha", "finite", alpha));
  if (!std::isfinite(beta)) return fail(must(fn, "beta", "finite", beta));
  // alpha / (2 omega) is unbounded for a rigid-body mode: no ratio exists.
  if (!(std::isfinite(omega) && omega > 0.0))
    return fail(must(fn, "omega (angular frequency)", "finite and > 0", omega));
  if (!finite_nonneg(pond)) return fail(must(fn, "pond (weighting)", "finite and >= 0", pond));
  return (((beta * omega) * 0.5) + alpha / (omega + omega)) * pond;
}

// Computes half of phi^T K phi. For K = {{2, -2}, {-2, 2}}, phi = (0, 1) gives 1, while the rigid
// motion (1, 1) gives 0.
Result<double, std::string> modal_strain_energy(std::span<const double> phi,
                                                const std::vector<std::vector<double>>& k_sub) {
  constexpr std::string_view fn = "modal_strain_energy";
  const std::size_t n = phi.size();
  if (n == 0) return fail("modal_strain_energy: phi is empty (no mode-shape entries)");
  // Entries without a matching row or column would be dropped silently.
  if (k_sub.size() != n)
    return fail("modal_strain_energy: k_sub has " + std::to_string(k_sub.size()) +
                " rows but phi has length " + std::to_string(n) +
                " (k_sub must be square over the same DOFs as phi)");
  // Each row length is checked before any entry is read, because the loops below index k_sub by
  // the length of phi.
  for (std::size_t i = 0; i < n; ++i)
    if (k_sub[i].size() != n)
      return fail("modal_strain_energy: k_sub row " + std::to_string(i) + " has length " +
                  std::to_string(k_sub[i].size()) + " but phi has length " + std::to_string(n));
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(phi[i])) return fail(must(fn, "phi[" + std::to_string(i) + "]", "finite", phi[i]));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (!std::isfinite(k_sub[i][j]))
        return fail(must(fn, "k_sub[" + std::to_string(i) + "][" + std::to_string(j) + "]",
                         "finite", k_sub[i][j]));
  double e = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += k_sub[i][j] * phi[j];
    e += s * phi[i];
  }
  return e * 0.5;
}

// Energy-weighted mean of the ratios: (0.05, 3) and (0.02, 1) give 0.17 / 4 = 0.0425. Requiring E
// >= 0 keeps the mean between the smallest and largest xi.
Result<double, std::string> strain_energy_damping(
    std::span<const std::pair<double, double>> contributions) {
  constexpr std::string_view fn = "strain_energy_damping";
  if (contributions.empty())
    return fail(
        "strain_energy_damping: no (xi, E) contribution given - the composite damping of "
        "EN 1998-2 4.1.3 has no default");
  double s = 0.0, w = 0.0;
  for (std::size_t k = 0; k < contributions.size(); ++k) {
    const auto [xi, e] = contributions[k];
    // The ratio is checked even when its energy is zero and it would not affect the mean.
    if (auto why = damping_ratio_refusal(fn, "xi of contribution " + std::to_string(k), xi)) return fail(std::move(*why));
    if (!finite_nonneg(e))
      return fail(must(fn, "E of contribution " + std::to_string(k), "finite and >= 0", e));
    s += xi * e;
    w += e;
  }
  // As no energy is negative, the sum is zero only when every contribution is zero.
  if (w == 0.0)
    return fail(
        "strain_energy_damping: total strain energy is zero - the EN 1998-2 4.1.3 weighting is "
        "undefined (no component is strained in this mode)");
  return s / w;
}

}  // namespace tavo::analysis
