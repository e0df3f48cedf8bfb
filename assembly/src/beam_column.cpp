// One bending plane of a bar under an axial force, solved exactly.
#include "tavo/assembly/beam_column.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <variant>

#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

// ---------------------------------------------------------------- 2 x 2 blocks

using M2 = std::array<double, 4>;
using V2 = std::array<double, 2>;

M2 block(const Mat4& m, int r, int c) {
  return {m[4 * r + c], m[4 * r + c + 1], m[4 * (r + 1) + c], m[4 * (r + 1) + c + 1]};
}
M2 mul(const M2& a, const M2& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}
V2 mul(const M2& a, const V2& v) { return {a[0] * v[0] + a[1] * v[1], a[2] * v[0] + a[3] * v[1]}; }
M2 minus(const M2& a, const M2& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}; }
M2 inverse(const M2& a) {
  const double det = a[0] * a[3] - a[1] * a[2];
  return {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
}

// ---------------------------------------------------------------- pieces of the axial force

// The piece of the axial force holding the abscissa xi: the first ending at
// or beyond it, the last beyond them all (ends.size() when there is none).
std::size_t piece_holding(const AxialAlong& x, double xi) {
  if (x.ends.empty()) return 0;
  std::size_t i = 0;
  while (i + 1 < x.ends.size() && !(xi <= x.ends[i])) ++i;
  return i;
}

// Where piece i starts.
double piece_start(const AxialAlong& x, std::size_t i) { return i == 0 ? 0.0 : x.ends[i - 1]; }

// The axial force on the piece holding [x0, x1] as a series in the tau of
// [x0, x0 + w] (zero without a piece).
Series axial_on(const AxialAlong& x, double x0, double x1, double w) {
  const std::size_t i = piece_holding(x, x1);
  if (i == x.ends.size()) return constant_series(0.0);
  const double pa = piece_start(x, i), pb = x.ends[i];
  return shifted(x.coef[i], (x0 - pa) / (pb - pa), w / (pb - pa));
}

}  // namespace

// ---------------------------------------------------------------- axial force, rigidities, loads

double AxialAlong::at(double xi) const {
  const std::size_t i = piece_holding(*this, xi);
  if (i == ends.size()) return 0.0;
  const double a = piece_start(*this, i), b = ends[i];
  return horner(coef[i], (xi - a) / (b - a));
}

bool AxialAlong::zero() const {
  for (const Vec4& c : coef)
    for (double x : c)
      if (!(x == 0.0)) return false;
  return true;
}

AxialAlong AxialAlong::constant(double n) {
  AxialAlong a;
  a.coef[0][0] = n;
  return a;
}

namespace {

// The cubic of piece [pa, pb] (coefficients c in its own t) in the t of the
// stretch [a, b] inside it.
Vec4 restricted(const Vec4& c, double pa, double pb, double a, double b) {
  const Series s = shifted(c, (a - pa) / (pb - pa), (b - a) / (pb - pa));
  return {s.c[0], s.c[1], s.c[2], s.c[3]};
}

// The cubic of `x` on the stretch [a, b], which lies inside one of its pieces.
Vec4 on_stretch(const AxialAlong& x, double a, double b) {
  const std::size_t i = piece_holding(x, b);
  if (i == x.ends.size()) return {};
  const double pa = piece_start(x, i), pb = x.ends[i];
  if (pa == a && pb == b) return x.coef[i];
  return restricted(x.coef[i], pa, pb, a, b);
}

}  // namespace

AxialAlong operator+(const AxialAlong& x, const AxialAlong& y) {
  std::vector<double> ends = x.ends;
  ends.insert(ends.end(), y.ends.begin(), y.ends.end());
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  AxialAlong out;
  out.ends = ends;
  out.coef.assign(ends.size(), Vec4{});
  double a = 0.0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const Vec4 cx = on_stretch(x, a, ends[i]), cy = on_stretch(y, a, ends[i]);
    for (int k = 0; k < 4; ++k) out.coef[i][k] = cx[k] + cy[k];
    a = ends[i];
  }
  return out;
}

AxialAlong operator*(double c, const AxialAlong& a) {
  AxialAlong out = a;
  for (Vec4& p : out.coef)
    for (double& x : p) x *= c;
  return out;
}

PlaneRigidity plane_rigidity(const VaryingSection* varying, double ei, double ga, bool plane_y) {
  PlaneRigidity r;
  if (!varying) {
    r.ei.c[0] = ei;
    if (ga != 0.0) {
      RigidityAlong g;
      g.c[0] = ga;
      r.ga = g;
    }
    return r;
  }
  r.ei = along_section(*varying, [&](double xi) {
    const Props p = section_props_at(varying->kind, xi);
    return varying->e * (plane_y ? p.iz : p.iy);
  });
  const Props mid = section_props_at(varying->kind, 0.5);
  const std::optional<double>& area = plane_y ? mid.sy : mid.sz;
  if (area && *area != 0.0)
    r.ga = along_section(*varying, [&](double xi) {
      const Props p = section_props_at(varying->kind, xi);
      const std::optional<double>& s = plane_y ? p.sy : p.sz;
      return varying->g * s.value_or(0.0);
    });
  return r;
}

RigidityAlong area_along(const VaryingSection* varying, double area) {
  if (!varying) {
    RigidityAlong r;
    r.c[0] = area;
    return r;
  }
  return along_section(*varying, [&](double xi) { return section_props_at(varying->kind, xi).sx; });
}

bool bends_as_beam_column(double ei, ModelOption option, const BarFrame& frame, bool plane_y) {
  if (!(ei > 0.0) || !std::isfinite(ei)) return false;
  // The plane deflects along ey (plane y) or ez (plane z): does the option
  // leave that direction any translation?
  const Vec3& t = plane_y ? frame.y_axis : frame.z_axis;
  const std::array<bool, 6> active = active_dofs(option);
  const double along = (active[0] ? std::abs(t.x) : 0.0) + (active[1] ? std::abs(t.y) : 0.0) +
                       (active[2] ? std::abs(t.z) : 0.0);
  return along > 1e-12;
}

