#include "tavo/assembly/own_bending.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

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

// The reach and the third positive own eigenvalue of a pencil whose nu are
// `nu` (ascending) scaled by s.
void own_values(const std::vector<double>& nu, double s, double& reach, double& third) {
  if (nu.empty()) return;
  reach = std::abs(s) * std::max(std::abs(nu.front()), std::abs(nu.back()));
  std::vector<double> positive;
  for (const double v : nu)
    if (s * v > 0.0) positive.push_back(s * v);
  std::sort(positive.begin(), positive.end(), std::greater<>());
  if (positive.size() >= 3) third = 1.0 / positive[2];
}

}  // namespace

OwnBending own_bending(const std::vector<ElementMatrices>& elements, ModelOption option,
                       std::span<const BarGeometricForces> forces) {
  OwnBending out;
  out.reach.assign(elements.size(), {0.0, 0.0});
  out.third.assign(elements.size(), {kInf, kInf});
  out.released.assign(elements.size(), {false, false});
  out.bedded.assign(elements.size(), {false, false});
  out.plain.assign(elements.size(), {false, false});
  out.force_varies.assign(elements.size(), {false, false});
  // Like bars (a constant section without a bed, the same length and
  // material) have one pencil: with their mass, or under a constant axial
  // force, which scales it (a grillage, a truss have a handful). Kept as the
  // eigenvalues nu of the unit pencil, ascending.
  std::map<std::array<double, 10>, std::vector<double>> like;
  BarGeometricForces unit;
  unit.axial.n = 1.0;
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
      const bool constant = !f || (!f->axial.varies && !f->along);
      const bool shared = constant && em.soil.empty() && !em.varying;
      out.plain[e][p] = em.soil.empty() && !em.varying && !(p == 0 ? em.sy : em.sz).has_value();
      out.force_varies[e][p] = !constant;
      const std::array<double, 10> key{f ? 2.0 + p : static_cast<double>(p), em.frame.length, em.e, em.g, em.rho,
                                       em.sx, em.iy, em.iz, em.sy.value_or(-1.0), em.sz.value_or(-1.0)};
      auto it = shared ? like.find(key) : like.end();
      if (it == like.end()) {
        const OwnPencil own = own_bending_pencil(em, p == 0, f && shared ? &unit : f);
        const auto n = static_cast<Eigen::Index>(own.n);
        if (n == 0) continue;
        const Eigen::MatrixXd k = Eigen::Map<const Eigen::MatrixXd>(own.k.data(), n, n);
        const Eigen::MatrixXd b = Eigen::Map<const Eigen::MatrixXd>(own.b.data(), n, n);
        // nu = 1 / lambda of the clamped member: B phi = nu K phi, K the
        // interior modes' bending, positive-definite.
        const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(b, k, Eigen::EigenvaluesOnly);
        if (es.info() != Eigen::Success) continue;
        std::vector<double> nu(es.eigenvalues().data(), es.eigenvalues().data() + n);
        if (!shared) {
          own_values(nu, 1.0, out.reach[e][p], out.third[e][p]);
          continue;
        }
        it = like.emplace(key, std::move(nu)).first;
      }
      own_values(it->second, f ? f->axial.n : 1.0, out.reach[e][p], out.third[e][p]);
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

std::uint8_t kept_modes(double reached, bool force_varies) {
  // A force varying along the member (its own weight, a load along it)
  // couples the bow to its antisymmetric twin and needs three more orders
  // of polynomial for each order of lambda nu, where a constant force needs
  // two: the modes come one at a time. Measured against the full set on
  // piers under their own weight (alone and with a load at the top) of 1 to
  // 64 bars, cantilevered, pinned, propped, fixed at both ends and on a
  // rotational spring at the base: a single bar whose force runs from nil
  // to its most is the worst, where two modes err 0.14 (lambda nu)^3,
  // three 1e-3 (lambda nu)^3, four 6.8e-11 at 0.022, five 4.4e-11 at
  // 0.089, six 1e-11 at 0.22 and eight 5.7e-11 at 0.38; past 0.4 even
  // eight err 2e-9 and all ten are kept.
  if (force_varies) {
    if (reached <= 7e-4) return 2;
    if (reached <= 4e-3) return 3;
    if (reached <= 0.02) return 4;
    if (reached <= 0.05) return 5;
    if (reached <= 0.2) return 6;
    if (reached <= 0.4) return 8;
    return 0;
  }
  // The modes come in pairs, the bow and its antisymmetric twin: each pair
  // takes one more order of lambda nu of the member's field, its
  // multipliers' error two more. Measured on columns of 1 to 16 bars a
  // member, pinned, propped, cantilevered and fixed at both ends (every plane
  // at one lambda nu): two modes err 0.09 (lambda nu)^4, four 1e-3
  // (lambda nu)^6, six 2e-6 (lambda nu)^8, eight 4e-11 at lambda nu = 0.77;
  // each kept below 1e-10 of the multiplier.
  if (reached <= 5e-3) return 2;
  if (reached <= 0.06) return 4;
  if (reached <= 0.25) return 6;
  if (reached <= 0.75) return 8;
  return 0;
}

bool bend_within(const OwnBending& own, double top, double reach, std::vector<BarPlanes>& bent,
                 std::vector<BarKept>& kept) {
  const std::vector<BarPlanes> before = bent;
  bool added = bend_within(own, top, reach, bent);
  kept.resize(bent.size(), {0, 0});
  const auto count = [](std::uint8_t k) { return k == 0 ? 256 : static_cast<int>(k); };
  for (std::size_t e = 0; e < bent.size(); ++e)
    for (std::size_t p = 0; p < 2; ++p) {
      if (!bent[e][p]) continue;
      const std::uint8_t want = own.plain[e][p] ? kept_modes(top * own.reach[e][p], own.force_varies[e][p]) : 0;
      const bool fresh = e >= before.size() || !before[e][p];
      // A plane just bent keeps what it needs; one bent before only grows.
      if (fresh) {
        kept[e][p] = want;
      } else if (count(want) > count(kept[e][p])) {
        kept[e][p] = want;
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
