/*
 * Numbers the free displacement components of a model as equations, and carries nodal vectors and
 * bar matrices between global axes and the turned axes of supports. Full vectors hold six slots a
 * node, component c of node n at 6 * n + c, while a DofMap gives each slot its equation or
 * nothing. The support transforms are indexed by the same node positions and hold a matrix only
 * where a support has its own frame. The bar helpers at the end gather and scatter twelve values
 * by that layout, first node before second.
 */
#include "tavo/assembly/dofs.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tavo/assembly/joints.hpp"

namespace tavo {

// The visitor has one overload for each alternative and no catch-all, so an alternative added to
// AssemblyError must get its text here.
std::string to_string(const AssemblyError& e) {
  struct V {
    std::string operator()(const assembly_error::BadReference& x) const { return "bad reference: " + x.text; }
    std::string operator()(const assembly_error::Unsupported& x) const { return "unsupported: " + x.text; }
    std::string operator()(const assembly_error::SparseBuild& x) const { return "sparse build failed: " + x.text; }
  };
  return std::visit(V{}, e);
}

assembly_error::SparseBuild sparse_build_failure(SparseBuildError e) { return {std::move(e.text), e.kind}; }

// Relies on sparse_build_failure keeping the kind beside the text; an error of another alternative
// gives false.
bool memory_exhausted(const AssemblyError& e) {
  const auto* build = std::get_if<assembly_error::SparseBuild>(&e);
  return build && build->kind == SparseBuildError::Kind::OutOfMemory;
}

// Lists the first equation of each node that has one, then n_free as the closing bound. With three
// nodes having 6, 0 and 3 equations the result is {0, 6, 9}: the middle node leaves no entry, so
// an index here is not a node position.
std::vector<std::size_t> node_equation_runs(const DofMap& map) {
  std::vector<std::size_t> runs;
  runs.reserve(map.n_nodes + 1);
  for (std::size_t node = 0; node < map.n_nodes; ++node)
    for (std::size_t c = 0; c < map.dofs_per_node; ++c)
      if (const auto& e = map.dofs[node * map.dofs_per_node + c]) {
        runs.push_back(*e);
        break;
      }
  runs.push_back(map.n_free);
  return runs;
}

namespace {

// The full-layout DOFs the supports block.
Result<std::vector<bool>, AssemblyError> support_blocked(const Model& m, const IdMaps& maps) {
  // Flags are only ever set, so several supports on one node add up.
  std::vector<bool> held(6 * m.nodes.size(), false);
  for (const Support& s : m.supports) {
    const auto pos = maps.nodes.find(s.node);
    if (!pos) return fail(assembly_error::BadReference{"support node " + std::to_string(s.node)});
    for (std::size_t c = 0; c < 6; ++c)
      if (s.blocked[c]) held[6 * *pos + c] = true;
  }
  return held;
}

}  // namespace

Result<DofMap, AssemblyError> number_dofs(const Model& m, const IdMaps& maps) {
  const std::size_t nn = m.nodes.size();
  TAVO_TRY(std::vector<bool> blocked, support_blocked(m, maps));
  const auto active = active_dofs(m.option);
  for (std::size_t i = 0; i < nn; ++i)
    for (std::size_t c = 0; c < 6; ++c)
      if (!active[c]) blocked[6 * i + c] = true;
  DofMap map;
  // Runs after the supports and the inactive components are merged, since it is handed the
  // combined flags. What it finds is blocked before counting, so those rotations get no equation
  // but stay listed in map.unheld.
  map.unheld = unheld_joint_rotations(m, maps, blocked);
  for (const UnheldRotation& r : map.unheld) blocked[r.dof] = true;
  map.n_nodes = nn;
  map.dofs.assign(6 * nn, std::nullopt);
  std::size_t next = 0;
  // Equations follow slot order without gaps: if only slots 0 and 1 of a single node are blocked,
  // slots 2 to 5 become equations 0 to 3 and n_free is 4.
  for (std::size_t n = 0; n < 6 * nn; ++n)
    if (!blocked[n]) map.dofs[n] = next++;
  map.n_free = next;
  return map;
}

// Numbers the free slots of `map` together with the active ones that supports hold. The count
// restarts at zero, so an equation number from `map` is not valid in the result: with slot 0 held
// and slot 1 free, slot 1 moves from equation 0 to 1.
Result<DofMap, AssemblyError> number_dofs_with_supports(const Model& m, const IdMaps& maps, const DofMap& map) {
  TAVO_TRY(const std::vector<bool> held, support_blocked(m, maps));
  if (held.size() != map.dofs.size())
    throw std::logic_error("number_dofs_with_supports: the numbering is not the model's");
  const auto active = active_dofs(m.option);
  DofMap out;
  out.n_nodes = map.n_nodes;
  out.unheld = map.unheld;
  out.dofs.assign(map.dofs.size(), std::nullopt);
  std::size_t next = 0;
  for (std::size_t g = 0; g < map.dofs.size(); ++g)
    if (map.dofs[g] || (held[g] && active[g % 6])) out.dofs[g] = next++;
  out.n_free = next;
  return out;
}

// Turns by rot_alpha radians about the third axis, with the same 3 x 3 block for translations and
// rotations. Storage is row by row, and the columns are the support axes in global components: at
// a quarter turn the first column is (0, 1, 0).
Mat6 support_frame_rotation(double rot_alpha) {
  const double c = std::cos(rot_alpha), sn = std::sin(rot_alpha);
  Mat6 r{};
  for (int b = 0; b < 2; ++b) {
    const int o = 3 * b;
    r[6 * (o + 0) + o + 0] = c;
    r[6 * (o + 0) + o + 1] = -sn;
    r[6 * (o + 1) + o + 0] = sn;
    r[6 * (o + 1) + o + 1] = c;
    r[6 * (o + 2) + o + 2] = 1.0;
  }
  return r;
}

SupportTransforms support_node_transforms(const Model& m, const IdMaps& maps) {
  SupportTransforms t(m.nodes.size());
  for (const Support& s : m.supports) {
    // The dereference of rot_alpha below depends on this test.
    if (!has_support_frame(s)) continue;
    const auto pos = maps.nodes.find(s.node);
    // An unknown node is passed over here; number_dofs reports it as a bad reference.
    if (!pos) continue;
    t[*pos] = support_frame_rotation(*s.rot_alpha);
  }
  return t;
}

namespace {

// A position past the end counts as a node without a frame, so an empty list means no frames at
// all. The pointer refers into `transforms` and lasts only as long as that list is unchanged.
const Mat6* frame_at(const SupportTransforms& transforms, std::size_t node) {
  return node < transforms.size() && transforms[node] ? &*transforms[node] : nullptr;
}

// R x, or R^T x when `transposed`; x itself at a node without a frame.
std::array<double, 6> turn(const SupportTransforms& transforms, std::size_t node, const double* x, bool transposed) {
  std::array<double, 6> v{};
  const Mat6* t = frame_at(transforms, node);
  if (!t) {
    std::copy(x, x + 6, v.begin());
    return v;
  }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < 6; ++k) v[i] += (*t)[transposed ? 6 * k + i : 6 * i + k] * x[k];
  return v;
}

}  // namespace

