#include "tavo/assembly/end_field_inertia.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>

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
  one[motion] = true;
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

// Sums over the planes: each(plane, p, partial) adds a plane's terms to a
// partial of `size` values, p the couplings g_k . v_j of its own modes with
// the `vectors` (over the pencil's equations), mode k's with vector j at
// p[k nv + j], nv the vectors' count. The vectors are read node-major, each
// plane gathering its twelve rows once; the planes run in fixed chunks side
// by side, whose partials add in chunk order: the same sums whatever the
// threads.
template <class Each>
std::vector<double> sum_over_planes(const EndFieldInertia& in, const std::vector<const std::vector<double>*>& vectors,
                                    std::size_t size, Each&& each) {
  const std::size_t nv = vectors.size();
  std::size_t rows = 0;
  for (const auto* v : vectors) rows = std::max(rows, v->size());
  // Node-major in blocks of rows side by side: each block reads a short run
  // of every vector and writes its own rows, which stay in cache (a plain
  // transpose of 200 modes of a 24k-DOF grillage takes longer than the sums).
  std::vector<double> t(rows * nv);
  constexpr std::size_t kRows = 64;
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (rows + kRows - 1) / kRows, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t b = r.begin(); b < r.end(); ++b)
                          for (std::size_t j = 0; j < nv; ++j) {
                            const std::vector<double>& v = *vectors[j];
                            const std::size_t end = std::min(v.size(), (b + 1) * kRows);
                            for (std::size_t i = b * kRows; i < end; ++i) t[i * nv + j] = v[i];
                          }
                      });
  });
  constexpr std::size_t kPlanes = 256;
  const std::size_t nchunks = (in.planes.size() + kPlanes - 1) / kPlanes;
  std::vector<std::vector<double>> part(nchunks);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<double> p;
      for (std::size_t c = r.begin(); c < r.end(); ++c) {
        part[c].assign(size, 0.0);
        for (std::size_t i = c * kPlanes; i < std::min(in.planes.size(), (c + 1) * kPlanes); ++i) {
          const EndFieldInertia::Plane& pl = in.planes[i];
          const std::size_t n = pl.g.size();
          p.assign(n * nv, 0.0);
          for (int d = 0; d < 12; ++d) {
            if (!pl.f[d]) continue;
            const double* row = t.data() + *pl.f[d] * nv;
            for (std::size_t k = 0; k < n; ++k) {
              const double g = pl.g[k][d];
              if (g == 0.0) continue;
              double* pk = p.data() + k * nv;
              for (std::size_t j = 0; j < nv; ++j) pk[j] += g * row[j];
            }
          }
          each(pl, p, part[c]);
        }
      }
    });
  });
  std::vector<double> total(size, 0.0);
  for (const std::vector<double>& q : part)
    for (std::size_t i = 0; i < size; ++i) total[i] += q[i];
  return total;
}

// 1 / (1 - s_j nu_k) of every pencil that like bars share, for the modes'
// eigenvalues s_j (k major): the planes of a grillage read a handful. A
// pencil of one plane has none here, and its plane computes its own.
std::vector<std::vector<double>> shared_weights(const EndFieldInertia& in, std::span<const double> s) {
  std::vector<std::size_t> uses(in.pencils.size(), 0);
  for (const EndFieldInertia::Plane& pl : in.planes) ++uses[pl.pencil];
  std::vector<std::vector<double>> out(in.pencils.size());
  for (std::size_t c = 0; c < in.pencils.size(); ++c) {
    if (uses[c] < 2) continue;
    const std::vector<double>& nu = in.pencils[c];
    out[c].resize(nu.size() * s.size());
    for (std::size_t k = 0; k < nu.size(); ++k)
      for (std::size_t j = 0; j < s.size(); ++j) out[c][k * s.size() + j] = 1.0 / (1.0 - std::max(s[j], 0.0) * nu[k]);
  }
  return out;
}