PlaneLoads plane_loads(const SpanTerms& span_load, const std::vector<SpanPointForce>& points,
                       const std::vector<SpanStrain>& strains, const std::vector<SpanDislocation>& dislocations,
                       const Strain4& uniform_strain, bool plane_y, const Vec3& per_area) {
  PlaneLoads l = bed_axis_loads(bed_axis_of(plane_y), span_load, points, dislocations, strains, per_area);
  const std::size_t c = plane_y ? 3 : 2;  // curvature component bending the plane
  if (!(uniform_strain[c] == 0.0)) l.strains.push_back({0.0, 1.0, {uniform_strain[c], 0.0, 0.0}});
  return l;
}

// ---------------------------------------------------------------- one plane

namespace {

// The state after a part from the state at its start (its step taken).
Vec4 through(const Mat4& phi, const Vec4& p, const Vec4& s) {
  Vec4 out = p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r] += phi[4 * r + c] * s[c];
  return out;
}

// The state at the start of part `to` from that at the start of part
// `from` (its step taken): each part's transfer, then the next one's step.
template <class Part>
Vec4 carried(const std::vector<Part>& parts, std::size_t from, std::size_t to, Vec4 s) {
  for (std::size_t j = from; j < to; ++j) {
    s = through(parts[j].phi, parts[j].p, s);
    for (int r = 0; r < 4; ++r) s[r] += parts[j + 1].step[r];
  }
  return s;
}

// The transfer s(end) = phi s(start) + p carried on through one more part,
// its step taken first.
template <class Part>
void carry_transfer(const Part& pt, Mat4& phi, Vec4& p) {
  Mat4 next{};
  Vec4 q = pt.p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double v = 0.0;
      for (int k = 0; k < 4; ++k) v += pt.phi[4 * r + k] * phi[4 * k + c];
      next[4 * r + c] = v;
      q[r] += pt.phi[4 * r + c] * (p[c] + pt.step[c]);
    }
  phi = next;
  p = q;
}

// The imposed curvature of the stretches holding xi: its polynomial in the
// bar's xi, of the second degree.
Vec4 curvature_at(const PlaneLoads& loads, double xi) {
  Vec4 kappa{};
  for (const auto& k : loads.strains)
    if (k.xi0 < xi && xi < k.xi1)
      for (int i = 0; i < 3; ++i) kappa[i] += k.c[i];
  return kappa;
}

// The scales of (w, psi, T, M): a deflection of 1 and the rotation, force
// and moment of that order over a segment of length h and rigidity e.
Vec4 state_scales(double h, double e) { return {1.0, 1.0 / h, e / (h * h * h), e / (h * h)}; }

// The end stiffness and fixed-end actions of a stretch from its transfer
// s(end) = phi s(start) + p: its internal forces at the start from its end
// displacements, through the block of the transfer that turns forces into
// displacements (invertible below the stretch's own first buckling load,
// far beyond a stretch this short).
void transfer_stiffness(const Mat4& phi, const Vec4& p, Mat4& k, Vec4& f) {
  const M2 P11 = block(phi, 0, 0), P12 = block(phi, 0, 2), P21 = block(phi, 2, 0), P22 = block(phi, 2, 2);
  const M2 Q = inverse(P12);
  const V2 p1{p[0], p[1]}, p2{p[2], p[3]};
  const M2 kaa = mul(Q, P11), kab{-Q[0], -Q[1], -Q[2], -Q[3]};
  const M2 P22Q = mul(P22, Q);
  const M2 kba = minus(P21, mul(P22Q, P11)), kbb = P22Q;
  const V2 fa = mul(Q, p1), q2 = mul(P22Q, p1);
  const M2* blocks[2][2] = {{&kaa, &kab}, {&kba, &kbb}};
  for (int bi = 0; bi < 2; ++bi)
    for (int bj = 0; bj < 2; ++bj)
      for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 2; ++col) k[4 * (2 * bi + r) + 2 * bj + col] = (*blocks[bi][bj])[2 * r + col];
  f = {fa[0], fa[1], p2[0] - q2[0], p2[1] - q2[1]};
}

}  // namespace

