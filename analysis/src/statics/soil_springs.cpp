// Soil springs with a bounded reaction: no-tension soil (f_lo = 0) and
// bearing caps (finite f_hi) on the springs of elastic supports.
#include <cmath>
#include <optional>
#include <string>

#include "soil_clamp.hpp"
#include "tavo/analysis/statics/soil.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {

using soil_detail::model_failure;

constexpr std::uint64_t kDefaultCap = 2000;

// The spring stiffness of the first ElasticDiag support of the node that
// gives one on that DOF (support axes), if any.
std::optional<double> spring_stiffness(const Model& m, const SoilSpring& s) {
  if (s.dof > 5) return std::nullopt;
  for (const Support& sup : m.supports) {
    if (sup.node != s.node) continue;
    if (auto d = std::get_if<SupportElasticDiag>(&sup.kind); d && d->k[s.dof]) return *d->k[s.dof];
  }
  return std::nullopt;
}

std::string spring_subject(std::size_t i, const SoilSpring& s) {
  return "soil spring " + std::to_string(i) + " (node " + std::to_string(s.node) + ", dof " +
         (s.dof <= 5 ? std::string(dof_word(s.dof)) : std::to_string(s.dof)) + ")";
}

// A spring must bound an actual spring: without a stiffness the "soil" would
// act as a constant force (bounds excluding zero) or silently not at all, and
// a coupled ElasticFull matrix has no per-DOF spring force to bound.
Status<AnalysisError> check_spring(std::size_t i, const SoilSpring& s, const std::optional<double>& k,
                                   const IdMaps& maps) {
  if (s.dof > 5)
    return fail(model_failure(
        model_error::InvalidValue{spring_subject(i, s), "dof must be a DOF index " + std::string(kDofIndexRange)}));
  if (std::isnan(s.f_lo) || std::isnan(s.f_hi) || !(s.f_lo <= s.f_hi) || s.f_lo == INFINITY || s.f_hi == -INFINITY)
    return fail(model_failure(model_error::InvalidValue{
        spring_subject(i, s), "the bounds f_lo = " + fmt::shortest(s.f_lo) + " and f_hi = " + fmt::shortest(s.f_hi) +
                                  " must satisfy f_lo <= f_hi, with f_lo < inf and f_hi > -inf"}));
  // A spring on a node the model does not have is answered when its
  // correction first becomes a load (missing load target).
  if (!maps.nodes.contains(s.node)) return Unit{};
  if (!k || *k == 0.0)
    return fail(model_failure(model_error::Unsupported{
        spring_subject(i, s) + ": no elastic_support of the node gives a non-zero stiffness on " +
        dof_word(s.dof) +
        " (a soil spring bounds the force of an elastic support spring; an elastic_full_support matrix is coupled and "
        "cannot be bounded one DOF at a time)"}));
  return Unit{};
}

struct SpringData {
  double k = 0;
  std::optional<std::size_t> node;  // position in the model
  std::optional<std::size_t> eq;    // free equation of the spring's DOF
  std::size_t global = 0;           // full-layout DOF
};

}  // namespace

