// Varying sections: the only element code that evaluates section properties
// along the bar.
#include <variant>

#include "tavo/elements/bar.hpp"
#include "tavo/model/queries.hpp"

namespace tavo {

namespace {
inline double& at(Mat12& k, int i, int j) { return k[12 * i + j]; }
}  // namespace

Props section_props_at(const SectionKind& kind, double xi) {
  if (const auto* c = std::get_if<SectionConstant>(&kind)) return c->props;
  return props_at(kind, xi);
}

Mat12 varying_section_stiffness(const SectionKind& kind, double e, double g, double length) {
  double fy11 = 0, fy22 = 0, fy12 = 0;
  double fz11 = 0, fz22 = 0, fz12 = 0;
  double fa = 0, ft = 0;
  for (int i = 0; i < 8; ++i) {
    const double xi = kGauss8Xi[i];
    const Props p = section_props_at(kind, xi);
    const double wl = kGauss8W[i] * length;
    const double ay = wl / (e * p.iz);
    fy11 += (1.0 - xi) * (1.0 - xi) * ay;
    fy22 += xi * xi * ay;
    fy12 += -xi * (1.0 - xi) * ay;
    if (p.sy) {
      const double q = wl / (*p.sy * g) / (length * length);
      fy11 += q;
      fy22 += q;
      fy12 += q;
    }
    const double az = wl / (e * p.iy);
    fz11 += (1.0 - xi) * (1.0 - xi) * az;
    fz22 += xi * xi * az;
    fz12 += -xi * (1.0 - xi) * az;
    if (p.sz) {
      const double q = wl / (*p.sz * g) / (length * length);
      fz11 += q;
      fz22 += q;
      fz12 += q;
    }
    fa += wl / (e * p.sx);
    ft += wl / (g * p.ix);
  }
  Mat12 k{};
  const double a = 1.0 / fa;
  at(k, 0, 0) += a;
  at(k, 6, 6) += a;
  at(k, 0, 6) -= a;
  at(k, 6, 0) -= a;
  const double t = 1.0 / ft;
  at(k, 3, 3) += t;
  at(k, 9, 9) += t;
  at(k, 3, 9) -= t;
  at(k, 9, 3) -= t;
  add_plane_from_flexibility(k, kPlaneY, fy11, fy12, fy22, 1.0 / length);
  add_plane_from_flexibility(k, kPlaneZ, fz11, fz12, fz22, -1.0 / length);
  return k;
}

}  // namespace tavo