BeamColumnPlane::BeamColumnPlane(const PlaneBar& bar)
    : length_(bar.length), axial_(*bar.axial), loads_(*bar.loads), rigidity_(bar.rigidity), area_(bar.area),
      bed_(bar.bed) {
  const double L = bar.length;
  const AxialAlong& axial = axial_;
  const PlaneLoads& loads = loads_;
  const RigidityAlong& ei = rigidity_.ei;
  const std::optional<RigidityAlong>& ga = rigidity_.ga;

  // Nodes: the ends, and wherever the loads, the curvatures, the jumps or the
  // axial force change form.
  std::vector<double> at{0.0, 1.0};
  const auto inside = [](double x) { return std::clamp(x, 0.0, 1.0); };
  for (const auto& f : loads.points) at.push_back(inside(f.xi));
  for (const auto& j : loads.jumps) at.push_back(inside(j.xi));
  for (const auto& k : loads.strains) {
    at.push_back(inside(k.xi0));
    at.push_back(inside(k.xi1));
  }
  for (double e : axial.ends) at.push_back(inside(e));
  for (const BedSpan& b : bed_) {
    at.push_back(inside(b.xi0));
    at.push_back(inside(b.xi1));
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());

  const auto bed_at = [&](double xi) { return bed_modulus_at(xi); };

  // The axial force, as the equations take it: its share N a of the
  // bending stiffness per E I sets how short a segment must be, as the
  // bed's k / E I does its fourth root, and a compression at or beyond G A,
  // the shear buckling load a bar tends to as it gets short, has passed
  // every buckling load of the bar.
  const auto shear_factor = [&](double xi) {
    return ga ? 1.0 / (1.0 + axial.at(xi) / ga->at(xi)) : 1.0;
  };
  bool beyond_shear = false;
  const auto rate = [&](double a, double b) {
    double r = 0.0;
    const double k = bed_at(0.5 * (a + b));
    for (int i = 0; i <= 4; ++i) {
      const double xi = a + (b - a) * i / 4.0;
      const double s = shear_factor(xi);
      if (!(s > 0.0)) beyond_shear = true;
      r = std::max({r, std::abs(axial.at(xi) * s) / ei.at(xi), std::sqrt(std::abs(k) / ei.at(xi))});
    }
    return std::sqrt(r);
  };

  // The axial force on the stretch ending at b between two nodes when it
  // is constant there (nothing otherwise).
  const auto constant_axial = [&](double b) -> std::optional<double> {
    const std::size_t i = piece_holding(axial, b);
    if (i == axial.ends.size()) return std::nullopt;
    const Vec4& c = axial.coef[i];
    if (c[1] == 0.0 && c[2] == 0.0 && c[3] == 0.0) return c[0];
    return std::nullopt;
  };
  // Whether section, axial force and loads are constant on the stretch
  // ending at b between two nodes.
  const auto constant_stretch = [&](double b) {
    if (ei.form != RigidityAlong::Form::Constant || (ga && ga->form != RigidityAlong::Form::Constant)) return false;
    if (!(loads.per_area == 0.0) && area_.form != RigidityAlong::Form::Constant) return false;
    return constant_axial(b).has_value();
  };
  // A stretch on a bed many of its segments long: its rate with the shear
  // and bed coupling too (the decay of a shear-flexible bar on a stiff
  // bed), and the segments it would take at that rate.
  const auto long_stretch = [&](double a, double b) -> double {
    const double k = bed_at(0.5 * (a + b));
    if (!(k > 0.0)) return 0.0;
    const bool constant = constant_stretch(b);
    double r = rate(a, b);
    if (ga && constant) r = std::max(r, std::sqrt(k / ga->c[0]));
    if (ga && !constant)
      for (int i = 0; i <= 4; ++i) r = std::max(r, std::sqrt(k / ga->at(a + (b - a) * i / 4.0)));
    return std::ceil(r * L * (b - a));
  };

  // Segments, each short enough that its Taylor series settle: (rate h) at
  // most 1 to start with, halved where they do not. A long stretch on a
  // bed is a core: a run of 2^levels like ones where bar and axial force
  // are constant, of varying ones otherwise.
  struct Stretch {
    double a = 0, b = 0;
    int levels = -1;
    bool varying = false;
  };
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    const double a = at[i], b = at[i + 1];
    if (!(b > a)) continue;
    if (const double count = long_stretch(a, b); count > kCorePieces) {
      int levels = 1;
      while (std::ldexp(1.0, levels) < count) ++levels;
      stretches.push_back({a, b, levels, !constant_stretch(b)});
      continue;
    }
    const double r = rate(a, b) * L;
    const double c = std::ceil(r * (b - a));
    const int m = c >= 1.0 ? static_cast<int>(std::min(c, kMostPieces)) : 1;
    for (int k = 0; k < m; ++k)
      stretches.push_back({k == 0 ? a : a + (b - a) * k / m, k + 1 == m ? b : a + (b - a) * (k + 1) / m});
  }
  if (beyond_shear) negative_ = 1;

  const auto build = [&](double x0, double x1, Part& s, const Series* own = nullptr,
                         const std::array<Series, 4>* source = nullptr) { return build_part(x0, x1, s, own, source); };

  // Cut a part whose series do not settle (a pole of a coefficient near
  // it), down to a floor where the bar cannot be read.
  // A core over a long stretch: one of its like parts without loads, its
  // stiffness and the actions of its rigid motions (those of the rigid
  // state itself, a rotation under N carrying T = N across the undeformed
  // axis, and those that hold its ends under the load the bed puts on the
  // motion, -k w: the share that the stiffness, rounded with the part's
  // far larger bending and shear terms, would lose), the run's halvings,
  // and the particular solution of its polynomial loads. Nothing when the
  // part's series do not settle.
  const auto core_of = [&](const Stretch& st) -> std::optional<Core> {
    Core c;
    const double unit = std::ldexp(st.b - st.a, -st.levels), hl = unit * L, mid = 0.5 * (st.a + st.b);
    const double k = bed_at(mid), n = *constant_axial(st.b);
    const Series none = constant_series(0.0);
    if (!build(st.a, st.a + unit, c.unit, &none)) return std::nullopt;
    c.unit.unloaded = true;
    Mat4 k0{};
    Vec4 unused_f{};
    transfer_stiffness(c.unit.phi, Vec4{}, k0, unused_f);
    std::array<double, 8> g0{};
    for (int motion = 0; motion < 2; ++motion) {
      Series q = constant_series(motion == 0 ? -k : 0.0);
      if (motion == 1) {
        q.c[1] = -k * hl;
        q.n = 2;
      }
      Part loaded;
      if (!build(st.a, st.a + unit, loaded, &q)) return std::nullopt;
      Mat4 unused_k{};
      Vec4 f{};
      transfer_stiffness(loaded.phi, loaded.p, unused_k, f);
      if (motion == 1) {
        f[0] -= n;
        f[2] += n;
      }
      for (int r = 0; r < 4; ++r) g0[static_cast<std::size_t>(2 * r + motion)] = f[static_cast<std::size_t>(r)];
    }
    c.run = like_run(2, hl, st.levels, k0, g0);
    // The particular solution, in the distance x from the stretch's start
    // (q, kappa of the second degree at most; N, the rigidities and the bed
    // constant):
    //   w = (q + E I kappa'' + N q'' / k) / k,  T = N w' + E I kappa',
    //   psi = w' (1 + N / G A) - T / G A,  M = E I (psi' - kappa).
    const double x0 = st.a;
    const auto in_x = [&](const std::array<double, 3>& c3) {
      return std::array<double, 3>{c3[0] + x0 * (c3[1] + x0 * c3[2]), (c3[1] + 2.0 * x0 * c3[2]) / L,
                                   c3[2] / (L * L)};
    };
    std::array<double, 3> q = in_x(loads.q), kap{};
    if (!(loads.per_area == 0.0)) q[0] += loads.per_area * area_.c[0];
    for (const auto& strain : loads.strains)
      if (strain.xi0 < mid && mid < strain.xi1) {
        const auto kx = in_x(strain.c);
        for (int i = 0; i < 3; ++i) kap[i] += kx[i];
      }
    const double r = ei.c[0];
    const double shear_flex = ga ? 1.0 / ga->c[0] : 0.0, slope = 1.0 + n * shear_flex;
    const double w2 = q[2] / k, w1 = q[1] / k, w0 = (q[0] + 2.0 * r * kap[2] + 2.0 * n * w2) / k;
    const double t0 = n * w1 + r * kap[1], t1 = 2.0 * n * w2 + 2.0 * r * kap[2];
    const double p0 = w1 * slope - t0 * shear_flex, p1 = 2.0 * w2 * slope - t1 * shear_flex;
    auto& sp = c.particular;
    sp[0] = {w0, w1, w2};
    sp[1] = {p0, p1, 0.0};
    sp[2] = {t0, t1, 0.0};
    sp[3] = {r * (p1 - kap[0]), -r * kap[1], -r * kap[2]};
    c.stiffness = run_stiffness(c.run);
    c.start = particular(c, 0.0);
    c.end = particular(c, (st.b - st.a) * L);
    return c;
  };

  // Cut a part whose series do not settle (a pole of a coefficient near
  // it), down to a floor where the bar cannot be read.
  std::vector<Part> parts;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    poll_interrupt();
    Part s;
    if (const Stretch st = stretches[i]; st.levels >= 0) {
      if (std::optional<Core> c = st.varying ? varying_core_of(st.a, st.b, st.levels) : core_of(st)) {
        const std::size_t neg = c->run.negative, room = std::numeric_limits<std::size_t>::max() - negative_;
        negative_ = neg >= room ? std::numeric_limits<std::size_t>::max() : negative_ + neg;
        s.x0 = st.a;
        s.x1 = st.b;
        s.core = static_cast<int>(cores_.size());
        cores_.push_back(std::move(*c));
        parts.push_back(std::move(s));
        continue;
      }
      // The stretch as any other, at its rate, when its unit does not
      // settle, when a varying run cannot be read along it or when its
      // runs, held at their ends, pass a buckling load (whose count its
      // segments give).
      const double count = std::ceil(rate(st.a, st.b) * L * (st.b - st.a));
      const int m = count >= 1.0 ? static_cast<int>(std::min(count, kMostPieces)) : 1;
      std::vector<Stretch> pieces;
      for (int k = 0; k < m; ++k)
        pieces.push_back({k == 0 ? st.a : st.a + (st.b - st.a) * k / m,
                          k + 1 == m ? st.b : st.a + (st.b - st.a) * (k + 1) / m});
      stretches[i] = pieces[0];
      stretches.insert(stretches.begin() + static_cast<std::ptrdiff_t>(i) + 1, pieces.begin() + 1, pieces.end());
    }
    int depth = 0;
    while (!build(stretches[i].a, stretches[i].b, s)) {
      const double a = stretches[i].a, b = stretches[i].b, m = 0.5 * (a + b);
      if (++depth > 40 || !(m > a && m < b)) {
        // No finite state: what reads this bar sees NaN, which no result
        // passes for a number.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        k_.fill(nan);
        f_.fill(nan);
        k_full_ = k_;
        f_full_ = f_;
        return;
      }
      stretches[i].b = m;
      stretches.insert(stretches.begin() + static_cast<std::ptrdiff_t>(i) + 1, Stretch{m, b});
    }
    // Its series are built again where a value is read inside it: kept,
    // they would outweigh the rest of the part many times over.
    s.a = std::vector<Mat4>();
    s.b = std::vector<Vec4>();
    parts.push_back(std::move(s));
  }

  // The parts gathered into segments: a part far shorter than the segment
  // before it joins it, and a segment far shorter than the part after it
  // takes that part (once: a segment holds one part of its own length at
  // most, so that its transfer stays as short as the series made it). No
  // node then closes a stretch whose stiffness would swamp its neighbour's
  // where the nodes are eliminated. A load or a jump at a node is the
  // node's; one between two parts of a segment steps the state inside it.
  bool took_part = false;
  for (Part& pt : parts) {
    const double len = pt.x1 - pt.x0;
    bool join = false;
    if (!segments_.empty()) {
      const double before = segments_.back().x1 - segments_.back().x0;
      if (len < kTinyShare * before) {
        join = true;
      } else if (before < kTinyShare * len && !took_part) {
        join = true;
        took_part = true;
      }
      if (pt.core >= 0 && segments_.back().core >= 0) join = false;
    }
    if (!join) {
      segments_.emplace_back();
      segments_.back().x0 = pt.x0;
      took_part = false;
    }
    segments_.back().x1 = pt.x1;
    if (pt.core >= 0) segments_.back().core = static_cast<std::ptrdiff_t>(segments_.back().parts.size());
    segments_.back().parts.push_back(std::move(pt));
  }
  nodes_.resize(segments_.size() + 1);
  for (std::size_t i = 0; i < segments_.size(); ++i) nodes_[i].xi = segments_[i].x0;
  nodes_.back().xi = 1.0;
  const auto add_event = [&](double xi, double force, double dw, double dpsi) {
    for (Node& n : nodes_)
      if (n.xi == xi) {
        n.force += force;
        n.jump[0] += dw;
        n.jump[1] += dpsi;
        return;
      }
    for (Segment& g : segments_)
      for (std::size_t q = 1; q < g.parts.size(); ++q)
        if (g.parts[q].x0 == xi) {
          Vec4& d = g.parts[q].step;
          d[0] += dw;
          d[1] += dpsi;
          d[2] -= force;  // T' = -q: the force steps the shear down
          return;
        }
  };
  for (const auto& f : loads.points) add_event(inside(f.xi), f.f, 0.0, 0.0);
  for (const auto& j : loads.jumps) add_event(inside(j.xi), 0.0, j.dw, j.dpsi);

  // Each segment's transfer through its parts and its end stiffness: its
  // internal forces at the start from its end displacements, through the
  // block of the transfer that turns forces into displacements (invertible
  // below the segment's own first buckling load, far beyond a segment this
  // short).
  for (Segment& g : segments_) {
    if (g.core >= 0) {
      core_segment(g);
      continue;
    }
    g.phi = g.parts[0].phi;
    g.p = g.parts[0].p;
    for (std::size_t q = 1; q < g.parts.size(); ++q) carry_transfer(g.parts[q], g.phi, g.p);
    transfer_stiffness(g.phi, g.p, g.k, g.f);
  }

  // The segments joined through their end stiffnesses. Node j's unknowns are
  // the values on its origin side, except the extremity's, which are the
  // bar's end values beyond every jump; a jump moves the segment after it.
  // The inner nodes are eliminated one after the other, keeping the matrix
  // over (origin end, next node).
  const std::size_t m = segments_.size();
  const auto folded = [&](std::size_t s) {
    const Segment& g = segments_[s];
    Vec4 f = g.f;
    const double* jl = nodes_[s].jump;
    const bool last = s + 1 == m;
    const double* jr = nodes_[m].jump;
    for (int r = 0; r < 4; ++r) {
      f[r] += g.k[4 * r + 0] * jl[0] + g.k[4 * r + 1] * jl[1];
      if (last) f[r] -= g.k[4 * r + 2] * jr[0] + g.k[4 * r + 3] * jr[1];
    }
    return f;
  };
  Mat4 A = segments_[0].k;
  Vec4 r = folded(0);
  for (std::size_t j = 1; j < m; ++j) {
    // Node j is inner: its force is an external load on its w.
    r[2] -= nodes_[j].force;
    const Segment& g = segments_[j];
    const Vec4 fg = folded(j);
    // 6 x 6 over (origin, node j, node j + 1).
    double B[6][6] = {};
    double rb[6] = {};
    for (int a = 0; a < 4; ++a) {
      for (int c = 0; c < 4; ++c) B[a][c] = A[4 * a + c];
      rb[a] = r[a];
    }
    for (int a = 0; a < 4; ++a) {
      for (int c = 0; c < 4; ++c) B[2 + a][2 + c] += g.k[4 * a + c];
      rb[2 + a] += fg[a];
    }
    const M2 P{B[2][2], B[2][3], B[3][2], B[3][3]};
    negative_ += pivot_negatives(P, 2);
    const M2 Pi = inverse(P);
    Elimination el{};
    for (int q = 0; q < 4; ++q) el.pinv[q] = Pi[q];
    el.c_or[0] = B[2][0];
    el.c_or[1] = B[2][1];
    el.c_or[2] = B[3][0];
    el.c_or[3] = B[3][1];
    el.c_next[0] = B[2][4];
    el.c_next[1] = B[2][5];
    el.c_next[2] = B[3][4];
    el.c_next[3] = B[3][5];
    el.r[0] = rb[2];
    el.r[1] = rb[3];
    eliminations_.push_back(el);
    // Schur complement onto (origin, node j + 1).
    const int keep[4] = {0, 1, 4, 5};
    Mat4 An{};
    Vec4 rn{};
    for (int a = 0; a < 4; ++a) {
      const int ia = keep[a];
      // row ia of B times P^-1
      const double x0 = B[ia][2] * Pi[0] + B[ia][3] * Pi[2];
      const double x1 = B[ia][2] * Pi[1] + B[ia][3] * Pi[3];
      for (int c = 0; c < 4; ++c) {
        const int ic = keep[c];
        An[4 * a + c] = B[ia][ic] - (x0 * B[2][ic] + x1 * B[3][ic]);
      }
      rn[a] = rb[ia] - (x0 * rb[2] + x1 * rb[3]);
    }
    A = An;
    r = rn;
  }
  // A force at either end of the bar is the node's to carry.
  r[0] -= nodes_.front().force;
  r[2] -= nodes_.back().force;
  k_full_ = A;
  f_full_ = r;

  // Released rotations: no moment from the node at that end, their
  // stiffness condensed. A moment on the released end section is the bar's
  // own: the node's action there is the bar's less it, which the release
  // holds at zero, and the bar's end action keeps it.
  k_ = A;
  f_ = r;
  for (const auto& [released, dof, own] :
       {std::tuple{bar.released_or, 1, bar.moment_or}, std::tuple{bar.released_ex, 3, bar.moment_ex}}) {
    if (!released) continue;
    if (own != 0.0) f_[dof] -= own;
    Release rel;
    rel.dof = dof;
    rel.pivot = k_[4 * dof + dof];
    rel.load = f_[dof];
    for (int c = 0; c < 4; ++c) rel.row[c] = k_[4 * dof + c];
    if (rel.pivot < 0.0) ++negative_;
    Mat4 kn = k_;
    Vec4 fn = f_;
    for (int a = 0; a < 4; ++a) {
      const double x = k_[4 * a + dof] / rel.pivot;
      for (int c = 0; c < 4; ++c) kn[4 * a + c] -= x * k_[4 * dof + c];
      fn[a] -= x * f_[dof];
    }
    for (int c = 0; c < 4; ++c) {
      kn[4 * dof + c] = 0.0;
      kn[4 * c + dof] = 0.0;
    }
    fn[dof] = own != 0.0 ? own : 0.0;
    k_ = kn;
    f_ = fn;
    releases_.push_back(rel);
  }
}

