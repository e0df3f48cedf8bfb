/*
 * Holds rigidities that vary along a length as truncated power series, and integrates a linear
 * system of four equations by its own power series. A rigidity starts as a constant, a cubic or
 * one over a cubic in xi; rigidity_series re-centres it to the local t of xi = x0 + H t. The
 * series operations combine such results, cutting them at kTaylorTerms coefficients, with n
 * telling how many count. scaled_transfer takes its matrices and loads as coefficients by power of
 * t and sums the solution at tau.
 */
#include "tavo/elements/taylor.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tavo {

namespace {

// The cubic through f at xi = 0, 1/3, 2/3, 1 (f itself a cubic at most).
template <class F>
Vec4 cubic_through(F&& f) {
  const double v0 = f(0.0), v1 = f(1.0 / 3.0), v2 = f(2.0 / 3.0), v3 = f(1.0);
  // Divided differences on the spacing 1/3, then the monomials.
  const double h = 1.0 / 3.0;
  const double d1 = (v1 - v0) / h, d2 = (v2 - v1) / h, d3 = (v3 - v2) / h;
  const double e1 = (d2 - d1) / (2 * h), e2 = (d3 - d2) / (2 * h);
  const double g = (e2 - e1) / (3 * h);
  // Expands the Newton form on the nodes 0, t1, t2. For f = xi^2, d1 = 1/3, e1 = 1 and g = 0 give
  // {0, 0, 1, 0}.
  const double t1 = h, t2 = 2 * h;
  return {v0, d1 - e1 * t1 + g * t1 * t2, e1 - g * (t1 + t2), g};
}

}  // namespace

double RigidityAlong::at(double xi) const {
  switch (form) {
    case Form::Constant: return c[0];
    case Form::Polynomial: return horner(c, xi);
    case Form::Reciprocal: return 1.0 / horner(c, xi);
  }
  return 0.0;
}

RigidityAlong along_section(const VaryingSection& v, const std::function<double(double)>& value) {
  const bool reciprocal = std::holds_alternative<SectionVarPara>(v.kind);
  RigidityAlong f;
  f.form = reciprocal ? RigidityAlong::Form::Reciprocal : RigidityAlong::Form::Polynomial;
  // In the reciprocal case 1/value is what gets fitted, so value must not vanish at the four
  // sample points.
  f.c = cubic_through([&](double xi) { return reciprocal ? 1.0 / value(xi) : value(xi); });
  return f;
}

Series constant_series(double v) {
  Series s;
  s.c[0] = v;
  return s;
}

