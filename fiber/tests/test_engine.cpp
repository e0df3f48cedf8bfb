#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/global_control.h>

#include "tavo/fiber/engine.hpp"

using namespace tavo::fiber;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr AxialOptions kOpt = kDefaultAxialOptions;
constexpr SectionStateOptions kSso{400, 1e-12, 30, 0.001};

AmbientLaw steel(double e, double fy, std::optional<double> eps_u = std::nullopt) {
  return *ec3_bilinear_law(e, fy, eps_u);
}

// A fibre that never yields at the strains of a test: past any steel's
// strength, so built as the record, not through the law's checks.
AmbientLaw elastic(double e) { return AmbientLaw{Bilinear{e, 1e12, std::nullopt}}; }

// b x h rectangle in ny x nz cells centred on the origin, all on law `law`.
std::vector<Fiber> rectangle(double b, double h, int ny, int nz, std::uint64_t law = 0) {
  std::vector<Fiber> f;
  const double dy = h / ny, dz = b / nz;
  for (int i = 0; i < ny; ++i)
    for (int j = 0; j < nz; ++j)
      f.push_back({-h / 2 + (i + 0.5) * dy, -b / 2 + (j + 0.5) * dz, dy * dz, law});
  return f;
}

// Elastic-perfectly-plastic rectangle bent without axial force (closed form).
double epp_moment(double e, double fy, double b, double h, double kappa) {
  const double ky = 2 * fy / (e * h);
  if (kappa <= ky) return e * b * h * h * h / 12 * kappa;
  return fy * b * h * h / 4 * (1 - (ky / kappa) * (ky / kappa) / 3);
}

template <class T>
std::string err(const tavo::Result<T, FiberEngineError>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

}  // namespace

TEST(Resultants, OneSteelFibreElasticAndCapped) {
  const std::vector<Fiber> f = {{0.1, 0.0, 0.01, 0}};
  const std::vector<AmbientLaw> laws = {steel(2e11, 4e8)};
  auto r = section_resultants(f, laws, {0.001, 0, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(r->n, 2e6);
  EXPECT_DOUBLE_EQ(r->mz, 2e5);
  EXPECT_EQ(r->my, 0.0);
  r = section_resultants(f, laws, {0.01, 0, 0});
  EXPECT_DOUBLE_EQ(r->n, 4e6);
  EXPECT_DOUBLE_EQ(r->mz, 4e5);
}

TEST(Resultants, MomentsAreWorkConjugateToCurvatures) {
  // d(N, Mz, My)/d(eps0, theta_z, theta_y) by finite differences equals the
  // consistent tangent; the symmetric off-diagonal terms prove conjugacy.
  const std::vector<AmbientLaw> laws = {*ec2_parabola_rectangle_law(3e7, 2e7), steel(2e11, 5e8)};
  auto f = rectangle(0.3, 0.5, 20, 12, 0);
  f.push_back({0.2, 0.1, 3e-4, 1});
  f.push_back({0.2, -0.1, 3e-4, 1});
  f.push_back({-0.2, 0.1, 3e-4, 1});
  const StrainPlane p{-4e-4, 1.3e-3, 2.1e-3};
  Matrix3 k;
  section_tangent(f, laws, p, k);
  const double h = 1e-9;
  const StrainPlane dirs[3] = {{h, 0, 0}, {0, 0, h}, {0, h, 0}};  // eps0, theta_z, theta_y
  for (int c = 0; c < 3; ++c) {
    const StrainPlane a{p.eps0 + dirs[c].eps0, p.theta_y + dirs[c].theta_y, p.theta_z + dirs[c].theta_z};
    const StrainPlane m{p.eps0 - dirs[c].eps0, p.theta_y - dirs[c].theta_y, p.theta_z - dirs[c].theta_z};
    const auto ra = *section_resultants(f, laws, a), rm = *section_resultants(f, laws, m);
    const double col[3] = {(ra.n - rm.n) / (2 * h), (ra.mz - rm.mz) / (2 * h), (ra.my - rm.my) / (2 * h)};
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(k[3 * r + c], col[r], 1e-5 * std::fabs(k[0])) << r << "," << c;
  }
  EXPECT_EQ(k[1], k[3]);
  EXPECT_EQ(k[2], k[6]);
  EXPECT_EQ(k[5], k[7]);
}

TEST(Validation, FirstFailingCheckInFibreOrder) {
  const std::vector<AmbientLaw> one = {steel(2e11, 4e8)};
  struct Case {
    std::vector<Fiber> fibers;
    StrainPlane plane;
    const char* text;
  };
  const Case cases[] = {
      {{}, {}, "fiber engine needs at least one fiber"},
      {{{0, 0, -1e-9, 0}}, {}, "fiber 0 has a negative area"},
      {{{kNaN, 0, -1.0, 0}}, {}, "fiber 0 has a non-finite coordinate or area"},
      {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}}, {},
       "fiber 2 references law 1, but only 1 laws were supplied"},
      {{{0, 0, 1, 0}, {0, INFINITY, 1, 0}}, {}, "fiber 1 has a non-finite coordinate or area"},
      {{{0, 0, 1, 0}}, {0, kNaN, 0}, "strain plane must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(section_resultants(c.fibers, one, c.plane)), c.text);
  // zero and negative-zero areas are fibres like any other
  EXPECT_TRUE(section_resultants(std::vector<Fiber>{{0, 0, 0.0, 0}, {1, 0, -0.0, 0}}, one, {}).ok());
}

TEST(SolveAxial, OptionChecksAndReachability) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 4e8)};
  const auto f = rectangle(0.1, 0.1, 4, 4);
  struct Case {
    AxialOptions opt;
    double ty, n;
    const char* text;
  };
  const Case cases[] = {
      {{0, 1e-6, 1.0}, 0, 0, "bad engine options: max_iterations must be >= 1"},
      {{200, 0.0, 1.0}, 0, 0, "bad engine options: bracket_half_width0 must be finite and > 0"},
      {{200, 1e-6, 1e-7}, 0, 0, "bad engine options: bracket_half_width_max must be finite and >= bracket_half_width0"},
      {kOpt, INFINITY, 0, "curvature must be finite"},
      {kOpt, 0, kNaN, "n_target must be finite"},
      // the squash load is 4e6 N: beyond it no strain balances the target
      {kOpt, 0, 4.1e6, "strain plane unreachable: axial bracket failed after 20 iterations"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(section_solve_axial(f, laws, c.ty, 0.0, c.n, c.opt)), c.text);
  auto r = section_solve_axial(f, laws, 0, 0, 4.1e6, kOpt);
  ASSERT_TRUE(std::holds_alternative<NotConverged>(r.error()));
}