// R is orthogonal, so its transpose undoes to_global_axes. At a quarter turn the global vector (1,
// 0, 0) becomes (0, -1, 0).
std::array<double, 6> to_support_axes(const SupportTransforms& transforms, std::size_t node, const double* global) {
  return turn(transforms, node, global, true);
}

std::array<double, 6> to_global_axes(const SupportTransforms& transforms, std::size_t node, const double* support) {
  return turn(transforms, node, support, false);
}

void full_to_global_axes(const SupportTransforms& transforms, std::size_t n_nodes, std::span<double> full) {
  for (std::size_t n = 0; n < transforms.size() && n < n_nodes && 6 * n + 6 <= full.size(); ++n) {
    if (!transforms[n]) continue;
    // The turned values come back in a separate array, which lets the slots they were read from be
    // overwritten.
    const std::array<double, 6> g = to_global_axes(transforms, n, &full[6 * n]);
    std::copy(g.begin(), g.end(), full.begin() + 6 * n);
  }
}

namespace {

// Row (`row`) or column `comp` of R; the unit vector along `comp` at a node
// without a frame.
std::array<double, 6> frame_line(const SupportTransforms& transforms, std::size_t node, std::size_t comp, bool row) {
  std::array<double, 6> v{};
  const Mat6* t = frame_at(transforms, node);
  for (std::size_t k = 0; k < 6; ++k) v[k] = t ? (*t)[row ? 6 * comp + k : 6 * k + comp] : (k == comp ? 1.0 : 0.0);
  return v;
}

}  // namespace

std::array<double, 6> support_share(const SupportTransforms& transforms, std::size_t node, std::size_t comp) {
  return frame_line(transforms, node, comp, true);
}

