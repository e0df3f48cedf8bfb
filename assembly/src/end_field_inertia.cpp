#include "tavo/assembly/end_field_inertia.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <type_traits>

#include "end_field_pairs.hpp"
#include "end_field_turns.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

// A plane's own modes: nu_k ascending and each one's mass coupling to the
// local end DOFs, the modes normalised to the interior stiffness.
struct OwnModes {
  std::vector<double> nu;
  std::vector<Vec12> d;
};

// B w = nu K w with w^T K w = 1 over a member's interior modes, `cross`
// their mass coupling to its local end DOFs.
std::optional<OwnModes> own_modes(std::size_t count, const std::vector<double>& stiffness,
                                  const std::vector<double>& b, const std::vector<Vec12>& cross) {
  const auto n = static_cast<Eigen::Index>(count);
  if (n == 0 || cross.size() != count) return std::nullopt;
  const Eigen::MatrixXd k = Eigen::Map<const Eigen::MatrixXd>(stiffness.data(), n, n);
  const Eigen::MatrixXd bm = Eigen::Map<const Eigen::MatrixXd>(b.data(), n, n);
  const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(bm, k, Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return std::nullopt;
  OwnModes out;
  for (Eigen::Index j = 0; j < n; ++j) {
    out.nu.push_back(es.eigenvalues()(j));
    Vec12 d{};
    for (Eigen::Index i = 0; i < n; ++i)
      for (int c = 0; c < 12; ++c) d[c] += es.eigenvectors()(i, j) * cross[static_cast<std::size_t>(i)][c];
    out.d.push_back(d);
  }
  return out;
}

std::optional<OwnModes> own_bending_modes(const ElementMatrices& em, bool plane_y) {
  const OwnPencil own = own_bending_pencil(em, plane_y, nullptr);
  return own_modes(own.n, own.k, own.b, own.cross);
}

// A motion along the bar (0) or its twist (1), clamped at its ends.
std::optional<OwnModes> own_along_modes(const ElementMatrices& em, std::size_t motion) {
  BarAlong one = kNoAlong;
  one[motion] = kAlongModes;
  const AlongBar bar = along_bar(em, one);
  const InteriorPart k = along_stiffness(bar), mass = along_mass(bar);
  return own_modes(bar.count(), k.own, mass.own, mass.cross);
}

// Whether a release frees one of the motion's end DOFs: its interior modes,
// clamped at both ends, are then not the member's.
bool releases_motion(const ElementMatrices& em, std::size_t motion) {
  const int a = motion == 0 ? 0 : 3;
  for (const CondensedDof& c : em.condensed)
    if (c.dof == a || c.dof == a + 6) return true;
  return false;
}

// The local DOFs any of a pencil's couplings acts on.
std::vector<int> support_of(const std::vector<Vec12>& d) {
  std::vector<int> out;
  for (int c = 0; c < 12; ++c)
    if (std::any_of(d.begin(), d.end(), [&](const Vec12& v) { return v[c] != 0.0; })) out.push_back(c);
  return out;
}

// Sums over the planes: each(plane, x, partial) adds a plane's terms to a
// partial of `size` values, x its support's motion in the `vectors` (over
// the pencil's equations), local DOF i's in vector j at x[i nv + j], nv the
// vectors' count. The vectors are read node-major, each plane gathering its
// rows once; the planes run in fixed chunks side by side, whose partials
// add in chunk order: the same sums whatever the threads.
template <class Each>
std::vector<double> sum_over_planes(const EndFieldInertia& in, const std::vector<const std::vector<double>*>& vectors,
                                    std::size_t size, Each&& each, const std::vector<double>* shares = nullptr,
                                    bool spun = true) {
  const std::size_t nv = vectors.size();
  std::size_t rows = 0;
  for (const auto* v : vectors) rows = std::max(rows, v->size());
  // Node-major in blocks of rows side by side: each block reads a short run
  // of every vector and writes its own rows, which stay in cache (a plain
  // transpose of 200 modes of a 24k-DOF grillage takes longer than the sums).
  // Every entry is written below (a shorter vector's tail with zeros): left
  // uninitialised, its pages are first touched by the threads that fill
  // them, not cleared on one.
  const std::unique_ptr<double[]> t(new double[rows * nv]);
  constexpr std::size_t kRows = 64;
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (rows + kRows - 1) / kRows, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t b = r.begin(); b < r.end(); ++b)
                          for (std::size_t j = 0; j < nv; ++j) {
                            const std::vector<double>& v = *vectors[j];
                            const std::size_t end = std::min(rows, (b + 1) * kRows);
                            for (std::size_t i = b * kRows; i < end; ++i) t[i * nv + j] = i < v.size() ? v[i] : 0.0;
                          }
                      });
  });
  constexpr std::size_t kPlanes = 256;
  const std::size_t nchunks = (in.planes.size() + kPlanes - 1) / kPlanes;
  std::vector<std::vector<double>> part(nchunks);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<double> x;
      for (std::size_t c = r.begin(); c < r.end(); ++c) {
        part[c].assign(size, 0.0);
        for (std::size_t i = c * kPlanes; i < std::min(in.planes.size(), (c + 1) * kPlanes); ++i) {
          const EndFieldInertia::Plane& pl = in.planes[i];
          if (pl.spun && !spun) continue;
          const std::size_t r = pl.basis.size();
          x.assign(r * nv, 0.0);
          for (std::size_t b = 0; b < r; ++b) {
            double* xb = x.data() + b * nv;
            for (int d = 0; d < 12; ++d) {
              const double a = pl.basis[b][d];
              if (!pl.f[d] || a == 0.0) continue;
              const double* row = t.get() + *pl.f[d] * nv;
              for (std::size_t j = 0; j < nv; ++j) xb[j] += a * row[j];
            }
          }
          // The vectors' tied turns at the DOFs left out for them, which
          // the vectors read at zero (`shares`: each turn's in each vector).
          if (shares && !pl.left.empty()) {
            const std::size_t nt = in.turns.free.size();
            for (std::size_t b = 0; b < r; ++b)
              for (std::size_t k = 0; k < nt; ++k) {
                const double a = pl.left[b * nt + k];
                if (a == 0.0) continue;
                for (std::size_t j = 0; j < nv; ++j) x[b * nv + j] -= a * (*shares)[k * nv + j];
              }
          }
          each(pl, x, part[c]);
        }
      }
    });
  });
  std::vector<double> total(size, 0.0);
  for (const std::vector<double>& q : part)
    for (std::size_t i = 0; i < size; ++i) total[i] += q[i];
  return total;
}

