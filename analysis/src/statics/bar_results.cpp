// Internal forces and local displacements anywhere along a bar, from its end
// forces, end displacements and the span loads it carries.
//
// The end forces already hold the effect of the total span load, Winkler bed
// pressure included. Between the ends, that total is first spread uniformly;
// the polynomial terms (c1, c2), the concentrated forces and the bed pressure
// then add the difference between their true distribution and a uniform load
// of the same total. An axis that a bed makes a beam on an elastic
// foundation is read from that beam's own field instead: its displacements
// as they are, its internal forces as the end forces plus the field's own
// variation between the ends. The axial displacement and the twist integrate the
// axial strain N / (E A) and the twist rate Mx / (G J) with the strains
// imposed along the bar, from the origin's value, closed on the extremity's.
// On a varying section the deflections and section rotations integrate the
// curvature and shear strain of that section instead of the closed forms of
// a constant one, and every component is integrated from the end nearer to
// the point read.
#include "tavo/analysis/statics/results.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "statics/on_demand.hpp"
#include "tavo/model/services/out_of_memory.hpp"

namespace tavo {

namespace {

constexpr std::size_t N = 0, TY = 1, TZ = 2, MX = 3, MY = 4, MZ = 5;

// Internal force k of a plane's state: the shear, and the moment of the
// plane's slope sense (Mz in plane y, -My in plane z).
double plane_force(const PlanePoint& p, std::size_t k) {
  switch (k) {
    case TY:
    case TZ: return p.t;
    case MZ: return p.m;
    default: return -p.m;
  }
}

// Simply supported moment shape (per unit load and length) of a unit point
// force at xp, minus that of a unit uniform load of the same total.
double point_moment_shape(double xi, double xp) {
  double pt = xi <= xp ? xi * (1.0 - xp) : xp * (1.0 - xi);
  return pt - 0.5 * xi * (1.0 - xi);
}

// Shear (axial) shape of a unit point force at xp minus a uniform load of the
// same total: the step is taken after xp (the value at xp is the origin-side
// one), except at the extremity, which reads the end force, every force on
// the bar behind it: a force placed at xi = 1 belongs to the bar's end force
// there as one at xi = 0 does at the origin.
double point_force_shape(double xi, double xp) { return xi - (xi > xp || xi >= 1.0 ? 1.0 : 0.0); }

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

// The Winkler bed's pressure on one axis of a bar (0 x, 1 y, 2 z, 3 the
// twist about x), as the bar's own displacement field makes it: q = -k w on
// every segment of the bed, w interpolated from the end displacements
// (linear axially and in torsion, cubic Hermite in bending). A per-unit-length
// force (N/m), or a torque (N m/m) in torsion.
class BedPressure {
 public:
  BedPressure(const std::vector<SoilSegment>& segments, const std::array<double, 12>& d, double L, int axis)
      : segments_(segments), axis_(axis) {
    const double* d0 = d.data();
    const double* d1 = d.data() + 6;
    switch (axis) {
      case 0:
      case 3: {
        const int c = axis;
        w_ = {d0[c], d1[c] - d0[c], 0.0, 0.0};
        break;
      }
      case 1:  // dy with rz
        w_ = {d0[1], L * d0[5], -3 * d0[1] - 2 * L * d0[5] + 3 * d1[1] - L * d1[5],
              2 * d0[1] + L * d0[5] - 2 * d1[1] + L * d1[5]};
        break;
      default:  // dz with -ry (a positive ry turns the chord toward -ez)
        w_ = {d0[2], -L * d0[4], -3 * d0[2] + 2 * L * d0[4] + 3 * d1[2] + L * d1[4],
              2 * d0[2] - L * d0[4] - 2 * d1[2] - L * d1[4]};
        break;
    }
    for (const SoilSegment& s : segments_)
      if (modulus(s) != 0.0) any_ = true;
  }

  bool any() const { return any_; }

  // The resultant over [0, xi] of the pressure and of s times it (the pressure
  // is zero off the bed, so beyond the bar the resultants stay constant).
  void resultants(double xi, double& q0, double& q1) const {
    q0 = 0;
    q1 = 0;
    for (const SoilSegment& s : segments_) {
      const double k = modulus(s);
      if (k == 0.0) continue;
      const double a = s.xi0, b = std::min(s.xi1, xi);
      if (!(b > a)) continue;
      double pa = a, pb = b;  // powers a^(i+1), b^(i+1)
      for (int i = 0; i < 4; ++i) {
        const double next_a = pa * a, next_b = pb * b;
        q0 -= k * w_[i] * (pb - pa) / (i + 1);
        q1 -= k * w_[i] * (next_b - next_a) / (i + 2);
        pa = next_a;
        pb = next_b;
      }
    }
  }

  // Integral over the bar of the clamped-clamped deflection shape of a unit
  // point force at s (times EI / L^3) weighted by the pressure at s, and its
  // derivative with respect to xi: the bubble of the bed pressure per L^4/EI.
  // The shape has a kink at s = xi, so each segment is split there; the
  // integrands are polynomials of degree 6, exact with 8 Gauss points.
  void bubble(double xi, double& w, double& dw) const {
    w = 0;
    dw = 0;
    for (const SoilSegment& s : segments_) {
      const double k = modulus(s);
      if (k == 0.0) continue;
      const double pieces[2][2] = {{s.xi0, std::min(s.xi1, xi)}, {std::max(s.xi0, xi), s.xi1}};
      for (const auto& piece : pieces) {
        const double a = piece[0], b = piece[1];
        if (!(b > a)) continue;
        for (int g = 0; g < 8; ++g) {
          const double x = a + kGauss8Xi[g] * (b - a);
          const double q = -k * (w_[0] + x * (w_[1] + x * (w_[2] + x * w_[3])));
          double gw, gdw;
          clamped_point_bubble(xi, x, gw, gdw);
          const double wt = kGauss8W[g] * (b - a);
          w += wt * q * gw;
          dw += wt * q * gdw;
        }
      }
    }
  }

