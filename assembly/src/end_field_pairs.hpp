#pragma once
// The last steps of moving a pencil's pairs to their members (end_field_*.cpp):
// a cluster of near pairs solved as one block, and the pairs put ascending.
#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace tavo {

// Consecutive pairs whose coupling (`coupling(j)`, of pair j - 1 with pair
// j, at their eigenvalues' scale), squared over their gap, is not negligible
// against the eigenvalue are solved together: split, the second-order term
// they leave out is below kMixing of it. A cluster stops growing at
// kLargestCluster pairs.
inline constexpr double kMixing = 1e-12;
inline constexpr std::size_t kLargestCluster = 32;
// Roots of a cluster closer than this share of their value are one
// repeated root: their modes take one basis of the block.
inline constexpr double kSameRoot = 1e-6;

// The clusters of pairs to solve as one block: runs of at least two pairs,
// their modes side by side (`members`), each one's mean eigenvalue and the
// offset of its block of `terms` values an entry in one array of `size`.
struct PairClusters {
  std::vector<std::size_t> starts;  // every run's first pair, then the count
  std::vector<std::size_t> of, offset;
  std::vector<const std::vector<double>*> members;
  std::vector<double> mean;
  std::size_t size = 0;
  bool empty() const { return of.empty(); }
  // Pairs in run c.
  std::size_t count(std::size_t c) const { return starts[c + 1] - starts[c]; }
};
PairClusters pair_clusters(std::span<const double> eigenvalues, const std::vector<std::vector<double>>& modes,
                           const std::function<double(std::size_t)>& coupling, std::size_t terms);

// Pairs a .. a + n - 1, closer than their moves, moved to the roots s of
// their block(s) (diag(s0) - G(s) over them, each pair's root its own
// eigenvalue of the block at it) into `moved`, and their modes turned onto
// the basis the block at their mean root diagonalises, into `turned`.
void solve_cluster(const std::function<Eigen::MatrixXd(double)>& block, std::size_t a, std::size_t n,
                   std::span<const double> eigenvalues, const std::vector<std::vector<double>>& modes,
                   std::vector<double>& moved, std::vector<std::vector<double>>& turned);

// The moved eigenvalues and turned modes (where a cluster turned them) taken,
// the pairs ascending again.
void settle_pairs(const std::vector<double>& moved, std::vector<std::vector<double>>& turned,
                  std::vector<double>& eigenvalues, std::vector<std::vector<double>>& modes);

// The start every participation of the members' interior motion shares:
// each mode's shares of the `nd` ground motions (nil to begin with) and the
// modes to read them from, none where the planes add nothing (no plane, no
// mode, or a range past the planes' reach, which the caller solves again).
struct InteriorShares {
  std::size_t m = 0;  // the modes that have an eigenvalue
  std::vector<std::vector<double>> out;
  std::vector<const std::vector<double>*> modes;
};
template <class Field>
InteriorShares interior_shares(const Field& field, std::span<const double> eigenvalues,
                               const std::vector<std::vector<double>>& modes, std::size_t nd) {
  InteriorShares in;
  in.m = std::min(eigenvalues.size(), modes.size());
  in.out.assign(in.m, std::vector<double>(nd, 0.0));
  if (field.empty() || in.m == 0 || !field.below(*std::max_element(eigenvalues.begin(), eigenvalues.begin() + in.m)))
    return in;
  for (std::size_t j = 0; j < in.m; ++j) in.modes.push_back(&modes[j]);
  return in;
}

}  // namespace tavo
