#include "tavo/assembly/load_vector.hpp"

#include "tavo/assembly/bar_loads.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "tavo/assembly/joints.hpp"
#include "tavo/model/words.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/services/overloaded.hpp"
#include "tavo/model/services/out_of_memory.hpp"

namespace tavo {

namespace {

Vec3 v3(const Vec3Load& a) { return {a[0], a[1], a[2]}; }

// Consistent nodal loads of a uniform line load (local components).
Vec12 uniform_load(const Vec3& w, double L) {
  Vec12 q{};
  q[0] = w.x * L / 2.0;
  q[6] = w.x * L / 2.0;
  q[1] = w.y * L / 2.0;
  q[7] = w.y * L / 2.0;
  q[2] = w.z * L / 2.0;
  q[8] = w.z * L / 2.0;
  q[5] = w.y * L * L / 12.0;
  q[11] = -w.y * L * L / 12.0;
  q[4] = -w.z * L * L / 12.0;
  q[10] = w.z * L * L / 12.0;
  return q;
}

// Curvature (derivative of the section rotation) of one bending plane for
// unit end values, the companion of plane_shape: the row that turns an
// imposed curvature into its nodal loads.
std::array<double, 4> plane_curvature(double xi, double L, double phi) {
  const double mu = 1.0 / (1.0 + phi);
  return {mu * ((12.0 * xi - 6.0) / (L * L)), mu * ((6.0 * xi - 4.0 - phi) / L), mu * ((6.0 - 12.0 * xi) / (L * L)),
          mu * ((6.0 * xi - 2.0 + phi) / L)};
}

// Exact consistent loads of a trapezoid from a (origin) to b (extremity).
Vec12 linear_load(const Vec3& a, const Vec3& b, double L, PlanePhi phi) {
  // With shear flexibility the fixed-end forces of a non-symmetric load
  // depend on phi: the trapezoid is the quadratic through its mid value.
  if (phi.y != 0.0 || phi.z != 0.0)
    return parabolic_consistent_load(a, {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}, b, L, phi);
  Vec12 q{};
  q[0] = L * (a.x / 3.0 + b.x / 6.0);
  q[6] = L * (a.x / 6.0 + b.x / 3.0);
  q[1] = L * (7.0 * a.y + 3.0 * b.y) / 20.0;
  q[7] = L * (3.0 * a.y + 7.0 * b.y) / 20.0;
  q[2] = L * (7.0 * a.z + 3.0 * b.z) / 20.0;
  q[8] = L * (3.0 * a.z + 7.0 * b.z) / 20.0;
  q[5] = L * L * (a.y / 20.0 + b.y / 30.0);
  q[11] = -L * L * (a.y / 30.0 + b.y / 20.0);
  q[4] = -L * L * (a.z / 20.0 + b.z / 30.0);
  q[10] = L * L * (a.z / 30.0 + b.z / 20.0);
  return q;
}

Vec12 concentrated_load(const Vec3& f, double a, double L, PlanePhi phi) {
  Vec12 q{};
  q[0] = (1.0 - a) * f.x;
  q[6] = a * f.x;
  const auto ny = plane_shape(a, L, phi.y), nz = plane_shape(a, L, phi.z);
  q[1] = ny[0] * f.y;
  q[5] = ny[1] * f.y;
  q[7] = ny[2] * f.y;
  q[11] = ny[3] * f.y;
  q[2] = nz[0] * f.z;
  q[4] = -nz[1] * f.z;
  q[8] = nz[2] * f.z;
  q[10] = -nz[3] * f.z;
  return q;
}

// Section stiffnesses (E A, G J, E Iy, E Iz) of a bar at relative abscissa xi.
struct SectionStiffness {
  double ea, gj, eiy, eiz;
};

SectionStiffness stiffness_at(const ElementMatrices& em, double xi) {
  if (std::holds_alternative<SectionConstant>(em.section_kind))
    return {em.e * em.sx, em.g * em.ix, em.e * em.iy, em.e * em.iz};
  const Props p = section_props_at(em.section_kind, xi);
  return {em.e * p.sx, em.g * p.ix, em.e * p.iy, em.e * p.iz};
}

bool constant_section(const ElementMatrices& em) { return std::holds_alternative<SectionConstant>(em.section_kind); }

// Adds wl * B^T(xi) D(xi) e(xi): the consistent nodal loads of a generalised
// strain (eps_x, kappa_x, kappa_y, kappa_z) at one point, wl being the
// integration weight times the bar length.
void add_strain_point(Vec12& q, const ElementMatrices& em, double xi, double wl, const Strain4& e) {
  const double L = em.frame.length;
  const SectionStiffness d = stiffness_at(em, xi);
  const double n = d.ea * e[0], t = d.gj * e[1], my = d.eiy * e[2], mz = d.eiz * e[3];
  q[0] += wl * (-1.0 / L) * n;
  q[6] += wl * (1.0 / L) * n;
  q[3] += wl * (-1.0 / L) * t;
  q[9] += wl * (1.0 / L) * t;
  const PlanePhi phi = plane_phi(em);
  const auto by = plane_curvature(xi, L, phi.y), bz = plane_curvature(xi, L, phi.z);
  q[1] += wl * by[0] * mz;
  q[5] += wl * by[1] * mz;
  q[7] += wl * by[2] * mz;
  q[11] += wl * by[3] * mz;
  q[2] += wl * bz[0] * my;
  q[4] += wl * -bz[1] * my;
  q[8] += wl * bz[2] * my;
  q[10] += wl * -bz[3] * my;
}

// Closed form of a uniform strain over a constant section.
Vec12 uniform_strain_constant(const ElementMatrices& em, const Strain4& e) {
  const double ea = em.e * em.sx, gj = em.g * em.ix, eiy = em.e * em.iy, eiz = em.e * em.iz;
  Vec12 q{};
  q[0] = -ea * e[0];
  q[6] = ea * e[0];
  q[3] = -gj * e[1];
  q[9] = gj * e[1];
  q[4] = eiy * e[2];
  q[10] = -eiy * e[2];
  q[5] = -eiz * e[3];
  q[11] = eiz * e[3];
  return q;
}

// On a varying section these work equivalents stand only for a plane or an
// axis without rigidity (where they are zero): the force method replaces
// every other entry.
Vec12 uniform_strain(const ElementMatrices& em, const Strain4& e) {
  if (constant_section(em)) return uniform_strain_constant(em, e);
  Vec12 q{};
  for (int i = 0; i < 8; ++i) add_strain_point(q, em, kGauss8Xi[i], kGauss8W[i] * em.frame.length, e);
  return q;
}

Strain4 lerp4(const Strain4& a, const Strain4& b, double t) {
  Strain4 r;
  for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
  return r;
}

Strain4 parabola4(const Strain4& e0, const Strain4& em, const Strain4& e1, double xi) {
  const double w0 = (1.0 - xi) * (1.0 - 2.0 * xi), wm = 4.0 * xi * (1.0 - xi), w1 = xi * (2.0 * xi - 1.0);
  Strain4 r;
  for (int i = 0; i < 4; ++i) r[i] = e0[i] * w0 + em[i] * wm + e1[i] * w1;
  return r;
}

// ---------------------------------------------------------------- force method

// The flexibilities of a varying section over the bar: those the element
// inverted for its stiffness, kept with it rather than integrated again per
// plane and per load.
const VaryingFlexibility& flexibility_of(const ElementMatrices& em) {
  if (!em.flexibility) throw std::logic_error("force method: a varying section's element without its flexibilities");
  return *em.flexibility;
}

// The integrals of w(t) and t w(t) from the origin to xi, for abscissae
// asked in increasing order, as a quadrature along the bar asks them: each
// step adds the stretch from the last one by the 8-point rule, which on a
// stretch that short beside the poles of w (the rule's panels keep them at
// a distance) is exact to rounding. Asked further back, it starts over.
template <class F>
class RunningIntegrals {
 public:
  explicit RunningIntegrals(const F& w) : w_(w) {}
  std::pair<double, double> operator()(double xi) {
    if (xi < at_) at_ = r0_ = r1_ = 0.0;
    const double h = xi - at_;
    for (int i = 0; i < 8 && h > 0.0; ++i) {
      const double t = at_ + h * kGauss8Xi[i], v = h * kGauss8W[i] * w_(t);
      r0_ += v;
      r1_ += v * t;
    }
    at_ = xi;
    return {r0_, r1_};
  }

