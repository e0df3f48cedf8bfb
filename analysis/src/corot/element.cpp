// The co-rotational bar element.
//
// Frame: e1 follows the deformed chord; the auxiliary vector p is the mean of
// the two ends' current images of the initial local y axis, e3 = e1 x p
// normalised and e2 = e3 x e1. The local rotation of end i is the rotation
// R_bar_i = Rr^T R(theta_i) R0^T left after removing the frame, measured by
// the axial vector s_i of its skew part (|s_i| = sin of its angle).
//
// Internal force f = B^T q with q = K7 [ubar, s1, s2]: the gradient of the
// strain energy. With the spatial spin of end i, dw_i = Ts(theta_i) dtheta_i,
// and the frame spin w_r (frame components):
//   dubar  = e1 . (du2 - du1)
//   ds_i   = H_i (Rr^T dw_i - w_r),  H_i = (tr(R_bar_i) I - R_bar_i) / 2
//   w_r2   = -e3 . (du2 - du1) / ln,  w_r3 = e2 . (du2 - du1) / ln
//   w_r1   = (p1 w_r2 + ((q1 x e3) . dw1 + (q2 x e3) . dw2) / 2) / p2
// so that f = N [-e1, 0, e1, 0] + [0, Ts1^T Rr v1, 0, Ts2^T Rr v2] - sum_k V_k a_k
// with v_i = H_i^T m_i, V = v1 + v2 and a_k the coefficient rows of w_rk.
//
// The tangent is the exact derivative of that force, obtained by evaluating
// the same template on forward-mode duals over the twelve DOFs.
#include <algorithm>
#include <cmath>
#include <optional>

#include "corot/dual.hpp"
#include "tavo/analysis/corot/corot.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_fixed.hpp"

