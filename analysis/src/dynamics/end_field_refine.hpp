#pragma once
// The pairs moved to their members' inertia, refined past the computed modes.
//
// Moving a pencil pair (s0, phi) to the root s of its Rayleigh functional
// s0 - s - s^2 phi^T G(s) phi keeps phi: exact to first order in what phi
// misses of the member's mode. Near pairs are solved together, but the
// condensed term s^2 G(s) phi also loads the structure in shapes the
// computed modes do not hold (a deck bar's stretching drives modes far above
// the range): left out, each frequency stays high by the energy of that
// load, parts in 1e7 where the planes near their reach. The refinement takes
// the residual r = (K - s M - s^2 G(s)) phi, its static-dynamic response
// e = -(K - s M)^-1 r off the modes near s, and moves the pair to the root
// of the Rayleigh functional of phi + e, whose error is second order in what
// e misses.
#include <cstddef>
#include <memory>
#include <vector>

#include "tavo/assembly/end_field_inertia.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis {

// Refines the pairs (`eigenvalues` ascending, `modes` normalised to `m`) that
// with_end_field_inertia left, where the shift their load beyond the modes
// would make is not negligible; the modes are replaced by phi + e (normalised
// to m again) and the pairs put ascending. `symbolic`: the eigen solver's
// analysis of K - s M on the union of the patterns, refactored on. Nothing
// where the mass has a low-rank term (`spin`) or a spun twist is condensed.
void refine_end_field_modes(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* spin,
                            const EndFieldInertia& inertia, std::vector<double>& eigenvalues,
                            std::vector<std::vector<double>>& modes,
                            const std::shared_ptr<const LdltSymbolic>& symbolic);

}  // namespace tavo::analysis
