#include "tavo/assembly/end_field_state.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "end_field_pairs.hpp"
#include "tavo/assembly/end_field_inertia.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

// A plane's own modes about the state, nullopt where its pencil is not
// definite (the member past its own buckling load) or it has none.
std::optional<EndFieldState::Plane> state_plane(const ElementMatrices& em, bool plane_y,
                                                const BarGeometricForces* force, const SupportTransforms& transforms) {
  const OwnPencil mass = own_bending_pencil(em, plane_y, nullptr);
  const auto n = static_cast<Eigen::Index>(mass.n);
  if (n == 0 || mass.cross.size() != mass.n) return std::nullopt;
  Eigen::MatrixXd a = Eigen::Map<const Eigen::MatrixXd>(mass.k.data(), n, n);
  const Eigen::MatrixXd b = Eigen::Map<const Eigen::MatrixXd>(mass.b.data(), n, n);
  std::vector<Vec12> geometric;
  if (force) {
    // K_ii - KG_ii: KG positive for compression, as the state's K_eff takes it.
    const OwnPencil kg = own_bending_pencil(em, plane_y, force);
    if (kg.n != mass.n || kg.cross.size() != kg.n) return std::nullopt;
    a -= Eigen::Map<const Eigen::MatrixXd>(kg.b.data(), n, n);
    geometric = kg.cross;
  }
  // M w = nu (K - KG) w with w^T (K - KG) w = 1; a plane without mass has
  // every nu nil, its geometric coupling a static one.
  const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(b, a, Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return std::nullopt;
  EndFieldState::Plane pl;
  pl.dofs = bar_global_dofs(em.node_or, em.node_ex);
  const auto at_nodes = [&](const std::vector<Vec12>& cross, Eigen::Index j) {
    Vec12 v{};
    for (Eigen::Index i = 0; i < n; ++i)
      for (int q = 0; q < 12; ++q) v[q] += es.eigenvectors()(i, j) * cross[static_cast<std::size_t>(i)][q];
    return coupling_at_nodes(em, em.condensed.empty() ? v : condense_release_forces(em.condensed, v), transforms);
  };
  for (Eigen::Index j = 0; j < n; ++j) {
    pl.nu.push_back(es.eigenvalues()(j));
    pl.d.push_back(at_nodes(mass.cross, j));
    pl.c.push_back(geometric.empty() ? Vec12{} : at_nodes(geometric, j));
  }
  return pl;
}

// Sums over the planes: each(plane, p, a, partial) adds a plane's terms to a
// partial of `size` values, p and a the mass and geometric couplings
// d_k . v_j and c_k . v_j of its own modes with the `vectors`, mode k's with
// vector j at [k nv + j]. The planes run in fixed chunks side by side, whose
// partials add in chunk order: the same sums whatever the threads.
template <class Each>
std::vector<double> over_planes(const EndFieldState& field, const std::vector<const std::vector<double>*>& vectors,
                                std::size_t size, Each&& each) {
  const std::size_t nv = vectors.size();
  constexpr std::size_t kPlanes = 128;
  const std::size_t nchunks = (field.planes.size() + kPlanes - 1) / kPlanes;
  std::vector<std::vector<double>> part(nchunks);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<double> p, a;
      for (std::size_t ch = r.begin(); ch < r.end(); ++ch) {
        part[ch].assign(size, 0.0);
        for (std::size_t i = ch * kPlanes; i < std::min(field.planes.size(), (ch + 1) * kPlanes); ++i) {
          const EndFieldState::Plane& pl = field.planes[i];
          const std::size_t n = pl.nu.size();
          p.assign(n * nv, 0.0);
          a.assign(n * nv, 0.0);
          for (std::size_t k = 0; k < n; ++k)
            for (int q = 0; q < 12; ++q) {
              if (!pl.f[q] || (pl.d[k][q] == 0.0 && pl.c[k][q] == 0.0)) continue;
              for (std::size_t j = 0; j < nv; ++j) {
                const double v = (*vectors[j])[*pl.f[q]];
                p[k * nv + j] += pl.d[k][q] * v;
                a[k * nv + j] += pl.c[k][q] * v;
              }
            }
          each(pl, p, a, part[ch]);
        }
      }
    });
  });
  std::vector<double> total(size, 0.0);
  for (const std::vector<double>& q : part)
    for (std::size_t i = 0; i < size; ++i) total[i] += q[i];
  return total;
}

