// A solve that recovers bar records on demand must give, case by case, the
// very records and reactions of the solve that keeps them all, on a frame
// with every feature the recovery reads: a bedded bar, a hinge, a varying
// section, rigid offsets, a spring, a skew support, a prescribed
// displacement and every kind of load inside bars.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "statics/on_demand.hpp"
#include "tavo/analysis/present/resu.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/model/validate.hpp"

using namespace tavo;

namespace {

Props section(double scale, bool shear = true) {
  Props p;
  p.sx = 0.02 * scale;
  p.ix = 2e-4 * scale;
  p.iy = 3e-4 * scale;
  p.iz = 4e-4 * scale;
  if (shear) {
    p.sy = 0.015 * scale;
    p.sz = 0.012 * scale;
  }
  return p;
}

Model frame() {
  Model m;
  m.option = ModelOption::Spatiale;
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{section(1)}});
  m.sections.push_back(Section{2, std::nullopt, SectionVarLin{section(1), section(3), U'y'}});
  m.sections.push_back(Section{3, std::nullopt, SectionConstant{section(1, false)}});
  Material mat;
  mat.id = 1;
  mat.e = 30e9;
  mat.nu = 0.2;
  mat.rho = 2500;
  mat.alpha_temp = 1e-5;
  m.materials.push_back(mat);
  const std::vector<Vec3> at = {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {12, 0, 0}, {4, 0, -3}, {8, 3, 0}, {12, 0, -3}};
  for (std::size_t i = 0; i < at.size(); ++i) m.nodes.push_back(Node{static_cast<Id>(i + 1), at[i]});
  auto bar = [&](Id id, Id a, Id b, Id sec) {
    Bar x;
    x.id = id;
    x.n1 = a;
    x.n2 = b;
    x.section = sec;
    x.material = 1;
    m.bars.push_back(x);
    return &m.bars.back();
  };
  bar(1, 1, 2, 3)->soil = SoilProps{2e7, 3e7, 3e7, 1e6};
  bar(2, 2, 3, 1)->releases = EndReleases{false, false, true, true};
  bar(3, 3, 4, 2);
  Bar* pier = bar(4, 5, 2, 1);
  pier->ecc_or = Vec3{0.3, 0.0, 0.0};
  pier->ecc_ex = Vec3{0.3, 0.0, 0.0};
  bar(5, 3, 6, 1);
  bar(6, 7, 4, 1);
  m.supports.push_back(Support{1, {true, false, false, true, false, false}, SupportRigid{}, std::nullopt});
  m.supports.push_back(Support{5, {true, true, true, true, true, true}, SupportRigid{}, std::nullopt});
  SupportElasticDiag springs;
  springs.k = {4e7, 4e7, 6e7, 1e8, 1e8, 1e8};
  m.supports.push_back(Support{6, {}, springs, std::nullopt});
  m.supports.push_back(Support{7, {true, false, true, true, true, true}, SupportRigid{}, 0.4});
  NodalForce f2{2, 1e4, -2e4, -5e4, 1e3, 0, 2e3}, f4{4, 0, 3e4, -1e4, 0, -4e3, 0};
  m.load_cases.push_back(LoadCase{1, std::nullopt, {f2, f4}});
  m.load_cases.push_back(LoadCase{2, std::nullopt,
                                  {BarUniform{2, {0, -1e4, -2e3}, LoadFrame::Local},
                                   BarConcentrated{3, 0.3, 0, 2e4, -3e4, LoadFrame::Global},
                                   BarLinear{5, {0, 0, -1e3}, {0, 0, -4e3}, LoadFrame::Global}}});
  m.load_cases.push_back(LoadCase{3, std::nullopt,
                                  {SelfWeight{0, 0, -9.81}, Dislocation{2, 0.4, {1e-3, 0, 2e-4, -1e-4}},
                                   ImposedStrainLinear{5, 0.2, 0.7, {1e-4, 0, 1e-5, 0}, {-2e-4, 0, 0, 3e-5}},
                                   Thermal{3, 20, 5, -3}}});
  SupportDisp settle{5, {}};
  settle.disp[2] = -0.01;
  settle.disp[4] = 1e-3;
  m.load_cases.push_back(LoadCase{4, std::nullopt, {settle, ShearDislocation{4, 0.5, 1e-3, -2e-3}}});
  return m;
}

Results solved(const Model& m, BarRecords records) {
  auto r = solve_static(m, records);
  if (!r) throw std::runtime_error(to_string(r.error()));
  return std::move(*r);
}