// The couplings p_kj = d_k . x_j of a plane's own modes with the vectors
// (k major, nv a mode).
void own_couplings(const EndFieldInertia& in, const EndFieldInertia::Plane& pl, const std::vector<double>& x,
                   std::size_t nv, std::vector<double>& p) {
  const std::vector<double>& d = in.couplings[pl.pencil];
  const std::size_t r = pl.basis.size(), n = in.pencils[pl.pencil].size();
  p.assign(n * nv, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double* pk = p.data() + k * nv;
    for (std::size_t b = 0; b < r; ++b) {
      const double dk = d[k * r + b];
      if (dk == 0.0) continue;
      const double* xb = x.data() + b * nv;
      for (std::size_t j = 0; j < nv; ++j) pk[j] += dk * xb[j];
    }
  }
}

// A pencil that like bars share folds its own modes into three small forms
// over its support for each eigenvalue s_j: H_o = sum_k d_k d_k^T w_kj
// (nu_k w_kj)^o, w_kj = 1 / (1 - s_j nu_k), o = 0, 1, 2 (F and its first
// two derivatives' terms), so that each of its planes reads x_j^T H_o x_j
// (a bar stretching, whose twelve own modes act on two DOFs, reads three
// products a form). Stored [o][a][b][j], the modes innermost so that a
// plane's sums run along them. A pencil of one plane has none.
std::vector<std::vector<double>> shared_forms(const EndFieldInertia& in, std::span<const double> s) {
  const std::size_t m = s.size();
  std::vector<std::vector<double>> out(in.pencils.size());
  for (std::size_t c = 0; c < in.pencils.size(); ++c) {
    if (in.uses[c] < 2) continue;
    const std::vector<double>& nu = in.pencils[c];
    const std::vector<double>& d = in.couplings[c];
    const std::size_t n = nu.size(), r = n == 0 ? 0 : d.size() / n, rr = r * r;
    out[c].assign(3 * rr * m, 0.0);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < m; ++j) {
        const double w = 1.0 / (1.0 - std::max(s[j], 0.0) * nu[k]), v = nu[k] * w;
        const double wo[3] = {w, w * v, w * v * v};
        for (std::size_t a = 0; a < r; ++a)
          for (std::size_t b = 0; b < r; ++b) {
            const double q = d[k * r + a] * d[k * r + b];
            for (std::size_t o = 0; o < 3; ++o) out[c][((o * r + a) * r + b) * m + j] += q * wo[o];
          }
      }
  }
  return out;
}

