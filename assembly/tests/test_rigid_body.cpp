// The rigid-body check against the stiffness it stands for: a structure is
// refused exactly when its assembled stiffness has a zero-energy motion, and
// the node and DOF it names move in that motion.
#include <Eigen/Dense>

#include <functional>
#include <string>

#include "fixture.hpp"
#include "tavo/assembly/rigid_body.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::maps_of;

// Blocks no DOF, for supports that act through their springs alone.
constexpr std::array<bool, 6> kNone{};

// A straight deck of four 5 m bars along x with the given section on every
// bar; `hold` adds what holds it.
struct Case {
  const char* name;
  ModelOption option;
  std::function<void(Builder&, const std::vector<Id>&)> hold;
};

// hold runs last because some cases edit the bars, which must exist by then. All nodes lie on the
// x axis, so bearings in line leave the twist about that axis free.
Model deck(const Case& c) {
  Builder b(c.option);
  const Id mat = b.material(210e9, 0.3);
  const Id sec = b.section(test::props(5.38e-3, 2.0e-7, 6.04e-6, 8.36e-5));
  std::vector<Id> nodes;
  for (int i = 0; i <= 4; ++i) nodes.push_back(b.node(5.0 * i, 0.0, 0.0));
  for (int i = 0; i < 4; ++i) b.bar(nodes[i], nodes[i + 1], sec, mat);
  c.hold(b, nodes);
  return b.m;
}

// Turns a list of component indices, 0 to 5 for dx, dy, dz, rx, ry, rz, into blocking flags.
std::array<bool, 6> dofs(std::initializer_list<int> list) {
  std::array<bool, 6> d{};
  for (int k : list) d[k] = true;
  return d;
}

// Adds a spring on one component and returns the support, so that a caller can still turn its
// axes.
Support& elastic(Builder& b, Id node, int comp, double k) {
  SupportElasticDiag d;
  d.k[comp] = k;
  return b.support(node, kNone, d);
}

// No case states whether it is held: the eigenvalues of its stiffness decide that in the test.
const Case kCases[] = {
    {"plane rollers", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({1}));
       b.support(n[4], dofs({1}));
     }},
    {"plane pin and roller", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({0, 1}));
       b.support(n[4], dofs({1}));
     }},
    {"plane roller in line with the pin", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       // Blocking dx at both ends leaves the rotation about the pin free, since that motion moves
       // the far node along y.
       b.support(n[0], dofs({0, 1}));
       b.support(n[4], dofs({0}));
     }},
    {"plane roller tilted off the pin's line", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({0, 1}));
       // A turn of 1e-3 is enough: a rotation t about the pin moves the far node by 20 t along y,
       // of which about 0.02 t lies along the blocked axis.
       b.support(n[4], dofs({0})).rot_alpha = 1e-3;
     }},
    {"plane rollers and a spring along x", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({1}));
       b.support(n[4], dofs({1}));
       elastic(b, n[2], 0, 1e6);
     }},
    {"plane turned spring on one node", ModelOption::Plane,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({0, 1}));
       elastic(b, n[4], 0, 1e6).rot_alpha = 0.5;
     }},
    {"plane bed along y alone", ModelOption::Plane,
     [](Builder& b, const auto&) {
       // The bed resists y and, being spread along the deck, rotation too, but nothing stops the
       // slide along x.
       for (Bar& bar : b.m.bars) bar.soil = SoilProps{0.0, 1e5, 0.0, 0.0};
     }},
    {"plane bed in zones, axial and lateral", ModelOption::Plane,
     [](Builder& b, const auto&) {
       // Neither bed holds the deck alone; the axial one on one bar and the lateral one on another
       // do so together.
       b.m.bars[1].soil_zones = {{SoilProps{1e5, 0.0, 0.0, 0.0}, 2.0}, {SoilProps{}, 5.0}};
       b.m.bars[3].soil_zones = {{SoilProps{}, 4.0}, {SoilProps{0.0, 1e5, 0.0, 0.0}, 5.0}};
     }},
    {"space bearings in line", ModelOption::Spatiale,
     [](Builder& b, const auto& n) {
       for (int k : {0, 2, 4}) b.support(n[k], dofs({1, 2}));
     }},
    {"space bearings in line and a twist bed", ModelOption::Spatiale,
     [](Builder& b, const auto& n) {
       for (int k : {0, 2, 4}) b.support(n[k], dofs({0, 1, 2}));
       b.m.bars[2].soil = SoilProps{0.0, 0.0, 0.0, 1e4};
     }},
    {"space coupled spring holding a twist with a slide", ModelOption::Spatiale,
     [](Builder& b, const auto& n) {
       for (int k : {0, 4}) b.support(n[k], dofs({1, 2}));
       SupportElasticFull f;
       // These terms form the block 1e6 * [[1, 1], [1, 1]], which has rank one: a slide of 1 with
       // a twist of -1 costs no energy, so the deck is still free.
       f.k[0] = f.k[3] = f.k[15] = 1e6;  // K00, K30 and K33: x and twist together
       b.support(n[2], kNone, f);
     }},
    {"grill bearings in line", ModelOption::Grill,
     [](Builder& b, const auto& n) {
       for (int k : {0, 2, 4}) b.support(n[k], dofs({2}));
     }},
    {"grill bearing holding the twist", ModelOption::Grill,
     [](Builder& b, const auto& n) {
       b.support(n[0], dofs({2, 3}));
       b.support(n[4], dofs({2}));
     }},
};

