#pragma once
// What the Python Model object holds: the structural model plus the data that
// only some drivers read, and one id counter per kind.
#include <vector>

#include "frame/bind.hpp"
#include "tavo/fiber/records.hpp"
#include "tavo/model/build.hpp"
#include "tavo/model/model.hpp"

namespace tavo::py {

struct PyModel {
  Model model;
  std::vector<SoilSpring> soil_springs;
  std::vector<BarSoilCap> bar_soil_caps;
  std::vector<fiber::FiberBarSpec> fiber_specs;  // read only by the material-nonlinear analysis
  Id next_node_id = 1;
  Id next_section_id = 1;
  Id next_material_id = 1;
  Id next_bar_id = 1;
  Id next_cable_id = 1;
  Id next_load_case_id = 1;

  // Builder index, not part of the model: the support frame of each node,
  // so the one-frame-per-node rule costs one lookup per support.
  SupportFrames support_frames;
};

}  // namespace tavo::py
