#include <gtest/gtest.h>

#include <cmath>

#include "tavo/analysis/statics/results.hpp"

using namespace tavo;

namespace {

// A bar clamped at both ends under a uniform load q along local y: the end
// forces of the closed form, no end displacement.
BarForces clamped_udl(double q, double L, double ei, double gas) {
  BarForces b;
  b.bar = 7;
  b.length = L;
  b.eiz = ei;
  b.gasy = gas;
  b.f_local[1] = -q * L / 2;           // origin Fy (node on bar)
  b.f_local[5] = -q * L * L / 12;      // origin Mz
  b.f_local[6 + 1] = -q * L / 2;
  b.f_local[6 + 5] = q * L * L / 12;
  b.span_load[1] = {q, 0, 0};
  return b;
}

}  // namespace

TEST(BarResults, ClampedUniformLoadDeflection) {
  const double q = 1000, L = 8, ei = 2e7, gas = 5e8;
  auto eb = clamped_udl(q, L, ei, 0.0);
  EXPECT_NEAR(eb.local_disp_at(0.5)[1], q * std::pow(L, 4) / (384 * ei), 1e-12);
  auto tim = clamped_udl(q, L, ei, gas);
  EXPECT_NEAR(tim.local_disp_at(0.5)[1], q * std::pow(L, 4) / (384 * ei) + q * L * L / (8 * gas), 1e-12);
  // Clamped ends: the section rotation is zero at both ends, shear or not.
  EXPECT_EQ(tim.local_disp_at(0.0)[5], 0.0);
  EXPECT_EQ(tim.local_disp_at(1.0)[5], 0.0);
  // Midspan moment of the clamped beam: q L^2 / 24 (sagging, sign of Mz for +y load).
  EXPECT_NEAR(tim.force_at(5, 0.5), -q * L * L / 24, 1e-9);
}

TEST(BarResults, EndValuesComeBackExactly) {
  BarForces b = clamped_udl(300, 5, 1e6, 2e6);
  b.span_load[2] = {1, 2, 3};
  b.point_forces.push_back({0.3, {1, 2, 3}});
  // Jumps inside the bar and at both its ends: they show just inside.
  for (double at : {0.0, 0.4, 1.0}) b.dislocations.push_back({at, {1e-3, -2e-3, 3e-3, 4e-3, -5e-3, 6e-3}});
  for (double xi : {0.0, 1.0})
    for (double v : b.dislocation_term(xi)) EXPECT_EQ(v, 0.0) << xi;
  for (int k = 0; k < 12; ++k) b.d_local[k] = 0.001 * (k + 1);
  auto a0 = b.local_disp_at(0.0), a1 = b.local_disp_at(1.0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(a0[k], b.d_local[k], 1e-15) << k;
    EXPECT_NEAR(a1[k], b.d_local[6 + k], 1e-15) << k;
  }
  for (int k = 0; k < 6; ++k) {
    if (k == 3) continue;
    EXPECT_NEAR(b.force_at(k, 0.0), -b.f_local[k], 1e-12) << k;
    EXPECT_NEAR(b.force_at(k, 1.0), b.f_local[6 + k], 1e-12) << k;
  }
}

// Every term that the axial displacement and the twist add between the ends
// (axial span load, a point force, a bed along and about the axis, imposed
// strains over a stretch and along the whole bar) vanishes at both ends to
// the bit, on a constant section and on a varying one.
TEST(BarResults, AxialAndTwistEndValuesComeBackToTheBit) {
  for (const bool tapered : {false, true}) {
    BarForces b;
    b.length = 7.3;
    b.ea = 3e9;
    b.gj = 4e7;
    b.eiy = b.eiz = 1e8;
    if (tapered) {
      Props p0, p1;
      p0.sx = 0.9, p0.ix = 0.02, p0.iy = p0.iz = 0.05;
      p1.sx = 0.4, p1.ix = 0.007, p1.iy = p1.iz = 0.01;
      b.varying = varying_section(SectionVarLin{p0, p1, U'y'}, 3e10, 1.25e10);
    }
    for (int k = 0; k < 12; ++k) {
      b.f_local[k] = 1e4 * (k % 5 - 2.3);
      b.d_local[k] = 1e-3 * (k + 1) / 3.0;
    }
    b.span_load[0] = {1.1e4, -3.3e3, 7.7e3};
    b.point_forces.push_back({0.37, {2.2e4, 0, 0}});
    b.soil.push_back({0.1, 0.8, {3e6, 0, 0, 2e5}});
    b.strains.push_back({0.15, 0.65, {1e-4, 2e-5, 0, 3e-5, -1e-5, 4e-6, 0, 0, 0, 0, 0, 0}});
    b.strains.push_back({0.0, 1.0, {-1e-5, 0, 3e-5, 2e-6, 1e-6, 0, 0, 0, 0, 0, 0, 0}});
    const auto a0 = b.local_disp_at(0.0), a1 = b.local_disp_at(1.0);
    for (const int k : {0, 3}) {
      EXPECT_EQ(a0[k], b.d_local[k]) << k << " tapered " << tapered;
      EXPECT_EQ(a1[k], b.d_local[6 + k]) << k << " tapered " << tapered;
    }
    // Between the ends the terms are there.
    const double line = 0.5 * (b.d_local[0] + b.d_local[6]);
    EXPECT_GT(std::abs(b.local_disp_at(0.5)[0] - line), 1e-6);
  }
}