// sum x y / (1 - s nu) about s0 to its second derivative's term, as
// end_field_inertia.cpp takes it: a mode moves by parts in 1e3 at most.
struct OwnSeries {
  double f0 = 0, f1 = 0, f2 = 0;
  double at(double t) const { return f0 + t * (f1 + t * f2); }
  double slope(double t) const { return f1 + 2.0 * t * f2; }
};

// g(s)^T g(s) / (1 - s nu) summed, g = a + s p: aa + 2 s ap + s^2 pp, each
// sum a series about s0.
struct Condensed {
  OwnSeries aa, ap, pp;
  double s0 = 0;
  double at(double s) const { return aa.at(s - s0) + 2.0 * s * ap.at(s - s0) + s * s * pp.at(s - s0); }
  double slope(double s) const {
    const double t = s - s0;
    return aa.slope(t) + 2.0 * ap.at(t) + 2.0 * s * ap.slope(t) + 2.0 * s * pp.at(t) + s * s * pp.slope(t);
  }
};

// The root of s0 - s - H(s) nearest s0: Newton from s0.
double state_root(const Condensed& h, double s0) {
  double s = s0;
  for (int it = 0; it < 30; ++it) {
    const double step = (s0 - s - h.at(s)) / (-1.0 - h.slope(s));
    s -= step;
    if (!(std::abs(step) > 1e-15 * std::abs(s))) break;
  }
  return s;
}

double weight(double s, double nu) { return 1.0 / (1.0 - s * nu); }

constexpr std::size_t kTerms = 9;  // aa, ap, pp, three terms each

}  // namespace

EndFieldState end_field_state(const std::vector<ElementMatrices>& elements, const DofMap& map,
                              const SupportTransforms& transforms, const OwnBending& vibration,
                              const OwnBending& buckling, std::span<const BarGeometricForces> forces,
                              std::span<const BarPlanes> bent) {
  EndFieldState out;
  const auto reached = [](const OwnBending& own, std::size_t e, std::size_t p) {
    return e < own.reach.size() && own.reach[e][p] > 0.0;
  };
  for (std::size_t e = 0; e < elements.size() && e < vibration.reach.size(); ++e) {
    poll_interrupt();
    const ElementMatrices& em = elements[e];
    for (std::size_t p = 0; p < 2; ++p) {
      if (!reached(vibration, e, p) && !reached(buckling, e, p)) continue;
      if (vibration.released[e][p] || vibration.bedded[e][p] || (e < bent.size() && bent[e][p])) continue;
      const BarGeometricForces* f =
          em.bar_index < forces.size() && !is_zero(forces[em.bar_index]) ? &forces[em.bar_index] : nullptr;
      std::optional<EndFieldState::Plane> pl = state_plane(em, p == 0, f, transforms);
      if (!pl) continue;
      pl->f = element_dof_entries(map.dofs, pl->dofs);
      for (const double nu : pl->nu) out.largest_nu = std::max(out.largest_nu, nu);
      out.planes.push_back(std::move(*pl));
    }
  }
  return out;
}

