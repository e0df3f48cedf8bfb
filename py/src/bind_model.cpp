// The Model class: constructor and the builders of nodes, materials and
// sections. Builders take the exclusive borrow, convert every argument in
// parameter order before touching the model, then append one record: a failed
// call changes nothing and uses no id.
#include "bind_model.hpp"

#include "tavo/model/format.hpp"

namespace tavo::py {
namespace {

ModelOption parse_option(const std::string& word) {
  std::string w = fmt::ascii_lower(word);
  if (w == "plane") return ModelOption::Plane;
  if (w == "grill") return ModelOption::Grill;
  if (w == "spatiale") return ModelOption::Spatiale;
  raise_value_error("unknown option '" + w + "'");
}

// One station of a variable section: sx, ix, iy, iz default to 0.0; sy, sz,
// ipol are present only when given; any other key is ignored.
Props station_props(const std::vector<std::pair<std::string, double>>& entries) {
  Props p;
  for (const auto& [key, value] : entries) {
    if (key == "sx") p.sx = value;
    else if (key == "ix") p.ix = value;
    else if (key == "iy") p.iy = value;
    else if (key == "iz") p.iz = value;
    else if (key == "sy") p.sy = value;
    else if (key == "sz") p.sz = value;
    else if (key == "ipol") p.ipol = value;
  }
  return p;
}

Id next(Id& counter) { return counter++; }

}  // namespace

TAVO_CLASS(
    PyModel, "Model",
    "tavo.Model: a structural model built incrementally from Python.\n\n"
    "`option` is the structure option: \"plane\" (dx, dy, rz), \"grill\" (dz, rx, ry) or "
    "\"spatiale\" (all six DOFs). Units are SI: m, N, Pa, kg/m3, rad. Ids of each kind are "
    "handed out 1, 2, 3, ... in creation order.",

    ctor("Model(option=\"spatiale\")",
         [](Call& c) -> PyObject* {
           PyModel m;
           m.model.option = parse_option(c.str(0));
           return c.make_self(std::move(m));
         }),

    method_mut("add_material($self, E, nu=0.2, rho=None, g_dyn=9.81, alpha_temp=None, name=None)",
               "Adds a material: Young's modulus E (Pa), Poisson's ratio nu, density rho (kg/m3), "
               "gravity g_dyn (m/s2) and thermal expansion coefficient alpha_temp (1/K). Returns its id.",
               [](Call& c) -> PyObject* {
                 Material m;
                 m.e = c.f64(0);
                 m.nu = c.f64(1);
                 m.rho = c.opt_f64(2);
                 m.g_dyn = c.f64(3);
                 m.alpha_temp = c.opt_f64(4);
                 m.name = c.opt_str(5);
                 auto& pm = c.self<PyModel>();
                 m.id = next(pm.next_material_id);
                 pm.model.materials.push_back(std::move(m));
                 return to_py(pm.model.materials.back().id);
               }),

    method_mut("add_section($self, sx=0.0, sy=None, sz=None, ix=0.0, iy=0.0, iz=0.0, ipol=None, vy=None, "
               "wy=None, vz=None, wz=None, name=None)",
               "Adds a constant section: area sx, reduced shear areas sy and sz (absent: no shear "
               "deformation in that plane), torsion constant ix, inertias iy and iz, polar inertia ipol "
               "and extreme-fibre ordinates vy, wy, vz, wz (m, m2, m4). Returns its id.",
               [](Call& c) -> PyObject* {
                 Props p;
                 p.sx = c.f64(0);
                 p.sy = c.opt_f64(1);
                 p.sz = c.opt_f64(2);
                 p.ix = c.f64(3);
                 p.iy = c.f64(4);
                 p.iz = c.f64(5);
                 p.ipol = c.opt_f64(6);
                 p.vy = c.opt_f64(7);
                 p.wy = c.opt_f64(8);
                 p.vz = c.opt_f64(9);
                 p.wz = c.opt_f64(10);
                 auto name = c.opt_str(11);
                 auto& pm = c.self<PyModel>();
                 Id id = next(pm.next_section_id);
                 pm.model.sections.push_back(Section{id, std::move(name), SectionConstant{p}});
                 return to_py(id);
               }),

    method_mut("add_section_var_lin($self, origin, extremity, axis, name=None)",
               "Adds a section varying linearly from the origin to the extremity properties (dicts "
               "with the keys sx, sy, sz, ix, iy, iz, ipol). `axis` ('y' or 'z') is the height "
               "direction: the inertia that depends on the height varies with its cube. Returns its id.",
               [](Call& c) -> PyObject* {
                 Props o = station_props(c.dict_f64(0));
                 Props e = station_props(c.dict_f64(1));
                 char axis = c.char1(2);
                 auto name = c.opt_str(3);
                 auto& pm = c.self<PyModel>();
                 Id id = next(pm.next_section_id);
                 pm.model.sections.push_back(Section{id, std::move(name), SectionVarLin{o, e, axis}});
                 return to_py(id);
               }),

    method_mut("add_section_var_para($self, origin, mid, extremity, name=None)",
               "Adds a section varying parabolically through the origin, mid-span and extremity "
               "properties (dicts with the keys sx, sy, sz, ix, iy, iz, ipol). Returns its id.",
               [](Call& c) -> PyObject* {
                 Props o = station_props(c.dict_f64(0));
                 Props m = station_props(c.dict_f64(1));
                 Props e = station_props(c.dict_f64(2));
                 auto name = c.opt_str(3);
                 auto& pm = c.self<PyModel>();
                 Id id = next(pm.next_section_id);
                 pm.model.sections.push_back(Section{id, std::move(name), SectionVarPara{o, m, e}});
                 return to_py(id);
               }),

    method_mut("add_node($self, x, y, z)", "Adds a node at the global coordinates (x, y, z) in m. Returns its id.",
               [](Call& c) -> PyObject* {
                 Vec3 p{c.f64(0), c.f64(1), c.f64(2)};
                 auto& pm = c.self<PyModel>();
                 Id id = next(pm.next_node_id);
                 pm.model.nodes.push_back(Node{id, p});
                 return to_py(id);
               }));

// Model's members come from several subsystems; this is their table order.
static const bool model_member_order = (register_member_order(
    "Model",
    {"add_material", "add_section", "add_section_var_lin", "add_section_var_para", "add_node", "add_bar",
     "bar_soil", "bar_soil_zones", "add_cable_element", "add_carriageway", "support", "elastic_support",
     "elastic_full_support", "unilateral_support", "soil_spring", "load_case", "solve", "solve_uplift",
     "solve_plastic_soil", "bar_soil_plastic", "solve_plastic_soil_bars", "solve_cable_static",
     "solve_cable_static_about", "tangent_of_cable_state", "linearized_increment_about",
     "cable_influence_about", "solve_deck_camber", "solve_initial_state", "solve_uelm", "solve_reglage",
     "solve_nonlinear", "add_fiber_bar", "add_fiber_hinge", "solve_material_nl", "solve_staged_construction",
     "solve_creep_phasing", "solve_creep_phasing_auto", "solve_phasage", "resume_phasage",
     "solve_phasage_variants", "solve_phasage_chain", "solve_phasage_pse", "solve_phasage_cables",
     "resume_phasage_cables", "modal_frequencies", "modal_analysis", "modal_analysis_full", "buckling_loads",
     "solve_second_order", "buckling_lambda_bisection", "ruin_load", "arc_length_trace", "tangent_of_case",
     "tangent_of_snapshot_json", "modal_frequencies_on_state", "modal_analysis_on_state", "buckling_on_state",
     "influence_line_about", "time_history", "moving_convoy_force", "hslm_resonance_sweep",
     "bar_force_history", "seismic_force", "harmonic_force", "influence_line", "influence_surface"}),
                                         true);

}  // namespace tavo::py