 private:
  double modulus(const SoilSegment& s) const {
    switch (axis_) {
      case 0: return s.k.kfx;
      case 1: return s.k.kfy;
      case 2: return s.k.kfz;
      default: return s.k.kmx;
    }
  }

  const std::vector<SoilSegment>& segments_;
  int axis_;
  std::array<double, 4> w_{};  // w(xi) = w0 + w1 xi + w2 xi^2 + w3 xi^3
  bool any_ = false;
};

// The bed's correction of a force that varies with the load resultant (N,
// Ty, Tz, and Mx under a twisting bed): the end values are interpolated
// linearly, so add what the true resultant adds beyond a uniform spread.
double bed_shear_term(const BedPressure& bed, double xi, double L) {
  double qx, qx1, q1, q11;
  bed.resultants(xi, qx, qx1);
  bed.resultants(1.0, q1, q11);
  return L * (xi * q1 - qx);
}

// The bed's share in the integral over [0, xi] of the force it makes vary
// (N, or Mx under a twisting bed), bed_shear_term integrated, less xi times
// its integral over the bar: with L Q(1) t - L Q(t) integrated by parts,
// L (Q(1) xi^2 / 2 - xi Q(xi) + Q1(xi)). Zero at both ends to the bit.
double bed_integral_term(const BedPressure& bed, double xi, double L) {
  double qx, qx1, q1, q11;
  bed.resultants(xi, qx, qx1);
  bed.resultants(1.0, q1, q11);
  const double at_x = q1 * xi * xi / 2 - (xi * qx - qx1);
  const double at_1 = q1 / 2 - (q1 - q11);
  return L * (at_x - xi * at_1);
}

// The integrals over [lo, hi] of the imposed strain component c and of
// (t - ref) times it (t the relative abscissa): a record outside adds
// nothing, one that straddles a bound its part inside. Taken about the end
// a field is integrated from (ref 0 or 1), the moment of a short stretch
// next to that end keeps its full relative precision.
void strain_moments(const std::vector<SpanStrain>& strains, std::size_t c, double lo, double hi, double& k0,
                    double& k1, double ref = 0.0) {
  k0 = 0;
  k1 = 0;
  for (const SpanStrain& s : strains) {
    double a = std::max(s.xi0, lo), b = std::min(s.xi1, hi);
    if (!(b > a)) continue;
    std::array<double, 3> coef{s.coef[3 * c], s.coef[3 * c + 1], s.coef[3 * c + 2]};
    if (ref != 0.0) {  // the same polynomial in t - ref
      coef[0] += ref * (coef[1] + ref * coef[2]);
      coef[1] += 2 * ref * coef[2];
      a -= ref;
      b -= ref;
    }
    double pa = a, pb = b;  // powers a^(i+1), b^(i+1)
    for (std::size_t i = 0; i < 3; ++i) {
      const double next_a = pa * a, next_b = pb * b;
      k0 += coef[i] * (pb - pa) / static_cast<double>(i + 1);
      k1 += coef[i] * (next_b - next_a) / static_cast<double>(i + 2);
      pa = next_a;
      pb = next_b;
    }
  }
}

// The same over [0, xi].
void strain_moments(const std::vector<SpanStrain>& strains, std::size_t c, double xi, double& k0, double& k1) {
  strain_moments(strains, c, 0.0, xi, k0, k1);
}

bool has_strain(const std::vector<SpanStrain>& strains, std::size_t c) {
  for (const SpanStrain& s : strains)
    for (std::size_t i = 0; i < 3; ++i)
      if (!(s.coef[3 * c + i] == 0.0)) return true;
  return false;
}

// L times the integral over [0, xi] of the imposed strain component c, less
// xi times its integral over the bar: what it adds to the axial displacement
// (eps_x) or the twist (kappa_x) beyond the straight line between the end
// values, which hold its total. Zero at both ends to the bit.
double strain_line_term(const std::vector<SpanStrain>& strains, std::size_t c, double xi, double L) {
  double kx, kx1, k1, k11;
  strain_moments(strains, c, xi, kx, kx1);
  strain_moments(strains, c, 1.0, k1, k11);
  return L * (kx - xi * k1);
}

// The integral over [0, xi] of internal force d (N, Ty or Tz) without the
// bed's share (N, per unit relative abscissa): the straight line between
// the end values, the c1 and c2 terms and the steps of the concentrated
// forces, as force_at has them. Taken at xi = 1 by the same operations, its
// total over the bar makes the terms built on it vanish there to the bit.
double force_integral(const BarForces& b, std::size_t d, double xi) {
  const double L = b.length;
  const double* Fo = b.f_local.data();
  const double* Fe = b.f_local.data() + 6;
  const double x2 = xi * xi, x3 = x2 * xi;
  double integral = Fe[d] * x2 / 2 - Fo[d] * (xi - x2 / 2);
  const auto& c = b.span_load[d];
  if (c[1] != 0.0 || c[2] != 0.0)
    integral -= L * (c[2] / 3 * (x2 * x2 / 4 - x2 / 2) + c[1] / 2 * (x3 / 3 - x2 / 2));
  for (const auto& p : b.point_forces) integral += p.f[d] * (x2 / 2 - (xi > p.xi ? xi - p.xi : 0.0));
  return integral;
}

// A constant section's axial displacement and twist beyond the straight
// lines between their end values: L times the integral over [0, xi] of the
// axial strain N / (E A) (the twist rate Mx / (G J)) with the imposed one,
// less xi times its integral over the bar, whose total the end values hold.
// An axial force or a torque constant along the bar (no axial span load, no
// bed) and a uniform imposed strain make the straight line exact: their
// terms are skipped, so such a bar reads as the interpolation it is.
std::pair<double, double> constant_axial_twist_terms(const BarForces& b, double xi) {
  const double L = b.length;
  double ux = 0.0, tx = 0.0;
  bool axial_load = false;
  for (const double c : b.span_load[0])
    if (!(c == 0.0)) axial_load = true;
  for (const auto& p : b.point_forces)
    if (!(p.f[0] == 0.0)) axial_load = true;
  if (b.ea != 0.0) {
    const BedPressure bed(b.soil, b.d_local, L, 0);
    if (axial_load || bed.any()) {
      double s = force_integral(b, 0, xi) - xi * force_integral(b, 0, 1.0);
      if (bed.any()) s += bed_integral_term(bed, xi, L);
      ux += L / b.ea * s;
    }
  }
  if (has_strain(b.strains, 0)) ux += strain_line_term(b.strains, 0, xi, L);
  if (b.gj != 0.0) {
    // Only a twisting bed makes the torque vary along the bar.
    const BedPressure bed(b.soil, b.d_local, L, 3);
    if (bed.any()) {
      const double Fo = b.f_local[3], Fe = b.f_local[9];
      const auto line = [&](double x) { return Fe * x * x / 2 - Fo * (x - x * x / 2); };
      tx += L / b.gj * (line(xi) - xi * line(1.0) + bed_integral_term(bed, xi, L));
    }
  }
  if (has_strain(b.strains, 1)) tx += strain_line_term(b.strains, 1, xi, L);
  return {ux, tx};
}

// The deflection and slope (in the plane's slope sense) that an imposed
// curvature kappa (strain component c) adds to the Hermite field of the end
// values: F(xi) = L^2 int_0^xi (xi - t) kappa dt and its slope, less their
// Hermite interpolation from the extremity (both vanish at the origin). A
// uniform curvature's parabola lies in the Hermite space and adds nothing.
std::pair<double, double> curvature_terms(const std::vector<SpanStrain>& strains, std::size_t c, double xi,
                                          double L) {
  double kx, kx1, k1, k11;
  strain_moments(strains, c, xi, kx, kx1);
  strain_moments(strains, c, 1.0, k1, k11);
  const double x2 = xi * xi, x3 = x2 * xi;
  const double H3 = 3 * x2 - 2 * x3, H4 = x3 - x2, H3p = 6 * xi - 6 * x2, H4p = 3 * x2 - 2 * xi;
  const double w = L * L * (xi * kx - kx1), slope = L * kx;
  const double w1 = L * L * (k1 - k11), slope1 = L * k1;
  return {w - H3 * w1 - L * H4 * slope1, slope - (H3p * w1 / L + H4p * slope1)};
}

// The bed's correction of a bending moment: its simply supported moment less
// that of a uniform load of the same total (the end forces carry the total).
double bed_moment_term(const BedPressure& bed, double xi, double L) {
  double qx, qx1, q1, q11;
  bed.resultants(xi, qx, qx1);
  bed.resultants(1.0, q1, q11);
  const double simply_supported = L * L * (xi * (q1 - q11) - (xi * qx - qx1));
  return simply_supported - L * L * q1 * xi * (1.0 - xi) * 0.5;
}

// The axis whose field carries internal force k.
BedAxis force_axis(std::size_t k) {
  switch (k) {
    case N: return BedAxis::Axial;
    case TY:
    case MZ: return BedAxis::PlaneY;
    case TZ:
    case MY: return BedAxis::PlaneZ;
    default: return BedAxis::Torsion;
  }
}

std::size_t axis_index(BedAxis a) { return static_cast<std::size_t>(a); }

}  // namespace

// One axis of a bar solved on its bed: its line, and the field of the
// bar's end displacements along it.
struct SolvedBedAxis {
  BedLine line;
  BedLine::Field field;
  SolvedBedAxis(BedLine&& l, const std::array<double, 4>& ends) : line(std::move(l)), field(line.solve(ends)) {}
};

std::mutex& lazy_slots_mutex() {
  static std::mutex m;
  return m;
}

namespace {

// The axes of a bar that its bed makes a beam on an elastic foundation (the
// asked ones among them), each solved once from the bar's end displacements
// and the loads inside it, for the values read along it, and kept by the
// record for the next values read.
class BedFields {
 public:
  BedFields(const BarForces& b, std::span<const BedAxis> axes) {
    if (b.soil.empty() || b.bed != BedModel::Exact) return;
    const BarRigidities rig{b.ea, b.gj, b.eiy, b.eiz, b.gasy, b.gasz, b.varying};
    for (const BedAxis a : axes) {
      const std::size_t i = axis_index(a);
      axes_[i] = b.bed_axes.get(i, [&]() -> std::shared_ptr<const SolvedBedAxis> {
        if (!bed_solves(b.soil, rig, a)) return nullptr;
        return building("reading along bar " + std::to_string(b.bar) + " on its Winkler bed", [&] {
          return std::make_shared<const SolvedBedAxis>(
              BedLine(a, b.length, bed_rigidity(rig, a), bed_spans(b.soil, a),
                      bed_axis_loads(a, b.span_load, b.point_forces, b.dislocations, b.strains)),
              bed_axis_values(b.d_local, a));
        });
      });
    }
  }
  BedFields(const BedFields&) = delete;
  BedFields& operator=(const BedFields&) = delete;

