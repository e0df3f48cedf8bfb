#pragma once
// Thin-walled cross-sections described by the mid-line of their walls: nodes
// in the bar's local (y, z) plane, straight branches of constant thickness and
// closed cells (counter-clockwise loops of branches). `compute` gives the
// section properties a bar element needs (area, inertias, St-Venant torsion,
// shear centre, reduced shear sections) plus the warping constant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::thinwall {

struct TwNode {
  double y = 0.0;
  double z = 0.0;
};

// A straight wall of thickness t from node a to node b.
struct TwBranch {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  double t = 0.0;
};

// One edge of a cell: its branch, run from a to b when sign >= 0 and from b to
// a when sign < 0. Only the sign of `sign` matters.
struct TwEdge {
  std::uint64_t branch = 0;
  std::int8_t sign = 1;
};

struct TwCell {
  std::vector<TwEdge> edges;
};

// The mid-line graph. It only grows; nothing is checked on insertion, so a
// bad entry is reported by the next compute().
struct ThinWallSection {
  std::vector<TwNode> nodes;
  std::vector<TwBranch> branches;
  std::vector<TwCell> cells;

  std::size_t add_node(double y, double z) {
    nodes.push_back({y, z});
    return nodes.size() - 1;
  }
  std::size_t add_branch(std::uint64_t a, std::uint64_t b, double t) {
    branches.push_back({a, b, t});
    return branches.size() - 1;
  }
  std::size_t add_cell(std::vector<TwEdge> edges) {
    cells.push_back({std::move(edges)});
    return cells.size() - 1;
  }
};

struct ThinWallProperties {
  std::optional<double> a_sy;  // reduced shear section along y; absent = shear ignored
  std::optional<double> a_sz;  // the same along z
  double area = 0.0;
  double y_c = 0.0, z_c = 0.0;  // centroid in the input frame
  double iy = 0.0;              // integral of (z - z_c)^2 dA
  double iz = 0.0;              // integral of (y - y_c)^2 dA
  double iyz = 0.0;             // integral of (y - y_c)(z - z_c) dA
  double angle = 0.0;           // principal direction of i1, radians from +y toward +z
  double i1 = 0.0, i2 = 0.0;    // principal inertias, i1 >= i2
  double j = 0.0;               // St-Venant torsion constant
  double y_sc = 0.0, z_sc = 0.0;  // shear centre, offset from the centroid
  double i_w = 0.0;             // warping constant about the shear centre
  double vy = 0.0, wy = 0.0, vz = 0.0, wz = 0.0;  // extreme mid-line fibres from the centroid
};

// ------------------------------------------------------------------ errors

struct NonFiniteInput {
  std::string what;
};
struct MissingNode {
  std::size_t branch;
  std::uint64_t node;
};
struct MissingBranch {
  std::size_t cell;
  std::uint64_t branch;
};
struct NonPositiveThickness {
  std::size_t branch;
  double t;
};
struct ZeroLengthBranch {
  std::size_t branch;
};
struct NoBranches {};
struct CellNotClosed {
  std::size_t cell;
};
struct NonPositiveCellArea {
  std::size_t cell;
  double area;
};
struct SingularMultiCell {};
struct NonFiniteResal {
  std::string what;
};
// The wall graph closes more independent loops than there are cells: the
// shear flow around an undeclared loop is unknown, so no closed-section
// number can be given for it.
struct UndeclaredLoop {
  std::size_t loops;
  std::size_t cells;
};

using ThinWallError =
    std::variant<NonFiniteInput, MissingNode, MissingBranch, NonPositiveThickness, ZeroLengthBranch,
                 NoBranches, CellNotClosed, NonPositiveCellArea, SingularMultiCell, NonFiniteResal,
                 UndeclaredLoop>;

std::string to_string(const ThinWallError& e);

// ------------------------------------------------------------------ operations

// All properties of the section, or the first error met (validation, area,
// torsion, sectorial coordinates, warping, shear sections, in that order).
Result<ThinWallProperties, ThinWallError> compute(const ThinWallSection& s);

// One inclined flange of a variable-depth girder.
struct ResalFlange {
  double area = 0.0;       // chord area
  double tan_alpha = 0.0;  // slope dh/dx of the flange
  double sigma = 0.0;      // normal stress at its centroid, tension positive
};
struct ResalResult {
  double delta_v = 0.0;          // shear carried by the inclined flanges
  double v_web = 0.0;            // what is left for the web
  std::optional<double> factor;  // delta_v / v_applied; absent for v_applied == 0
};

// Resal correction of the web shear of a variable-depth girder.
Result<ResalResult, ThinWallError> resal(double v_applied, const std::vector<ResalFlange>& flanges);

}  // namespace tavo::thinwall
