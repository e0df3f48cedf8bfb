// Reduced shear sections from the shear-flow energy, and the Resal correction
// of the web shear of a variable-depth girder.
//
// Under a shear force V along z the flow in the walls is V * Q / iy, Q being
// the first moment of the walls cut off (uncoupled formula: the product of
// inertia is not used). The reduced section is the area that stores the same
// energy under a uniform stress: A_s = iy^2 / sum of integral Q^2 / t ds.
// Closed cells are cut open at the chords of the spanning forest, and the
// circulating flow of every cell is then restored from the condition that the
// cells do not twist.
#include <cmath>

#include "internal.hpp"

namespace tavo::thinwall::detail {

namespace {

// Integral of Q^2 / t along a wall where Q(xi) = q0 + t L (c0 xi + (c1 - c0) xi^2 / 2);
// Boole's rule is exact for this quartic.
double branch_energy(double q0, double c0, double c1, double t, double l) {
  const double tl = t * l;
  auto q = [&](double x) { return q0 + tl * (c0 * x + (c1 - c0) * x * x / 2); };
  const double q1 = q(0.25), q2 = q(0.5), q3 = q(0.75), q4 = q(1.0);
  const double sum = 7 * q0 * q0 + 32 * q1 * q1 + 12 * q2 * q2 + 32 * q3 * q3 + 7 * q4 * q4;
  return sum * (2.0 / 45.0) * 0.25 * l / t;
}

}  // namespace

R<std::optional<double>> shear_area(const ThinWallSection& s, const std::vector<double>& len,
                                    const Inertia& in, const Forest& forest, const Torsion& tor,
                                    ShearDir dir) {
  const bool along_z = dir == ShearDir::Z;
  const double x = along_z ? in.iy : in.iz;
  if (!std::isfinite(x)) return fail(NonFiniteInput{"shear inertia"});
  // Practically no bending stiffness in this plane: the bar element then
  // ignores shear deformation there.
  if (x <= 1e-12 * (in.iy + in.iz)) return std::optional<double>{};
  if (forest.components != 1) return fail(NonFiniteInput{"shear first-moment (disconnected graph)"});

  const std::size_t nn = s.nodes.size(), nb = s.branches.size();
  std::vector<double> c(nn);
  for (std::size_t v = 0; v < nn; ++v)
    c[v] = along_z ? s.nodes[v].z - in.z_c : s.nodes[v].y - in.y_c;

  // qa[w]: Q at the a end of branch w, counted from a to b.
  std::vector<double> dq(nb), qa(nb, 0.0), acc(nn, 0.0);
  for (std::size_t w = 0; w < nb; ++w) {
    const TwBranch& b = s.branches[w];
    dq[w] = b.t * len[w] * (c[b.a] + c[b.b]) / 2;
    if (!forest.is_tree_branch[w]) {
      // A chord is cut at its b end (a free edge) and hangs from node a.
      acc[b.a] += dq[w];
      qa[w] = -dq[w];
    }
  }
  // Sub-trees from the leaves up: what flows out of v toward its parent is the
  // first moment of everything hanging from v.
  for (std::size_t k = forest.order.size(); k-- > 1;) {
    const std::size_t v = forest.order[k];
    const std::size_t w = forest.parent_branch[v];
    acc[forest.parent[v]] += acc[v] + dq[w];
    qa[w] = v == s.branches[w].a ? acc[v] : -(acc[v] + dq[w]);
  }

  if (tor.system.n > 0) {
    // Circulating flows x of the cells: no cell twists, i.e. for every cell
    // sum over its walls of sigma * integral (Q + flows) / t ds = 0.
    const CellIncidence& inc = tor.incidence;
    std::vector<double> rhs(tor.system.n, 0.0);
    for (std::size_t w = 0; w < nb; ++w) {
      if (inc.start[w] == inc.start[w + 1]) continue;
      const TwBranch& b = s.branches[w];
      const double mean = qa[w] + b.t * len[w] * (2 * c[b.a] + c[b.b]) / 6;
      const double lt = len[w] / b.t;
      for (std::size_t p = inc.start[w]; p < inc.start[w + 1]; ++p)
        rhs[inc.cell[p]] -= inc.sigma[p] * lt * mean;
    }
    tor.system.solve(rhs);
    for (std::size_t w = 0; w < nb; ++w)
      for (std::size_t p = inc.start[w]; p < inc.start[w + 1]; ++p)
        qa[w] += inc.sigma[p] * rhs[inc.cell[p]];
  }

  double e = 0.0;
  for (std::size_t w = 0; w < nb; ++w) {
    const TwBranch& b = s.branches[w];
    e += branch_energy(qa[w], c[b.a], c[b.b], b.t, len[w]);
  }
  if (!(std::isfinite(e) && e > 0.0)) return fail(NonFiniteInput{"shear energy"});
  return std::optional<double>{x * x / e};
}

}  // namespace tavo::thinwall::detail

namespace tavo::thinwall {

Result<ResalResult, ThinWallError> resal(double v_applied, const std::vector<ResalFlange>& flanges) {
  if (!std::isfinite(v_applied)) return fail(NonFiniteResal{"v_applied"});
  double dv = 0.0;
  for (const ResalFlange& f : flanges) {
    if (!std::isfinite(f.area)) return fail(NonFiniteResal{"flange area"});
    if (!std::isfinite(f.tan_alpha)) return fail(NonFiniteResal{"flange tan_alpha"});
    if (!std::isfinite(f.sigma)) return fail(NonFiniteResal{"flange sigma"});
    // The vertical component of the chord force N = area * sigma.
    dv += f.tan_alpha * (f.area * f.sigma);
  }
  if (!std::isfinite(dv)) return fail(NonFiniteResal{"delta_v"});
  ResalResult r;
  r.delta_v = dv;
  r.v_web = v_applied - dv;
  if (v_applied != 0.0) r.factor = dv / v_applied;
  return r;
}

}  // namespace tavo::thinwall
