/*
 * Builds a line of bars sharing one material and one constant section, to which tests append rigid
 * supports with the flag sets at the end. beam_model adds no support itself, so the caller chooses
 * the restraints.
 */
#pragma once
// Small frame models for the dynamics tests.
#include <cmath>
#include <string>

#include "fixtures/bar_line.hpp"
#include "tavo/model/model.hpp"

namespace tavo::testing {

struct BeamData {
  double length = 10.0;
  double e = 210e9;
  double rho = 7850.0;
  double area = 1e-2;
  double iz = 1e-5;  // plane bending
  double iy = 1e-5;
  // By default ix = iy + iz, and iy = iz makes bending equally stiff in both planes.
  double ix = 2e-5;
};

inline Model beam_model(ModelOption option, int n_bars, const BeamData& d = {}) {
  Model m;
  m.option = option;
  Material mat;
  mat.id = 1;
  mat.e = d.e;
  mat.nu = 0.3;
  mat.rho = d.rho;
  m.materials.push_back(mat);
  Props p;
  p.sx = d.area;
  p.iz = d.iz;
  p.iy = d.iy;
  p.ix = d.ix;
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{p}});
  add_bar_line(m, d.length, n_bars);
  return m;
}

// Rigid support at a node; dofs as "dx dy rz" letters (0..5 flags).
inline void support(Model& m, Id node, std::array<bool, 6> blocked, std::optional<double> rot_alpha = {}) {
  Support s;
  s.node = node;
  s.blocked = blocked;
  s.kind = SupportRigid{};
  s.rot_alpha = rot_alpha;
  m.supports.push_back(s);
}

inline constexpr std::array<bool, 6> kPin{true, true, true, false, false, false};
// Differs from kPin only in freeing the first flag, dx, so the node can slide along x.
inline constexpr std::array<bool, 6> kRollerY{false, true, true, false, false, false};
inline constexpr std::array<bool, 6> kClamp{true, true, true, true, true, true};

}  // namespace tavo::testing
