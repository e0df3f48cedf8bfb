// LoadCase (a handle writing into its Model) and PhaseLoads (a free list of
// loads for one phasing increment), with the argument readers they share.
// Loads are recorded as given: targets, ranges and values are checked by
// the model validation when an analysis starts.
#include "bind_loads.hpp"

#include "bind_model.hpp"
#include "tavo/model/build.hpp"

namespace tavo::py {

namespace load_args {

namespace {
// Reads two adjacent flags, so a signature that uses this reader must place `projected` right
// after `local`. In bar_uniform the bar is slot 0 and the force slots 1 to 3, hence local_slot is
// 4 and `projected` is read from slot 5.
LoadFrame frame_of(Call& c, std::size_t local_slot) {
  // The flags go through named locals because the order in which function arguments are evaluated
  // is unspecified in C++. Written straight into the load_frame call, a bad `projected` could be
  // reported before a bad `local`.
  const bool local = c.boolean(local_slot);
  const bool projected = c.boolean(local_slot + 1);
  return load_frame(local, projected);
}
// A braced list is evaluated left to right, so the three components convert in parameter order and
// the first bad one is the one reported. `first` is the slot of the x component.
Vec3Load vec(Call& c, std::size_t first) { return {c.f64(first), c.f64(first + 1), c.f64(first + 2)}; }
}  // namespace

// Slots follow kNodalForce: node 0, forces 1 to 3, moments 4 to 6. A parameter inserted in the
// signature shifts every later slot here, so the two must change together.
Load nodal_force(Call& c) {
  NodalForce f;
  f.node = c.i64(0);
  // The comma operator sequences these assignments, which keeps the conversions in signature
  // order.
  f.fx = c.f64(1), f.fy = c.f64(2), f.fz = c.f64(3);
  f.mx = c.f64(4), f.my = c.f64(5), f.mz = c.f64(6);
  return f;
}

// The force takes slots 1 to 3 and the two frame flags slots 4 and 5. Omitted components come in
// as the 0.0 defaults of the signature, so a load along one axis needs no special case.
Load bar_uniform(Call& c) {
  BarUniform l;
  l.bar = c.i64(0);
  l.w = vec(c, 1);
  l.frame = frame_of(c, 4);
  return l;
}

// Two force vectors follow the bar: origin values in slots 1 to 3, extremity values in slots 4 to
// 6. That puts the flags at 7 and 8.
Load bar_linear(Call& c) {
  BarLinear l;
  l.bar = c.i64(0);
  l.w1 = vec(c, 1);
  l.w2 = vec(c, 4);
  l.frame = frame_of(c, 7);
  return l;
}

// Three vectors of three slots each start at 1, 4 and 7, in the order origin, mid-span, extremity,
// so the flags fall at 10 and 11. The middle vector is the value at mid-span itself, not a rise
// above the line joining the ends.
Load bar_parabolic(Call& c) {
  BarParabolic l;
  l.bar = c.i64(0);
  l.w0 = vec(c, 1);
  l.wm = vec(c, 4);
  l.w1 = vec(c, 7);
  l.frame = frame_of(c, 10);
  return l;
}

// The four strain components are separate float parameters here, unlike the linear and parabolic
// variants, which take each strain state as one group of four.
Load imposed_strain(Call& c) {
  ImposedStrain l;
  l.bar = c.i64(0);
  l.eps_x = c.f64(1), l.kappa_x = c.f64(2), l.kappa_y = c.f64(3), l.kappa_z = c.f64(4);
  return l;
}

// Each strain state fills a single slot holding four numbers, so e2 is slot 4, right after e1 in
// slot 3. The order of x1 and x2 is not checked at this point.
Load imposed_strain_linear(Call& c) {
  ImposedStrainLinear l;
  l.bar = c.i64(0);
  l.x1 = c.f64(1), l.x2 = c.f64(2);
  l.e1 = c.f64_group<4>(3);
  l.e2 = c.f64_group<4>(4);
  return l;
}

// Slots 1, 2 and 3 each hold a group of four numbers, for origin, mid-span and extremity. None of
// them has a default in the signature, so a caller must give the three states in full.
Load imposed_strain_parabolic(Call& c) {
  ImposedStrainParabolic l;
  l.bar = c.i64(0);
  l.e0 = c.f64_group<4>(1);
  l.emid = c.f64_group<4>(2);
  l.e1 = c.f64_group<4>(3);
  return l;
}

// `jump` is one argument of four numbers (gap, twist and two rotations) in slot 2. The abscissa is
// stored as given, without a check that it lies between 0 and 1.
Load dislocation(Call& c) {
  Dislocation l;
  l.bar = c.i64(0);
  l.at = c.f64(1);
  l.jump = c.f64_group<4>(2);
  return l;
}

// The slips are two plain floats with 0.0 defaults, so a slip along one axis can be given alone. A
// jump in the axial direction or in a rotation belongs to dislocation instead.
Load shear_dislocation(Call& c) {
  ShearDislocation l;
  l.bar = c.i64(0);
  l.at = c.f64(1);
  l.vy = c.f64(2), l.vz = c.f64(3);
  return l;
}

// The components stay optional in the record because None and 0.0 mean different things: no
// prescription against a prescribed zero. Replacing an absent value by 0.0 would hold DOFs the
// caller left alone.
Load support_disp(Call& c) {
  SupportDisp l;
  l.node = c.i64(0);
  // Slot 0 is the node, so component k sits in slot 1 + k: k = 0 reads dx from slot 1 and k = 5
  // reads rz from slot 6.
  for (std::size_t k = 0; k < 6; ++k) l.disp[k] = c.opt_f64(1 + k);
  return l;
}

Load thermal(Call& c) {
  Thermal l;
  l.bar = c.i64(0);
  l.dt = c.f64(1), l.gy = c.f64(2), l.gz = c.f64(3);
  return l;
}

// There is no bar argument, so the slots start with gx at 0. The three values are passed on still
// optional, which lets self_weight_of tell a call with nothing given from one that gives explicit
// zeros.
Load self_weight(Call& c) {
  // Reading into locals fixes the order gx, gy, gz; as direct arguments of self_weight_of the
  // conversions could run in any order.
  const auto gx = c.opt_f64(0), gy = c.opt_f64(1);
  const auto gz = c.opt_f64(2);
  return self_weight_of(gx, gy, gz);
}

// `at` takes slot 1 ahead of the force, so the components are in slots 2 to 4 and the flags in 5
// and 6.
Load bar_concentrated(Call& c) {
  BarConcentrated l;
  l.bar = c.i64(0);
  l.at = c.f64(1);
  l.fx = c.f64(2), l.fy = c.f64(3), l.fz = c.f64(4);
  l.frame = frame_of(c, 5);
  return l;
}

}  // namespace load_args

namespace {

// Appends through the handle into its model, which no other call may hold
// meanwhile (a solve on another thread, a conversion calling back into the
// model): "Already borrowed" then, as for the model's own builders.
PyObject* append_to_case(Call& c, Load load) {
  // The handle is only read; what changes is the model behind it. The borrow below is therefore
  // taken on h.model and not on the handle.
  const PyLoadCase& h = c.self<PyLoadCase>();
  // The load is already converted when this runs, since arguments are evaluated before the
  // function body. Python code called by a conversion thus never runs under this borrow.
  ExclusiveBorrow guard(h.model);
  auto& cases = record_of<PyModel>(h.model).model.load_cases;
  // The handle stores a position, which stays meaningful when the vector of cases grows and moves
  // its elements, as a pointer would not. The check comes before the append, so a failure leaves
  // the model unchanged.
  if (h.index >= cases.size()) throw Panic("load case handle points past the model's load cases");
  cases[h.index].loads.push_back(std::move(load));
  return none();
}

// The object owns its list, so no model is borrowed here. Change access to the object comes from
// registering these methods with method_mut, where LoadCase uses plain method. Loads keep the
// order of the calls.
PyObject* append_to_phase(Call& c, Load load) {
  c.self<PyPhaseLoads>().loads.push_back(std::move(load));
  return none();
}

}  // namespace

// Each load method pairs a signature constant with the reader of the same kind, then hands the
// record to append_to_case. The constant decides the slot numbers the reader relies on, so a new
// load kind needs both, plus an entry here.
TAVO_CLASS(
    PyLoadCase, "LoadCase",
    "tavo.LoadCase: a handle to one load case of a Model, used to attach loads. Made by Model.load_case; "
    "it keeps its model alive. Forces in N and N.m, distributed loads in N/m, relative abscissae in [0, 1] "
    "along the flexible member from its origin end (a bar's offset ends when it has rigid end offsets), strains and curvatures in 1 and 1/m, gravity in m/s2.",

    attribute("id",
              "The id of the load case (1, 2, ... in creation order). The `case` of a result query is an index "
              "counted from 0 in the same order: this case is `case=id - 1` of `Model.solve()`.",
           [](Call& c) -> PyObject* {
             const PyLoadCase& h = c.self<PyLoadCase>();
             // Reading the id needs shared access only, so other readers of the model are not shut
             // out, as they would be by the exclusive borrow of append_to_case.
             SharedBorrow guard(h.model);
             const auto& cases = record_of<PyModel>(h.model).model.load_cases;
             if (h.index >= cases.size()) throw Panic("load case handle points past the model's load cases");
             return to_py(cases[h.index].id);
           }),

    method(load_args::kNodalForce, "Nodal force (fx, fy, fz) and moment (mx, my, mz) in global axes.",
           [](Call& c) { return append_to_case(c, load_args::nodal_force(c)); }),
    method(load_args::kBarUniform,
           "Uniform distributed force per unit length of the flexible member (between the offset ends of a bar "
           "with rigid end offsets); global axes unless `local` (bar axes) or `projected` "
           "(global, per unit of projected length).",
           [](Call& c) { return append_to_case(c, load_args::bar_uniform(c)); }),
    method(load_args::kThermal,
           "Uniform temperature change dt and through-section gradients gy = dT/dy, gz = dT/dz (per metre, bar "
           "axes) on `bar` (needs the material's alpha_temp). The bar bows out towards its hotter face: with "
           "gy > 0 a simply supported bar rises along +y by alpha gy L^2 / 8 at midspan; held at both ends it "
           "is compressed on that face, carrying Mz = E Iz alpha gy (sagging), and with gz > 0, "
           "My = -E Iy alpha gz.",
           [](Call& c) { return append_to_case(c, load_args::thermal(c)); }),
    method(load_args::kSelfWeight,
           "Self weight of every bar under the gravity vector (gx, gy, gz) in m/s2: the components not given are "
           "0, and with none given gravity is gz = -9.81 (Z up). A \"plane\" frame (Y up) has no default: give it gy=-9.81 (its analyses refuse the default gz, along the Z it drops). "
           "Needs a density rho on the material of every bar (rho=0 for a bar weightless on purpose); the "
           "analysis refuses a case with a bar whose material has none.\n\n"
           "A material whose rho |g| L / E is above 0.1 is refused as well, naming it: the strain at the foot of "
           "a column of it as tall as its bars reach (L) under its own weight, which no structural material "
           "survives; its density or modulus is in other units than the model's forces and lengths (rho = 2500 "
           "kg/m3 in a model in N and mm, E in MPa in one in N and m).",
           [](Call& c) { return append_to_case(c, load_args::self_weight(c)); }),
    method(load_args::kBarConcentrated,
           "Point force (fx, fy, fz) at relative abscissa `at`; frames as for bar_uniform.",
           [](Call& c) { return append_to_case(c, load_args::bar_concentrated(c)); }),
    method(load_args::kBarLinear,
           "Distributed force varying linearly from (wx1, wy1, wz1) at the origin to (wx2, wy2, wz2) at the "
           "extremity; frames as for bar_uniform.",
           [](Call& c) { return append_to_case(c, load_args::bar_linear(c)); }),
    method(load_args::kBarParabolic,
           "Distributed force following the parabola through its values at the origin (0), mid-span (m) and "
           "extremity (1); frames as for bar_uniform.",
           [](Call& c) { return append_to_case(c, load_args::bar_parabolic(c)); }),
    method(load_args::kImposedStrain,
           "Uniform imposed generalized strain in bar axes: axial strain, twist and the two curvatures, "
           "kappa_z = v'' and kappa_y = w'' (second derivatives of the deflections along local y and z). A free "
           "bar takes them; held at both ends it carries Mz = -E Iz kappa_z and My = E Iy kappa_y. A temperature "
           "gradient gy (gz) imposes kappa_z = -alpha gy (kappa_y = -alpha gz).",
           [](Call& c) { return append_to_case(c, load_args::imposed_strain(c)); }),
    method(load_args::kImposedStrainLinear,
           "Imposed strain varying linearly from e1 at relative abscissa x1 to e2 at x2, zero outside; e1 and e2 "
           "are (eps_x, kappa_x, kappa_y, kappa_z).",
           [](Call& c) { return append_to_case(c, load_args::imposed_strain_linear(c)); }),
    method(load_args::kImposedStrainParabolic,
           "Imposed strain following the parabola through e0, emid and e1 at the origin, mid-span and extremity.",
           [](Call& c) { return append_to_case(c, load_args::imposed_strain_parabolic(c)); }),
    method(load_args::kDislocation,
           "Concentrated relative jump (axial gap, twist, rotation about y, rotation about z) across the section "
           "at relative abscissa `at`, in the bar's local axes. Signs: the part beyond `at` moves by +gap along "
           "local x, twists by +twist about it and turns by +theta_z about local z (its section rotation rz "
           "jumps by theta_z); theta_y kinks the deflection along local z (dz/dx jumps by theta_y, so the "
           "section rotation ry jumps by -theta_y).",
           [](Call& c) { return append_to_case(c, load_args::dislocation(c)); }),
    method(load_args::kShearDislocation,
           "Relative transverse slip (vy, vz) across the section at relative abscissa `at`, rotations continuous, "
           "in the bar's local axes. Sign: the part before `at` is shifted by (vy, vz) relative to the part "
           "beyond, i.e. the part beyond moves by (-vy, -vz).",
           [](Call& c) { return append_to_case(c, load_args::shear_dislocation(c)); }),
    method(load_args::kSupportDisp,
           "Imposed displacement of blocked DOFs of a node, in its support frame; None leaves that DOF free of "
           "prescription, 0.0 prescribes zero.",
           [](Call& c) { return append_to_case(c, load_args::support_disp(c)); }));

// Only four load kinds are offered: nodal, uniform, self weight and concentrated. They use the
// readers of LoadCase, so the same arguments give the same records; the difference is the
// destination, a list owned by this object.
TAVO_CLASS(
    PyPhaseLoads, "PhaseLoads",
    "A load list for ONE `charg` increment (the phasing mirror of `Stage`'s load surface):\n"
    "every load added here is applied SIMULTANEOUSLY as a single increment, which matters for the\n"
    "K = 1 elastic redistribution onto live tendons.",
    ctor("PhaseLoads()", [](Call& c) -> PyObject* { return c.make_self(PyPhaseLoads{}); }),
    method_mut(load_args::kNodalForce, "Nodal force/moment (global frame).",
               [](Call& c) { return append_to_phase(c, load_args::nodal_force(c)); }),
    method_mut(load_args::kBarUniform, "Uniformly distributed bar load.",
               [](Call& c) { return append_to_phase(c, load_args::bar_uniform(c)); }),
    method_mut(load_args::kSelfWeight,
               "Self-weight of the active bars (needs `rho` on the materials); gravity (gx, gy, gz) as for "
               "LoadCase.self_weight: components not given are 0, none given is gz = -9.81.",
               [](Call& c) { return append_to_phase(c, load_args::self_weight(c)); }),
    method_mut(load_args::kBarConcentrated, "Concentrated force at relative abscissa `at` on a bar.",
               [](Call& c) { return append_to_phase(c, load_args::bar_concentrated(c)); }));

}  // namespace tavo::py
