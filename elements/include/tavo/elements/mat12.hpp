#pragma once
// Fixed-size kernels of the two-node bar: 12 x 12 matrices and 12-vectors in
// the local DOF order (dx, dy, dz, rx, ry, rz of the origin end, then of the
// extremity end), stored row by row (entry (i, j) at 12 i + j). Everything
// here is stack-only: element work never touches the heap.
#include <array>
#include <optional>

#include "tavo/model/model.hpp"

namespace tavo {

using Mat12 = std::array<double, 144>;
using Vec12 = std::array<double, 12>;
using Mat6 = std::array<double, 36>;
// Rows of a 3 x 3 rotation, row-major.
using Mat3 = std::array<double, 9>;

inline constexpr Mat12 zero_mat12() { return Mat12{}; }
Mat12 identity_mat12();

// t^T k t as a full dense product (first k t, then t^T times it).
Mat12 congruence_12x12(const Mat12& k, const Mat12& t);

// m v.
Vec12 mat12_mul_vec(const Mat12& m, const Vec12& v);

// m^T v.
Vec12 mat12_tmul_vec(const Mat12& m, const Vec12& v);

// Congruence with a block-diagonal transform diag(A0, A1, A2, A3) of 3 x 3
// blocks: result block (a, b) = A_a^T k(a, b) A_b. This is the shape of every
// frame rotation (bar axes, support frames), so it costs 16 small products
// instead of two dense 12 x 12 ones.
Mat12 block_congruence(const Mat12& k, const std::array<const Mat3*, 4>& blocks);

// Rigid end offsets: the node-to-element-end arms in global axes, an absent
// offset being a zero arm. The element end moves with its node as a rigid
// body: u_end = u_node + theta_node x e, rotations unchanged.
struct RigidOffset {
  Vec3 e_or{}, e_ex{};
};

// The arms of a bar, zero where it has no offset.
inline RigidOffset bar_rigid_offset(const Bar& b) {
  return {b.ecc_or.value_or(Vec3{}), b.ecc_ex.value_or(Vec3{})};
}

// The 12 x 12 transform D (node DOFs -> element-end DOFs, global axes).
Mat12 rigid_offset_transform(const std::optional<Vec3>& ecc_or, const std::optional<Vec3>& ecc_ex);
Mat12 offset_matrix(const RigidOffset& off);

// D^T k D using the sparsity of D (identity plus two 3 x 3 arm blocks).
Mat12 offset_congruence(const Mat12& k, const RigidOffset& off);
// D u: element-end displacements from node displacements.
Vec12 offset_to_ends(const RigidOffset& off, const Vec12& u_nodes);
// D^T f: node loads from element-end loads (adds the moment e x f of each end).
Vec12 offset_to_nodes(const RigidOffset& off, const Vec12& f_ends);

// What the member's end forces work along its arms, which the arms' geometric
// stiffness is built from: at the origin, then at the extremity, the work
// f . e_along of the end force f on the arm's part along the member and
// f . e_across on its part across it (f the force the node applies to the
// member through the arm, so a member in tension pulls its arms' ends
// towards each other). Zero where there is no arm.
using ArmWorks = std::array<double, 4>;

// Adds to kg (global node DOFs) the geometric stiffness of the arms of a
// member along ex: each arm turns rigidly with its node and carries the
// member's end force, as a stub along the member and a stub across it would,
// each turning the line of action of the force component along it like a
// rigid bar of its length: -(f . e_c)(I - n_c n_c^T) on the node's
// rotations, n_c the stub's direction. So the member's axial force turns
// with the arm's length along the member, and its shear with the length
// across it (a deck sitting on its bearings through lateral arms).
void add_offset_arm_geometric(Mat12& kg, const RigidOffset& off, const Vec3& ex, const ArmWorks& works);

}  // namespace tavo
