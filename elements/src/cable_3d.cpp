/*
 * Solves a cable between two points in space as a plane problem: the chord is split into
 * horizontal length and rise, solve_catenary finds the end forces in that vertical plane, and e_h
 * turns them back to global axes. The tangents are then built from that solved state, so they need
 * a CatenaryState returned without error.
 */
#include "tavo/elements/cable_3d.hpp"

#include <cmath>

namespace tavo {

namespace ce = catenary_error;

double CatenaryState::t1() const { return std::hypot(ends.h, ends.v1); }
double CatenaryState::t2() const { return std::hypot(ends.h, ends.v2()); }

Result<CatenaryState, CatenaryError> catenary_state_3d(const Vec3& p1, const Vec3& p2, double l0, double ea,
                                                       double w, const CatenaryOptions& opt) {
  if (!std::isfinite(p1.x) || !std::isfinite(p2.x)) return fail(CatenaryError(ce::NonFinite{"p.x"}));
  if (!std::isfinite(p1.y) || !std::isfinite(p2.y)) return fail(CatenaryError(ce::NonFinite{"p.y"}));
  if (!std::isfinite(p1.z) || !std::isfinite(p2.z)) return fail(CatenaryError(ce::NonFinite{"p.z"}));
  const double dx = p2.x - p1.x, dy = p2.y - p1.y, dz = p2.z - p1.z;
  const double l = std::hypot(dx, dy);
  const double c = std::hypot(l, dz);
  const double s = std::fmax(c, l0);
  // Coincident points stop here too, as l is then 0 and the plane has no direction.
  if (l <= 1e-12 * s) return fail(CatenaryError(ce::VerticalChord{l, s}));
  TAVO_TRY(auto ends, solve_catenary(l, dz, l0, ea, w, opt));
  CatenaryState st;
  const double ex = dx / l, ey = dy / l;
  const double h = ends.h;
  st.f1 = {h * ex, h * ey, ends.v1};
  st.f2 = {-h * ex, -h * ey, -ends.v2()};
  st.e_h = {ex, ey, 0.0};
  st.n = {-ey, ex, 0.0};
  st.lx = l;
  st.ends = ends;
  return st;
}

Mat3x3 cable_tangent_stiffness(const CatenaryState& s) {
  const CableEndForces& e = s.ends;
  const CatenaryProjection p = catenary_projections(e.h, e.v1, e.l0, e.ea, e.w);
  const double det = p.f11 * p.f22 - p.f12 * p.f12;
  const double k11 = p.f22 / det, k12 = -p.f12 / det, k22 = p.f11 / det;
  // Moving an end sideways by d turns the plane, and H with it, by d / lx: H = 1000 N over 50 m
  // gives 20 N/m.
  const double kt = e.h / s.lx;
  const double ev[3] = {s.e_h[0], s.e_h[1], s.e_h[2]};
  const double zv[3] = {0.0, 0.0, 1.0};
  const double nv[3] = {s.n[0], s.n[1], s.n[2]};
  Mat3x3 k{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      k[3 * i + j] = k11 * ev[i] * ev[j] + k12 * (ev[i] * zv[j] + zv[i] * ev[j]) + k22 * zv[i] * zv[j] +
                     kt * nv[i] * nv[j];
  return k;
}

Mat6x6 cable_element_tangent(const CatenaryState& s) {
  const Mat3x3 k = cable_tangent_stiffness(s);
  Mat6x6 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // k is the change of f1 as end 2 moves, so the blocks are minus the derivatives of f1 and
      // f2, and moving both ends alike changes no force.
      const double v = k[3 * i + j];
      out[6 * i + j] = v;
      out[6 * i + j + 3] = -v;
      out[6 * (i + 3) + j] = -v;
      out[6 * (i + 3) + j + 3] = v;
    }
  return out;
}

}  // namespace tavo
