#pragma once
// The last steps of moving a pencil's pairs to their members (end_field_*.cpp):
// a cluster of near pairs solved as one block, and the pairs put ascending.
#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace tavo {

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

}  // namespace tavo