 private:
  const F& w_;
  double at_ = 0.0, r0_ = 0.0, r1_ = 0.0;
};

// One bending plane of a varying section. Its bar loads get the exact
// fixed-end forces of that bar by the force method: the bar simply supported
// carries the load, its end rotations are integrated with the section's own
// bending flexibility, and shear flexibility where the section has a shear
// area (the integration split at point loads), and the two end moments that
// cancel them follow from the element's own end-rotation stiffness (the
// inverse of the same flexibility integration as its stiffness). The cubic
// Hermite work equivalents would be exact only for a constant E I: on a
// tapered or haunched girder they miss the shift of the end moments toward
// the stiffer end, while the bar's stiffness is the tapered one.
// Everything here is in the plane's slope sense: w along ey (plane y) or ez
// (plane z) and theta = dw/dx, which are the senses of plane y; set_plane
// maps plane z (whose rotation ry is -dw/dx).
class ForceMethodPlane {
 public:
  ForceMethodPlane(const ElementMatrices& em, bool plane_y)
      : em_(em), plane_y_(plane_y), L_(em.frame.length) {
    const VaryingFlexibility& f = flexibility_of(em);
    const PlaneFlexibility& p = plane_y ? f.y : f.z;
    const double det = p.f11 * p.f22 - p.f12 * p.f12;
    k11_ = p.f22 / det;
    k12_ = -p.f12 / det;
    k22_ = p.f11 / det;
  }

  // A plane without bending inertia carries nothing by bending.
  bool usable() const { return std::isfinite(k11_) && std::isfinite(k12_) && std::isfinite(k22_); }

  // A distributed load p(xi) = p0 + p1 xi + p2 xi^2 (N/m) along w.
  void distributed(double p0, double p1, double p2) {
    const double L = L_;
    // Particular moment of the bar clamped at its origin only (zero moment
    // and shear there), then made simply supported by a linear moment.
    const auto m0 = [&](double xi) { return L * L * xi * xi * (p0 / 2 + xi * (p1 / 6 + xi * p2 / 12)); };
    const auto v0 = [&](double xi) { return L * xi * (p0 + xi * (p1 / 2 + xi * p2 / 3)); };
    const double mend = m0(1.0);
    primary(0.0, 1.0, [&](double xi) { return std::pair{m0(xi) - mend * xi, v0(xi) - mend / L}; });
    v_or_ += -mend / L;
    v_ex_ += v0(1.0) - mend / L;
  }

  // A distributed load along w whose intensity w(xi) (N/m) is no
  // polynomial (a haunch's weight, following its area): its resultant and
  // first moment from the origin to each point by quadrature graded towards
  // the poles of w, as the bar's mass integrates the same area.
  template <class F>
  void distributed_along(const IntegrandPoles& poles, F w) {
    const double L = L_;
    double total = 0.0, first = 0.0;
    integrate_along(poles, 0.0, 1.0, [&](double t, double wt) {
      total += wt * w(t);
      first += wt * w(t) * t;
    });
    const double mend = L * L * (total - first);
    RunningIntegrals<F> moments(w);
    primary(poles, 0.0, 1.0, [&](double xi) {
      const auto [r0, r1] = moments(xi);
      return std::pair{L * L * (xi * r0 - r1) - mend * xi, L * r0 - mend / L};
    });
    v_or_ += -mend / L;
    v_ex_ += L * total - mend / L;
  }

  // A point force along w at relative abscissa a.
  void point(double a, double force) {
    const double L = L_;
    const auto ml = [&](double xi) {
      const double beyond = xi > a ? 1.0 : 0.0;
      return std::pair{force * L * (beyond * (xi - a) - (1.0 - a) * xi), force * (beyond - (1.0 - a))};
    };
    if (a > 0.0) primary(0.0, std::min(a, 1.0), ml);
    if (a < 1.0) primary(std::max(a, 0.0), 1.0, ml);
    v_or_ += -force * (1.0 - a);
    v_ex_ += force * a;
  }

  // An imposed curvature kappa(xi) (of w, 1/m) over [lo, hi]: it turns the
  // simply supported bar's ends without stressing it. No rigidity enters and
  // kappa is at most a parabola: the plain 8-point rule is exact.
  template <class F>
  void curvature(double lo, double hi, F kappa) {
    for (int i = 0; i < 8; ++i) {
      const double xi = lo + (hi - lo) * kGauss8Xi[i];
      const double wl = (hi - lo) * kGauss8W[i] * L_;
      const double k = kappa(xi);
      phi1_ += wl * k * -(1.0 - xi);
      phi2_ += wl * k * xi;
    }
  }

  // A concentrated rotation jump theta at a (a curvature theta delta(x - a L)).
  void curvature_jump(double a, double theta) {
    phi1_ += theta * -(1.0 - a);
    phi2_ += theta * a;
  }

  // A transverse slip v of the part before the slip over the part beyond it
  // (the part beyond moves by -v): the sign of the shear-dislocation loads.
  void slip(double v) {
    phi1_ += v / L_;
    phi2_ += v / L_;
  }

  // The nodal loads (w1, theta1, w2, theta2) that hold the bar clamped.
  std::array<double, 4> loads() const {
    const double t1 = k11_ * phi1_ + k12_ * phi2_;
    const double t2 = k12_ * phi1_ + k22_ * phi2_;
    const double shear = -(t1 + t2) / L_;  // shear of the two clamping end moments
    return {-(v_or_ + shear), t1, v_ex_ + shear, t2};
  }

