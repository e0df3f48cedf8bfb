// The Model class: constructor and the builders of the structure and its
// load cases. Builders take the exclusive borrow, convert every argument in
// parameter order before touching the model, then append one record: a failed
// call changes nothing and uses no id. They check little (the words they
// parse, the one-frame-per-node rule, that a bar exists before giving it
// soil); every analysis validates the whole model first.
#include <cmath>
#include <limits>

#include "bind_loads.hpp"
#include "bind_model.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {
namespace {

// One station of a variable section: sx, ix, iy, iz default to 0.0; sy, sz,
// ipol are present only when given; any other key is ignored.
Props station_props(const std::vector<std::pair<std::string, double>>& entries) {
  // Keys are matched exactly, case included, so "Iz" is dropped just as an unknown word is. A key
  // left out keeps the default of its own station and borrows nothing from another one: an
  // extremity given as {"sx": 0.5} has ix, iy and iz of 0.0 there, whatever the origin holds.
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

// Hands out the current value and leaves the counter on the following one: with the counter at 4
// the caller gets 4 and the next caller 5. Each call spends an id, so it has to come after the
// last conversion or check that can raise.
Id next(Id& counter) { return counter++; }

// Constant and varying sections share one id counter: a bar names either kind.
PyObject* push_section(Call& c, std::optional<std::string> name, SectionKind kind) {
  // Both arguments are ready-made values here, so a bad number or name has already raised in the
  // calling builder and nothing below depends on user input. Callers wrap their properties in the
  // section kind they want, and that kind alone tells the records apart.
  auto& pm = c.self<PyModel>();
  Id id = next(pm.next_section_id);
  pm.model.sections.push_back(Section{id, std::move(name), std::move(kind)});
  return to_py(id);
}

// Looks a bar up for the soil builders and raises a ValueError when the id is unknown. The
// reference points at the model's own record, so writing through it changes the model. Use it
// within the same call and do not keep it across an add_bar, which appends to the same container.
Bar& bar_of(PyModel& pm, Id id) {
  Bar* b = find_bar(pm.model, id);
  // The dereference below relies on this raising: a null pointer must not get past it.
  if (!b) raise_value_error("unknown bar " + std::to_string(id));
  return *b;
}

// Last step of the three support builders that accept rot_alpha. It checks nothing itself: the
// caller must first have passed the same node and angle to support_frames.check, and have finished
// every other check, since from here on the frame and the support are both stored. The frame is
// recorded first because s is moved from on the line after.
void add_support(PyModel& pm, Support s) {
  pm.support_frames.record(s.node, s.rot_alpha);
  pm.model.supports.push_back(std::move(s));
}

// A support, spring or soil spring names only DOFs the structure option
// keeps: one along a dropped DOF would hold nothing and vanish without a
// word. Refused with the words the deck uses for the same record.
void require_active(const PyModel& pm, Id node, const char* what, const std::array<bool, 6>& named,
                    std::string_view use) {
  // Both arrays run over the same six positions, dx dy dz rx ry rz, so index q means the same DOF
  // in each. The loop raises at the first dropped DOF it meets: on a "plane" model, "rx dz" is
  // refused for dz (q = 2) even though rx was written first.
  const auto active = active_dofs(pm.model.option);
  for (std::size_t q = 0; q < 6; ++q)
    if (named[q] && !active[q])
      raise_value_error(std::string(what) + " on node " + std::to_string(node) + ": " +
                        inactive_dof_text(pm.model.option, dof_word(q), use));
}

// A spring term k on the (row, column) DOFs of a support, named `entry`.
void require_active_spring(const PyModel& pm, Id node, const std::string& entry, double k, std::size_t row,
                           std::size_t col) {
  // A zero term is let through on a dropped DOF. The full matrix needs this: its 21 terms have to
  // be supplied even for a "plane" model, where those on dz, rx and ry can then be written as 0.
  // Anything other than zero, however small or negative, goes on to the test.
  if (k == 0.0) return;
  const auto active = active_dofs(pm.model.option);
  // A coupling term needs both of its DOFs. On a "plane" model the term (row rz, column dz) passes
  // for rz and is refused for dz, and the message is given that DOF. A diagonal term has row equal
  // to column and simply tests the same DOF twice.
  for (std::size_t q : {row, col})
    if (!active[q])
      raise_value_error("support on node " + std::to_string(node) + ": " +
                        inactive_spring_text(pm.model.option, entry + " = " + fmt::shortest(k), q));
}

// Keeps "no offset given" apart from an offset of (0, 0, 0): the first yields an empty optional,
// the second a vector that is present with zero components.
std::optional<Vec3> opt_vec3(Call& c, std::size_t i) {
  if (!c.given(i)) return std::nullopt;
  auto v = c.f64_group<3>(i);
  return Vec3{v[0], v[1], v[2]};
}

// The VAR LIN axis: one character of any code point (validation refuses all
// but y and z, and quotes the character as given).
char32_t axis_char(Call& c, std::size_t i) {
  return c.convert(i, [](PyObject* o) -> char32_t {
    // The type test has to come first. PyUnicode_GetLength on something that is not a str returns
    // -1 with a TypeError set, and the length test would then report a wrong length in place of a
    // wrong type.
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    // Python counts code points, so one character outside the basic plane has length 1 and is
    // accepted, while a letter followed by a combining accent has length 2 and is refused, as is
    // the empty string.
    if (PyUnicode_GetLength(o) != 1) raise_value_error("expected a string of length 1");
    Py_UCS4 ch = PyUnicode_ReadChar(o, 0);
    // PyUnicode_ReadChar signals failure by returning -1 cast to Py_UCS4, a value above the
    // highest code point. Python has then already set its own exception, so PyErrSet is thrown to
    // pass that one on and no new message is made.
    if (ch == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw PyErrSet{};
    return static_cast<char32_t>(ch);
  });
}

// A method that borrows its object itself (load_case converts its argument
// first, then borrows the model to add the case).
template <class L>
MemberDecl method_self_borrowing(const char* sig, const char* doc, L) {
  // The lambda is taken for its type L and the object itself is dropped, so it must not rely on
  // captured state. Access::None means that no borrow is held when the body runs: the body has to
  // take its own guard before it touches the model.
  return detail::make_member<L>(Kind::Method, Access::None, sig, doc);
}

}  // namespace

// The Python class as a table: each entry pairs a signature string and a help text with the lambda
// that runs the call. A lambda reads its arguments by position, counted from 0 after $self, so in
// add_bar beta is argument 4. Inserting or moving a parameter in a signature means renumbering the
// reads in its lambda. Defaults such as nu=0.2 are written in the signature and do not appear in
// the body.
TAVO_CLASS(
    PyModel, "Model",
    "tavo.Model: a structural model built incrementally from Python.\n\n"
    "`option` is the structure option: \"plane\" (dx, dy, rz), \"grill\" (dz, rx, ry) or "
    "\"spatiale\" (all six DOFs). Units are SI: m, N, Pa, kg/m3, rad. Ids of each kind are "
    "handed out 1, 2, 3, ... in creation order.",

    ctor("Model(option=\"spatiale\")",
         [](Call& c) -> PyObject* {
           // The model is filled as a local and moved into the Python object once its option has
           // parsed, so an unknown option word raises before there is any object.
           PyModel m;
           // The option has to be settled before supports are added: the support and soil spring
           // builders test their DOFs against it at the moment of the call and do not return to
           // earlier records.
           m.model.option = unwrap(parse_model_option(c.str(0)));
           return c.make_self(std::move(m));
         }),

    method_mut("add_material($self, E, nu=0.2, rho=None, g_dyn=9.81, alpha_temp=None, name=None)",
               "Adds a material: Young's modulus E (Pa), Poisson's ratio nu, density rho (kg/m3; a self weight "
               "refuses a bar whose material has none, give 0 for a bar weightless on purpose), gravity g_dyn "
               "(m/s2; kept with the material and checked, but no analysis reads it: a self weight's gravity is "
               "that of the load) and thermal expansion coefficient alpha_temp (1/K; an analysis refuses one outside "
               "-0.001 to 0.001, as one per 1e-6/K). Returns its id.",
               [](Call& c) -> PyObject* {
                 // rho and alpha_temp are read as optionals so that None stays distinct from 0: a
                 // density of 0 is a stated value, an absent one is a gap that a self weight
                 // refuses.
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
                 // m has been moved from, so the id is read back from the record just stored.
                 return to_py(pm.model.materials.back().id);
               }),

    method_mut("add_section($self, sx=0.0, sy=None, sz=None, ix=0.0, iy=0.0, iz=0.0, ipol=None, vy=None, "
               "wy=None, vz=None, wz=None, name=None)",
               "Adds a constant section: area sx, reduced shear areas sy and sz (absent: no shear "
               "deformation in that plane), torsion constant ix, inertias iy and iz, polar inertia ipol "
               "and extreme-fibre ordinates vy, wy, vz, wz (m, m2, m4; vy to wz are kept with the section and "
               "checked, but no analysis reads them). iz is the inertia about the bar's local z "
               "axis (bending with deflection along local y, moment Mz: the in-plane inertia of a \"plane\" "
               "model), iy the inertia about local y (deflection along local z, moment My: the deck's bending "
               "inertia of a \"grill\"). ipol sets only the mass: the torsional mass inertia per metre is "
               "rho*ipol, or rho*(iy + iz) with ipol=None. Returns its id.",
               [](Call& c) -> PyObject* {
                 // The positions follow the signature, where sy and sz stand between sx and ix.
                 // The optional reads matter: sy left out means no shear deformation in that
                 // plane, whereas sy=0.0 is stored as a reduced area that was given and is zero.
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
                 return push_section(c, std::move(name), SectionConstant{p});
               }),

    method_mut("add_section_var_lin($self, origin, extremity, axis, name=None)",
               "Adds a section varying linearly from the origin to the extremity properties (dicts "
               "with the keys sx, sy, sz, ix, iy, iz, ipol). `axis` ('y' or 'z') is the height "
               "direction: the inertia that depends on the height varies with its cube. ipol, the polar "
               "inertia of the torsional mass, is given at both stations or at neither (rho*(iy + iz) "
               "along the bar). Returns its id.",
               [](Call& c) -> PyObject* {
                 // The two stations are converted independently and not compared here: an ipol
                 // present in one and absent from the other is stored that way and left to the
                 // validation before an analysis.
                 Props o = station_props(c.dict_f64(0));
                 Props e = station_props(c.dict_f64(1));
                 char32_t axis = axis_char(c, 2);
                 auto name = c.opt_str(3);
                 // o and e have the same type, so exchanging them would still compile and would
                 // turn the taper round. The first is the station at the bar's origin n1.
                 return push_section(c, std::move(name), SectionVarLin{o, e, axis});
               }),

    method_mut("add_section_var_para($self, origin, mid, extremity, name=None)",
               "Adds a haunch: each property (sx, sy, sz, ix, iy, iz, and ipol, given at every station or at "
               "none) is the reciprocal of the parabola through its reciprocals at the origin, mid-span and "
               "extremity stations (dicts with the keys sx, sy, sz, ix, iy, iz, ipol), so that the bar's "
               "flexibility varies as a parabola; its stiffness, mass and weight follow that law (its weight is "
               "g times its mass). That law is not "
               "a parabolic soffit's: a 15 m haunch level at its 2.5 m deep shallow end, `ratio` times deeper "
               "at the other, drawn as 1, 2 or 4 bars with its own sections as stations (a solid rectangle, or a "
               "box of two 2.5 m2 flanges and two 0.4 m webs), is off by the following in the largest of its end "
               "stiffnesses, carry-over stiffness and fixed-end moments under a uniform load, against the "
               "quadrature of 1/EI(x) along it:\n\n"
               "| depth ratio | box, 1 bar | 2 bars | 4 bars | solid, 1 bar | 2 bars | 4 bars |\n"
               "|---|---|---|---|---|---|---|\n"
               "| 1.5 | 2.5 % | 0.17 % | 0.0059 % | 4.3 % | 0.27 % | 0.0093 % |\n"
               "| 2 | 5.5 % | 0.54 % | 0.023 % | 7.9 % | 1.2 % | 0.054 % |\n"
               "| 3 | 6.6 % | 2.2 % | 0.12 % | 9.4 % | 3.9 % | 0.25 % |\n\n"
               "Its weight is nearer: within 1.1 % as one bar, 0.028 % as two. One bar for a whole 40 m span "
               "haunched at both ends (15 m haunches of ratio 1.5) is off by 1.6 % (box) and 5.9 % (solid); a "
               "straight taper is add_section_var_lin's. An analysis refuses the section where that parabola "
               "reaches zero along a bar (the bar infinitely stiff there). Returns its id.",
               [](Call& c) -> PyObject* {
                 Props o = station_props(c.dict_f64(0));
                 Props m = station_props(c.dict_f64(1));
                 Props e = station_props(c.dict_f64(2));
                 auto name = c.opt_str(3);
                 // Three values of one type in the order origin, mid-span, extremity. The middle
                 // one belongs in the middle: the compiler would accept another order, and the
                 // haunch would take a different shape.
                 return push_section(c, std::move(name), SectionVarPara{o, m, e});
               }),

    method_mut("add_node($self, x, y, z)", "Adds a node at the global coordinates (x, y, z) in m. Returns its id.",
               [](Call& c) -> PyObject* {
                 // A braced list is evaluated from left to right, which a parenthesised call would
                 // not guarantee, so x is converted before y and y before z. The point is not
                 // compared with existing nodes: adding the same coordinates twice gives two nodes
                 // with two ids.
                 Vec3 p{c.f64(0), c.f64(1), c.f64(2)};
                 auto& pm = c.self<PyModel>();
                 Id id = next(pm.next_node_id);
                 pm.model.nodes.push_back(Node{id, p});
                 return to_py(id);
               }),

    method_mut("add_bar($self, n1, n2, section, material, beta=0.0, ry_or=False, rz_or=False, ry_ex=False, "
               "rz_ex=False, ecc_or=None, ecc_ex=None)",
               "Adds a bar from node n1 (origin) to node n2 (extremity) with a section and a material. Local "
               "axes: x from n1 to n2; with beta = 0, z lies in the plane through the bar and global Z, square to "
               "the bar and towards +Z, and y = z × x (a bar along +X has y = +Y, z = +Z); a bar parallel to Z "
               "has y = +Y and z = x × y. `beta` rolls the section about the bar axis (rad), turning y towards z; "
               "ry_/rz_ flags release the moment about local y or z "
               "at the origin (_or) or extremity (_ex): where every bar at a node is released about an axis, the "
               "node's rotation about it is no unknown (it reads 0, reacts nothing, and a moment or a rotary mass "
               "on it is refused), so a truss pinned at every joint solves as with its joints held; ecc_or and "
               "ecc_ex are rigid end offsets (x, y, z) in "
               "global axes (m), from the node to the member's end: the flexible member runs from n1 + ecc_or to "
               "n2 + ecc_ex (its axes, length, stiffness, mass, loads and the abscissae along it), rigid arms "
               "tie it to its nodes, and offset ends that meet or cross are refused. Returns its id.",
               [](Call& c) -> PyObject* {
                 // The node, section and material ids are stored as plain numbers without being
                 // looked up, so a bar may be added before the things it names. An id that still
                 // names nothing is a matter for the validation at solve time.
                 Bar b;
                 b.n1 = c.i64(0);
                 b.n2 = c.i64(1);
                 b.section = c.i64(2);
                 b.material = c.i64(3);
                 b.beta = c.f64(4);
                 // Order is ry_or, rz_or, ry_ex, rz_ex: both flags of the origin, then both of the
                 // extremity. Since these are four booleans in a row, a swapped pair would compile
                 // and release the wrong moment.
                 b.releases = {c.boolean(5), c.boolean(6), c.boolean(7), c.boolean(8)};
                 b.ecc_or = opt_vec3(c, 9);
                 b.ecc_ex = opt_vec3(c, 10);
                 auto& pm = c.self<PyModel>();
                 b.id = next(pm.next_bar_id);
                 pm.model.bars.push_back(std::move(b));
                 return to_py(pm.model.bars.back().id);
               }),

    method_mut("bar_soil($self, bar, kfx=0.0, kfy=0.0, kfz=0.0, kmx=0.0)",
               "Gives a bar a uniform Winkler bed: moduli per unit length along local x, y, z (N/m2) and about "
               "local x (N.m/m). Replaces any earlier bed of the bar and removes its soil zones. Static analyses "
               "solve the bar on its bed as a beam on an elastic foundation, exactly whatever its length (shear "
               "areas and varying sections included); modes, spectra, time histories and buckling take the bed "
               "on the cubic of the bar's end values, as they take its mass. A bar with rigid end offsets cannot "
               "have a bed. Refused when the model is solved, naming the bar, the modulus and its bound: a "
               "negative modulus, and one stiffer than the bar can be solved on, many orders of magnitude beyond "
               "any ground: its wave length along the bar ((4 E I / k)^(1/4), sqrt(G As / k) with a shear area, "
               "sqrt(E A / k), sqrt(G J / k)) below 2^-50 of the bar's length, or k E I or k L^3 past the range "
               "of the numbers.",
               [](Call& c) -> PyObject* {
                 Id id = c.i64(0);
                 // Order is kfx, kfy, kfz, kmx. Called with the bar alone, this stores four zero
                 // moduli in place of the earlier bed.
                 SoilProps s{c.f64(1), c.f64(2), c.f64(3), c.f64(4)};
                 Bar& b = bar_of(c.self<PyModel>(), id);
                 b.soil = s;
                 // Zones take precedence over a uniform bed, so any left from an earlier
                 // bar_soil_zones would hide the moduli just stored.
                 b.soil_zones.clear();
                 return none();
               }),

    method_mut("bar_soil_zones($self, bar, zones)",
               "Gives a bar a piecewise-constant Winkler bed: `zones` is a list of (kfx, kfy, kfz, kmx, x_end), "
               "x_end the distance (m) of each zone's far edge from the origin, ascending to the bar length. The "
               "zones replace earlier ones and take precedence over a uniform bed; an empty list removes them. "
               "The bed is solved as bar_soil says, zone by zone, and its moduli are refused as bar_soil's.",
               [](Call& c) -> PyObject* {
                 Id id = c.i64(0);
                 // Each list item is read as a group of five numbers: the first four fill the
                 // zone's nested moduli in the order of bar_soil, the fifth is its far edge. For a
                 // 10 m bar, (0, 0, 5e7, 0, 4) and (0, 0, 8e7, 0, 10) put kfz = 5e7 on the first 4
                 // m and 8e7 on the remaining 6 m. The ascending order of the edges is not tested
                 // here.
                 auto zones = c.seq(1, [](PyObject* o) {
                   double z[5];
                   as_f64_group(o, z, 5);
                   return SoilZone{{z[0], z[1], z[2], z[3]}, z[4]};
                 });
                 Bar& b = bar_of(c.self<PyModel>(), id);
                 // The uniform bed in b.soil is left as it is. After bar_soil(1, kfz=5e7) and a
                 // list of zones, an empty list removes the zones and the 5e7 bed counts again.
                 b.soil_zones = std::move(zones);
                 return none();
               }),

    method_mut("add_cable_element($self, n1, n2, l0, ea, w=0.0)",
               "Adds an elastic catenary cable between nodes n1 and n2: unstrained length l0 (m), axial rigidity "
               "ea (N) and weight per unit unstrained length w (N/m, along global -Z). Cable ids are counted "
               "apart from bar ids. Returns its id.",
               [](Call& c) -> PyObject* {
                 // Cables have a counter and a list of their own, so cable 1 and bar 1 can exist
                 // side by side and an id has to be read together with its kind. As with bars, the
                 // end nodes are not looked up here.
                 CableElement e;
                 e.n1 = c.i64(0);
                 e.n2 = c.i64(1);
                 e.l0 = c.f64(2);
                 e.ea = c.f64(3);
                 e.w = c.f64(4);
                 auto& pm = c.self<PyModel>();
                 e.id = next(pm.next_cable_id);
                 pm.model.cables.push_back(e);
                 // The record was pushed as a copy, so e is still intact and its id can be read
                 // directly.
                 return to_py(e.id);
               }),

    method_mut("support($self, node, dofs, rot_alpha=None)",
               "Adds a rigid support blocking the DOFs listed in `dofs` (words dx dy dz rx ry rz separated by "
               "white space). `rot_alpha` turns the support frame about global Z (rad); a node has one frame. A "
               "DOF the structure option drops (dz, rx, ry of a \"plane\", dx, dy, rz of a \"grill\") is refused, "
               "as in a deck.",
               [](Call& c) -> PyObject* {
                 Id node = c.i64(0);
                 std::string dofs = c.str(1);
                 auto alpha = c.opt_f64(2);
                 auto& pm = c.self<PyModel>();
                 // This tests the angle against the node's frame without storing it; add_support
                 // stores it at the end. A misspelt DOF word or a dropped DOF in between therefore
                 // leaves no frame behind that would bind later supports of the node.
                 unwrap(pm.support_frames.check(node, alpha));
                 auto blocked = unwrap(parse_dof_words(dofs));
                 require_active(pm, node, "support", blocked, "be fixed");
                 add_support(pm, Support{node, blocked, SupportRigid{}, alpha});
                 return none();
               }),

    method_mut("elastic_support($self, node, kx=None, ky=None, kz=None, krx=None, kry=None, krz=None, "
               "rot_alpha=None)",
               "Adds a spring support with one stiffness per DOF (N/m, N.m/rad) in the support frame; None leaves "
               "that DOF without a spring. `rot_alpha` as for support. A non-zero spring on a DOF the structure "
               "option drops is refused.",
               [](Call& c) -> PyObject* {
                 Id node = c.i64(0);
                 SupportElasticDiag k;
                 // Arguments 1 to 6 land on DOFs 0 to 5, kx on dx through krz on rz, which puts
                 // rot_alpha at argument 7.
                 for (std::size_t q = 0; q < 6; ++q) k.k[q] = c.opt_f64(1 + q);
                 auto alpha = c.opt_f64(7);
                 auto& pm = c.self<PyModel>();
                 unwrap(pm.support_frames.check(node, alpha));
                 static const char* const names[6] = {"kx", "ky", "kz", "krx", "kry", "krz"};
                 // Springs left at None are skipped and an explicit 0.0 passes inside the call, so
                 // kz=0.0 is accepted on a "plane" model while kz=1e6 is refused. The names array
                 // above must keep the DOF order, or the message would name the wrong spring.
                 for (std::size_t q = 0; q < 6; ++q)
                   if (k.k[q]) require_active_spring(pm, node, names[q], *k.k[q], q, q);
                 // The empty braces leave the blocked flags all false: this support fixes nothing
                 // rigidly and acts through its stiffnesses.
                 add_support(pm, Support{node, {}, k, alpha});
                 return none();
               }),

    method_mut("elastic_full_support($self, node, k, rot_alpha=None)",
               "Adds a coupled spring support: `k` holds the 21 terms of the lower triangle of the symmetric 6x6 "
               "stiffness column by column (K00, K10, ..., K50, K11, ..., K55) in the support frame; the reaction "
               "is -K u. `rot_alpha` as for support. A non-zero term on a DOF the structure option drops is "
               "refused.",
               [](Call& c) -> PyObject* {
                 Id node = c.i64(0);
                 // 21 is 6 + 5 + 4 + 3 + 2 + 1, the lengths of the six columns from the diagonal
                 // down. The upper triangle is not asked for, since symmetry gives it.
                 SupportElasticFull k{c.f64_group<21>(1)};
                 auto alpha = c.opt_f64(2);
                 auto& pm = c.self<PyModel>();
                 unwrap(pm.support_frames.check(node, alpha));
                 // Column by column, the lower triangle: (row, column) of each entry.
                 std::size_t e = 0;
                 // e advances with every row, so it follows the storage order: column 0 takes
                 // entries 0 to 5, column 1 starts on its diagonal at entry 6, and (rz, rz) is
                 // entry 20. Entry 8 is thus row rx, column dy, and the message quotes it so that
                 // the user can find it in the flat list.
                 for (std::size_t col = 0; col < 6; ++col)
                   for (std::size_t row = col; row < 6; ++row, ++e)
                     require_active_spring(pm, node,
                                           "entry " + std::to_string(e) + " (row " + dof_word(row) + ", column " +
                                               dof_word(col) + ")",
                                           k.k[e], row, col);
                 add_support(pm, Support{node, {}, k, alpha});
                 return none();
               }),

    method_mut("unilateral_support($self, node, dofs, sign=1.0)",
               "Adds a one-way support on the listed DOFs: sign 1 admits a reaction >= 0, -1 a reaction <= 0; "
               "otherwise the DOF lifts off (solve_uplift). A DOF the structure option drops is refused.",
               [](Call& c) -> PyObject* {
                 // No rot_alpha is accepted here, so this builder neither consults nor records a
                 // support frame and appends its record directly instead of going through
                 // add_support.
                 Id node = c.i64(0);
                 std::string dofs = c.str(1);
                 double sign = c.f64(2);
                 auto blocked = unwrap(parse_dof_words(dofs));
                 require_active(c.self<PyModel>(), node, "support", blocked, "be fixed");
                 SupportUnilateral u;
                 // The sign is written on the listed DOFs and the others keep their default. With
                 // "dz" and sign=1.0, entry 2 alone becomes 1.0. The value is stored as given,
                 // without a test that it is 1 or -1.
                 for (std::size_t q = 0; q < 6; ++q)
                   if (blocked[q]) u.sign[q] = sign;
                 c.self<PyModel>().model.supports.push_back(Support{node, blocked, u, std::nullopt});
                 return none();
               }),

    method_mut("soil_spring($self, node, dof=\"dz\", f_lo=0.0, f_hi=None)",
               "Makes one DOF of a node's elastic support a soil spring whose reaction is clamped to [f_lo, f_hi] "
               "(N) by solve_plastic_soil; f_hi None leaves it unbounded above. A DOF the structure option drops "
               "is refused.",
               [](Call& c) -> PyObject* {
                 SoilSpring s;
                 s.node = c.i64(0);
                 std::string dof = c.str(1);
                 s.f_lo = c.f64(2);
                 // None becomes plus infinity, so the upper bound is an ordinary number: any
                 // finite reaction lies below it and is not cut.
                 s.f_hi = c.f64_or(3, std::numeric_limits<double>::infinity());
                 s.dof = unwrap(parse_dof(dof));
                 // One DOF is turned into a set of six flags with a single one raised, so that the
                 // test and wording used for supports serve here too. For "dz" the flag is number
                 // 2, which a "grill" keeps and a "plane" drops.
                 std::array<bool, 6> named{};
                 named[s.dof] = true;
                 require_active(c.self<PyModel>(), s.node, "soil spring", named, "carry a spring");
                 // The spring is kept beside the structural model, not inside it. No elastic
                 // support is looked for on the node, so this call may come before the
                 // elastic_support it refers to, and a second call for the same DOF adds another
                 // record instead of replacing the first.
                 c.self<PyModel>().soil_springs.push_back(s);
                 return none();
               }),

    method_mut("bar_soil_plastic($self, bar, axis=\"fz\", p_lim=0.0, pos=True, neg=True)",
               "Caps the Winkler bed of a bar on one axis (fx, fy, fz or mx) at the mean pressure p_lim (N/m) for "
               "solve_plastic_soil_bars; `pos` and `neg` admit the reaction of either sign.",
               [](Call& c) -> PyObject* {
                 // The bar id is stored without a lookup, unlike in bar_soil, so an unknown bar
                 // raises nothing here. The axis word is parsed after the other arguments are
                 // converted, so when both are wrong, a p_lim that is not a number is reported
                 // first.
                 BarSoilCap cap;
                 cap.bar = c.i64(0);
                 std::string axis = c.str(1);
                 cap.p_lim = c.f64(2);
                 cap.pos = c.boolean(3);
                 cap.neg = c.boolean(4);
                 cap.axis = unwrap(parse_soil_axis(axis));
                 // Caps gather in a list next to the model and leave the bar's own bed untouched.
                 // One call covers one axis, so capping fy and fz takes two, and repeating an axis
                 // appends a further record.
                 c.self<PyModel>().bar_soil_caps.push_back(cap);
                 return none();
               }),

    method_self_borrowing(
        "load_case($self, name=None)",
        "Creates an empty load case and returns its LoadCase handle (ids 1, 2, ... in creation order).",
        [](Call& c) -> PyObject* {
          auto name = c.opt_str(0);
          std::size_t index;
          {
            // The borrow lasts for the inner block, long enough to add the case and note its
            // position. It is released before the Python handle is created.
            ExclusiveBorrow guard(c.self_object());
            auto& pm = c.self<PyModel>();
            Id id = next(pm.next_load_case_id);
            pm.model.load_cases.push_back(LoadCase{id, std::move(name), {}});
            // A position and not an id: the first case has id 1 and index 0.
            index = pm.model.load_cases.size() - 1;
          }
          // The handle holds the model object and the index, not a pointer to the case, so it
          // still finds its case after later load_case calls have made the list grow and perhaps
          // move. That depends on cases keeping their positions: removing or reordering them would
          // make existing handles point at other cases.
          return new_object(PyLoadCase(c.self_object(), index));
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