// The modes are summed kLanes at a time, each lane's sums held in registers
// over a plane's products and stored once: a plane's sum over its support
// pairs runs in the same order for every mode, the additions of each sum
// as one mode at a time would make them.
constexpr std::size_t kLanes = 8;

// x_j^T H_o x_j added to out_o[j] over the modes for the first `forms`
// forms, H stored [o][a][b][j], x a plane's motions [a][j] (m modes): each
// product x_a x_b read once for them all, the symmetric pair once.
template <std::size_t Forms>
void add_forms_lanes(const double* __restrict h, std::size_t r, std::size_t m, const double* __restrict x,
                     double* __restrict const* out) {
  const std::size_t rr = r * r;
  const auto lanes = [&](std::size_t j0, auto width) {
    constexpr std::size_t w = decltype(width)::value;
    double acc[Forms][w];
    for (std::size_t o = 0; o < Forms; ++o)
      for (std::size_t l = 0; l < w; ++l) acc[o][l] = out[o][j0 + l];
    for (std::size_t a = 0; a < r; ++a)
      for (std::size_t b = a; b < r; ++b) {
        const double twice = a == b ? 1.0 : 2.0;
        const double* xa = x + a * m + j0;
        const double* xb = x + b * m + j0;
        const double* h0 = h + (a * r + b) * m + j0;
        double q[w];
        for (std::size_t l = 0; l < w; ++l) q[l] = twice * xa[l] * xb[l];
        for (std::size_t o = 0; o < Forms; ++o)
          for (std::size_t l = 0; l < w; ++l) acc[o][l] += h0[o * rr * m + l] * q[l];
      }
    for (std::size_t o = 0; o < Forms; ++o)
      for (std::size_t l = 0; l < w; ++l) out[o][j0 + l] = acc[o][l];
  };
  std::size_t j0 = 0;
  for (; j0 + kLanes <= m; j0 += kLanes) lanes(j0, std::integral_constant<std::size_t, kLanes>{});
  for (; j0 < m; ++j0) lanes(j0, std::integral_constant<std::size_t, 1>{});
}

void add_forms(const double* h, std::size_t r, std::size_t m, const double* x, std::size_t forms,
               const std::array<double*, 3>& out) {
  if (forms == 3) add_forms_lanes<3>(h, r, m, x, out.data());
  else add_forms_lanes<2>(h, r, m, x, out.data());
}

// Mode j's motion with mode j + 1's through H_0 at j + 1, added to next[j]
// (j + 1 < m), the pairs (a, b) in order for every mode.
void add_next(const double* __restrict h, std::size_t r, std::size_t m, const double* __restrict x,
              double* __restrict next) {
  if (m < 2) return;
  const std::size_t n = m - 1;
  const auto lanes = [&](std::size_t j0, auto width) {
    constexpr std::size_t w = decltype(width)::value;
    double acc[w];
    for (std::size_t l = 0; l < w; ++l) acc[l] = next[j0 + l];
    for (std::size_t a = 0; a < r; ++a)
      for (std::size_t b = 0; b < r; ++b) {
        const double* hab = h + (a * r + b) * m + j0 + 1;
        const double* xa = x + a * m + j0;
        const double* xb = x + b * m + j0 + 1;
        for (std::size_t l = 0; l < w; ++l) acc[l] += hab[l] * xa[l] * xb[l];
      }
    for (std::size_t l = 0; l < w; ++l) next[j0 + l] = acc[l];
  };
  std::size_t j0 = 0;
  for (; j0 + kLanes <= n; j0 += kLanes) lanes(j0, std::integral_constant<std::size_t, kLanes>{});
  for (; j0 < n; ++j0) lanes(j0, std::integral_constant<std::size_t, 1>{});
}

