/*
 * Derives a length scale from the diagonal of the nodes' bounding box, and weights that bring
 * rotations and moments to the scale of translations and forces.
 */
#include "tavo/analysis/nonlinear/scales.hpp"

#include <cmath>

#include "tavo/model/queries.hpp"

namespace tavo {

double structure_length(const Model& m) {
  const auto [lo, hi] = node_bounds(m);
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double span = hi[k] - lo[k];
    sum += span * span;
  }
  const double length = std::sqrt(sum);
  // Coincident nodes give 0, which would make 1 / length infinite.
  return length > 0.0 && std::isfinite(length) ? length : 1.0;
}

FreeWeights free_weights(const DofMap& dofs, double length) {
  FreeWeights w{std::vector<double>(dofs.n_free, 1.0), std::vector<double>(dofs.n_free, 1.0)};
  for (std::size_t g = 0; g < dofs.dofs.size(); ++g) {
    if (!dofs.dofs[g] || is_translation(g)) continue;
    w.displacement[*dofs.dofs[g]] = length;
    // With length 4, a rotation weighs 4 and a moment 1/4, so their product keeps its value.
    w.force[*dofs.dofs[g]] = 1.0 / length;
  }
  return w;
}

}  // namespace tavo
