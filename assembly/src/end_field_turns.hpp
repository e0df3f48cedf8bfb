#pragma once
// The joints' spins a condensation sets apart (end_field_inertia.cpp): the
// modes of a structure whose joints are tied by torsion alone come from the
// mass with their common turns set apart, and the members' motion in a mode
// is its reading less its share of those turns.
#include <vector>

#include "tavo/assembly/end_field_inertia.hpp"

namespace tavo {

// The turns of joints tied by torsion alone that carry mass, as the modes
// set them apart from the bars' mass (DofMap::unheld, tied).
EndFieldInertia::Turns tied_turns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                  const SupportTransforms& transforms);

// Each vector with the tied turns set apart, P x = x - N C N^T M x, over
// the pencil's equations (`full` false: the modes) or every DOF of the bars
// (the ground's motions); `shares`: C N^T M x, each turn's in each vector,
// turn major.
struct Apart {
  std::vector<std::vector<double>> vectors;
  std::vector<double> shares;
};
Apart turns_apart(const EndFieldInertia::Turns& turns, const std::vector<const std::vector<double>*>& vectors,
                  bool full);

// The shares of the vectors that `picked` points to among apart's vectors.
std::vector<double> shares_of(const Apart& apart, const std::vector<const std::vector<double>*>& picked);

}  // namespace tavo