// x_j^T H_0 y_d added to e_d[j] over the modes for each of the nd ground
// motions, y_d the motion over the plane's support (y[d r + b]), e_d at
// e + d m: H_0 x_j formed once for all the motions, their nil entries
// skipped.
void add_ground(const double* __restrict h, std::size_t r, std::size_t m, const double* __restrict x,
                const double* y, std::size_t nd, double* __restrict e) {
  std::array<bool, 12> used{};
  bool any = false;
  for (std::size_t d = 0; d < nd; ++d)
    for (std::size_t b = 0; b < r && b < 12; ++b)
      if (y[d * r + b] != 0.0) used[b] = any = true;
  if (!any) return;
  const auto lanes = [&](std::size_t j0, auto width) {
    constexpr std::size_t w = decltype(width)::value;
    double hx[12][w];
    for (std::size_t b = 0; b < r; ++b) {
      if (!used[b]) continue;
      for (std::size_t l = 0; l < w; ++l) hx[b][l] = 0.0;
      for (std::size_t a = 0; a < r; ++a) {
        const double* hab = h + (a * r + b) * m + j0;
        const double* xa = x + a * m + j0;
        for (std::size_t l = 0; l < w; ++l) hx[b][l] += hab[l] * xa[l];
      }
    }
    for (std::size_t d = 0; d < nd; ++d) {
      double* ed = e + d * m + j0;
      double acc[w];
      for (std::size_t l = 0; l < w; ++l) acc[l] = ed[l];
      for (std::size_t b = 0; b < r; ++b) {
        const double yb = y[d * r + b];
        if (yb == 0.0) continue;
        for (std::size_t l = 0; l < w; ++l) acc[l] += hx[b][l] * yb;
      }
      for (std::size_t l = 0; l < w; ++l) ed[l] = acc[l];
    }
  };
  std::size_t j0 = 0;
  for (; j0 + kLanes <= m; j0 += kLanes) lanes(j0, std::integral_constant<std::size_t, kLanes>{});
  for (; j0 < m; ++j0) lanes(j0, std::integral_constant<std::size_t, 1>{});
}

// 1 / (1 - s_j nu_k) of a plane's own pencil for the modes' eigenvalues s_j
// (k major), in `own`.
const double* plane_weights(const EndFieldInertia& in, const EndFieldInertia::Plane& pl, std::span<const double> s,
                            std::vector<double>& own) {
  const std::vector<double>& nu = in.pencils[pl.pencil];
  own.resize(nu.size() * s.size());
  for (std::size_t k = 0; k < nu.size(); ++k)
    for (std::size_t j = 0; j < s.size(); ++j) own[k * s.size() + j] = 1.0 / (1.0 - std::max(s[j], 0.0) * nu[k]);
  return own.data();
}

// F(s) = sum p_k^2 / (1 - s nu_k) about s0 to its second derivative's term:
// a mode moves by parts in 1e3 at most, whose cube's share is nothing.
struct Condensed {
  double f0 = 0, f1 = 0, f2 = 0, s0 = 0;
  double at(double s) const { return f0 + (s - s0) * (f1 + (s - s0) * f2); }
  double slope(double s) const { return f1 + 2.0 * (s - s0) * f2; }
};

// The root of s0 - s - s^2 F(s) nearest s0 (F positive and slowly varying
// below the planes' own frequencies): Newton from s0.
double rayleigh_root(const Condensed& f, double s0) {
  double s = s0;
  for (int it = 0; it < 30; ++it) {
    const double g = s0 - s - s * s * f.at(s), dg = -1.0 - 2.0 * s * f.at(s) - s * s * f.slope(s);
    const double step = g / dg;
    s -= step;
    if (!(std::abs(step) > 1e-15 * std::abs(s))) break;
  }
  return s;
}

