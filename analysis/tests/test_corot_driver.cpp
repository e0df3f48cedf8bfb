// The co-rotational drivers beyond what scripts see: results independent of
// the worker count, the iteration cap's edge, and the nonlinear stage
// increments with their sparse kernels.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <stdexcept>

#include "tavo/analysis/corot/corot.hpp"
#include "tavo/analysis/corot/path.hpp"
#include "tavo/analysis/corot/gnl_increment.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"

#include "fixtures/bar_line.hpp"

namespace tavo {
namespace {

constexpr double kE = 210e9;

Props section() {
  Props p;
  p.sx = 5.38e-3;
  p.ix = 2.0e-7;
  p.iy = 6.04e-6;
  p.iz = 8.36e-5;
  return p;
}

Support rigid(Id node, std::array<bool, 6> blocked) { return Support{node, blocked, SupportRigid{}, std::nullopt}; }

constexpr std::array<bool, 6> kAll{true, true, true, true, true, true};

// n bars from (0,0,0) to (L,0,0), node ids 1..n+1, bar ids 1..n.
Model line(int n, double length, ModelOption option = ModelOption::Plane) {
  Model m;
  m.option = option;
  m.materials.push_back(Material{1, std::nullopt, kE, 0.3, std::nullopt, 9.81, std::nullopt});
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{section()}});
  testing::add_bar_line(m, length, n);
  return m;
}

// A skew space frame with enough bars to spread over several workers.
Model space_frame() {
  Model m;
  m.materials.push_back(Material{1, std::nullopt, kE, 0.3, std::nullopt, 9.81, std::nullopt});
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{section()}});
  const int nx = 6, ny = 5;
  Id id = 1;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) m.nodes.push_back(Node{id++, {2.0 * i + 0.1 * j, 2.0 * j, 0.3 * std::sin(i + j)}});
  Id bid = 1;
  auto bar = [&](Id a, Id b) {
    Bar x;
    x.id = bid++;
    x.n1 = a;
    x.n2 = b;
    x.section = 1;
    x.material = 1;
    x.beta = 0.1 * static_cast<double>(bid);
    m.bars.push_back(x);
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const Id n = j * nx + i + 1;
      if (i + 1 < nx) bar(n, n + 1);
      if (j + 1 < ny) bar(n, n + nx);
    }
  for (int j = 0; j < ny; ++j) {
    m.supports.push_back(rigid(j * nx + 1, kAll));
    m.supports.push_back(rigid(j * nx + nx, {true, true, true, false, false, false}));
  }
  LoadCase lc{1, std::nullopt, {}};
  for (const Node& n : m.nodes) lc.loads.push_back(NodalForce{n.id, 1e3, -2e3, -8e4, 0, 0, 0});
  m.load_cases.push_back(lc);
  return m;
}

TEST(CorotDriver, ResultsDoNotDependOnTheWorkerCount) {
  const Model m = space_frame();
  CorotOptions o;
  o.substeps = 2;
  o.max_iterations = 60;
  NonlinearResults runs[2];
  for (int k = 0; k < 2; ++k) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, k == 0 ? 1 : 4);
    auto r = solve_nonlinear(m, o);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    runs[k] = std::move(*r);
  }
  EXPECT_EQ(runs[0].displacements, runs[1].displacements);
  EXPECT_EQ(runs[0].reactions, runs[1].reactions);
  EXPECT_EQ(runs[0].residual_trace, runs[1].residual_trace);
  ASSERT_EQ(runs[0].bar_local_forces.size(), runs[1].bar_local_forces.size());
  for (std::size_t b = 0; b < runs[0].bar_local_forces.size(); ++b)
    EXPECT_EQ(runs[0].bar_local_forces[b].f, runs[1].bar_local_forces[b].f);
  double umax = 0;
  for (double u : runs[0].displacements) umax = std::max(umax, std::abs(u));
  EXPECT_GT(umax, 0.01);  // really nonlinear

  ArcLengthOptions a;
  a.arc_length = 0.02;
  a.max_steps = 5;
  ArcTrace traces[2];
  for (int k = 0; k < 2; ++k) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, k == 0 ? 1 : 4);
    auto t = arc_length_trace(m, a);
    ASSERT_TRUE(t.ok()) << to_string(t.error());
    traces[k] = std::move(*t);
  }
  ASSERT_EQ(traces[0].points.size(), traces[1].points.size());
  for (std::size_t i = 0; i < traces[0].points.size(); ++i) {
    EXPECT_EQ(traces[0].points[i].lambda, traces[1].points[i].lambda);
    EXPECT_EQ(traces[0].points[i].displacements, traces[1].points[i].displacements);
  }
}

