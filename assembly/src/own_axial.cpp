#include "tavo/assembly/own_axial.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/own_bending.hpp"

namespace tavo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether the model's option moves the bar along its axis (translations
// kept along it) or twists it (rotations kept about it).
bool motion_analysed(const BarFrame& f, ModelOption option, std::size_t motion) {
  const auto active = active_dofs(option);
  const double g[3] = {f.x_axis.x, f.x_axis.y, f.x_axis.z};
  double share = 0.0;
  for (std::size_t q = 0; q < 3; ++q)
    if (active[3 * motion + q]) share += g[q] * g[q];
  return share > 1e-18;
}

// The bars a tied turn moves: their twist spins with it.
std::vector<bool> spun_bars(const std::vector<ElementMatrices>& elements, const DofMap& map) {
  std::vector<bool> spun(elements.size(), false);
  std::vector<bool> turning(6 * map.n_nodes, false);
  bool any = false;
  for (const UnheldRotation& r : map.unheld)
    if (r.tied)
      for (const auto& [g, x] : r.shape)
        if (x != 0.0 && g < turning.size()) turning[g] = any = true;
  if (!any) return spun;
  for (std::size_t e = 0; e < elements.size(); ++e)
    for (const std::size_t g : bar_global_dofs(elements[e].node_or, elements[e].node_ex))
      if (g % 6 >= 3 && turning[g]) spun[e] = true;
  return spun;
}

// The rigidity and the inertia per unit length of a constant section's
// motion, as the bar's stiffness and mass take them.
std::array<double, 2> constant_motion(const ElementMatrices& em, std::size_t motion) {
  if (motion == 0) return {em.e * em.sx, em.rho * em.sx};
  return {em.g * em.ix, em.rho * polar_mass_inertia(em.ipol, em.iy, em.iz)};
}

}  // namespace

std::vector<TiedTurnMass> tied_turn_masses(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                           const SupportTransforms& transforms) {
  std::vector<TiedTurnMass> out;
  // A bar's mass is made once, for the first turn that moves it: the turns
  // of a chain of joints share its bars.
  std::vector<std::optional<Mat12>> masses(elements.size());
  for (const UnheldRotation& r : map.unheld) {
    if (!r.tied) continue;  // a joint's own turn takes no mass from its pinned bars
    std::vector<double> v(6 * map.n_nodes, 0.0), w(6 * map.n_nodes, 0.0);
    for (const auto& [g, x] : r.shape) v[g] = x;
    for (std::size_t b = 0; b < elements.size(); ++b) {
      const ElementMatrices& em = elements[b];
      const Vec12 d = bar_node_values(v, em.node_or, em.node_ex);
      if (std::all_of(d.begin(), d.end(), [](double x) { return x == 0.0; })) continue;
      if (!masses[b]) masses[b] = bar_mass_at_nodes(em, transforms);
      const Mat12& me = *masses[b];
      Vec12 f{};
      for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = 0; j < 12; ++j) f[i] += me[12 * i + j] * d[j];
      add_bar_node_values(w, em.node_or, em.node_ex, f);
    }
    // A turn its bars give no energy moves nothing.
    double energy = 0.0;
    for (const auto& [g, x] : r.shape) energy += x * w[g];
    if (!(energy > 0.0)) continue;
    out.push_back({&r, std::move(w)});
  }
  return out;
}

AlongBar along_bar(const ElementMatrices& em, BarAlong motions) {
  AlongBar b;
  b.kind = &em.section_kind;
  b.length = em.frame.length;
  b.e = em.e;
  b.g = em.g;
  b.rho = em.rho;
  b.ipol = em.ipol;
  b.motions = motions;
  b.bed = em.soil;
  return b;
}