struct Solved {
  Model m = frame();
  Results kept = solved(m, BarRecords::Kept);
  Results lean = solved(m, BarRecords::OnDemand);
};

double largest(const std::vector<double>& v) {
  double a = 0;
  for (double x : v) a = std::max(a, std::fabs(x));
  return a;
}

void expect_same_record(const BarForces& a, const BarForces& b) {
  EXPECT_EQ(a.bar, b.bar);
  EXPECT_EQ(a.f_local, b.f_local);
  EXPECT_EQ(a.d_local, b.d_local);
  EXPECT_EQ(a.span_load, b.span_load);
  EXPECT_EQ(a.point_forces.size(), b.point_forces.size());
  EXPECT_EQ(a.dislocations.size(), b.dislocations.size());
  EXPECT_EQ(a.strains.size(), b.strains.size());
  for (double xi : {0.0, 0.2, 0.4, 0.5, 0.9, 1.0}) {
    EXPECT_EQ(a.forces_at(xi), b.forces_at(xi)) << "bar " << a.bar << " xi " << xi;
    EXPECT_EQ(a.local_disp_at(xi), b.local_disp_at(xi)) << "bar " << a.bar << " xi " << xi;
  }
}

// Bar forces read on two states: equal to `rel` of the largest end force.
void expect_close_records(const CaseResults& a, const CaseResults& b, double rel) {
  ASSERT_EQ(bar_count(a), bar_count(b));
  double scale = 0;
  for (std::size_t j = 0; j < bar_count(a); ++j)
    for (double f : bar_record(a, j).f_local) scale = std::max(scale, std::fabs(f));
  for (std::size_t j = 0; j < bar_count(a); ++j) {
    const BarForces ra = bar_record(a, j), rb = bar_record(b, j);
    for (double xi : {0.0, 0.3, 0.5, 1.0})
      for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(ra.force_at(k, xi), rb.force_at(k, xi), rel * scale) << "bar " << ra.bar << " k " << k;
  }
}

}  // namespace

TEST(OnDemandRecovery, EveryCaseGivesTheKeptRecordsBitForBit) {
  Solved s;
  ASSERT_EQ(s.kept.cases.size(), 4u);
  ASSERT_EQ(s.lean.cases.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    const CaseResults &k = s.kept.cases[c], &l = s.lean.cases[c];
    EXPECT_TRUE(l.bar_forces.empty() && l.reactions.empty() && l.on_demand);
    EXPECT_EQ(k.u_full, l.u_full);
    ASSERT_EQ(bar_count(l), k.bar_forces.size());
    for (std::size_t j = 0; j < bar_count(l); ++j) expect_same_record(k.bar_forces[j], bar_record(l, j));
    const BarForces* three = &k.bar_forces[2];
    expect_same_record(*three, *s.lean.find_bar(c, 3));
    // Where a support or a spring holds the structure the reaction is the
    // kept one; elsewhere (the bedded bar's nodes too) the kept value is
    // rounding.
    const double scale = largest(k.reactions);
    ASSERT_EQ(reaction_count(l), k.reactions.size());
    std::size_t held = 0;
    for (std::size_t i = 0; i < k.reactions.size(); ++i) {
      const double r = reaction_entry(l, i);
      if (r != 0.0) {
        EXPECT_EQ(r, k.reactions[i]) << "case " << c << " DOF " << i;
        ++held;
      } else {
        EXPECT_LE(std::fabs(k.reactions[i]), 1e-10 * scale) << "case " << c << " DOF " << i;
      }
    }
    EXPECT_GT(held, 12u);
  }
}

TEST(OnDemandRecovery, ReactionsAndTheBedBalanceTheNodalLoads) {
  Solved s;
  const CaseResults& l = s.lean.cases[0];
  const double applied[3] = {1e4, -2e4 + 3e4, -5e4 - 1e4};
  // The bed under bar 1 (along global x, local axes global) carries what its
  // bar's end forces leave, no load acting along the bar in this case.
  const BarForces bedded = *s.lean.find_bar(0, 1);
  for (std::size_t d = 0; d < 3; ++d) {
    const double bed = -(bedded.f_local[d] + bedded.f_local[6 + d]);
    EXPECT_GT(std::fabs(bed), 1e3) << "direction " << d;
    double sum = 0;
    for (std::size_t n = 0; n < s.m.nodes.size(); ++n) sum += reaction_entry(l, 6 * n + d);
    EXPECT_NEAR(sum + bed, -applied[d], 1e-9 * 6e4) << "direction " << d;
  }
  // No support holds the far end of the bedded bar: no reaction there.
  for (std::size_t d = 0; d < 6; ++d) EXPECT_EQ(reaction_entry(l, 6 * 1 + d), 0.0) << "DOF " << d;
}

