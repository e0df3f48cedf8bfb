// Graph validation, area, centroid, second moments and principal axes, the
// spanning forest of the wall graph, and the compute() pipeline.
#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::thinwall {

namespace {
struct Display {
  std::string operator()(const NonFiniteInput& e) const { return "non-finite input: " + e.what; }
  std::string operator()(const MissingNode& e) const {
    return "branch " + std::to_string(e.branch) + " references missing node " +
           std::to_string(e.node);
  }
  std::string operator()(const MissingBranch& e) const {
    return "cell " + std::to_string(e.cell) + " references missing branch " +
           std::to_string(e.branch);
  }
  std::string operator()(const NonPositiveThickness& e) const {
    return "branch " + std::to_string(e.branch) + " has non-positive thickness " +
           fmt::shortest(e.t);
  }
  std::string operator()(const ZeroLengthBranch& e) const {
    return "branch " + std::to_string(e.branch) + " has zero length";
  }
  std::string operator()(const NoBranches&) const { return "wall graph has no branches"; }
  std::string operator()(const CellNotClosed& e) const {
    return "cell " + std::to_string(e.cell) + " does not close";
  }
  std::string operator()(const NonPositiveCellArea& e) const {
    return "cell " + std::to_string(e.cell) + " has non-positive enclosed area " +
           fmt::shortest(e.area);
  }
  std::string operator()(const SingularMultiCell&) const {
    return "multi-cell torsion system is singular";
  }
  std::string operator()(const NonFiniteResal& e) const {
    return "non-finite Resal quantity: " + e.what;
  }
  std::string operator()(const UndeclaredLoop& e) const {
    return "wall graph closes " + std::to_string(e.loops) +
           " independent loop(s) but declares " + std::to_string(e.cells) +
           " cell(s): every closed loop of walls must be declared as a cell";
  }
};
}  // namespace

std::string to_string(const ThinWallError& e) { return std::visit(Display{}, e); }

namespace detail {

R<double> cell_enclosed_area(const ThinWallSection& s, std::size_t c) {
  const auto& edges = s.cells[c].edges;
  if (edges.size() < 2) return fail(CellNotClosed{c});
  // Walk the node loop edge by edge; nodes are joined by index only.
  std::size_t first = 0, prev = 0;
  double twice = 0.0;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const TwBranch& br = s.branches[edges[k].branch];
    const bool fwd = edges[k].sign >= 0;
    const std::size_t from = fwd ? br.a : br.b, to = fwd ? br.b : br.a;
    if (k == 0)
      first = from;
    else if (from != prev)
      return fail(CellNotClosed{c});
    const TwNode& p = s.nodes[from];
    const TwNode& q = s.nodes[to];
    twice += p.y * q.z - q.y * p.z;
    prev = to;
  }
  if (prev != first) return fail(CellNotClosed{c});
  const double area = 0.5 * twice;
  if (!(std::isfinite(area) && area > 0.0)) return fail(NonPositiveCellArea{c, area});
  return area;
}

R<std::vector<double>> validate(const ThinWallSection& s) {
  if (s.branches.empty()) return fail(NoBranches{});
  for (const TwNode& n : s.nodes) {
    if (!std::isfinite(n.y)) return fail(NonFiniteInput{"node.y"});
    if (!std::isfinite(n.z)) return fail(NonFiniteInput{"node.z"});
  }
  const std::size_t nn = s.nodes.size();
  std::vector<double> len(s.branches.size());
  for (std::size_t i = 0; i < s.branches.size(); ++i) {
    const TwBranch& b = s.branches[i];
    if (b.a >= nn) return fail(MissingNode{i, b.a});
    if (b.b >= nn) return fail(MissingNode{i, b.b});
    if (!std::isfinite(b.t)) return fail(NonFiniteInput{"branch.thickness"});
    if (!(b.t > 0.0)) return fail(NonPositiveThickness{i, b.t});
    const double dy = s.nodes[b.b].y - s.nodes[b.a].y;
    const double dz = s.nodes[b.b].z - s.nodes[b.a].z;
    const double l2 = dy * dy + dz * dz;
    if (l2 == 0.0) return fail(ZeroLengthBranch{i});
    len[i] = std::sqrt(l2);
  }
  for (std::size_t c = 0; c < s.cells.size(); ++c) {
    for (const TwEdge& e : s.cells[c].edges)
      if (e.branch >= s.branches.size()) return fail(MissingBranch{c, e.branch});
    TAVO_TRY([[maybe_unused]] double area, cell_enclosed_area(s, c));
  }
  return len;
}

