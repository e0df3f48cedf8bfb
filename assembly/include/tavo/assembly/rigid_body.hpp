#pragma once
// Whether each connected part of a structure is held against moving as a
// rigid body, decided from the geometry of what holds it rather than from the
// size of a pivot, which rounding makes zero, negative or small and positive
// depending on the sections, the material and the mesh.
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/validate.hpp"

namespace tavo {

// Refuses a model in which a part (nodes joined by bars or cables, whatever
// the bars' end releases: a hinge frees a motion inside the part, never one
// of the whole) can move as a rigid body, among the motions its structure
// option keeps, that no support, elastic support or Winkler bed resists.
// Blocked DOFs hold as the linear drivers hold them: unilateral ones
// included, in the node's support frame. A cable counts as a rigid tie, so a
// part anchored through one is never refused here. Restraint directions that
// leave the span of the others by less than the geometry resolution add
// nothing to it. The error names the part's first node in model order and its
// DOF (support frame) that the free motion moves most, the translation before
// the rotation on a tie.
Status<ModelError> check_rigid_body_restraint(const Model& m, const IdMaps& maps);

}  // namespace tavo