// A varying section's own modes do not follow its end values' stiffness and
// mass: its rigidity and its inertia take two laws along it (G J and rho
// I_p, E I and rho A), so its term s^2 G(s) is no combination of the two
// and couples each mode with the others. The roots stand to second order
// in that coupling, the modes' shapes and their shares of the ground to
// first: each mode j gains sum_i c_ij phi_i, c_ij = s_j^2 phi_i^T G(s_j)
// phi_j / (s0_i - s_j), over the pencil's modes i outside its own cluster
// (whose block took them whole), G over the varying planes (a run of like
// constant bars, one law for both, couples none where its bars are alike).
// `turned` takes each mode so moved; `starts` the clusters' runs.
void couple_varying(const EndFieldInertia& in, std::span<const double> s0, const std::vector<double>& moved,
                    const std::vector<std::vector<double>>& modes, std::vector<std::vector<double>>& turned,
                    const std::vector<std::size_t>& starts, bool spins) {
  if (std::find(in.varying.begin(), in.varying.end(), true) == in.varying.end()) return;
  // The varying planes alone: a few varying members among many constant
  // bars read only theirs.
  EndFieldInertia own;
  own.turns = in.turns;
  own.pencils = in.pencils;
  own.couplings = in.couplings;
  own.uses = in.uses;
  own.varying = in.varying;
  for (const EndFieldInertia::Plane& pl : in.planes)
    if (in.varying[pl.pencil]) own.planes.push_back(pl);
  const std::size_t m = s0.size();
  // The pencil's modes, then those a cluster turned, each mode's column.
  std::vector<const std::vector<double>*> vectors;
  std::vector<std::size_t> column(m);
  for (std::size_t j = 0; j < m; ++j) {
    vectors.push_back(&modes[j]);
    column[j] = j;
  }
  for (std::size_t j = 0; j < m; ++j)
    if (!turned[j].empty()) {
      column[j] = vectors.size();
      vectors.push_back(&turned[j]);
    }
  const Apart apart = spins ? turns_apart(in.turns, vectors, false) : Apart{};
  for (std::size_t j = 0; j < apart.vectors.size(); ++j) vectors[j] = &apart.vectors[j];
  const std::size_t nv = vectors.size();
  // phi_i^T G(s_j) phi_j at [j m + i].
  const std::vector<double> g = sum_over_planes(
      own, vectors, m * m,
      [&](const EndFieldInertia::Plane& pl, const std::vector<double>& x, std::vector<double>& out) {
        const std::vector<double>& nu = own.pencils[pl.pencil];
        thread_local std::vector<double> p;
        own_couplings(own, pl, x, nv, p);
        for (std::size_t k = 0; k < nu.size(); ++k) {
          const double* pk = p.data() + k * nv;
          for (std::size_t j = 0; j < m; ++j) {
            if (!(moved[j] > 0.0)) continue;
            const double pj = pk[column[j]] / (1.0 - moved[j] * nu[k]);
            double* o = out.data() + j * m;
            for (std::size_t i = 0; i < m; ++i) o[i] += pk[i] * pj;
          }
        }
      },
      spins ? &apart.shares : nullptr, spins);
  std::vector<std::size_t> run(m);
  for (std::size_t c = 0; c + 1 < starts.size(); ++c)
    for (std::size_t j = starts[c]; j < starts[c + 1]; ++j) run[j] = c;
  std::vector<std::vector<double>> fixed(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double s = moved[j];
    if (!(s > 0.0)) continue;
    std::vector<double> v = turned[j].empty() ? modes[j] : turned[j];
    bool any = false;
    for (std::size_t i = 0; i < m; ++i) {
      if (run[i] == run[j]) continue;
      const double c = s * s * g[j * m + i] / (s0[i] - s);
      if (c == 0.0) continue;
      any = true;
      for (std::size_t q = 0; q < v.size() && q < modes[i].size(); ++q) v[q] += c * modes[i][q];
    }
    if (any) fixed[j] = std::move(v);
  }
  for (std::size_t j = 0; j < m; ++j)
    if (!fixed[j].empty()) turned[j] = std::move(fixed[j]);
}

}  // namespace