void with_end_field_state(const EndFieldState& field, std::vector<double>& eigenvalues,
                          std::vector<std::vector<double>>& modes) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size());
  if (field.empty() || m == 0 || !field.below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + m)))
    return;
  std::vector<const std::vector<double>*> all;
  for (std::size_t j = 0; j < m; ++j) all.push_back(&modes[j]);
  const auto at = [](double s) { return std::max(s, 0.0); };
  // Per mode its series at its eigenvalue, and its coupling with the next
  // mode at the next one's.
  const std::vector<double> sums = over_planes(
      field, all, (kTerms + 1) * m,
      [&](const EndFieldState::Plane& pl, const std::vector<double>& p, const std::vector<double>& a,
          std::vector<double>& out) {
        for (std::size_t k = 0; k < pl.nu.size(); ++k) {
          const double nu = pl.nu[k];
          const double* pk = p.data() + k * m;
          const double* ak = a.data() + k * m;
          for (std::size_t j = 0; j < m; ++j) {
            const double w = weight(at(eigenvalues[j]), nu);
            double* o = out.data() + kTerms * j;
            const double xy[3] = {ak[j] * ak[j], ak[j] * pk[j], pk[j] * pk[j]};
            for (std::size_t r = 0; r < 3; ++r) {
              o[3 * r] += xy[r] * w;
              o[3 * r + 1] += xy[r] * w * nu * w;
              o[3 * r + 2] += xy[r] * w * nu * w * nu * w;
            }
          }
          for (std::size_t j = 0; j + 1 < m; ++j) {
            const double s = at(eigenvalues[j + 1]);
            out[kTerms * m + j] += (ak[j] + s * pk[j]) * (ak[j + 1] + s * pk[j + 1]) * weight(s, nu);
          }
        }
      });
  const auto condensed = [&](std::size_t j) {
    const double* o = sums.data() + kTerms * j;
    return Condensed{{o[0], o[1], o[2]}, {o[3], o[4], o[5]}, {o[6], o[7], o[8]}, eigenvalues[j]};
  };
  const PairClusters clusters =
      pair_clusters({eigenvalues.data(), m}, modes, [&](std::size_t j) { return sums[kTerms * m + j - 1]; }, kTerms);
  const auto& [starts, cluster_of, offset, members, mean, size] = clusters;
  std::vector<double> moved(m);
  for (std::size_t j = 0; j < m; ++j) moved[j] = eigenvalues[j] > 0.0 ? state_root(condensed(j), eigenvalues[j]) : eigenvalues[j];
  std::vector<std::vector<double>> turned(m);
  if (cluster_of.empty()) {
    // Ascending again: a mode the members move further may pass one they
    // move less from just below it.
    settle_pairs(moved, turned, eigenvalues, modes);
    return;
  }
  const std::size_t nv = members.size();
  const std::vector<double> blocks = over_planes(
      field, members, size,
      [&](const EndFieldState::Plane& pl, const std::vector<double>& p, const std::vector<double>& a,
          std::vector<double>& out) {
        std::size_t first = 0;
        for (std::size_t b = 0; b < cluster_of.size(); ++b) {
          const std::size_t c = cluster_of[b], n = starts[c + 1] - starts[c];
          for (std::size_t k = 0; k < pl.nu.size(); ++k) {
            const double nu = pl.nu[k], w = weight(at(mean[b]), nu);
            const double* pk = p.data() + k * nv + first;
            const double* ak = a.data() + k * nv + first;
            for (std::size_t i = 0; i < n; ++i)
              for (std::size_t j = 0; j < n; ++j) {
                double* o = out.data() + offset[b] + kTerms * (i * n + j);
                const double xy[3] = {ak[i] * ak[j], ak[i] * pk[j], pk[i] * pk[j]};
                for (std::size_t r = 0; r < 3; ++r) {
                  o[3 * r] += xy[r] * w;
                  o[3 * r + 1] += xy[r] * w * nu * w;
                  o[3 * r + 2] += xy[r] * w * nu * w * nu * w;
                }
              }
          }
          first += n;
        }
      });
  for (std::size_t b = 0; b < cluster_of.size(); ++b) {
    const std::size_t a = starts[cluster_of[b]], n = starts[cluster_of[b] + 1] - a;
    const auto ei = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
    solve_cluster(
        [&](double s) {
          const double t = s - mean[b];
          Eigen::MatrixXd g(ei(n), ei(n));
          for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
              const double* o = blocks.data() + offset[b] + kTerms * (i * n + j);
              const double* r = blocks.data() + offset[b] + kTerms * (j * n + i);
              const OwnSeries aa{o[0], o[1], o[2]}, ap{o[3], o[4], o[5]}, pa{r[3], r[4], r[5]}, pp{o[6], o[7], o[8]};
              g(ei(i), ei(j)) = -(aa.at(t) + s * (ap.at(t) + pa.at(t)) + s * s * pp.at(t)) +
                                (i == j ? eigenvalues[a + i] : 0.0);
            }
          return g;
        },
        a, n, eigenvalues, modes, moved, turned);
  }
  settle_pairs(moved, turned, eigenvalues, modes);
}

