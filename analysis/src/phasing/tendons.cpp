// Prestress in a phasing run: tensioning with the friction and draw-in
// losses, the equivalent loads of a parabolic tendon, the elastic coupling
// of live tendons to later increments, and grouting.
//
// Units: the tendon force in N, the steel area ap in m2, the model's moduli
// and stresses in Pa, while the loss parameters (ep, sigma_pi, fpk) and the
// loss formulas work in MPa. Every passage between the two is an explicit
// factor kPaPerMPa.
#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"

namespace tavo::phasing::detail {

namespace ae = analysis_error;

void book(PhasingState& st, CaseState& ledger, const CaseState& inc, std::string_view stamp) {
  accumulate_state(st.ev.acc, inc);
  accumulate_state(ledger, inc);
  if (!stamp.empty()) st.ev.regime_stamps.push_back({stamp, st.ev.regime});
}

BarRigidity bar_section_state(const PhasingState& st, std::size_t j) {
  const Bar& b = st.model->bars[j];
  auto it = st.ev.section_overrides.find(b.id);
  if (it == st.ev.section_overrides.end()) return st.bar_rigidities[j];
  auto si = st.id_maps.sections.find(it->second);
  if (!si) throw std::logic_error("modify_section validated the section id at event time");
  return bar_rigidity(st.model->sections[*si].kind, st.bar_modulus[j]);
}

Result<std::vector<Load>, AnalysisError> tendon_equivalent_loads(const PhasingState& st, Id bar, double e_start,
                                                                 double e_mid, double e_end, double p, double l) {
  std::vector<Load> loads;
  const double q = l > 0 ? -8.0 * p * (e_mid - 0.5 * (e_start + e_end)) / (l * l) : 0.0;
  loads.push_back(BarUniform{bar, {0.0, q, 0.0}, LoadFrame::Local});
  auto pos = st.id_maps.bars.find(bar);
  if (!pos) return loads;
  const Bar& b = st.model->bars[*pos];
  const Vec3& p1 = st.model->nodes[*st.id_maps.nodes.find(b.n1)].pos;
  const Vec3& p2 = st.model->nodes[*st.id_maps.nodes.find(b.n2)].pos;
  auto fr = bar_member_frame(p1, p2, b);
  if (!fr)
    return fail(zero_length_bar("tendon", bar));
  const double lf = fr->length;
  const double s1 = lf > 0 ? (4 * e_mid - 3 * e_start - e_end) / lf : 0.0;
  const double s2 = lf > 0 ? (e_start - 4 * e_mid + 3 * e_end) / lf : 0.0;
  // The anchors push on the bar's own end sections, on its side of a hinge
  // there: a load of the bar, not of its nodes, so that at a released end
  // the anchor's moment P e stays in the bar (the node's rotation there is
  // not the bar's). They sit at the member's offset ends, and reach the
  // nodes through the rigid arms as every bar load does.
  loads.push_back(BarEndForces{bar, {p, p * s1, 0.0, 0.0, 0.0, -p * e_start, -p, -p * s2, 0.0, 0.0, 0.0, p * e_end}});
  return loads;
}

double redistribution_values(double e, const BarRigidity& rig, const BarState& b, double e_start, double e_mid,
                             double e_end, bool bonded) {
  const auto& f = b.f_local;
  const double l = b.length;
  const auto& sl = b.span_load;
  auto strain = [&](double xi) {
    const double ecc =
        e_start + (4 * e_mid - 3 * e_start - e_end) * xi + 2 * (e_start - 2 * e_mid + e_end) * xi * xi;
    double n = f[6] * xi - f[0] * (1 - xi);
    if (sl[0][1] != 0 || sl[0][2] != 0) n += l * xi * (1 - xi) * (sl[0][1] / 2 + sl[0][2] * (1 + xi) / 3);
    double mz = f[11] * xi - f[5] * (1 - xi) + (f[1] + f[7]) * (l / 2) * xi * (1 - xi);
    if (sl[1][1] != 0 || sl[1][2] != 0)
      mz -= l * l * xi * (1 - xi) * (sl[1][1] * (2 * xi - 1) + sl[1][2] * (xi * xi + xi - 1)) / 12;
    if (!b.point_forces.empty()) {
      n += b.point_force_term(0, xi);
      mz += b.point_force_term(5, xi);
    }
    const BarRigidity k = rigidity_at(rig, xi);
    double eps = k.ea != 0 ? n / k.ea : 0.0;
    if (k.eiz != 0) eps -= ecc * mz / k.eiz;
    return eps;
  };
  // The mean over a stretch: three Gauss points follow the polynomial strain
  // of a constant section; a varying one integrates it along the section as
  // the element integrates its flexibility.
  const auto mean = [&](double a, double w) {
    if (rig.varying) {
      double m = 0.0;
      integrate_along(*rig.varying, a, a + w, [&](double xi, double wt) { m += wt * strain(xi); });
      return m / w;
    }
    const double x1 = 0.1127016653792583, x3 = 0.8872983346207417;
    return 5.0 / 18.0 * strain(a + w * x1) + 8.0 / 18.0 * strain(a + w * 0.5) + 5.0 / 18.0 * strain(a + w * x3);
  };
  double eps;
  if (bonded) {
    eps = strain(0.5);
  } else if (b.point_forces.empty()) {
    eps = mean(0.0, 1.0);
  } else {
    // The mean strain over stretches split at the concentrated forces, where
    // the moment kinks and the axial force steps: the strain is smooth on each
    // stretch, which the three-point rule then reads as it reads a whole bar
    // without them.
    std::vector<double> cuts{0.0, 1.0};
    for (const SpanPointForce& p : b.point_forces)
      if (p.xi > 0.0 && p.xi < 1.0) cuts.push_back(p.xi);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    eps = 0.0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double a = cuts[i], w = cuts[i + 1] - cuts[i];
      eps += w * mean(a, w);
    }
  }
  return e * eps;
}

