#include "tavo/elements/mat12.hpp"

#include <cmath>

namespace tavo {

Mat12 identity_mat12() {
  Mat12 m{};
  for (int i = 0; i < 12; ++i) m[13 * i] = 1.0;
  return m;
}

Mat12 congruence_12x12(const Mat12& k, const Mat12& t) {
  Mat12 kt{};
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      double s = 0;
      for (int l = 0; l < 12; ++l) s += k[12 * i + l] * t[12 * l + j];
      kt[12 * i + j] = s;
    }
  Mat12 r{};
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      double s = 0;
      for (int l = 0; l < 12; ++l) s += t[12 * l + i] * kt[12 * l + j];
      r[12 * i + j] = s;
    }
  return r;
}

Vec12 mat12_mul_vec(const Mat12& m, const Vec12& v) {
  Vec12 r{};
  for (int i = 0; i < 12; ++i) {
    double s = 0;
    for (int j = 0; j < 12; ++j) s += m[12 * i + j] * v[j];
    r[i] = s;
  }
  return r;
}

Vec12 mat12_tmul_vec(const Mat12& m, const Vec12& v) {
  Vec12 r{};
  for (int i = 0; i < 12; ++i) {
    double s = 0;
    for (int j = 0; j < 12; ++j) s += m[12 * j + i] * v[j];
    r[i] = s;
  }
  return r;
}

Mat12 block_congruence(const Mat12& k, const std::array<const Mat3*, 4>& blocks) {
  Mat12 r{};
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      // B = k(a, b) A_b, then A_a^T B; a null block is the identity.
      double blk[9];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) blk[3 * i + j] = k[12 * (3 * a + i) + 3 * b + j];
      double kb[9];
      if (blocks[b]) {
        const Mat3& t = *blocks[b];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            kb[3 * i + j] = blk[3 * i + 0] * t[0 + j] + blk[3 * i + 1] * t[3 + j] + blk[3 * i + 2] * t[6 + j];
      } else {
        for (int i = 0; i < 9; ++i) kb[i] = blk[i];
      }
      if (blocks[a]) {
        const Mat3& t = *blocks[a];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            r[12 * (3 * a + i) + 3 * b + j] =
                t[0 + i] * kb[0 + j] + t[3 + i] * kb[3 + j] + t[6 + i] * kb[6 + j];
      } else {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) r[12 * (3 * a + i) + 3 * b + j] = kb[3 * i + j];
      }
    }
  }
  return r;
}

namespace {

// The arm block of u_end = u_node + theta x e, as a 3 x 3 acting on theta.
void arm_block(const Vec3& e, double out[9]) {
  out[0] = 0;     out[1] = e.z;   out[2] = -e.y;
  out[3] = -e.z;  out[4] = 0;     out[5] = e.x;
  out[6] = e.y;   out[7] = -e.x;  out[8] = 0;
}

}  // namespace

Mat12 offset_matrix(const RigidOffset& off) {
  Mat12 t = identity_mat12();
  double a[9], b[9];
  arm_block(off.e_or, a);
  arm_block(off.e_ex, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      t[12 * i + 3 + j] = a[3 * i + j];
      t[12 * (6 + i) + 9 + j] = b[3 * i + j];
    }
  return t;
}

Mat12 rigid_offset_transform(const std::optional<Vec3>& ecc_or, const std::optional<Vec3>& ecc_ex) {
  RigidOffset off;
  if (ecc_or) off.e_or = *ecc_or;
  if (ecc_ex) off.e_ex = *ecc_ex;
  return offset_matrix(off);
}

Mat12 offset_congruence(const Mat12& k, const RigidOffset& off) {
  // D = I + E with E non-zero only in blocks (0, 1) (arm a) and (2, 3) (arm b):
  // K D adds K(:, 0) a to column block 1 and K(:, 2) b to column block 3;
  // D^T (K D) adds a^T row block 0 to row block 1 and b^T row block 2 to row block 3.
  double arm[2][9];
  arm_block(off.e_or, arm[0]);
  arm_block(off.e_ex, arm[1]);
  Mat12 kd = k;
  for (int s = 0; s < 2; ++s) {
    const int src = 6 * s, dst = 6 * s + 3;
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 3; ++j) {
        double add = 0;
        for (int l = 0; l < 3; ++l) add += k[12 * i + src + l] * arm[s][3 * l + j];
        kd[12 * i + dst + j] += add;
      }
  }
  Mat12 r = kd;
  for (int s = 0; s < 2; ++s) {
    const int src = 6 * s, dst = 6 * s + 3;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 12; ++j) {
        double add = 0;
        for (int l = 0; l < 3; ++l) add += arm[s][3 * l + i] * kd[12 * (src + l) + j];
        r[12 * (dst + i) + j] += add;
      }
  }
  return r;
}

void add_offset_arm_geometric(Mat12& kg, const RigidOffset& off, const Vec3& ex, const ArmWorks& works) {
  // The arm end moves by u + theta x e + (theta x (theta x e)) / 2; the last
  // term, second order in the node rotation, moves the end of each stub
  // along the stub by -|e_c| |theta x n_c|^2 / 2, and the force's component
  // along the stub works on that as an axial force on a bar's w'^2. What the
  // shear of one stub and the turn about a stub couple (the twist of a
  // lateral arm with its bending) is left out, like the moment terms of the
  // member's own geometric stiffness.
  const Vec3* arms[2] = {&off.e_or, &off.e_ex};
  const double x[3] = {ex.x, ex.y, ex.z};
  for (int s = 0; s < 2; ++s) {
    const Vec3& e = *arms[s];
    const int r = 6 * s + 3;
    const double along = works[2 * s];
    if (along != 0.0)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) kg[12 * (r + i) + r + j] -= along * ((i == j ? 1.0 : 0.0) - x[i] * x[j]);
    const double across = works[2 * s + 1];
    if (across == 0.0) continue;
    const double a = e.x * ex.x + e.y * ex.y + e.z * ex.z;
    const double p[3] = {e.x - a * ex.x, e.y - a * ex.y, e.z - a * ex.z};
    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(len > 0.0)) continue;
    const double n[3] = {p[0] / len, p[1] / len, p[2] / len};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) kg[12 * (r + i) + r + j] -= across * ((i == j ? 1.0 : 0.0) - n[i] * n[j]);
  }
}

Vec12 offset_to_ends(const RigidOffset& off, const Vec12& u) {
  Vec12 r = u;
  double arm[2][9];
  arm_block(off.e_or, arm[0]);
  arm_block(off.e_ex, arm[1]);
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 3; ++i) {
      double add = 0;
      for (int l = 0; l < 3; ++l) add += arm[s][3 * i + l] * u[6 * s + 3 + l];
      r[6 * s + i] += add;
    }
  return r;
}

Vec12 offset_to_nodes(const RigidOffset& off, const Vec12& f) {
  Vec12 r = f;
  double arm[2][9];
  arm_block(off.e_or, arm[0]);
  arm_block(off.e_ex, arm[1]);
  for (int s = 0; s < 2; ++s)
    for (int j = 0; j < 3; ++j) {
      double add = 0;
      for (int l = 0; l < 3; ++l) add += arm[s][3 * l + j] * f[6 * s + l];
      r[6 * s + 3 + j] += add;
    }
  return r;
}

}  // namespace tavo