PairClusters pair_clusters(std::span<const double> eigenvalues, const std::vector<std::vector<double>>& modes,
                           const std::function<double(std::size_t)>& coupling, std::size_t terms) {
  PairClusters out;
  const std::size_t m = eigenvalues.size();
  out.starts.push_back(0);
  for (std::size_t j = 1; j < m; ++j) {
    const double s = std::max(std::abs(eigenvalues[j]), std::abs(eigenvalues[j - 1]));
    const double c = coupling(j);
    const double gap = eigenvalues[j] - eigenvalues[j - 1];
    if (!(c * c > kMixing * s * gap && j - out.starts.back() < kLargestCluster)) out.starts.push_back(j);
  }
  out.starts.push_back(m);
  for (std::size_t c = 0; c + 1 < out.starts.size(); ++c) {
    const std::size_t a = out.starts[c], n = out.count(c);
    if (n < 2) continue;
    double s = 0.0;
    for (std::size_t i = a; i < a + n; ++i) {
      out.members.push_back(&modes[i]);
      s += eigenvalues[i] / static_cast<double>(n);
    }
    out.of.push_back(c);
    out.offset.push_back(out.size);
    out.mean.push_back(s);
    out.size += terms * n * n;
  }
  return out;
}

void solve_cluster(const std::function<Eigen::MatrixXd(double)>& block, std::size_t a, std::size_t n,
                   std::span<const double> eigenvalues, const std::vector<std::vector<double>>& modes,
                   std::vector<double>& moved, std::vector<std::vector<double>>& turned) {
  const auto ei = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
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
  }
  // Each run of pairs whose roots agree turned onto the orthonormal basis
  // the block at their mean root diagonalises (so still mass-normalised):
  // a cluster may span pairs far apart, coupled weakly link by link, whose
  // mixing at another root's scale s^2 G would be off by the square of the
  // roots' ratio, while a repeated root's vectors are one basis' alone.
  for (std::size_t first = 0; first < n;) {
    std::size_t end = first + 1;
    while (end < n && moved[a + end] - moved[a + end - 1] <= kSameRoot * std::abs(moved[a + end])) ++end;
    double root = 0.0;
    for (std::size_t i = first; i < end; ++i) root += moved[a + i] / static_cast<double>(end - first);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(block(root));
    for (std::size_t i = first; i < end; ++i) {
      std::vector<double> v(modes[a].size(), 0.0);
      for (std::size_t j = 0; j < n; ++j) {
        const double w = es.eigenvectors()(ei(j), ei(i));
        for (std::size_t q = 0; q < v.size(); ++q) v[q] += w * modes[a + j][q];
      }
      turned[a + i] = std::move(v);
    }
    first = end;
  }
}