double BeamColumnPlane::bed_modulus_at(double xi) const {
  // The bed's modulus on the stretch around xi (the stretches end at nodes).
  double k = 0.0;
  for (const BedSpan& b : bed_)
    if (b.xi0 < xi && xi < b.xi1) k += b.k;
  return k;
}

void BeamColumnPlane::part_series(double x0, double x1, Part& s, const Series* own,
                                  const std::array<Series, 4>* source, double width) const {
  const double L = length_;
  const AxialAlong& axial = axial_;
  const PlaneLoads& loads = loads_;
  const RigidityAlong& ei = rigidity_.ei;
  const std::optional<RigidityAlong>& ga = rigidity_.ga;
  const double H = width > 0.0 ? width : x1 - x0;
  s.x0 = x0;
  s.x1 = x1;
  s.h = H * L;
  s.e = ei.at(x0 + 0.5 * H);
  const double h = s.h, e = s.e;
  const Series n = axial_on(axial, x0, x1, H);
  const Series flex = rigidity_series(ei, x0, H, true);
  Series a = constant_series(1.0), c = constant_series(0.0);
  if (ga) {
    const Series shear_flex = rigidity_series(*ga, x0, H, true);
    a = reciprocal(plus_constant(product(n, shear_flex), 1.0));
    c = product(shear_flex, a);
  }
  const Series a01 = a, a02 = scaled(c, e / (h * h)), a13 = scaled(flex, e);
  const Series a31 = scaled(product(n, a), h * h / e), a32 = scaled(a, -1.0);
  const int ja = std::max({a01.n, a02.n, a13.n, a31.n, a32.n});
  s.a.assign(ja, Mat4{});
  s.a[0][4 * 2 + 0] = bed_modulus_at(x0 + 0.5 * H) * h * h * h * h / e;
  for (int j = 0; j < ja; ++j) {
    Mat4& m = s.a[j];
    m[4 * 0 + 1] = a01.c[j];
    m[4 * 0 + 2] = a02.c[j];
    m[4 * 1 + 3] = a13.c[j];
    m[4 * 3 + 1] = a31.c[j];
    m[4 * 3 + 2] = a32.c[j];
  }
  // The loads: the curvatures of the stretches the segment lies in, the
  // distributed load.
  Series ks = shifted(curvature_at(loads, x0 + 0.5 * H), x0, H);
  Series qs = distributed_series(x0, H);
  if (own) {
    ks = constant_series(0.0);
    qs = *own;
  }
  if (source) {
    const Vec4 sc = state_scales(h, e);
    int jb = 0;
    for (const Series& x : *source)
      if (!(x.n == 1 && x.c[0] == 0.0)) jb = std::max(jb, x.n);
    s.b.assign(static_cast<std::size_t>(jb), Vec4{});
    for (int j = 0; j < jb; ++j)
      for (int r = 0; r < 4; ++r) s.b[j][r] = h * (*source)[static_cast<std::size_t>(r)].c[j] / sc[r];
  } else {
    const int jb = (ks.n == 1 && ks.c[0] == 0.0 && qs.n == 1 && qs.c[0] == 0.0) ? 0 : std::max(ks.n, qs.n);
    s.b.assign(jb, Vec4{});
    for (int j = 0; j < jb; ++j) {
      s.b[j][1] = h * h * ks.c[j];
      s.b[j][2] = -(h * h * h * h / e) * qs.c[j];
    }
  }
}