R<Inertia> area_and_inertia(const ThinWallSection& s, const std::vector<double>& len) {
  // Mid-line strips with coordinates linear along each branch: the integrals
  // below are exact for them. They are accumulated about a point of the
  // section (the start of branch 0), not the input origin, so that a section
  // drawn far from its origin loses no digits in the shift to the centroid.
  const double ry = s.nodes[s.branches[0].a].y, rz = s.nodes[s.branches[0].a].z;
  double a = 0, sy = 0, sz = 0, syy = 0, szz = 0, syz = 0;
  for (std::size_t i = 0; i < s.branches.size(); ++i) {
    const TwBranch& b = s.branches[i];
    const double ya = s.nodes[b.a].y - ry, za = s.nodes[b.a].z - rz;
    const double yb = s.nodes[b.b].y - ry, zb = s.nodes[b.b].z - rz;
    const double da = b.t * len[i];
    a += da;
    sy += da * (ya + yb) / 2;
    sz += da * (za + zb) / 2;
    syy += da * (ya * ya + ya * yb + yb * yb) / 3;
    szz += da * (za * za + za * zb + zb * zb) / 3;
    syz += da * (2 * ya * za + ya * zb + yb * za + 2 * yb * zb) / 6;
  }
  if (!(std::isfinite(a) && a > 0.0)) return fail(NonFiniteInput{"area"});
  Inertia in;
  in.area = a;
  const double dy = sy / a, dz = sz / a;
  in.y_c = ry + dy;
  in.z_c = rz + dz;
  in.iz = syy - a * dy * dy;
  in.iy = szz - a * dz * dz;
  in.iyz = syz - a * dy * dz;
  return in;
}

std::size_t Forest::loops() const {
  // Cycle rank of the graph: branches - nodes + connected parts.
  return n_branches + components - order.size();
}

Forest spanning_forest(const ThinWallSection& s) {
  const std::size_t nn = s.nodes.size(), nb = s.branches.size();
  // Adjacency in compressed form, each branch entered at both of its ends in
  // branch order.
  std::vector<std::size_t> start(nn + 1, 0);
  for (const TwBranch& b : s.branches) {
    ++start[b.a + 1];
    ++start[b.b + 1];
  }
  for (std::size_t v = 0; v < nn; ++v) start[v + 1] += start[v];
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  std::vector<std::size_t> adj_branch(2 * nb), adj_other(2 * nb);
  for (std::size_t i = 0; i < nb; ++i) {
    const TwBranch& b = s.branches[i];
    adj_branch[fill[b.a]] = i;
    adj_other[fill[b.a]++] = b.b;
    adj_branch[fill[b.b]] = i;
    adj_other[fill[b.b]++] = b.a;
  }

  Forest f;
  f.n_branches = nb;
  f.order.reserve(nn);
  f.parent.assign(nn, npos);
  f.parent_branch.assign(nn, npos);
  f.is_tree_branch.assign(nb, 0);
  std::vector<char> marked(nn, 0);
  std::vector<std::size_t> stack;
  stack.reserve(nn);
  for (std::size_t root = 0; root < nn; ++root) {
    if (marked[root]) continue;
    ++f.components;
    marked[root] = 1;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      f.order.push_back(v);
      for (std::size_t k = start[v]; k < start[v + 1]; ++k) {
        const std::size_t o = adj_other[k];
        if (marked[o]) continue;
        marked[o] = 1;
        f.parent[o] = v;
        f.parent_branch[o] = adj_branch[k];
        f.is_tree_branch[adj_branch[k]] = 1;
        stack.push_back(o);
      }
    }
  }
  return f;
}

}  // namespace detail

Result<ThinWallProperties, ThinWallError> compute(const ThinWallSection& s) {
  using namespace detail;
  TAVO_TRY(std::vector<double> len, validate(s));
  TAVO_TRY(Inertia in, area_and_inertia(s, len));

  ThinWallProperties p;
  p.area = in.area;
  p.y_c = in.y_c;
  p.z_c = in.z_c;
  p.iy = in.iy;
  p.iz = in.iz;
  p.iyz = in.iyz;
  // Principal axes: eigen-directions of [[iz, iyz], [iyz, iy]]; `angle` is the
  // direction of the eigenvector of i1.
  // A product of inertia (or a difference of inertias) at rounding level is
  // zero: otherwise a symmetric section would get +pi/2 or -pi/2, or 0 or
  // pi/2, from the order in which its walls were summed.
  const double noise = 1e-12 * (in.iy + in.iz);
  const double num = std::abs(in.iyz) <= noise ? 0.0 : 2 * in.iyz;
  const double den = num == 0.0 && std::abs(in.iz - in.iy) <= noise ? 0.0 : in.iz - in.iy;
  p.angle = 0.5 * std::atan2(num, den);
  const double m = (in.iy + in.iz) / 2;
  const double r = std::sqrt(((in.iy - in.iz) / 2) * ((in.iy - in.iz) / 2) + in.iyz * in.iyz);
  p.i1 = m + r;
  p.i2 = m - r;

  const Forest forest = spanning_forest(s);
  TAVO_TRY(Torsion tor, torsion(s, len, forest));
  p.j = tor.j;
  TAVO_TRY(Sectorial sec, shear_centre_and_warping(s, len, in, forest, tor));
  p.y_sc = sec.y_sc;
  p.z_sc = sec.z_sc;
  p.i_w = sec.i_w;
  TAVO_TRY(p.a_sz, shear_area(s, len, in, forest, tor, ShearDir::Z));
  TAVO_TRY(p.a_sy, shear_area(s, len, in, forest, tor, ShearDir::Y));

  // Extreme fibres at the mid-line nodes, along the input axes.
  for (const TwNode& n : s.nodes) {
    p.vy = std::max(p.vy, n.y - p.y_c);
    p.wy = std::max(p.wy, p.y_c - n.y);
    p.vz = std::max(p.vz, n.z - p.z_c);
    p.wz = std::max(p.wz, p.z_c - n.z);
  }
  return p;
}

}  // namespace tavo::thinwall
