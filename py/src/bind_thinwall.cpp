// Thin-walled sections: the mid-line builder, its computed properties and the
// Resal correction. The builder accepts anything that converts; compute()
// reports the first bad entry.
#include "frame/bind.hpp"
#include "tavo/thinwall/thinwall.hpp"

namespace tavo::py {

using thinwall::ThinWallProperties;
using thinwall::ThinWallSection;

namespace {

// Converts one (branch_index, sign) pair of a cell loop; add_cell passes this function to c.seq as
// the element converter. The braces fill TwEdge by position and evaluate left to right, so the
// branch index is converted before the sign. The sign is converted without a test that it is +1 or
// -1.
tavo::thinwall::TwEdge edge_of(PyObject* o) {
  auto items = as_tuple(o, 2);
  return {as_u64(items[0]), as_i8(items[1])};
}

// Element converter for the `flanges` argument of thinwall_resal. All three values are doubles
// placed by position, so a change in the field order of ResalFlange would still compile and would
// swap area, slope and stress without notice.
tavo::thinwall::ResalFlange flange_of(PyObject* o) {
  auto items = as_tuple(o, 3);
  return {as_f64(items[0]), as_f64(items[1]), as_f64(items[2])};
}

}  // namespace

// The object starts empty and grows through the three mutating methods. The index each one returns
// is the handle for the next step, so the natural order is nodes, then the branches that join
// them, then the cells that loop over branches. compute() hands its result back as a separate
// object.
TAVO_CLASS(
    ThinWallSection, "ThinWallSection",
    "tavo.ThinWallSection: a thin-walled cross-section described by the mid-line of its walls.\n\n"
    "Coordinates are in the bar's local (y, z) section plane. Branches are straight walls of "
    "constant thickness between two nodes; cells are counter-clockwise loops of "
    "(branch_index, sign) pairs, sign +1 traversing a branch from a to b and -1 from b to a. "
    "Every closed loop of walls must be declared as a cell. `compute` returns the properties.",

    ctor("ThinWallSection()", [](Call& c) -> PyObject* { return c.make_self(ThinWallSection{}); }),

    method_mut("add_node($self, y, z)", "Adds a mid-line node at (y, z). Returns its index.",
               [](Call& c) -> PyObject* {
                 // Both coordinates are converted before the section is touched, so an argument
                 // that fails to convert adds no node.
                 const double y = c.f64(0);
                 const double z = c.f64(1);
                 return to_py(static_cast<std::uint64_t>(c.self<ThinWallSection>().add_node(y, z)));
               }),

    method_mut("add_branch($self, a, b, t)",
               "Adds a straight wall of thickness t from node a to node b. Returns its index.",
               [](Call& c) -> PyObject* {
                 // a and b are node indices as returned by add_node. Their order sets the
                 // direction of the wall, which the signs in add_cell refer to: if a wall was
                 // added from node 0 to node 3, a loop going from 3 to 0 lists it with sign -1.
                 const std::uint64_t a = c.u64(0);
                 const std::uint64_t b = c.u64(1);
                 const double t = c.f64(2);
                 return to_py(static_cast<std::uint64_t>(c.self<ThinWallSection>().add_branch(a, b, t)));
               }),

    method_mut("add_cell($self, edges)",
               "Adds a closed cell: a counter-clockwise loop of (branch_index, sign) pairs. "
               "Returns its index.",
               [](Call& c) -> PyObject* {
                 // Example: a square with nodes 0 to 3 counter-clockwise and walls 0-1, 1-2, 2-3
                 // and 0-3 is the cell (0, 1), (1, 1), (2, 1), (3, -1), since the last wall runs
                 // against the loop. The list is moved into add_cell below, so `edges` must not be
                 // read after that call.
                 auto edges = c.seq(0, edge_of);
                 return to_py(
                     static_cast<std::uint64_t>(c.self<ThinWallSection>().add_cell(std::move(edges))));
               }),

    method_noargs("compute($self)",
                  "Computes the section properties: area, centroid, inertias, principal axes, "
                  "torsion constant, shear centre, warping constant, reduced shear sections and "
                  "extreme fibres. Returns a ThinWallProperties.",
                  [](Call& c) -> PyObject* {
                    // The numeric work alone runs inside released(). unwrap() and new_object()
                    // stay outside it because raising a Python error and creating a Python object
                    // both require the interpreter lock.
                    auto computed = released([&] { return tavo::thinwall::compute(c.self<ThinWallSection>()); });
                    return new_object(unwrap(std::move(computed)));
                  }));

// No constructor is registered here; ThinWallSection.compute() creates the object. The getters
// hand out stored fields, and the one value derived on the way out is the polar sum in to_props.
TAVO_CLASS(
    ThinWallProperties, "ThinWallProperties",
    "tavo.ThinWallProperties: the computed properties of a thin-walled section. Lengths in the "
    "unit of the coordinates; the shear centre is an offset from the centroid. `to_props` returns "
    "them in the order that Model.add_section takes.",

    attribute("area", "Area.", [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().area); }),
    attribute("centroid", "Centroid (y, z).",
           [](Call& c) -> PyObject* {
             const auto& p = c.self<ThinWallProperties>();
             return to_py(std::tuple{p.y_c, p.z_c});
           }),
    attribute("iy", "Second moment about the local y axis through the centroid.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().iy); }),
    attribute("iz", "Second moment about the local z axis through the centroid.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().iz); }),
    attribute("iyz", "Product of inertia about the centroid.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().iyz); }),
    attribute("j", "St-Venant torsion constant.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().j); }),
    attribute("principal", "Principal axes (angle, I1, I2): angle in radians from +y to the axis of I1's eigenvector.",
           [](Call& c) -> PyObject* {
             const auto& p = c.self<ThinWallProperties>();
             return to_py(std::tuple{p.angle, p.i1, p.i2});
           }),
    attribute("shear_centre", "Shear centre (y, z) as an offset from the centroid.",
           [](Call& c) -> PyObject* {
             // To place the shear centre in section coordinates, add the centroid: a centroid at
             // (10, 0) and an offset of (-4, 0) put it at (6, 0).
             const auto& p = c.self<ThinWallProperties>();
             return to_py(std::tuple{p.y_sc, p.z_sc});
           }),
    attribute("warping_constant",
           "Warping constant about the shear centre (informative: the bar element has no warping "
           "degree of freedom).",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().i_w); }),
    attribute("a_sy", "Reduced shear section along y, or None when shear is ignored in that plane.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().a_sy); }),
    attribute("a_sz", "Reduced shear section along z, or None when shear is ignored in that plane.",
           [](Call& c) -> PyObject* { return to_py(c.self<ThinWallProperties>().a_sz); }),
    attribute("extreme_fibres", "Extreme mid-line fibres from the centroid (vy, wy, vz, wz).",
           [](Call& c) -> PyObject* {
             // The same four values in the same order close the to_props tuple, so the two must
             // change together.
             const auto& p = c.self<ThinWallProperties>();
             return to_py(std::tuple{p.vy, p.wy, p.vz, p.wz});
           }),
    method_noargs("to_props($self)",
                  "The eleven section properties in the order of Model.add_section: (sx, sy, sz, "
                  "ix, iy, iz, ipol, vy, wy, vz, wz).",
                  [](Call& c) -> PyObject* {
                    // The order is a contract with Model.add_section, which takes the values by
                    // position. The torsion constant j fills the ix slot, while ipol is the sum of
                    // the two centroidal inertias: iy = 2 and iz = 3 give ipol = 5. a_sy and a_sz
                    // may be None, meaning that shear is ignored in that plane.
                    const auto& p = c.self<ThinWallProperties>();
                    return to_py(std::tuple{p.area, p.a_sy, p.a_sz, p.j, p.iy, p.iz, p.iy + p.iz, p.vy,
                                            p.wy, p.vz, p.wz});
                  }));

TAVO_FUNCTION("thinwall_resal(v_applied, flanges)",
              "Resal correction of the web shear of a variable-depth girder. `flanges` are "
              "(area, tan_alpha, sigma) tuples: chord area, flange slope dh/dx and normal stress "
              "at the chord centroid, tension positive. Returns (delta_v, v_web, factor): the "
              "shear carried by the inclined flanges, the web shear and delta_v / v_applied "
              "(None when v_applied is 0).",
              [](Call& c) -> PyObject* {
                const double v = c.f64(0);
                auto flanges = c.seq(1, flange_of);
                // A failed result raises here, before the fields are read. With v_applied = 100
                // and delta_v = 20 the factor is 0.2; a zero v_applied leaves no ratio, so callers
                // must test the factor for None before using it.
                auto r = unwrap(tavo::thinwall::resal(v, flanges));
                return to_py(std::tuple{r.delta_v, r.v_web, r.factor});
              });

}  // namespace tavo::py
