// Modal analysis of frame models: closed-form beam frequencies, the sparse
// path against the dense one, participation and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics_fixtures.hpp"
#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/dynamics/response_spectrum.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo::analysis {
namespace {

using testing::BeamData;
using testing::beam_model;
using testing::kPin;
using testing::kRollerY;
using testing::support;

const double kPi = std::acos(-1.0);

// Simply supported Rayleigh beam (rotary inertia included): the frame's
// consistent mass carries rho I on the section rotations.
double ss_omega(const BeamData& d, int k) {
  const double a = k * kPi / d.length;
  return std::sqrt(d.e * d.iz * std::pow(a, 4) / (d.rho * d.area * (1.0 + d.iz / d.area * a * a)));
}

Model simply_supported(int n_bars, const BeamData& d = {}) {
  Model m = beam_model(ModelOption::Plane, n_bars, d);
  support(m, 1, kPin);
  support(m, n_bars + 1, kRollerY);
  return m;
}

// The same with every node held along the beam: its bars stretch between
// their ends alone, far above its bending, so that the modes a range
// returns are bending modes however far it reaches its bars' own axial
// frequencies (a bar left on its end values errs by a share of omega^2 over
// them, and a path that takes fewer modes leaves more of them).
Model held_along(int n_bars, const BeamData& d = {}) {
  Model m = beam_model(ModelOption::Plane, n_bars, d);
  support(m, 1, kPin);
  for (int i = 2; i <= n_bars; ++i) support(m, static_cast<Id>(i), {true, false, false, false, false, false});
  support(m, static_cast<Id>(n_bars + 1), {true, true, true, false, false, false});
  return m;
}

// Its bars bend between their ends on their own (they converged from above
// at the cubic's rate on their end values alone): the closed form however
// the beam is cut.
TEST(Modal, SimplySupportedBeamVibratesAtTheClosedFormHoweverCut) {
  const BeamData d;
  for (int n : {1, 4, 8, 16, 32}) {
    auto r = modal_analysis(simply_supported(n, d), {});
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    // The first bending mode is the lowest (axial modes are far higher).
    EXPECT_NEAR(r->modes[0].omega / ss_omega(d, 1), 1.0, 1e-9) << n;
  }
  auto r = modal_analysis(simply_supported(40, d), {});
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(r->modes[k - 1].omega / ss_omega(d, k), 1.0, 1e-9) << k;
}

TEST(Modal, EveryModeKeptAndMassNormalisedOnTheDensePath) {
  const Model m = simply_supported(6);
  auto r = modal_analysis(m, {});
  ASSERT_TRUE(r.ok());
  // 7 nodes x 3 DOFs less 3 supported, and the modes of the bars' own
  // bending up to what one bar resolves of its member: the cumulative ratio
  // of every direction with mass ends within the missing mass of 1.
  EXPECT_GE(r->modes.size(), 18u);
  for (std::size_t k = 1; k < r->modes.size(); ++k) EXPECT_LE(r->modes[k - 1].omega, r->modes[k].omega);
  EXPECT_EQ(r->total_mass[2], 0.0);
  EXPECT_EQ(r->cumulative_ratio.back()[2], 0.0);
  // The mass along x and y is the beam's, its supports' shares included.
  // All modes hold all of it but what the supports take directly: less than
  // the diagonal terms of their DOFs, rho A Le / 3 (the pin's dx) and
  // 156 / 420 rho A Le at each dy, and more than nothing.
  const BeamData d;
  const double le = d.length / 6, line = d.rho * d.area;
  const double held[2] = {line * le / 3, 2 * 156.0 / 420.0 * line * le};
  for (std::size_t dir : {0u, 1u}) {
    EXPECT_NEAR(r->total_mass[dir], line * d.length, 1e-12 * line * d.length) << dir;
    const double missing = missing_mass(*r, dir);
    EXPECT_GT(missing, 0.0) << dir;
    EXPECT_LT(missing, held[dir]) << dir;
    EXPECT_NEAR(r->cumulative_ratio.back()[dir], 1.0 - missing / r->total_mass[dir], 1e-10) << dir;
  }
}

// Same structure, dense and sparse paths: frequencies and shapes agree. The
// dense path bends every bar on its own; the sparse path's 16 lowest modes
// stay far below its bars' own frequencies (omega^2 / mu 3e-5), which it
// leaves on their end values and moves to their members' inertia. Held
// along the beam at every node, its bars' stretching (on its own on the
// dense path, on the end values on the sparse one) is in none of them.
TEST(Modal, SparsePathAgreesWithDensePath) {
  BeamData d;
  const Model m = held_along(150, d);  // 300 free equations
  ModalOptions dense_opts;
  ModalOptions sparse_opts;
  sparse_opts.dense_limit = 10;
  sparse_opts.first_count = 16;
  sparse_opts.max_count = 16;
  auto rd = modal_analysis(m, {}, dense_opts);
  auto rs = modal_analysis(m, {}, sparse_opts);
  ASSERT_TRUE(rd.ok());
  ASSERT_TRUE(rs.ok()) << to_string(rs.error());
  ASSERT_GE(rs->modes.size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) {
    // The dense reduction loses low-mode digits to the stiff axial modes
    // (absolute error ~ eps x the largest eigenvalue); shift-invert does not.
    // Left on their end values, the sparse path's bars missed 1e-5 of the
    // 16th frequency and of the shapes' scale.
    EXPECT_NEAR(rs->modes[k].omega / rd->modes[k].omega, 1.0, 1e-11) << k;
    EXPECT_NEAR(std::abs(rs->modes[k].participation[1]), std::abs(rd->modes[k].participation[1]), 1e-8);
    for (std::size_t j = 0; j < rd->modes[k].shape.size(); j += 41)
      EXPECT_NEAR(rs->modes[k].shape[j], rd->modes[k].shape[j], 1e-8) << k << " " << j;
  }
  EXPECT_EQ(rs->total_mass, rd->total_mass);
}

// A space beam cut into 30 bars, density everywhere: its stretching,
// torsion and bars' own modes lie more than eight decades of omega^2 above
// the first bending mode, and the reduction through the mass's factor, whose
// rounding is eps times the largest eigenvalue, left the lowest frequency of
// such a beam wrong by 6.5e-9. The dense path agrees with the shift-invert
// path to the rounding of the stiffness on a smooth mode, and keeps every
// mode it resolves.
TEST(Modal, DensePathResolvesLowModesUnderAWideSpectrum) {
  BeamData d;
  d.iy = 2e-5;
  // Bars that bend on their own on both paths (the sparse one's 16 modes
  // reach their own frequencies).
  Model m = beam_model(ModelOption::Spatiale, 30, d);
  support(m, 1, {true, true, true, true, false, false});
  support(m, 31, {false, true, true, false, false, false});
  ModalOptions sparse_opts;
  sparse_opts.dense_limit = 10;
  // 200 modes: a range that reaches every bar's own frequencies, in both
  // planes, as the dense path's does, so that both bend the same bars.
  sparse_opts.first_count = 200;
  sparse_opts.max_count = 200;
  // The bars' own unknowns (their bending, their stretching and twist)
  // take it past 1000: the dense path kept for it.
  ModalOptions dense_opts;
  dense_opts.dense_limit = 2000;
  auto rd = modal_analysis(m, {}, dense_opts);
  auto rs = modal_analysis(m, {}, sparse_opts);
  ASSERT_TRUE(rd.ok()) << to_string(rd.error());
  ASSERT_TRUE(rs.ok()) << to_string(rs.error());
  EXPECT_GE(rd->modes.size(), 300u);
  // The modes kept stop below 0.9 of the fourth own frequency of the bars'
  // twist, seven decades of omega^2 up; the pencil's own spectrum, whose
  // top sets the reduction's rounding, runs on past its bars' stretching.
  ASSERT_GT(std::pow(rd->modes.back().omega / rd->modes[0].omega, 2), 1e7);
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(rd->modes[k].omega / rs->modes[k].omega, 1.0, 1e-9) << k;
}

// The low modes of a stiff frame: the shift-invert solve satisfies
// K phi = mu M phi to a small residual relative to the mode's own forces.
TEST(Modal, SparseModesSatisfyTheEigenEquation) {
  const Model m = simply_supported(150);
  auto sys = build_dynamic_system(m);
  ASSERT_TRUE(sys.ok());
  auto r = lowest_generalized_modes(sys->k, sys->m, 8);
  ASSERT_TRUE(r.ok());
  const std::size_t n = sys->dof_map.n_free;
  std::vector<double> kp(n), mp(n);
  for (std::size_t j = 0; j < 8; ++j) {
    mat_vec(sys->k, r->modes[j].data(), kp.data());
    mat_vec(sys->m, r->modes[j].data(), mp.data());
    double res = 0, ref = 0, norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
      res += std::pow(kp[i] - r->eigenvalues[j] * mp[i], 2);
      ref += std::pow(r->eigenvalues[j] * mp[i], 2);
      norm += r->modes[j][i] * mp[i];
    }
    EXPECT_LT(std::sqrt(res / ref), 1e-7) << j;
    EXPECT_NEAR(norm, 1.0, 1e-12);
  }
}