  const BedLine* line(BedAxis a) const { return axes_[axis_index(a)] ? &axes_[axis_index(a)]->line : nullptr; }
  const BedLine::Field* field(BedAxis a) const {
    return axes_[axis_index(a)] ? &axes_[axis_index(a)]->field : nullptr;
  }

 private:
  std::array<std::shared_ptr<const SolvedBedAxis>, 4> axes_;
};

// Internal force k of an axis solved on its bed: the straight line between
// the end forces plus the field's variation beyond the straight line between
// its own end values, which are the end forces of a consistent state; the
// ends therefore read the end forces themselves, also where a state adds
// to them what the field does not know of (the geometric term of a
// second-order state).
double bed_force(const BarForces& b, std::size_t k, double xi, const BedLine::Field& f) {
  const double* Fo = b.f_local.data();
  const double* Fe = b.f_local.data() + 6;
  const double line = Fe[k] * xi - Fo[k] * (1.0 - xi);
  if (xi == 0.0 || xi == 1.0) return line;
  const BedState s = f.at(xi);
  const std::array<double, 4> e = f.end_internal();
  const auto beyond = [&](double v, double v0, double v1) { return v - ((1.0 - xi) * v0 + xi * v1); };
  switch (k) {
    case MZ: return line + beyond(s[2], e[0], e[2]);
    case MY: return line - beyond(s[2], e[0], e[2]);  // My turns the plane's sagging moment the other way
    case TY:
    case TZ: return line - beyond(s[3], e[1], e[3]);  // the shear force is -dM/dx
    default: return line + beyond(s[1], e[0], e[1]);  // N, Mx
  }
}

double plain_force_at(const BarForces& b, std::size_t k, double xi);
std::array<double, 6> varying_field(const BarForces& bar, double xi, const BedFields& bed);

// The six internal forces at xi, those of the axes solved on their bed
// from their fields, the others as force_at reads them; the components of
// the solved axes are left at zero when `solved` is false.
std::array<double, 6> forces_with(const BarForces& b, double xi, const BedFields& bed, bool solved = true) {
  std::array<double, 6> out{};
  for (std::size_t k = 0; k < 6; ++k) {
    if (const BedLine::Field* f = bed.field(force_axis(k))) {
      if (solved) out[k] = bed_force(b, k, xi, *f);
    } else {
      out[k] = plain_force_at(b, k, xi);
    }
  }
  return out;
}

}  // namespace

double BarForces::force_at(std::size_t k, double xi) const {
  if (beam_column && (k == TY || k == TZ || k == MY || k == MZ)) {
    const bool plane_y = k == TY || k == MZ;
    if (const auto p = beam_column_point(plane_y, xi)) return plane_force(*p, k);
  }
  if (!soil.empty()) {
    const BedFields bed(*this, std::array{force_axis(k)});
    if (const BedLine::Field* f = bed.field(force_axis(k))) return bed_force(*this, k, xi, *f);
  }
  return plain_force_at(*this, k, xi);
}

namespace {

double plain_force_at(const BarForces& b, std::size_t k, double xi) {
  const double L = b.length;
  const double* Fo = b.f_local.data();
  const double* Fe = b.f_local.data() + 6;
  const auto& span_load = b.span_load;
  const auto& soil = b.soil;
  const auto& d_local = b.d_local;
  switch (k) {
    case N:
    case TY:
    case TZ: {
      double value = Fe[k] * xi - Fo[k] * (1.0 - xi);
      const auto& c = span_load[k];
      if (c[1] != 0.0 || c[2] != 0.0)
        value = value - ((xi * xi * xi - xi) * c[2] / 3.0 + (xi * xi - xi) * c[1] * 0.5) * L;
      value += b.point_force_term(k, xi);
      if (!soil.empty()) {
        const BedPressure bed(soil, d_local, L, static_cast<int>(k));
        if (bed.any()) value += bed_shear_term(bed, xi, L);
      }
      return value;
    }
    case MX: {
      if (!soil.empty()) {
        // A twisting bed makes the torque vary along the bar.
        const BedPressure bed(soil, d_local, L, 3);
        if (bed.any()) return Fe[MX] * xi - Fo[MX] * (1.0 - xi) + bed_shear_term(bed, xi, L);
      }
      return -Fo[MX];
    }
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
      value += b.point_force_term(k, xi);
      if (!soil.empty()) {
        const BedPressure bed(soil, d_local, L, static_cast<int>(d));
        if (bed.any()) value += sign * bed_moment_term(bed, xi, L);
      }
      return value;
    }
    default: return 0.0;
  }
}

}  // namespace