Model tip_loaded_cantilever() {
  Model m = line(6, 4.0);
  m.supports.push_back(rigid(1, kAll));
  m.load_cases.push_back(LoadCase{1, std::nullopt, {NodalForce{7, 0, -3e5, 0, 0, 0, 0}}});
  return m;
}

TEST(CorotDriver, TheLastAllowedIterationMayConverge) {
  const Model m = tip_loaded_cantilever();
  CorotOptions o;
  auto free_run = solve_nonlinear(m, o);
  ASSERT_TRUE(free_run.ok());
  const std::uint64_t k = free_run->iterations;
  ASSERT_GE(k, 2u);
  EXPECT_EQ(free_run->residual_trace.size(), k + 1);  // the entry residual and one per iteration
  o.max_iterations = k;
  auto capped = solve_nonlinear(m, o);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->displacements, free_run->displacements);
}

// A substep that stalls is retried from the last equilibrium on half its
// load increment: the same equilibrium is reached in more, smaller pieces,
// and the trace shows the abandoned attempt (its entry and its iterations)
// followed by one entry and the iterations of every piece.
TEST(CorotDriver, AStalledSubstepIsCutIntoSmallerLoadIncrements) {
  const Model m = tip_loaded_cantilever();
  CorotOptions o;
  auto free_run = solve_nonlinear(m, o);
  ASSERT_TRUE(free_run.ok());
  const std::uint64_t k = free_run->iterations;
  o.max_iterations = k - 1;
  auto cut = solve_nonlinear(m, o);
  ASSERT_TRUE(cut.ok());
  EXPECT_GT(cut->iterations, k - 1);
  EXPECT_GT(cut->residual_trace.size(), cut->iterations + 2);
  const double tip = free_run->displacements[6 * 6 + 1];
  EXPECT_NEAR(cut->displacements[6 * 6 + 1], tip, 1e-9 * std::abs(tip));
}

TEST(CorotDriver, NoConvergenceOnTheFinestIncrementIsReported) {
  const Model m = tip_loaded_cantilever();
  CorotOptions o;
  o.max_iterations = 1;
  o.tol_rel = 1e-15;
  auto short_run = solve_nonlinear(m, o);
  ASSERT_FALSE(short_run.ok());
  const auto* nc = std::get_if<corot_error::NotConverged>(&short_run.error());
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->iterations, 1u);
  EXPECT_EQ(nc->substep, 1u);
  EXPECT_STREQ(kind_code(short_run.error()), "not_converged");
}

