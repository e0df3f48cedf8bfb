#include "tavo/elements/interior.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace tavo {

namespace {

// Gauss-Legendre with 32 points on [0, 1]: exact to degree 63, the products
// of twenty modes of a varying section times its cubic inertia.
constexpr std::array<double, 32> kGauss32Xi{
    0.0013680690752592183, 0.007194244227365833, 0.017618872206246784, 0.03254696203113015,
    0.05183942211697394,   0.07531619313371501,  0.1027581020160288,   0.13390894062985517,
    0.1684778665348924,    0.20614212137961885,  0.2465500455338853,   0.2893243619346823,
    0.33406569885893617,   0.38035631887393145,  0.42776401920860174,  0.4758461671561308,
    0.5241538328438692,    0.5722359807913983,   0.6196436811260685,   0.6659343011410638,
    0.7106756380653176,    0.7534499544661147,   0.7938578786203812,   0.8315221334651076,
    0.8660910593701449,    0.8972418979839712,   0.9246838068662849,   0.9481605778830261,
    0.9674530379688698,    0.9823811277937532,   0.9928057557726342,   0.9986319309247408};
constexpr std::array<double, 32> kGauss32W{
    0.003509305004735048, 0.008137197365452835, 0.01269603265463103,  0.017136931456510716,
    0.02141794901111334,  0.025499029631188087, 0.029342046739267772, 0.032911111388180925,
    0.03617289705442425,  0.039096947893535156, 0.041655962113473374, 0.043826046502201906,
    0.045586939347881945, 0.04692219954040228,  0.04781936003963743,  0.0482700442573639,
    0.0482700442573639,   0.04781936003963743,  0.04692219954040228,  0.045586939347881945,
    0.043826046502201906, 0.041655962113473374, 0.039096947893535156, 0.03617289705442425,
    0.032911111388180925, 0.029342046739267772, 0.025499029631188087, 0.02141794901111334,
    0.017136931456510716, 0.01269603265463103,  0.008137197365452835, 0.003509305004735048};

constexpr std::size_t kPlaneMax = 2 * kInteriorVaryingModes;
using ModeArray = std::array<double, kPlaneMax>;

// The values of one plane's modes at a point, per unit of each mode's
// amplitude (a length): the deflection w, its slope w', the section's turn
// psi (w' without a shear area), the bending curvature psi' and the shear
// strain w' - psi, derivatives along the bar.
struct ModeValues {
  ModeArray w{}, slope{}, turn{}, bend{}, shear{};
};

// With t = 2 xi - 1, P_n Legendre's and L_n = (P_{n+1} - P_{n-1}) / (2n + 1),
// the integral of P_n from -1 (zero at both ends for n >= 1):
// - slender plane, mode k (n = k + 2): w the double integral of P_n from -1,
//   zero with its slope at both ends, w'' = 4 P_n / L^2;
// - with a shear area, deflections k (n = k + 1): w = L_n, psi = 0; turns k:
//   psi = L_n / L, w = 0.
// Their curvatures and shear strains are Legendre polynomials: the bending
// and shear stiffness of a constant section, diagonal.
ModeValues mode_values(double xi, double length, bool shear, std::size_t count) {
  std::array<double, kPlaneMax + 4> p{};
  const double t = 2.0 * xi - 1.0;
  ModeValues v;
  if (!shear) {
    legendre_polynomials(t, count + 3, p.data());
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t n = k + 2;
      const double nn = static_cast<double>(n);
      const double ln = (p[n + 1] - p[n - 1]) / (2.0 * nn + 1.0);
      v.w[k] = ((p[n + 2] - p[n]) / (2.0 * nn + 3.0) - (p[n] - p[n - 2]) / (2.0 * nn - 1.0)) / (2.0 * nn + 1.0);
      v.slope[k] = v.turn[k] = 2.0 * ln / length;
      v.bend[k] = 4.0 * p[n] / (length * length);
    }
    return v;
  }
  const std::size_t half = count / 2;
  legendre_polynomials(t, half + 2, p.data());
  for (std::size_t k = 0; k < half; ++k) {
    const std::size_t n = k + 1;
    const double ln = (p[n + 1] - p[n - 1]) / (2.0 * static_cast<double>(n) + 1.0);
    v.w[k] = ln;
    v.slope[k] = v.shear[k] = 2.0 * p[n] / length;
    v.turn[half + k] = ln / length;
    v.bend[half + k] = 2.0 * p[n] / (length * length);
    v.shear[half + k] = -v.turn[half + k];
  }
  return v;
}