namespace tavo {

namespace {

using corot_detail::Dual12;
using corot_detail::value_of;

// Below this rotation the closed forms of the coefficients lose digits to
// cancellation; the truncated series are exact to rounding there.
constexpr double kSeriesLimit = 0.25;
// pi - 0.04: beyond it the rotation vector chart becomes singular (at pi).
constexpr double kChartLimit = kCorotChartLimit;
constexpr double kLocalRotationLimit = kCorotLocalRotationLimit;
constexpr double kChordRatioLimit = 1e-6;
constexpr double kAuxiliaryLimit = 1e-6;

template <class S>
struct V3 {
  S x, y, z;
};

template <class S>
V3<S> add(const V3<S>& a, const V3<S>& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class S>
V3<S> sub(const V3<S>& a, const V3<S>& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class S, class T>
V3<S> scale(const V3<S>& a, const T& k) {
  return {a.x * k, a.y * k, a.z * k};
}
template <class S>
S dot(const V3<S>& a, const V3<S>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class S>
V3<S> cross(const V3<S>& a, const V3<S>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// 3 x 3, m[r][c].
template <class S>
using M3 = std::array<std::array<S, 3>, 3>;

template <class S>
struct Coefficients {
  S c1, c2, c3;
};

// c1..c3 of a rotation vector from t^2 (series) or t (closed forms). The series
// are polynomials in t^2, smooth through t = 0, so their derivative is exact
// there too.
template <class S>
Coefficients<S> coefficients(const S& t2) {
  using std::cos;
  using std::sin;
  using std::sqrt;
  if (std::sqrt(value_of(t2)) < kSeriesLimit) {
    const S t4 = t2 * t2, t6 = t4 * t2, t8 = t6 * t2, t10 = t8 * t2;
    return {1.0 - t2 / 6.0 + t4 / 120.0 - t6 / 5040.0 + t8 / 362880.0 - t10 / 39916800.0,
            0.5 - t2 / 24.0 + t4 / 720.0 - t6 / 40320.0 + t8 / 3628800.0 - t10 / 479001600.0,
            1.0 / 6.0 - t2 / 120.0 + t4 / 5040.0 - t6 / 362880.0 + t8 / 39916800.0 - t10 / 6227020800.0};
  }
  const S t = sqrt(t2);
  const S s = sin(t), c = cos(t);
  return {s / t, (1.0 - c) / t2, (t - s) / (t2 * t)};
}

// I + a [th]x + b [th]x^2, with [th]x^2 = th th^T - t^2 I.
template <class S>
M3<S> rotation_like(const V3<S>& th, const S& t2, const S& a, const S& b) {
  const S xx = th.x * th.x, yy = th.y * th.y, zz = th.z * th.z;
  const S xy = th.x * th.y, xz = th.x * th.z, yz = th.y * th.z;
  M3<S> r;
  r[0][0] = 1.0 + b * (xx - t2);
  r[1][1] = 1.0 + b * (yy - t2);
  r[2][2] = 1.0 + b * (zz - t2);
  r[0][1] = b * xy - a * th.z;
  r[1][0] = b * xy + a * th.z;
  r[0][2] = b * xz + a * th.y;
  r[2][0] = b * xz - a * th.y;
  r[1][2] = b * yz - a * th.x;
  r[2][1] = b * yz + a * th.x;
  return r;
}

template <class S>
V3<S> mul(const M3<S>& m, const V3<S>& v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
template <class S>
V3<S> tmul(const M3<S>& m, const V3<S>& v) {
  return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
          m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}

template <class S>
struct EndRotation {
  M3<S> r;   // R(theta)
  M3<S> ts;  // Ts(theta): spatial spin = Ts dtheta
};

template <class S>
EndRotation<S> end_rotation(const V3<S>& th) {
  const S t2 = dot(th, th);
  const Coefficients<S> c = coefficients(t2);
  return {rotation_like(th, t2, c.c1, c.c2), rotation_like(th, t2, c.c2, c.c3)};
}

template <class S>
struct Evaluated {
  std::array<S, 12> f;
  std::array<S, 7> natural;
};

double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// m b, b a constant row-major 3 x 3.
template <class S>
M3<S> times(const M3<S>& m, const Mat3& b) {
  M3<S> out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m[r][0] * b[c] + m[r][1] * b[3 + c] + m[r][2] * b[6 + c];
  return out;
}

// The base orientations of the two ends in the bar's initial local axes
// (R0 Q R0^T), absent for an end without one.
struct LocalBases {
  std::optional<Mat3> b[2];
};

LocalBases local_bases(const CorotBar& bar, const EndBases& bases) {
  LocalBases out;
  const Mat3& r = bar.r0;
  for (int e = 0; e < 2; ++e) {
    if (!bases[e]) continue;
    const Mat3& q = *bases[e];
    Mat3 rq{}, b{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rq[3 * i + j] = r[3 * i] * q[j] + r[3 * i + 1] * q[3 + j] + r[3 * i + 2] * q[6 + j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) b[3 * i + j] = rq[3 * i] * r[3 * j] + rq[3 * i + 1] * r[3 * j + 1] + rq[3 * i + 2] * r[3 * j + 2];
    out.b[e] = b;
  }
  return out;
}

// The guards that only need the nodal rotations, in the order end 1, end 2.
std::optional<CorotElementError> chart_guard(const Vec12& d) {
  const double t1 = length3(d[3], d[4], d[5]);
  if (t1 >= kChartLimit) return corot_element_error::ChartLimit{t1, 0};
  const double t2 = length3(d[9], d[10], d[11]);
  if (t2 >= kChartLimit) return corot_element_error::ChartLimit{t2, 1};
  return std::nullopt;
}

// The element in the bar's initial local axes (x along the initial chord,
// y and z the section axes): there the initial chord is (l0, 0, 0) and the
// initial frame the identity, so the undeformed state gives exactly zero
// local rotations and forces, and small states keep their relative accuracy
// whatever the bar's orientation. `d` holds local components.
template <class S>
Result<Evaluated<S>, CorotElementError> evaluate(const CorotBar& bar, const std::array<S, 12>& d,
                                                 const LocalBases& bases) {
  using std::sqrt;
  const V3<S> u1{d[0], d[1], d[2]}, th1{d[3], d[4], d[5]};
  const V3<S> u2{d[6], d[7], d[8]}, th2{d[9], d[10], d[11]};

  // Chord.
  const V3<S> du = sub(u2, u1);
  const V3<S> x21{bar.l0 + du.x, du.y, du.z};
  const S ln = sqrt(dot(x21, x21));
  if (kChordRatioLimit * bar.l0 > value_of(ln))
    return fail(CorotElementError{corot_element_error::ChordCollapsed{value_of(ln) / bar.l0}});

  // Nodal rotations, on top of the ends' base orientations: the spin of an
  // end is still Ts(theta) dtheta, so only the orientation itself changes.
  EndRotation<S> rot1 = end_rotation(th1), rot2 = end_rotation(th2);
  if (bases.b[0]) rot1.r = times(rot1.r, *bases.b[0]);
  if (bases.b[1]) rot2.r = times(rot2.r, *bases.b[1]);

  // Co-rotated frame; the auxiliary vector averages the ends' images of the
  // initial y axis.
  const V3<S> e1 = scale(x21, 1.0 / ln);
  const V3<S> q1{rot1.r[0][1], rot1.r[1][1], rot1.r[2][1]}, q2{rot2.r[0][1], rot2.r[1][1], rot2.r[2][1]};
  const V3<S> p = scale(add(q1, q2), 0.5);
  const V3<S> n = cross(e1, p);
  const S nn = sqrt(dot(n, n));
  if (value_of(nn) < kAuxiliaryLimit)
    return fail(CorotElementError{corot_element_error::AuxiliaryParallel{value_of(nn)}});
  const V3<S> e3 = scale(n, 1.0 / nn);
  const V3<S> e2 = cross(e3, e1);
  const V3<S> frame[3] = {e1, e2, e3};

  // Local rotations: R_bar = Rr^T R(theta), entry (a, b) = e_a . column b of R(theta).
  M3<S> rbar[2];
  const EndRotation<S>* rots[2] = {&rot1, &rot2};
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 3; ++b) {
      const V3<S> col{rots[i]->r[0][b], rots[i]->r[1][b], rots[i]->r[2][b]};
      for (int a = 0; a < 3; ++a) rbar[i][a][b] = dot(frame[a], col);
    }
  }
  V3<S> s[2];
  for (int i = 0; i < 2; ++i) {
    const M3<S>& r = rbar[i];
    s[i] = {0.5 * (r[2][1] - r[1][2]), 0.5 * (r[0][2] - r[2][0]), 0.5 * (r[1][0] - r[0][1])};
  }
  {
    // A NaN length is ignored by the maximum (it propagates to the results,
    // where the drivers catch it).
    const double l1 = std::sqrt(value_of(dot(s[0], s[0])));
    const double l2 = std::sqrt(value_of(dot(s[1], s[1])));
    const double lmax = std::isnan(l1) ? l2 : (std::isnan(l2) ? l1 : std::max(l1, l2));
    if (lmax > kLocalRotationLimit)
      return fail(CorotElementError{corot_element_error::LocalRotationTooLarge{lmax}});
  }

  // Stretch, written without the cancellation of ln - l0.
  const S ubar = dot(du, V3<S>{x21.x + bar.l0, x21.y, x21.z}) / (bar.l0 + ln);

  Evaluated<S> out;
  out.natural = {ubar, s[0].x, s[0].y, s[0].z, s[1].x, s[1].y, s[1].z};
  std::array<S, 7> q;
  for (int r = 0; r < 7; ++r) {
    S acc = bar.k7[7 * r] * out.natural[0];
    for (int c = 1; c < 7; ++c) acc = acc + bar.k7[7 * r + c] * out.natural[c];
    q[r] = acc;
  }
  const S N = q[0];
  const V3<S> m[2] = {{q[1], q[2], q[3]}, {q[4], q[5], q[6]}};

  // v_i = H_i^T m_i = (tr(R_bar) m - R_bar^T m) / 2.
  V3<S> v[2];
  for (int i = 0; i < 2; ++i) {
    const S tr = rbar[i][0][0] + rbar[i][1][1] + rbar[i][2][2];
    v[i] = scale(sub(scale(m[i], tr), tmul(rbar[i], m[i])), 0.5);
  }
  const V3<S> V = add(v[0], v[1]);

  // Frame spin rows: a2 = [e3, 0, -e3, 0] / ln, a3 = [-e2, 0, e2, 0] / ln,
  // a1 = (p1 a2 + [0, g1, 0, g2] / 2) / p2 with g_i = Ts_i^T (q_i x e3).
  const S p1 = dot(p, e1), p2 = dot(p, e2);
  const V3<S> g1 = tmul(rot1.ts, cross(q1, e3)), g2 = tmul(rot2.ts, cross(q2, e3));
  const S inv_ln = 1.0 / ln;
  const V3<S> a2u = scale(e3, inv_ln);  // u1 block of a2 (u2 block is its negative)
  const V3<S> a3u = scale(e2, inv_ln);  // u2 block of a3 (u1 block is its negative)
  // u1 block of a1 is p1 a2u / p2, u2 block its negative; theta blocks g_i / (2 p2).
  const S inv_p2 = 1.0 / p2;
  const V3<S> a1u = scale(a2u, p1 * inv_p2);

  // Force blocks; the u2 block of each frame row is the negative of its u1 block.
  const V3<S> frame_u1 = add(add(scale(a1u, V.x), scale(a2u, V.y)), scale(a3u, -V.z));  // sum V_k a_k, u1 block
  const V3<S> f_u1 = sub(scale(e1, -N), frame_u1);
  const V3<S> f_u2 = add(scale(e1, N), frame_u1);
  V3<S> f_th[2];
  const V3<S> gs[2] = {g1, g2};
  for (int i = 0; i < 2; ++i) {
    const V3<S> rv = add(add(scale(e1, v[i].x), scale(e2, v[i].y)), scale(e3, v[i].z));  // Rr v_i
    const V3<S> ts_rv = tmul(rots[i]->ts, rv);
    f_th[i] = sub(ts_rv, scale(gs[i], 0.5 * V.x * inv_p2));
  }
  out.f = {f_u1.x, f_u1.y, f_u1.z, f_th[0].x, f_th[0].y, f_th[0].z,
           f_u2.x, f_u2.y, f_u2.z, f_th[1].x, f_th[1].y, f_th[1].z};
  return out;
}

// Triples of global components to the bar's initial local axes (R0 v) and back.
Vec12 to_local(const CorotBar& bar, const Vec12& d) {
  Vec12 out;
  const Mat3& r = bar.r0;
  for (int t = 0; t < 12; t += 3)
    for (int a = 0; a < 3; ++a) out[t + a] = r[3 * a] * d[t] + r[3 * a + 1] * d[t + 1] + r[3 * a + 2] * d[t + 2];
  return out;
}
template <class S>
Vec12 to_global(const CorotBar& bar, const std::array<S, 12>& f) {
  Vec12 out;
  const Mat3& r = bar.r0;
  for (int t = 0; t < 12; t += 3)
    for (int a = 0; a < 3; ++a)
      out[t + a] = r[a] * value_of(f[t]) + r[3 + a] * value_of(f[t + 1]) + r[6 + a] * value_of(f[t + 2]);
  return out;
}

// f_local = K_l [0, 0, 0, s1, ubar, 0, 0, s2].
Vec12 local_forces(const CorotBar& bar, const Natural7& p) {
  Vec12 dl{};
  dl[3] = p[1];
  dl[4] = p[2];
  dl[5] = p[3];
  dl[6] = p[0];
  dl[9] = p[4];
  dl[10] = p[5];
  dl[11] = p[6];
  return mat12_mul_vec(bar.k_local, dl);
}

// |K_l| m row by row, m the magnitudes of the end translations and rotation
// vectors, each triple of rows taken to global axes by its length. The
// element works in the bar's initial axes, where a small state keeps its
// relative accuracy: the chord and the end rotations are resolved to a few
// units in the last place of themselves, not of the bar's length or of a
// radian. An end measured from a base orientation carries that matrix's
// absolute rounding of machine epsilon: one radian more.
Vec12 rounding_terms(const CorotBar& bar, const Vec12& d, const EndBases& bases) {
  double m[12];
  for (int e = 0; e < 2; ++e) {
    const double u = length3(d[6 * e], d[6 * e + 1], d[6 * e + 2]);
    const double t = length3(d[6 * e + 3], d[6 * e + 4], d[6 * e + 5]) + (bases[e] ? 1.0 : 0.0);
    for (int k = 0; k < 3; ++k) {
      m[6 * e + k] = u;
      m[6 * e + 3 + k] = t;
    }
  }
  double row[12];
  for (int i = 0; i < 12; ++i) {
    row[i] = 0;
    for (int j = 0; j < 12; ++j) row[i] += std::abs(bar.k_local[12 * i + j]) * m[j];
  }
  Vec12 out;
  for (int t = 0; t < 12; t += 3) {
    const double triple = length3(row[t], row[t + 1], row[t + 2]);
    out[t] = out[t + 1] = out[t + 2] = triple;
  }
  return out;
}

}  // namespace

std::array<double, 5> rotation_coefficients(double t) {
  if (t < kSeriesLimit) {
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2, t8 = t6 * t2, t10 = t8 * t2;
    return {1.0 - t2 / 6.0 + t4 / 120.0 - t6 / 5040.0 + t8 / 362880.0 - t10 / 39916800.0,
            0.5 - t2 / 24.0 + t4 / 720.0 - t6 / 40320.0 + t8 / 3628800.0 - t10 / 479001600.0,
            1.0 / 6.0 - t2 / 120.0 + t4 / 5040.0 - t6 / 362880.0 + t8 / 39916800.0 - t10 / 6227020800.0,
            -1.0 / 12.0 + t2 / 180.0 - t4 / 6720.0 + t6 / 453600.0 - t8 / 47900160.0,
            -1.0 / 60.0 + t2 / 1260.0 - t4 / 60480.0 + t6 / 4989600.0 - t8 / 622702080.0};
  }
  const double s = std::sin(t), c = std::cos(t);
  const double t2 = t * t, t3 = t2 * t, t4 = t2 * t2, t5 = t4 * t;
  return {s / t, (1.0 - c) / t2, (t - s) / t3, s / t3 - 2.0 * (1.0 - c) / t4, (1.0 - c) / t4 - 3.0 * (t - s) / t5};
}

Result<CorotForces, CorotElementError> corot_forces(const CorotBar& bar, const Vec12& d, const EndBases& bases) {
  if (auto e = chart_guard(d)) return fail(std::move(*e));
  auto ev = evaluate<double>(bar, to_local(bar, d), local_bases(bar, bases));
  if (!ev) return fail(std::move(ev).error());
  CorotForces out;
  out.f = to_global(bar, ev->f);
  out.natural = ev->natural;
  out.f_local = local_forces(bar, out.natural);
  out.rounding = rounding_terms(bar, d, bases);
  return out;
}

Result<CorotBarState, CorotElementError> corot_beam(const CorotBar& bar, const Vec12& d, const EndBases& bases) {
  if (auto e = chart_guard(d)) return fail(std::move(*e));
  const Vec12 dl = to_local(bar, d);
  std::array<Dual12, 12> dd;
  for (int i = 0; i < 12; ++i) {
    dd[i].v = dl[i];
    dd[i].g[i] = 1.0;
  }
  auto ev = evaluate<Dual12>(bar, dd, local_bases(bar, bases));
  if (!ev) return fail(std::move(ev).error());
  CorotBarState out;
  Vec12 f_local;
  Mat12 k_local;
  for (int i = 0; i < 12; ++i) {
    f_local[i] = ev->f[i].v;
    for (int j = 0; j < 12; ++j) k_local[12 * i + j] = ev->f[i].g[j];
  }
  out.forces.f = to_global(bar, f_local);
  // K = T0^T K_local T0, T0 = diag(R0, R0, R0, R0).
  out.k = block_congruence(k_local, {&bar.r0, &bar.r0, &bar.r0, &bar.r0});
  for (int k = 0; k < 7; ++k) out.forces.natural[k] = ev->natural[k].v;
  out.forces.f_local = local_forces(bar, out.forces.natural);
  return out;
}

namespace {
struct ElementDisplay {
  std::string operator()(const corot_element_error::ChordCollapsed& e) const {
    return "deformed chord collapsed (ln/l0 = " + fmt::exp3(e.ratio) + ")";
  }
  std::string operator()(const corot_element_error::AuxiliaryParallel& e) const {
    return "auxiliary vector parallel to the chord (|e1 x p| = " + fmt::exp3(e.norm) + ")";
  }
  std::string operator()(const corot_element_error::LocalRotationTooLarge& e) const {
    return "local deformational rotation |s| = " + fmt::fixed(e.value, 3) +
           " exceeds the EICR small-local-rotation guard 0.7 (refine the mesh or add substeps)";
  }
  std::string operator()(const corot_element_error::ChartLimit& e) const {
    return "nodal rotation |theta| = " + fmt::fixed(e.theta, 3) +
           " rad reaches pi, as far as a node free to turn about several axes can turn in this analysis: hold the "
           "rotations the node does not need, or stop the load before it";
  }
};
}  // namespace

std::string to_string(const CorotElementError& e) { return std::visit(ElementDisplay{}, e); }

}  // namespace tavo