TEST(CorotDriver, KindCodesFollowTheVariants) {
  EXPECT_STREQ(kind_code(CorotError{corot_error::BadOptions{"x"}}), "bad_options");
  EXPECT_STREQ(kind_code(CorotError{corot_error::SupportUnsupported{1, "x"}}), "support_unsupported");
  EXPECT_STREQ(kind_code(CorotError{corot_error::InvalidState{1, corot_element_error::ChartLimit{4.0}}}),
               "invalid_state");
  EXPECT_EQ(to_string(CorotError{corot_error::InvalidState{7, corot_element_error::ChordCollapsed{1e-9}}}),
            "bar 7 at an accepted Newton state: deformed chord collapsed (ln/l0 = 1.000e-9)");
  // The load factors are written to round-trip: a script reads the bracket back.
  const CorotError unstable = corot_error::UnstableEquilibrium{0.501953125, 0.50244140625, 2};
  EXPECT_STREQ(kind_code(unstable), "unstable_equilibrium");
  EXPECT_EQ(to_string(unstable),
            "corot Newton: the equilibrium at load factor 0.50244140625 is unstable (its tangent has 2 negative "
            "pivots): no result; the last stable equilibrium is at load factor 0.501953125, a limit point or "
            "bifurcation lies between; bracket it with ruin_load or follow the path with arc_length_trace");
  const CorotError passed = corot_error::CriticalPointPassed{0.1, 0.3, 0};
  EXPECT_STREQ(kind_code(passed), "critical_point_passed");
  EXPECT_EQ(to_string(passed),
            "corot Newton: the load step from the stable equilibrium at load factor 0.1 to load factor 0.3 does not "
            "follow on along the path's tangent however short it is made: a limit point, a bifurcation or a bend "
            "sharper than the shortest step lies near, and the state reached may be on another branch; bracket it "
            "with ruin_load or follow the path with arc_length_trace");
}

TEST(RuinOracle, Renderings) {
  const RuinOracle t = ruin_oracle::TangentIndefinite{2.5, 1};
  EXPECT_EQ(ruin_oracle_tag(t), "tangent_indefinite(lambda=2.500000000000, n_neg=1)");
  EXPECT_EQ(to_string(t), "tangent_indefinite(lambda=2.500000000000e0, n_neg=1)");
  const RuinOracle d = ruin_oracle::Diverged{1250.0, 30, 4e-8};
  EXPECT_EQ(ruin_oracle_tag(d), "diverged(lambda=1250.000000000000, iters=30, residual=0.000)");
  EXPECT_EQ(to_string(d), "diverged(lambda=1.250000000000e3, iters=30, residual=4.000e-8)");
  EXPECT_EQ(ruin_oracle_tag(RuinOracle{ruin_oracle::SingularTangent{0.125}}),
            "singular_tangent(lambda=0.125000000000)");
  const RuinOracle j = ruin_oracle::SnapThrough{34.15};
  EXPECT_EQ(ruin_oracle_tag(j), "snap_through(lambda=34.150000000000)");
  EXPECT_EQ(to_string(j), "snap_through(lambda=3.415000000000e1)");
}

// ---------------------------------------------------------------- sparse kernels

SparseMatrix csc(std::size_t n, std::vector<Triplet> t) { return *build_csc(n, n, t); }

TEST(StageKernels, TripletsListEveryStoredEntryColumnByColumn) {
  const SparseMatrix a = csc(3, {{2, 0, 1.0}, {0, 0, 2.0}, {1, 2, 0.0}, {2, 2, 3.0}});
  const auto t = csc_triplets(a);
  ASSERT_EQ(t.size(), 4u);
  const std::size_t rows[] = {0, 2, 1, 2}, cols[] = {0, 0, 2, 2};
  const double vals[] = {2.0, 1.0, 0.0, 3.0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t[k].row, rows[k]);
    EXPECT_EQ(t[k].col, cols[k]);
    EXPECT_EQ(t[k].value, vals[k]);
  }
  EXPECT_TRUE(csc_triplets(SparseMatrix{}).empty());
}

TEST(StageKernels, TemplateValuesAreNegatedAndMissingOnesNegativeZero) {
  const SparseMatrix tmpl = csc(3, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 2, 1}});
  const SparseMatrix kg = csc(3, {{1, 0, 4.0}, {0, 1, -2.0}, {1, 1, 5.0}});
  std::vector<Triplet> out = csc_triplets(tmpl);
  ASSERT_TRUE(template_negated_values(tmpl, kg, out).ok());
  const double want[] = {-0.0, -4.0, 2.0, -5.0, -0.0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(out[k].value, want[k]) << k;
    EXPECT_EQ(std::signbit(out[k].value), std::signbit(want[k])) << k;
  }
  std::vector<Triplet> none;
  EXPECT_TRUE(template_negated_values(SparseMatrix{}, SparseMatrix{}, none).ok());
}

