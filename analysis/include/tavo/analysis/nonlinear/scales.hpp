#pragma once
// The model's own measures, on which the nonlinear drivers take every norm
// that adds translations to rotations or forces to moments. A rotation counts
// as the displacement it makes at the size of the structure, and a moment as
// the force that makes it there, so that a consistent change of units
// (N-m-Pa, kN-m, N-mm-MPa, MN-m) changes no step, tolerance or stop beyond
// rounding.
#include <cstddef>
#include <vector>

#include "tavo/assembly/dofs.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// The size of the structure: the diagonal of the box its nodes span (NaN
// coordinates passed over); 1 for a model whose nodes span no box, which no
// bar can join.
double structure_length(const Model& m);

// Weights of the free equations, in the full layout's order of components
// (dx, dy, dz, rx, ry, rz at every node).
struct FreeWeights {
  std::vector<double> displacement;  // 1 on a translation, the length on a rotation: a length
  std::vector<double> force;         // 1 on a force, 1 / length on a moment: a force
};
FreeWeights free_weights(const DofMap& dofs, double length);

// Whether a full-layout entry is a translation (or a force), not a rotation
// (or a moment).
inline bool is_translation(std::size_t full_index) { return full_index % 6 < 3; }

}  // namespace tavo
