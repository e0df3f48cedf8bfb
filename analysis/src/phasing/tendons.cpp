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

// The largest step of eccentricity (m) where two pieces of a tendon meet
// that is still one duct: a micrometre, rounding of the drawing.
constexpr double kTendonJointGap = 1e-6;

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

namespace {

// What a tendon's two ends put on its bar, local axes: along the bar pa
// and -pb, along local y va and -vb, about local z ma and mb. They push on
// the bar's own end sections, on its side of a hinge there: a load of the
// bar, not of its nodes, so that at a released end the anchor's moment P e
// stays in the bar (the node's rotation there is not the bar's). They sit at
// the member's offset ends, and reach the nodes through the rigid arms as
// every bar load does.
void push_tendon_ends(std::vector<Load>& loads, Id bar, double pa, double va, double ma, double pb, double vb,
                      double mb) {
  loads.push_back(BarEndForces{bar, {pa, va, 0.0, 0.0, 0.0, ma, -pb, -vb, 0.0, 0.0, 0.0, mb}});
}

}  // namespace

void add_anchors(std::optional<TendonAnchors>& to, std::array<double, 12> TendonAnchors::*ledger,
                 const std::vector<Load>& loads) {
  if (!to) return;
  for (const Load& l : loads)
    if (const auto* a = std::get_if<BarEndForces>(&l))
      for (int i = 0; i < 12; ++i) ((*to).*ledger)[i] += a->f[i];
}

Result<std::vector<Load>, AnalysisError> tendon_equivalent_loads(const PhasingState& st, Id bar, double e_start,
                                                                 double e_mid, double e_end, double p, double l) {
  std::vector<Load> loads;
  const double q = l > 0 ? -8.0 * p * (e_mid - 0.5 * (e_start + e_end)) / (l * l) : 0.0;
  loads.push_back(BarUniform{bar, {0.0, q, 0.0}, LoadFrame::Local});
  auto pos = st.id_maps.bars.find(bar);
  if (!pos) return loads;
  TAVO_TRY(const BarFrame fr, member_frame(*st.model, st.id_maps, st.model->bars[*pos], "tendon"));
  const auto [s1, s2] = prestress::anchor_tangents({bar, e_start, e_mid, e_end, p}, fr.length);
  push_tendon_ends(loads, bar, p, p * s1, -p * e_start, p, p * s2, p * e_end);
  return loads;
}

std::array<double, 3> along_parabola(const Along& q) {
  const double mid = (6.0 * q.mean - q.start - q.end) / 4.0;
  return {q.start, 4.0 * mid - 3.0 * q.start - q.end, 2.0 * (q.start - 2.0 * mid + q.end)};
}

double along_mean(const Along& q, const std::function<double(double)>& f) {
  const auto [a0, a1, a2] = along_parabola(q);
  const GaussRule01 g = gauss01(3);
  double m = 0.0;
  for (int i = 0; i < g.n; ++i) m += g.w[i] * f(a0 + (a1 + a2 * g.xi[i]) * g.xi[i]);
  return m;
}