bool BeamColumnPlane::build_part(double x0, double x1, Part& s, const Series* own,
                                 const std::array<Series, 4>* source, double width) const {
  part_series(x0, x1, s, own, source, width);
  Mat4 Y;
  Vec4 p;
  if (!scaled_transfer(s.a, s.b, 1.0, Y, p)) return false;
  const Vec4 sc = state_scales(s.h, s.e);
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) s.phi[4 * r + col] = sc[r] * Y[4 * r + col] / sc[col];
    s.p[r] = sc[r] * p[r];
  }
  return true;
}


void BeamColumnPlane::part_transfer(const Part& pt, double tau, Mat4& Y, Vec4& p) const {
  if (!pt.a.empty()) {
    scaled_transfer(pt.a, pt.b, tau, Y, p);
    return;
  }
  Part again;
  const Series none = constant_series(0.0);
  part_series(pt.x0, pt.x1, again, pt.unloaded ? &none : nullptr, nullptr, 0.0);
  scaled_transfer(again.a, again.b, tau, Y, p);
}

Vec4 BeamColumnPlane::state_in_part(const Part& pt, double tau, const Vec4& start) const {
  Mat4 Y;
  Vec4 p;
  part_transfer(pt, tau, Y, p);
  const Vec4 sc = state_scales(pt.h, pt.e);
  const Vec4 ya{start[0] / sc[0], start[1] / sc[1], start[2] / sc[2], start[3] / sc[3]};
  Vec4 y{};
  for (int r = 0; r < 4; ++r) {
    double acc = p[r];
    for (int c = 0; c < 4; ++c) acc += Y[4 * r + c] * ya[c];
    y[r] = sc[r] * acc;
  }
  return y;
}

