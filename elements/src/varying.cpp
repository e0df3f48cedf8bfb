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

std::shared_ptr<const VaryingSection> varying_section(const SectionKind& kind, double e, double g) {
  if (std::holds_alternative<SectionConstant>(kind)) return nullptr;
  return std::make_shared<const VaryingSection>(VaryingSection{kind, e, g});
}

VaryingFlexibility varying_section_flexibility(const SectionKind& kind, double e, double g, double length) {
  VaryingFlexibility f;
  PlaneFlexibility& y = f.y;
  PlaneFlexibility& z = f.z;
  for (int i = 0; i < 8; ++i) {
    const double xi = kGauss8Xi[i];
    const Props p = section_props_at(kind, xi);
    const double wl = kGauss8W[i] * length;
    const double ay = wl / (e * p.iz);
    y.f11 += (1.0 - xi) * (1.0 - xi) * ay;
    y.f22 += xi * xi * ay;
    y.f12 += -xi * (1.0 - xi) * ay;
    if (p.sy) {
      const double q = wl / (*p.sy * g) / (length * length);
      y.f11 += q;
      y.f22 += q;
      y.f12 += q;
    }
    const double az = wl / (e * p.iy);
    z.f11 += (1.0 - xi) * (1.0 - xi) * az;
    z.f22 += xi * xi * az;
    z.f12 += -xi * (1.0 - xi) * az;
    if (p.sz) {
      const double q = wl / (*p.sz * g) / (length * length);
      z.f11 += q;
      z.f22 += q;
      z.f12 += q;
    }
    f.axial += wl / (e * p.sx);
    f.torsion += wl / (g * p.ix);
  }
  return f;
}

Mat12 varying_section_stiffness(const SectionKind& kind, double e, double g, double length) {
  const VaryingFlexibility f = varying_section_flexibility(kind, e, g, length);
  Mat12 k{};
  const double a = 1.0 / f.axial;
  at(k, 0, 0) += a;
  at(k, 6, 6) += a;
  at(k, 0, 6) -= a;
  at(k, 6, 0) -= a;
  const double t = 1.0 / f.torsion;
  at(k, 3, 3) += t;
  at(k, 9, 9) += t;
  at(k, 3, 9) -= t;
  at(k, 9, 3) -= t;
  add_plane_from_flexibility(k, kPlaneY, f.y.f11, f.y.f12, f.y.f22, 1.0 / length);
  add_plane_from_flexibility(k, kPlaneZ, f.z.f11, f.z.f12, f.z.f22, -1.0 / length);
  return k;
}

}  // namespace tavo