Result<std::vector<Load>, AnalysisError> tendon_piece_loads(const PhasingState& st, const prestress::Tendon& t,
                                                            const Along& f) {
  TAVO_TRY(const BarFrame fr,
           member_frame(*st.model, st.id_maps, st.model->bars[*st.id_maps.bars.find(t.bar)], "tendon"));
  const double l = fr.length;
  // P(xi) the parabola through the end forces that keeps the piece's mean,
  // e(xi) the duct's parabola, xi = x / L.
  const auto [a0, a1, a2] = along_parabola(f);
  const double c0 = t.e_start, c1 = 4 * t.e_mid - 3 * t.e_start - t.e_end, c2 = 2 * (t.e_start - 2 * t.e_mid + t.e_end);
  // The concrete carries N = -P and the primary moment -P e along the piece:
  // the friction P' along its axis, the transverse (P e)'' and at the ends
  // the anchor-like forces P, (P e)' and P e that the next piece cancels
  // but for the friction of the joint.
  const double k0 = a0 * c1 + a1 * c0, k1 = a0 * c2 + a1 * c1 + a2 * c0, k2 = a1 * c2 + a2 * c1, k3 = a2 * c2;
  auto q = [&](double xi) { return (2.0 * k1 + 6.0 * k2 * xi + 12.0 * k3 * xi * xi) / (l * l); };
  auto n = [&](double xi) { return (a1 + 2.0 * a2 * xi) / l; };
  std::vector<Load> loads;
  loads.push_back(BarParabolic{t.bar, {n(0.0), q(0.0), 0.0}, {n(0.5), q(0.5), 0.0}, {n(1.0), q(1.0), 0.0},
                               LoadFrame::Local});
  const double v1 = k0 / l, v2 = (k0 + 2.0 * k1 + 3.0 * k2 + 4.0 * k3) / l;
  push_tendon_ends(loads, t.bar, f.start, v1, -f.start * t.e_start, f.end, v2, f.end * t.e_end);
  return loads;
}