EndFieldInertia end_field_inertia(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                  const SupportTransforms& transforms, const OwnBending& own,
                                  std::span<const BarPlanes> bent, const OwnAlong* own_axis,
                                  std::span<const BarAlong> along) {
  EndFieldInertia out;
  // Like bars (a constant section without a bed) share their own modes.
  std::map<std::array<double, 10>, std::size_t> like;
  std::vector<std::vector<int>> supports;
  std::vector<std::pair<std::size_t, std::size_t>> taken;  // element, pencil
  std::vector<bool> spun;                                   // per taken plane
  std::vector<bool> bends;                                  // per taken plane: a bending one
  const auto add = [&](std::size_t e, const std::array<double, 10>& key, auto&& solve, bool bending, bool spins = false) {
    const ElementMatrices& em = elements[e];
    const bool shared = em.soil.empty() && !em.varying;
    std::size_t id = out.pencils.size();
    if (const auto it = shared ? like.find(key) : like.end(); it != like.end()) {
      id = it->second;
    } else {
      const std::optional<OwnModes> m = solve();
      if (!m) return;
      supports.push_back(support_of(m->d));
      std::vector<double> d;
      for (const Vec12& v : m->d)
        for (const int c : supports.back()) d.push_back(v[c]);
      out.pencils.push_back(m->nu);
      out.couplings.push_back(std::move(d));
      out.uses.push_back(0);
      out.varying.push_back(em.varying != nullptr);
      if (shared) like.emplace(key, id);
    }
    ++out.uses[id];
    taken.emplace_back(e, id);
    spun.push_back(spins);
    bends.push_back(bending);
  };
  for (std::size_t e = 0; e < elements.size() && e < own.reach.size(); ++e) {
    poll_interrupt();
    const ElementMatrices& em = elements[e];
    for (std::size_t p = 0; p < 2; ++p) {
      if (!(own.reach[e][p] > 0.0) || own.released[e][p] || own.bedded[e][p] || (e < bent.size() && bent[e][p]))
        continue;
      add(e,
          {static_cast<double>(p), em.frame.length, em.e, em.g, em.rho, em.sx, em.iy, em.iz, em.sy.value_or(-1.0),
           em.sz.value_or(-1.0)},
          [&] { return own_bending_modes(em, p == 0); }, true);
    }
    // The motions along the bar and its twist on their end field (linear,
    // or a varying section's static one, whose mass the bar takes).
    if (!own_axis || e >= own_axis->reach.size()) continue;
    for (std::size_t m = 0; m < 2; ++m) {
      if (!(own_axis->reach[e][m] > 0.0) || own_axis->bedded[e][m] || (e < along.size() && along[e][m]) ||
          releases_motion(em, m))
        continue;
      add(e, {2.0 + static_cast<double>(m), em.frame.length, em.e, em.g, em.rho, em.sx, em.ix, em.ipol, em.iy, em.iz},
          [&] { return own_along_modes(em, m); }, false, m == 1 && e < own_axis->spun.size() && own_axis->spun[e]);
    }
  }
  // Each plane's unit actions taken to its node equations, side by side.
  out.planes.resize(taken.size());
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, taken.size(), 256), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        const auto [e, id] = taken[i];
        const ElementMatrices& em = elements[e];
        EndFieldInertia::Plane& pl = out.planes[i];
        pl.dofs = bar_global_dofs(em.node_or, em.node_ex);
        pl.f = element_dof_entries(map.dofs, pl.dofs);
        pl.pencil = id;
        pl.spun = spun[i];
        for (const int c : supports[id]) {
          Vec12 unit{};
          unit[static_cast<std::size_t>(c)] = 1.0;
          pl.basis.push_back(
              coupling_at_nodes(em, em.condensed.empty() ? unit : condense_release_forces(em.condensed, unit), transforms));
        }
      }
    });
  });
  for (std::size_t i = 0; i < taken.size(); ++i)
    for (const double nu : out.pencils[taken[i].second]) {
      double& kind = spun[i] ? out.spun_nu : bends[i] ? out.bending_nu : out.along_nu;
      kind = std::max(kind, nu);
      if (!spun[i]) out.largest_nu = std::max(out.largest_nu, nu);
    }
  if (std::find(spun.begin(), spun.end(), true) == spun.end()) return out;
  out.turns = tied_turns(elements, map, transforms);
  // Each plane's reading of the turns at the DOFs left out for them.
  const std::size_t nt = out.turns.full.size();
  for (EndFieldInertia::Plane& pl : out.planes) {
    std::vector<double> left(pl.basis.size() * nt, 0.0);
    bool any = false;
    for (std::size_t b = 0; b < pl.basis.size(); ++b)
      for (int d = 0; d < 12; ++d) {
        if (pl.f[d] || pl.basis[b][d] == 0.0 || !is_unheld(map, pl.dofs[d])) continue;
        for (std::size_t k = 0; k < nt; ++k) {
          const double x = pl.basis[b][d] * out.turns.full[k][pl.dofs[d]];
          left[b * nt + k] += x;
          any = any || x != 0.0;
        }
      }
    if (any) pl.left = std::move(left);
  }
  return out;
}