Result<Results, AnalysisError> plastic_soil_solve(const Model& m, const std::vector<SoilSpring>& springs,
                                                  std::optional<std::uint64_t> max_iterations,
                                                  std::vector<std::uint64_t>* iterations) {
  if (!m.cables.empty())
    return fail(cable_model_rejected("the plastic soil analysis (solve_plastic_soil)",
                                     soil_detail::nested_loops_note("give the soil as elastic supports")));
  if (springs.empty() || m.load_cases.empty()) return solve_static(m, BarRecords::OnDemand);
  std::vector<std::optional<double>> stiffness;
  stiffness.reserve(springs.size());
  for (const SoilSpring& s : springs) stiffness.push_back(spring_stiffness(m, s));
  const std::uint64_t cap = max_iterations.value_or(kDefaultCap);
  if (cap == 0) return fail(soil_detail::not_converged("nonlinear Winkler soil", 0));
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  for (std::size_t i = 0; i < springs.size(); ++i) {
    TAVO_TRY(auto ok, check_spring(i, springs[i], stiffness[i], *maps));
    (void)ok;
    // Two springs on one node and DOF bound the same support force: each
    // would add its own correction, and where both clamp the soil force is
    // corrected twice (a tension or an overshoot reported as the result).
    for (std::size_t e = 0; e < i; ++e)
      if (springs[e].node == springs[i].node && springs[e].dof == springs[i].dof)
        return fail(model_failure(model_error::InvalidValue{
            spring_subject(i, springs[i]), "duplicates soil spring " + std::to_string(e) +
                                               " (one support spring takes one pair of bounds f_lo, f_hi)"}));
  }
  TAVO_TRY(StaticSystem sys, build_static_system(m, std::move(*maps)));

  const std::size_t n = springs.size();
  std::vector<SpringData> data(n);
  soil_detail::ClampedFamily fam;
  fam.subject = "nonlinear Winkler soil";
  fam.corrections_at_supports = true;
  for (std::size_t i = 0; i < n; ++i) {
    const SoilSpring& s = springs[i];
    SpringData& d = data[i];
    d.k = stiffness[i].value_or(0.0);
    d.node = sys.id_maps.nodes.find(s.node);
    if (d.node) {
      d.global = 6 * *d.node + s.dof;
      d.eq = sys.dof_map.dofs[d.global];
    }
    fam.lo.push_back(s.f_lo);
    fam.hi.push_back(s.f_hi);
    fam.stiffness.push_back(d.k > 0 ? d.k : 1.0);  // no stiffness: a node the model lacks, refused on use
  }

  // The spring force -k u uses the displacement along the spring, that is in
  // the support frame where the node has one (the solution's own axes).
  fam.responses = [&](const double* solution, const soil_detail::Prescribed& prescribed, std::vector<double>& r) {
    r.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const SpringData& d = data[i];
      if (!d.node) continue;
      double u = 0.0;
      if (d.eq) {
        u = solution[*d.eq];
      } else {
        for (const auto& [dof, value] : prescribed)
          if (dof == d.global) u = value;
      }
      r[i] = -d.k * u;
    }
  };
  fam.unit_rhs = [&](std::size_t i, double* rhs) -> Status<AnalysisError> {
    if (data[i].eq) rhs[*data[i].eq] = 1.0;
    return Unit{};
  };
  fam.add_correction = [&](std::size_t i, double j, LoadCase& copy) -> Status<AnalysisError> {
    const SoilSpring& s = springs[i];
    std::array<double, 6> f{};
    f[s.dof] = j;
    // The same checks and texts as for any nodal force of a case: a node the
    // model lacks, a DOF the structure option removes.
    LoadCase probe{copy.id, std::nullopt, {NodalForce{s.node, f[0], f[1], f[2], f[3], f[4], f[5]}}};
    auto st = check_case_loads(m, sys.id_maps, probe);
    if (!st) return fail(model_failure(std::move(st).error()));
    // Along the spring: in the support frame of the node where it has one.
    const SpringData& d = data[i];
    if (d.node && *d.node < sys.support_transforms.size() && sys.support_transforms[*d.node]) {
      const std::array<double, 6> axis = support_axis(sys.support_transforms, *d.node, s.dof);
      for (std::size_t q = 0; q < 6; ++q) f[q] = axis[q] * j;
    }
    copy.loads.push_back(NodalForce{s.node, f[0], f[1], f[2], f[3], f[4], f[5]});
    return Unit{};
  };

  TAVO_TRY(auto cases, soil_detail::solve_clamped_cases(sys, m, fam, cap, iterations));
  return soil_detail::nonlinear_results(m, std::move(cases));
}

}  // namespace tavo