TEST(StageKernels, AnEntryOutsideTheTemplateIsRefused) {
  const SparseMatrix tmpl = csc(3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
  const SparseMatrix kg = csc(3, {{0, 0, 7.0}, {1, 1, 1.0}, {0, 2, 1.0}, {2, 2, 1.0}});
  std::vector<Triplet> out = csc_triplets(tmpl);
  auto st = template_negated_values(tmpl, kg, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(to_string(st.error()),
            "assembly error: sparse build failed: geometric pattern escaped the structural template (KG subset "
            "invariant violated)");
  EXPECT_EQ(out[0].value, -7.0);  // written before the escape
}

StaticSystem system_of(const Model& m) {
  auto maps = validate_model(m);
  auto sys = build_static_system(m, *maps);
  return std::move(*sys);
}

TEST(StageKernels, GeometricForcesOfAnIncrement) {
  // Bar 1, held at both ends, carries an axial force P at a quarter of its
  // length: 3P/4 of tension before it, P/4 of compression beyond. Bar 2 is
  // stretched by its tip. Each adds to its accumulated forces.
  Model m = line(2, 4.0);
  m.supports.push_back(rigid(1, kAll));
  const StaticSystem sys = system_of(m);
  std::vector<double> u(6 * 3, 0.0);
  u[6 * 2] = 1e-3;
  const double ea_l = kE * section().sx / 2.0, P = 1e4;
  const LoadCase lc{1, std::nullopt, {BarConcentrated{1, 0.25, P, 0, 0, LoadFrame::Local}}};
  std::vector<BarGeometricForces> base(2);
  base[0].axial.n = 100.0;
  base[1].axial.n = 200.0;
  const auto n = bar_axial_forces(sys, lc, base, u);
  ASSERT_EQ(n.size(), 2u);
  ASSERT_TRUE(n[0].axial.varies);
  for (int k = 0; k < 5; ++k) {
    const double a = std::pow(0.25, k + 1) / (k + 1), all = 1.0 / (k + 1);
    EXPECT_NEAR(n[0].axial.moments[k], 0.75 * P * a - 0.25 * P * (all - a) + 100.0 * all, 1e-9 * P) << k;
  }
  EXPECT_FALSE(n[1].axial.varies);
  EXPECT_NEAR(n[1].axial.n, ea_l * 1e-3 + 200.0, 1e-6);
  const std::vector<double> zeros(18, 0.0);
  const auto short_base = bar_axial_forces(sys, LoadCase{1, std::nullopt, {}}, std::vector(1, base[0]), zeros);
  ASSERT_EQ(short_base.size(), 1u);
  EXPECT_EQ(short_base[0].axial.n, 100.0);
  DenseMatrix col = DenseMatrix::zeros(4, 1);
  col.data = {1, 2, 3, 4};
  EXPECT_EQ(collect_column_range(col, 1, 3), (std::vector<double>{2, 3}));
}

// The accumulated records of bars in constant axial force n.
std::vector<BarForces> axial_state(int bars, double n) {
  std::vector<BarForces> s(bars);
  for (BarForces& b : s) {
    b.f_local[0] = -n;
    b.f_local[6] = n;
  }
  return s;
}

// ---------------------------------------------------------------- stage increments

// A pinned column along x, working structure without load cases.
Model pinned_column(int n, double length) {
  Model m = line(n, length);
  m.supports.push_back(rigid(1, {true, true, false, false, false, false}));
  m.supports.push_back(rigid(n + 1, {false, true, false, false, false, false}));
  return m;
}

TEST(GnlIncrement, SecondOrderIncrementAmplifiesByTheLockedInCompression) {
  // Midspan lateral load H on a pin-ended column already carrying P:
  // deflection H/(2 P k) (tan(kL/2) - kL/2), k = sqrt(P / EI).
  const int n = 8;
  const double L = 6.0, ei = kE * section().iz;
  const double p_cr = M_PI * M_PI * ei / (L * L);
  const double P = 0.5 * p_cr, H = 1e3;
  const Model w = pinned_column(n, L);
  const std::vector<BarForces> n_acc = axial_state(n, -P);
  const std::vector<double> acc_u(6 * (n + 1), 0.0);
  auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, {NodalForce{n / 2 + 1, 0, H, 0, 0, 0, 0}});
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  ASSERT_TRUE(inc->solved);
  const double k = std::sqrt(P / ei);
  const double exact = H / (2 * P * k) * (std::tan(k * L / 2) - k * L / 2);
  EXPECT_NEAR(inc->u_full[6 * (n / 2) + 1], exact, 1e-4 * exact);
  EXPECT_GT(inc->u_full[6 * (n / 2) + 1], 1.9 * H * L * L * L / (48 * ei));
  // Second-order reactions balance the increment load.
  EXPECT_NEAR(inc->reactions[1] + inc->reactions[6 * n + 1], -H, 1e-6 * H);
  ASSERT_EQ(inc->bars.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(inc->bars[3].bar, 4);
}

TEST(GnlIncrement, EndSectionMomentsAtAHingeBendTheCompressedSpanAsABeamColumn) {
  // Two spans of two bars, a hinge over the pier at the end of bar 2: a
  // tendon's anchor moments M on the end sections of span 1 (its two pieces
  // cancel at node 2) while span 1 carries P. Span 1 is a pin-ended
  // beam-column under equal end moments, deflecting at mid-span by
  // (M / P) (sec(kL/2) - 1), 8 (sec(kL/2) - 1) / (kL)^2 times its linear
  // M L^2 / (8 E I); the hinged end section keeps M, span 2 stays still.
  const double span = 6.0, ei = kE * section().iz;
  const double P = 0.4 * M_PI * M_PI * ei / (span * span), M = 2e4;
  Model w = line(4, 2 * span);
  w.bars[1].releases.rz_ex = true;
  w.supports.push_back(rigid(1, {true, true, false, false, false, false}));
  w.supports.push_back(rigid(3, {false, true, false, false, false, false}));
  w.supports.push_back(rigid(5, {false, true, false, false, false, false}));
  const std::array<double, 12> anchors{0, 0, 0, 0, 0, -M, 0, 0, 0, 0, 0, M};
  const std::vector<Load> loads{BarEndForces{1, anchors}, BarEndForces{2, anchors}};
  std::vector<BarForces> n_acc = axial_state(4, -P);
  n_acc[2] = n_acc[3] = BarForces{};
  const std::vector<double> acc_u(6 * 5, 0.0);
  auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, loads);
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  Model lin = w;
  lin.load_cases.push_back(LoadCase{1, std::nullopt, loads});
  auto r = solve_static(lin);
  ASSERT_TRUE(r.ok());
  const double first = r->cases[0].u_full[6 + 1];
  EXPECT_NEAR(std::abs(first), M * span * span / (8 * ei), 1e-9 * std::abs(first));
  const double kl = std::sqrt(P / ei) * span;
  EXPECT_NEAR(inc->u_full[6 + 1], first * 8 * (1 / std::cos(kl / 2) - 1) / (kl * kl), 1e-6 * std::abs(first));
  EXPECT_NEAR(inc->bars[1].f_local[11], M, 1e-9 * M);
  EXPECT_NEAR(r->cases[0].bar_forces[1].f_local[11], M, 1e-9 * M);
  // The hinged end turns by its own, M L / (2 E I) amplified by tan(u) / u.
  const double turn = r->cases[0].bar_forces[1].d_local[11];
  EXPECT_NEAR(std::abs(turn), M * span / (2 * ei), 1e-9 * std::abs(turn));
  EXPECT_NEAR(inc->bars[1].d_local[11], turn * std::tan(kl / 2) / (kl / 2), 1e-6 * std::abs(turn));
  for (int node : {2, 3, 4})
    for (int dof : {1, 5}) EXPECT_NEAR(inc->u_full[6 * node + dof], 0.0, 1e-12) << node << " " << dof;
  for (double reaction : inc->reactions) EXPECT_NEAR(reaction, 0.0, 1e-6 * M);
}

TEST(GnlIncrement, SecondOrderBeyondTheCriticalLoad) {
  const int n = 8;
  const double L = 6.0, p_cr = M_PI * M_PI * kE * section().iz / (L * L);
  const Model w = pinned_column(n, L);
  const std::vector<BarForces> n_acc = axial_state(n, -1.2 * p_cr);
  const std::vector<double> acc_u(6 * (n + 1), 0.0);
  auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, {NodalForce{5, 0, 1e3, 0, 0, 0, 0}});
  ASSERT_FALSE(inc.ok());
  EXPECT_EQ(to_string(inc.error()),
            "phasage second_order stage increment [beyond_critical]: tangent K_e - KG(N_acc + N(du)) "
            "went indefinite at iteration 1 (1 negative pivots): the stage load exceeds the critical "
            "load of the accumulated + increment axial state; reduce the stage load or run a buckling "
            "analysis for the critical multiplier");
}

