#pragma once
// What the Python Model object holds: the structural model plus the data that
// only some drivers read, and one id counter per kind.
#include <vector>

#include "frame/bind.hpp"
#include "tavo/model/model.hpp"

namespace tavo::py {

struct PyModel {
  Model model;
  std::vector<SoilSpring> soil_springs;
  std::vector<BarSoilCap> bar_soil_caps;
  Id next_node_id = 1;
  Id next_section_id = 1;
  Id next_material_id = 1;
  Id next_bar_id = 1;
  Id next_cable_id = 1;
  Id next_load_case_id = 1;
};

}  // namespace tavo::py