// A plane's weights: its pencil's shared ones, or its own in `own`.
const double* plane_weights(const EndFieldInertia& in, const EndFieldInertia::Plane& pl,
                            const std::vector<std::vector<double>>& shared, std::span<const double> s,
                            std::vector<double>& own) {
  if (!shared[pl.pencil].empty()) return shared[pl.pencil].data();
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

// Pairs closer than this many times the product of the couplings over the
// gap are solved together: split, the second-order term they leave out is
// below it, relative to the eigenvalue.
constexpr double kMixing = 1e-12;
// A cluster stops growing at this many pairs.
constexpr std::size_t kLargestCluster = 32;

}  // namespace

EndFieldInertia end_field_inertia(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                  const SupportTransforms& transforms, const OwnBending& own,
                                  std::span<const BarPlanes> bent, const OwnAlong* own_axis,
                                  std::span<const BarAlong> along) {
  EndFieldInertia out;
  // Like bars (a constant section without a bed) share their own modes.
  std::map<std::array<double, 10>, std::size_t> like;
  std::vector<OwnModes> modes;
  const auto add = [&](const ElementMatrices& em, const std::array<double, 10>& key, auto&& solve) {
    const bool shared = em.soil.empty() && !em.varying;
    std::size_t id = modes.size();
    if (const auto it = shared ? like.find(key) : like.end(); it != like.end()) {
      id = it->second;
    } else {
      std::optional<OwnModes> m = solve();
      if (!m) return;
      modes.push_back(std::move(*m));
      out.pencils.push_back(modes.back().nu);
      for (const double nu : modes.back().nu) out.largest_nu = std::max(out.largest_nu, nu);
      if (shared) like.emplace(key, id);
    }
    EndFieldInertia::Plane pl;
    pl.dofs = bar_global_dofs(em.node_or, em.node_ex);
    pl.f = element_dof_entries(map.dofs, pl.dofs);
    pl.pencil = id;
    for (const Vec12& d : modes[id].d)
      pl.g.push_back(coupling_at_nodes(em, em.condensed.empty() ? d : condense_release_forces(em.condensed, d),
                                       transforms));
    out.planes.push_back(std::move(pl));
  };
  for (std::size_t e = 0; e < elements.size() && e < own.reach.size(); ++e) {
    poll_interrupt();
    const ElementMatrices& em = elements[e];
    for (std::size_t p = 0; p < 2; ++p) {
      if (!(own.reach[e][p] > 0.0) || own.released[e][p] || own.bedded[e][p] || (e < bent.size() && bent[e][p]))
        continue;
      add(em,
          {static_cast<double>(p), em.frame.length, em.e, em.g, em.rho, em.sx, em.iy, em.iz, em.sy.value_or(-1.0),
           em.sz.value_or(-1.0)},
          [&] { return own_bending_modes(em, p == 0); });
    }
    // The motions along the bar and its twist on their linear field. A
    // varying section's end field there is the member's static one, which
    // its bar's mass does not take: left as it stands.
    if (!own_axis || e >= own_axis->reach.size() || em.varying) continue;
    for (std::size_t m = 0; m < 2; ++m) {
      if (!(own_axis->reach[e][m] > 0.0) || own_axis->bedded[e][m] || (e < along.size() && along[e][m]) ||
          releases_motion(em, m))
        continue;
      add(em, {2.0 + static_cast<double>(m), em.frame.length, em.e, em.g, em.rho, em.sx, em.ix, em.ipol, em.iy, em.iz},
          [&] { return own_along_modes(em, m); });
    }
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
  const auto weight = [](double s, double nu) { return 1.0 / (1.0 - s * nu); };
  const std::span<const double> s0(eigenvalues.data(), m);
  const std::vector<std::vector<double>> shared = shared_weights(inertia, s0);
  // Per mode, F and its first two derivatives' terms at its eigenvalue, and
  // its coupling with the next mode.
  const std::vector<double> sums =
      sum_over_planes(inertia, all, 4 * m, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& p,
                                               std::vector<double>& out) {
        thread_local std::vector<double> own;
        const double* wt = plane_weights(inertia, pl, shared, s0, own);
        const std::vector<double>& nu = inertia.pencils[pl.pencil];
        const std::size_t n = pl.g.size();
        for (std::size_t k = 0; k < n; ++k) {
          const double* pk = p.data() + k * m;
          const double* wk = wt + k * m;
          double* f0 = out.data();
          double* f1 = f0 + m;
          double* f2 = f1 + m;
          double* next = f2 + m;
          for (std::size_t j = 0; j < m; ++j) {
            const double w = wk[j], q = pk[j] * pk[j] * w, v = nu[k] * w;
            f0[j] += q;
            f1[j] += q * v;
            f2[j] += q * v * v;
          }
          for (std::size_t j = 0; j + 1 < m; ++j) next[j] += pk[j] * pk[j + 1] * wk[j + 1];
        }
      });
  // Clusters: consecutive pairs whose coupling, squared over their gap, is
  // not negligible against the eigenvalue.
  std::vector<std::size_t> starts{0};
  for (std::size_t j = 1; j < m; ++j) {
    const double s = std::max(std::abs(eigenvalues[j]), std::abs(eigenvalues[j - 1]));
    const double c = s * s * sums[3 * m + j - 1];
    const double gap = eigenvalues[j] - eigenvalues[j - 1];
    const bool together = c * c > kMixing * s * gap && j - starts.back() < kLargestCluster;
    if (!together) starts.push_back(j);
  }
  starts.push_back(m);
  std::vector<double> moved(m);
  for (std::size_t j = 0; j < m; ++j) {
    const Condensed f{sums[j], sums[m + j], sums[2 * m + j], eigenvalues[j]};
    moved[j] = eigenvalues[j] > 0.0 ? rayleigh_root(f, eigenvalues[j]) : eigenvalues[j];
  }
  // The clusters' blocks G (with their first two derivatives' terms) about
  // each cluster's mean eigenvalue, in one sweep over the planes.
  std::vector<std::size_t> cluster_of, offset;
  std::vector<const std::vector<double>*> members;
  std::vector<double> mean;
  std::size_t size = 0;
  for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
    const std::size_t a = starts[c], n = starts[c + 1] - a;
    if (n < 2) continue;
    double s = 0.0;
    for (std::size_t i = a; i < a + n; ++i) {
      members.push_back(&modes[i]);
      s += eigenvalues[i] / static_cast<double>(n);
    }
    cluster_of.push_back(c);
    offset.push_back(size);
    mean.push_back(s);
    size += 3 * n * n;
  }
  if (!cluster_of.empty()) {
    const std::vector<double> blocks =
        sum_over_planes(inertia, members, size, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& p,
                                                    std::vector<double>& out) {
          const std::vector<double>& nu = inertia.pencils[pl.pencil];
          const std::size_t n = pl.g.size();
          const std::size_t nv = members.size();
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
        });
    std::vector<std::vector<double>> turned(m);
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
      double root_mean = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double s = eigenvalues[a + i];
        for (int it = 0; it < 30 && s > 0.0; ++it) {
          const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(block(s), Eigen::EigenvaluesOnly);
          const double next = es.eigenvalues()(ei(i));
          const bool done = !(std::abs(next - s) > 1e-15 * std::abs(next));
          s = next;
          if (done) break;
        }
        moved[a + i] = s;
        root_mean += s / static_cast<double>(n);
      }
      // The cluster's modes turned onto the basis its block at the mean
      // root diagonalises (orthonormal, so still mass-normalised).
      const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(block(root_mean));
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> v(modes[a].size(), 0.0);
        for (std::size_t j = 0; j < n; ++j) {
          const double w = es.eigenvectors()(ei(j), ei(i));
          for (std::size_t q = 0; q < v.size(); ++q) v[q] += w * modes[a + j][q];
        }
        turned[a + i] = std::move(v);
      }
    }
    for (std::size_t j = 0; j < m; ++j)
      if (!turned[j].empty()) modes[j] = std::move(turned[j]);
  }
  // Ascending again (a pair's move is far below the gap it was split over).
  std::vector<std::size_t> order(m);
  for (std::size_t j = 0; j < m; ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return moved[x] < moved[y]; });
  std::vector<std::vector<double>> sorted(m);
  for (std::size_t j = 0; j < m; ++j) {
    eigenvalues[j] = moved[order[j]];
    sorted[j] = std::move(modes[order[j]]);
  }
  for (std::size_t j = 0; j < m; ++j) modes[j] = std::move(sorted[j]);
}

