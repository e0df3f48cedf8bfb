#include "tavo/assembly/own_bending.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether the model's option lets the bar bend in plane y (deflecting along
// its local y, turning about its local z) or plane z: a plane is analysed
// when its deflection or its turn has a part along the kept DOFs.
bool plane_analysed(const BarFrame& f, ModelOption option, bool plane_y) {
  const auto active = active_dofs(option);
  const auto along = [&](const Vec3& v, std::size_t part) {
    const double g[3] = {v.x, v.y, v.z};
    double share = 0.0;
    for (std::size_t q = 0; q < 3; ++q)
      if (active[3 * part + q]) share += g[q] * g[q];
    return share > 1e-18;
  };
  const Vec3& deflection = plane_y ? f.y_axis : f.z_axis;
  const Vec3& turn = plane_y ? f.z_axis : f.y_axis;
  return along(deflection, 0) || along(turn, 1);
}

// The plane of a condensed release: plane y's end rotations are rz.
bool release_in_plane_y(const CondensedDof& c) { return c.dof == kPlaneY[1] || c.dof == kPlaneY[3]; }

}  // namespace

OwnBending own_bending(const std::vector<ElementMatrices>& elements, ModelOption option,
                       std::span<const BarGeometricForces> forces) {
  OwnBending out;
  out.reach.assign(elements.size(), {0.0, 0.0});
  out.third.assign(elements.size(), {kInf, kInf});
  out.released.assign(elements.size(), {false, false});
  out.bedded.assign(elements.size(), {false, false});
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const ElementMatrices& em = elements[e];
    for (const CondensedDof& c : em.condensed) out.released[e][release_in_plane_y(c) ? 0 : 1] = true;
    for (const SoilSegment& s : em.soil)
      for (std::size_t p = 0; p < 2; ++p)
        if ((p == 0 ? s.k.kfy : s.k.kfz) > 0.0 && plane_analysed(em.frame, option, p == 0)) out.bedded[e][p] = true;
    const BarGeometricForces* f = nullptr;
    if (!forces.empty()) {
      f = &forces[em.bar_index];
      if (is_zero(*f)) continue;
    } else if (!(em.rho > 0.0)) {
      continue;
    }
    for (std::size_t p = 0; p < 2; ++p) {
      if (!plane_analysed(em.frame, option, p == 0)) continue;
      const OwnPencil own = own_bending_pencil(em, p == 0, f);
      const auto n = static_cast<Eigen::Index>(own.n);
      if (n == 0) continue;
      const Eigen::MatrixXd k = Eigen::Map<const Eigen::MatrixXd>(own.k.data(), n, n);
      const Eigen::MatrixXd b = Eigen::Map<const Eigen::MatrixXd>(own.b.data(), n, n);
      // nu = 1 / lambda of the clamped member: B phi = nu K phi, K the
      // interior modes' bending, positive-definite.
      const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(b, k, Eigen::EigenvaluesOnly);
      if (es.info() != Eigen::Success) continue;
      const Eigen::VectorXd& nu = es.eigenvalues();  // ascending
      out.reach[e][p] = std::max(std::abs(nu(0)), std::abs(nu(n - 1)));
      if (n >= 3 && nu(n - 3) > 0.0) out.third[e][p] = 1.0 / nu(n - 3);
    }
  }
  return out;
}

bool bend_within(const OwnBending& own, double top, double reach, std::vector<BarPlanes>& bent, bool beds) {
  bent.resize(own.reach.size(), {false, false});
  bool added = false;
  for (std::size_t e = 0; e < own.reach.size(); ++e)
    for (std::size_t p = 0; p < 2; ++p) {
      if (own.released[e][p] || bent[e][p] || (!beds && own.bedded[e][p])) continue;
      if (own.bedded[e][p] || top * own.reach[e][p] > reach) {
        bent[e][p] = true;
        added = true;
      }
    }
  return added;
}

double resolved_limit(const OwnBending& own, std::span<const BarPlanes> bent) {
  double limit = kInf;
  for (std::size_t e = 0; e < own.third.size(); ++e)
    for (std::size_t p = 0; p < 2; ++p)
      if (own.released[e][p] || (e < bent.size() && bent[e][p]))
        limit = std::min(limit, kResolvedShare * own.third[e][p]);
  return limit;
}

}  // namespace tavo