TEST(BarResults, CentralPointLoadOnSimplySupportedBar) {
  // P downwards (-z) at midspan: reactions P/2 upwards, M = P L / 4, shear jump P.
  const double P = 10e3, L = 6;
  BarForces b;
  b.length = L;
  b.f_local[2] = P / 2;
  b.f_local[6 + 2] = P / 2;
  b.point_forces.push_back({0.5, {0, 0, -P}});
  EXPECT_NEAR(std::abs(b.force_at(4, 0.5)), P * L / 4, 1e-9);
  EXPECT_NEAR(std::abs(b.force_at(4, 0.25)), P * L / 8, 1e-9);
  EXPECT_NEAR(b.force_at(2, 0.49), -P / 2, 1e-9);
  EXPECT_NEAR(b.force_at(2, 0.51), P / 2, 1e-9);
}

TEST(BarResults, ClampedCentralPointLoadDeflection) {
  const double P = 5e3, L = 4, ei = 3e6;
  BarForces b;
  b.length = L;
  b.eiz = ei;
  b.f_local[1] = -P / 2;
  b.f_local[5] = -P * L / 8;
  b.f_local[7] = -P / 2;
  b.f_local[11] = P * L / 8;
  b.point_forces.push_back({0.5, {0, P, 0}});
  EXPECT_NEAR(b.local_disp_at(0.5)[1], P * L * L * L / (192 * ei), 1e-12);
  EXPECT_NEAR(b.local_disp_at(0.5)[5], 0.0, 1e-15);
}

TEST(BarResults, LinearAxialLoadMidValue) {
  BarForces b;
  b.length = 2;
  b.f_local[0] = -3;
  b.f_local[6] = 1;
  b.span_load[0] = {0, 4, 0};
  const double mean = (3 + 1) / 2.0;
  EXPECT_NEAR(b.force_at(0, 0.5), mean + 4 * 2 / 8.0, 1e-12);
}

namespace {
Results two_cases() {
  Results r;
  r.node_index = {{10, 0}, {20, 1}};
  for (int c = 0; c < 2; ++c) {
    CaseResults cr;
    cr.case_id = c + 1;
    cr.u_full.assign(12, 0.0);
    cr.reactions.assign(12, 0.0);
    for (int i = 0; i < 12; ++i) {
      cr.u_full[i] = (c + 1) * 0.1 * i;
      cr.reactions[i] = c == 0 ? -i : i;
    }
    BarForces b;
    b.bar = 1;
    b.length = 3;
    b.eiy = 9;
    for (int k = 0; k < 12; ++k) b.f_local[k] = c == 0 ? k : -k;
    b.span_load[2][0] = c + 1.0;
    cr.bar_forces.push_back(b);
    r.cases.push_back(cr);
  }
  return r;
}
}  // namespace

TEST(ResultsOps, Lookups) {
  Results r = two_cases();
  EXPECT_DOUBLE_EQ(*r.node_disp(1, 20, 2), 0.2 * 8);
  EXPECT_FALSE(r.node_disp(2, 20, 2));
  EXPECT_FALSE(r.node_disp(0, 30, 2));
  EXPECT_FALSE(r.node_disp(0, 20, 6));
  EXPECT_DOUBLE_EQ(*r.reaction(0, 10, 3), -3);
}

TEST(ResultsOps, CombineScalesStateNotProperties) {
  Results r = two_cases();
  auto c = r.combine({{0, 2.0}});
  ASSERT_TRUE(c);
  const auto& s = c->cases[0];
  EXPECT_EQ(s.case_id, -1);
  EXPECT_FALSE(s.non_superposable);
  EXPECT_DOUBLE_EQ(s.u_full[5], 2 * 0.5);
  EXPECT_DOUBLE_EQ(s.bar_forces[0].f_local[4], 8);
  EXPECT_DOUBLE_EQ(s.bar_forces[0].span_load[2][0], 2);
  EXPECT_DOUBLE_EQ(s.bar_forces[0].length, 3);
  EXPECT_DOUBLE_EQ(s.bar_forces[0].eiy, 9);
  auto twice = r.combine({{0, 1.0}, {0, 1.0}});
  EXPECT_EQ(twice->cases[0].u_full, s.u_full);
}

TEST(ResultsOps, CombineRefusals) {
  Results r = two_cases();
  EXPECT_FALSE(r.combine({{2, 1.0}}));
  EXPECT_FALSE(r.combine({}));
  Results empty;
  EXPECT_FALSE(empty.combine({{0, 1.0}}));
  r.cases[1].u_full.pop_back();  // layouts differ
  EXPECT_FALSE(r.combine({{0, 1.0}, {1, 1.0}}));
}

TEST(ResultsOps, EnvelopeBracketsAndIsNotSuperposable) {
  Results r = two_cases();
  r.cases[1].u_full[3] = NAN;
  auto env = r.envelope({{{0, 1.0}}, {{1, 1.0}}});
  ASSERT_TRUE(env);
  ASSERT_EQ(env->cases.size(), 2u);
  const auto &lo = env->cases[0], &hi = env->cases[1];
  EXPECT_TRUE(is_envelope_bound(lo) && is_envelope_bound(hi));
  EXPECT_DOUBLE_EQ(lo.u_full[3], 0.3);  // the NaN gives way
  EXPECT_DOUBLE_EQ(hi.u_full[3], 0.3);
  for (int k = 0; k < 12; ++k) {
    EXPECT_DOUBLE_EQ(lo.bar_forces[0].f_local[k], -k);
    EXPECT_DOUBLE_EQ(hi.bar_forces[0].f_local[k], k);
  }
  EXPECT_FALSE(env->combine({{0, 1.0}}));
  EXPECT_FALSE(r.envelope({}));
  EXPECT_FALSE(r.envelope({{{0, 1.0}}, {{5, 1.0}}}));
}
