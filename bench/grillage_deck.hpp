// The concrete grillage deck the C++ benchmarks time: girders along x at
// 0.6 m centres, slab strips along y at 0.5 m centres, the girders simply
// supported (vertical restraint only) on the lines x = 0 and x = 0.5 nx. Node (i, j) has the
// id j (nx + 1) + i + 1; girders are numbered before slab strips.
#pragma once

#include <chrono>

#include "tavo/model/model.hpp"

namespace tavo::bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

inline Id grillage_node(int nx, int i, int j) { return static_cast<Id>(j * (nx + 1) + i + 1); }

// The deck of nx x ny bays, without loads.
inline Model grillage(int nx, int ny) {
  Model m;
  m.option = ModelOption::Grill;
  m.materials.push_back({1, "C35", 3.4e10, 0.2, 2500.0, 9.81, 1e-5});
  m.sections.push_back({1, "girder", SectionConstant{props(0.8, 0.05, 0.4, 0.2)}});
  m.sections.push_back({2, "slab", SectionConstant{props(0.5, 0.01, 0.02, 0.3)}});
  auto id = [&](int i, int j) { return grillage_node(nx, i, j); };
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.nodes.push_back({id(i, j), {0.5 * i, 0.6 * j, 0.0}});
  Id b = 1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i < nx; ++i) m.bars.push_back({b++, id(i, j), id(i + 1, j), 1, 1});
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i <= nx; ++i) m.bars.push_back({b++, id(i, j), id(i, j + 1), 2, 1});
  for (int j = 0; j <= ny; ++j)
    for (int i : {0, nx}) m.supports.push_back({id(i, j), {false, false, true, false, false, false}, SupportRigid{}});
  return m;
}

}  // namespace tavo::bench
