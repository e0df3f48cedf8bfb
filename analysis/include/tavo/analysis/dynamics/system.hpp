#pragma once
// The matrices every dynamic analysis starts from: the model validated and
// numbered, its element records, the stiffness with the elastic support
// springs and the structural mass (the bars' consistent mass and the nodal
// masses), all sparse over the free equations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis {

// Lumped masses mx, my, mz and rotary inertias Ix, Iy, Iz of one node, in
// global axes like every other nodal quantity.
struct NodalMass {
  std::uint64_t node = 0;
  std::array<double, 6> m{};
};
// A full 6 x 6 nodal mass (row i, column j in DOF order, global axes).
struct NodalMassBlock {
  std::uint64_t node = 0;
  std::array<std::array<double, 6>, 6> m{};
};
// The masses a script puts on the nodes, lumped and in full blocks: every
// dynamic driver takes the same ones on top of the bars' consistent mass.
struct NodalMasses {
  std::span<const NodalMass> lumped;
  std::span<const NodalMassBlock> blocks;
};

struct DynamicSystem {
  IdMaps maps;
  DofMap dof_map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  SparseMatrix k;  // empty (0 x 0) when not asked for
  SparseMatrix m;
  // The mass is m - spin spin^T: the part of setting apart the turns of
  // joints tied only by torsion (without_unheld_spins) that large groups of
  // them keep as a low-rank term (n x r, sparse columns; none otherwise).
  SparseMatrix spin;
  // The bars' released unknowns K and M span after the nodes' equations
  // (build_modal_system; none, count 0, otherwise).
  ReleasedUnknowns released;
};

// What a ground motion along each of the six rigid-body motions r_d
// (rigid_motion; in the support frame at a node that has one) puts on the
// structure. The supports move with the ground, and with them the share of
// each bar's consistent mass (and of a nodal block) that couples their
// DOFs to the free ones: the inertia load of a unit ground acceleration is
// M r_d taken over every DOF the motion moves, M_ff r_f + M_fs r_s on the
// free equations and, on a released bar's unknowns (whose own influence is
// zero), their coupling with the bar's ends, held or free. Without it the
// participations, the base shears and the mass of a coarse drawing fall
// short: a simply supported beam drawn as two bars moved 37 % of its mass.
struct GroundInertia {
  // Per direction, over the pencil's equations (the nodes' free equations,
  // then the released unknowns): M r_d, the inertia force of a unit ground
  // acceleration with its sign turned.
  std::array<std::vector<double>, 6> load;
  // Per direction, r_d^T M r_d over every DOF the motion moves: the
  // structure's mass along d (kg; kg m2 about the global axes through the
  // origin for 3..5), the bars' whole mass whatever the drawing. What the
  // supports take directly, which no mode holds, is part of it.
  std::array<double, 6> total{};
  // Per direction, r_d over every DOF of the nodes (6 node + component),
  // held or free, in the support frames: the motion the bars' ends take,
  // which the members' inertia of bars left on their end values reads.
  std::array<std::vector<double>, 6> motion;
  // Whether load[d] is zero on every equation: the supports take all the
  // mass along d.
  bool held_only(std::size_t d) const;
};

// y += s u (u^T x), u n x r.
void add_outer_times(const SparseMatrix& u, double s, const double* x, double* y);
// y = (m - spin spin^T) x.
void mass_times(const SparseMatrix& m, const SparseMatrix& spin, const double* x, double* y);
// A low-rank term of no columns over n equations.
SparseMatrix no_spin(std::size_t n);
// The low-rank term when it has columns, else nothing: a term of none
// changes no product or solve, and is not worth a Woodbury correction.
inline const SparseMatrix* low_rank_term(const SparseMatrix* spin) { return spin && spin->cols > 0 ? spin : nullptr; }

// Solves with F - s u u^T, F factored (n x n) and u n x r, by Woodbury:
// y + W T^-1 u^T y with y = F^-1 x, W = F^-1 u and T = I / s - u^T W,
// r x r.
struct LessOuterSolve {
  const SparseMatrix* u = nullptr;
  DenseMatrix w;
  DenseMatrix t_inverse;
};
// F by Cholesky and s > 0; nothing when F - s u u^T is not
// positive-definite (T is not).
std::optional<LessOuterSolve> less_outer_solve(const LltFactor& f, const SparseMatrix& u, double s);
void solve_less_outer(const LltFactor& f, const LessOuterSolve& l, DenseMatrix& x);
// The Woodbury term alone: y += W T^-1 u^T y on each column of y = F^-1 x,
// whatever factor F was solved with.
void add_less_outer_term(const LessOuterSolve& l, DenseMatrix& y);

// The velocity of a node at `p` (global axes, 6 components) in the unit
// rigid-body motion `d` of the whole structure: 0..2 the translations dx, dy,
// dz, 3..5 the rotations rx, ry, rz about the global axes through the
// origin.
std::array<double, 6> rigid_motion(const Vec3& p, std::size_t d);

// M with the nodal masses added on the free DOFs (repeated entries add up),
// the lumped ones first, then the blocks; at a node with a support frame the
// mass, given in global axes, is turned into that frame (R^T M R) as the
// stiffness is, and a component along a blocked axis of the frame drops
// out. A node the model lacks is refused as "<driver>: nodal mass on missing
// node <id>". A mass so large that the structure's total mass in a
// rigid-body motion (rigid_motion) would be infinite is refused by its node,
// term and the largest value it could have; so is a mass on a joint rotation
// that nothing holds (DofMap::unheld), naming the turn.
Result<SparseMatrix, AnalysisError> add_nodal_masses(const SparseMatrix& m, const NodalMasses& masses,
                                                     const Model& model, const IdMaps& maps, const DofMap& map,
                                                     const SupportTransforms& transforms, std::string_view driver);