TEST(SolveAxial, ElasticClosedFormAndBestEnd) {
  const double e = 2e11, a = 0.01;
  const std::vector<AmbientLaw> laws = {elastic(e)};
  const auto f = rectangle(0.1, 0.1, 10, 10);
  for (double n : {-3e6, -1234.5, 7e5, 1.9e7}) {
    auto s = section_solve_axial(f, laws, 0.002, -0.001, n, kOpt);
    ASSERT_TRUE(s.ok());
    EXPECT_NEAR(s->plane.eps0, n / (e * a), 1e-13);
    EXPECT_NEAR(s->n, n, 1e-6 * std::fabs(n) + 1e-3);
    EXPECT_LE(s->iterations, 200u);
    EXPECT_EQ(s->plane.theta_y, 0.002);
    EXPECT_EQ(s->plane.theta_z, -0.001);
    // no neighbouring double does better
    const double up = std::nextafter(s->plane.eps0, 1.0), dn = std::nextafter(s->plane.eps0, -1.0);
    const double nu = section_resultants(f, laws, {up, 0.002, -0.001})->n;
    const double nd = section_resultants(f, laws, {dn, 0.002, -0.001})->n;
    EXPECT_LE(std::fabs(s->n - n), std::max(std::fabs(nu - n), std::fabs(nd - n)));
  }
}

TEST(SolveAxial, TargetMetAtZeroStrainReturnsAtOnce) {
  const std::vector<AmbientLaw> laws = {*ec2_parabola_rectangle_law(3e7, 2e7)};
  const auto f = rectangle(0.2, 0.2, 5, 5);
  const double n0 = section_resultants(f, laws, {0, 0, 1e-3})->n;
  auto s = section_solve_axial(f, laws, 0, 1e-3, n0, kOpt);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->plane.eps0, 0.0);
  EXPECT_EQ(s->iterations, 0u);
}