 private:
  // Adds the end rotations of the simply supported bar under a load whose
  // moment (curvature sense) and shear on [a, b] are ml(xi) = (M, V): unit
  // end moments give the moments -(1 - xi) and xi and the shear 1 / L.
  template <class F>
  void primary(double a, double b, F ml) {
    primary(flexibility_poles(em_.section_kind), a, b, ml);
  }
  // The same, the integrand's poles given (those of a load that is no
  // polynomial besides the flexibility's).
  template <class F>
  void primary(const IntegrandPoles& poles, double a, double b, F ml) {
    if (!(b > a)) return;
    integrate_along(poles, a, b, [&](double xi, double w) {
      const double wl = w * L_;
      const Props p = section_props_at(em_.section_kind, xi);
      const auto [m, v] = ml(xi);
      const double bend = wl * m / (em_.e * (plane_y_ ? p.iz : p.iy));
      phi1_ += bend * -(1.0 - xi);
      phi2_ += bend * xi;
      const std::optional<double>& as = plane_y_ ? p.sy : p.sz;
      if (as) {
        const double sh = wl * v / (em_.g * *as) / L_;
        phi1_ += sh;
        phi2_ += sh;
      }
    });
  }

  const ElementMatrices& em_;
  bool plane_y_;
  double L_;
  double k11_ = 0, k12_ = 0, k22_ = 0;
  double phi1_ = 0, phi2_ = 0;  // end rotations of the simply supported bar
  double v_or_ = 0, v_ex_ = 0;  // its end shears
};

// The axial or the torsional axis of a varying section, by the same force
// method: the bar held at its extremity only carries the load, its origin
// moves by the integral of P / (E A) (or P / (G J)), P the resultant of the
// load between the origin and the section, less the imposed strain, and the
// origin force that closes that gap follows from the same integrated
// flexibility as the bar's stiffness. Linear shape functions would split a
// load by the mean rigidity instead of by the bar's own flexibility: on a
// tapered pier held at both ends its weight or a temperature change would
// reach the two ends in the wrong shares.
class ForceMethodAxis {
 public:
  ForceMethodAxis(const ElementMatrices& em, bool axial) : em_(em), axial_(axial), L_(em.frame.length) {
    const VaryingFlexibility& f = flexibility_of(em);
    flex_ = axial ? f.axial : f.torsion;
  }

  bool usable() const { return std::isfinite(flex_) && flex_ > 0.0; }

  // A distributed load p(xi) = p0 + p1 xi + p2 xi^2 (N/m) along the axis.
  void distributed(double p0, double p1, double p2) {
    const double L = L_;
    // The resultant of the load between the origin and xi.
    const auto resultant = [&](double xi) { return L * xi * (p0 + xi * (p1 / 2 + xi * p2 / 3)); };
    span(0.0, 1.0, resultant);
    total_ += resultant(1.0);
  }

  // A distributed load along the axis whose intensity w(xi) (N/m) is no
  // polynomial: its resultant from the origin by quadrature graded towards
  // the poles of w.
  template <class F>
  void distributed_along(const IntegrandPoles& poles, F w) {
    const double L = L_;
    RunningIntegrals<F> moments(w);
    span(poles, 0.0, 1.0, [&](double xi) { return L * moments(xi).first; });
    double total = 0.0;
    integrate_along(poles, 0.0, 1.0, [&](double t, double wt) { total += wt * w(t); });
    total_ += L * total;
  }

  // A point force along the axis at relative abscissa a.
  void point(double a, double force) {
    span(std::clamp(a, 0.0, 1.0), 1.0, [&](double) { return force; });
    total_ += force;
  }

  // An imposed strain eps(xi) (axial strain, or twist per unit length) over
  // [lo, hi]: at most a parabola, which the plain 8-point rule integrates
  // exactly.
  template <class F>
  void strain(double lo, double hi, F eps) {
    for (int i = 0; i < 8; ++i) {
      const double xi = lo + (hi - lo) * kGauss8Xi[i];
      gap_ += (hi - lo) * kGauss8W[i] * L_ * eps(xi);
    }
  }

  // A concentrated gap (or twist) of the part beyond it.
  void jump(double value) { gap_ += value; }

  // The nodal loads (origin, extremity) that hold the bar at both ends.
  std::array<double, 2> loads() const {
    const double n0 = (shift_ - gap_) / flex_;  // the origin's share
    return {n0, total_ - n0};
  }

 private:
  // Adds the integral over [a, b] of resultant(xi) / rigidity(xi).
  template <class F>
  void span(double a, double b, F resultant) {
    span(flexibility_poles(em_.section_kind), a, b, resultant);
  }
  template <class F>
  void span(const IntegrandPoles& poles, double a, double b, F resultant) {
    if (!(b > a)) return;
    integrate_along(poles, a, b, [&](double xi, double w) {
      const Props p = section_props_at(em_.section_kind, xi);
      const double rigidity = axial_ ? em_.e * p.sx : em_.g * p.ix;
      shift_ += w * L_ * resultant(xi) / rigidity;
    });
  }