TEST(GnlIncrement, SecondOrderWithoutAxialForceIsTheLinearIncrement) {
  const int n = 4;
  Model w = line(n, 4.0);
  w.supports.push_back(rigid(1, kAll));
  const std::vector<BarForces> n_acc = axial_state(n, 0.0);
  const std::vector<double> acc_u(6 * (n + 1), 0.0);
  const Load q = NodalForce{5, 0, -1e4, 0, 0, 0, 0};
  auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, {q});
  ASSERT_TRUE(inc.ok());
  Model lin = w;
  lin.load_cases.push_back(LoadCase{1, std::nullopt, {q}});
  auto r = solve_static(lin);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(inc->u_full, r->cases[0].u_full);
  EXPECT_EQ(inc->reactions, r->cases[0].reactions);
}

TEST(GnlIncrement, SecondOrderRefusals) {
  const std::vector<BarForces> n_acc = axial_state(4, 0.0);
  const std::vector<double> acc_u(30, 0.0);
  const std::string pre = "phasage second_order stage increment [unsupported]: ";
  {
    Model w = pinned_column(4, 4.0);
    SupportDisp sd{1, {}};
    sd.disp[1] = 1e-3;
    auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, {sd});
    ASSERT_FALSE(inc.ok());
    EXPECT_EQ(to_string(inc.error()).rfind(pre + "support displacements in a load increment under a geometrically nonlinear", 0), 0u);
  }
  {
    Model w = pinned_column(4, 4.0);
    w.supports.push_back(Support{3, {false, true, false, false, false, false}, SupportUnilateral{}, std::nullopt});
    auto inc = gnl_working_increment(w, AnalysisRegime::SecondOrder, acc_u, n_acc, {NodalForce{3, 0, 1, 0, 0, 0, 0}});
    ASSERT_FALSE(inc.ok());
    EXPECT_EQ(to_string(inc.error()), pre + "unilateral support at node 3: a support that may lift off is not taken "
                                            "under a geometrically nonlinear regime; make it rigid for the stage, or "
                                            "run the stage under set_regime(\"linear\")");
  }
}

