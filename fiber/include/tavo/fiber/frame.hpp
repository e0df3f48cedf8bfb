#pragma once
// Force-based (flexibility) fibre frame element, small displacements.
//
// Equilibrium inside the bar is exact: the section forces are linear in six
// basic forces q = [N, T, Mz1, Mz2, My1, My2] (the natural system without
// rigid-body modes), so only compatibility is iterated. Axial force and
// bending come from fibre sections at integration stations (Gauss-Lobatto
// stations for distributed plasticity, or one section standing for a plastic
// hinge of given length); torsion and the optional shear deformation stay
// elastic.
//
// Basic deformations v, each the work conjugate of the force in the same row:
//   N   ux2 - ux1                 T   rx2 - rx1
//   Mz1 rz1 - (uy2 - uy1)/L       Mz2 rz2 - (uy2 - uy1)/L
//   My1 ry1 + (uz2 - uz1)/L       My2 ry2 + (uz2 - uz1)/L
// in the bar's local axes. In the element's sign the bending moments along
// the bar are Mz(xi) = -(1 - xi) Mz1 + xi Mz2 and My(xi) = -(1 - xi) My1 +
// xi My2; the section engine measures Mz as sum(y*s*A), the opposite sign, so
// a station receives the targets (N, -Mz(xi), My(xi)).
//
// Everything is a function of its arguments: an element is built once and
// only read afterwards; each state determination starts from the caller's
// last state and returns a new one.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavo/elements/mat12.hpp"
#include "tavo/fiber/engine.hpp"
#include "tavo/fiber/records.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::fiber {

using Matrix6 = std::array<double, 36>;  // row-major, in the order of q
using Vector6 = std::array<double, 6>;

// An integration station: relative abscissa and weight (m).
struct Station {
  double xi = 0.0;
  double weight = 0.0;
};

struct FiberElement {
  std::vector<Station> stations;  // ascending xi
  std::vector<Fiber> fibers;
  std::vector<AmbientLaw> laws;
  double length = 0.0;
  Matrix6 f0{};  // constant flexibility of torsion and shear
  // Inverse of the sup-tangent section matrix: the flexibility a station
  // falls back on when its own tangent is singular (plateau everywhere).
  Matrix3 k0_inverse{};
};

struct FiberElementState {
  std::vector<SectionState> stations;  // one per station, station order
  Vector6 q{};
  Matrix6 k{};  // consistent basic stiffness: inverse of the flexibility at q
  std::uint64_t iterations = 0;
};

namespace element_error {
struct BadInput {
  std::string_view text;
};
struct SectionFailure {
  FiberEngineError error;
};
struct SingularElasticFlexibility {};
struct StateNotConverged {
  std::uint64_t iterations;
};
}  // namespace element_error

using FiberElementError = std::variant<element_error::BadInput, element_error::SectionFailure,
                                       element_error::SingularElasticFlexibility, element_error::StateNotConverged>;
std::string to_string(const FiberElementError& e);
namespace element_error {
using ::tavo::fiber::to_string;
}

// Stations of a rule for a bar of length `length` (the rule already checked).
std::vector<Station> integration_stations(const IntegrationRule& rule, double length);

// gj = G J; gasy = G Asy and gasz = G Asz only where the section has the
// shear area (absent: no shear deformation in that plane).
Result<FiberElement, FiberElementError> fiber_element_build(double length, double gj, std::optional<double> gasy,
                                                            std::optional<double> gasz, const IntegrationRule& rule,
                                                            std::vector<Fiber> fibers, std::vector<AmbientLaw> laws);

// Basic forces compatible with the basic deformations v, starting from
// `previous` (zero forces and zero planes when none). `section_options` go to
// every station; `element_options` steer the iteration on q.
Result<FiberElementState, FiberElementError> fiber_element_state(const FiberElement& element, const Vector6& v,
                                                                 const FiberElementState* previous,
                                                                 const SectionStateOptions& section_options,
                                                                 const SectionStateOptions& element_options);

std::vector<double> fiber_element_station_xi(const FiberElement& element);

// One pass over the stations at given basic forces: the element flexibility
// F(q), the deformations v(q) compatible with the section states, and the
// states themselves. Warm planes, when given, start the stations' iterations.
struct SectionPass {
  Matrix6 flexibility{};
  Vector6 deformations{};
  std::vector<SectionState> stations;
};
Result<SectionPass, FiberEngineError> fiber_element_section_pass(const FiberElement& element, const Vector6& q,
                                                                 std::span<const SectionState> warm,
                                                                 const SectionStateOptions& section_options);

// 12 x 12 local tangent T^T k T of the basic stiffness k.
Mat12 basic_to_local_tangent(double length, const Matrix6& k);
// Local end forces T^T q (node 1 then node 2: ux, uy, uz, rx, ry, rz).
Vec12 basic_to_local_forces(double length, const Vector6& q);
// Basic deformations T u of the 12 local end displacements.
Vector6 local_to_basic_deformations(double length, const Vec12& u);
// Lambda^T K Lambda with Lambda = diag(R, R, R, R), R's rows the local axes.
Mat12 fiber_element_to_global(const Mat3& rotation, const Mat12& k_local);

// ---------------------------------------------------------------- 6x6 LU

// Gaussian elimination with partial pivoting; singular when a pivot is at
// most 1e-14 times the largest entry (the same rule as lu3_factor).
struct Lu6 {
  Matrix6 lu{};
  std::array<int, 6> perm{};
};
std::optional<Lu6> lu6_factor(const Matrix6& a);
Vector6 lu6_solve(const Lu6& f, const Vector6& b);
std::optional<Matrix6> inverse6(const Matrix6& a);
std::optional<Matrix3> inverse3(const Matrix3& a);

}  // namespace tavo::fiber
