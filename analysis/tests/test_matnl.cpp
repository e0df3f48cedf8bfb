// The material-nonlinear solver beyond what scripts reach: results that do
// not depend on the worker count, the composition requests, and the residual
// trace carried by a non-convergence.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>

#include "tavo/fiber/law.hpp"
#include "tavo/analysis/matnl/matnl.hpp"

namespace tavo::fiber {
namespace {

constexpr double kE = 2.1e11, kFy = 2.35e8;

std::vector<Fiber> rectangle(double b, double h, int ny, int nz) {
  std::vector<Fiber> f;
  for (int i = 0; i < ny; ++i)
    for (int j = 0; j < nz; ++j) f.push_back({-h / 2 + (i + 0.5) * h / ny, -b / 2 + (j + 0.5) * b / nz, h / ny * b / nz, 0});
  return f;
}

// A skew grid of bars in space, clamped along two edges, every bar a fibre
// bar, loaded past first yield.
struct Case {
  Model model;
  std::vector<FiberBarSpec> specs;
};
Case space_grid(double load) {
  Case c;
  Model& m = c.model;
  Props p;
  p.sx = 0.02;
  p.ix = 4.6e-5;
  p.iy = 1.7e-5;
  p.iz = 6.7e-5;
  m.materials.push_back(Material{1, std::nullopt, kE, 0.3, std::nullopt, 9.81, std::nullopt});
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{p}});
  const int nx = 5, ny = 4;
  Id id = 1;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) m.nodes.push_back(Node{id++, {2.0 * i + 0.1 * j, 2.0 * j, 0.3 * std::sin(i + j)}});
  const auto fib = rectangle(0.1, 0.2, 12, 4);
  const AmbientLaw steel = *ec3_bilinear_law(kE, kFy, std::nullopt);
  Id bid = 1;
  auto bar = [&](Id a, Id b) {
    Bar x;
    x.id = bid++;
    x.n1 = a;
    x.n2 = b;
    x.section = 1;
    x.material = 1;
    x.beta = 0.1 * static_cast<double>(x.id);
    m.bars.push_back(x);
    c.specs.push_back({x.id, fib, {steel}, GaussLobatto{4}});
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const Id n = j * nx + i + 1;
      if (i + 1 < nx) bar(n, n + 1);
      if (j + 1 < ny) bar(n, n + nx);
    }
  for (int j = 0; j < ny; ++j) {
    m.supports.push_back(Support{j * nx + 1, {true, true, true, true, true, true}, SupportRigid{}, std::nullopt});
    m.supports.push_back(Support{j * nx + nx, {true, true, true, true, true, true}, SupportRigid{}, std::nullopt});
  }
  LoadCase lc{1, std::nullopt, {}};
  for (const Node& n : m.nodes) lc.loads.push_back(NodalForce{n.id, 0.1 * load, 0.2 * load, -load, 0, 0, 0});
  m.load_cases.push_back(lc);
  return c;
}

TEST(MaterialNl, ResultsDoNotDependOnTheWorkerCount) {
  const Case c = space_grid(2e5);
  MaterialNlOptions o;
  o.substeps = 3;
  MaterialNlResults runs[2];
  for (int k = 0; k < 2; ++k) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, k == 0 ? 1 : 4);
    auto r = material_nl_solve(c.model, c.specs, o);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    runs[k] = std::move(*r);
  }
  EXPECT_EQ(runs[0].u_full, runs[1].u_full);
  EXPECT_EQ(runs[0].reactions, runs[1].reactions);
  EXPECT_EQ(runs[0].residual_trace, runs[1].residual_trace);
  ASSERT_EQ(runs[0].basic_forces.size(), runs[1].basic_forces.size());
  for (std::size_t b = 0; b < runs[0].basic_forces.size(); ++b)
    EXPECT_EQ(runs[0].basic_forces[b].second, runs[1].basic_forces[b].second);
  // really plastic: more Newton iterations than substeps
  EXPECT_GT(runs[0].iterations, 2 * o.substeps);
}

TEST(MaterialNl, CompositionRequestsAreRefusedAfterTheOptions) {
  const Case c = space_grid(1e3);
  MaterialNlOptions o;
  o.corotational = true;
  o.on_phasing_state = true;
  auto r = material_nl_solve(c.model, c.specs, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()),
            "material nonlinearity under the co-rotational regime is not available: the fibre element "
            "takes small displacements; use solve_material_nl in small displacements, or "
            "solve_nonlinear without fibres");
  o.corotational = false;
  r = material_nl_solve(c.model, c.specs, o);
  EXPECT_EQ(to_string(r.error()),
            "material NL on a phasing/staged working state is rejected: the holonomic (deformation-theory) element "
            "would discard the accumulated stage history");
  o.substeps = 0;
  r = material_nl_solve(c.model, c.specs, o);
  EXPECT_EQ(to_string(r.error()), "bad material-NL options: substeps must be >= 1");
}

// Beyond the collapse load the error carries the trace so far: each
// substep's entry residual, then one value per iteration.
TEST(MaterialNl, NonConvergenceCarriesTheTrace) {
  const Case c = space_grid(1e6);
  MaterialNlOptions o;
  o.substeps = 2;
  o.max_iterations = 8;
  auto r = material_nl_solve(c.model, c.specs, o);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(std::holds_alternative<matnl_error::NotConverged>(r.error())) << to_string(r.error());
  const auto& e = std::get<matnl_error::NotConverged>(r.error());
  EXPECT_EQ(e.substeps, 2u);
  ASSERT_FALSE(e.residual_trace.empty());
  EXPECT_EQ(e.residual_trace.back(), e.residual);
  EXPECT_GT(e.residual, e.tolerance);
  // the entry residuals of the substeps reached and the iterations of the failing one
  EXPECT_GE(e.residual_trace.size(), e.substep + e.iterations);
}

}  // namespace
}  // namespace tavo::fiber
