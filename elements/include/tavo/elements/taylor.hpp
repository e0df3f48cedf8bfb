#pragma once
// Taylor series of the coefficients of a bar's equations along a stretch,
// and the transfer of its state that they give: exact to rounding for the
// polynomial or rational coefficients of a bar (an axial force at most
// cubic, a varying section's rigidity a polynomial or the reciprocal of
// one), on a stretch short enough that its series settle.
#include <array>
#include <functional>
#include <vector>

#include "tavo/elements/bar.hpp"

namespace tavo {

// The cubic c0 + c1 x + c2 x^2 + c3 x^3 at x.
inline double horner(const Vec4& c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

// A rigidity along the bar (E I in N m^2, G A in N): a constant, a
// polynomial in the relative abscissa, or the reciprocal of one (a cubic at
// most), which is how a linearly varying section's rigidities and a
// haunch's flexibilities vary.
struct RigidityAlong {
  enum class Form { Constant, Polynomial, Reciprocal };
  Form form = Form::Constant;
  Vec4 c{};  // the rigidity's polynomial, or its reciprocal's
  double at(double xi) const;
};

// A varying section's quantity along the bar (value(xi), xi its relative
// abscissa) in the form it follows: a linearly varying section's
// rigidities and area are polynomials (an inertia the cube of a linear
// height at most), a haunch's flexibilities parabolas.
RigidityAlong along_section(const VaryingSection& v, const std::function<double(double)>& value);

// Taylor coefficients in tau of a stretch's equations, up to kTaylorTerms:
// the recurrences need no more for a stretch whose coefficients stay
// analytic well beyond it, and a stretch whose series do not settle within
// them is cut in two.
inline constexpr int kTaylorTerms = 64;
// A term no larger than this share of the sum has settled.
inline constexpr double kTaylorTolerance = 1e-18;

struct Series {
  std::array<double, kTaylorTerms> c{};
  int n = 1;  // c[i] == 0 for i >= n
};

Series constant_series(double v);
// P(t0 + s tau) for the cubic P(t) = p0 + p1 t + p2 t^2 + p3 t^3.
Series shifted(const Vec4& p, double t0, double s);
Series product(const Series& a, const Series& b);
Series scaled(const Series& a, double k);
Series plus_constant(const Series& a, double k);
// 1 / a, a(0) not zero.
Series reciprocal(const Series& a);
// A rigidity (inverse = false) or its reciprocal along [x0, x0 + H].
Series rigidity_series(const RigidityAlong& r, double x0, double H, bool inverse);
Series sum(const Series& a, const Series& b);
// d/dx of a series in tau = x / per.
Series derivative(const Series& a, double per);
// A load's series ended where its terms no longer count against its
// largest (tau <= 1 on a stretch): the transfer waits for the load's last
// term before it settles.
Series ended(Series s, double tol);
// What a particular solution leaves of a load: the sum of terms each of
// the load's size, ended where what is left no longer counts against the
// largest of them (kTaylorTolerance), nothing where nothing counts.
Series leftover(const std::vector<Series>& terms);

// The scaled state transfer of a stretch from tau = 0 to tau, its system's
// matrix sum_j a[j] tau^j and load term sum_j b[j] tau^j: Y (4 x 4) and the
// load's share p. False when the series have not settled within
// kTaylorTerms.
bool scaled_transfer(const std::vector<Mat4>& a, const std::vector<Vec4>& b, double tau, Mat4& Y, Vec4& p);

}  // namespace tavo