TEST(OnDemandRecovery, CombinationsEnvelopesTablesAndTangentsReadTheSameStates) {
  Solved s;
  const std::vector<CombinationTerm> terms = {{0, 1.35}, {1, -0.5}, {2, 1.0}, {3, 2.0}};
  const Results ck = *s.kept.combine(terms), cl = *s.lean.combine(terms);
  EXPECT_TRUE(cl.cases[0].on_demand);
  EXPECT_EQ(ck.cases[0].u_full, cl.cases[0].u_full);
  expect_close_records(ck.cases[0], cl.cases[0], 1e-11);
  for (std::size_t i = 0; i < reaction_count(cl.cases[0]); ++i)
    if (reaction_entry(cl.cases[0], i) != 0.0)
      EXPECT_EQ(reaction_entry(cl.cases[0], i), ck.cases[0].reactions[i]) << "DOF " << i;

  const std::vector<std::vector<CombinationTerm>> combos = {{{0, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{3, -1.0}}};
  const Results ek = *s.kept.envelope(combos), el = *s.lean.envelope(combos);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(ek.cases[b].u_full, el.cases[b].u_full);
    ASSERT_EQ(ek.cases[b].bar_forces.size(), el.cases[b].bar_forces.size());
    for (std::size_t j = 0; j < ek.cases[b].bar_forces.size(); ++j)
      for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(ek.cases[b].bar_forces[j].f_local[k], el.cases[b].bar_forces[j].f_local[k], 1e-11 * 1e6);
  }

  for (std::size_t c = 0; c < 4; ++c)
    for (BarEnd end : {BarEnd::Origin, BarEnd::Extremity})
      EXPECT_EQ(resu_contr(s.kept, c, end)->render(), resu_contr(s.lean, c, end)->render());

  const TangentState tk = *tangent_of_static_case(s.m, s.kept, 2), tl = *tangent_of_static_case(s.m, s.lean, 2);
  ASSERT_EQ(tk.state.bar_forces.size(), tl.state.bar_forces.size());
  for (std::size_t j = 0; j < tk.state.bar_forces.size(); ++j) {
    const AxialForceField a = tk.state.bar_forces[j].axial_force_field(), b = tl.state.bar_forces[j].axial_force_field();
    EXPECT_EQ(a.varies, b.varies);
    EXPECT_EQ(axial_moments(a), axial_moments(b));
  }
}

// Loads on every bar (self weight) among loads on one bar, with values whose
// sums round differently in another order.
LoadCase mixed_case() {
  return LoadCase{5, std::nullopt,
                  {BarUniform{3, {0, 2e3 / 3, -1e4 / 7}, LoadFrame::Global}, SelfWeight{0, 0, -9.81},
                   Thermal{3, -15, 2, 4}, BarConcentrated{2, 0.6, 1e3, 0, -2e4, LoadFrame::Local},
                   BarUniform{3, {1e-3 / 3, 0.1 / 7, 0.3}, LoadFrame::Local}, SelfWeight{0.5, 0.2, -3.1},
                   ImposedStrainParabolic{3, {1e-4, 0, 1e-5, 0}, {0, 1e-5, 0, 2e-5}, {2e-4, 0, 0, 1e-5}},
                   BarParabolic{5, {0, 0, -1e3}, {0, 1e3, -5e3}, {0, 0, -2e3}, LoadFrame::Local},
                   ShearDislocation{3, 0.3, 2e-3, 0}, BarUniform{2, {0, 0, -1e3 / 3}, LoadFrame::Global}}};
}

// A state reads its loads inside a bar again from its case when the bar is
// asked for: loads on every bar and loads on one bar sum, bar by bar, in the
// order of the case, to the very fixed-end forces (and the loads the
// hinge's condensation took out) that the load vector put on the nodes.
TEST(OnDemandRecovery, LoadsReadFromTheCaseAreTheLoadVectorsFixedEndForces) {
  Model m = frame();
  m.load_cases.push_back(mixed_case());
  StaticSystem sys = *build_static_system(m, *validate_model(m));
  const LoadVector lv =
      *assemble_load_vector(m.load_cases[4], sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms);
  const auto kept = case_bar_loads(sys.id_maps, sys.elements, m.load_cases[4]);
  ASSERT_TRUE(kept);
  std::size_t hinged = 0;
  for (std::size_t j = 0; j < sys.elements.size(); ++j) {
    const std::optional<BarCaseLoad> l = bar_case_load(*kept, sys.elements, static_cast<std::uint32_t>(j));
    ASSERT_TRUE(l) << "bar " << j;  // the weight reaches every bar
    EXPECT_EQ(l->fixed_end, lv.fixed_end[j]) << "bar " << j;
    if (!sys.elements[j].condensed.empty()) {
      EXPECT_EQ(l->released, lv.released[j]) << "bar " << j;
      ++hinged;
    }
  }
  EXPECT_EQ(hinged, 1u);
  // A case of nodal loads and settlements keeps nothing for the bars.
  EXPECT_FALSE(case_bar_loads(sys.id_maps, sys.elements, m.load_cases[0]));
}