void with_end_field_inertia(const EndFieldInertia& inertia, std::vector<double>& eigenvalues,
                            std::vector<std::vector<double>>& modes) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size());
  if (inertia.empty() || m == 0 || !inertia.below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + m)))
    return;
  std::vector<const std::vector<double>*> all;
  for (std::size_t j = 0; j < m; ++j) all.push_back(&modes[j]);
  // The members' motion in each mode, the tied turns set apart (the modes
  // themselves keep their reading).
  const bool spins = inertia.spun_below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + m));
  const Apart apart = spins ? turns_apart(inertia.turns, all, false) : Apart{};
  for (std::size_t j = 0; j < apart.vectors.size(); ++j) all[j] = &apart.vectors[j];
  const std::vector<double>* shares = spins ? &apart.shares : nullptr;
  const auto weight = [](double s, double nu) { return 1.0 / (1.0 - s * nu); };
  const std::span<const double> s0(eigenvalues.data(), m);
  const std::vector<std::vector<double>> shared = shared_forms(inertia, s0);
  // Per mode, F and its first two derivatives' terms at its eigenvalue, and
  // its coupling with the next mode.
  const std::vector<double> sums =
      sum_over_planes(inertia, all, 4 * m, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& x,
                                               std::vector<double>& out) {
        double* f0 = out.data();
        double* f1 = f0 + m;
        double* f2 = f1 + m;
        double* next = f2 + m;
        if (const std::vector<double>& h = shared[pl.pencil]; !h.empty()) {
          const std::size_t r = pl.basis.size();
          add_forms(h.data(), r, m, x.data(), 3, {f0, f1, f2});
          // Mode j's motion with the next one's, through the next one's H_0.
          add_next(h.data(), r, m, x.data(), next);
          return;
        }
        thread_local std::vector<double> own, p;
        own_couplings(inertia, pl, x, m, p);
        const double* wt = plane_weights(inertia, pl, s0, own);
        const std::vector<double>& nu = inertia.pencils[pl.pencil];
        for (std::size_t k = 0; k < nu.size(); ++k) {
          const double* pk = p.data() + k * m;
          const double* wk = wt + k * m;
          for (std::size_t j = 0; j < m; ++j) {
            const double w = wk[j], q = pk[j] * pk[j] * w, v = nu[k] * w;
            f0[j] += q;
            f1[j] += q * v;
            f2[j] += q * v * v;
          }
          for (std::size_t j = 0; j + 1 < m; ++j) next[j] += pk[j] * pk[j + 1] * wk[j + 1];
        }
      }, shares, spins);
  // Clusters of pairs solved together, their blocks G (with their first
  // two derivatives' terms) about each cluster's mean eigenvalue summed in
  // one sweep over the planes.
  const PairClusters clusters = pair_clusters(
      {eigenvalues.data(), m}, spins ? apart.vectors : modes,
      [&](std::size_t j) {
        const double s = std::max(std::abs(eigenvalues[j]), std::abs(eigenvalues[j - 1]));
        return s * s * sums[3 * m + j - 1];
      },
      3);
  const auto& [starts, cluster_of, offset, members, mean, size] = clusters;
  std::vector<double> moved(m);
  for (std::size_t j = 0; j < m; ++j) {
    const Condensed f{sums[j], sums[m + j], sums[2 * m + j], eigenvalues[j]};
    moved[j] = eigenvalues[j] > 0.0 ? rayleigh_root(f, eigenvalues[j]) : eigenvalues[j];
  }
  std::vector<std::vector<double>> turned(m);
  if (!cluster_of.empty()) {
    const std::vector<double> member_shares = spins ? shares_of(apart, members) : std::vector<double>{};
    const std::vector<double> blocks =
        sum_over_planes(inertia, members, size, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& x,
                                                    std::vector<double>& out) {
          const std::vector<double>& nu = inertia.pencils[pl.pencil];
          const std::size_t n = nu.size();
          const std::size_t nv = members.size();
          thread_local std::vector<double> p;
          own_couplings(inertia, pl, x, nv, p);
          std::size_t first = 0;
          for (std::size_t b = 0; b < cluster_of.size(); ++b) {
            const std::size_t c = cluster_of[b], size_c = starts[c + 1] - starts[c];
            for (std::size_t k = 0; k < n; ++k) {
              const double w = weight(std::max(mean[b], 0.0), nu[k]);
              for (std::size_t i = 0; i < size_c; ++i)
                for (std::size_t j = 0; j < size_c; ++j) {
                  const double q = p[k * nv + first + i] * p[k * nv + first + j] * w;
                  double* o = out.data() + offset[b] + 3 * (i * size_c + j);
                  o[0] += q;
                  o[1] += q * nu[k] * w;
                  o[2] += q * nu[k] * w * nu[k] * w;
                }
            }
            first += size_c;
          }
        }, spins ? &member_shares : nullptr, spins);
    for (std::size_t b = 0; b < cluster_of.size(); ++b) {
      const std::size_t a = starts[cluster_of[b]], n = starts[cluster_of[b] + 1] - a;
      const auto ei = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
      // diag(s0) - s^2 G(s), G over the cluster's modes.
      const auto block = [&](double s) {
        Eigen::MatrixXd t(ei(n), ei(n));
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < n; ++j) {
            const double* o = blocks.data() + offset[b] + 3 * (i * n + j);
            const double g = o[0] + (s - mean[b]) * (o[1] + (s - mean[b]) * o[2]);
            t(ei(i), ei(j)) = -s * s * g + (i == j ? eigenvalues[a + i] : 0.0);
          }
        return t;
      };
      solve_cluster(block, a, n, eigenvalues, modes, moved, turned);
    }
  }
  couple_varying(inertia, s0, moved, modes, turned, starts, spins);
  settle_pairs(moved, turned, eigenvalues, modes);
}