// The end field at a point: for each end value of the plane in its slope
// sense (w1, theta1, w2, theta2), the deflection, its slope and the
// section's turn.
struct EndValues {
  Vec4 w{}, slope{}, turn{};
};

// The end field of a constant section: the cubic and, with phi > 0, the
// linear shear sway of the shear-flexible bar (the field add_geometric_plane
// takes), its section turning by the bending alone.
EndValues constant_end_field(double xi, double length, double phi) {
  const double q = 1.0 + phi, x = xi, x2 = x * x, x3 = x2 * x, l = length;
  EndValues v;
  v.w = {(1.0 - 3.0 * x2 + 2.0 * x3 + phi * (1.0 - x)) / q, l * (x - 2.0 * x2 + x3 + 0.5 * phi * (x - x2)) / q,
         (3.0 * x2 - 2.0 * x3 + phi * x) / q, l * (x3 - x2 - 0.5 * phi * (x - x2)) / q};
  v.slope = {(6.0 * x2 - 6.0 * x - phi) / (q * l), (1.0 - 4.0 * x + 3.0 * x2 + 0.5 * phi * (1.0 - 2.0 * x)) / q,
             (6.0 * x - 6.0 * x2 + phi) / (q * l), (3.0 * x2 - 2.0 * x - 0.5 * phi * (1.0 - 2.0 * x)) / q};
  v.turn = {6.0 * (x2 - x) / (q * l), (1.0 - 4.0 * x + 3.0 * x2 + phi * (1.0 - x)) / q, 6.0 * (x - x2) / (q * l),
            (3.0 * x2 - 2.0 * x + phi * x) / q};
  return v;
}

// The cubic Hermite shapes of (w1, theta1, w2, theta2): what the plain
// bar's bed presses on.
Vec4 hermite(double xi, double length) {
  const double x2 = xi * xi, x3 = x2 * xi;
  return {1.0 - 3.0 * x2 + 2.0 * x3, length * (xi - 2.0 * x2 + x3), 3.0 * x2 - 2.0 * x3, length * (x3 - x2)};
}

// The end field of a varying section, from its flexibilities: under end
// moments m_a, m_b the bending moment is m_a (1 - xi) + m_b xi, the
// curvature that over E I(x), the shear force (m_a - m_b) / L constant and
// the shear strain that over G A(x); the deflection starts from (w1,
// theta1) and the end moments of each end value are those that bring it to
// (w2, theta2). The integrals from 0 to xi are those of the flexibilities,
// panelled as the bar's stiffness integrates them.
class VaryingEnd {
 public:
  VaryingEnd(const InteriorBar& bar, bool plane_y)
      : kind_(*bar.kind), len_(bar.length), e_(bar.e), g_(bar.g), y_(plane_y), shear_(bar.shear(plane_y)),
        poles_(flexibility_poles(*bar.kind)) {
    const Integrals at1 = integrals(1.0);
    // [I0, I1; J0 + G0 / L, J1 - G0 / L] (m_a, m_b) = (theta2 - theta1, w2 - w1 - theta1 L).
    const double a11 = at1.i0, a12 = at1.i1, a21 = at1.j0 + at1.g0 / len_, a22 = at1.j1 - at1.g0 / len_;
    const double det = a11 * a22 - a12 * a21;
    const std::array<std::array<double, 2>, 4> rhs{{{0.0, -1.0}, {-1.0, -len_}, {0.0, 1.0}, {1.0, 0.0}}};
    for (std::size_t d = 0; d < 4; ++d) {
      ma_[d] = (a22 * rhs[d][0] - a12 * rhs[d][1]) / det;
      mb_[d] = (a11 * rhs[d][1] - a21 * rhs[d][0]) / det;
    }
  }