void settle_pairs(const std::vector<double>& moved, std::vector<std::vector<double>>& turned,
                  std::vector<double>& eigenvalues, std::vector<std::vector<double>>& modes) {
  const std::size_t m = moved.size();
  for (std::size_t j = 0; j < m; ++j)
    if (j < turned.size() && !turned[j].empty()) modes[j] = std::move(turned[j]);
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

std::vector<std::vector<double>> end_field_state_participation(const EndFieldState& field,
                                                               std::span<const double> eigenvalues,
                                                               std::vector<std::vector<double>>& modes,
                                                               const std::vector<std::vector<double>>& ground) {
  const std::size_t nd = ground.size();
  auto [m, out, all] = interior_shares(field, eigenvalues, modes, nd);
  if (all.empty()) return std::move(out);
  const std::size_t width = 2 + nd;
  // Per mode sum q_k d_k.phi, sum nu_k q_k^2 and sum q_k d_k.r over the
  // ground's motions.
  const std::vector<double> sums = over_planes(
      field, all, width * m,
      [&](const EndFieldState::Plane& pl, const std::vector<double>& p, const std::vector<double>& a,
          std::vector<double>& acc) {
        thread_local std::vector<double> r;
        for (std::size_t k = 0; k < pl.nu.size(); ++k) {
          r.assign(nd, 0.0);
          for (std::size_t d = 0; d < nd; ++d)
            for (int i = 0; i < 12; ++i)
              r[d] += pl.d[k][i] * (pl.dofs[i] < ground[d].size() ? ground[d][pl.dofs[i]] : 0.0);
          for (std::size_t j = 0; j < m; ++j) {
            const double s = std::max(eigenvalues[j], 0.0);
            const double q = (a[k * m + j] + s * p[k * m + j]) * weight(s, pl.nu[k]);
            acc[j] += q * p[k * m + j];
            acc[m + j] += pl.nu[k] * q * q;
            for (std::size_t d = 0; d < nd; ++d) acc[(2 + d) * m + j] += q * r[d];
          }
        }
      });
  for (std::size_t j = 0; j < m; ++j) {
    if (!(eigenvalues[j] > 0.0)) continue;
    const double scale = 1.0 / std::sqrt(1.0 + 2.0 * sums[j] + sums[m + j]);
    for (double& v : modes[j]) v *= scale;
    for (std::size_t d = 0; d < nd; ++d) out[j][d] = scale * sums[(2 + d) * m + j];
  }
  return std::move(out);
}

namespace {

// The joints' tied turns in the count (EndFieldInertia::Turns): the modes
// are those mass-orthogonal to the turns over the members' whole field, end
// values and interior motion alike, M'' = M - Y C Y^T with Y = M N (N the
// turns, C = (N^T M N)^+). The pencil's mass holds the end values' share
// (summed into m, or the low-rank term); the interior motions' share is
// the border: with C = L L^T, over the pencil's equations F L (F = M N
// there) and over each interior mode k of a plane Y_k L (Y_k = g_k . N over
// the bar's twelve DOFs, left-out ones too), which update the matrix by
// s [F L, 0; 0, Y L] [0, I; I, I] [F L, 0; 0, Y L]^T: the interior rows'
// term and their coupling to the end values that the end values' share
// leaves out.
struct TurnBorder {
  struct Interior {
    std::array<std::optional<std::size_t>, 12> f;
    Vec12 g;                // the mode's mass coupling over the bar's equations
    double w = 1.0;         // 1 - s nu_k
    std::vector<double> y;  // Y_k L, one entry a column
  };
  std::size_t r = 0;        // columns of L
  DenseMatrix end_values;   // F L over the pencil's equations
  std::vector<Interior> interior;
};

// The count of end_field_count, each plane's term given by `planes`, which
// calls its argument with a plane's equations and its condensed block at s
// (12 x 12, row-major), and adds to `own` the planes' own eigenvalues below
// s, or sets `on_own` where s lands on one.
}  // namespace

// K - s M on the union of the two patterns, column by column, rows ascending:
// the pattern the eigen solver's analysis was made on, its nodes' graph K's.
SparseMatrix shifted_on_union(const SparseMatrix& k, const SparseMatrix& m, double s) {
  SparseMatrix d;
  d.rows = k.rows;
  d.cols = k.cols;
  d.col_ptr.assign(k.cols + 1, 0);
  d.row_idx.reserve(std::max(k.nnz(), m.nnz()));
  d.values.reserve(std::max(k.nnz(), m.nnz()));
  for (std::size_t c = 0; c < k.cols; ++c) {
    std::size_t p = k.col_ptr[c], pe = k.col_ptr[c + 1];
    std::size_t q = c < m.cols ? m.col_ptr[c] : 0, qe = c < m.cols ? m.col_ptr[c + 1] : 0;
    while (p < pe || q < qe) {
      const std::size_t rk = p < pe ? k.row_idx[p] : static_cast<std::size_t>(-1);
      const std::size_t rm = q < qe ? m.row_idx[q] : static_cast<std::size_t>(-1);
      const std::size_t r = std::min(rk, rm);
      double v = 0.0;
      if (rk == r) v = k.values[p++];
      if (rm == r) v = rk == r ? v + -s * m.values[q++] : -s * m.values[q++];
      d.row_idx.push_back(r);
      d.values.push_back(v);
    }
    d.col_ptr[c + 1] = d.row_idx.size();
  }
  d.node_ptr = k.node_ptr;
  return d;
}

namespace {

template <class Planes>
std::optional<std::size_t> count_below(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* low,
                                       double s, const std::shared_ptr<const LdltSymbolic>& symbolic, Planes&& planes,
                                       const TurnBorder* border = nullptr) {
  // K - s M on the union of the two patterns (column by column, rows
  // ascending): the planes' blocks couple the equations of a bar's two
  // nodes, which K already couples, so they add into it in place; an entry
  // outside it (none from an assembled K) is summed in a rebuild.
  SparseMatrix d = shifted_on_union(k, m, s);
  std::vector<Triplet> outside;
  std::size_t own = 0;
  bool on_own = false;
  planes(
      [&](const std::array<std::optional<std::size_t>, 12>& f, const std::array<double, 144>& block) {
        for (int i = 0; i < 12; ++i)
          for (int j = 0; j < 12; ++j) {
            const double v = block[12 * i + j];
            if (!f[i] || !f[j] || v == 0.0) continue;
            const auto first = d.row_idx.begin() + static_cast<std::ptrdiff_t>(d.col_ptr[*f[j]]);
            const auto last = d.row_idx.begin() + static_cast<std::ptrdiff_t>(d.col_ptr[*f[j] + 1]);
            const auto at = std::lower_bound(first, last, *f[i]);
            if (at != last && *at == *f[i]) d.values[static_cast<std::size_t>(at - d.row_idx.begin())] += v;
            else outside.push_back({*f[i], *f[j], v});
          }
      },
      own, on_own);
  if (on_own) return std::nullopt;
  const bool on_pattern = outside.empty();
  if (!on_pattern) {
    std::vector<Triplet> t = csc_triplets(d, outside.size());
    t.insert(t.end(), outside.begin(), outside.end());
    auto rebuilt = build_csc(k.rows, k.cols, t);
    if (!rebuilt) return std::nullopt;
    d = std::move(rebuilt).value();
  }
  // The ordering on the nodes' graph, as the pencil's own factor takes it.
  d.node_ptr = k.node_ptr;
  // On the pencil's own pattern, the eigen solver's ordering and
  // elimination tree serve: only the numeric factor remains.
  auto f = symbolic && on_pattern && symbolic_size(*symbolic) == d.rows ? ldlt_numeric(symbolic, d) : factor_ldlt(d);
  if (!f) return std::nullopt;
  std::size_t negative = ldlt_inertia(*f).negative;
  const std::size_t r0 = low ? low->cols : 0, r1 = border ? border->r : 0;
  if (r0 + r1 > 0 && s != 0.0) {
    // A + s U B U^T, A the matrix factored (its interior rows condensed),
    // U = [u, F L, 0; 0, 0, Y L] (M = m - u u^T) and B = diag(I, [0, I; I,
    // I]): by Haynsworth's inertia additivity on the bordered matrix,
    // negatives(A + s U B U^T) = negatives(A) + positives(B^-1 / s + U^T
    // A^-1 U) - negatives(B / s), which is r0 + r1 where s > 0 (B's
    // turn block has r1 of each sign), r1 where s < 0. Through the interior
    // rows: U^T A^-1 U = u_q^T W^-1 u_q + x^T D^-1 x, x = u - s sum_k g_k
    // u_qk / w_k over the end values, W the interior rows' diagonal.
    const std::size_t r = r0 + 2 * r1;
    DenseMatrix x = DenseMatrix::zeros(k.rows, r);
    for (std::size_t c = 0; c < r0; ++c)
      for (std::size_t q = low->col_ptr[c]; q < low->col_ptr[c + 1]; ++q) x(low->row_idx[q], c) = low->values[q];
    Eigen::MatrixXd interior = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(r));
    if (border) {
      for (std::size_t c = 0; c < r1; ++c)
        std::copy(border->end_values.column(c), border->end_values.column(c) + k.rows, x.column(r0 + c));
      for (const TurnBorder::Interior& in : border->interior)
        for (std::size_t c = 0; c < r1; ++c) {
          const double a = s * in.y[c] / in.w;
          for (int i = 0; i < 12; ++i)
            if (in.f[i]) x(*in.f[i], r0 + r1 + c) += in.g[i] * a;
          for (std::size_t c2 = 0; c2 < r1; ++c2)
            interior(static_cast<Eigen::Index>(r0 + r1 + c), static_cast<Eigen::Index>(r0 + r1 + c2)) +=
                in.y[c] * in.y[c2] / in.w;
        }
    }
    DenseMatrix y = x;
    solve_ldlt_in_place(*f, y);
    Eigen::MatrixXd small(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(r));
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = 0; j < r; ++j) {
        // B^-1 = diag(I, [-I, I; I, 0]).
        double b = 0.0;
        if (i < r0) b = i == j ? 1.0 : 0.0;
        else if (j >= r0) {
          const bool ti = i >= r0 + r1, tj = j >= r0 + r1;
          const std::size_t ci = (i - r0) % r1, cj = (j - r0) % r1;
          if (ci == cj) b = !ti && !tj ? -1.0 : ti && tj ? 0.0 : 1.0;
        }
        double v = b / s;
        for (std::size_t q = 0; q < k.rows; ++q) v += x(q, i) * y(q, j);
        small(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
            v + interior(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
      }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (small + small.transpose()), Eigen::EigenvaluesOnly);
    std::size_t positive = 0;
    for (Eigen::Index i = 0; i < es.eigenvalues().size(); ++i) {
      if (es.eigenvalues()(i) == 0.0) return std::nullopt;
      if (es.eigenvalues()(i) > 0.0) ++positive;
    }
    negative = negative + positive - (s > 0.0 ? r0 + r1 : r1);
  }
  return negative + own;
}

// The clamped member's own eigenvalues 1 / nu below s, modes the end values
// cannot show, counted apart; whether s lands on one.
void own_below(const std::vector<double>& nu, double s, std::size_t& own, bool& on_own) {
  for (const double v : nu) {
    const double w = 1.0 - s * v;
    if (w < 0.0) ++own;
    if (w == 0.0) on_own = true;
  }
}

// The border of the joints' tied turns (TurnBorder) at s, over `n`
// equations: the planes the count takes (`spins`: the spun ones too) whose
// basis reads a turn.
TurnBorder turn_border(const EndFieldInertia& field, std::size_t n, double s, bool spins) {
  TurnBorder border;
  if (field.turns.empty()) return border;
  const EndFieldInertia::Turns& turns = field.turns;
  const std::size_t nt = turns.free.size();
  Eigen::MatrixXd c(static_cast<Eigen::Index>(nt), static_cast<Eigen::Index>(nt));
  for (std::size_t i = 0; i < nt; ++i)
    for (std::size_t j = 0; j < nt; ++j)
      c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
          0.5 * (turns.inverse[i * nt + j] + turns.inverse[j * nt + i]);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(c);
  const double largest = es.eigenvalues().size() ? es.eigenvalues().maxCoeff() : 0.0;
  std::vector<std::vector<double>> l;  // L's columns, over the turns
  for (Eigen::Index j = 0; j < es.eigenvalues().size(); ++j) {
    const double lambda = es.eigenvalues()(j);
    if (!(lambda > 1e-14 * largest)) continue;
    std::vector<double> col(nt);
    for (std::size_t t = 0; t < nt; ++t) col[t] = es.eigenvectors()(static_cast<Eigen::Index>(t), j) * std::sqrt(lambda);
    l.push_back(std::move(col));
  }
  border.r = l.size();
  border.end_values = DenseMatrix::zeros(n, border.r);
  for (std::size_t j = 0; j < border.r; ++j)
    for (std::size_t t = 0; t < nt; ++t)
      for (std::size_t q = 0; q < n && q < turns.free_mass[t].size(); ++q)
        border.end_values(q, j) += turns.free_mass[t][q] * l[j][t];
  std::vector<double> reading;  // each basis vector's reading of each turn
  for (const EndFieldInertia::Plane& pl : field.planes) {
    if (pl.spun && !spins) continue;
    const std::size_t r = pl.basis.size();
    reading.assign(r * nt, 0.0);
    bool any = false;
    for (std::size_t b = 0; b < r; ++b)
      for (std::size_t t = 0; t < nt; ++t) {
        double v = pl.left.empty() ? 0.0 : pl.left[b * nt + t];
        for (int d = 0; d < 12; ++d)
          if (pl.f[d] && *pl.f[d] < turns.free[t].size()) v += pl.basis[b][d] * turns.free[t][*pl.f[d]];
        reading[b * nt + t] = v;
        any = any || v != 0.0;
      }
    if (!any) continue;
    const std::vector<double>& nu = field.pencils[pl.pencil];
    const std::vector<double>& d = field.couplings[pl.pencil];
    for (std::size_t kk = 0; kk < nu.size(); ++kk) {
      TurnBorder::Interior in;
      in.f = pl.f;
      in.g = field.coupling(pl, kk);
      in.w = 1.0 - s * nu[kk];
      in.y.assign(border.r, 0.0);
      for (std::size_t t = 0; t < nt; ++t) {
        double yk = 0.0;
        for (std::size_t b = 0; b < r; ++b) yk += d[kk * r + b] * reading[b * nt + t];
        for (std::size_t j = 0; j < border.r; ++j) in.y[j] += yk * l[j][t];
      }
      border.interior.push_back(std::move(in));
    }
  }
  return border;
}

}  // namespace