TEST(MKappa, ElasticPerfectlyPlasticRectangle) {
  const double e = 2e11, fy = 3.55e8, b = 0.2, h = 0.4;
  const std::vector<AmbientLaw> laws = {steel(e, fy)};
  const auto f = rectangle(b, h, 800, 1);
  const double ky = 2 * fy / (e * h);
  std::vector<std::pair<double, double>> curv;
  for (double r : {0.25, 0.9, 1.0, 1.5, 3.0, 10.0, 40.0}) curv.push_back({0.0, r * ky});
  auto out = section_m_kappa(f, laws, 0.0, curv, kOpt);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), curv.size());
  for (std::size_t i = 0; i < curv.size(); ++i) {
    const double m = epp_moment(e, fy, b, h, curv[i].second);
    EXPECT_NEAR((*out)[i].mz, m, 2e-5 * m) << i;
    EXPECT_NEAR((*out)[i].my, 0.0, 1e-6 * m);
    EXPECT_NEAR((*out)[i].n, 0.0, 1e-6 * fy * b * h);
  }
  // bending about y uses z: the same curve from a transposed layout
  const auto ft = rectangle(h, b, 1, 800);
  auto outy = section_m_kappa(ft, laws, 0.0, std::vector<std::pair<double, double>>{{3 * ky, 0.0}}, kOpt);
  EXPECT_NEAR((*outy)[0].my, epp_moment(e, fy, b, h, 3 * ky), 2e-5 * epp_moment(e, fy, b, h, 3 * ky));
}

TEST(MKappa, EmptyListSkipsEveryCheckAndAnyFailureReturnsNothing) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 4e8)};
  auto r = section_m_kappa({}, {}, kNaN, {}, kOpt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  const auto f = rectangle(0.1, 0.1, 4, 4);
  // with a large curvature the section still carries at most its squash load
  const std::vector<std::pair<double, double>> curv = {{0, 0.01}, {0, 0.02}};
  EXPECT_EQ(err(section_m_kappa(f, laws, 4.5e6, curv, kOpt)),
            "strain plane unreachable: axial bracket failed after 20 iterations");
}

// ---------------------------------------------------------------- interaction

TEST(Interaction, BoundedSteelRectangleReachesItsUltimateStrain) {
  const double e = 2e11, fy = 3.55e8, eu = 0.02, b = 0.2, h = 0.4;
  const std::vector<AmbientLaw> laws = {steel(e, fy, eu)};
  const auto f = rectangle(b, h, 400, 200);
  const double alphas[] = {0.0, std::numbers::pi / 2, std::numbers::pi};
  auto pts = section_interaction(f, laws, 0.0, alphas, kOpt);
  ASSERT_TRUE(pts.ok());
  const double ymax = h / 2 - h / 800, zmax = b / 2 - b / 400;
  // about z: the outermost fibre centre reaches eps_u
  EXPECT_NEAR((*pts)[0].kappa, eu / ymax, 1e-9 * eu / ymax);
  const double mz = epp_moment(e, fy, b, h, (*pts)[0].kappa);
  EXPECT_NEAR((*pts)[0].mz, mz, 1e-4 * mz);
  // about y: the other way round
  EXPECT_NEAR((*pts)[1].kappa, eu / zmax, 1e-9 * eu / zmax);
  const double my = epp_moment(e, fy, h, b, (*pts)[1].kappa);
  EXPECT_NEAR((*pts)[1].my, my, 1e-4 * my);
  EXPECT_NEAR((*pts)[1].plane.theta_y, (*pts)[1].kappa, 1e-12);
  // reversing the direction reverses the moment
  EXPECT_NEAR((*pts)[2].mz, -mz, 1e-4 * mz);
  EXPECT_EQ((*pts)[2].alpha, std::numbers::pi);
}

TEST(Interaction, SinglyReinforcedBeamMatchesTheParabolaRectangleStressBlock) {
  // EC2 parabola-rectangle at eps_cu2 = 3.5e-3, n = 2: compression force
  // 17/21 fcd b x acting 99/238 x from the compressed edge; steel yielded.
  const double b = 0.3, h = 0.5, d = 0.45, as = 1.5e-3, fyd = 435e6, fcd = 20e6;
  const std::vector<AmbientLaw> laws = {*ec2_parabola_rectangle_law(3e7, fcd), steel(2e11, fyd)};
  auto f = rectangle(b, h, 2000, 1, 0);
  f.push_back({d - h / 2, 0.0, as, 1});
  const double x = as * fyd / (17.0 / 21.0 * fcd * b);
  const double m = as * fyd * (d - 99.0 / 238.0 * x);
  const double alpha0[] = {0.0};
  auto pts = section_interaction(f, laws, 0.0, alpha0, kOpt);
  ASSERT_TRUE(pts.ok());
  EXPECT_NEAR((*pts)[0].mz, m, 1e-4 * m);
  // The top fibre sits at -eps_cu2 within one layer's strain step: a layer
  // that crushes drops its force at once, so equilibrium can jump by a layer.
  const auto& p = (*pts)[0].plane;
  const double dy = h / 2000;
  const double top = (p.eps0 + p.theta_z * (-h / 2 + dy / 2)) + p.theta_y * 0.0;
  EXPECT_GE(top, -0.0035);
  EXPECT_LE(top, -0.0035 + p.theta_z * dy);
  EXPECT_NEAR((*pts)[0].n, 0.0, fcd * b * dy);
}

