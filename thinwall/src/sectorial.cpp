// Sectorial coordinate, shear centre and warping constant.
//
// Along every wall the sectorial coordinate grows by r ds - (q/t) ds, r being
// the lever arm of the wall about the pole and q the St-Venant shear flow of
// the wall for a unit G * rate of twist. In open walls q = 0 and this is the
// open-section (Vlasov) coordinate; around a closed cell the q/t term cancels
// twice the enclosed area, so the coordinate is single-valued and does not
// depend on where a loop is entered. The shear centre is the pole about which
// the coordinate is orthogonal to y and z.
#include <cmath>

#include "internal.hpp"

namespace tavo::thinwall::detail {

namespace {

R<std::vector<double>> sectorial_coordinates(const ThinWallSection& s,
                                             const std::vector<double>& len, const Forest& forest,
                                             const Torsion& tor, double py, double pz,
                                             const char* failure) {
  const std::size_t nn = s.nodes.size();
  // Node 0 is the first root; a second root means a part not joined to it.
  if (forest.components != 1) return fail(NonFiniteInput{failure});
  std::vector<double> w(nn, 0.0);
  for (std::size_t k = 1; k < forest.order.size(); ++k) {
    const std::size_t v = forest.order[k];
    const std::size_t br = forest.parent_branch[v];
    const TwBranch& b = s.branches[br];
    const TwNode& na = s.nodes[b.a];
    const TwNode& nb = s.nodes[b.b];
    const double swept = (nb.z - na.z) * (na.y - py) - (na.z - pz) * (nb.y - na.y);
    const double d = swept - tor.flow[br] * len[br] / b.t;  // from a to b
    w[v] = v == b.b ? w[forest.parent[v]] + d : w[forest.parent[v]] - d;
  }
  for (double x : w)
    if (!std::isfinite(x)) return fail(NonFiniteInput{failure});
  return w;
}

}  // namespace

R<Sectorial> shear_centre_and_warping(const ThinWallSection& s, const std::vector<double>& len,
                                      const Inertia& in, const Forest& forest, const Torsion& tor) {
  TAVO_TRY(std::vector<double> wc,
           sectorial_coordinates(s, len, forest, tor, in.y_c, in.z_c,
                                 "sectorial omega (disconnected graph)"));
  // Sectorial products, exact for quantities linear along each wall.
  double iwy = 0.0, iwz = 0.0;
  for (std::size_t i = 0; i < s.branches.size(); ++i) {
    const TwBranch& b = s.branches[i];
    const double da = b.t * len[i];
    const double ya = s.nodes[b.a].y - in.y_c, yb = s.nodes[b.b].y - in.y_c;
    const double za = s.nodes[b.a].z - in.z_c, zb = s.nodes[b.b].z - in.z_c;
    const double wa = wc[b.a], wb = wc[b.b];
    iwy += da * (2 * wa * ya + wa * yb + wb * ya + 2 * wb * yb) / 6;
    iwz += da * (2 * wa * za + wa * zb + wb * za + 2 * wb * zb) / 6;
  }
  Sectorial out;
  const double det = in.iy * in.iz - in.iyz * in.iyz;
  if (!std::isfinite(det)) return fail(NonFiniteInput{"sectorial (degenerate inertia)"});
  // Walls on one straight line: no bending stiffness across it, the shear
  // centre is the centroid.
  if (det > 1e-18 * (in.iy + in.iz) * (in.iy + in.iz)) {
    out.y_sc = (in.iz * iwz - in.iyz * iwy) / det;
    out.z_sc = (in.iyz * iwz - in.iy * iwy) / det;
  }

  TAVO_TRY(std::vector<double> ws,
           sectorial_coordinates(s, len, forest, tor, in.y_c + out.y_sc, in.z_c + out.z_sc,
                                 "sectorial omega (shear-centre pole)"));
  double mean = 0.0;
  for (std::size_t i = 0; i < s.branches.size(); ++i) {
    const TwBranch& b = s.branches[i];
    mean += (ws[b.a] + ws[b.b]) * (b.t * len[i] / 2);
  }
  mean /= in.area;
  double iw = 0.0;
  for (std::size_t i = 0; i < s.branches.size(); ++i) {
    const TwBranch& b = s.branches[i];
    const double wa = ws[b.a] - mean, wb = ws[b.b] - mean;
    iw += (wa * wa + wa * wb + wb * wb) * b.t * len[i] / 3;
  }
  if (!std::isfinite(iw)) return fail(NonFiniteInput{"warping I_w"});
  out.i_w = iw;
  return out;
}

}  // namespace tavo::thinwall::detail