double BarForces::point_force_term(std::size_t k, double xi) const {
  double value = 0.0;
  switch (k) {
    case N:
    case TY:
    case TZ:
      for (const auto& p : point_forces) value += p.f[k] * point_force_shape(xi, p.xi);
      return value;
    case MY:
    case MZ: {
      const std::size_t d = k == MY ? TZ : TY;
      const double sign = k == MY ? 1.0 : -1.0;
      for (const auto& p : point_forces) value += sign * p.f[d] * length * point_moment_shape(xi, p.xi);
      return value;
    }
    default: return 0.0;  // a concentrated force acts on the axis: no torque
  }
}

namespace {

// Whether anything along the axis makes the axial force vary, and the
// points inside the bar where it then steps (an axial force) or kinks (the
// end of an axial bed); between them it is a cubic at most (or smooth
// within each piece of an axis solved on its bed, `bed`).
bool axial_breaks(const BarForces& b, const BedFields& bed, std::vector<double>& breaks) {
  const auto& axial = b.span_load[N];
  bool varies = axial[0] != 0.0 || axial[1] != 0.0 || axial[2] != 0.0;
  for (const auto& p : b.point_forces) {
    if (p.f[N] == 0.0) continue;
    varies = true;
    if (p.xi > 0.0 && p.xi < 1.0) breaks.push_back(p.xi);
  }
  if (const BedLine* line = bed.line(BedAxis::Axial)) {
    // The beam on its bed is smooth within each of its pieces, short
    // against its wave length.
    varies = true;
    for (const double x : line->breaks())
      if (x > 0.0 && x < 1.0) breaks.push_back(x);
  } else if (!b.soil.empty() && BedPressure(b.soil, b.d_local, b.length, 0).any()) {
    varies = true;
    for (const SoilSegment& s : b.soil)
      if (s.k.kfx != 0.0)
        for (const double x : {s.xi0, s.xi1})
          if (x > 0.0 && x < 1.0) breaks.push_back(x);
  }
  return varies;
}

// N at xi, read from the field of an axis solved on its bed once solved.
double axial_at(const BarForces& b, const BedFields& bed, double xi) {
  const BedLine::Field* f = bed.field(BedAxis::Axial);
  return f ? bed_force(b, N, xi, *f) : b.force_at(N, xi);
}

}  // namespace