TEST(GnlIncrement, CorotationalIncrementStartsFromTheMovedGeometry) {
  const int n = 6;
  Model w = line(n, 4.0);
  w.supports.push_back(rigid(1, kAll));
  std::vector<double> acc_u(6 * (n + 1), 0.0);
  for (int i = 0; i <= n; ++i) acc_u[6 * i + 1] = 0.01 * i * i;  // a bent accumulated shape
  const Load p = NodalForce{n + 1, 0, -2e5, 0, 0, 0, 0};
  auto inc = gnl_working_increment(w, AnalysisRegime::Corotational, acc_u, {}, {p});
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  // A fresh co-rotational solve of the moved, stress-free structure.
  Model moved = w;
  for (int i = 0; i <= n; ++i) moved.nodes[i].pos.y += acc_u[6 * i + 1];
  moved.load_cases.push_back(LoadCase{kIncrementCaseId, std::nullopt, {p}});
  auto fresh = solve_nonlinear(moved, CorotOptions{50, 1e-12, 0.0, 1e-12, 0.0, 10, 40});
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(inc->u_full, fresh->displacements);
  EXPECT_EQ(inc->reactions, fresh->reactions);
  ASSERT_EQ(inc->bars.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(inc->bars[0].f_local, fresh->bar_local_forces[0].f);
}

TEST(GnlIncrement, CorotationalFailuresCarryTheirLabel) {
  Model w = line(3, 3.0);
  w.supports.push_back(rigid(1, kAll));
  w.bars[1].releases.ry_ex = true;
  auto inc = gnl_working_increment(w, AnalysisRegime::Corotational, std::vector<double>(24, 0.0), {},
                                   {NodalForce{4, 0, 1, 0, 0, 0, 0}});
  ASSERT_FALSE(inc.ok());
  EXPECT_EQ(to_string(inc.error()),
            "phasage corotational stage increment [art_releases_unsupported]: bar 2 carries end "
            "releases, which the co-rotational analysis does not take: use solve_second_order, which "
            "takes them, or draw the bar without releases");
  // A structure held at every DOF moves nothing: its supports take the load.
  Model blocked = line(2, 2.0);
  for (Id id = 1; id <= 3; ++id) blocked.supports.push_back(rigid(id, kAll));
  auto inc2 = gnl_working_increment(blocked, AnalysisRegime::Corotational, std::vector<double>(18, 0.0), {},
                                    {NodalForce{2, 0, 1, 0, 0, 0, 0}});
  ASSERT_TRUE(inc2.ok()) << to_string(inc2.error());
  EXPECT_EQ(inc2->u_full, std::vector<double>(18, 0.0));
  for (std::size_t k = 0; k < inc2->reactions.size(); ++k) EXPECT_EQ(inc2->reactions[k], k == 7 ? -1.0 : 0.0) << k;
}

TEST(GnlIncrement, ZeroIncrementsAndLoadTargets) {
  const Model w = pinned_column(4, 4.0);
  auto none = gnl_working_increment(w, AnalysisRegime::SecondOrder, std::vector<double>(30, 0.0), axial_state(4, 0.0),
                                    {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->solved);
  Model bare = w;
  bare.bars.clear();
  auto no_bars = gnl_working_increment(bare, AnalysisRegime::Corotational, std::vector<double>(30, 0.0), {},
                                       {NodalForce{2, 0, 1, 0, 0, 0, 0}});
  ASSERT_TRUE(no_bars.ok());
  EXPECT_FALSE(no_bars->solved);
  EXPECT_EQ(no_bars->u_full, std::vector<double>(30, 0.0));

  const std::vector<Id> active{1, 2};
  EXPECT_TRUE(check_increment_load_targets({NodalForce{9}, SelfWeight{0, -9.81, 0}, BarUniform{2}}, active).ok());
  auto bad = check_increment_load_targets({BarUniform{2}, Thermal{7, 10.0, 0, 0}, BarUniform{8}}, active);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(to_string(bad.error()),
            "phasage increment load targets bar 7, which is not active at this point of the timeline (a load on an "
            "inactive bar would take no effect; activate the bar before loading it)");
  EXPECT_THROW((void)gnl_working_increment(w, AnalysisRegime::Linear, {}, {}, {NodalForce{2}}), std::logic_error);
  EXPECT_EQ(regime_word(AnalysisRegime::SecondOrder), "second_order");
}

}  // namespace
}  // namespace tavo
