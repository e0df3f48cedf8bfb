/*
 * Computes equivalent stiffness, damping ratio and energy per cycle for two kinds of isolation
 * device: a bilinear one given by two stiffnesses and a strength, and a rubber bearing given by a
 * strain table. The `compute_` functions validate the parameters once, and the later functions
 * divide and search on the strength of that. Both kinds tie energy to damping by EDC = 2π·k·ξ·D²,
 * but in opposite directions: the bilinear device derives damping from its loop area, the bearing
 * derives energy from its tabulated damping. The bilinear device can also be stepped through a
 * displacement history.
 */
#include "tavo/analysis/dynamics/seismic_isolation.hpp"

#include <cmath>
#include <limits>

#include "tavo/model/text/format.hpp"

namespace tavo::analysis {
namespace {

using fmt::shortest;

constexpr double kTwoPi = 6.283185307179586;

IsolationDeviceError required(std::string text) {
  return DeviceRequiredParameter{std::move(text)};
}

bool finite_pos(double v) { return std::isfinite(v) && v > 0.0; }

enum class Column { G, Xi };

IsoResult<double> interpolate(const Hdr& h, double gamma, Column col) {
  const auto& t = h.table;
  const double first = t.front().gamma, last = t.back().gamma;
  if (!std::isfinite(gamma) || gamma < first || gamma > last)
    return fail(IsolationDeviceError{StrainOutsideTable{gamma, first, last}});
  auto value = [col](const HdrStrainRow& r) { return col == Column::G ? r.g : r.xi; };
  // With one row the range check above has already left only that row's own strain.
  if (t.size() == 1) return value(t.front());
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    const double g0 = t[k].gamma, g1 = t[k + 1].gamma;
    if (g0 <= gamma && gamma <= g1) {
      // Two ascending strains can still differ by less than the smallest normal double; the lower
      // row is taken instead of dividing by so tiny a width.
      if (std::fabs(g1 - g0) < std::numeric_limits<double>::min()) return value(t[k]);
      const double v0 = value(t[k]), v1 = value(t[k + 1]);
      return v0 + (v1 - v0) * ((gamma - g0) / (g1 - g0));
    }
  }
  return value(t.back());  // unreachable for an ascending table
}

}  // namespace

std::string to_string(const IsolationDeviceError& e) {
  if (auto* r = std::get_if<DeviceRequiredParameter>(&e))
    return "seismic-isolation device: required parameter " + r->text;
  if (auto* s = std::get_if<StrainOutsideTable>(&e))
    return "HDR strain γ=" + shortest(s->gamma) +
           " is outside the supplied G(γ)/ξ(γ) table range [" +
           shortest(s->first) + ", " + shortest(s->last) +
           "]: supply a table covering the design strain (no silent extrapolation of a fitted "
           "rubber law)";
  // The last alternative is fetched without a test, so a new error kind needs its own branch
  // above, or `std::get` will throw.
  const auto& f = std::get<FullCouplingRejected>(e);
  return "full nonlinear coupling of the " + f.device +
         " device tangent into the time integration is not available: the device stiffness "
         "changes the system tangent at each yield event within a step, which the linear "
         "time history does not follow. Use the equivalent-linear device (k_eff, xi_eff) in "
         "the linear time history, or the device's own exact bilinear hysteresis (BilinearLrb.history).";
}

// k1 must exceed k2 strictly because the yield displacement divides by their difference. A k2 of
// zero is allowed and gives a flat post-yield branch. The negated conditions also reject NaN.
IsoResult<BilinearLrb> compute_bilinear_lrb(double k1, double k2, double qd) {
  if (!(std::isfinite(k2) && k2 >= 0.0))
    return fail(required("k2 (post-yield stiffness) must be finite and >= 0"));
  if (!(std::isfinite(k1) && k1 > k2))
    return fail(required("k1 (elastic stiffness) must be finite and > k2"));
  if (!finite_pos(qd)) return fail(required("Qd (characteristic strength) must be finite and > 0"));
  return BilinearLrb{k1, k2, qd};
}

// Converts a yield point to the stored form. Fy = 100, dy = 0.01 and k2 = 1000 give k1 = 10000 and
// Qd = 90. A yield point whose slope does not exceed k2 is refused by the call below.
IsoResult<BilinearLrb> compute_bilinear_lrb_from_yield(double k2, double fy, double dy) {
  if (!finite_pos(dy)) return fail(required("dy (yield displacement) must be finite and > 0"));
  if (!finite_pos(fy)) return fail(required("Fy (yield force) must be finite and > 0"));
  return compute_bilinear_lrb(fy / dy, k2, fy - dy * k2);
}

double lrb_dy(const BilinearLrb& b) { return b.qd / (b.k1 - b.k2); }
double lrb_fy(const BilinearLrb& b) { return (b.qd / (b.k1 - b.k2)) * b.k1; }

// Secant stiffness, from the post-yield force Qd + k2·D divided by D. With Qd = 90, k2 = 1000 and
// D = 0.05 it is 2800.
IsoResult<double> lrb_k_eff(const BilinearLrb& b, double d) {
  if (!finite_pos(d)) return fail(required("D (cyclic amplitude) for k_eff must be finite and > 0"));
  return b.qd / d + b.k2;
}

IsoResult<double> lrb_edc(const BilinearLrb& b, double d) {
  if (!finite_pos(d)) return fail(required("D (cyclic amplitude) for EDC must be finite and > 0"));
  const double dy = lrb_dy(b);
  // Below or at yield the loop closes on the elastic branch: no area.
  return d > dy ? (d - dy) * (b.qd * 4.0) : 0.0;
}