Along redistribution_values(double e, const BarRigidity& rig, const BarState& b, double e_start, double e_mid,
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
  if (b.point_forces.empty()) {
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
  // Bonded, the steel strains with the concrete around it, section by
  // section: exact at both ends of the bar, its mean kept along it, as the
  // force at tensioning. Unbonded, it slides in its duct and takes the mean.
  if (bonded) return {e * strain(0.0), e * eps, e * strain(1.0)};
  return {e * eps, e * eps, e * eps};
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

Status<AnalysisError> check_loss_leaves_force(const LiveTendon& t, const Along& dp, const std::string& what) {
  const Along force = t.force_along();
  for (auto at : {&Along::start, &Along::mean, &Along::end}) {
    if (!(dp.*at >= force.*at) || dp.*at <= 0.0) continue;
    return fail(AnalysisError(ae::TendonRejected{
        t.bar, what + " take " + fmt::shortest(dp.*at) + " N from its force of " + fmt::shortest(force.*at) +
                   " N: a tendon cannot lose more than its force (it would push on the concrete)"}));
  }
  return Unit{};
}

Result<std::vector<Load>, AnalysisError> lose_force(const PhasingState& st, LiveTendon& t, std::size_t j,
                                                    const Along& dp, std::array<double, 12> TendonAnchors::*ledger,
                                                    const std::string& what) {
  if (auto r = check_loss_leaves_force(t, dp, what); !r) return fail(std::move(r).error());
  std::vector<Load> eq;
  if (t.losses.bonded) {
    TAVO_TRY(eq, tendon_piece_loads(st, {t.bar, t.e_start, t.e_mid, t.e_end, 0.0}, {-dp.start, -dp.mean, -dp.end}));
  } else {
    TAVO_TRY(eq, tendon_equivalent_loads(st, t.bar, t.e_start, t.e_mid, t.e_end, -dp.mean,
                                         st.ev.acc.bar_forces[j].length));
  }
  add_anchors(t.anchors, ledger, eq);
  if (!t.ends && !(dp.start == dp.mean && dp.end == dp.mean))
    t.ends = TendonEnds{t.force, t.force, t.losses.sigma_pi, t.losses.sigma_pi};
  if (t.ends) {
    t.ends->force_start -= dp.start;
    t.ends->force_end -= dp.end;
  }
  t.force -= dp.mean;
  return eq;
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
    const Along dsc = redistribution_values(e, rig, inc.bar_forces[*j], t.e_start, t.e_mid, t.e_end,
                                            t.losses.bonded);
    // Steel strain follows the concrete strain dsc/E at the tendon's level.
    const auto steel = [&](double s) { return e > 0 ? (t.losses.ep * kPaPerMPa / e) * (-s) * t.losses.ap : 0.0; };
    const Along dp{steel(dsc.start), steel(dsc.mean), steel(dsc.end)};
    if (dp == Along{}) continue;
    TAVO_TRY(auto eq, lose_force(st, t, *j, dp, &TendonAnchors::po,
                                 "the elastic shortening of the concrete at its level would"));
    loads.insert(loads.end(), eq.begin(), eq.end());
  }
  if (loads.empty()) return Unit{};
  TAVO_TRY(CaseState r, linear_increment(st, std::move(loads)));
  book(st, st.ev.ledger_po, r, "redistribution");
  return Unit{};
}

namespace {

// The friction stretch of each piece of a tendon drawn over bars that follow
// one another, origin to extremity: its chord, the rate mu |e'(L) - e'(0)| / L
// + k along it, and mu times the angle between its duct and the previous
// piece's where they meet (the bars' own angle included).
Result<std::vector<prestress::TendonStretch>, AnalysisError> tendon_stretches(
    const PhasingState& st, const std::vector<std::pair<prestress::Tendon, TendonLosses>>& pieces) {
  std::vector<prestress::TendonStretch> out;
  Vec3 prev_tangent{};
  const Bar* prev = nullptr;
  const prestress::Tendon* prev_piece = nullptr;
  for (const auto& [t, ls] : pieces) {
    const Bar& b = st.model->bars[*st.id_maps.bars.find(t.bar)];
    auto rejected = [&](std::string why) { return fail(AnalysisError(ae::TendonRejected{t.bar, std::move(why)})); };
    if (prev && b.n1 != prev->n2)
      return rejected("a piece of a tendon starts where the previous one ends: bar " + std::to_string(b.id) +
                      " starts at node " + std::to_string(b.n1) + ", bar " + std::to_string(prev->id) +
                      " ends at node " + std::to_string(prev->n2) +
                      " (draw the pieces from the origin anchor to the extremity, on bars drawn that way)");
    if (prev_piece && !(std::fabs(t.e_start - prev_piece->e_end) <= kTendonJointGap))
      return rejected("the duct of a tendon is continuous: e_start = " + fmt::shortest(t.e_start) +
                      " where the previous piece ends at e_end = " + fmt::shortest(prev_piece->e_end));
    TAVO_TRY(const BarFrame fr, member_frame(*st.model, st.id_maps, b, "tendon"));
    const double l = fr.length;
    const auto [s1, s2] = prestress::anchor_tangents(t, l);
    const Vec3 &ex = fr.x_axis, &ey = fr.y_axis;
    const Vec3 in{ex.x + s1 * ey.x, ex.y + s1 * ey.y, ex.z + s1 * ey.z};
    double kink = 0.0;
    if (prev) {
      const Vec3& a = prev_tangent;
      const Vec3 c{a.y * in.z - a.z * in.y, a.z * in.x - a.x * in.z, a.x * in.y - a.y * in.x};
      const double angle = std::atan2(std::hypot(c.x, c.y, c.z), a.x * in.x + a.y * in.y + a.z * in.z);
      kink = ls.mu * angle;
    }
    out.push_back({l, kink, ls.mu * std::fabs(s2 - s1) / l + ls.k});
    prev_tangent = Vec3{ex.x + s2 * ey.x, ex.y + s2 * ey.y, ex.z + s2 * ey.z};
    prev = &b;
    prev_piece = &t;
  }
  return out;
}

}  // namespace

// A tendon compresses its bar and bends it in the plane of its eccentricity,
// the bar's local x-y plane. A grillage keeps neither: it has no axial DOF,
// and its bars bend about their local y, out of that plane (unless rolled).
// Its anchor forces would act on nothing, and the coupling of the tendon to
// the concrete (the concrete stress at the tendon, -P/A included, on which
// its share of later loads and its deferred losses depend) would read an
// axial force the grillage does not carry: a prestressed deck is drawn in
// three dimensions.
constexpr const char* kTendonInGrill =
    "a \"grill\" model carries no prestress: it keeps dz, rx and ry only, so the tendon's compression would act on "
    "nothing and its losses would miss the concrete stress P/A it causes; draw the prestressed deck in a "
    "\"spatiale\" model (the eccentricity runs along the bar's local y: roll the bar by beta for a vertical one)";

Status<AnalysisError> prestress_increment(PhasingState& st,
                                          const std::vector<std::pair<prestress::Tendon, TendonLosses>>& pairs,
                                          std::optional<prestress::TensioningEnds> one_tendon) {
  const std::size_t m = st.ev.live_tendons.size();
  std::vector<Load> loads;
  auto rejected = [](Id bar, std::string why) { return fail(AnalysisError(ae::TendonRejected{bar, std::move(why)})); };
  // The pieces of one tendon take a number no live tendon has.
  std::uint32_t chain = 0;
  if (one_tendon) {
    for (const LiveTendon& t : st.ev.live_tendons) chain = std::max(chain, t.chain);
    ++chain;
  }
  // What a tendon piece must be on its own: on an active bar, with values
  // a tendon can have, inside the structure.
  auto admit = [&](const prestress::Tendon& tendon, const TendonLosses& losses) -> Result<std::size_t, AnalysisError> {
    auto j = st.id_maps.bars.find(tendon.bar);
    if (!j || !st.ev.active_bars.count(tendon.bar))
      return fail(AnalysisError(ae::LoadOnInactiveBar{tendon.bar}));
    if (st.model->option == ModelOption::Grill) return rejected(tendon.bar, kTendonInGrill);
    if (auto r = prestress::tendon_refusal(tendon)) return rejected(tendon.bar, to_string(*r));
    if (auto r = tendon_losses_refusal(losses)) return rejected(tendon.bar, to_string(*r));
    if (auto r = jacking_stress_refusal(losses, tendon.force)) return rejected(tendon.bar, to_string(*r));
    if (auto r = unread_loss_input_refusal(losses)) return rejected(tendon.bar, to_string(*r));
    if (auto r = tendon_fit_refusal(st, *j, tendon.e_start, tendon.e_mid, tendon.e_end, losses.ap))
      return rejected(tendon.bar, to_string(*r));
    return *j;
  };
  // A piece tensioned at the force p it keeps after the losses at tensioning.
  auto tension = [&](const prestress::Tendon& tendon, const TendonLosses& losses, std::size_t j, double p,
                     const prestress::StretchForce* along) -> Status<AnalysisError> {
    if (losses.ap > 0 && !(losses.sigma_pi > 0))
      if (auto r = prestress::relaxation_stress_refusal(p / losses.ap / kPaPerMPa, losses.fpk)) {
        r->field = "sigma_pi = P/ap after the losses at tensioning";
        return rejected(tendon.bar, to_string(*r));
      }
    TAVO_TRY(auto eq, along ? tendon_piece_loads(st, tendon, {along->start, along->mean, along->end})
                            : tendon_equivalent_loads(st, tendon.bar, tendon.e_start, tendon.e_mid, tendon.e_end, p,
                                                      st.ev.acc.bar_forces[j].length));
    loads.insert(loads.end(), eq.begin(), eq.end());
    LiveTendon lt{tendon.bar, tendon.e_start, tendon.e_mid, tendon.e_end, p, losses, st.ev.date};
    lt.anchors.emplace();
    add_anchors(lt.anchors, &TendonAnchors::po, eq);
    lt.chain = chain;
    // Without a given initial stress, its relaxation starts from the stress
    // it locks off, section by section.
    const bool locked_off = losses.ap > 0 && !(losses.sigma_pi > 0);
    if (locked_off) lt.losses.sigma_pi = p / losses.ap / kPaPerMPa;
    if (along) {
      auto sigma = [&](double f) { return locked_off ? f / losses.ap / kPaPerMPa : lt.losses.sigma_pi; };
      lt.ends = TendonEnds{along->start, along->end, sigma(along->start), sigma(along->end)};
    }
    st.ev.live_tendons.push_back(lt);
    return Unit{};
  };

  if (!one_tendon) {
    for (const auto& [tendon, losses] : pairs) {
      TAVO_TRY(std::size_t j, admit(tendon, losses));
      const double p0 = losses.p0 > 0 ? losses.p0 : tendon.force;
      const double pf = prestress::friction_force(p0, losses.mu, losses.alpha, losses.k, losses.s);
      const double l = st.ev.acc.bar_forces[j].length;
      if (auto r = prestress::draw_in_refusal(losses.delta, l)) return rejected(tendon.bar, to_string(*r));
      double setback = 0.0;
      // The draw-in is a loss of the force the wedges lock off: a tendon
      // without force has none to lose (it would end in tension).
      if (losses.ap > 0 && p0 > 0) {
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
        return rejected(tendon.bar, "the losses at tensioning leave it no force: friction brings the jacking force " +
                                        fmt::shortest(p0) + " N to " + fmt::shortest(pf) + " N and the draw-in takes " +
                                        fmt::shortest(setback) + " N (P = " + fmt::shortest(p) + " N; " +
                                        tendon_inputs_text(losses, p0) + ")");
      if (auto r = tension(tendon, losses, j, p, nullptr); !r) return r;
    }
  } else if (!pairs.empty()) {
    // The pieces of one tendon: friction along its whole length, the draw-in
    // of each stressed anchor taken up along the whole tendon, the pieces
    // tensioned together in one increment.
    std::vector<std::size_t> js;
    for (const auto& [tendon, losses] : pairs) {
      TAVO_TRY(std::size_t j, admit(tendon, losses));
      js.push_back(j);
    }
    TAVO_TRY(auto stretches, tendon_stretches(st, pairs));
    const bool from_origin = *one_tendon != prestress::TensioningEnds::Ex;
    const auto& [lead, ls] = from_origin ? pairs.front() : pairs.back();
    const double p0 = ls.p0 > 0 ? ls.p0 : lead.force;
    double length = 0.0;
    for (const prestress::TendonStretch& k : stretches) length += k.length;
    if (auto r = prestress::draw_in_refusal(ls.delta, length)) return rejected(lead.bar, to_string(*r));
    const double slip = ls.ap > 0 ? ls.ep * kPaPerMPa * ls.delta * ls.ap : 0.0;
    auto forces = prestress::tendon_chain_forces(stretches, p0, *one_tendon, slip);
    if (!forces)
      return rejected(lead.bar, "the losses at tensioning leave it no force: " + forces.error() + " (" +
                                    tendon_inputs_text(ls, p0) + ")");
    double x = 0.0, beta = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const prestress::StretchForce& f = (*forces)[i];
      const double p = f.mean;
      if (p0 > 0 && !(std::fmin(f.start, f.end) > 0 && p > 0))
        return rejected(pairs[i].first.bar, "the losses at tensioning leave this piece of the tendon no force (P = " +
                                                fmt::shortest(p) + " N)");
      // The piece keeps the tendon's loss values, with its own mid-length
      // abscissa and deviation from the origin anchor.
      TendonLosses piece = pairs[i].second;
      const prestress::TendonStretch& sk = stretches[i];
      beta += i > 0 ? sk.kink : 0.0;
      piece.p0 = p0;
      piece.s = x + 0.5 * sk.length;
      piece.alpha = piece.mu > 0 ? (beta + sk.rate * 0.5 * sk.length - piece.k * piece.s) / piece.mu : 0.0;
      x += sk.length;
      beta += sk.rate * sk.length;
      if (auto r = tension(pairs[i].first, piece, js[i], p, &f); !r) return r;
    }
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
