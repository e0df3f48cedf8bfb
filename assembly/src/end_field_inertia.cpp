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

std::optional<OwnModes> own_modes(const ElementMatrices& em, bool plane_y) {
  const OwnPencil own = own_bending_pencil(em, plane_y, nullptr);
  const auto n = static_cast<Eigen::Index>(own.n);
  if (n == 0 || own.cross.size() != own.n) return std::nullopt;
  const Eigen::MatrixXd k = Eigen::Map<const Eigen::MatrixXd>(own.k.data(), n, n);
  const Eigen::MatrixXd b = Eigen::Map<const Eigen::MatrixXd>(own.b.data(), n, n);
  // B w = nu K w with w^T K w = 1.
  const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(b, k, Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return std::nullopt;
  OwnModes out;
  for (Eigen::Index j = 0; j < n; ++j) {
    out.nu.push_back(es.eigenvalues()(j));
    Vec12 d{};
    for (Eigen::Index i = 0; i < n; ++i)
      for (int c = 0; c < 12; ++c) d[c] += es.eigenvectors()(i, j) * own.cross[static_cast<std::size_t>(i)][c];
    out.d.push_back(d);
  }
  return out;
}

// The couplings g_k . phi of every plane's own modes, plane after plane.
void projections(const EndFieldInertia& in, const std::vector<double>& phi, std::vector<double>& p) {
  p.clear();
  for (const EndFieldInertia::Plane& pl : in.planes) {
    double u[12];
    for (int i = 0; i < 12; ++i) u[i] = pl.f[i] ? phi[*pl.f[i]] : 0.0;
    for (const Vec12& g : pl.g) {
      double s = 0.0;
      for (int i = 0; i < 12; ++i) s += g[i] * u[i];
      p.push_back(s);
    }
  }
}

// sum over the planes' own modes of a_k b_k / (1 - s nu_k), and of its
// derivative in s, in plane order.
std::pair<double, double> condensed_form(const EndFieldInertia& in, const std::vector<double>& a,
                                         const std::vector<double>& b, double s) {
  double f = 0.0, df = 0.0;
  std::size_t r = 0;
  for (const EndFieldInertia::Plane& pl : in.planes) {
    const std::vector<double>& nu = in.pencils[pl.pencil];
    for (std::size_t k = 0; k < pl.g.size(); ++k, ++r) {
      const double q = 1.0 / (1.0 - s * nu[k]);
      f += a[r] * b[r] * q;
      df += a[r] * b[r] * nu[k] * q * q;
    }
  }
  return {f, df};
}

// The root of s0 - s - s^2 F(s) nearest s0 (F positive and slowly varying
// below the planes' own frequencies): Newton from s0.
double rayleigh_root(const EndFieldInertia& in, const std::vector<double>& p, double s0) {
  double s = s0;
  for (int it = 0; it < 30; ++it) {
    const auto [f, df] = condensed_form(in, p, p, s);
    const double g = s0 - s - s * s * f, dg = -1.0 - 2.0 * s * f - s * s * df;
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
                                  std::span<const BarPlanes> bent) {
  EndFieldInertia out;
  // Like bars (a constant section without a bed) share their own modes.
  std::map<std::array<double, 10>, std::size_t> like;
  std::vector<OwnModes> modes;
  for (std::size_t e = 0; e < elements.size() && e < own.reach.size(); ++e) {
    poll_interrupt();
    const ElementMatrices& em = elements[e];
    for (std::size_t p = 0; p < 2; ++p) {
      if (!(own.reach[e][p] > 0.0) || own.released[e][p] || own.bedded[e][p] || (e < bent.size() && bent[e][p]))
        continue;
      const bool shared = em.soil.empty() && !em.varying;
      const std::array<double, 10> key{static_cast<double>(p), em.frame.length, em.e, em.g, em.rho,
                                       em.sx, em.iy, em.iz, em.sy.value_or(-1.0), em.sz.value_or(-1.0)};
      std::size_t id = modes.size();
      if (const auto it = shared ? like.find(key) : like.end(); it != like.end()) {
        id = it->second;
      } else {
        std::optional<OwnModes> m = own_modes(em, p == 0);
        if (!m) continue;
        modes.push_back(std::move(*m));
        out.pencils.push_back(modes.back().nu);
        if (shared) like.emplace(key, id);
      }
      EndFieldInertia::Plane pl;
      pl.f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
      pl.pencil = id;
      for (const Vec12& d : modes[id].d)
        pl.g.push_back(coupling_at_nodes(em, em.condensed.empty() ? d : condense_release_forces(em.condensed, d),
                                         transforms));
      out.planes.push_back(std::move(pl));
    }
  }
  return out;
}

void with_end_field_inertia(const EndFieldInertia& inertia, std::vector<double>& eigenvalues,
                            std::vector<std::vector<double>>& modes) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size());
  if (inertia.empty() || m == 0) return;
  // Each mode's couplings, mode by mode in parallel: every sum runs in plane
  // order, whatever the threads.
  std::vector<std::vector<double>> p(m);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t j = r.begin(); j < r.end(); ++j) projections(inertia, modes[j], p[j]);
    });
  });
  // Clusters: consecutive pairs whose coupling, squared over their gap, is
  // not negligible against the eigenvalue.
  std::vector<std::size_t> starts{0};
  for (std::size_t j = 1; j < m; ++j) {
    const double s = std::max(std::abs(eigenvalues[j]), std::abs(eigenvalues[j - 1]));
    const double c = s * s * condensed_form(inertia, p[j - 1], p[j], s).first;
    const double gap = eigenvalues[j] - eigenvalues[j - 1];
    const bool together = c * c > kMixing * s * gap && j - starts.back() < kLargestCluster;
    if (!together) starts.push_back(j);
  }
  starts.push_back(m);
  std::vector<double> moved(m);
  std::vector<std::vector<double>> turned(m);
  within_address_space([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, starts.size() - 1, 1), [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t c = r.begin(); c < r.end(); ++c) {
            const std::size_t a = starts[c], n = starts[c + 1] - a;
            if (n == 1) {
              moved[a] = eigenvalues[a] > 0.0 ? rayleigh_root(inertia, p[a], eigenvalues[a]) : eigenvalues[a];
              continue;
            }
            // diag(s0) - s^2 G(s), G over the cluster's modes.
            const auto block = [&](double s) {
              Eigen::MatrixXd t = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
              for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= i; ++j) {
                  const double g = condensed_form(inertia, p[a + i], p[a + j], s).first;
                  t(i, j) = t(j, i) = -s * s * g + (i == j ? eigenvalues[a + i] : 0.0);
                }
              return t;
            };
            double mean = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
              double s = eigenvalues[a + i];
              for (int it = 0; it < 30 && s > 0.0; ++it) {
                const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(block(s), Eigen::EigenvaluesOnly);
                const double next = es.eigenvalues()(static_cast<Eigen::Index>(i));
                const bool done = !(std::abs(next - s) > 1e-15 * std::abs(next));
                s = next;
                if (done) break;
              }
              moved[a + i] = s;
              mean += s / static_cast<double>(n);
            }
            // The cluster's modes turned onto the basis its block at the
            // mean root diagonalises (orthonormal, so still mass-normalised).
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(block(mean));
            for (std::size_t i = 0; i < n; ++i) {
              std::vector<double> v(modes[a].size(), 0.0);
              for (std::size_t j = 0; j < n; ++j) {
                const double w = es.eigenvectors()(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i));
                for (std::size_t q = 0; q < v.size(); ++q) v[q] += w * modes[a + j][q];
              }
              turned[a + i] = std::move(v);
            }
          }
        });
  });
  for (std::size_t j = 0; j < m; ++j) {
    eigenvalues[j] = moved[j];
    if (!turned[j].empty()) modes[j] = std::move(turned[j]);
  }
  // Ascending again (a pair's move is far below the gap it was split over).
  std::vector<std::size_t> order(m);
  for (std::size_t j = 0; j < m; ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return eigenvalues[x] < eigenvalues[y]; });
  std::vector<double> e2(m);
  std::vector<std::vector<double>> m2(m);
  for (std::size_t j = 0; j < m; ++j) {
    e2[j] = eigenvalues[order[j]];
    m2[j] = std::move(modes[order[j]]);
  }
  for (std::size_t j = 0; j < m; ++j) {
    eigenvalues[j] = e2[j];
    modes[j] = std::move(m2[j]);
  }
}

