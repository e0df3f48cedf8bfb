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

IntegrandPoles flexibility_poles(const SectionKind& kind) {
  IntegrandPoles poles;
  const auto* l = std::get_if<SectionVarLin>(&kind);
  if (!l) return poles;
  // A rigidity (b - a) xi + a vanishes at a / (a - b); a cubic one where
  // its linear cube root does.
  const auto add = [&](double a, double b) {
    const double p = a / (a - b);
    if (std::isfinite(p)) poles.real[poles.n_real++] = p;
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

namespace {

// Adds the poles of the reciprocal parabola through p_or, p_mi, p_ex (a
// parabolic section's quantity): the roots of the parabola through their
// reciprocals, formed as props_at forms it.
void add_reciprocal_parabola_poles(IntegrandPoles& poles, double p_or, double p_mi, double p_ex) {
  const ReciprocalParabola q = reciprocal_parabola(p_or, p_mi, p_ex);
  const double c2 = q.c2, c1 = q.c1, c0 = q.c0;
  const auto real = [&](double p) {
    if (std::isfinite(p)) poles.real[poles.n_real++] = p;
  };
  if (c2 == 0.0) {
    if (c1 != 0.0) real(-c0 / c1);
    return;
  }
  const double disc = c1 * c1 - 4.0 * c2 * c0;
  if (disc >= 0.0) {
    // Each root without cancellation: the larger from the sum, the other
    // from the product c0 / c2.
    const double t = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
    real(t / c2);
    if (t != 0.0) real(c0 / t);
    return;
  }
  if (std::isfinite(disc))
    poles.complex[poles.n_complex++] = {-c1 / (2.0 * c2), std::sqrt(-disc) / (2.0 * std::fabs(c2))};
}

}  // namespace

IntegrandPoles area_poles(const SectionKind& kind) {
  IntegrandPoles poles;
  if (const auto* v = std::get_if<SectionVarPara>(&kind)) add_reciprocal_parabola_poles(poles, v->or_.sx, v->mi.sx, v->ex.sx);
  return poles;
}

IntegrandPoles rigidity_poles(const SectionKind& kind) {
  IntegrandPoles poles;
  const auto* v = std::get_if<SectionVarPara>(&kind);
  if (!v) return poles;
  add_reciprocal_parabola_poles(poles, v->or_.sx, v->mi.sx, v->ex.sx);
  add_reciprocal_parabola_poles(poles, v->or_.iy, v->mi.iy, v->ex.iy);
  add_reciprocal_parabola_poles(poles, v->or_.iz, v->mi.iz, v->ex.iz);
  return poles;
}

double next_panel_end(const IntegrandPoles& poles, double a, double b, double x) {
  // A rigidity that vanishes at an end of the stretch (an inactive DOF's,
  // which validation lets be zero) is graded as if its pole lay this share
  // of the stretch away: finitely many panels.
  const double nearest = 0x1p-30 * (b - a);
  double h = b - x;
  for (std::size_t i = 0; i < poles.n_real; ++i) {
    const double p = poles.real[i];
    // Behind the panel: h <= 2 (x - p); ahead of it: h <= 2 (p - x - h).
    // A pole inside the stretch (a rigidity changing sign, again only on an
    // inactive DOF) cannot be graded towards and is left out.
    if (p <= a) h = std::min(h, 2.0 * std::max(x - p, nearest));
    else if (p >= b) h = std::min(h, 2.0 / 3.0 * std::max(p - x, nearest));
  }
  for (std::size_t i = 0; i < poles.n_complex; ++i) {
    const std::complex<double>& p = poles.complex[i];
    // |p - x| + |p - x - h| >= 2 h, solved for h: (4 |p - x| - 2 Re(p - x)) / 3,
    // the real rule above when the pole nears the axis. A pole just off the
    // stretch is passed in finitely many panels, each no shorter than
    // about its distance from the axis.
    const double u = p.real() - x, r = std::hypot(u, p.imag());
    h = std::min(h, std::max((4.0 * r - 2.0 * u) / 3.0, nearest));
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

Mat12 varying_section_mass(const SectionKind& kind, double rho, double length) {
  Mat12 m{};
  const PlaneDofs* planes[2] = {&kPlaneY, &kPlaneZ};
  const double signs[2] = {1.0, -1.0};
  IntegrandPoles poles = rigidity_poles(kind);
  if (const auto* v = std::get_if<SectionVarPara>(&kind); v && v->or_.ipol && v->mi.ipol && v->ex.ipol)
    add_reciprocal_parabola_poles(poles, *v->or_.ipol, *v->mi.ipol, *v->ex.ipol);
  integrate_along(poles, 0.0, 1.0, [&](double xi, double w) {
    const Props p = section_props_at(kind, xi);
    const double wl = w * length;
    const double line = rho * p.sx * wl, torsion = rho * polar_mass_inertia(p.ipol.value_or(0.0), p.iy, p.iz) * wl;
    const double n[2] = {1.0 - xi, xi};
    const auto pair = [&](int i, int j, double c) {
      for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 2; ++s) at(m, r == 0 ? i : j, s == 0 ? i : j) += c * n[r] * n[s];
    };
    pair(0, 6, line);
    pair(3, 9, torsion);
    pair(4, 10, rho * p.iy * wl);
    pair(5, 11, rho * p.iz * wl);
    const double x2 = xi * xi, x3 = x2 * xi;
    for (int k = 0; k < 2; ++k) {
      // The cubic Hermite shapes of (t1, r1, t2, r2), rotations entering
      // with the plane's sign.
      const double s = signs[k] * length;
      const double h[4] = {1.0 - 3.0 * x2 + 2.0 * x3, s * (xi - 2.0 * x2 + x3), 3.0 * x2 - 2.0 * x3, s * (x3 - x2)};
      const PlaneDofs& d = *planes[k];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) at(m, d[r], d[c]) += line * h[r] * h[c];
    }
  });
  return m;
}

}  // namespace tavo
