// Internal forces and local displacements anywhere along a bar, from its end
// forces, end displacements and the span loads it carries.
//
// The end forces already hold the effect of the total span load. Between the
// ends, that total is first spread uniformly; the polynomial terms (c1, c2)
// and the concentrated forces then add the difference between their true
// distribution and a uniform load of the same total.
#include "tavo/analysis/results.hpp"

namespace tavo {

namespace {

constexpr std::size_t N = 0, TY = 1, TZ = 2, MX = 3, MY = 4, MZ = 5;

// Simply supported moment shape (per unit load and length) of a unit point
// force at xp, minus that of a unit uniform load of the same total.
double point_moment_shape(double xi, double xp) {
  double pt = xi <= xp ? xi * (1.0 - xp) : xp * (1.0 - xi);
  return pt - 0.5 * xi * (1.0 - xi);
}

// Shear (axial) shape of a unit point force at xp minus a uniform load of the
// same total: the step is taken after xp (the value at xp is the origin-side
// one).
double point_force_shape(double xi, double xp) { return xi - (xi > xp ? 1.0 : 0.0); }

// Deflection of a clamped-clamped beam (times EI/L^3) under a unit point
// force at xp, and its derivative with respect to xi.
void clamped_point_bubble(double xi, double xp, double& w, double& dw) {
  if (xi <= xp) {
    double b = 1.0 - xp;
    w = b * b * xi * xi * (3.0 * xp - (1.0 + 2.0 * xp) * xi) / 6.0;
    dw = b * b * (6.0 * xp * xi - 3.0 * (1.0 + 2.0 * xp) * xi * xi) / 6.0;
  } else {
    double s = 1.0 - xi, a = xp, sp = 1.0 - xp;  // mirrored: distance from the extremity
    w = a * a * s * s * (3.0 * sp - (1.0 + 2.0 * sp) * s) / 6.0;
    dw = -a * a * (6.0 * sp * s - 3.0 * (1.0 + 2.0 * sp) * s * s) / 6.0;
  }
}

}  // namespace

double BarForces::force_at(std::size_t k, double xi) const {
  const double L = length;
  const double* Fo = f_local.data();
  const double* Fe = f_local.data() + 6;
  switch (k) {
    case N:
    case TY:
    case TZ: {
      double value = Fe[k] * xi - Fo[k] * (1.0 - xi);
      const auto& c = span_load[k];
      if (c[1] != 0.0 || c[2] != 0.0)
        value = value - ((xi * xi * xi - xi) * c[2] / 3.0 + (xi * xi - xi) * c[1] * 0.5) * L;
      for (const auto& p : point_forces) value += p.f[k] * point_force_shape(xi, p.xi);
      return value;
    }
    case MX: return -Fo[MX];
    case MY:
    case MZ: {
      const std::size_t d = k == MY ? TZ : TY;  // load direction bending this plane
      const double sign = k == MY ? 1.0 : -1.0;
      const double P = -(Fo[d] + Fe[d]);
      double value = sign * P * L * 0.5 * xi * (1.0 - xi) + (Fe[k] * xi - Fo[k] * (1.0 - xi));
      const auto& c = span_load[d];
      if (c[1] != 0.0 || c[2] != 0.0) {
        double a = (xi * xi * xi - xi) / 6.0 - 0.25 * (xi * xi - xi);
        double b = (xi * xi * xi * xi - xi) / 12.0 - (xi * xi - xi) / 6.0;
        value = value - sign * (a * c[1] + b * c[2]) * L * L;
      }
      for (const auto& p : point_forces) value += sign * p.f[d] * L * point_moment_shape(xi, p.xi);
      return value;
    }
    default: return 0.0;
  }
}

std::array<double, 6> BarForces::forces_at(double xi) const {
  std::array<double, 6> out{};
  for (std::size_t k = 0; k < 6; ++k) out[k] = force_at(k, xi);
  return out;
}

std::array<double, 6> BarForces::local_disp_at(double xi) const {
  const double L = length;
  const double* d0 = d_local.data();
  const double* d1 = d_local.data() + 6;
  const double* Fo = f_local.data();
  const double* Fe = f_local.data() + 6;
  const double x2 = xi * xi, x3 = x2 * xi;
  const double H1 = 1 - 3 * x2 + 2 * x3, H2 = xi - 2 * x2 + x3, H3 = 3 * x2 - 2 * x3, H4 = x3 - x2;
  const double H1p = 6 * x2 - 6 * xi, H2p = 1 - 4 * xi + 3 * x2, H3p = 6 * xi - 6 * x2, H4p = 3 * x2 - 2 * xi;

  double dx = d0[0] * (1 - xi) + d1[0] * xi;
  double rx = d0[3] * (1 - xi) + d1[3] * xi;
  double dy = H1 * d0[1] + L * H2 * d0[5] + H3 * d1[1] + L * H4 * d1[5];
  double rz = (H1p * d0[1] + L * H2p * d0[5] + H3p * d1[1] + L * H4p * d1[5]) / L;
  double dz = H1 * d0[2] - L * H2 * d0[4] + H3 * d1[2] - L * H4 * d1[4];
  double ry = -(H1p * d0[2] - L * H2p * d0[4] + H3p * d1[2] - L * H4p * d1[4]) / L;

  const double g1 = x2 * x3 / 120 - x2 * x2 / 48 + x3 / 60 - x2 / 240;
  const double g1p = x2 * x2 / 24 - x3 / 12 + x2 / 20 - xi / 120;
  const double g2 = x3 * x3 / 360 - x2 * x2 / 72 + x3 / 60 - x2 / 180;
  const double g2p = x2 * x3 / 60 - x3 / 18 + x2 / 20 - xi / 90;

  // Bending bubbles of the span loads in one plane: w along the load
  // direction d with stiffness ei; returns (deflection, slope) increments.
  auto bubble = [&](std::size_t d, double ei, double& w, double& slope) {
    w = 0;
    slope = 0;
    if (ei == 0.0) return;
    const double P = -(Fo[d] + Fe[d]);
    const double W = P * L * L * L / (24.0 * ei);
    w += W * x2 * (1 - xi) * (1 - xi);
    slope += W * 2 * xi * (1 - xi) * (1 - 2 * xi) / L;
    const auto& c = span_load[d];
    if (c[1] != 0.0 || c[2] != 0.0) {
      w += (L * L * L * L / ei) * (c[1] * g1 + c[2] * g2);
      slope += (L * L * L / ei) * (c[1] * g1p + c[2] * g2p);
    }
    for (const auto& p : point_forces) {
      double wp, dwp;
      clamped_point_bubble(xi, p.xi, wp, dwp);
      const double uni = x2 * (1 - xi) * (1 - xi) / 24.0;
      const double duni = 2 * xi * (1 - xi) * (1 - 2 * xi) / 24.0;
      w += p.f[d] * L * L * L / ei * (wp - uni);
      slope += p.f[d] * L * L / ei * (dwp - duni);
    }
  };
  // Shear deflection of one plane: the integral of the shear strain V/(G S),
  // with the share that the end values already hold removed through H3. The
  // section rotation takes no shear strain (it is the slope minus it), so the
  // end rotations come back exactly.
  auto shear = [&](std::size_t d, double gas, double& w, double& rot) {
    w = 0;
    rot = 0;
    if (gas == 0.0) return;
    double integral = Fe[d] * x2 / 2 - Fo[d] * (xi - x2 / 2);
    double total = (Fe[d] - Fo[d]) / 2;
    // The shear of a non-uniform span load varies beyond the straight line
    // between the end values (the c1, c2 terms of force_at), integrated here.
    const auto& c = span_load[d];
    if (c[1] != 0.0 || c[2] != 0.0) {
      integral -= L * (c[2] / 3 * (x2 * x2 / 4 - x2 / 2) + c[1] / 2 * (x3 / 3 - x2 / 2));
      total += L * (c[1] + c[2]) / 12;
    }
    for (const auto& p : point_forces) {
      integral += p.f[d] * (x2 / 2 - (xi > p.xi ? xi - p.xi : 0.0));
      total += p.f[d] * (p.xi - 0.5);
    }
    w = (L / gas) * (integral - H3 * total);
    rot = -(L / gas) * total * H3p / L;
  };

  double w, s;
  bubble(TY, eiz, w, s);
  dy += w;
  rz += s;
  bubble(TZ, eiy, w, s);
  dz += w;
  ry -= s;
  shear(TY, gasy, w, s);
  dy += w;
  rz += s;
  shear(TZ, gasz, w, s);
  dz += w;
  ry -= s;
  return {dx, dy, dz, rx, ry, rz};
}

}  // namespace tavo