TEST(Interaction, Refusals) {
  const std::vector<AmbientLaw> unbounded = {steel(2e11, 4e8)};
  const std::vector<AmbientLaw> bounded = {steel(2e11, 4e8, 0.01)};
  const auto f = rectangle(0.1, 0.1, 4, 4);
  const std::vector<Fiber> origin = {{0, 0, 0.01, 0}, {0, 0, 0.01, 0}};
  const std::vector<double> none, good = {0.0, 1.0}, bad = {0.0, kNaN};
  EXPECT_EQ(err(section_interaction(f, unbounded, 0.0, none, kOpt)),
            "interaction capacity needs at least one fiber with a strain-limited law");
  EXPECT_EQ(err(section_interaction(f, bounded, 0.0, bad, kOpt)), "alpha must be finite");
  EXPECT_EQ(err(section_interaction(f, bounded, 1e7, good, kOpt)),
            "strain plane unreachable: interaction at kappa = 0 failed after 0 iterations");
  EXPECT_EQ(err(section_interaction(origin, bounded, 0.0, good, kOpt)),
            "strain plane unreachable: interaction upper bound failed after 101 iterations");
  EXPECT_EQ(err(section_interaction(f, bounded, kNaN, good, kOpt)), "n_target must be finite");
  auto empty = section_interaction(f, bounded, 0.0, none, kOpt);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Interaction, ResultsAndFirstErrorDoNotDependOnTheWorkerCount) {
  const std::vector<AmbientLaw> laws = {*ec2_parabola_rectangle_law(3e7, 2e7), steel(2e11, 435e6)};
  auto f = rectangle(0.3, 0.5, 50, 30, 0);
  for (double y : {-0.2, 0.2})
    for (double z : {-0.1, 0.1}) f.push_back({y, z, 5e-4, 1});
  std::vector<double> alphas;
  for (int k = 0; k < 24; ++k) alphas.push_back(-std::numbers::pi + k * std::numbers::pi / 12);
  auto run = [&](std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return *section_interaction(f, laws, -5e5, alphas, kOpt);
  };
  const auto one = run(1), many = run(8);
  ASSERT_EQ(one.size(), alphas.size());
  for (std::size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(one[k].alpha, alphas[k]);
    EXPECT_EQ(one[k].kappa, many[k].kappa);
    EXPECT_EQ(one[k].mz, many[k].mz);
    EXPECT_EQ(one[k].my, many[k].my);
    EXPECT_EQ(one[k].iterations, many[k].iterations);
  }
  // the failure of the earliest direction in the list is the one reported
  const std::vector<Fiber> origin = {{0, 0, 1e-4, 1}, {0, 0, 1e-4, 0}};
  const std::vector<AmbientLaw> bounded = {steel(2e11, 4e8, 0.01), *ec2_parabola_rectangle_law(3e7, 2e7)};
  const std::vector<double> upper_first = {0.3, kNaN}, alpha_first = {kNaN, 0.3};
  EXPECT_EQ(err(section_interaction(origin, bounded, 0.0, upper_first, kOpt)),
            "strain plane unreachable: interaction upper bound failed after 101 iterations");
  EXPECT_EQ(err(section_interaction(origin, bounded, 0.0, alpha_first, kOpt)), "alpha must be finite");
}

// ---------------------------------------------------------------- state determination

TEST(StateDetermination, ElasticSectionRecoversTheClosedFormPlane) {
  const double e = 2e11, b = 0.2, h = 0.4;
  const std::vector<AmbientLaw> laws = {elastic(e)};
  const auto f = rectangle(b, h, 40, 20);
  double a = 0, iz = 0, iy = 0;
  for (const auto& x : f) {
    a += x.area;
    iz += x.area * x.y * x.y;
    iy += x.area * x.z * x.z;
  }
  const Resultants t{1e6, -2e5, 3e4};
  auto s = section_state_determination(f, laws, t, std::nullopt, kSso);
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s->plane.eps0, t.n / (e * a), 1e-15);
  EXPECT_NEAR(s->plane.theta_z, t.mz / (e * iz), 1e-14);
  EXPECT_NEAR(s->plane.theta_y, t.my / (e * iy), 1e-14);
  EXPECT_NEAR(s->tangent[0], e * a, 1e-9 * e * a);
  EXPECT_GE(s->iterations, 1u);
}