  const ElementMatrices& em_;
  bool axial_;
  double L_;
  double flex_ = 0;
  double shift_ = 0;  // origin displacement of the bar held at its extremity, from the load
  double gap_ = 0;    // the same from the imposed strain
  double total_ = 0;  // the load's resultant
};

// Replaces the axial (axial = true) or torsional end entries of q by the
// force method on a varying section; fill(axis) puts the load on it.
template <class F>
void force_method_axis(const ElementMatrices& em, Vec12& q, bool axial, F&& fill) {
  if (constant_section(em)) return;
  ForceMethodAxis axis(em, axial);
  if (!axis.usable()) return;
  fill(axis);
  const auto f = axis.loads();
  q[axial ? 0 : 3] = f[0];
  q[axial ? 6 : 9] = f[1];
}

// Replaces the bending entries of q by the force method on a varying
// section (a constant section's own work equivalents are already exact);
// fill(plane, plane_y) puts the load on one plane.
template <class F>
void force_method(const ElementMatrices& em, Vec12& q, F&& fill) {
  if (constant_section(em)) return;
  for (const bool plane_y : {true, false}) {
    ForceMethodPlane plane(em, plane_y);
    if (!plane.usable()) continue;
    fill(plane, plane_y);
    set_plane(q, plane.loads(), plane_y);
  }
}

// The quadratic through a (origin), m (mid-span) and b (extremity) as
// coefficients of 1, xi, xi^2.
std::array<double, 3> quadratic_through(double a, double m, double b) {
  return {a, 4 * m - 3 * a - b, 2 * (a + b) - 4 * m};
}

// A generalised strain e imposed evenly along the whole bar.
Vec12 strain_along(const ElementMatrices& em, const Strain4& e) {
  Vec12 q = uniform_strain(em, e);
  force_method(em, q, [&](ForceMethodPlane& p, bool y) {
    const double k = e[y ? 3 : 2];
    p.curvature(0.0, 1.0, [&](double) { return k; });
  });
  force_method_axis(em, q, true, [&](ForceMethodAxis& x) { x.jump(e[0] * em.frame.length); });
  force_method_axis(em, q, false, [&](ForceMethodAxis& x) { x.jump(e[1] * em.frame.length); });
  return q;
}

// A distributed load: its work equivalents (the force method on a varying
// section) and its intensity along the bar.
BarLoadEffect distributed_effect(const ElementMatrices& em, const SpanDistributed& d) {
  const Vec3 &a = d.a, &m = d.m, &b = d.b;
  const double L = em.frame.length;
  Vec12 q;
  switch (d.shape) {
    case SpanDistributed::Shape::Uniform:
      q = uniform_load(a, L);
      force_method(em, q, [&](ForceMethodPlane& p, bool y) { p.distributed(y ? a.y : a.z, 0.0, 0.0); });
      force_method_axis(em, q, true, [&](ForceMethodAxis& x) { x.distributed(a.x, 0.0, 0.0); });
      break;
    case SpanDistributed::Shape::Linear:
      q = linear_load(a, b, L, plane_phi(em));
      force_method(em, q, [&](ForceMethodPlane& p, bool y) {
        const double wa = y ? a.y : a.z, wb = y ? b.y : b.z;
        p.distributed(wa, wb - wa, 0.0);
      });
      force_method_axis(em, q, true, [&](ForceMethodAxis& x) { x.distributed(a.x, b.x - a.x, 0.0); });
      break;
    case SpanDistributed::Shape::Parabolic:
      q = parabolic_consistent_load(a, m, b, L, plane_phi(em));
      force_method(em, q, [&](ForceMethodPlane& p, bool y) {
        const auto c = y ? quadratic_through(a.y, m.y, b.y) : quadratic_through(a.z, m.z, b.z);
        p.distributed(c[0], c[1], c[2]);
      });
      force_method_axis(em, q, true, [&](ForceMethodAxis& x) {
        const auto c = quadratic_through(a.x, m.x, b.x);
        x.distributed(c[0], c[1], c[2]);
      });
      break;
  }
  BarLoadEffect out;
  out.nodal = q;
  out.distributed = d;
  return out;
}

BarLoadEffect nodal_only(const Vec12& q) {
  BarLoadEffect out;
  out.nodal = q;
  return out;
}

// The weight of the bar's own section, on the member axis: uniform on a
// constant section, linear along a linearly varying one (its area is).
SpanDistributed self_weight_of(const SelfWeight& l, const ElementMatrices& em) {
  const Vec3 gvec{l.gx, l.gy, l.gz};
  const auto weight = [&](double area) {
    const double ra = em.rho * area;
    return resolve_load_direction({ra * gvec.x, ra * gvec.y, ra * gvec.z}, LoadFrame::Global, em.frame);
  };
  if (constant_section(em)) {
    const Vec3 w = weight(em.sx);
    return {w, w, w, SpanDistributed::Shape::Uniform};
  }
  const Vec3 a = weight(section_props_at(em.section_kind, 0.0).sx);
  const Vec3 b = weight(section_props_at(em.section_kind, 1.0).sx);
  return {a, a, b, SpanDistributed::Shape::Linear};
}

// The weight of a parabolic section (a haunch) follows its own area, the
// reciprocal of a parabola, as its mass does: integrated at the same points
// as the mass, its resultant is g times the bar's mass to rounding. The
// bar's ends take it exactly, by the force method; the record read between
// the ends is the parabola nearest to it (its least-squares fit, which
// keeps its resultant and its first two moments), a polynomial as every
// load along a bar is held.
BarLoadEffect haunch_self_weight(const SelfWeight& l, const ElementMatrices& em, const SectionVarPara& haunch) {
  const double L = em.frame.length;
  const Vec3 unit =
      resolve_load_direction({em.rho * l.gx, em.rho * l.gy, em.rho * l.gz}, LoadFrame::Global, em.frame);
  const IntegrandPoles poles = area_poles(em.section_kind);
  // The area as props_at gives it, alone.
  const ReciprocalParabola law = reciprocal_parabola(haunch.or_.sx, haunch.mi.sx, haunch.ex.sx);
  const auto area = [&](double xi) { return 1.0 / law.at(xi); };
  // The fit: the moments of the area against 1, xi, xi^2 through the inverse
  // of their Gram matrix on [0, 1] (the Hilbert matrix of order 3).
  double mu[3] = {0.0, 0.0, 0.0};
  integrate_along(poles, 0.0, 1.0, [&](double xi, double w) {
    const double v = w * area(xi);
    mu[0] += v;
    mu[1] += v * xi;
    mu[2] += v * xi * xi;
  });
  const double c0 = 9.0 * mu[0] - 36.0 * mu[1] + 30.0 * mu[2];
  const double c1 = -36.0 * mu[0] + 192.0 * mu[1] - 180.0 * mu[2];
  const double c2 = 30.0 * mu[0] - 180.0 * mu[1] + 180.0 * mu[2];
  const auto scaled = [&](double f) { return Vec3{unit.x * f, unit.y * f, unit.z * f}; };
  const Vec3 a = scaled(c0), m = scaled(c0 + 0.5 * c1 + 0.25 * c2), b = scaled(c0 + c1 + c2);
  Vec12 q = parabolic_consistent_load(a, m, b, L, plane_phi(em));
  force_method(em, q, [&](ForceMethodPlane& p, bool y) {
    const double u = y ? unit.y : unit.z;
    p.distributed_along(poles, [&](double xi) { return u * area(xi); });
  });
  force_method_axis(em, q, true, [&](ForceMethodAxis& x) {
    x.distributed_along(poles, [&](double xi) { return unit.x * area(xi); });
  });
  BarLoadEffect out;
  out.nodal = q;
  out.distributed = SpanDistributed{a, m, b, SpanDistributed::Shape::Parabolic};
  out.per_area = unit;
  return out;
}

// The strain of an ImposedStrainLinear or ImposedStrainParabolic load as a
// span record; nothing for a strain uniform over the whole bar.
std::optional<SpanStrain> unless_uniform(const SpanStrain& s) {
  if (!(s.xi0 <= 0.0 && s.xi1 >= 1.0)) return s;
  for (std::size_t c = 0; c < 4; ++c)
    if (!(s.coef[3 * c + 1] == 0.0 && s.coef[3 * c + 2] == 0.0)) return s;
  return std::nullopt;
}

// The strain of a record that unless_uniform found uniform over the bar.
Strain4 uniform_of(const SpanStrain& s) { return {s.coef[0], s.coef[3], s.coef[6], s.coef[9]}; }

// The strain record of a load that imposes `s`: on a bar on a bed always,
// since the bed's field reads every strain, even an even one (on a varying
// section it bends the bar between clamped ends, and the bed resists).
std::optional<SpanStrain> strain_record(const ElementMatrices& em, const SpanStrain& s) {
  return em.soil.empty() || em.bed != BedModel::Exact ? unless_uniform(s) : std::optional<SpanStrain>(s);
}

// Records the strain `s` a load imposes: as a record where one is kept
// (strain_record), else as the strain uniform over the bar it then is.
void record_strain(BarLoadEffect& out, const ElementMatrices& em, const SpanStrain& s) {
  out.strain = strain_record(em, s);
  if (!out.strain) out.uniform_strain = uniform_of(s);
}

// The effect of a strain e imposed evenly along the whole bar: its nodal
// loads, and its record (which only a bar on a bed keeps).
BarLoadEffect even_strain_effect(const ElementMatrices& em, const Strain4& e) {
  BarLoadEffect out = nodal_only(strain_along(em, e));
  SpanStrain s;
  for (std::size_t c = 0; c < 4; ++c) s.coef[3 * c] = e[c];
  record_strain(out, em, s);
  return out;
}

// One handler per load kind: a kind without one does not compile.
BarLoadEffect plain_effect_on(const Load& load, const ElementMatrices& em) {
  const double L = em.frame.length;
  return std::visit(
      Overloaded{
          // Loads on nodes put nothing inside a bar.
          [](const NodalForce&) { return BarLoadEffect{}; },
          [](const SupportDisp&) { return BarLoadEffect{}; },
          [&](const BarUniform& l) {
            const Vec3 w = resolve_load_direction(v3(l.w), l.frame, em.frame);
            return distributed_effect(em, {w, w, w, SpanDistributed::Shape::Uniform});
          },
          [&](const BarLinear& l) {
            const Vec3 a = resolve_load_direction(v3(l.w1), l.frame, em.frame);
            const Vec3 b = resolve_load_direction(v3(l.w2), l.frame, em.frame);
            return distributed_effect(em, {a, a, b, SpanDistributed::Shape::Linear});
          },
          [&](const BarParabolic& l) {
            const Vec3 a = resolve_load_direction(v3(l.w0), l.frame, em.frame);
            const Vec3 m = resolve_load_direction(v3(l.wm), l.frame, em.frame);
            const Vec3 b = resolve_load_direction(v3(l.w1), l.frame, em.frame);
            return distributed_effect(em, {a, m, b, SpanDistributed::Shape::Parabolic});
          },
          [&](const SelfWeight& l) {
            if (em.rho == 0.0) return BarLoadEffect{};
            // The weight hangs on the member axis, so it reaches the nodes
            // through the rigid offsets like every other bar load (its moment
            // about the node included).
            if (const auto* h = std::get_if<SectionVarPara>(&em.section_kind)) return haunch_self_weight(l, em, *h);
            return distributed_effect(em, self_weight_of(l, em));
          },
          [&](const BarConcentrated& l) {
            const Vec3 f = resolve_load_direction({l.fx, l.fy, l.fz}, l.frame, em.frame);
            Vec12 q = concentrated_load(f, l.at, L, plane_phi(em));
            force_method(em, q, [&](ForceMethodPlane& p, bool y) { p.point(l.at, y ? f.y : f.z); });
            force_method_axis(em, q, true, [&](ForceMethodAxis& x) { x.point(l.at, f.x); });
            BarLoadEffect out = nodal_only(q);
            out.point = SpanPointForce{l.at, {f.x, f.y, f.z}};
            return out;
          },
          [&](const ImposedStrain& l) { return even_strain_effect(em, {l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z}); },
          [&](const Thermal& l) { return even_strain_effect(em, thermal_strain(l, em.alpha_temp)); },
          [&](const ImposedStrainLinear& l) {
            const double c1 = std::clamp(l.x1, 0.0, 1.0), c2 = std::clamp(l.x2, 0.0, 1.0);
            const double lo = std::min(c1, c2), hi = std::max(c1, c2);
            BarLoadEffect out;
            // The record: the clamped abscissae bound the stretch, the given
            // ones carry the end strains.
            if (hi > lo) {
              SpanStrain s{lo, hi, {}};
              for (std::size_t c = 0; c < 4; ++c) {
                const double slope = (l.e2[c] - l.e1[c]) / (l.x2 - l.x1);
                s.coef[3 * c] = l.e1[c] - slope * l.x1;
                s.coef[3 * c + 1] = slope;
              }
              record_strain(out, em, s);
            }
            if (!((hi - lo) * L > 0.0)) return out;
            const auto strain = [&](double xi) { return lerp4(l.e1, l.e2, (xi - l.x1) / (l.x2 - l.x1)); };
            Vec12 q{};
            const GaussRule01 rule = gauss01(constant_section(em) ? 2 : 8);
            for (int i = 0; i < rule.n; ++i) {
              const double xi = lo + (hi - lo) * rule.xi[i];
              add_strain_point(q, em, xi, (hi - lo) * rule.w[i] * L, strain(xi));
            }
            force_method(em, q, [&](ForceMethodPlane& p, bool y) {
              p.curvature(lo, hi, [&](double xi) { return strain(xi)[y ? 3 : 2]; });
            });
            for (const bool axial : {true, false})
              force_method_axis(em, q, axial, [&](ForceMethodAxis& x) {
                x.strain(lo, hi, [&](double xi) { return strain(xi)[axial ? 0 : 1]; });
              });
            out.nodal = q;
            return out;
          },
          [&](const ImposedStrainParabolic& l) {
            Vec12 q{};
            const GaussRule01 rule = gauss01(constant_section(em) ? 3 : 8);
            for (int i = 0; i < rule.n; ++i)
              add_strain_point(q, em, rule.xi[i], rule.w[i] * L, parabola4(l.e0, l.emid, l.e1, rule.xi[i]));
            force_method(em, q, [&](ForceMethodPlane& p, bool y) {
              p.curvature(0.0, 1.0, [&](double xi) { return parabola4(l.e0, l.emid, l.e1, xi)[y ? 3 : 2]; });
            });
            for (const bool axial : {true, false})
              force_method_axis(em, q, axial, [&](ForceMethodAxis& x) {
                x.strain(0.0, 1.0, [&](double xi) { return parabola4(l.e0, l.emid, l.e1, xi)[axial ? 0 : 1]; });
              });
            BarLoadEffect out = nodal_only(q);
            // The parabola through the origin, mid-span and extremity strains.
            SpanStrain s;
            for (std::size_t c = 0; c < 4; ++c) {
              s.coef[3 * c] = l.e0[c];
              s.coef[3 * c + 1] = 4 * l.emid[c] - 3 * l.e0[c] - l.e1[c];
              s.coef[3 * c + 2] = 2 * (l.e0[c] + l.e1[c]) - 4 * l.emid[c];
            }
            record_strain(out, em, s);
            return out;
          },
          [&](const Dislocation& l) {
            // A concentrated strain jump at a: B^T(a) D(a) jump.
            Vec12 q{};
            const double at = std::clamp(l.at, 0.0, 1.0);
            add_strain_point(q, em, at, 1.0, l.jump);
            force_method(em, q, [&](ForceMethodPlane& p, bool y) { p.curvature_jump(at, l.jump[y ? 3 : 2]); });
            force_method_axis(em, q, true, [&](ForceMethodAxis& x) { x.jump(l.jump[0]); });
            force_method_axis(em, q, false, [&](ForceMethodAxis& x) { x.jump(l.jump[1]); });
            BarLoadEffect out = nodal_only(q);
            // jump = (gap, twist, theta_y, theta_z); theta_y kinks dz/dx.
            const auto& j = l.jump;
            out.dislocation = SpanDislocation{at, {j[0], 0.0, 0.0, j[1], -j[2], j[3]}};
            return out;
          },
          [&](const BarEndForces& l) {
            // Forces at the end sections hold a clamped bar by themselves.
            BarLoadEffect out = nodal_only(l.f);
            out.on_ends = true;
            return out;
          },
          [&](const ShearDislocation& l) {
            const double at = std::clamp(l.at, 0.0, 1.0);
            const SectionStiffness d = stiffness_at(em, at);
            const double L2 = L * L, L3 = L2 * L;
            // A shear-flexible bar takes part of the slip in shear: the forces
            // of the clamped bar drop by 1 / (1 + phi).
            const PlanePhi phi = plane_phi(em);
            const double cy = 1.0 / (1.0 + phi.y), cz = 1.0 / (1.0 + phi.z);
            Vec12 q{};
            q[1] = 12.0 * d.eiz * l.vy / L3 * cy;
            q[7] = -12.0 * d.eiz * l.vy / L3 * cy;
            q[5] = 6.0 * d.eiz * l.vy / L2 * cy;
            q[11] = 6.0 * d.eiz * l.vy / L2 * cy;
            q[2] = 12.0 * d.eiy * l.vz / L3 * cz;
            q[8] = -12.0 * d.eiy * l.vz / L3 * cz;
            q[4] = -6.0 * d.eiy * l.vz / L2 * cz;
            q[10] = -6.0 * d.eiy * l.vz / L2 * cz;
            force_method(em, q, [&](ForceMethodPlane& p, bool y) { p.slip(y ? l.vy : l.vz); });
            BarLoadEffect out = nodal_only(q);
            out.dislocation = SpanDislocation{at, {0.0, -l.vy, -l.vz, 0.0, 0.0, 0.0}};
            return out;
          },
      },
      load);
}

// On a bar on a bed, the forces that hold the bar clamped under the load
// on every axis the bed acts on are those of the beam on its elastic
// foundation: the bed takes its part of the load inside the bar, which the
// plain bar's work equivalents would send to the nodes.
void add_bed_effect(const ElementMatrices& em, BarLoadEffect& e) {
  // A haunch's weight is taken by its own law, not by the parabola that
  // stands for it between the ends.
  SpanTerms span{};
  if (e.distributed && !e.per_area) add_span_distributed(span, *e.distributed);
  const std::span<const SpanPointForce> points = e.point ? std::span(&*e.point, 1) : std::span<const SpanPointForce>();
  const std::span<const SpanDislocation> jumps =
      e.dislocation ? std::span(&*e.dislocation, 1) : std::span<const SpanDislocation>();
  const std::span<const SpanStrain> strains = e.strain ? std::span(&*e.strain, 1) : std::span<const SpanStrain>();
  const BarRigidities rig = bar_rigidities(em);
  for (const BedAxis a : kBedAxes) {
    if (!bed_solves(em.soil, rig, a)) continue;
    const BedLoads loads = bed_axis_loads(a, span, points, jumps, strains, e.per_area.value_or(Vec3{}));
    if (loads.empty()) continue;
    const BedLine line = building("building the loads of bar " + std::to_string(em.bar_id) + " on its Winkler bed", [&] {
      return BedLine(a, em.frame.length, bed_rigidity(rig, a), bed_spans(em.soil, a), loads);
    });
    if (!e.nodal) e.nodal = Vec12{};
    for (const int d : bed_axis_dofs(a))
      if (d >= 0) (*e.nodal)[d] = 0.0;
    // Work equivalents are the loads the nodes take: minus the forces that
    // hold the ends.
    add_bed_axis_values(*e.nodal, a, line.end_forces({}), -1.0);
  }
}

BarLoadEffect effect_on(const Load& load, const ElementMatrices& em) {
  BarLoadEffect out = plain_effect_on(load, em);
  if (!em.soil.empty() && em.bed == BedModel::Exact) add_bed_effect(em, out);
  return out;
}

// The position of a loaded node.
Result<std::size_t, AssemblyError> load_node(const IdMaps& maps, const DofMap& map, Id id) {
  const auto pos = maps.nodes.find(id);
  if (!pos) return fail(assembly_error::BadReference{"load node " + std::to_string(id)});
  if (*pos >= map.n_nodes) throw std::logic_error("assemble_load_vector: node position beyond the DOF map");
  return *pos;
}

// A node's six nodal loads (global axes) turned into its support frame and
// placed at its free equations.
template <class Place>
void place_node_rhs(const DofMap& map, const SupportTransforms& transforms, std::size_t node, const double* full,
                    Place&& place) {
  const std::array<double, 6> v = to_support_axes(transforms, node, full);
  for (std::size_t c = 0; c < 6; ++c)
    if (const auto f = map.dofs[6 * node + c]) place(*f, v[c]);
}

struct Builder {
  const IdMaps& maps;
  const std::vector<ElementMatrices>& els;
  const DofMap& map;
  LoadVector lv;
  std::vector<double> u;  // prescribed values in full layout, made by the first one
  std::unordered_map<std::size_t, std::size_t> prescribed_at;  // DOF -> position in lv.prescribed