  EndValues at(double xi) const {
    const Integrals s = integrals(xi);
    const Props p = section_props_at(kind_, xi);
    const double flex_shear = shear_ ? 1.0 / (g_ * *(y_ ? p.sy : p.sz)) : 0.0;
    EndValues v;
    const Vec4 w0{1.0, len_ * xi, 0.0, 0.0}, turn0{0.0, 1.0, 0.0, 0.0};
    for (std::size_t d = 0; d < 4; ++d) {
      const double v_shear = (ma_[d] - mb_[d]) / len_;
      v.turn[d] = turn0[d] + ma_[d] * s.i0 + mb_[d] * s.i1;
      v.w[d] = w0[d] + ma_[d] * s.j0 + mb_[d] * s.j1 + v_shear * s.g0;
      v.slope[d] = v.turn[d] + v_shear * flex_shear;
    }
    return v;
  }

 private:
  // L int (1 - s) / EI, L int s / EI, L^2 int (xi - s)(1 - s) / EI,
  // L^2 int (xi - s) s / EI and L int 1 / GA, from 0 to xi.
  struct Integrals {
    double i0 = 0, i1 = 0, j0 = 0, j1 = 0, g0 = 0;
  };
  Integrals integrals(double xi) const {
    Integrals s;
    integrate_along(poles_, 0.0, xi, [&](double x, double w) {
      const Props p = section_props_at(kind_, x);
      const double f = w / (e_ * (y_ ? p.iz : p.iy));
      s.i0 += (1.0 - x) * f;
      s.i1 += x * f;
      s.j0 += (xi - x) * (1.0 - x) * f;
      s.j1 += (xi - x) * x * f;
      if (shear_) s.g0 += w / (g_ * *(y_ ? p.sy : p.sz));
    });
    s.i0 *= len_;
    s.i1 *= len_;
    s.j0 *= len_ * len_;
    s.j1 *= len_ * len_;
    s.g0 *= len_;
    return s;
  }

  const SectionKind& kind_;
  double len_, e_, g_;
  bool y_, shear_;
  IntegrandPoles poles_;
  std::array<double, 4> ma_{}, mb_{};
};

// A plane that carries modes, with its end field.
struct Plane {
  bool y;
  double sign;  // with which the end rotations enter (plane z's theta is -ry)
  double phi;
  bool shear;
  std::size_t first, count;  // its modes among the bar's
  std::optional<VaryingEnd> varying;
  EndValues ends(double xi, double length) const {
    return varying ? varying->at(xi) : constant_end_field(xi, length, phi);
  }
};

std::vector<Plane> planes_of(const InteriorBar& bar) {
  std::vector<Plane> out;
  std::size_t first = 0;
  for (const bool y : {true, false}) {
    if (!(y ? bar.plane_y : bar.plane_z)) continue;
    Plane& p = out.emplace_back(Plane{y, y ? 1.0 : -1.0, y ? bar.phi_y : bar.phi_z, bar.shear(y), first,
                                      bar.plane_count(y), std::nullopt});
    if (bar.varying()) p.varying.emplace(bar, y);
    first += p.count;
  }
  return out;
}

InteriorPart empty_part(const InteriorBar& bar) {
  const std::size_t n = bar.count();
  return {std::vector<Vec12>(n, Vec12{}), std::vector<double>(n * n, 0.0), std::nullopt};
}

// Adds c times the products of the plane's mode values a and b to the own
// block.
void add_own(InteriorPart& part, const Plane& pl, const ModeArray& a, const ModeArray& b, double c) {
  const std::size_t n = part.cross.size();
  for (std::size_t k = 0; k < pl.count; ++k) {
    if (a[k] == 0.0) continue;
    for (std::size_t l = 0; l < pl.count; ++l) part.own[(pl.first + k) * n + pl.first + l] += c * a[k] * b[l];
  }
}