// Coefficients in t of p(t0 + s t), by binomial expansion of each power. With p = 1 + 2x + 3x^2,
// t0 = 1 and s = 0.5 it gives 6 + 4t + 0.75t^2, n = 3.
Series shifted(const Vec4& p, double t0, double s) {
  static constexpr double kBinom[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
  Series out;
  out.n = 0;
  double sj = 1.0;
  for (int j = 0; j < 4; ++j) {
    double d = 0.0, tp = 1.0;
    for (int k = j; k < 4; ++k) {
      d += p[k] * kBinom[k][j] * tp;
      tp *= t0;
    }
    out.c[j] = d * sj;
    if (out.c[j] != 0.0) out.n = j + 1;
    sj *= s;
  }
  if (out.n == 0) out.n = 1;
  return out;
}

Series product(const Series& a, const Series& b) {
  Series out;
  out.n = std::min(kTaylorTerms, a.n + b.n - 1);
  for (int i = 0; i < a.n; ++i) {
    if (a.c[i] == 0.0) continue;
    for (int j = 0; j < b.n && i + j < kTaylorTerms; ++j) out.c[i + j] += a.c[i] * b.c[j];
  }
  return out;
}

Series scaled(const Series& a, double k) {
  Series out = a;
  for (int i = 0; i < a.n; ++i) out.c[i] *= k;
  return out;
}

Series plus_constant(const Series& a, double k) {
  Series out = a;
  out.c[0] += k;
  return out;
}

// Solves a * out = 1 power by power, so a.c[0] must be non-zero. For a = 1 + t the coefficients
// run 1, -1, 1, -1 up to the cut.
Series reciprocal(const Series& a) {
  Series out;
  out.c[0] = 1.0 / a.c[0];
  if (a.n == 1) return out;
  out.n = kTaylorTerms;
  for (int k = 1; k < kTaylorTerms; ++k) {
    double s = 0.0;
    for (int j = 1; j <= std::min(k, a.n - 1); ++j) s += a.c[j] * out.c[k - j];
    out.c[k] = -s * out.c[0];
  }
  return out;
}

Series rigidity_series(const RigidityAlong& r, double x0, double H, bool inverse) {
  switch (r.form) {
    case RigidityAlong::Form::Constant: return constant_series(inverse ? 1.0 / r.c[0] : r.c[0]);
    case RigidityAlong::Form::Polynomial: {
      const Series p = shifted(r.c, x0, H);
      return inverse ? reciprocal(p) : p;
    }
    case RigidityAlong::Form::Reciprocal: {
      const Series p = shifted(r.c, x0, H);
      // The inverse of this form is the cubic itself, so it needs no truncated division.
      return inverse ? p : reciprocal(p);
    }
  }
  return {};
}

Series sum(const Series& a, const Series& b) {
  Series out = a.n >= b.n ? a : b;
  const Series& other = a.n >= b.n ? b : a;
  for (int i = 0; i < other.n; ++i) out.c[i] += other.c[i];
  return out;
}

// Differentiates by a variable that is per times the series' own: {5, 4, 3} with per = 2 becomes
// {2, 3}.
Series derivative(const Series& a, double per) {
  Series out;
  out.n = std::max(1, a.n - 1);
  for (int i = 0; i + 1 < a.n; ++i) out.c[i] = (i + 1) * a.c[i + 1] / per;
  return out;
}

Series ended(Series s, double tol) {
  double big = 0.0;
  for (int i = 0; i < s.n; ++i) big = std::max(big, std::abs(s.c[i]));
  while (s.n > 1 && std::abs(s.c[s.n - 1]) <= tol * big) --s.n;
  return s;
}

Series leftover(const std::vector<Series>& terms) {
  // The scale comes from the terms before summing, so what cancellation leaves is judged against
  // what cancelled.
  double big = 0.0;
  for (const Series& t : terms)
    for (int i = 0; i < t.n; ++i) big = std::max(big, std::fabs(t.c[i]));
  Series r = constant_series(0.0);
  for (const Series& t : terms) r = sum(r, t);
  while (r.n > 1 && std::fabs(r.c[r.n - 1]) <= kTaylorTolerance * big) --r.n;
  if (r.n == 1 && std::fabs(r.c[0]) <= kTaylorTolerance * big) r.c[0] = 0.0;
  return r;
}

// Solves z' = A(t) z + b(t) from t = 0, giving z(tau) = Y z(0) + p. Y and p stay untouched if the
// series does not settle within kTaylorTerms.
bool scaled_transfer(const std::vector<Mat4>& a, const std::vector<Vec4>& b, double tau, Mat4& Y, Vec4& p) {
  using Z = std::array<double, 20>;  // 4 x 5: the four unit initial states, then the load's
  std::array<Z, kTaylorTerms> z{};
  for (int i = 0; i < 4; ++i) z[0][5 * i + i] = 1.0;
  Z sum = z[0];
  const int ja = static_cast<int>(a.size()), jb = static_cast<int>(b.size());
  int settled = 0;
  double tn = 1.0;
  for (int n = 0; n + 1 < kTaylorTerms; ++n) {
    Z next{};
    // Matching powers of t gives (n + 1) z[n+1] = sum of a[j] z[n-j], plus b[n] in the load column
    // alone.
    for (int j = 0; j <= std::min(n, ja - 1); ++j) {
      const Mat4& aj = a[j];
      const Z& zk = z[n - j];
      for (int r = 0; r < 4; ++r)
        for (int m = 0; m < 4; ++m) {
          const double arm = aj[4 * r + m];
          if (arm == 0.0) continue;
          for (int c = 0; c < 5; ++c) next[5 * r + c] += arm * zk[5 * m + c];
        }
    }
    if (n < jb)
      for (int r = 0; r < 4; ++r) next[5 * r + 4] += b[n][r];
    const double inv = 1.0 / (n + 1);
    tn *= tau;
    // The load column has its own scale, starting at zero, so a small load is not drowned by the
    // unit states and a zero load passes.
    double mh = 0, mp = 0, sh = 1.0, sp = 0.0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 5; ++c) {
        next[5 * r + c] *= inv;
        const double term = next[5 * r + c] * tn;
        sum[5 * r + c] += term;
        if (c < 4) {
          mh = std::max(mh, std::abs(term));
          sh = std::max(sh, std::abs(sum[5 * r + c]));
        } else {
          mp = std::max(mp, std::abs(term));
          sp = std::max(sp, std::abs(sum[5 * r + c]));
        }
      }
    }
    z[n + 1] = next;
    const bool small = mh <= kTaylorTolerance * sh && mp <= kTaylorTolerance * sp;
    settled = small ? settled + 1 : 0;
    // One vanishing term proves little: with only a[2] non-zero, z[1] = z[2] = 0 but z[3] =
    // a[2]/3. The second condition waits until every load coefficient has entered.
    if (settled >= 3 && n + 1 > jb + 1) {
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) Y[4 * r + c] = sum[5 * r + c];
        p[r] = sum[5 * r + 4];
      }
      // An overflowed sum also meets the relative test, hence the check.
      return std::isfinite(sh) && std::isfinite(sp);
    }
  }
  return false;
}

}  // namespace tavo