std::vector<std::vector<double>> end_field_participation(const EndFieldInertia& inertia,
                                                         std::span<const double> eigenvalues,
                                                         std::vector<std::vector<double>>& modes,
                                                         const std::vector<std::vector<double>>& probes) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size());
  std::vector<std::vector<double>> out(m, std::vector<double>(probes.size(), 0.0));
  if (inertia.empty()) return out;
  std::vector<std::vector<double>> r(probes.size());
  for (std::size_t d = 0; d < probes.size(); ++d) projections(inertia, probes[d], r[d]);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, 1), [&](const tbb::blocked_range<std::size_t>& range) {
      std::vector<double> p;
      for (std::size_t j = range.begin(); j < range.end(); ++j) {
        const double s = eigenvalues[j];
        if (!(s > 0.0)) continue;
        projections(inertia, modes[j], p);
        // 2 q.G^T phi + q^T nu q = 2 s F + s^2 F'.
        const auto [f, df] = condensed_form(inertia, p, p, s);
        const double scale = 1.0 / std::sqrt(1.0 + 2.0 * s * f + s * s * df);
        for (double& v : modes[j]) v *= scale;
        for (std::size_t d = 0; d < probes.size(); ++d)
          out[j][d] = scale * s * condensed_form(inertia, p, r[d], s).first;
      }
    });
  });
  return out;
}

}  // namespace tavo