std::optional<RangeRefusal> tendon_fit_refusal(const PhasingState& st, std::size_t j, double e_start, double e_mid,
                                               double e_end, double ap) {
  // A tendon runs inside its bar's section, which no structure makes wider
  // than the structure itself: the diagonal of the box around its nodes.
  const NodeBounds b = node_bounds(*st.model);
  const double extent = std::hypot(b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]);
  const std::pair<const char*, double> eccentricities[] = {{"e_start", e_start}, {"e_mid", e_mid}, {"e_end", e_end}};
  for (const auto& [name, e] : eccentricities)
    if (!(std::fabs(e) <= extent))
      return RangeRefusal{name, "within +-" + fmt::shortest(extent) + " m, the extent of the structure", e};
  const double e = st.bar_modulus[j];
  const double area = e > 0 ? bar_section_state(st, j).ea / e : 0.0;
  if (area > 0 && !(ap < area))
    return RangeRefusal{"ap", "< " + fmt::shortest(area) + " m2, the area of the bar's section", ap};
  return std::nullopt;
}

Status<AnalysisError> check_loss_leaves_force(const LiveTendon& t, double dp, const std::string& what) {
  if (!(dp >= t.force) || dp <= 0.0) return Unit{};
  return fail(AnalysisError(ae::TendonRejected{
      t.bar, what + " take " + fmt::shortest(dp) + " N from its force of " + fmt::shortest(t.force) +
                 " N: a tendon cannot lose more than its force (it would push on the concrete)"}));
}

Status<AnalysisError> redistribution_increment(PhasingState& st, std::size_t n, const CaseState& inc) {
  std::vector<Load> loads;
  for (std::size_t i = 0; i < n && i < st.ev.live_tendons.size(); ++i) {
    LiveTendon& t = st.ev.live_tendons[i];
    if (!t.loss_tracked()) continue;
    auto j = st.id_maps.bars.find(t.bar);
    if (!j) continue;
    const double e = st.bar_modulus[*j];
    const BarRigidity rig = bar_section_state(st, *j);
    const double dsc = redistribution_values(e, rig, inc.bar_forces[*j], t.e_start, t.e_mid, t.e_end,
                                             t.losses.bonded);
    // Steel strain follows the concrete strain dsc/E at the tendon's level.
    const double dp = e > 0 ? (t.losses.ep * kPaPerMPa / e) * (-dsc) * t.losses.ap : 0.0;
    if (dp == 0.0) continue;
    if (auto r = check_loss_leaves_force(t, dp, "the elastic shortening of the concrete at its level would"); !r)
      return r;
    TAVO_TRY(auto eq, tendon_equivalent_loads(st, t.bar, t.e_start, t.e_mid, t.e_end, -dp,
                                              st.ev.acc.bar_forces[*j].length));
    loads.insert(loads.end(), eq.begin(), eq.end());
    t.force -= dp;
  }
  if (loads.empty()) return Unit{};
  TAVO_TRY(CaseState r, linear_increment(st, std::move(loads)));
  book(st, st.ev.ledger_po, r, "redistribution");
  return Unit{};
}