// Continuing those numbers, 14.4 / (2π · 2800 · 0.05²) gives a damping ratio of about 0.327.
IsoResult<double> lrb_xi_eff(const BilinearLrb& b, double d) {
  TAVO_TRY(const double k, lrb_k_eff(b, d));
  TAVO_TRY(const double edc, lrb_edc(b, d));
  return edc / (((k * kTwoPi) * d) * d);
}

// Splits the force into an elastic part k2·d and a hysteretic part q held within ±Qd; q is the
// only memory of the path. The area is the signed work along the path, so the elastic part cancels
// only where the displacement returns to its start.
IsoResult<LrbHistory> bilinear_lrb_history(const BilinearLrb& b, std::span<const double> disp,
                                           std::optional<double> q0) {
  LrbHistory h;
  if (disp.empty()) return h;
  // A non-finite sample would poison every later force and the loop area.
  for (std::size_t k = 0; k < disp.size(); ++k)
    if (!std::isfinite(disp[k]))
      return fail(required("disp (displacement history) must be finite at every step (got " +
                           shortest(disp[k]) + " at step " + std::to_string(k) + ")"));
  // A NaN would slip through the clamp, as both of its comparisons are false. An infinite value is
  // accepted and clamped to ±Qd.
  if (q0 && std::isnan(*q0)) return fail(required("q0 (initial hysteretic force) must not be NaN"));
  h.forces.reserve(disp.size());
  h.q.reserve(disp.size());
  auto clamp = [&](double q) { return q > b.qd ? b.qd : (q < -b.qd ? -b.qd : q); };
  double q = clamp(q0.value_or(0.0));
  // Without `q0`, a history that starts away from zero begins with the k2 force alone.
  double f_prev = b.k2 * disp[0] + q;
  h.forces.push_back(f_prev);
  h.q.push_back(q);
  for (std::size_t i = 1; i < disp.size(); ++i) {
    const double delta = disp[i] - disp[i - 1];
    // The trial moves with slope k1 - k2, so the total force follows k1 until the clamp holds q
    // and leaves k2. With 9000 and Qd = 90, a step of +0.02 from rest is cut from 180 to 90;
    // reversing by 0.005 lowers q to 45, which is unloading at k1.
    q = clamp(q + (b.k1 - b.k2) * delta);
    const double f = b.k2 * disp[i] + q;
    h.forces.push_back(f);
    h.q.push_back(q);
    h.area += delta * ((f_prev + f) * 0.5);
    f_prev = f;
  }
  return h;
}

IsoResult<Hdr> compute_hdr_bearing(double area, double tr, std::vector<HdrStrainRow> table) {
  if (!finite_pos(area)) return fail(required("A (bonded plan area) must be finite and > 0"));
  if (!finite_pos(tr)) return fail(required("Tr (total rubber thickness) must be finite and > 0"));
  if (table.empty())
    return fail(required(
        "G(γ)/ξ(γ) strain table is empty (supply manufacturer / EN 15129 points)"));
  // Starting at minus infinity lets the first row have a strain of zero. The strict order enforced
  // below also rules out duplicate strains, which the interval search depends on.
  double prev = -std::numeric_limits<double>::infinity();
  for (const auto& r : table) {
    if (!(std::isfinite(r.gamma) && r.gamma >= 0.0))
      return fail(required("strain table γ must be finite and >= 0"));
    if (!(r.gamma > prev)) return fail(required("strain table γ must be strictly ascending"));
    if (!finite_pos(r.g)) return fail(required("strain table G(γ) must be finite and > 0"));
    if (!(std::isfinite(r.xi) && r.xi >= 0.0 && r.xi < 1.0))
      return fail(required("strain table ξ(γ) must be finite and in [0, 1)"));
    prev = r.gamma;
  }
  return Hdr{std::move(table), area, tr};
}

// The sign is kept, so a negative displacement gives a negative strain, which the table lookups
// refuse because their strains start at zero or above.
IsoResult<double> hdr_shear_strain(const Hdr& h, double d) {
  if (!std::isfinite(d))
    return fail(required("d (displacement) for HDR shear strain must be finite (got " +
                         shortest(d) + ")"));
  return d / h.tr;
}

IsoResult<double> hdr_g_at(const Hdr& h, double gamma) { return interpolate(h, gamma, Column::G); }
IsoResult<double> hdr_xi_at(const Hdr& h, double gamma) {
  return interpolate(h, gamma, Column::Xi);
}

// G is read at the strain D/Tr, so stiffness varies with displacement. G = 800, area 0.5 and Tr =
// 0.1 give 4000. A strain beyond the table is returned as an error.
IsoResult<double> hdr_k_eff(const Hdr& h, double d) {
  if (!finite_pos(d))
    return fail(required("D (design displacement) for HDR k_eff must be finite and > 0"));
  TAVO_TRY(const double g, interpolate(h, d / h.tr, Column::G));
  return (g * h.area) / h.tr;
}

IsoResult<double> hdr_xi_eff(const Hdr& h, double d) {
  if (!finite_pos(d))
    return fail(required("D (design displacement) for HDR xi_eff must be finite and > 0"));
  return interpolate(h, d / h.tr, Column::Xi);
}

// Stiffness and damping are both read at the same strain. With k = 4000, ξ = 0.15 and D = 0.1 the
// energy is about 37.7.
IsoResult<double> hdr_edc(const Hdr& h, double d) {
  TAVO_TRY(const double k, hdr_k_eff(h, d));
  TAVO_TRY(const double xi, hdr_xi_eff(h, d));
  return ((k * (xi * kTwoPi)) * d) * d;
}

// Returns the bare error, not a failed result, so the caller has to wrap it.
IsolationDeviceError isolation_full_nl_coupling_reject(std::string device) {
  return FullCouplingRejected{std::move(device)};
}

}  // namespace tavo::analysis
