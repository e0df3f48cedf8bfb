// Distributed plastic soil: the uniform Winkler bed of a bar yields on one
// local axis when its mean pressure over the bar reaches p_lim. A soil layer
// is a chain of bars, each one mean-pressure cell.
#include <cmath>
#include <string>
#include <unordered_map>

#include "soil_clamp.hpp"
#include "tavo/analysis/statics/soil.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/validate.hpp"

namespace tavo {

namespace {

using soil_detail::model_failure;

constexpr std::uint64_t kDefaultCap = 2000;

const char* axis_name(SoilAxis a) {
  switch (a) {
    case SoilAxis::Fx: return "Fx";
    case SoilAxis::Fy: return "Fy";
    case SoilAxis::Fz: return "Fz";
    case SoilAxis::Mx: break;
  }
  return "Mx";
}

double axis_modulus(const Bar& b, SoilAxis a) {
  if (!b.soil) return 0.0;
  switch (a) {
    case SoilAxis::Fx: return b.soil->kfx;
    case SoilAxis::Fy: return b.soil->kfy;
    case SoilAxis::Fz: return b.soil->kfz;
    case SoilAxis::Mx: break;
  }
  return b.soil->kmx;
}

Status<AnalysisError> refuse(std::string text) { return fail(model_failure(model_error::Unsupported{std::move(text)})); }

Status<AnalysisError> check_caps(const Model& m, const std::vector<BarSoilCap>& caps) {
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const BarSoilCap& c = caps[i];
    const std::string at = "bar soil cap " + std::to_string(i) + " (bar " + std::to_string(c.bar) + "): ";
    const std::string idx = "bar soil cap " + std::to_string(i) + ": ";
    if (!(std::isfinite(c.p_lim) && c.p_lim > 0))
      return refuse(at + "p_lim = " + fmt::shortest(c.p_lim) + " must be finite and > 0");
    if (!c.pos && !c.neg) return refuse(at + "at least one of POS/NEG must admit the reaction");
    if (c.axis == SoilAxis::Mx)
      return refuse(at +
                    "torsional (Mx) distributed-soil caps are not available (no distributed twisting-moment "
                    "load); cap the soil along fx, fy or fz");
    for (std::size_t e = 0; e < i; ++e)
      if (caps[e].bar == c.bar && caps[e].axis == c.axis)
        return refuse(idx + "duplicate cap on bar " + std::to_string(c.bar) + " axis " + axis_name(c.axis) +
                      " (no silent overwrite)");
    const Bar* bar = nullptr;
    for (const Bar& b : m.bars)
      if (b.id == c.bar) {
        bar = &b;
        break;
      }
    if (!bar) return refuse(idx + "bar " + std::to_string(c.bar) + " does not exist");
    if (!bar->soil_zones.empty())
      return refuse(at +
                    "per-zone soil is not supported with a plastic cap (one soil layer per plastic bar; discretize "
                    "into bars)");
    const double k = axis_modulus(*bar, c.axis);
    if (!(std::isfinite(k) && k > 0))
      return refuse(at + "no elastic Winkler bed on axis " + axis_name(c.axis) + " (modulus " + fmt::shortest(k) +
                    ") to cap");
  }
  return Unit{};
}

// What a capped bar needs per iteration: its end nodes and frame, and the
// row that turns its twelve local end displacements into the mean pressure.
struct CapKinematics {
  Id bar = 0;
  std::size_t element = 0;
  double length = 0;
  std::array<double, 12> mean_row{};  // p = mean_row . d
  double lo = 0, hi = 0;
  std::size_t component = 0;
  double stiffness = 0;  // modulus / length: mean pressure per unit integral of the deflection
};

std::vector<CapKinematics> cap_bar_kinematics(const std::vector<BarSoilCap>& caps, const Model& m,
                                              const StaticSystem& sys) {
  std::vector<CapKinematics> out;
  out.reserve(caps.size());
  for (const BarSoilCap& c : caps) {
    CapKinematics k;
    k.bar = c.bar;
    k.element = *sys.id_maps.bars.find(c.bar);  // checked by check_caps
    const ElementMatrices& e = sys.elements[k.element];
    k.length = e.frame.length;
    const Bar& bar = m.bars[e.bar_index];
    k.component = static_cast<std::size_t>(c.axis);
    k.stiffness = axis_modulus(bar, c.axis) / k.length;
    // The soil reaction per unit length along the axis, averaged over the
    // bar: by the bar's balance, -(f[c] + f[c + 6]) / L with f = S d, S the
    // bed's share of the bar's stiffness (the plain bar's end forces balance
    // each other), for the end displacements d; the loads inside the bar add
    // their own share (cap_load_responses).
    const Mat12& s = *e.soil_local;
    for (std::size_t q = 0; q < 12; ++q)
      k.mean_row[q] = -(s[12 * k.component + q] + s[12 * (k.component + 6) + q]) / k.length;
    if (c.pos && c.neg) {
      k.lo = -c.p_lim;
      k.hi = c.p_lim;
    } else if (c.pos) {
      k.lo = 0.0;
      k.hi = c.p_lim;
    } else {
      k.lo = -c.p_lim;
      k.hi = 0.0;
    }
    out.push_back(k);
  }
  return out;
}

using CapsOfElement = std::unordered_map<std::size_t, std::vector<std::size_t>>;  // element -> caps

CapsOfElement caps_of_elements(const std::vector<CapKinematics>& kin) {
  CapsOfElement caps_of;
  for (std::size_t i = 0; i < kin.size(); ++i) caps_of[kin[i].element].push_back(i);
  return caps_of;
}

// The mean pressure that the loads of a case inside each capped bar add to
// that of its end displacements: the part of the load that the bed carries
// when the bar's ends are held, Q - (q[c] + q[c + 6]), Q the load's
// resultant along the axis and q its work equivalents (which send the rest
// to the ends), over the bar's length, as a reaction.
void cap_load_responses(const std::vector<CapKinematics>& kin, const CapsOfElement& caps_of, const StaticSystem& sys,
                        const LoadCase& lc, std::vector<double>& r) {
  const auto add = [&](const Load& load, std::size_t element) {
    const auto at = caps_of.find(element);
    if (at == caps_of.end()) return;
    const ElementMatrices& e = sys.elements[element];
    const BarLoadEffect fx = bar_load_effect(load, e);
    if (!fx.nodal) return;
    const Vec12 q = e.condensed.empty() ? *fx.nodal : condense_release_forces(e.condensed, *fx.nodal);
    for (const std::size_t i : at->second) {
      const std::size_t c = kin[i].component;
      double total = 0.0;
      if (fx.distributed) {
        SpanTerms t{};
        add_span_distributed(t, *fx.distributed);
        total += kin[i].length * (t[c][0] + t[c][1] / 2 + t[c][2] / 3);
      }
      if (fx.point) total += fx.point->f[c];
      r[i] -= (total - (q[c] + q[c + 6])) / kin[i].length;
    }
  };
  for (const Load& load : lc.loads) {
    const LoadReach reach = load_reach(load);
    if (const auto* one = std::get_if<OnBar>(&reach)) {
      if (const auto pos = sys.id_maps.bars.find(one->bar)) add(load, *pos);
    } else if (std::holds_alternative<OnEveryBar>(reach)) {
      for (const auto& [element, caps] : caps_of) add(load, element);
    }
  }
}

std::array<double, 3> to_local(const BarFrame& f, double x, double y, double z) {
  return {f.x_axis.x * x + f.x_axis.y * y + f.x_axis.z * z, f.y_axis.x * x + f.y_axis.y * y + f.y_axis.z * z,
          f.z_axis.x * x + f.z_axis.y * y + f.z_axis.z * z};
}

}  // namespace