std::array<double, 6> support_axis(const SupportTransforms& transforms, std::size_t node, std::size_t comp) {
  return frame_line(transforms, node, comp, false);
}

namespace {

// True when the 6 x 6 has zero off-diagonal 3 x 3 blocks (every support frame
// made here does), so the 12 x 12 congruence can run block by block.
bool block_diagonal(const Mat6& r) {
  // Exact comparison with zero is enough, because support_frame_rotation never writes to these
  // blocks after clearing them.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (r[6 * i + 3 + j] != 0.0 || r[6 * (3 + i) + j] != 0.0) return false;
  return true;
}

Mat3 sub3(const Mat6& r, int o) {
  Mat3 b;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[3 * i + j] = r[6 * (o + i) + o + j];
  return b;
}

}  // namespace

// Takes a stiffness in global axes and returns it in support axes at each framed end. Unlike
// frame_at, it throws on a position past the list, so `transforms` must cover both nodes even when
// no support has a frame.
Mat12 rotate_element_to_supports(const Mat12& k, const SupportTransforms& transforms, std::size_t node_or,
                                 std::size_t node_ex) {
  if (node_or >= transforms.size() || node_ex >= transforms.size())
    throw std::logic_error("rotate_element_to_supports: node position beyond the support transforms");
  const auto& t1 = transforms[node_or];
  const auto& t2 = transforms[node_ex];
  if (!t1 && !t2) return k;
  if ((!t1 || block_diagonal(*t1)) && (!t2 || block_diagonal(*t2))) {
    // `blocks` points into this array; the entries of an end without a frame stay null.
    Mat3 b[4];
    std::array<const Mat3*, 4> blocks{nullptr, nullptr, nullptr, nullptr};
    if (t1) {
      b[0] = sub3(*t1, 0);
      b[1] = sub3(*t1, 3);
      blocks[0] = &b[0];
      blocks[1] = &b[1];
    }
    if (t2) {
      b[2] = sub3(*t2, 0);
      b[3] = sub3(*t2, 3);
      blocks[2] = &b[2];
      blocks[3] = &b[3];
    }
    return block_congruence(k, blocks);
  }
  // General path: each end's R sits on the diagonal, with the identity at an end without a frame.
  Mat12 t{};
  for (int e = 0; e < 2; ++e) {
    const auto& te = e == 0 ? t1 : t2;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) t[12 * (6 * e + i) + 6 * e + j] = te ? (*te)[6 * i + j] : (i == j ? 1.0 : 0.0);
  }
  return congruence_12x12(k, t);
}

std::array<std::optional<std::size_t>, 12> element_dof_entries(const std::vector<std::optional<std::size_t>>& dofs,
                                                               const std::array<std::size_t, 12>& global) {
  std::array<std::optional<std::size_t>, 12> out;
  for (int i = 0; i < 12; ++i) {
    if (global[i] >= dofs.size()) throw std::logic_error("element_dof_entries: DOF number beyond the map");
    out[i] = dofs[global[i]];
  }
  return out;
}

// Nodes 2 and 5 give slots 12 to 17, then 30 to 35.
std::array<std::size_t, 12> bar_global_dofs(std::size_t node_or, std::size_t node_ex) {
  std::array<std::size_t, 12> g;
  for (std::size_t c = 0; c < 6; ++c) {
    g[c] = 6 * node_or + c;
    g[6 + c] = 6 * node_ex + c;
  }
  return g;
}

// The stride may exceed six, in which case the node's further values are skipped: with seven a
// node, node 2 is read from 14 to 19. Indexing is unchecked, so `full` must reach both nodes.
Vec12 bar_node_values(std::span<const double> full, std::size_t node_or, std::size_t node_ex,
                      std::size_t dofs_per_node) {
  Vec12 u;
  for (std::size_t k = 0; k < 6; ++k) {
    u[k] = full[dofs_per_node * node_or + k];
    u[6 + k] = full[dofs_per_node * node_ex + k];
  }
  return u;
}

// Adds rather than assigns, so bars meeting at a node accumulate; the stride here is fixed at six.
void add_bar_node_values(std::span<double> full, std::size_t node_or, std::size_t node_ex, const Vec12& f) {
  for (std::size_t k = 0; k < 6; ++k) {
    full[6 * node_or + k] += f[k];
    full[6 * node_ex + k] += f[6 + k];
  }
}

}  // namespace tavo