// The sparse path keeps adding modes until 90 % of every translational mass
// is captured.
TEST(Modal, SparsePathReachesTheMassTarget) {
  const Model m = simply_supported(150);
  ModalOptions o;
  o.dense_limit = 10;
  o.first_count = 4;
  o.rigid_frequency = 1e9;
  auto r = modal_analysis(m, {}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_GE(r->cumulative_ratio.back()[1], 0.9);
  EXPECT_GE(r->cumulative_ratio.back()[0], 0.9);
  EXPECT_LT(r->modes.size(), 200u);
  // Fewer than all modes: the rest of the mass is missing.
  EXPECT_GT(missing_mass(*r, 1), 0.0);
  // Stopping at the rigid frequency instead: 4 modes already pass 10 Hz, and
  // the axial mass (first axial mode near 130 Hz) is left to missing_mass.
  o.rigid_frequency = 10.0;
  auto rigid = modal_analysis(m, {}, o);
  EXPECT_EQ(rigid->modes.size(), 4u);
  EXPECT_GT(rigid->modes.back().frequency, 10.0);
  EXPECT_NEAR(missing_mass(*rigid, 0), rigid->total_mass[0], 1e-9 * rigid->total_mass[0]);
}

// The sparse path keeps the first count, from first_count on, whose modes
// meet its rule, not the next count a doubling would reach: the dense path's
// modes (every one of them) say which count that is.
// On a beam of 150 bars (far below their own frequencies in the sparse
// runs, bending on their own in the dense one), and of 12, where the
// supports move a tenth of the mass the modes hold (the participations the
// rule reads take it), and on the same held along x at every node, where the
// sparse runs' supports take all the mass along x and their rule counts y
// alone. The dense path's range reaches the bars' own axial frequencies:
// its bars stretch between their ends on their own, so that the beam's
// axial modes are the rod's (the sparse runs', on the linear field, are
// (omega h / c)^2 / 24 high) and, held at every node, its bars still move
// along x between them, which the supports no longer take whole.
class SparseCount : public ::testing::TestWithParam<std::pair<int, bool>> {};
INSTANTIATE_TEST_SUITE_P(Modal, SparseCount,
                         ::testing::Values(std::pair{150, false}, std::pair{12, false}, std::pair{12, true}));

TEST_P(SparseCount, StopsAtTheFirstCountThatMeetsTheRule) {
  const auto [n_bars, held_along_x] = GetParam();
  Model m = simply_supported(n_bars);
  if (held_along_x)
    for (int node = 2; node <= n_bars + 1; ++node) support(m, node, {true, false, false, false, false, false});
  auto all = modal_analysis(m, {});
  ASSERT_TRUE(all.ok());
  // The rule as a sparse run reads it, over the directions its supports do
  // not take whole.
  auto first_meeting = [&](std::size_t first, double target, double rigid, const ModalResult& run) {
    std::size_t c = first;
    for (; c < all->modes.size(); ++c) {
      if (all->modes[c - 1].frequency >= rigid) break;
      bool met = true;
      for (std::size_t d = 0; d < 3; ++d)
        if (all->total_mass[d] > 0.0 && !run.supports_take_all[d] && !(all->cumulative_ratio[c - 1][d] >= target))
          met = false;
      if (met) break;
    }
    return c;
  };
  EXPECT_FALSE(all->supports_take_all[0]);
  EXPECT_GT(all->total_mass[0], 0.0);
  const BeamData beam;
  const double h = beam.length / n_bars, c = std::sqrt(beam.e / beam.rho);
  const double between_7_and_8 = 0.5 * (all->modes[6].frequency + all->modes[7].frequency);
  struct Case {
    std::size_t first;
    double target, rigid;
  };
  for (const Case& k : {Case{4, 0.9, 1e9}, Case{4, 0.8, 1e9}, Case{1, 0.99, between_7_and_8},
                        Case{9, 0.99, between_7_and_8}, Case{12, 0.5, 1e9}}) {
    ModalOptions o;
    o.dense_limit = 10;
    o.first_count = k.first;
    o.max_count = std::min<std::size_t>(100, all->modes.size() - 1);  // the block Lanczos path, not the dense pencil
    o.mass_target = k.target;
    o.rigid_frequency = k.rigid;
    auto r = modal_analysis(m, {}, o);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    if (held_along_x && k.first == 12) {
      // Twelve modes reach the bars' own stretching between their held
      // nodes: the run takes it, the supports no longer take x whole, and
      // its x share lies on twelve like bars at one frequency, whose basis
      // a count cuts through otherwise than the dense path's whole cluster.
      // The frequencies are still the dense path's.
      EXPECT_FALSE(r->supports_take_all[0]);
      for (std::size_t j = 0; j < r->modes.size(); ++j)
        EXPECT_NEAR(r->modes[j].omega / all->modes[j].omega, 1.0, 1e-7) << j;
      continue;
    }
    EXPECT_EQ(r->supports_take_all[0], held_along_x) << k.first << " " << k.target << " " << k.rigid;
    const std::size_t want = first_meeting(k.first, k.target, k.rigid, *r);
    ASSERT_LT(want, o.max_count);
    EXPECT_EQ(r->modes.size(), want) << k.first << " " << k.target << " " << k.rigid;
    for (std::size_t j = 0; j < r->modes.size(); ++j) {
      const double ratio = r->modes[j].omega / all->modes[j].omega;
      if (all->modes[j].effective_mass[0] > 1e-9 * all->total_mass[0]) {  // an axial mode
        // As the dense path's where the run's range reaches the bars' own
        // stretching, else high by the linear field's error.
        const double high = std::pow(all->modes[j].omega * h / c, 2) / 24;
        EXPECT_TRUE(std::abs(ratio - 1.0) < 1e-7 || std::abs(ratio - 1.0 - high) < 0.05 * high) << j << " " << ratio;
        EXPECT_NEAR(r->modes[j].effective_mass[0], all->modes[j].effective_mass[0], 1e-3 * all->total_mass[0]) << j;
      } else {
        EXPECT_NEAR(ratio, 1.0, 1e-7) << j;
      }
      EXPECT_NEAR(r->modes[j].effective_mass[1], all->modes[j].effective_mass[1], 1e-7 * all->total_mass[1]) << j;
    }
  }
}

TEST(Modal, NodalMassesAddUpAndBlocksMatchDiagonals) {
  Model m = simply_supported(6);
  const std::vector<NodalMass> two{{4, {100, 200, 0, 0, 0, 5}}, {4, {50, 25, 0, 0, 0, 1}}};
  const std::vector<NodalMass> one{{4, {150, 225, 0, 0, 0, 6}}};
  auto a = modal_analysis(m, two);
  auto b = modal_analysis(m, one);
  for (std::size_t k = 0; k < a->modes.size(); ++k) EXPECT_NEAR(a->modes[k].omega / b->modes[k].omega, 1.0, 1e-12);
  NodalMassBlock blk{4, {}};
  blk.m[0][0] = 150;
  blk.m[1][1] = 225;
  blk.m[5][5] = 6;
  const std::vector<NodalMassBlock> blocks{blk};
  auto c = modal_analysis_full(m, blocks);
  for (std::size_t k = 0; k < a->modes.size(); ++k) EXPECT_NEAR(c->modes[k].omega / b->modes[k].omega, 1.0, 1e-12);
  EXPECT_NEAR(b->total_mass[0] - a->total_mass[0], 0.0, 1e-9);
}

TEST(Modal, RotatedSupportFrameKeepsTheGroundMotionGlobal) {
  // Support frame turned 90 degrees at a node with a big lumped mass: its
  // support-frame dx is the global y. The mass moving with a ground motion
  // along global x must be the same as without the frame.
  Model plain = simply_supported(4);
  Model turned = plain;
  for (Support& s : turned.supports) s.rot_alpha = kPi / 2;
  // Rollers blocking global y in the turned frame block support-frame dx.
  turned.supports[1].blocked = {true, false, true, false, false, false};
  turned.supports[0].blocked = kPin;
  const std::vector<NodalMass> mass{{3, {1000, 1000, 0, 0, 0, 0}}};
  auto a = modal_analysis(plain, mass);
  auto b = modal_analysis(turned, mass);
  ASSERT_TRUE(a.ok() && b.ok());
  for (int d : {0, 1}) EXPECT_NEAR(a->total_mass[d], b->total_mass[d], 1e-9 * a->total_mass[d]) << d;
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(a->modes[k].omega, b->modes[k].omega, 1e-8 * a->modes[k].omega);
    EXPECT_NEAR(a->modes[k].effective_mass[1], b->modes[k].effective_mass[1], 1e-6 * a->total_mass[1] + 1e-9);
    // Shapes in global axes at the turned end node (5): dy is zero there.
    EXPECT_NEAR(b->modes[k].shape[6 * 4 + 1], 0.0, 1e-12);
  }
}

