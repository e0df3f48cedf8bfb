// Varying sections: the only element code that evaluates section properties
// along the bar.
#include <algorithm>
#include <cmath>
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

FlexibilityPoles flexibility_poles(const SectionKind& kind) {
  FlexibilityPoles poles;
  const auto* l = std::get_if<SectionVarLin>(&kind);
  if (!l) return poles;
  // A rigidity (b - a) xi + a vanishes at a / (a - b); a cubic one where
  // its linear cube root does.
  const auto add = [&](double a, double b) {
    const double p = a / (a - b);
    if (std::isfinite(p)) poles.at[static_cast<std::size_t>(poles.count++)] = p;
  };
  const Props &o = l->or_, &e = l->ex;
  add(o.sx, e.sx);
  add(o.ix, e.ix);
  if (o.sy && e.sy) add(*o.sy, *e.sy);
  if (o.sz && e.sz) add(*o.sz, *e.sz);
  const bool height_z = l->axis == U'z' || l->axis == U'Z';
  add(height_z ? o.iz : o.iy, height_z ? e.iz : e.iy);
  const double cube_o = height_z ? o.iy : o.iz, cube_e = height_z ? e.iy : e.iz;
  add(std::cbrt(cube_o), std::cbrt(cube_e));
  return poles;
}

double next_panel_end(const FlexibilityPoles& poles, double a, double b, double x) {
  // A rigidity that vanishes at an end of the stretch (an inactive DOF's,
  // which validation lets be zero) is graded as if its pole lay this share
  // of the stretch away: finitely many panels.
  const double nearest = 0x1p-30 * (b - a);
  double h = b - x;
  for (int i = 0; i < poles.count; ++i) {
    const double p = poles.at[static_cast<std::size_t>(i)];
    // Behind the panel: h <= 2 (x - p); ahead of it: h <= 2 (p - x - h).
    // A pole inside the stretch (a rigidity changing sign, again only on an
    // inactive DOF) cannot be graded towards and is left out.
    if (p <= a) h = std::min(h, 2.0 * std::max(x - p, nearest));
    else if (p >= b) h = std::min(h, 2.0 / 3.0 * std::max(p - x, nearest));
  }
  if (!(h < b - x)) return b;
  const double y = x + h;
  return y > x && y < b ? y : b;
}

VaryingFlexibility varying_section_flexibility(const SectionKind& kind, double e, double g, double length) {
  VaryingFlexibility f;
  PlaneFlexibility& y = f.y;
  PlaneFlexibility& z = f.z;
  integrate_along(kind, 0.0, 1.0, [&](double xi, double w) {
    const Props p = section_props_at(kind, xi);
    const double wl = w * length;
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
  });
  return f;
}

Mat12 stiffness_of_flexibility(const VaryingFlexibility& f, double length) {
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

Mat12 varying_section_stiffness(const SectionKind& kind, double e, double g, double length) {
  return stiffness_of_flexibility(varying_section_flexibility(kind, e, g, length), length);
}

}  // namespace tavo
