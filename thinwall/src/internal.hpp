#pragma once
// Stages of ThinWallSection compute, shared between the source files of the
// thin-walled section library.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavo/thinwall/thinwall.hpp"

namespace tavo::thinwall::detail {

template <class T>
using R = Result<T, ThinWallError>;

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// +1 when an edge runs its branch from a to b, -1 when from b to a.
inline int edge_dir(std::int8_t sign) { return sign < 0 ? -1 : 1; }

// Validation of the graph: structure, finiteness, thickness, lengths, cell
// closure and cell areas. Returns the branch lengths.
R<std::vector<double>> validate(const ThinWallSection& s);

// Enclosed area of a cell by the shoelace rule over its node loop (positive
// counter-clockwise), or CellNotClosed / NonPositiveCellArea.
R<double> cell_enclosed_area(const ThinWallSection& s, std::size_t cell);

struct Inertia {
  double area = 0.0, y_c = 0.0, z_c = 0.0;
  double iy = 0.0, iz = 0.0, iyz = 0.0;
};
R<Inertia> area_and_inertia(const ThinWallSection& s, const std::vector<double>& len);

// Spanning forest of the wall graph, grown by depth-first search from node 0
// first, then from every node not yet reached. A parent always precedes its
// children in `order`.
struct Forest {
  std::vector<std::size_t> order;          // visiting order, all nodes
  std::vector<std::size_t> parent;         // parent node, npos for a root
  std::vector<std::size_t> parent_branch;  // branch to the parent, npos for a root
  std::vector<char> is_tree_branch;        // per branch
  std::size_t components = 0;
  std::size_t loops() const;               // independent closed loops of the graph
  std::size_t n_branches = 0;
};
Forest spanning_forest(const ThinWallSection& s);

// Net orientation of every cell along every branch (+1 a->b, -1 b->a, 0 when
// the cell runs it both ways or not at all), compressed per branch.
struct CellIncidence {
  // per branch w, entries [start[w], start[w+1]) of (cell, sigma)
  std::vector<std::size_t> start;
  std::vector<std::size_t> cell;
  std::vector<int> sigma;
};
CellIncidence cell_incidence(const ThinWallSection& s);

// The cell compatibility matrix K (K[i][k] = sum over branches of
// sigma_i * sigma_k * L/t) factored as L D L^T; small and dense.
struct CellSystem {
  std::size_t n = 0;
  std::vector<double> f;  // n x n, unit lower factor below the diagonal, D on it
  void solve(std::vector<double>& x) const;
};

struct Torsion {
  double j = 0.0;
  // Net St-Venant shear flow of every branch, counted from a to b, for a unit
  // G * rate of twist (zero in walls outside every cell).
  std::vector<double> flow;
  CellSystem system;
  CellIncidence incidence;
};
R<Torsion> torsion(const ThinWallSection& s, const std::vector<double>& len, const Forest& forest);

struct Sectorial {
  double y_sc = 0.0, z_sc = 0.0, i_w = 0.0;
};
R<Sectorial> shear_centre_and_warping(const ThinWallSection& s, const std::vector<double>& len,
                                      const Inertia& in, const Forest& forest, const Torsion& tor);

enum class ShearDir { Y, Z };
R<std::optional<double>> shear_area(const ThinWallSection& s, const std::vector<double>& len,
                                    const Inertia& in, const Forest& forest, const Torsion& tor,
                                    ShearDir dir);

}  // namespace tavo::thinwall::detail