// Kept and recovered records agree on that case, and a combination of
// combinations reads its loads inside bars through its terms.
TEST(OnDemandRecovery, CombinationsOfCombinationsReadTheirTermsLoads) {
  Model m = frame();
  m.load_cases.push_back(mixed_case());
  const Results kept = solved(m, BarRecords::Kept), lean = solved(m, BarRecords::OnDemand);
  const CaseResults &k = kept.cases[4], &l = lean.cases[4];
  EXPECT_EQ(k.u_full, l.u_full);
  ASSERT_EQ(bar_count(l), k.bar_forces.size());
  for (std::size_t j = 0; j < bar_count(l); ++j) expect_same_record(k.bar_forces[j], bar_record(l, j));

  // Doubling is exact, so a combination taken twice over is the combination
  // of the doubled factors to the bit.
  const std::vector<CombinationTerm> terms = {{0, 1.35}, {2, -0.5}, {4, 1.5}};
  const std::vector<CombinationTerm> doubled = {{0, 2.7}, {2, -1.0}, {4, 3.0}};
  const Results once = *lean.combine(terms);
  const Results twice = *once.combine({{0, 2.0}});
  const Results direct = *lean.combine(doubled);
  ASSERT_TRUE(twice.cases[0].on_demand);
  EXPECT_EQ(twice.cases[0].u_full, direct.cases[0].u_full);
  for (std::size_t j = 0; j < bar_count(direct.cases[0]); ++j)
    expect_same_record(bar_record(direct.cases[0], j), bar_record(twice.cases[0], j));
}

// A state reads its loads inside bars from the model's own list, without a
// copy: an edit of the model's case after the solve (a load added, a load
// changed in place, the case cleared or given new loads, the model gone)
// must leave the solved records exactly as they were, while the model
// itself sees its edit.
TEST(OnDemandRecovery, EditsOfTheModelAfterTheSolveLeaveTheRecordsAsSolved) {
  struct Edit {
    const char* what;
    void (*apply)(Model&);
  };
  const Edit edits[] = {
      {"a load added", [](Model& m) { m.load_cases[2].loads.push_back(BarUniform{3, {0, 0, -5e4}, LoadFrame::Global}); }},
      {"a load changed in place",
       [](Model& m) { std::get<Thermal>(m.load_cases[2].loads.edit()[3]).dt = 60; }},
      {"the case cleared", [](Model& m) { m.load_cases[4].loads.clear(); }},
      {"the case given new loads", [](Model& m) { m.load_cases[4].loads = {SelfWeight{0, 0, 9.81}}; }},
      {"every case cleared", [](Model& m) {
         for (LoadCase& lc : m.load_cases) lc.loads.clear();
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    auto m = std::make_unique<Model>(frame());
    m->load_cases.push_back(mixed_case());
    const Results lean = solved(*m, BarRecords::OnDemand);
    const Results kept = solved(*m, BarRecords::Kept);
    // What the model held, read without keeping a copy of its lists (a copy
    // would detach the model on its own).
    auto digest = [](const Model& x) {
      std::vector<double> d;
      for (const LoadCase& lc : x.load_cases) {
        d.push_back(static_cast<double>(lc.loads.size()));
        for (const Load& l : lc.loads)
          if (const auto* t = std::get_if<Thermal>(&l)) d.push_back(t->dt);
      }
      return d;
    };
    const std::vector<double> before = digest(*m);
    edit.apply(*m);
    EXPECT_NE(digest(*m), before) << "the model sees its own edit";
    m.reset();
    for (std::size_t c = 0; c < kept.cases.size(); ++c)
      for (std::size_t j = 0; j < bar_count(lean.cases[c]); ++j)
        expect_same_record(kept.cases[c].bar_forces[j], bar_record(lean.cases[c], j));
  }
}