  // Moves a local 12-vector of bar loads to fixed_end (after condensation)
  // and, turned global and carried through the rigid offsets, to `full`.
  void transfer(const ElementMatrices& em, const Vec12& nodal, bool on_ends) {
    std::array<double, 4> no_release{};
    Vec12 no_record{};
    const bool kept = !lv.fixed_end.empty();
    std::array<double, 4>& released = em.condensed.empty() || !kept ? no_release : lv.released[em.bar_index];
    const Vec12 q = add_fixed_end(em, nodal, kept ? lv.fixed_end[em.bar_index] : no_record, released, on_ends);
    add_bar_node_forces(em, offset_nodes_of(em, vec_to_global(q, em.frame)), lv.full);
  }

  void apply_to_bar(const Load& load, const ElementMatrices& em) {
    const BarLoadEffect e = effect_on(load, em);
    if (e.nodal) transfer(em, *e.nodal, e.on_ends);
  }

  Result<const ElementMatrices*, AssemblyError> bar(Id id, const char* what) {
    const ElementMatrices* em = element_of_bar(els, maps, id);
    if (!em) return fail(assembly_error::BadReference{std::string(what) + std::to_string(id)});
    return em;
  }

  Result<std::size_t, AssemblyError> node(Id id) { return load_node(maps, map, id); }