// Adds c times the end field's values h (slope sense) and the mode values a
// to the cross columns.
void add_cross(InteriorPart& part, const Plane& pl, const Vec4& h, const ModeArray& a, double c) {
  for (std::size_t k = 0; k < pl.count; ++k) {
    if (a[k] == 0.0) continue;
    Vec4 col = plane_of(part.cross[pl.first + k], pl.y);
    for (std::size_t i = 0; i < 4; ++i) col[i] += c * h[i] * a[k];
    set_plane(part.cross[pl.first + k], col, pl.y);
  }
}

// Adds c times the products of the end values a and b to a plane's 4 x 4
// block (slope sense).
void add_ends(Mat4& m, const Vec4& a, const Vec4& b, double c) {
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) m[4 * i + j] += c * a[i] * b[j];
}

// A varying axial force from its moments: its quartic in shifted Legendre
// polynomials, a_j = (2 j + 1) int N P_j(2 xi - 1).
std::array<double, 5> legendre_of_moments(const std::array<double, 5>& m) {
  // Coefficients of P_j(2 xi - 1) in powers of xi.
  static constexpr double kP[5][5] = {{1, 0, 0, 0, 0},
                                      {-1, 2, 0, 0, 0},
                                      {1, -6, 6, 0, 0},
                                      {-1, 12, -30, 20, 0},
                                      {1, -20, 90, -140, 70}};
  std::array<double, 5> a{};
  for (std::size_t j = 0; j < 5; ++j) {
    double s = 0.0;
    for (std::size_t k = 0; k <= j; ++k) s += kP[j][k] * m[k];
    a[j] = (2.0 * static_cast<double>(j) + 1.0) * s;
  }
  return a;
}

double legendre_sum(const std::array<double, 5>& a, double xi) {
  std::array<double, 5> p;
  legendre_polynomials(2.0 * xi - 1.0, 4, p.data());
  double s = 0.0;
  for (std::size_t k = 0; k < 5; ++k) s += a[k] * p[k];
  return s;
}

// f(plane, xi, w, modes at xi) at the rule's points over [a, b], plane by
// plane, the rule taken apart on each stretch between the `breaks` inside
// it. What reads the end field there asks the plane for it: on a varying
// section it is an integral from the bar's start.
template <class F>
void over_planes(const InteriorBar& bar, const std::vector<Plane>& planes, double a, double b, F&& f,
                 std::span<const double> breaks = {}) {
  std::vector<std::array<double, 2>> points, piece;
  double x = a;
  for (const double y : breaks) {
    if (!(y > x && y < b)) continue;
    interior_points(bar, x, y, piece);
    points.insert(points.end(), piece.begin(), piece.end());
    x = y;
  }
  interior_points(bar, x, b, piece);
  points.insert(points.end(), piece.begin(), piece.end());
  for (const Plane& pl : planes)
    for (const auto& [xi, w] : points)
      f(pl, xi, w, mode_values(xi, bar.length, pl.shear, pl.count));
}

// The planes' 4 x 4 blocks as a local matrix (zero elsewhere).
Mat12 local_of(const std::vector<Plane>& planes, const std::array<Mat4, 2>& blocks) {
  Mat12 m{};
  for (const Plane& pl : planes) add_plane(m, blocks[pl.y ? 0 : 1], pl.y);
  return m;
}

}  // namespace

void legendre_polynomials(double t, std::size_t n, double* p) {
  p[0] = 1.0;
  if (n >= 1) p[1] = t;
  for (std::size_t k = 1; k < n; ++k) {
    const double kk = static_cast<double>(k);
    p[k + 1] = ((2.0 * kk + 1.0) * t * p[k] - kk * p[k - 1]) / (kk + 1.0);
  }
}

bool InteriorBar::varying() const { return kind && !std::holds_alternative<SectionConstant>(*kind); }

std::size_t InteriorBar::plane_count(bool y) const {
  if (!(y ? plane_y : plane_z)) return 0;
  if (varying()) return shear(y) ? 2 * kInteriorVaryingModes : kInteriorVaryingModes;
  if (shear(y)) return 2 * kInteriorShearModes;
  const std::size_t kept_here = kept[y ? 0 : 1];
  return kept_here > 0 ? std::min(kept_here, kInteriorModes) : kInteriorModes;
}

std::size_t InteriorBar::count() const { return plane_count(true) + plane_count(false); }