std::vector<std::vector<double>> end_field_participation(const EndFieldInertia& inertia,
                                                         std::span<const double> eigenvalues,
                                                         std::vector<std::vector<double>>& modes,
                                                         const std::vector<std::vector<double>>& ground) {
  const std::size_t nd = ground.size();
  auto [m, out, all] = interior_shares(inertia, eigenvalues, modes, nd);
  if (all.empty()) return std::move(out);
  // The modes' and the ground's motions with the tied turns set apart.
  Apart apart, ground_apart;
  const bool spins = inertia.spun_below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + m));
  if (spins) {
    apart = turns_apart(inertia.turns, all, false);
    for (std::size_t j = 0; j < m; ++j) all[j] = &apart.vectors[j];
    std::vector<const std::vector<double>*> g;
    for (const std::vector<double>& r : ground) g.push_back(&r);
    ground_apart = turns_apart(inertia.turns, g, true);
  }
  const std::vector<std::vector<double>>& moved_ground = spins ? ground_apart.vectors : ground;
  const std::size_t width = 2 + nd;
  const std::span<const double> s1(eigenvalues.data(), m);
  const std::vector<std::vector<double>> shared = shared_forms(inertia, s1);
  // Per mode F, F' at its eigenvalue and sum p_k (g_k . r_d) / (1 - s nu_k).
  const std::vector<double> sums =
      sum_over_planes(inertia, all, width * m, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& x,
                                                   std::vector<double>& acc) {
        // The ground's motion over the plane's support, r_d local.
        const std::size_t r = pl.basis.size();
        thread_local std::vector<double> y;
        y.assign(nd * r, 0.0);
        for (std::size_t d = 0; d < nd; ++d)
          for (std::size_t b = 0; b < r; ++b)
            for (int i = 0; i < 12; ++i)
              if (pl.dofs[i] < moved_ground[d].size()) y[d * r + b] += pl.basis[b][i] * moved_ground[d][pl.dofs[i]];
        double* f = acc.data();
        double* df = f + m;
        if (const std::vector<double>& h = shared[pl.pencil]; !h.empty()) {
          add_forms(h.data(), r, m, x.data(), 2, {f, df, nullptr});
          add_ground(h.data(), r, m, x.data(), y.data(), nd, acc.data() + 2 * m);
          return;
        }
        const std::vector<double>& nu = inertia.pencils[pl.pencil];
        const std::size_t n = nu.size();
        const std::vector<double>& dk = inertia.couplings[pl.pencil];
        thread_local std::vector<double> own, p, rk;
        own_couplings(inertia, pl, x, m, p);
        rk.assign(nd * n, 0.0);
        for (std::size_t d = 0; d < nd; ++d)
          for (std::size_t k = 0; k < n; ++k)
            for (std::size_t b = 0; b < r; ++b) rk[d * n + k] += dk[k * r + b] * y[d * r + b];
        const double* wt = plane_weights(inertia, pl, s1, own);
        for (std::size_t k = 0; k < n; ++k) {
          const double* pk = p.data() + k * m;
          const double* wk = wt + k * m;
          for (std::size_t j = 0; j < m; ++j) {
            const double pw = pk[j] * wk[j];
            f[j] += pk[j] * pw;
            df[j] += pk[j] * pw * nu[k] * wk[j];
          }
          for (std::size_t d = 0; d < nd; ++d) {
            const double g = rk[d * n + k];
            if (g == 0.0) continue;
            double* e = acc.data() + (2 + d) * m;
            for (std::size_t j = 0; j < m; ++j) e[j] += pk[j] * wk[j] * g;
          }
        }
      }, spins ? &apart.shares : nullptr, spins);
  for (std::size_t j = 0; j < m; ++j) {
    const double s = eigenvalues[j];
    if (!(s > 0.0)) continue;
    // 2 q.G^T phi + q^T nu q = 2 s F + s^2 F'.
    const double scale = 1.0 / std::sqrt(1.0 + 2.0 * s * sums[j] + s * s * sums[m + j]);
    for (double& v : modes[j]) v *= scale;
    for (std::size_t d = 0; d < nd; ++d) out[j][d] = scale * s * sums[(2 + d) * m + j];
  }
  return std::move(out);
}

}  // namespace tavo