std::optional<std::size_t> end_field_count(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* low,
                                           const EndFieldState& field, double s,
                                           const std::shared_ptr<const LdltSymbolic>& symbolic) {
  return count_below(k, m, low, s, symbolic, [&](auto&& each, std::size_t& own, bool& on_own) {
    std::array<double, 144> block;
    for (const EndFieldState::Plane& pl : field.planes) {
      poll_interrupt();
      own_below(pl.nu, s, own, on_own);
      block.fill(0.0);
      for (std::size_t kk = 0; kk < pl.nu.size(); ++kk) {
        Vec12 g;
        for (int q = 0; q < 12; ++q) g[q] = pl.c[kk][q] + s * pl.d[kk][q];
        const double w = 1.0 - s * pl.nu[kk];
        for (int i = 0; i < 12; ++i)
          for (int j = 0; j < 12; ++j) block[12 * i + j] -= g[i] * g[j] / w;
      }
      each(pl.f, block);
    }
  });
}

std::optional<std::size_t> end_field_count(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* low,
                                           const EndFieldInertia& field, double s,
                                           const std::shared_ptr<const LdltSymbolic>& symbolic) {
  // Every spun twist is counted, its interior modes condensed exactly at any
  // s: one the range nears stays on its end values in the modes, which then
  // miss its share, and the list must not pass for complete.
  const bool spins = !field.turns.empty();
  const TurnBorder border = turn_border(field, k.rows, s, spins);
  return count_below(k, m, low, s, symbolic, [&](auto&& each, std::size_t& own, bool& on_own) {
    // Each pencil's term over its support, shared by its like bars:
    // C = s^2 sum_k d_k d_k^T / (1 - s nu_k), the plane's block then
    // - basis^T C basis (r x r through r x 12, r a few).
    std::vector<std::vector<double>> condensed(field.pencils.size());
    std::vector<bool> counted(field.pencils.size(), false);
    std::array<double, 144> block;
    for (const EndFieldInertia::Plane& pl : field.planes) {
      poll_interrupt();
      if (pl.spun && !spins) continue;
      const std::vector<double>& nu = field.pencils[pl.pencil];
      own_below(nu, s, own, on_own);
      const std::size_t r = pl.basis.size();
      std::vector<double>& c = condensed[pl.pencil];
      if (!counted[pl.pencil]) {
        counted[pl.pencil] = true;
        const std::vector<double>& d = field.couplings[pl.pencil];
        c.assign(r * r, 0.0);
        for (std::size_t kk = 0; kk < nu.size(); ++kk) {
          const double w = s * s / (1.0 - s * nu[kk]);
          for (std::size_t a = 0; a < r; ++a)
            for (std::size_t b = 0; b < r; ++b) c[a * r + b] += d[kk * r + a] * d[kk * r + b] * w;
        }
      }
      block.fill(0.0);
      for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) {
          const double cab = c[a * r + b];
          if (cab == 0.0) continue;
          for (int i = 0; i < 12; ++i) {
            const double x = cab * pl.basis[a][i];
            if (x == 0.0) continue;
            for (int j = 0; j < 12; ++j) block[12 * i + j] -= x * pl.basis[b][j];
          }
        }
      each(pl.f, block);
    }
  }, border.r > 0 ? &border : nullptr);
}

}  // namespace tavo
