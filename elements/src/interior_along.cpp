#include "tavo/elements/interior_along.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "tavo/elements/bar.hpp"

namespace tavo {

namespace {

// The local end DOFs of each motion.
constexpr std::array<std::array<int, 2>, 2> kAxisDofs{{{0, 6}, {3, 9}}};

constexpr std::size_t kMaxModes = kAlongVaryingModes;

// Mode k at xi: w = (P_{n+1} - P_{n-1}) / (2n + 1), n = k + 1, the
// integral of P_n from -1, zero at both ends; its strain w' = 2 P_n / L.
struct ModeValues {
  std::array<double, kMaxModes> w{}, strain{};
};
ModeValues mode_values(double xi, double length, std::size_t count) {
  std::array<double, kMaxModes + 2> p{};
  legendre_polynomials(2.0 * xi - 1.0, count + 1, p.data());
  ModeValues v;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t n = k + 1;
    v.w[k] = (p[n + 1] - p[n - 1]) / (2.0 * static_cast<double>(n) + 1.0);
    v.strain[k] = 2.0 * p[n] / length;
  }
  return v;
}

// The section's rigidity and inertia of a motion at a point.
double rigidity(const AlongBar& bar, const Props& p, std::size_t motion) {
  return motion == 0 ? bar.e * p.sx : bar.g * p.ix;
}
double inertia(const AlongBar& bar, const Props& p, std::size_t motion) {
  if (motion == 0) return bar.rho * p.sx;
  // A varying section's polar inertia follows its own law where its
  // stations give it, as the end values' torsional mass does.
  return bar.rho * polar_mass_inertia(bar.varying() ? p.ipol.value_or(0.0) : bar.ipol, p.iy, p.iz);
}

// The static end field of a varying section: the share of the second end's
// value at xi, the integral of the flexibility 1 / R from 0 to xi over the
// whole (a constant section's is xi).
class EndField {
 public:
  EndField(const AlongBar& bar, std::size_t motion)
      : bar_(bar), motion_(motion), poles_(flexibility_poles(*bar.kind)), whole_(flexibility(1.0)) {}
  double at(double xi) const { return bar_.varying() ? flexibility(xi) / whole_ : xi; }

 private:
  double flexibility(double xi) const {
    if (!bar_.varying()) return xi;
    double s = 0.0;
    integrate_along(poles_, 0.0, xi,
                    [&](double x, double w) { s += w / rigidity(bar_, section_props_at(*bar_.kind, x), motion_); });
    return s;
  }
  const AlongBar& bar_;
  std::size_t motion_;
  IntegrandPoles poles_;
  double whole_;
};

// The rule of the integrals over [a, b]: exact for a constant section's
// products of modes (degree 2 kAlongModes + 2), panelled towards the poles
// of a varying section's quantities (interior_points).
void points_of(const AlongBar& bar, double a, double b, std::vector<std::array<double, 2>>& out) {
  InteriorBar as_bending;
  as_bending.kind = bar.kind;
  interior_points(as_bending, a, b, out);
}

// The modes of each motion taken, motion by motion: its first mode and its
// count.
struct Motion {
  std::size_t index, first, count;
};
std::vector<Motion> motions_of(const AlongBar& bar) {
  std::vector<Motion> out;
  std::size_t first = 0;
  for (std::size_t m = 0; m < 2; ++m) {
    if (!bar.motions[m]) continue;
    out.push_back({m, first, bar.motion_count(m)});
    first += bar.motion_count(m);
  }
  return out;
}

InteriorPart empty_part(const AlongBar& bar) {
  const std::size_t n = bar.count();
  return {std::vector<Vec12>(n, Vec12{}), std::vector<double>(n * n, 0.0), std::nullopt};
}

// Adds c times the products of the modes' values a and b to the own block.
void add_own(InteriorPart& part, const Motion& mo, const ModeValues& v, bool strains, double c) {
  const std::size_t n = part.cross.size();
  const auto& a = strains ? v.strain : v.w;
  for (std::size_t k = 0; k < mo.count; ++k)
    for (std::size_t l = 0; l < mo.count; ++l) part.own[(mo.first + k) * n + mo.first + l] += c * a[k] * a[l];
}

// Adds c times the end field's shares (1 - g, g) and the modes' values to
// the cross columns.
void add_cross(InteriorPart& part, const Motion& mo, double g, const ModeValues& v, double c) {
  const auto [d1, d2] = kAxisDofs[mo.index];
  for (std::size_t k = 0; k < mo.count; ++k) {
    part.cross[mo.first + k][d1] += c * (1.0 - g) * v.w[k];
    part.cross[mo.first + k][d2] += c * g * v.w[k];
  }
}

// Adds c times the products of the shares (1 - g, g) and (1 - h, h) to the
// motion's end block.
void add_ends(Mat12& m, std::size_t motion, double g, double h, double c) {
  const auto [d1, d2] = kAxisDofs[motion];
  const double a[2] = {1.0 - g, g}, b[2] = {1.0 - h, h};
  const int d[2] = {d1, d2};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) m[12 * d[i] + d[j]] += c * a[i] * b[j];
}

}  // namespace

