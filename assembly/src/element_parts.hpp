#pragma once
// What the plain assembly and the released bars' assembly share: the chunks
// elements are gathered in, the scatter of an element block, and each bar's
// plain geometric stiffness and mass with their passage to its nodes.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavo/assembly/assemble.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::detail {

// Elements are gathered in fixed chunks, independent of the thread count, so
// that joining the chunk lists in order gives the bar-order triplet list. A
// chunk is the unit of work of one task: larger than the minimum chunk of
// every matrix assembled here (mass 32, triplets 1).
inline constexpr std::size_t kChunk = 128;

// Emits the non-zero entries (NaN included) of one element matrix at free DOFs.
void emit(const Mat12& k, const std::array<std::optional<std::size_t>, 12>& f, std::vector<Triplet>& out);

// The elements' triplets, gathered chunk by chunk side by side and joined in
// element order: each(e, entries, out) emits element e's, `entries` its
// twelve DOFs' free equations. `extra` empty chunks follow, for the
// caller's own triplets.
template <class Each>
std::vector<std::vector<Triplet>> element_chunks(const std::vector<ElementMatrices>& els, const DofMap& map,
                                                 std::size_t extra, Each&& each) {
  const std::size_t n = els.size();
  const std::size_t nchunks = (n + kChunk - 1) / kChunk;
  std::vector<std::vector<Triplet>> chunks(nchunks + extra);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        std::vector<Triplet>& out = chunks[c];
        const std::size_t lo = c * kChunk, hi = std::min(n, lo + kChunk);
        for (std::size_t e = lo; e < hi; ++e)
          each(e, element_dof_entries(map.dofs, bar_global_dofs(els[e].node_or, els[e].node_ex)), out);
      }
    });
  });
  return chunks;
}

// The plain member's geometric stiffness, before its releases.
Mat12 plain_geometric_local(const ElementMatrices& em, const AxialForceField& axial);
// The member's matrix a bar's geometric stiffness takes in local axes: the
// negated tangent increment where one is given (a beam-column, whose
// tangent adds its increment where the geometric stiffness is subtracted),
// else the geometric stiffness of the axial force, compression positive.
Mat12 member_geometric_local(const ElementMatrices& em, const Mat12* member, const AxialForceField& axial);
// A caller's bug, not a model's fault: a geometric stiffness needs the
// forces of every bar the elements belong to.
void check_forces_per_bar(const std::vector<ElementMatrices>& elements, std::span<const BarGeometricForces> forces);
// A bar's geometric stiffness, from its member's matrix in local axes, at its
// node DOFs in the support frames.
Mat12 geometric_at_nodes(const ElementMatrices& em, const Mat12& local, const BarGeometricForces& forces,
                         const SupportTransforms& transforms);

// One bar's share of KG(x), as assembled: the geometric stiffness of -x
// (or the given member matrix, member_geometric_local) at its node DOFs, in
// the support frames.
Mat12 element_geometric(const ElementMatrices& em, const BarGeometricForces& x, const SupportTransforms& transforms,
                        const Mat12* member = nullptr);

// A varying section carries the mass of its own area and inertias along the
// bar: its mid-span section's would miss a fifth of the mass of a two-fold
// parabolic haunch, all of it where the haunch is deep.
Mat12 plain_mass_local(const ElementMatrices& em);
// The mass of the flexible member, which sits at the offset ends: the arms
// carry it to the nodes as they carry its stiffness, so an eccentric deck's
// mass turns with its node line.
Mat12 mass_at_nodes(const ElementMatrices& em, const Mat12& local, const SupportTransforms& transforms);

}  // namespace tavo::detail