Status<AnalysisError> prestress_increment(PhasingState& st,
                                          const std::vector<std::pair<prestress::Tendon, TendonLosses>>& pairs) {
  const std::size_t m = st.ev.live_tendons.size();
  std::vector<Load> loads;
  for (const auto& [tendon, losses] : pairs) {
    auto j = st.id_maps.bars.find(tendon.bar);
    if (!j || !st.ev.active_bars.count(tendon.bar))
      return fail(AnalysisError(ae::LoadOnInactiveBar{tendon.bar}));
    auto rejected = [&](std::string why) { return fail(AnalysisError(ae::TendonRejected{tendon.bar, std::move(why)})); };
    if (auto r = prestress::tendon_refusal(tendon)) return rejected(to_string(*r));
    if (auto r = tendon_losses_refusal(losses)) return rejected(to_string(*r));
    if (auto r = relaxation_class_refusal(losses)) return rejected(to_string(*r));
    if (auto r = tendon_fit_refusal(st, *j, tendon.e_start, tendon.e_mid, tendon.e_end, losses.ap))
      return rejected(to_string(*r));
    const double p0 = losses.p0 > 0 ? losses.p0 : tendon.force;
    const double pf = prestress::friction_force(p0, losses.mu, losses.alpha, losses.k, losses.s);
    const double l = st.ev.acc.bar_forces[*j].length;
    double setback = 0.0;
    if (losses.ap > 0) {
      const double sigma0 = p0 / losses.ap / kPaPerMPa;  // MPa
      const double slope =
          losses.s > 0 ? sigma0 * (losses.mu * std::fabs(losses.alpha) + losses.k * losses.s) / losses.s : 0.0;
      auto sb = prestress::anchorage_setback_bounded(losses.ep, losses.delta, slope, l);
      if (!sb) return fail(AnalysisError(ae::AssemblyFailure{"unsupported: " + sb.error()}));
      const double ds = std::fmax(0.0, sb->dsigma - 2.0 * slope * losses.s);  // MPa at the abscissa s
      setback = losses.ap * ds * kPaPerMPa;
    }
    const double p = pf - setback;
    if (p0 > 0 && !(p > 0))
      return rejected("the losses at tensioning leave it no force: friction brings the jacking force " +
                      fmt::shortest(p0) + " N to " + fmt::shortest(pf) + " N and the draw-in takes " +
                      fmt::shortest(setback) + " N (P = " + fmt::shortest(p) + " N)");
    if (losses.ap > 0 && !(losses.sigma_pi > 0))
      if (auto r = prestress::relaxation_stress_refusal(p / losses.ap / kPaPerMPa, losses.fpk)) {
        r->field = "sigma_pi = P/ap after the losses at tensioning";
        return rejected(to_string(*r));
      }
    TAVO_TRY(auto eq, tendon_equivalent_loads(st, tendon.bar, tendon.e_start, tendon.e_mid, tendon.e_end, p, l));
    loads.insert(loads.end(), eq.begin(), eq.end());
    LiveTendon lt{tendon.bar, tendon.e_start, tendon.e_mid, tendon.e_end, p, losses, st.ev.date};
    if (losses.ap > 0 && !(losses.sigma_pi > 0)) lt.losses.sigma_pi = p / losses.ap / kPaPerMPa;
    st.ev.live_tendons.push_back(lt);
  }
  TAVO_TRY(CaseState inc, linear_increment(st, loads));
  book(st, st.ev.ledger_po, inc, loads.empty() ? std::string_view{} : std::string_view{"prestress"});
  return redistribution_increment(st, m, inc);
}

Status<AnalysisError> grout(PhasingState& st, const std::vector<Id>& bars) {
  if (bars.empty()) return fail(AnalysisError(ae::GroutRejected{"grout names no bar (empty list)"}));
  for (Id bar : bars) {
    bool any = false, all_bonded = true;
    for (const LiveTendon& t : st.ev.live_tendons)
      if (t.bar == bar) {
        any = true;
        all_bonded = all_bonded && t.losses.bonded;
      }
    if (!any)
      return fail(AnalysisError(ae::GroutRejected{"grout: bar " + std::to_string(bar) +
                                                  " carries no live tendon to grout (tension it first)"}));
    if (all_bonded)
      return fail(AnalysisError(ae::GroutRejected{"grout: every live tendon on bar " + std::to_string(bar) +
                                                  " is already bonded (double-grout)"}));
    for (LiveTendon& t : st.ev.live_tendons)
      if (t.bar == bar) t.losses.bonded = true;
  }
  return Unit{};
}

std::string date_text(double d) { return fmt::shortest(d); }
std::string note_date_text(double d) { return fmt::positional(d); }

}  // namespace tavo::phasing::detail