OwnAlong own_along(const std::vector<ElementMatrices>& elements, const DofMap& map, ModelOption option) {
  OwnAlong out;
  out.reach.assign(elements.size(), {0.0, 0.0});
  out.resolved.assign(elements.size(), {kInf, kInf});
  out.bedded.assign(elements.size(), {false, false});
  out.wave.assign(elements.size(), {false, false});
  out.spun = spun_bars(elements, map);
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const ElementMatrices& em = elements[e];
    for (std::size_t m = 0; m < 2; ++m) {
      if (!motion_analysed(em.frame, option, m)) continue;
      const auto [rigidity, inertia] = constant_motion(em, m);
      // A bar without the rigidity of a motion (a strand's torsion) has no
      // field of its own there; one without its mass no own frequency.
      if (!(rigidity > 0.0)) continue;
      bool bed = false;
      for (const SoilSegment& s : em.soil) bed = bed || (m == 0 ? s.k.kfx : s.k.kmx) > 0.0;
      out.bedded[e][m] = bed;
      if (!(inertia > 0.0)) continue;
      if (!bed && !em.varying) {
        // The wave equation's clamped frequencies, (k pi / L)^2 R / I.
        const double first = std::numbers::pi * std::numbers::pi * rigidity / (inertia * em.frame.length * em.frame.length);
        out.reach[e][m] = 1.0 / first;
        out.wave[e][m] = true;
        out.resolved[e][m] = static_cast<double>(kAlongResolvedOwn * kAlongResolvedOwn) * first;
        continue;
      }
      BarAlong one = kNoAlong;
      one[m] = kAlongModes;
      const AlongBar bar = along_bar(em, one);
      const InteriorPart k = along_stiffness(bar), mass = along_mass(bar);
      const auto n = static_cast<Eigen::Index>(bar.count());
      const Eigen::MatrixXd km = Eigen::Map<const Eigen::MatrixXd>(k.own.data(), n, n);
      const Eigen::MatrixXd mm = Eigen::Map<const Eigen::MatrixXd>(mass.own.data(), n, n);
      // omega^2 of the clamped member: K phi = omega^2 M phi, M
      // positive-definite.
      const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(km, mm, Eigen::EigenvaluesOnly);
      if (es.info() != Eigen::Success || !(es.eigenvalues()(0) > 0.0)) continue;
      out.reach[e][m] = 1.0 / es.eigenvalues()(0);
      out.resolved[e][m] = es.eigenvalues()(static_cast<Eigen::Index>(kAlongResolvedOwn) - 1);
    }
  }
  return out;
}

namespace {

// The fewest interior modes of a constant section's motion that hold its
// frequencies up to omega^2 = x mu_1 (mu_1 its member's first clamped one)
// within 1e-11 of omega^2, and the x up to which they do, measured on a
// member drawn as one bar whose whole kinetic energy is its own: fixed at
// one end with a mass at the other (beta tan beta = rod mass / end mass),
// and free with masses at both ends, against the full set. Their errors
// there: on 4 modes 7e-12 at x = 0.088 (x^6), on 6 1.7e-12 at 0.7 in the
// first mode and 1e-8 at 1.19 in the second (x^8), on 8 3.9e-12 at 1.37 and
// 4.4e-11 at 1.88, on 10 1e-12 at 4.2. Past x = 4 the full set.
struct AlongCount {
  std::uint8_t modes;
  double x;
};
constexpr std::array<AlongCount, 4> kAlongCounts{{{4, 0.08}, {6, 0.5}, {8, 1.5}, {10, 4.0}}};
// The share of a count's x that the range may reach when the count is
// chosen: below kResolvedShare, so that a range ending at the limit the
// count resolves asks for more modes.
constexpr double kAlongCountShare = 0.8;

std::uint8_t along_modes(double x) {
  for (const AlongCount& c : kAlongCounts)
    if (x <= kAlongCountShare * c.x) return c.modes;
  return static_cast<std::uint8_t>(kAlongModes);
}

}  // namespace

bool stretch_within(const OwnAlong& own, double top, double reach, std::vector<BarAlong>& along, bool beds,
                    double counted) {
  along.resize(own.reach.size(), kNoAlong);
  bool added = false;
  for (std::size_t e = 0; e < own.reach.size(); ++e)
    for (std::size_t m = 0; m < 2; ++m) {
      if (m == 1 && e < own.spun.size() && own.spun[e]) continue;
      if (!along[e][m] && !(beds && own.bedded[e][m]) && !(top * own.reach[e][m] > reach)) continue;
      const std::uint8_t modes = own.wave[e][m] && !own.bedded[e][m]
                                     ? along_modes(std::max(top, counted) * own.reach[e][m])
                                     : static_cast<std::uint8_t>(kAlongModes);
      if (along[e][m] >= modes) continue;
      along[e][m] = modes;
      added = true;
    }
  return added;
}

double resolved_along(const OwnAlong& own, std::span<const BarAlong> along) {
  double limit = kInf;
  for (std::size_t e = 0; e < own.resolved.size() && e < along.size(); ++e)
    for (std::size_t m = 0; m < 2; ++m) {
      if (!along[e][m]) continue;
      double resolved = own.resolved[e][m];
      for (const AlongCount& c : kAlongCounts)
        if (own.wave[e][m] && along[e][m] == c.modes) resolved = c.x / own.reach[e][m];
      limit = std::min(limit, kResolvedShare * resolved);
    }
  return limit;
}

}  // namespace tavo