AxialAlong BarForces::axial_along() const {
  std::vector<double> breaks;
  const BedFields bed(*this, std::array{BedAxis::Axial});
  if (!axial_breaks(*this, bed, breaks)) return AxialAlong::constant(-f_local[0]);
  return sample_axial(std::move(breaks), [&](double xi) { return axial_at(*this, bed, xi); });
}

AxialForceField BarForces::axial_force_field() const {
  // N steps at an axial force inside the bar and kinks at the ends of an
  // axial bed: smooth between, where 8 Gauss points integrate it exactly
  // (at most a cubic, times xi^4).
  std::vector<double> breaks;
  const BedFields bed(*this, std::array{BedAxis::Axial});
  const bool varies = axial_breaks(*this, bed, breaks);
  AxialForceField out;
  if (!varies) {
    out.n = -f_local[0];
    return out;
  }
  out.varies = true;
  std::sort(breaks.begin(), breaks.end());
  breaks.push_back(1.0);
  double a = 0.0;
  for (const double b : breaks) {
    for (int g = 0; g < 8 && b > a; ++g) {
      const double x = a + (b - a) * kGauss8Xi[g];
      double wn = (b - a) * kGauss8W[g] * axial_at(*this, bed, x);
      for (double& m : out.moments) {
        m += wn;
        wn *= x;
      }
    }
    a = std::max(a, b);
  }
  return out;
}

BarGeometricForces BarForces::geometric_forces(const ElementMatrices& em) const {
  BarGeometricForces out{axial_force_field(), arm_works(em, f_local), nullptr};
  if (!em.condensed.empty() && out.axial.varies) out.along = std::make_shared<const AxialAlong>(axial_along());
  return out;
}

std::array<double, 6> BarForces::forces_at(double xi) const {
  if (beam_column) {
    // Each plane's beam-column solved once for its shear and its moment.
    BarForces plain = *this;
    plain.beam_column = nullptr;
    std::array<double, 6> out = plain.forces_at(xi);
    for (const bool plane_y : {true, false})
      if (const auto p = beam_column_point(plane_y, xi))
        for (const std::size_t k : plane_y ? std::array<std::size_t, 2>{TY, MZ} : std::array<std::size_t, 2>{TZ, MY})
          out[k] = plane_force(*p, k);
    return out;
  }
  if (!soil.empty()) return forces_with(*this, xi, BedFields(*this, kBedAxes));
  std::array<double, 6> out{};
  for (std::size_t k = 0; k < 6; ++k) out[k] = force_at(k, xi);
  return out;
}

std::array<double, 6> BarForces::varying_field_at(double xi) const {
  return varying_field(*this, xi, BedFields(*this, kBedAxes));
}