TEST(Modal, Refusals) {
  {
    Model m = simply_supported(4);
    m.cables.push_back(CableElement{1, 1, 2, 1.0, 1e6, 0.0});
    m.bars.clear();  // also invalid: the cable refusal comes first
    auto r = modal_analysis(m, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(to_string(r.error()).rfind("model carries cable elements, which modal analysis (consistent-mass "
                                         "eigenproblem) does not take",
                                         0),
              0u);
    auto f = modal_analysis_full(m, {});
    EXPECT_NE(to_string(f.error()).find("(full-block consistent-mass eigenproblem)"), std::string::npos);
  }
  {
    Model m = simply_supported(4);
    m.materials[0].rho.reset();
    EXPECT_EQ(to_string(modal_analysis(m, {}).error()),
              "assembly error: unsupported: modal: mass matrix not positive-definite (define \xCF\x81 or nodal mass)");
    EXPECT_EQ(to_string(modal_frequencies(m).error()),
              "assembly error: unsupported: modal: mass matrix not positive-definite (define \xCF\x81 on materials)");
    ModalOptions sparse;
    sparse.dense_limit = 3;
    EXPECT_EQ(to_string(modal_analysis(m, {}, sparse).error()),
              "assembly error: unsupported: modal: mass matrix not positive-definite (define \xCF\x81 or nodal mass)");
  }
  {
    const std::vector<NodalMass> ghost{{99, {0, 0, 0, 0, 0, 0}}};
    EXPECT_EQ(to_string(modal_analysis(simply_supported(4), ghost).error()),
              "assembly error: unsupported: modal: nodal mass on missing node 99");
  }
}

// Two spans pinned at one end, hinged between them and on a roller in line
// at the other: held as a whole, the halves fold about the hinge. Loaded at
// the hinge so that the static pipeline refuses it too.
Model folding(int per, const BeamData& d) {
  Model m = beam_model(ModelOption::Plane, 2 * per, d);
  m.bars[per - 1].releases.rz_ex = true;
  support(m, 1, kPin);
  support(m, 2 * per + 1, kRollerY);
  m.load_cases.push_back(LoadCase{1, std::nullopt, {NodalForce{per + 1, 0.0, -1e3}}});
  return m;
}

TEST(Modal, AMechanismIsRefusedOnBothPathsAsTheStaticPipelineNamesIt) {
  // Rounding leaves the folding pivot zero, negative or small and positive
  // as the stiffness and the mesh vary; the sparse path sees it in its own
  // factor at the zero shift, the dense path in the static pipeline's, and
  // each refuses it in the static pipeline's words.
  ModalOptions sparse;
  sparse.dense_limit = 3;
  int round_off = 0;
  for (double e : {30e9, 35e9, 70e9, 210e9})
    for (double iz : {1e-5, 8.36e-5, 0.1})
      for (int per = 1; per <= 6; ++per) {
        BeamData d;
        d.e = e;
        d.iz = iz;
        const Model m = folding(per, d);
        auto statics = solve_static(m);
        ASSERT_FALSE(statics.ok());
        const std::string s = to_string(statics.error());
        const std::size_t at = s.rfind(" at node ");
        ASSERT_NE(at, std::string::npos) << s;
        const std::string site = s.substr(at);
        for (const ModalOptions& o : {ModalOptions{}, sparse}) {
          auto modes = modal_analysis(m, {}, o);
          auto omegas = modal_frequencies(m, o);
          ASSERT_FALSE(modes.ok()) << per << " " << e << " " << iz;
          ASSERT_FALSE(omegas.ok());
          const std::string t = to_string(modes.error());
          EXPECT_EQ(t, to_string(omegas.error()));
          EXPECT_EQ(t.rfind("solve error: matrix not positive-definite (", 0), 0u) << t;
          EXPECT_EQ(t.substr(t.size() - site.size()), site) << t << "\n" << s;
          EXPECT_NE(t.find("); check for a mechanism / unrestrained DOF at node "), std::string::npos) << t;
          EXPECT_EQ(t, s);
        }
        round_off += s.find("the round-off of zero") != std::string::npos;
      }
  // Both ways in which rounding shows a mechanism were met.
  EXPECT_GT(round_off, 0);
}

// A grillage node at the corner of two clamped links released in bending at
// both ends, drawn turned by `angle` about Z: nothing holds its drop. The
// links' torsion holds its rotations, so that its diagonal term along Z is
// nothing but the releases' rounding, of either sign.
Model corner_node(double angle) {
  Model m = beam_model(ModelOption::Grill, 2);
  const double c = std::cos(angle), s = std::sin(angle), l = 5.0;
  m.nodes[1].pos = {l * c, l * s, 0.0};
  m.nodes[2].pos = {l * c - l * s, l * s + l * c, 0.0};
  for (Bar& b : m.bars) b.releases.ry_or = b.releases.ry_ex = true;
  support(m, 1, testing::kClamp);
  support(m, 3, testing::kClamp);
  return m;
}

TEST(Modal, ANodeThatReleasesLeaveFreeIsRefusedAtEveryAngleOnBothPaths) {
  // Judged against that diagonal alone, its pivot passed at most angles, on
  // the sparse path in the pencil's own factor too: a first mode of 3e-7
  // rad/s carrying the node's mass.
  ModalOptions sparse;
  sparse.dense_limit = 3;
  for (int k = 0; k < 24; ++k) {
    const Model m = corner_node(k * M_PI / 12.0);
    for (const ModalOptions& o : {ModalOptions{}, sparse}) {
      auto omegas = modal_frequencies(m, o);
      ASSERT_FALSE(omegas.ok()) << k << " " << omegas.value()[0];
      const std::string t = to_string(omegas.error());
      EXPECT_EQ(t.rfind("solve error: matrix not positive-definite (", 0), 0u) << t;
      EXPECT_TRUE(t.ends_with("; check for a mechanism / unrestrained DOF at node 2, DOF dz")) << t;
    }
  }
}

TEST(Modal, ARotationNoBarHoldsIsNoMode) {
  // Both bars at the middle node released about z, no density, the mass
  // lumped on the translations: held by neither matrix, that rotation moves
  // nothing and the modes are those of the node held against turning.
  BeamData d;
  d.rho = 0.0;
  Model m = beam_model(ModelOption::Plane, 4, d);
  m.bars[1].releases.rz_ex = true;
  m.bars[2].releases.rz_or = true;
  support(m, 1, testing::kClamp);
  support(m, 5, testing::kClamp);
  Model held = m;
  support(held, 3, {false, false, false, false, false, true});
  std::vector<NodalMass> lumped;
  for (std::uint64_t n = 2; n <= 4; ++n) lumped.push_back({n, {100.0, 100.0, 100.0, 0.0, 0.0, 0.0}});
  ModalOptions sparse;
  sparse.dense_limit = 3;
  for (const ModalOptions& o : {ModalOptions{}, sparse}) {
    auto r = modal_analysis(m, lumped, o);
    auto h = modal_analysis(held, lumped, o);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    ASSERT_TRUE(h.ok()) << to_string(h.error());
    ASSERT_EQ(r->modes.size(), h->modes.size());
    for (std::size_t k = 0; k < r->modes.size(); ++k) {
      EXPECT_EQ(r->modes[k].omega, h->modes[k].omega) << k;
      EXPECT_EQ(r->modes[k].shape[6 * 2 + 5], 0.0) << k;  // the joint's own rotation reads zero
    }
  }
  // A rotary inertia on that rotation would have nothing to vibrate against.
  lumped[1].m[5] = 1.0;
  auto r = modal_analysis(m, lumped);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()),
            "assembly error: unsupported: modal: the nodal mass of node 3 acts on the rotation rz of node 3, which no "
            "bar holds (every bar at the joint is pinned about it), a motion of no frequency: hold the rotation rz of "
            "node 3 with a support or a spring, or leave its rotary inertia out");
}

