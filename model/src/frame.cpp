/*
 * Derives a bar's length and right-handed unit axes from its chord vector: x follows the chord, z
 * starts as close to global Z as it can, and beta then turns y and z about x.
 */
#include <cmath>

#include "tavo/model/model.hpp"

namespace tavo {

namespace {
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
}  // namespace

std::optional<BarAxes> bar_axes(const Vec3& d, double beta) {
  const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (len <= 2.220446049250313e-16) return std::nullopt;
  const Vec3 ex{d.x / len, d.y / len, d.z / len};
  // Global Z made normal to the chord is the reference for ez.
  const double exz = ex.z;
  const Vec3 v{0.0 - exz * ex.x, 0.0 - exz * ex.y, 1.0 - exz * ex.z};
  const double vn = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  Vec3 ey0, ez0;
  // A vertical chord leaves no usable v, so global Y steps in: ex = (0, 0, 1) gives ez0 = (-1, 0,
  // 0).
  if (vn < 1e-9) {
    ey0 = {0.0, 1.0, 0.0};
    ez0 = cross(ex, ey0);
  } else {
    ez0 = {v.x / vn, v.y / vn, v.z / vn};
    ey0 = cross(ez0, ex);
  }
  const double s = std::sin(beta), c = std::cos(beta);
  BarAxes f;
  f.length = len;
  f.x = ex;
  f.y = {c * ey0.x + s * ez0.x, c * ey0.y + s * ez0.y, c * ey0.z + s * ez0.z};
  f.z = {c * ez0.x - s * ey0.x, c * ez0.y - s * ey0.y, c * ez0.z - s * ey0.z};
  return f;
}

}  // namespace tavo