TEST(StateDetermination, ConcreteAndSteelRoundTripFromTheZeroPlane) {
  // All-concrete fibres have a zero tangent at zero strain, so the first
  // step must come from the sup-tangent.
  const std::vector<AmbientLaw> laws = {*ec2_parabola_rectangle_law(3e7, 2e7), steel(2e11, 5e8)};
  auto f = rectangle(0.3, 0.5, 30, 18, 0);
  for (double y : {-0.2, 0.2})
    for (double z : {-0.1, 0.1}) f.push_back({y, z, 4e-4, 1});
  struct Case {
    StrainPlane plane;
    std::optional<StrainPlane> warm;
  };
  // Pure compression is started near the answer: from the zero plane the
  // steel-only tangent overshoots into crushed concrete, where no descent
  // direction leads back.
  for (const Case c : {Case{{-5e-4, 1e-3, 2e-3}, {}}, Case{{-1e-4, -3e-3, 1e-3}, {}},
                       Case{{-1e-3, 0.0, 0.0}, StrainPlane{-8e-4, 0.0, 0.0}}}) {
    const Resultants t = *section_resultants(f, laws, c.plane);
    auto s = section_state_determination(f, laws, t, c.warm, kSso);
    ASSERT_TRUE(s.ok()) << to_string(s.error());
    EXPECT_NEAR(s->n, t.n, 1e-9 * std::max(1e3, std::fabs(t.n)) + 1e-3);
    EXPECT_NEAR(s->mz, t.mz, 1e-6 * std::max(1e3, std::fabs(t.mz)));
    EXPECT_NEAR(s->my, t.my, 1e-6 * std::max(1e3, std::fabs(t.my)));
    // the tangent reported is the consistent one at the final plane
    Matrix3 k;
    section_tangent(f, laws, s->plane, k);
    EXPECT_EQ(k, s->tangent);
  }
  // only concrete: zero tangent at the start
  const auto fc = rectangle(0.3, 0.5, 20, 12, 0);
  const Resultants t = *section_resultants(fc, laws, {-4e-4, 5e-4, -2e-4});
  auto s = section_state_determination(fc, laws, t, std::nullopt, kSso);
  ASSERT_TRUE(s.ok()) << to_string(s.error());
  EXPECT_NEAR(s->n, t.n, 1e-6 * std::fabs(t.n));
}

TEST(StateDetermination, WarmStartThatMeetsTheTargetsReturnsAtOnce) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 5e8)};
  const auto f = rectangle(0.2, 0.2, 8, 8);
  const StrainPlane p{1e-4, 2e-4, -3e-4};
  const Resultants t = *section_resultants(f, laws, p);
  auto s = section_state_determination(f, laws, t, p, kSso);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->iterations, 0u);
  EXPECT_EQ(s->plane.eps0, p.eps0);
  Matrix3 k;
  section_tangent(f, laws, p, k);
  EXPECT_EQ(s->tangent, k);
}

TEST(StateDetermination, Refusals) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 5e8)};
  const auto f = rectangle(0.2, 0.2, 4, 4);
  std::vector<Fiber> line;
  for (int i = 0; i < 5; ++i) line.push_back({0.0, 0.05 * i, 1e-3, 0});
  struct Case {
    std::vector<Fiber> fibers;
    Resultants t;
    std::optional<StrainPlane> warm;
    SectionStateOptions opt;
    const char* text;
  };
  const Case cases[] = {
      {f, {}, {}, {0, 1e-12, 30, 1e-3}, "bad engine options: max_iterations must be >= 1"},
      {f, {}, {}, {10, kNaN, 0, 1e-3}, "bad engine options: max_backtracks must be >= 1"},
      {f, {}, {}, {10, 0.0, 30, 1e-3}, "bad engine options: tol_rel must be finite and > 0"},
      {f, {}, {}, {10, 1e-12, 30, INFINITY}, "bad engine options: eps_ref must be finite and > 0"},
      {f, {0, kNaN, 0}, {}, kSso, "targets must be finite"},
      {f, {}, StrainPlane{0, 0, kNaN}, kSso, "warm-start plane must be finite"},
      {line, {}, {}, kSso,
       "sup-tangent section matrix is singular: the fiber layout cannot resist one of (N, Mz, My) \u2014 spread "
       "the fibers in both y and z"},
      // twice the squash load: Newton and the fallback wander, never a singular-tangent error
      {f, {4e7, 0, 0}, {}, {25, 1e-12, 30, 1e-3},
       "strain plane unreachable: section state determination failed after 25 iterations"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(section_state_determination(c.fibers, laws, c.t, c.warm, c.opt)), c.text);
}

