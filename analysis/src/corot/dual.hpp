#pragma once
// Forward-mode derivatives over the twelve end DOFs of a bar. The element's
// internal force is written once as a template; evaluated on Dual12 it yields
// the force and its exact derivative (the consistent tangent) together, so
// the tangent can never drift from the force it linearises. The value part
// of every operation is the plain double operation, so the force computed on
// Dual12 is bit-identical to the one computed on double.
#include <array>
#include <cmath>

namespace tavo::corot_detail {

struct Dual12 {
  double v = 0;
  std::array<double, 12> g{};

  Dual12() = default;
  Dual12(double value) : v(value) {}  // a constant: zero derivative
};

inline double value_of(double x) { return x; }
inline double value_of(const Dual12& x) { return x.v; }

inline Dual12 operator+(const Dual12& a, const Dual12& b) {
  Dual12 r;
  r.v = a.v + b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] + b.g[i];
  return r;
}
inline Dual12 operator-(const Dual12& a, const Dual12& b) {
  Dual12 r;
  r.v = a.v - b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] - b.g[i];
  return r;
}
inline Dual12 operator-(const Dual12& a) {
  Dual12 r;
  r.v = -a.v;
  for (int i = 0; i < 12; ++i) r.g[i] = -a.g[i];
  return r;
}
inline Dual12 operator*(const Dual12& a, const Dual12& b) {
  Dual12 r;
  r.v = a.v * b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] * b.v + a.v * b.g[i];
  return r;
}
inline Dual12 operator*(const Dual12& a, double b) {
  Dual12 r;
  r.v = a.v * b;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] * b;
  return r;
}
inline Dual12 operator*(double a, const Dual12& b) {
  Dual12 r;
  r.v = a * b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = a * b.g[i];
  return r;
}
inline Dual12 operator+(const Dual12& a, double b) {
  Dual12 r = a;
  r.v = a.v + b;
  return r;
}
inline Dual12 operator+(double a, const Dual12& b) {
  Dual12 r = b;
  r.v = a + b.v;
  return r;
}
inline Dual12 operator-(const Dual12& a, double b) {
  Dual12 r = a;
  r.v = a.v - b;
  return r;
}
inline Dual12 operator-(double a, const Dual12& b) {
  Dual12 r;
  r.v = a - b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = -b.g[i];
  return r;
}
inline Dual12 operator/(const Dual12& a, const Dual12& b) {
  Dual12 r;
  r.v = a.v / b.v;
  const double inv = 1.0 / b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = (a.g[i] - r.v * b.g[i]) * inv;
  return r;
}
inline Dual12 operator/(const Dual12& a, double b) {
  Dual12 r;
  r.v = a.v / b;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] / b;
  return r;
}
inline Dual12 operator/(double a, const Dual12& b) {
  Dual12 r;
  r.v = a / b.v;
  const double k = -r.v / b.v;
  for (int i = 0; i < 12; ++i) r.g[i] = b.g[i] * k;
  return r;
}
inline Dual12 sqrt(const Dual12& a) {
  Dual12 r;
  r.v = std::sqrt(a.v);
  const double h = 0.5 / r.v;
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] * h;
  return r;
}
inline Dual12 sin(const Dual12& a) {
  Dual12 r;
  r.v = std::sin(a.v);
  const double c = std::cos(a.v);
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] * c;
  return r;
}
inline Dual12 cos(const Dual12& a) {
  Dual12 r;
  r.v = std::cos(a.v);
  const double s = -std::sin(a.v);
  for (int i = 0; i < 12; ++i) r.g[i] = a.g[i] * s;
  return r;
}

}  // namespace tavo::corot_detail