std::vector<std::vector<double>> end_field_participation(const EndFieldInertia& inertia,
                                                         std::span<const double> eigenvalues,
                                                         std::vector<std::vector<double>>& modes,
                                                         const std::vector<std::vector<double>>& ground) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size()), nd = ground.size();
  std::vector<std::vector<double>> out(m, std::vector<double>(nd, 0.0));
  if (inertia.empty() || m == 0 || !inertia.below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + m)))
    return out;
  std::vector<const std::vector<double>*> all;
  for (std::size_t j = 0; j < m; ++j) all.push_back(&modes[j]);
  const std::size_t width = 2 + nd;
  const std::span<const double> s1(eigenvalues.data(), m);
  const std::vector<std::vector<double>> shared = shared_weights(inertia, s1);
  // Per mode F, F' at its eigenvalue and sum p_k (g_k . r_d) / (1 - s nu_k).
  const std::vector<double> sums =
      sum_over_planes(inertia, all, width * m, [&](const EndFieldInertia::Plane& pl, const std::vector<double>& p,
                                                   std::vector<double>& acc) {
        const std::vector<double>& nu = inertia.pencils[pl.pencil];
        const std::size_t n = pl.g.size();
        std::vector<double> r(nd * n);
        for (std::size_t d = 0; d < nd; ++d)
          for (std::size_t k = 0; k < n; ++k) {
            double s = 0.0;
            for (int i = 0; i < 12; ++i) s += pl.g[k][i] * (pl.dofs[i] < ground[d].size() ? ground[d][pl.dofs[i]] : 0.0);
            r[d * n + k] = s;
          }
        thread_local std::vector<double> own;
        const double* wt = plane_weights(inertia, pl, shared, s1, own);
        for (std::size_t k = 0; k < n; ++k) {
          const double* pk = p.data() + k * m;
          const double* wk = wt + k * m;
          double* f = acc.data();
          double* df = f + m;
          for (std::size_t j = 0; j < m; ++j) {
            const double pw = pk[j] * wk[j];
            f[j] += pk[j] * pw;
            df[j] += pk[j] * pw * nu[k] * wk[j];
          }
          for (std::size_t d = 0; d < nd; ++d) {
            const double rk = r[d * n + k];
            if (rk == 0.0) continue;
            double* e = acc.data() + (2 + d) * m;
            for (std::size_t j = 0; j < m; ++j) e[j] += pk[j] * wk[j] * rk;
          }
        }
      });
  for (std::size_t j = 0; j < m; ++j) {
    const double s = eigenvalues[j];
    if (!(s > 0.0)) continue;
    // 2 q.G^T phi + q^T nu q = 2 s F + s^2 F'.
    const double scale = 1.0 / std::sqrt(1.0 + 2.0 * s * sums[j] + s * s * sums[m + j]);
    for (double& v : modes[j]) v *= scale;
    for (std::size_t d = 0; d < nd; ++d) out[j][d] = scale * s * sums[(2 + d) * m + j];
  }
  return out;
}

}  // namespace tavo