class RigidBody : public ::testing::TestWithParam<Case> {};

TEST_P(RigidBody, RefusesExactlyWhenTheStiffnessHasAZeroEnergyMotionThroughTheNamedDof) {
  const Model m = deck(GetParam());
  const test::Structure s = test::assemble(m);
  // The stiffness is symmetric, so the storage order of the dense array does not matter.
  const Eigen::MatrixXd k = Eigen::Map<const Eigen::MatrixXd>(to_dense(s.k).data.data(), s.map.n_free, s.map.n_free);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(k);
  const Eigen::VectorXd lambda = eig.eigenvalues();
  // Eigenvalues come in ascending order, so lambda(0) is the lowest. It is judged against the
  // largest one, as rounding leaves a zero mode slightly off zero, on either side.
  const double top = lambda.cwiseAbs().maxCoeff();
  const auto held = check_rigid_body_restraint(m, s.maps);
  EXPECT_EQ(held.ok(), lambda(0) > 1e-12 * top) << "lowest eigenvalue " << lambda(0) / top;
  if (held.ok()) return;
  const auto& free = std::get<model_error::UnrestrainedRigidBody>(held.error());
  // The error gives a node id; its position leads to the equation number, which is the row in the
  // eigenvectors.
  const std::size_t node = *s.maps.nodes.find(free.node);
  const auto eq = s.map.dofs[6 * node + free.dof];
  ASSERT_TRUE(eq.has_value()) << "the named DOF is blocked";
  // With several free motions the solver may return any basis of them, but the sum of squares over
  // that basis does not change. A pure slide shared by five nodes gives each dx a share of 0.2.
  double share = 0;
  for (Eigen::Index j = 0; j < lambda.size() && lambda(j) <= 1e-12 * top; ++j)
    share += eig.eigenvectors()(static_cast<Eigen::Index>(*eq), j) * eig.eigenvectors()(static_cast<Eigen::Index>(*eq), j);
  EXPECT_GT(share, 1e-4) << "node " << free.node << " DOF " << free.dof;
}

INSTANTIATE_TEST_SUITE_P(Cases, RigidBody, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  // Test names may hold only letters, digits and underscores, so spaces, commas and apostrophes
  // are replaced. The cast keeps isalnum defined for negative char values.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// A cable ties the part it hangs to the node it comes from: a deck with no
// bearing of its own, hung from a fixed anchor, is not refused here (the
// cable drivers weigh what the cable holds); without the cable it is.
TEST(RigidBodyCables, ACableTiesItsPartToAnAnchoredNode) {
  Builder b(ModelOption::Spatiale);
  const Id mat = b.material(210e9, 0.3);
  const Id sec = b.section(test::props(5.38e-3, 2.0e-7, 6.04e-6, 8.36e-5));
  const Id a = b.node(0.0, 0.0, 0.0), c = b.node(10.0, 0.0, 0.0);
  b.bar(a, c, sec, mat);
  const Id anchor = b.node(5.0, 0.0, 20.0);
  b.fix(anchor);
  // The fixed anchor does not help yet, because no element joins it to the bar.
  EXPECT_EQ(to_string(check_rigid_body_restraint(b.m, maps_of(b.m)).error()),
            "no support, spring or Winkler foundation restrains a rigid-body motion of the structure (singular "
            "stiffness): unrestrained DOF at node 1, DOF dx");
  b.m.cables.push_back(CableElement{1, anchor, a, 20.0, 1e8, 100.0});
  EXPECT_TRUE(check_rigid_body_restraint(b.m, maps_of(b.m)).ok());
}

}  // namespace
}  // namespace tavo