void interior_points(const InteriorBar& bar, double a, double b, std::vector<std::array<double, 2>>& out) {
  out.clear();
  if (!(b > a)) return;
  if (!bar.varying()) {
    // The products of the modes of a constant section are polynomials of
    // degree up to 2 (kInteriorModes + 3) = 26: 16 points.
    const double h = b - a;
    for (std::size_t i = 0; i < kGauss16Xi.size(); ++i) out.push_back({a + h * kGauss16Xi[i], h * kGauss16W[i]});
    return;
  }
  // A parabolic section's rigidities have poles, a linear one's
  // flexibilities: the panels are graded towards either.
  IntegrandPoles poles = rigidity_poles(*bar.kind);
  if (poles.empty()) poles = flexibility_poles(*bar.kind);
  panels_along(poles, a, b, [&](double x, double y) {
    const double h = y - x;
    for (std::size_t i = 0; i < kGauss32Xi.size(); ++i) out.push_back({x + h * kGauss32Xi[i], h * kGauss32W[i]});
  });
}

InteriorPart interior_stiffness(const InteriorBar& bar) {
  InteriorPart part = empty_part(bar);
  const double len = bar.length;
  const std::vector<Plane> planes = planes_of(bar);
  // Bending and shear; no coupling to the end DOFs (their field is the
  // member's elastic one).
  over_planes(bar, planes, 0.0, 1.0, [&](const Plane& pl, double xi, double w, const ModeValues& v) {
    const Props p = section_props_at(*bar.kind, xi);
    add_own(part, pl, v.bend, v.bend, w * len * bar.e * (pl.y ? p.iz : p.iy));
    if (pl.shear) add_own(part, pl, v.shear, v.shear, w * len * bar.g * *(pl.y ? p.sy : p.sz));
  });
  // The bed across the member's field, and on the end field what it adds
  // to the bed on the cubic that the bar's stiffness holds.
  std::array<Mat4, 2> extra{};
  bool differs = false;
  for (const SoilSegment& seg : bar.bed)
    over_planes(bar, planes, seg.xi0, seg.xi1,
                [&](const Plane& pl, double xi, double w, const ModeValues& v) {
                  const EndValues ends = pl.ends(xi, len);
                  const double k = (pl.y ? seg.k.kfy : seg.k.kfz) * w * len;
                  add_own(part, pl, v.w, v.w, k);
                  add_cross(part, pl, ends.w, v.w, k);
                  if (!pl.varying && pl.phi == 0.0) return;
                  differs = true;
                  const Vec4 h = hermite(xi, len);
                  add_ends(extra[pl.y ? 0 : 1], ends.w, ends.w, k);
                  add_ends(extra[pl.y ? 0 : 1], h, h, -k);
                });
  if (differs) part.ends = local_of(planes, extra);
  return part;
}

InteriorPart interior_geometric(const InteriorBar& bar, const AxialForceField& n_field, const AxialLaw* law) {
  InteriorPart part = empty_part(bar);
  const double len = bar.length;
  const std::array<double, 5> a = legendre_of_moments(axial_moments(n_field));
  const auto n_at = [&](double xi) {
    return law ? law->at(xi) : n_field.varies ? legendre_sum(a, xi) : n_field.n;
  };
  const std::vector<Plane> planes = planes_of(bar);
  std::array<Mat4, 2> ends{};
  over_planes(
      bar, planes, 0.0, 1.0,
      [&](const Plane& pl, double xi, double w, const ModeValues& v) {
        const EndValues e = pl.ends(xi, len);
        const double c = w * len * n_at(xi);
        add_own(part, pl, v.slope, v.slope, c);
        add_cross(part, pl, e.slope, v.slope, c);
        if (pl.varying) add_ends(ends[pl.y ? 0 : 1], e.slope, e.slope, c);
      },
      law ? std::span<const double>(law->breaks) : std::span<const double>());
  if (bar.varying()) part.ends = local_of(planes, ends);
  return part;
}