Vec4 BeamColumnPlane::with_released(Vec4 d) const {
  for (auto it = releases_.rbegin(); it != releases_.rend(); ++it) {
    double s = it->load;
    for (int c = 0; c < 4; ++c)
      if (c != it->dof) s += it->row[c] * d[c];
    d[it->dof] = -s / it->pivot;
  }
  return d;
}

Vec4 BeamColumnPlane::end_actions(const Vec4& d) const {
  Vec4 g = f_full_;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) g[r] += k_full_[4 * r + c] * d[c];
  return g;
}

PlanePoint BeamColumnPlane::at(const Vec4& d, double xi) const {
  if (!(xi > 0.0)) {
    const Vec4 g = end_actions(d);
    return {d[0], d[1], -g[0], -g[1]};
  }
  if (!(xi < 1.0)) {
    const Vec4 g = end_actions(d);
    return {d[2], d[3], g[2], g[3]};
  }
  if (segments_.empty()) return {};
  // The values at the nodes, back from the extremity.
  const std::size_t m = segments_.size();
  std::vector<V2> v(m + 1);
  v[0] = {d[0], d[1]};
  v[m] = {d[2], d[3]};
  for (std::size_t j = m - 1; j >= 1; --j) {
    const Elimination& e = eliminations_[j - 1];
    const V2 a = mul(M2{e.c_or[0], e.c_or[1], e.c_or[2], e.c_or[3]}, v[0]);
    const V2 b = mul(M2{e.c_next[0], e.c_next[1], e.c_next[2], e.c_next[3]}, v[j + 1]);
    const V2 rhs{a[0] + b[0] + e.r[0], a[1] + b[1] + e.r[1]};
    const V2 x = mul(M2{e.pinv[0], e.pinv[1], e.pinv[2], e.pinv[3]}, rhs);
    v[j] = {-x[0], -x[1]};
  }
  // The segment holding xi (the one ending there at a node).
  std::size_t s = 0;
  while (s + 1 < m && xi > segments_[s].x1) ++s;
  const Segment& g = segments_[s];
  const V2 da{v[s][0] + nodes_[s].jump[0], v[s][1] + nodes_[s].jump[1]};
  const V2 db = s + 1 == m ? V2{v[m][0] - nodes_[m].jump[0], v[m][1] - nodes_[m].jump[1]} : v[s + 1];
  if (g.core >= 0) return core_point(g, da, db, xi);
  const M2 P11 = block(g.phi, 0, 0), P12 = block(g.phi, 0, 2);
  const V2 pd = mul(P11, da);
  const V2 sa = mul(inverse(P12), V2{db[0] - pd[0] - g.p[0], db[1] - pd[1] - g.p[1]});
  // The part holding xi (the one ending there at a step inside the
  // segment), the state carried to its start through the parts before.
  std::size_t q = 0;
  while (q + 1 < g.parts.size() && xi > g.parts[q].x1) ++q;
  const Vec4 start = carried(g.parts, 0, q, Vec4{da[0], da[1], sa[0], sa[1]});
  const Part& pt = g.parts[q];
  const Vec4 y = state_in_part(pt, (xi - pt.x0) / (pt.x1 - pt.x0), start);
  return {y[0], y[1], y[2], y[3]};
}

