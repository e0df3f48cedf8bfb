/*
 * Turns each tied turn into a dense shape and mass vector in two layouts, the free equations and
 * every DOF, and inverts the turns' mass products group by group. The projection then measures a
 * vector's share of each turn with the masses and that inverse, and subtracts the shapes times the
 * shares. Shares are stored turn major and can be read back later for a subset of the projected
 * vectors, found by their address.
 */
#include "end_field_turns.hpp"

#include <Eigen/Dense>
#include <cmath>

#include "tavo/assembly/own_axial.hpp"

namespace tavo {

EndFieldInertia::Turns tied_turns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                  const SupportTransforms& transforms) {
  EndFieldInertia::Turns out;
  for (TiedTurnMass& t : tied_turn_masses(elements, map, transforms)) {
    std::vector<double> v(6 * map.n_nodes, 0.0);
    for (const auto& [g, x] : t.turn->shape) v[g] = x;
    std::vector<double> vf(map.n_free, 0.0), wf(map.n_free, 0.0);
    // A DOF without an equation is dropped from the free pair and stays in the full pair.
    for (std::size_t g = 0; g < v.size() && g < map.dofs.size(); ++g)
      if (const auto eq = map.dofs[g]) {
        vf[*eq] = v[g];
        wf[*eq] = t.mass[g];
      }
    out.free.push_back(std::move(vf));
    out.free_mass.push_back(std::move(wf));
    out.full.push_back(std::move(v));
    // Moved last, since the loop above still reads the masses.
    out.full_mass.push_back(std::move(t.mass));
  }
  // C = (N^T M N)^+ over the directions that carry mass, each group of
  // turns that share mass on its own scale (as the modes set them apart).
  const std::size_t t = out.full.size();
  std::vector<double> gram(t * t, 0.0);
  for (std::size_t a = 0; a < t; ++a)
    for (std::size_t b = 0; b < t; ++b)
      for (std::size_t g = 0; g < out.full[a].size(); ++g) gram[a * t + b] += out.full[a][g] * out.full_mass[b][g];
  out.inverse.assign(t * t, 0.0);
  std::vector<bool> done(t, false);
  for (std::size_t first = 0; first < t; ++first) {
    if (done[first]) continue;
    std::vector<std::size_t> group{first};
    done[first] = true;
    // The group grows while it is walked, so turns linked only through a third one still join it.
    for (std::size_t q = 0; q < group.size(); ++q)
      for (std::size_t b = 0; b < t; ++b)
        if (!done[b] && (gram[group[q] * t + b] != 0.0 || gram[b * t + group[q]] != 0.0)) {
          done[b] = true;
          group.push_back(b);
        }
    const auto r = static_cast<Eigen::Index>(group.size());
    Eigen::MatrixXd g(r, r);
    for (Eigen::Index a = 0; a < r; ++a)
      for (Eigen::Index b = 0; b < r; ++b)
        g(a, b) = 0.5 * (gram[group[static_cast<std::size_t>(a)] * t + group[static_cast<std::size_t>(b)]] +
                         gram[group[static_cast<std::size_t>(b)] * t + group[static_cast<std::size_t>(a)]]);
    // The solver needs a symmetric matrix, hence the averaging of both products above.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(g);
    // The cutoff follows the group's own largest eigenvalue: beside a group at 1e6, a common
    // cutoff of 1e-6 would drop one at 1e-9. A group with zero mass gets a zero inverse.
    const double top = es.eigenvalues().maxCoeff();
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(r, r);
    for (Eigen::Index k = 0; k < r; ++k)
      if (es.eigenvalues()(k) > 1e-12 * top)
        c += es.eigenvectors().col(k) * es.eigenvectors().col(k).transpose() / es.eigenvalues()(k);
    for (Eigen::Index a = 0; a < r; ++a)
      for (Eigen::Index b = 0; b < r; ++b)
        out.inverse[group[static_cast<std::size_t>(a)] * t + group[static_cast<std::size_t>(b)]] = c(a, b);
  }
  return out;
}

Apart turns_apart(const EndFieldInertia::Turns& turns, const std::vector<const std::vector<double>*>& vectors,
                  bool full) {
  const auto& shape = full ? turns.full : turns.free;
  const auto& mass = full ? turns.full_mass : turns.free_mass;
  const std::size_t t = shape.size(), nv = vectors.size();
  Apart out;
  out.vectors.reserve(nv);
  out.shares.assign(t * nv, 0.0);
  for (std::size_t j = 0; j < nv; ++j) {
    const std::vector<double>& x = *vectors[j];
    // Taken from the untouched x for all turns before any is subtracted, so coupled turns do not
    // depend on their order.
    std::vector<double> a(t, 0.0);
    for (std::size_t k = 0; k < t; ++k)
      for (std::size_t i = 0; i < mass[k].size() && i < x.size(); ++i) a[k] += mass[k][i] * x[i];
    std::vector<double> v = x;
    for (std::size_t k = 0; k < t; ++k) {
      double b = 0.0;
      for (std::size_t l = 0; l < t; ++l) b += turns.inverse[k * t + l] * a[l];
      out.shares[k * nv + j] = b;
      if (b == 0.0) continue;
      for (std::size_t i = 0; i < shape[k].size() && i < v.size(); ++i) v[i] -= b * shape[k][i];
    }
    out.vectors.push_back(std::move(v));
  }
  return out;
}

std::vector<double> shares_of(const Apart& apart, const std::vector<const std::vector<double>*>& picked) {
  const std::size_t nv = apart.vectors.size(), np = picked.size();
  const std::size_t t = nv == 0 ? 0 : apart.shares.size() / nv;
  std::vector<double> out(t * np, 0.0);
  for (std::size_t i = 0; i < np; ++i) {
    // Each pointer must point into this very apart.vectors; one to a copy gives a meaningless
    // index.
    const auto j = static_cast<std::size_t>(picked[i] - apart.vectors.data());
    // With 2 turns, 3 vectors and vectors 2 and 0 picked, the result holds shares 2, 0, 5, 3.
    for (std::size_t k = 0; k < t; ++k) out[k * np + i] = apart.shares[k * nv + j];
  }
  return out;
}

}  // namespace tavo