Result<Results, AnalysisError> plastic_soil_bars_solve(const Model& m, const std::vector<BarSoilCap>& caps,
                                                       std::optional<std::uint64_t> max_iterations,
                                                       std::vector<std::uint64_t>* iterations) {
  if (!m.cables.empty())
    return fail(cable_model_rejected("the plastic soil analysis of bars (solve_plastic_soil_bars)",
                                     soil_detail::nested_loops_note("give the soil as linear Winkler soil (bar_soil)")));
  if (caps.empty()) return solve_static(m, BarRecords::OnDemand);
  TAVO_TRY(auto checked, check_caps(m, caps));
  (void)checked;
  if (m.load_cases.empty()) return solve_static(m, BarRecords::OnDemand);
  const std::uint64_t cap = max_iterations.value_or(kDefaultCap);
  if (cap == 0) return fail(soil_detail::not_converged("distributed plastic soil", 0));
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(StaticSystem sys, build_static_system(m, std::move(*maps)));
  const std::vector<CapKinematics> kin = cap_bar_kinematics(caps, m, sys);
  const std::size_t n = kin.size();

  soil_detail::ClampedFamily fam;
  fam.subject = "distributed plastic soil";
  for (const CapKinematics& k : kin) {
    fam.lo.push_back(k.lo);
    fam.hi.push_back(k.hi);
    fam.stiffness.push_back(k.stiffness);
  }
  fam.responses = [&](const double* solution, const soil_detail::Prescribed& prescribed, std::vector<double>& r) {
    r.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const ElementMatrices& e = sys.elements[kin[i].element];
      // The bed bears on the node line: node displacements, turned local.
      std::array<double, 12> d{};
      const std::size_t nodes[2] = {e.node_or, e.node_ex};
      for (int end = 0; end < 2; ++end) {
        const auto u = node_displacement_components(sys.dof_map, sys.support_transforms, solution, prescribed,
                                                    nodes[end]);
        const auto t = to_local(e.frame, u[0], u[1], u[2]);
        const auto w = to_local(e.frame, u[3], u[4], u[5]);
        for (int q = 0; q < 3; ++q) {
          d[6 * end + q] = t[q];
          d[6 * end + 3 + q] = w[q];
        }
      }
      double p = 0.0;
      for (std::size_t q = 0; q < 12; ++q) p += kin[i].mean_row[q] * d[q];
      r[i] = p;
    }
  };
  // Every solve of the iteration reads the loads inside the capped bars.
  const CapsOfElement caps_of = caps_of_elements(kin);
  fam.load_responses = [&](const LoadCase& lc, std::vector<double>& r) {
    cap_load_responses(kin, caps_of, sys, lc, r);
  };
  auto correction = [&](std::size_t i, double j) {
    BarUniform u;
    u.bar = kin[i].bar;
    u.w[kin[i].component] = j;
    u.frame = LoadFrame::Local;
    return u;
  };
  fam.add_correction = [&](std::size_t i, double j, LoadCase& copy) -> Status<AnalysisError> {
    copy.loads.push_back(correction(i, j));
    return Unit{};
  };
  fam.unit_rhs = [&](std::size_t i, double* rhs) -> Status<AnalysisError> {
    LoadCase unit{0, std::nullopt, {correction(i, 1.0)}};
    auto lv = assemble_load_vector(unit, sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms);
    if (!lv) return fail(AnalysisError(assembly_failure_of(lv.error())));
    std::copy(lv->rhs.begin(), lv->rhs.begin() + std::min(lv->rhs.size(), sys.dof_map.n_free), rhs);
    return Unit{};
  };

  TAVO_TRY(auto cases, soil_detail::solve_clamped_cases(sys, m, fam, cap, iterations));
  return soil_detail::nonlinear_results(m, std::move(cases));
}

}  // namespace tavo