  Status<AssemblyError> apply(const Load& load);
};

Status<AssemblyError> Builder::apply(const Load& load) {
  if (const auto* l = std::get_if<NodalForce>(&load)) {
    TAVO_TRY(const std::size_t i, node(l->node));
    const double f[6] = {l->fx, l->fy, l->fz, l->mx, l->my, l->mz};
    for (std::size_t k = 0; k < 6; ++k) lv.full[6 * i + k] += f[k];
  } else if (const auto* l = std::get_if<SupportDisp>(&load)) {
    TAVO_TRY(const std::size_t i, node(l->node));
    for (std::size_t k = 0; k < 6; ++k) {
      if (!l->disp[k]) continue;
      const std::size_t n = 6 * i + k;
      if (map.dofs[n] || is_unheld(map, n))
        return fail(assembly_error::Unsupported{"imposed displacement on a free DOF (node " + std::to_string(l->node) +
                                                ", DOF " + dof_word(k) + "); block it with a support"});
      const double v = *l->disp[k];
      // A DOF prescribed twice in one case takes the value given last, in the
      // list and in the fold alike: every consumer sees one value per DOF.
      const auto [it, inserted] = prescribed_at.emplace(n, lv.prescribed.size());
      if (inserted) lv.prescribed.emplace_back(n, v);
      else lv.prescribed[it->second].second = v;
      if (u.empty()) u.assign(lv.full.size(), 0.0);
      u[n] = v;
    }
  } else if (const LoadReach reach = load_reach(load); const auto* target = std::get_if<OnBar>(&reach)) {
    TAVO_TRY(const ElementMatrices* em, bar(target->bar, target->word));
    apply_to_bar(load, *em);
  } else {
    for (const ElementMatrices& em : els) apply_to_bar(load, em);
  }
  return Unit{};
}

}  // namespace

LoadReach load_reach(const Load& load) {
  return std::visit(Overloaded{
                        [](const NodalForce& l) -> LoadReach { return OnNode{l.node}; },
                        [](const SupportDisp& l) -> LoadReach { return OnNode{l.node}; },
                        [](const SelfWeight&) -> LoadReach { return OnEveryBar{}; },
                        [](const BarUniform& l) -> LoadReach { return OnBar{l.bar, "load bar "}; },
                        [](const BarLinear& l) -> LoadReach { return OnBar{l.bar, "load bar "}; },
                        [](const BarParabolic& l) -> LoadReach { return OnBar{l.bar, "load bar "}; },
                        [](const BarConcentrated& l) -> LoadReach { return OnBar{l.bar, "load bar "}; },
                        [](const ImposedStrain& l) -> LoadReach { return OnBar{l.bar, "defor bar "}; },
                        [](const Thermal& l) -> LoadReach { return OnBar{l.bar, "thermal bar "}; },
                        [](const ImposedStrainLinear& l) -> LoadReach { return OnBar{l.bar, "defor-lin bar "}; },
                        [](const ImposedStrainParabolic& l) -> LoadReach { return OnBar{l.bar, "defor-para bar "}; },
                        [](const Dislocation& l) -> LoadReach { return OnBar{l.bar, "dislocation bar "}; },
                        [](const ShearDislocation& l) -> LoadReach {
                          return OnBar{l.bar, "shear-dislocation bar "};
                        },
                        [](const BarEndForces& l) -> LoadReach { return OnBar{l.bar, "load bar "}; },
                    },
                    load);
}

BarLoadEffect bar_load_effect(const Load& load, const ElementMatrices& em) { return effect_on(load, em); }

Vec12 add_fixed_end(const ElementMatrices& em, Vec12 q, Vec12& fixed_end, std::array<double, 4>& released,
                    bool on_ends) {
  if (!on_ends) {
    if (!em.condensed.empty()) q = condense_release_forces(em.condensed, q, released);
    for (int i = 0; i < 12; ++i) fixed_end[i] += q[i];
    return q;
  }
  // Forces on the end sections are the bar's own: its end forces keep them.
  // At a release the condensation moves the released moment along the bar
  // to its other DOFs, and only that move is a fixed-end force.
  if (em.condensed.empty()) return q;
  const Vec12 c = condense_release_forces(em.condensed, q, released);
  for (int i = 0; i < 12; ++i) fixed_end[i] += c[i] - q[i];
  return c;
}

BedLoads bed_axis_loads(BedAxis a, const SpanTerms& span, std::span<const SpanPointForce> points,
                        std::span<const SpanDislocation> dislocations, std::span<const SpanStrain> strains,
                        const Vec3& per_area) {
  BedLoads out;
  // The load direction (x, y, z; none for torsion), the strain component
  // that bends or stretches the axis (eps_x, kappa_x, kappa_y, kappa_z) and
  // the jump components (displacement, rotation in the axis's slope sense).
  int dir = -1, strain = 0, jw = 0, jpsi = -1;
  double psi_sign = 1.0;
  switch (a) {
    case BedAxis::Axial: dir = 0, strain = 0, jw = 0; break;
    case BedAxis::PlaneY: dir = 1, strain = 3, jw = 1, jpsi = 5; break;
    case BedAxis::PlaneZ: dir = 2, strain = 2, jw = 2, jpsi = 4, psi_sign = -1.0; break;
    case BedAxis::Torsion: strain = 1, jw = 3; break;
  }
  if (dir >= 0) {
    out.q = span[static_cast<std::size_t>(dir)];
    out.per_area = dir == 0 ? per_area.x : dir == 1 ? per_area.y : per_area.z;
    for (const SpanPointForce& p : points)
      if (p.f[static_cast<std::size_t>(dir)] != 0.0) out.points.push_back({p.xi, p.f[static_cast<std::size_t>(dir)]});
  }
  for (const SpanDislocation& d : dislocations) {
    const double dw = d.jump[static_cast<std::size_t>(jw)];
    const double dpsi = jpsi >= 0 ? psi_sign * d.jump[static_cast<std::size_t>(jpsi)] : 0.0;
    if (dw != 0.0 || dpsi != 0.0) out.jumps.push_back({d.xi, dw, dpsi});
  }
  for (const SpanStrain& s : strains) {
    const std::size_t c = 3 * static_cast<std::size_t>(strain);
    const std::array<double, 3> k{s.coef[c], s.coef[c + 1], s.coef[c + 2]};
    if (k[0] != 0.0 || k[1] != 0.0 || k[2] != 0.0) out.strains.push_back({s.xi0, s.xi1, k});
  }
  return out;
}

void add_span_distributed(SpanTerms& t, const SpanDistributed& d) {
  const double av[3] = {d.a.x, d.a.y, d.a.z}, mv[3] = {d.m.x, d.m.y, d.m.z}, bv[3] = {d.b.x, d.b.y, d.b.z};
  for (int c = 0; c < 3; ++c) {
    t[c][0] += av[c];
    if (d.shape == SpanDistributed::Shape::Parabolic) {
      t[c][1] += 4 * mv[c] - 3 * av[c] - bv[c];
      t[c][2] += 2 * (av[c] + bv[c]) - 4 * mv[c];
    } else if (d.shape == SpanDistributed::Shape::Linear) {
      t[c][1] += bv[c] - av[c];
    }
  }
}

PlanePhi plane_phi(const ElementMatrices& em) {
  PlanePhi p;
  if (!constant_section(em)) return p;
  const double l2 = em.frame.length * em.frame.length;
  const auto phi = [&](double inertia, const std::optional<double>& shear_area) {
    if (!shear_area) return 0.0;
    const double v = 12.0 * em.e * inertia / (em.g * *shear_area * l2);
    // A plane without inertia or shear stiffness carries nothing: its loads
    // never reach an active equation, so keep them finite.
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
  };
  p.y = phi(em.iz, em.sy);
  p.z = phi(em.iy, em.sz);
  return p;
}

std::array<double, 4> plane_shape(double xi, double L, double phi) {
  const double mu = 1.0 / (1.0 + phi), x2 = xi * xi, x3 = x2 * xi, h = 0.5 * phi * (xi - x2);
  return {mu * (1.0 - 3.0 * x2 + 2.0 * x3 + phi * (1.0 - xi)), mu * L * (xi - 2.0 * x2 + x3 + h),
          mu * (3.0 * x2 - 2.0 * x3 + phi * xi), mu * L * (x3 - x2 - h)};
}

Vec12 parabolic_consistent_load(const Vec3& a, const Vec3& m, const Vec3& b, double L, PlanePhi phi) {
  Vec12 q{};
  const GaussRule01 rule = gauss01(3);
  for (int i = 0; i < rule.n; ++i) {
    const double xi = rule.xi[i];
    const double w0 = (1.0 - xi) * (1.0 - 2.0 * xi), wm = 4.0 * xi * (1.0 - xi), w1 = xi * (2.0 * xi - 1.0);
    const Vec3 w{a.x * w0 + m.x * wm + b.x * w1, a.y * w0 + m.y * wm + b.y * w1, a.z * w0 + m.z * wm + b.z * w1};
    const double wl = rule.w[i] * L;
    // Quadratic load times cubic shape: the 3-point rule is exact.
    const auto hy = plane_shape(xi, L, phi.y), hz = plane_shape(xi, L, phi.z);
    q[0] += wl * (1.0 - xi) * w.x;
    q[6] += wl * xi * w.x;
    q[1] += wl * hy[0] * w.y;
    q[5] += wl * hy[1] * w.y;
    q[7] += wl * hy[2] * w.y;
    q[11] += wl * hy[3] * w.y;
    q[2] += wl * hz[0] * w.z;
    q[4] -= wl * hz[1] * w.z;
    q[8] += wl * hz[2] * w.z;
    q[10] -= wl * hz[3] * w.z;
  }
  return q;
}

Result<LoadVector, AssemblyError> assemble_load_vector(const LoadCase& lc, const IdMaps& maps,
                                                       const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms,
                                                       BarLoadRecords records) {
  const std::size_t nfull = 6 * map.n_nodes;
  Builder b{maps, elements, map, {}, {}, {}};
  b.lv.full.assign(nfull, 0.0);
  if (records == BarLoadRecords::Kept) {
    b.lv.fixed_end.assign(elements.size(), Vec12{});
    for (const ElementMatrices& em : elements)
      if (!em.condensed.empty()) {
        b.lv.released.assign(elements.size(), {});
        break;
      }
  }
  for (const Load& load : lc.loads) {
    auto st = b.apply(load);
    if (!st.ok()) return fail(std::move(st).error());
  }
  LoadVector& lv = b.lv;
  if (const UnheldRotation* r = loaded_unheld_rotation(map, transforms, lv.full))
    return fail(assembly_error::Unsupported{unheld_load_text(load_case_subject(lc.id), *r)});

  // Right-hand side: the full vector in support frames, gathered at free DOFs.
  lv.rhs.assign(map.n_free, 0.0);
  for (std::size_t node = 0; node < map.n_nodes; ++node)
    place_node_rhs(map, transforms, node, &lv.full[6 * node], [&](std::size_t f, double v) { lv.rhs[f] = v; });

  // Prescribed displacements act on the free DOFs through the bar stiffnesses.
  if (!lv.prescribed.empty()) {
    for (const ElementMatrices& em : elements) {
      const auto g = bar_global_dofs(em.node_or, em.node_ex);
      bool any = false;
      for (std::size_t k = 0; k < 12; ++k) any = any || !(b.u[g[k]] == 0.0);
      if (!any) continue;
      for (std::size_t j = 0; j < 12; ++j) {
        const auto f = map.dofs[g[j]];
        if (!f) continue;
        double s = 0;
        for (std::size_t k = 0; k < 12; ++k) {
          const double uk = b.u[g[k]];
          if (!(uk == 0.0)) s += em.k_global[12 * j + k] * uk;
        }
        lv.rhs[*f] -= s;
      }
    }
  }
  return std::move(b.lv);
}

bool nodal_forces_only(const LoadCase& lc) {
  return std::all_of(lc.loads.begin(), lc.loads.end(),
                     [](const Load& l) { return std::holds_alternative<NodalForce>(l); });
}

Result<NodalLoadEntries, AssemblyError> assemble_nodal_load_entries(const LoadCase& lc, const IdMaps& maps,
                                                                    const DofMap& map,
                                                                    const SupportTransforms& transforms) {
  // Each loaded node's six sums, from zero in the case's order as the whole
  // vector sums them: the loads sorted by node, those of one node kept in
  // the case's order. A node never loaded holds zeros, which give no entry.
  std::vector<std::pair<std::size_t, const NodalForce*>> loads;
  loads.reserve(lc.loads.size());
  for (const Load& load : lc.loads) {
    const auto* l = std::get_if<NodalForce>(&load);
    if (!l) throw std::logic_error("assemble_nodal_load_entries: a load other than a nodal force");
    TAVO_TRY(const std::size_t i, load_node(maps, map, l->node));
    loads.emplace_back(i, l);
  }
  std::stable_sort(loads.begin(), loads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  NodalLoadEntries out;
  for (std::size_t q = 0; q < loads.size();) {
    const std::size_t i = loads[q].first;
    std::array<double, 6> f{};
    for (; q < loads.size() && loads[q].first == i; ++q) {
      const NodalForce& l = *loads[q].second;
      const double add[6] = {l.fx, l.fy, l.fz, l.mx, l.my, l.mz};
      for (std::size_t k = 0; k < 6; ++k) f[k] += add[k];
    }
    for (std::size_t k = 0; k < 6; ++k)
      if (f[k] != 0.0 || std::signbit(f[k])) out.full.emplace_back(static_cast<std::uint32_t>(6 * i + k), f[k]);
    place_node_rhs(map, transforms, i, f.data(), [&](std::size_t e, double v) {
      if (v != 0.0 || std::signbit(v)) out.rhs.emplace_back(static_cast<std::uint32_t>(e), v);
    });
  }
  std::sort(out.rhs.begin(), out.rhs.end());
  if (const UnheldRotation* r = loaded_unheld_rotation(map, transforms, out.full))
    return fail(assembly_error::Unsupported{unheld_load_text(load_case_subject(lc.id), *r)});
  return out;
}

}  // namespace tavo