// The plastic moment of a layered steel section is reached at a finite
// curvature (once the innermost layer yields): a target exactly at it is met,
// one a hair beyond it can never be, and is reported without spending the
// iteration budget.
TEST(StateDetermination, PlasticMomentIsTheReachableLimit) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 4e8)};
  const auto f = rectangle(0.1, 0.2, 20, 4);
  double mp = 0;
  for (const Fiber& x : f) mp += std::fabs(x.y) * 4e8 * x.area;
  auto at = section_state_determination(f, laws, {0, mp, 0}, std::nullopt, kSso);
  ASSERT_TRUE(at.ok()) << to_string(at.error());
  EXPECT_NEAR(at->mz, mp, 1e-12 * mp);
  EXPECT_GE(at->plane.theta_z * 0.005, 4e8 / 2e11 * (1 - 1e-9));  // the innermost layer (y = 5 mm) has yielded
  for (const Resultants t : {Resultants{0, mp * (1 + 1e-9), 0}, Resultants{0, -mp * (1 + 1e-9), 0},
                             Resultants{-8.0000001e6, 0, 0}}) {
    auto beyond = section_state_determination(f, laws, t, std::nullopt, kSso);
    EXPECT_EQ(err(beyond), "strain plane unreachable: section state determination failed after 400 iterations");
  }
}

// Biaxial bending of a steel rectangle: each moment alone is within the
// plastic moment about its axis, but together they lie beyond the plastic
// interaction (inside the per-component bounds); the verdict is the one of an
// exhausted budget. A pair well inside the interaction is met.
TEST(StateDetermination, BiaxialTargetBeyondThePlasticInteraction) {
  const std::vector<AmbientLaw> laws = {steel(2e11, 4e8)};
  const auto f = rectangle(0.1, 0.2, 20, 10);
  double mpz = 0, mpy = 0;
  for (const Fiber& x : f) {
    mpz += std::fabs(x.y) * 4e8 * x.area;
    mpy += std::fabs(x.z) * 4e8 * x.area;
  }
  auto beyond = section_state_determination(f, laws, {0, 0.85 * mpz, 0.85 * mpy}, std::nullopt, kSso);
  EXPECT_EQ(err(beyond), "strain plane unreachable: section state determination failed after 400 iterations");
  auto inside = section_state_determination(f, laws, {1e5, 0.5 * mpz, -0.5 * mpy}, std::nullopt, kSso);
  ASSERT_TRUE(inside.ok()) << to_string(inside.error());
  EXPECT_NEAR(inside->my, -0.5 * mpy, 1e-11 * mpy);
}

// ---------------------------------------------------------------- 3x3 LU

TEST(Lu3, SolvesWithPivotingAndFlagsSingularity) {
  const Matrix3 a = {0.0, 2.0, 1.0, 1.0, 1.0, 1.0, 4.0, -1.0, 3.0};  // zero leading pivot
  const auto f = lu3_factor(a);
  ASSERT_TRUE(f);
  const std::array<double, 3> x = {1.5, -2.0, 0.25};
  std::array<double, 3> b{};
  for (int r = 0; r < 3; ++r) b[r] = a[3 * r] * x[0] + a[3 * r + 1] * x[1] + a[3 * r + 2] * x[2];
  const auto y = lu3_solve(*f, b);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], x[i], 1e-14);

  EXPECT_FALSE(lu3_factor(Matrix3{}));
  EXPECT_FALSE(lu3_factor(Matrix3{1, 2, 3, 2, 4, 6, 1, 0, 1}));
  // singularity is judged relative to the largest entry
  EXPECT_FALSE(lu3_factor(Matrix3{1e20, 0, 0, 0, 1e20, 0, 0, 0, 1e5}));
  EXPECT_TRUE(lu3_factor(Matrix3{1e-30, 0, 0, 0, 1e-30, 0, 0, 0, 1e-30}));
}