Vec4 BeamColumnPlane::particular(const Core& c, double x) {
  Vec4 s{};
  for (std::size_t i = 0; i < 4; ++i) s[i] = c.particular[i][0] + x * (c.particular[i][1] + x * c.particular[i][2]);
  return s;
}

std::array<Vec4, 2> BeamColumnPlane::core_ends(const Segment& g, const Vec4& x, bool loaded) const {
  const Part& cp = g.parts[static_cast<std::size_t>(g.core)];
  const Core& c = cores_[static_cast<std::size_t>(cp.core)];
  const Mat4& k = c.stiffness;
  // The run's actions on what its end values leave of the particular
  // solution's, that solution's internal forces added (a varying run's
  // actions under what that solution leaves of the loads too).
  const Vec4 &s0 = c.start, &s1 = c.end;
  Vec4 u = x;
  if (loaded) u = {x[0] - s0[0], x[1] - s0[1], x[2] - s1[0], x[3] - s1[1]};
  Vec4 act = loaded ? c.fixed : Vec4{};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) act[r] += k[4 * r + col] * u[col];
  Vec4 a{x[0], x[1], -act[0], -act[1]}, b{x[2], x[3], act[2], act[3]};
  if (loaded)
    for (int r = 2; r < 4; ++r) {
      a[r] += s0[r];
      b[r] += s1[r];
    }
  return {a, b};
}


void BeamColumnPlane::core_segment(Segment& g) {
  const auto ci = static_cast<std::size_t>(g.core);
  Core& c = cores_[static_cast<std::size_t>(g.parts[ci].core)];
  // The short parts before the core, from the segment's start to the
  // core's: s(core start) = H s(segment start) + gh.
  // (The first part takes no step: its start is the segment's.)
  Mat4 head{};
  Vec4 gh{};
  for (int i = 0; i < 4; ++i) head[5 * i] = 1.0;
  for (std::size_t j = 0; j < ci; ++j) carry_transfer(g.parts[j], head, gh);
  // The segment's end values X and actions Y for the core's end values x:
  // X = C x + shift, Y = D x + d.
  const auto ends = [&](const Vec4& x, bool loaded) {
    std::array<Vec4, 2> s = core_ends(g, x, loaded);
    if (ci > 0) {
      // Back over the core's step and the head's transfer.
      Vec4 a = s[0];
      if (loaded)
        for (int r = 0; r < 4; ++r) a[r] -= g.parts[ci].step[r] + gh[r];
      s[0] = solve_dense(head, a, 4);
    }
    for (std::size_t j = ci + 1; j < g.parts.size(); ++j) {
      const Part& pt = g.parts[j];
      Vec4 from = s[1];
      if (loaded)
        for (int r = 0; r < 4; ++r) from[r] += pt.step[r];
      s[1] = through(pt.phi, loaded ? pt.p : Vec4{}, from);
    }
    return std::pair{Vec4{s[0][0], s[0][1], s[1][0], s[1][1]}, Vec4{-s[0][2], -s[0][3], s[1][2], s[1][3]}};
  };
  const CondensedCore condensed = condensed_core(4, ends);
  c.inv = condensed.inv;
  c.shift = condensed.shift;
  g.k = condensed.stiffness;
  g.f = condensed.fixed;
}

PlanePoint BeamColumnPlane::core_point(const Segment& g, const V2& da, const V2& db, double xi) const {
  const auto ci = static_cast<std::size_t>(g.core);
  const Part& cp = g.parts[ci];
  const Core& c = cores_[static_cast<std::size_t>(cp.core)];
  std::size_t q = 0;
  while (q + 1 < g.parts.size() && xi > g.parts[q].x1) ++q;
  // A short part's state at xi from the state at the start of part j0
  // (its step taken).
  const auto walk = [&](Vec4 start, std::size_t j0) {
    start = carried(g.parts, j0, q, start);
    const Part& pt = g.parts[q];
    Mat4 Y;
    Vec4 p;
    part_transfer(pt, (xi - pt.x0) / (pt.x1 - pt.x0), Y, p);
    const Vec4 sc = state_scales(pt.h, pt.e);
    Vec4 y{};
    for (int r = 0; r < 4; ++r) {
      double acc = p[r];
      for (int col = 0; col < 4; ++col) acc += Y[4 * r + col] * start[col] / sc[col];
      y[r] = sc[r] * acc;
    }
    return PlanePoint{y[0], y[1], y[2], y[3]};
  };
  const Vec4 X{da[0], da[1], db[0], db[1]};
  if (q < ci) {
    Vec4 act = g.f;
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) act[r] += g.k[4 * r + col] * X[col];
    return walk(Vec4{da[0], da[1], -act[0], -act[1]}, 0);
  }
  Vec4 x{};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) x[r] += c.inv[4 * r + col] * (X[col] - c.shift[col]);
  if (q > ci) {
    Vec4 s = core_ends(g, x, true)[1];
    for (int r = 0; r < 4; ++r) s[r] += g.parts[ci + 1].step[r];
    return walk(s, ci + 1);
  }
  // The particular solution of the loads, and the field of the end values
  // it leaves (and of what it leaves of the loads, on a varying run), read
  // down the core's halvings.
  const Vec4 &s0 = c.start, &s1 = c.end;
  const int levels = c.varying ? c.varying->levels : c.run.levels;
  const double at = std::clamp((xi - cp.x0) / (cp.x1 - cp.x0), 0.0, 1.0) * std::ldexp(1.0, levels);
  const std::array<double, 2> va{x[0] - s0[0], x[1] - s0[1]}, vb{x[2] - s1[0], x[3] - s1[1]};
  const RunStretch rs = c.varying ? varying_stretch(*c.varying, va, vb, at) : run_stretch(c.run, va, vb, at);
  Part varying_part;
  if (c.varying) {
    const double du = std::ldexp(cp.x1 - cp.x0, -levels), a = cp.x0 + rs.index * du;
    const std::array<Series, 4> source = residual_series(a, du);
    part_series(a, a + du, varying_part, nullptr, &source, du);
  }
  const Part& pt = c.varying ? varying_part : c.unit;
  const Vec4 y = state_in_part(pt, std::clamp(at - rs.index, 0.0, 1.0),
                               Vec4{rs.va[0], rs.va[1], -rs.start_force[0], -rs.start_force[1]});
  const Vec4 sp = c.varying ? varying_particular(cp.x0, cp.x1, xi) : particular(c, (xi - cp.x0) * length_);
  return {y[0] + sp[0], y[1] + sp[1], y[2] + sp[2], y[3] + sp[3]};
}