InteriorPart interior_mass(const InteriorBar& bar) {
  InteriorPart part = empty_part(bar);
  const double len = bar.length;
  const std::vector<Plane> planes = planes_of(bar);
  std::array<Mat4, 2> ends{};
  if (bar.rho != 0.0)
    over_planes(bar, planes, 0.0, 1.0,
                [&](const Plane& pl, double xi, double w, const ModeValues& v) {
                  const EndValues e = pl.ends(xi, len);
                  const Props p = section_props_at(*bar.kind, xi);
                  const double line = bar.rho * p.sx * w * len;
                  const double rotary = bar.rho * (pl.y ? p.iz : p.iy) * w * len;
                  add_own(part, pl, v.w, v.w, line);
                  add_own(part, pl, v.turn, v.turn, rotary);
                  add_cross(part, pl, e.w, v.w, line);
                  add_cross(part, pl, e.turn, v.turn, rotary);
                  Mat4& m = ends[pl.y ? 0 : 1];
                  add_ends(m, e.w, e.w, line);
                  add_ends(m, e.turn, e.turn, rotary);
                });
  part.ends = local_of(planes, ends);
  return part;
}

Mat12 with_member_planes(const Mat12& plain, const InteriorBar& bar, const InteriorPart& part) {
  if (!part.ends) return plain;
  Mat12 out = plain;
  for (const bool y : {true, false}) {
    if (!(y ? bar.plane_y : bar.plane_z)) continue;
    const PlaneDofs& dofs = y ? kPlaneY : kPlaneZ;
    for (const int r : dofs)
      for (const int c : dofs) out[12 * r + c] = (*part.ends)[12 * r + c];
  }
  return out;
}

void interior_values(const InteriorBar& bar, double xi, std::span<double> deflection, std::span<double> curvature) {
  if (deflection.size() != bar.count() || curvature.size() != bar.count())
    throw std::logic_error("interior_values: one value per mode");
  for (const Plane& pl : planes_of(bar)) {
    const ModeValues v = mode_values(xi, bar.length, pl.shear, pl.count);
    for (std::size_t k = 0; k < pl.count; ++k) {
      deflection[pl.first + k] = v.w[k];
      curvature[pl.first + k] = v.bend[k];
    }
  }
}

// ---------------------------------------------------------------- released bars

ReleasedCoupling released_coupling(const Mat12& a, const CondensedList& condensed, const InteriorPart& modes) {
  const std::size_t m = condensed.size(), n = m + modes.cross.size();
  ReleasedCoupling out{std::vector<Vec12>(n), std::vector<double>(n * n, 0.0)};
  for (std::size_t k = 0; k < m; ++k) {
    const int r = condensed[k].dof;
    Vec12 col;
    for (int i = 0; i < 12; ++i) col[i] = a[12 * i + r];
    out.columns[k] = condense_release_forces(condensed, col);
    for (std::size_t l = 0; l < m; ++l) out.own[k * n + l] = col[condensed[l].dof];
  }
  for (std::size_t j = 0; j < modes.cross.size(); ++j) {
    out.columns[m + j] = condense_release_forces(condensed, modes.cross[j]);
    for (std::size_t k = 0; k < m; ++k) out.own[k * n + m + j] = out.own[(m + j) * n + k] = modes.cross[j][condensed[k].dof];
    for (std::size_t l = 0; l < modes.cross.size(); ++l) out.own[(m + j) * n + m + l] = modes.own[j * modes.cross.size() + l];
  }
  return out;
}

ReleasedCoupling released_stiffness_coupling(const CondensedList& condensed, const InteriorPart& modes) {
  const std::size_t m = condensed.size(), nm = modes.cross.size();
  // The released rotations' own block is the stiffness before condensation
  // (bed included) on the released DOFs: K = sum_j c_j c_j^T / p_j + the
  // condensed rest, which is zero on them; c_j holds zero at the DOFs
  // condensed before it.
  ReleasedCoupling out = released_coupling(modes.ends ? *modes.ends : Mat12{}, condensed, modes);
  const std::size_t n = m + nm;
  for (const CondensedDof& c : condensed)
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t l = 0; l < m; ++l)
        out.own[k * n + l] += c.column[condensed[k].dof] * c.column[condensed[l].dof] / c.pivot;
  return out;
}

}  // namespace tavo