namespace {

std::array<double, 6> varying_field(const BarForces& bar, double xi, const BedFields& bed) {
  const VaryingSection& section = *bar.varying;
  const double length = bar.length;
  const auto& point_forces = bar.point_forces;
  const auto& soil = bar.soil;
  const auto& strains = bar.strains;
  const auto& d_local = bar.d_local;
  const double L = length;
  // The internal forces are smooth between point forces (kinked moment,
  // stepped shear) and the ends of bed segments (kinked pressure): the
  // integration is split there.
  std::vector<double> breaks;
  for (const auto& p : point_forces)
    if (p.xi > 0.0 && p.xi < 1.0) breaks.push_back(p.xi);
  for (const SoilSegment& s : soil)
    for (const double b : {s.xi0, s.xi1})
      if (b > 0.0 && b < 1.0) breaks.push_back(b);
  std::sort(breaks.begin(), breaks.end());

  // The field is integrated from the end nearer to the point read and closed
  // on the other end's values. Both integrations are exact to rounding; the
  // nearer end keeps the rounding in proportion to what the field has
  // gathered since that end, so that next to a clamped end, where the field
  // is small, it reads to full relative precision whichever way the bar is
  // drawn. Moments are taken about that end (ref) for the same reason.
  const bool origin = xi <= 0.5;
  const double ref = origin ? 0.0 : 1.0;

  // Integrals over a stretch of the curvature kappa (per metre), (t - ref)
  // kappa and the shear strain gamma of one plane, in its slope sense (w
  // along ey or ez, its slope dw/dx: rz in plane y, -ry in plane z). With
  // them, the integrals of the axial strain N / (E A) and of the twist rate
  // Mx / (G J).
  struct Sums {
    double k0 = 0, k1 = 0, g0 = 0;
  };
  struct Axis {
    double axial = 0, twist = 0;
  };
  const auto integrate = [&](double from, double to, Sums& y, Sums& z, Axis& ax) {
    double a = from;
    const auto piece = [&](double b) {
      integrate_along(section.kind, a, b, [&](double t, double w) {
        // An axis solved on its bed is read from its own field: its forces
        // are not integrated here.
        const std::array<double, 6> f = forces_with(bar, t, bed, false);
        const Props p = section_props_at(section.kind, t);
        const double eiz = section.e * p.iz, eiy = section.e * p.iy;
        const double ky = eiz != 0.0 ? f[MZ] / eiz : 0.0;
        const double kz = eiy != 0.0 ? -f[MY] / eiy : 0.0;
        const double arm = t - ref;
        y.k0 += w * ky;
        y.k1 += w * arm * ky;
        z.k0 += w * kz;
        z.k1 += w * arm * kz;
        if (p.sy && *p.sy != 0.0) y.g0 += w * f[TY] / (section.g * *p.sy);
        if (p.sz && *p.sz != 0.0) z.g0 += w * f[TZ] / (section.g * *p.sz);
        const double ea = section.e * p.sx, gj = section.g * p.ix;
        if (ea != 0.0) ax.axial += w * f[N] / ea;
        if (gj != 0.0) ax.twist += w * f[MX] / gj;
      });
      a = b;
    };
    for (const double b : breaks) {
      if (!(b > from)) continue;
      if (!(b < to)) break;
      piece(b);
    }
    piece(to);
    // The imposed strains add to the section's own, whatever the section.
    if (strains.empty()) return;
    double k0, k1;
    strain_moments(strains, 0, from, to, k0, k1, ref);
    ax.axial += k0;
    strain_moments(strains, 1, from, to, k0, k1, ref);
    ax.twist += k0;
    strain_moments(strains, 2, from, to, k0, k1, ref);  // kappa_y bends dz
    z.k0 += k0;
    z.k1 += k1;
    strain_moments(strains, 3, from, to, k0, k1, ref);  // kappa_z bends dy
    y.k0 += k0;
    y.k1 += k1;
  };
  Sums y1, z1, ys, zs;  // over the bar, and from the nearer end to xi
  Axis a1, as;
  integrate(0.0, 1.0, y1, z1, a1);
  integrate(origin ? 0.0 : xi, origin ? xi : 1.0, ys, zs, as);

  // From the origin's values, u(x) = u0 + L int_0^x eps dt, and likewise the
  // twist; w(x) = w0 + L psi0 x + L^2 int_0^x (x - t) kappa dt
  // + L int_0^x gamma dt. From the extremity's, u(x) = u1 - L int_x^1 eps dt
  // and w(x) = w1 - L psi1 (1 - x) + L^2 int_x^1 (t - x) kappa dt
  // - L int_x^1 gamma dt, where (t - x) = (t - 1) + (1 - x). What that
  // misses of the other end's values (rounding, and a uniform imposed strain
  // or curvature, which leaves no force) is added along the straight line
  // (axially and in torsion) or through the Hermite functions of that end
  // (in bending), so both ends come back as they are.
  const double x2 = xi * xi, x3 = x2 * xi;
  const double H1 = 1 - 3 * x2 + 2 * x3, H2 = xi - 2 * x2 + x3, H3 = 3 * x2 - 2 * x3, H4 = x3 - x2;
  const double H1p = 6 * x2 - 6 * xi, H2p = 1 - 4 * xi + 3 * x2, H3p = 6 * xi - 6 * x2, H4p = 3 * x2 - 2 * xi;
  const double* d0 = d_local.data();
  const double* d1 = d_local.data() + 6;
  const auto plane = [&](const Sums& at_x, const Sums& at_1, double w0, double psi0, double w1, double psi1) {
    if (origin) {
      const auto field = [&](const Sums& s, double x) {
        return std::pair{w0 + L * psi0 * x + L * L * (x * s.k0 - s.k1) + L * s.g0, psi0 + L * s.k0};
      };
      const auto [we, pe] = field(at_1, 1.0);
      const double dw = w1 - we, dp = psi1 - pe;
      const auto [w, psi] = field(at_x, xi);
      return std::pair{w + H3 * dw + L * H4 * dp, psi + (H3p * dw + L * H4p * dp) / L};
    }
    const auto field = [&](const Sums& s, double x) {
      return std::pair{w1 - L * psi1 * (1 - x) + L * L * (s.k1 + (1 - x) * s.k0) - L * s.g0, psi1 - L * s.k0};
    };
    const auto [wo, po] = field(at_1, 0.0);
    const double dw = w0 - wo, dp = psi0 - po;
    const auto [w, psi] = field(at_x, xi);
    return std::pair{w + H1 * dw + L * H2 * dp, psi + (H1p * dw + L * H2p * dp) / L};
  };
  const auto [dy, rz] = plane(ys, y1, d0[1], d0[5], d1[1], d1[5]);
  const auto [dz, slope_z] = plane(zs, z1, d0[2], -d0[4], d1[2], -d1[4]);
  const auto line = [&](double v0, double v1, double part, double whole) {
    if (origin) return v0 * (1 - xi) + v1 * xi + L * (part - xi * whole);
    return v0 * (1 - xi) + v1 * xi - L * (part - (1 - xi) * whole);
  };
  const double dx = line(d0[0], d1[0], as.axial, a1.axial);
  const double rx = line(d0[3], d1[3], as.twist, a1.twist);
  return {dx, dy, dz, rx, -slope_z, rz};
}

// The displacements of the axes solved on their bed, read from their
// fields (their jumps included) in place of those in `out`.
std::array<double, 6> with_bed_fields(std::array<double, 6> out, double xi, const BedFields& bed) {
  if (const BedLine::Field* f = bed.field(BedAxis::Axial)) out[0] = f->at(xi)[0];
  if (const BedLine::Field* f = bed.field(BedAxis::Torsion)) out[3] = f->at(xi)[0];
  if (const BedLine::Field* f = bed.field(BedAxis::PlaneY)) {
    const BedState s = f->at(xi);
    out[1] = s[0];
    out[5] = s[1];
  }
  if (const BedLine::Field* f = bed.field(BedAxis::PlaneZ)) {
    const BedState s = f->at(xi);
    out[2] = s[0];
    out[4] = -s[1];  // ry is minus the slope of dz
  }
  return out;
}

}  // namespace