bool AlongBar::varying() const { return kind && !std::holds_alternative<SectionConstant>(*kind); }

std::size_t AlongBar::motion_count(std::size_t motion) const {
  if (!motions[motion]) return 0;
  return varying() ? kAlongVaryingModes : std::min<std::size_t>(motions[motion], kAlongModes);
}

std::size_t AlongBar::count() const { return motion_count(0) + motion_count(1); }

InteriorPart along_stiffness(const AlongBar& bar) {
  InteriorPart part = empty_part(bar);
  const double len = bar.length;
  std::vector<std::array<double, 2>> points;
  Mat12 extra{};
  bool differs = false;
  for (const Motion& mo : motions_of(bar)) {
    points_of(bar, 0.0, 1.0, points);
    for (const auto& [xi, w] : points) {
      const ModeValues v = mode_values(xi, len, mo.count);
      add_own(part, mo, v, true, w * len * rigidity(bar, section_props_at(*bar.kind, xi), mo.index));
    }
    const EndField ends(bar, mo.index);
    for (const SoilSegment& seg : bar.bed) {
      const double modulus = mo.index == 0 ? seg.k.kfx : seg.k.kmx;
      if (modulus == 0.0) continue;
      points_of(bar, seg.xi0, seg.xi1, points);
      for (const auto& [xi, w] : points) {
        const ModeValues v = mode_values(xi, len, mo.count);
        const double c = modulus * w * len, g = ends.at(xi);
        add_own(part, mo, v, false, c);
        add_cross(part, mo, g, v, c);
        if (!bar.varying()) continue;
        differs = true;
        add_ends(extra, mo.index, g, g, c);
        add_ends(extra, mo.index, xi, xi, -c);
      }
    }
  }
  if (differs) part.ends = extra;
  return part;
}

InteriorPart along_mass(const AlongBar& bar) {
  InteriorPart part = empty_part(bar);
  if (bar.rho == 0.0) return part;
  const double len = bar.length;
  std::vector<std::array<double, 2>> points;
  Mat12 ends_block{};
  for (const Motion& mo : motions_of(bar)) {
    const EndField ends(bar, mo.index);
    points_of(bar, 0.0, 1.0, points);
    for (const auto& [xi, w] : points) {
      const ModeValues v = mode_values(xi, len, mo.count);
      const double c = w * len * inertia(bar, section_props_at(*bar.kind, xi), mo.index), g = ends.at(xi);
      add_own(part, mo, v, false, c);
      add_cross(part, mo, g, v, c);
      if (bar.varying()) add_ends(ends_block, mo.index, g, g, c);
    }
  }
  if (bar.varying()) part.ends = ends_block;
  return part;
}

Mat12 along_end_mass(const AlongBar& bar) {
  Mat12 out{};
  if (bar.rho == 0.0 || !bar.varying()) return out;
  std::vector<std::array<double, 2>> points;
  for (std::size_t m = 0; m < 2; ++m) {
    if (!bar.motions[m]) continue;
    const EndField ends(bar, m);
    points_of(bar, 0.0, 1.0, points);
    for (const auto& [xi, w] : points) {
      const double g = ends.at(xi);
      add_ends(out, m, g, g, w * bar.length * inertia(bar, section_props_at(*bar.kind, xi), m));
    }
  }
  return out;
}

Mat12 with_member_axis(const Mat12& plain, const AlongBar& bar, const InteriorPart& part) {
  if (!part.ends) return plain;
  Mat12 out = plain;
  for (std::size_t m = 0; m < 2; ++m) {
    if (!bar.motions[m]) continue;
    for (const int r : kAxisDofs[m])
      for (const int c : kAxisDofs[m]) out[12 * r + c] = (*part.ends)[12 * r + c];
  }
  return out;
}

}  // namespace tavo