TEST(Modal, FrequenciesOnlyMatchTheFullAnalysis) {
  const Model m = simply_supported(10);
  auto w = modal_frequencies(m);
  auto r = modal_analysis(m, {});
  ASSERT_EQ(w->size(), r->modes.size());
  for (std::size_t k = 0; k < w->size(); ++k) EXPECT_NEAR((*w)[k], r->modes[k].omega, 1e-9 * r->modes[k].omega);
}

TEST(ModalQueries, SelectionAndDamping) {
  ModalResult r;
  // x reaches 0.9 at mode 4, y at mode 2, z has no mass.
  const double x[4] = {0.5, 0.2, 0.1, 0.15}, y[4] = {0.3, 0.65, 0.03, 0.01};
  r.total_mass = {10, 10, 0, 1, 1, 1};
  std::array<double, 6> cum{};
  for (int k = 0; k < 4; ++k) {
    ModeData md;
    md.frequency = k + 1.0;
    md.mass_ratio = {x[k], y[k], 0, 0, 0, 0};
    md.effective_mass = {10 * x[k], 10 * y[k], 0, 0, 0, 0};
    cum[0] += x[k];
    cum[1] += y[k];
    r.modes.push_back(md);
    r.cumulative_ratio.push_back(cum);
  }
  const std::vector<std::uint64_t> xyz{0, 1, 2};
  EXPECT_EQ(select_modes_by_ratio(r, 0.9, xyz), 2u);
  EXPECT_EQ(select_modes_each_direction(r, 0.9, xyz), 4u);
  EXPECT_EQ(select_modes_by_ratio(r, 2.0, xyz), 4u);
  EXPECT_EQ(select_modes_by_ratio(r, 0.9, std::vector<std::uint64_t>{7}), 4u);
  EXPECT_EQ(select_modes_each_direction(r, 0.9, std::vector<std::uint64_t>{7}), 0u);
  EXPECT_EQ(select_modes_by_frequency(r, 0.5), 0u);
  EXPECT_EQ(select_modes_by_frequency(r, 3.0), 3u);
  const std::vector<double> ratios{0.02, 0.05};
  EXPECT_NEAR(average_modal_damping(r, ratios, 0).value(), (0.02 * 5 + 0.05 * 2) / 7, 1e-15);
  EXPECT_EQ(average_modal_damping(r, ratios, 7).value(), 0.0);
  EXPECT_NEAR(average_modal_damping(r, ratios, 2).value(), 0.035, 1e-15);
  const std::vector<double> bad{0.02, std::nan("")};
  EXPECT_EQ(average_modal_damping(r, bad, 0).error(),
            "ratios[1] must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) (got NaN)");
  EXPECT_NEAR(missing_mass(r, 0), 10 - 9.5, 1e-12);
  EXPECT_EQ(missing_mass(r, 2), 0.0);
  EXPECT_EQ(check_direction(6).error(), "direction 6 must be a global DOF 0..5 (dx, dy, dz, rx, ry, rz)");
  EXPECT_TRUE(check_direction(5).ok());
}

}  // namespace
}  // namespace tavo::analysis