std::array<double, 6> BarForces::local_disp_at(double xi) const {
  if (beam_column) {
    BarForces plain = *this;
    plain.beam_column = nullptr;
    std::array<double, 6> out = plain.local_disp_at(xi);
    for (const bool plane_y : {true, false})
      if (const auto p = beam_column_point(plane_y, xi)) {
        out[plane_y ? 1 : 2] = p->w;
        // A section rotation: rz in plane y, -ry in plane z.
        if (plane_y) out[5] = p->psi;
        else out[4] = -p->psi;
      }
    return out;
  }
  const BedFields bed(*this, kBedAxes);
  const double L = length;
  const double* d0 = d_local.data();
  const double* d1 = d_local.data() + 6;
  const double* Fo = f_local.data();
  const double* Fe = f_local.data() + 6;
  const double x2 = xi * xi, x3 = x2 * xi;
  const double H1 = 1 - 3 * x2 + 2 * x3, H2 = xi - 2 * x2 + x3, H3 = 3 * x2 - 2 * x3, H4 = x3 - x2;
  const double H1p = 6 * x2 - 6 * xi, H2p = 1 - 4 * xi + 3 * x2, H3p = 6 * xi - 6 * x2, H4p = 3 * x2 - 2 * xi;

  if (varying) {
    std::array<double, 6> out = varying_field(*this, xi, bed);
    if (!dislocations.empty()) {
      const auto jump = dislocation_term(xi);
      for (std::size_t k = 0; k < 6; ++k) out[k] += jump[k];
    }
    return with_bed_fields(out, xi, bed);
  }
  const auto [axial, twist] = constant_axial_twist_terms(*this, xi);
  const double dx = d0[0] * (1 - xi) + d1[0] * xi + axial;
  const double rx = d0[3] * (1 - xi) + d1[3] * xi + twist;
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
    if (!soil.empty()) {
      const BedPressure bed(soil, d_local, L, static_cast<int>(d));
      if (bed.any()) {
        double q1, q11, bw, bdw;
        bed.resultants(1.0, q1, q11);
        bed.bubble(xi, bw, bdw);
        const double uni = x2 * (1 - xi) * (1 - xi) / 24.0;
        const double duni = 2 * xi * (1 - xi) * (1 - 2 * xi) / 24.0;
        w += L * L * L * L / ei * (bw - q1 * uni);
        slope += L * L * L / ei * (bdw - q1 * duni);
      }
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
    // The shear of a non-uniform span load varies beyond the straight line
    // between the end values (the c1, c2 terms of force_at), and steps at
    // the concentrated forces: all integrated here.
    const double integral = force_integral(*this, d, xi);
    const double total = force_integral(*this, d, 1.0);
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
  if (has_strain(strains, 3)) {
    const auto [cw, cs] = curvature_terms(strains, 3, xi, L);
    dy += cw;
    rz += cs;
  }
  if (has_strain(strains, 2)) {
    const auto [cw, cs] = curvature_terms(strains, 2, xi, L);
    dz += cw;
    ry -= cs;
  }
  std::array<double, 6> out{dx, dy, dz, rx, ry, rz};
  if (!dislocations.empty()) {
    const auto jump = dislocation_term(xi);
    for (std::size_t k = 0; k < 6; ++k) out[k] += jump[k];
  }
  return with_bed_fields(out, xi, bed);
}

// The bar with its dislocations is the continuous bar that its end forces
// stress, with the end values d_local less the jumps' rigid-body motion at the
// extremity, plus that motion: the part beyond each jump moved and turned by
// it. The field of that continuous bar is the interpolation of its end
// values (linear axially and in torsion, through the cubic Hermite functions
// in bending; on a varying section too: its integration from the origin,
// closed on the extremity's values, depends on the end values only through
// them) plus span, shear, bed and imposed-strain terms that read the end
// forces and the strains, which the jumps leave as they are; so the jumps
// add, to the field of the end values d_local, their motion less its
// interpolation. That difference vanishes at both ends to the bit: the
// extremity counts as beyond every jump, even one placed at xi = 1, so that
// both ends return their end displacements.
std::array<double, 6> BarForces::dislocation_term(double xi) const {
  std::array<double, 6> out{};
  const double L = length;
  const double x2 = xi * xi, x3 = x2 * xi;
  const double H3 = 3 * x2 - 2 * x3, H4 = x3 - x2, H3p = 6 * xi - 6 * x2, H4p = 3 * x2 - 2 * xi;
  for (const SpanDislocation& s : dislocations) {
    const auto& j = s.jump;
    // Deflections of the extremity from the jump: its slip plus the turn
    // over the lever from the jump to the extremity (a positive ry lowers
    // dz, being minus the slope dz/dx).
    const double arm = L * (1.0 - s.xi);
    const double ey = j[1] + j[5] * arm, ez = j[2] - j[4] * arm;
    std::array<double, 6> motion{};
    if (xi > s.xi || xi >= 1.0) {
      const double lever = L * (xi - s.xi);
      motion = {j[0], j[1] + j[5] * lever, j[2] - j[4] * lever, j[3], j[4], j[5]};
    }
    out[0] += motion[0] - xi * j[0];
    out[3] += motion[3] - xi * j[3];
    out[1] += motion[1] - (H3 * ey + L * H4 * j[5]);
    out[5] += motion[5] - (H3p * ey / L + H4p * j[5]);
    out[2] += motion[2] - (H3 * ez - L * H4 * j[4]);
    out[4] += motion[4] - (H4p * j[4] - H3p * ez / L);
  }
  return out;
}

// ---------------------------------------------------------------- beam-column states

namespace {

// The plane's state as a first-order bar reads it.
PlanePoint linear_point(const BarForces& b, bool plane_y, double xi) {
  const std::array<double, 6> d = b.local_disp_at(xi);
  if (plane_y) return {d[1], d[5], b.force_at(TY, xi), b.force_at(MZ, xi)};
  return {d[2], -d[4], b.force_at(TZ, xi), -b.force_at(MY, xi)};
}

bool zero_record(const BarForces& b) {
  const auto zero = [](const auto& v) {
    for (double x : v)
      if (!(x == 0.0)) return false;
    return true;
  };
  if (!zero(b.f_local) || !zero(b.d_local)) return false;
  for (const auto& row : b.span_load)
    if (!zero(row)) return false;
  return b.point_forces.empty() && b.dislocations.empty() && b.strains.empty();
}

// b -= part: its end values and its loads inside the bar, those appended
// negated, as a combination adds a state scaled by -1.
void subtract_record(BarForces& b, const BarForces& part) {
  for (std::size_t k = 0; k < 12; ++k) {
    b.f_local[k] -= part.f_local[k];
    b.d_local[k] -= part.d_local[k];
  }
  add_scaled_span_loads(b, part, -1.0);
}

void scale_record(BarForces& b, double k) {
  for (std::size_t i = 0; i < 12; ++i) {
    b.f_local[i] *= k;
    b.d_local[i] *= k;
  }
  for (auto& row : b.span_load)
    for (double& c : row) c *= k;
  for (auto& p : b.point_forces)
    for (double& f : p.f) f *= k;
  for (auto& j : b.dislocations)
    for (double& x : j.jump) x *= k;
  for (auto& e : b.strains)
    for (double& x : e.coef) x *= k;
}

}  // namespace

BeamColumnPlane beam_column_plane(const BeamColumnPart& part, bool plane_y, bool released_or, bool released_ex) {
  const BarForces& b = part.state;
  const PlaneLoads loads = plane_loads(b.span_load, b.point_forces, b.strains, b.dislocations, part.uniform_strain,
                                       plane_y);
  PlaneBar bar;
  bar.length = b.length;
  bar.rigidity = plane_rigidity(b.varying.get(), plane_y ? b.eiz : b.eiy, plane_y ? b.gasy : b.gasz, plane_y);
  bar.axial = &part.axial;
  bar.loads = &loads;
  bar.bed = bed_spans(b.soil, bed_axis_of(plane_y));
  bar.released_or = released_or;
  bar.released_ex = released_ex;
  // At a released end the node acts with no moment: what the bar's end
  // force holds there is its end section's own (a tendon's anchor).
  const Vec4 ends = plane_of(b.f_local, plane_y);
  if (released_or) bar.moment_or = ends[1];
  if (released_ex) bar.moment_ex = ends[3];
  return building("reading along bar " + std::to_string(b.bar) + " as a beam-column",
                  [&] { return BeamColumnPlane(bar); });
}

std::optional<PlanePoint> BarForces::beam_column_point(bool plane_y, double xi) const {
  if (!beam_column || !(xi > 0.0 && xi < 1.0)) return std::nullopt;
  const auto add = [](PlanePoint& s, const PlanePoint& p) {
    s.w += p.w;
    s.psi += p.psi;
    s.t += p.t;
    s.m += p.m;
  };
  // The state at xi and at both ends, summed over the parts.
  std::array<PlanePoint, 3> sum{};
  const std::array<double, 3> at{xi, 0.0, 1.0};
  bool any = false, all = true;
  for (const BeamColumnPart& part : beam_column->parts) {
    if (!part.planes[plane_y ? 0 : 1]) {
      all = false;
      continue;
    }
    const std::shared_ptr<const BeamColumnPlane> plane = part.read.get(
        plane_y ? 0 : 1, [&] { return std::make_shared<const BeamColumnPlane>(beam_column_plane(part, plane_y)); });
    const Vec4 d = plane_of(part.state.d_local, plane_y);
    for (std::size_t i = 0; i < 3; ++i) add(sum[i], plane->at(d, at[i]));
    any = true;
  }
  if (!any) return std::nullopt;
  if (!(beam_column->whole && all)) {
    // What the parts bent as beam-columns leave of the state is read as a
    // first-order bar.
    BarForces rest = *this;
    rest.beam_column = nullptr;
    for (const BeamColumnPart& part : beam_column->parts)
      if (part.planes[plane_y ? 0 : 1]) subtract_record(rest, part.state);
    for (std::size_t i = 0; i < 3; ++i) add(sum[i], linear_point(rest, plane_y, at[i]));
  }
  // The forces are the straight line between the end forces plus the
  // field's variation beyond the line between its own ends, as a bar on its
  // bed reads them: the same where the two agree, and where the ends take a
  // load by a law the values between them read by its nearest parabola (a
  // haunch's weight), the bar reads that parabola as the first-order bar
  // does.
  const std::size_t kt = plane_y ? TY : TZ, km = plane_y ? MZ : MY;
  const double sm = plane_y ? 1.0 : -1.0;  // the plane's moment is -My in plane z
  const double* fo = f_local.data();
  const double* fe = f_local.data() + 6;
  const auto line = [&](double v0, double v1) { return (1.0 - xi) * v0 + xi * v1; };
  PlanePoint out = sum[0];
  out.t = line(-fo[kt], fe[kt]) + (sum[0].t - line(sum[1].t, sum[2].t));
  out.m = line(-sm * fo[km], sm * fe[km]) + (sum[0].m - line(sum[1].m, sum[2].m));
  return out;
}

void add_beam_column_parts(BarForces& total, const BarForces& increment) {
  if (!increment.beam_column) {
    // An increment solved in first order, or leaving the bar as it was.
    if (total.beam_column && total.beam_column->whole && !zero_record(increment)) {
      auto s = std::make_shared<BeamColumnState>(*total.beam_column);
      s->whole = false;
      total.beam_column = std::move(s);
    }
    return;
  }
  auto s = std::make_shared<BeamColumnState>();
  if (total.beam_column) *s = *total.beam_column;
  else s->whole = zero_record(total);
  s->parts.insert(s->parts.end(), increment.beam_column->parts.begin(), increment.beam_column->parts.end());
  s->whole = s->whole && increment.beam_column->whole;
  total.beam_column = std::move(s);
}

void scale_beam_column_parts(BarForces& state, double k) {
  if (!state.beam_column) return;
  auto s = std::make_shared<BeamColumnState>(*state.beam_column);
  for (BeamColumnPart& p : s->parts) scale_record(p.state, k);
  state.beam_column = std::move(s);
}

}  // namespace tavo
