// The members' own count of eigenvalues below a trial value (Wittrick and
// Williams) of one bar left on its end values: the negative pivots of its end
// values' matrix with its interior modes condensed out at the trial value,
// and its clamped own eigenvalues below it. Oracles: the member's closed
// forms, pinned with an axial force (the Rayleigh beam-column), cantilever
// and fixed at both ends (the Euler-Bernoulli roots).
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tavo/assembly/end_field_state.hpp"
#include "tavo/assembly/own_bending.hpp"

namespace tavo {
namespace {

using test::Builder;

constexpr double kE = 2.1e11, kRho = 7850.0, kL = 6.0, kA = 2e-2, kI = 2e-6;
constexpr double kPi = std::numbers::pi;
const double kPe = kPi * kPi * kE * kI / (kL * kL);

struct CountCase {
  std::string name;
  std::array<bool, 6> origin, extremity;
  double tension;  // in units of PE, tension positive
  // omega^2 of the member's first bending modes, and how near them the
  // count is taken (the roots leave out the rotary inertia, parts in 1e3).
  std::vector<double> omega2;
  double near = 1e-4;
};

// The Rayleigh beam on pinned ends under a tension T: sine modes, omega^2
// (rho A + rho I q^2) = E I q^4 + T q^2, q = k pi / L. Its interior modes
// keep the first four within parts in 1e4.
std::vector<double> pinned(double tension) {
  std::vector<double> out;
  for (int k = 1; k <= 4; ++k) {
    const double q = k * kPi / kL;
    out.push_back((kE * kI * q * q * q * q + tension * kPe * q * q) / (kRho * kA + kRho * kI * q * q));
  }
  return out;
}

// The Euler-Bernoulli beam's roots beta L: omega^2 = E I beta^4 / (rho A).
std::vector<double> of_roots(std::initializer_list<double> roots) {
  std::vector<double> out;
  for (const double r : roots) out.push_back(kE * kI * std::pow(r / kL, 4) / (kRho * kA));
  return out;
}

constexpr std::array<bool, 6> kFree{};
constexpr std::array<bool, 6> kPinned{true, true, false, false, false, false};
constexpr std::array<bool, 6> kRoller{false, true, false, false, false, false};
constexpr std::array<bool, 6> kClamped{true, true, false, false, false, true};
constexpr std::array<bool, 6> kGuided{false, true, false, false, false, true};

std::vector<CountCase> count_cases() {
  return {
      {"pinned", kPinned, kRoller, 0.0, pinned(0.0)},
      {"pinned, compressed to half its Euler load", kPinned, kRoller, -0.5, pinned(-0.5)},
      {"pinned, in tension at three Euler loads", kPinned, kRoller, 3.0, pinned(3.0)},
      {"cantilever", kClamped, kFree, 0.0, of_roots({1.875104, 4.694091, 7.854757, 10.995541, 14.137168}), 1e-2},
      // Only its axial DOF is free: every bending mode is its clamped own.
      {"fixed at both ends", kClamped, kGuided, 0.0, of_roots({4.730041, 7.853205, 10.995608, 14.137165, 17.278760}), 1e-2},
  };
}

class MembersOwnCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(MembersOwnCount, CountsTheMembersModesBelowATrialValue) {
  const CountCase& c = GetParam();
  Builder b(ModelOption::Plane);
  const Id mat = b.material(kE, 0.3, kRho);
  const Id sec = b.section(test::props(kA, 2 * kI, kI, kI));
  const Id n1 = b.node(0, 0, 0), n2 = b.node(kL, 0, 0);
  b.bar(n1, n2, sec, mat);
  b.support(n1, c.origin);
  if (c.extremity != kFree) b.support(n2, c.extremity);
  const test::Structure s = test::assemble(b.m);
  const SparseMatrix m = assemble_mass(s.elements, s.map, s.transforms).value();
  std::vector<BarGeometricForces> forces(1);
  SparseMatrix k = s.k;
  OwnBending buckling;
  if (c.tension != 0.0) {
    forces[0] = uniform_tension(s.elements[0], c.tension * kPe);
    // K - KG, as a state's modes take it.
    const SparseMatrix kg = assemble_geometric_stiffness(s.elements, s.map, forces, s.transforms).value();
    std::vector<Triplet> t = csc_triplets(s.k, kg.nnz());
    for (Triplet g : csc_triplets(kg)) t.push_back({g.row, g.col, -g.value});
    k = build_csc(s.k.rows, s.k.cols, t).value();
    buckling = own_bending(s.elements, ModelOption::Plane, forces);
  }
  const OwnBending vibration = own_bending(s.elements, ModelOption::Plane, {});
  const EndFieldState field =
      end_field_state(s.elements, s.map, s.transforms, vibration, buckling, forces, std::vector<BarPlanes>{});
  ASSERT_EQ(field.planes.size(), 1u);
  // Below the first mode nothing; just past each mode, that many. The axial
  // mode of a free end lies far above (its own frequency 95 times the
  // first).
  EXPECT_EQ(end_field_count(k, m, nullptr, field, 0.5 * c.omega2[0]), std::optional<std::size_t>(0)) << c.name;
  for (std::size_t j = 0; j < c.omega2.size(); ++j) {
    EXPECT_EQ(end_field_count(k, m, nullptr, field, (1.0 + c.near) * c.omega2[j]), std::optional<std::size_t>(j + 1))
        << c.name << " past mode " << j + 1;
    EXPECT_EQ(end_field_count(k, m, nullptr, field, (1.0 - c.near) * c.omega2[j]), std::optional<std::size_t>(j))
        << c.name << " short of mode " << j + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Members, MembersOwnCount, ::testing::ValuesIn(count_cases()),
                         [](const ::testing::TestParamInfo<CountCase>& i) {
                           std::string n;
                           for (const char ch : i.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
}  // namespace tavo