Series BeamColumnPlane::axial_series(double x0, double w) const { return axial_on(axial_, x0, x0 + w, w); }

std::array<Series, 4> BeamColumnPlane::particular_series(double x0, double H) const {
  // The particular solution of a constant bar on its bed (core_of's) with
  // the rigidities and the axial force read where the part stands:
  //   w = (q + E I kappa'' + N q'' / k) / k,  T = N w' + E I kappa',
  //   psi = w' + (N w' - T) / G A,  M = E I (psi' - kappa).
  const double hl = H * length_, mid = x0 + 0.5 * H, k = bed_modulus_at(mid);
  const auto d = [&](const Series& x) { return derivative(x, hl); };
  const Series ks = shifted(curvature_at(loads_, mid), x0, H), rig = rigidity_series(rigidity_.ei, x0, H, false), n = axial_series(x0, H);
  const Series q = distributed_series(x0, H);
  const Series w = scaled(sum(sum(q, product(rig, d(d(ks)))), scaled(product(n, d(d(q))), 1.0 / k)),
                          1.0 / k);
  const Series t = sum(product(n, d(w)), product(rig, d(ks)));
  Series psi = d(w);
  if (rigidity_.ga) psi = sum(psi, product(sum(product(n, d(w)), scaled(t, -1.0)),
                                           rigidity_series(*rigidity_.ga, x0, H, true)));
  return {w, psi, t, product(rig, sum(d(psi), scaled(ks, -1.0)))};
}

Series BeamColumnPlane::distributed_series(double x0, double H) const {
  Series q = shifted({loads_.q[0], loads_.q[1], loads_.q[2], 0.0}, x0, H);
  if (!(loads_.per_area == 0.0))
    q = sum(q, ended(scaled(rigidity_series(area_, x0, H, false), loads_.per_area), kTaylorTolerance));
  return q;
}

std::array<Series, 4> BeamColumnPlane::residual_series(double x0, double H) const {
  // What the particular solution leaves of the loads, b + A v - v' on (w',
  // psi', T', M'): nothing on the rows it was solved from, on the others
  // the difference of terms each of the load's size, ended where what is
  // left no longer counts against them.
  const double hl = H * length_, k = bed_modulus_at(x0 + 0.5 * H);
  const std::array<Series, 4> v = particular_series(x0, H);
  const Series zero = constant_series(0.0), n = axial_series(x0, H), q = distributed_series(x0, H);
  const auto d = [&](const Series& x) { return derivative(x, hl); };
  return {zero, zero, leftover({scaled(q, -1.0), scaled(v[0], k), scaled(d(v[2]), -1.0)}),
          leftover({scaled(v[2], -1.0), product(n, d(v[0])), scaled(d(v[3]), -1.0)})};
}

Vec4 BeamColumnPlane::varying_particular(double a, double b, double xi) const {
  // Read on a sliver of the stretch [a, b] beside xi, inside it (its bed's).
  const double d = 0x1p-30 * (b - a);
  if (xi + d <= b) {
    const std::array<Series, 4> v = particular_series(xi, d);
    return {v[0].c[0], v[1].c[0], v[2].c[0], v[3].c[0]};
  }
  const std::array<Series, 4> v = particular_series(xi - d, d);
  Vec4 out{};
  for (std::size_t r = 0; r < 4; ++r)
    for (int i = v[r].n - 1; i >= 0; --i) out[r] += v[r].c[i];
  return out;
}

std::optional<BeamColumnPlane::Core> BeamColumnPlane::varying_core_of(double a, double b, int levels) const {
  // A long stretch on a bed whose section or axial force varies: the run of
  // its parts read along it (VaryingRun). Each part's stiffness, the
  // actions of its rigid motions (as core_of's, the rotation carrying the
  // axial force where it stands and loaded by its change, T' = N'), and
  // those of what the particular solution leaves of the loads.
  const double du = std::ldexp(b - a, -levels), unit = du * length_;
  bool settled = true;
  const auto piece_at = [&](double s) {
    const double x0 = a + s / length_, x1 = x0 + du, k = bed_modulus_at(x0 + 0.5 * du);
    RunLevel l;
    const Series none = constant_series(0.0);
    Part part;
    settled = build_part(x0, x1, part, &none, nullptr, du) && settled;
    Vec4 unused{};
    transfer_stiffness(part.phi, Vec4{}, l.k, unused);
    const Series n = axial_series(x0, du);
    for (int motion = 0; motion < 2; ++motion) {
      Series q = constant_series(motion == 0 ? -k : 0.0);
      if (motion == 1) {
        q.c[1] = -k * unit;
        q.n = 2;
        q = sum(q, derivative(n, unit));
      }
      Part loaded;
      settled = build_part(x0, x1, loaded, &q, nullptr, du) && settled;
      Mat4 unused_k{};
      Vec4 f{};
      transfer_stiffness(loaded.phi, loaded.p, unused_k, f);
      if (motion == 1) {
        f[0] -= n.c[0];
        double end = 0.0;
        for (int i = 0; i < n.n; ++i) end += n.c[i];
        f[2] += end;
      }
      for (int r = 0; r < 4; ++r) l.rigid[static_cast<std::size_t>(2 * r + motion)] = f[static_cast<std::size_t>(r)];
    }
    const std::array<Series, 4> source = residual_series(x0, du);
    Part rest;
    settled = build_part(x0, x1, rest, nullptr, &source, du) && settled;
    Mat4 unused_k{};
    transfer_stiffness(rest.phi, rest.p, unused_k, l.fixed);
    return l;
  };
  std::optional<VaryingRun> run = varying_run(2, unit, levels, piece_at);
  if (!run || !settled || !run->definite) return std::nullopt;
  Core c;
  const RunLevel top = varying_level(*run, levels, 0.0);
  c.stiffness = top.k;
  c.fixed = top.fixed;
  c.start = varying_particular(a, b, a);
  c.end = varying_particular(a, b, b);
  c.varying = std::move(run);
  return c;
}

PlanePoint beam_column_field(const PlaneBar& bar, const Vec4& ends, double xi) {
  return BeamColumnPlane(bar).at(ends, xi);
}

}  // namespace tavo