// The bars' mass m (over the nodes' equations, released unknowns after
// them) without the turns of joints that only their bars' torsion ties to
// one another (UnheldRotation::tied): with their bars those joints spin
// about the bars' axes at no frequency, a motion no mode or history holds.
// The modes are those mass-orthogonal to the turns, M' = M - M N (N^T M N)^+
// N^T M with N the turns (over the nodes' equations, the left-out DOF at
// zero): the same frequencies, shapes read with that DOF at zero. m itself
// when no such turn carries mass. Each group of turns that share no DOF
// with another's is set apart on its own: a group over at most 200
// equations as its block summed into m, a larger one as the low-rank term
// `spin` (M' = m - spin spin^T), which would fill m densely over them: one
// column a turn that carries mass, each a solve more with every factor the
// modes and histories make, whatever the count.
struct SpinFreeMass {
  SparseMatrix m;
  SparseMatrix spin;
};
Result<SpinFreeMass, AnalysisError> without_unheld_spins(SparseMatrix m,
                                                         const std::vector<ElementMatrices>& elements,
                                                         const DofMap& map, const SupportTransforms& transforms);

// The ground's inertia on a numbered structure: its bars' consistent mass
// (released unknowns `x`, those of its pencil; count 0 without) over its
// free DOFs and those its supports hold, the turns of joints nothing holds
// set apart as in without_unheld_spins, and `masses` on its free DOFs, as
// the modes take them (refused as add_nodal_masses refuses them).
Result<GroundInertia, AnalysisError> ground_inertia(const Model& model, const IdMaps& maps, const DofMap& map,
                                                    const SupportTransforms& transforms,
                                                    const std::vector<ElementMatrices>& elements,
                                                    const ReleasedUnknowns& x, const NodalMasses& masses,
                                                    std::string_view driver);
Result<GroundInertia, AnalysisError> ground_inertia(const Model& model, const DynamicSystem& sys,
                                                    const NodalMasses& masses, std::string_view driver);

// validate_model, number_dofs, support frames, element records, then the
// stiffness with the springs (when `with_stiffness`) and the mass: the bars'
// consistent mass plus `masses` (add_nodal_masses, whose refusal of a
// missing node names `driver`).
Result<DynamicSystem, AnalysisError> build_dynamic_system(const Model& model, bool with_stiffness = true,
                                                          const NodalMasses& masses = {},
                                                          std::string_view driver = {});
// The same with the bars' released end rotations as unknowns of their own
// after the nodes' equations (ReleasedUnknowns): a released end turns on its
// own in a mode, its member bending between its ends as a finer mesh would
// let it. K and M span them; the DOF map is the nodes', and the nodal masses
// sit on the nodes' equations.
// `bent`: per element, the planes whose member bends between its ends on
// its own though not released there (ReleasedUnknowns::bent); `along`, the
// motions along its axis and about it that do (ReleasedUnknowns::along).
Result<DynamicSystem, AnalysisError> build_modal_system(const Model& model, const NodalMasses& masses = {},
                                                        std::string_view driver = {},
                                                        std::span<const BarPlanes> bent = {},
                                                        std::span<const BarAlong> along = {});

// The structure's own stiffness as the static pipeline takes it: every
// Cholesky pivot positive and none the round-off of zero (its diagonal term
// with `released`, the released_diagonal of the nodes' equations). A
// mechanism inside the structure is refused as Model.solve refuses it, naming
// the same node and DOF. A stiffness that also spans released unknowns after
// the nodes' equations is checked on the nodes' equations.
Status<AnalysisError> check_no_mechanism(const Model& model, const DofMap& dofs, const SparseMatrix& k,
                                         std::span<const double> released);
// What the bars' end releases condensed out of the diagonal of the system's
// nodes' equations (released_diagonal).
std::vector<double> released_diagonal(const DynamicSystem& sys);

// Position of a node given by an unsigned id from a script (ids beyond the
// model's signed range are simply absent).
std::optional<std::size_t> node_position(const IdMaps& maps, std::uint64_t id);

// An assembly error as the drivers report it ("assembly error: ..."), and
// the refusals of the dynamic drivers themselves: its Unsupported variant.
AnalysisError assembly_failure(const AssemblyError& e);
AnalysisError dynamics_refusal(std::string text);
// A driver that builds forces, steps or modes from the mass, on a model with
// no mass on any free DOF: "<driver>: no mass on any free DOF (define ρ on
// the materials or give nodal masses)".
AnalysisError no_mass_refusal(std::string_view driver);
// The refusal of a driver whose sparse eigen solve failed: `lead` followed by
// the failure's detail. A solve that ran out of memory is refused as memory
// exhaustion, no fault of the model.
struct SparseEigenFailure;
AnalysisError sparse_eigen_refusal(std::string lead, const SparseEigenFailure& f);
// The refusal of a saved tangent whose free-DOF count is not the rebuilt
// working model's: it was saved on another structure.
AnalysisError tangent_provenance_mismatch(std::string_view driver, std::size_t saved, std::size_t rebuilt);

// y = A x (rows values written); a zero x entry multiplies nothing, so a
// stored non-finite value never turns a zero into NaN.
void mat_vec(const SparseMatrix& a, const double* x, double* y);

}  // namespace tavo::analysis
