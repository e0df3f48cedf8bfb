// Ambient fibre laws and the fibre section engine: AmbientLaw, the three law
// factories and the four section functions.
#include <numbers>

#include "bind_fiber_args.hpp"
#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/fiber/engine.hpp"
#include "tavo/fiber/law.hpp"

namespace tavo::py {

using fiber::AmbientLaw;

// Keeps the order of the sequence, because fibres refer to their law by its position in this
// vector.
std::vector<AmbientLaw> extract_ambient_laws(Call& c, std::size_t i) {
  return c.seq(i, [](PyObject* o) {
    PyTypeObject* t = type_of<AmbientLaw>();
    // The check comes first because the lines below treat o as an AmbientLaw; a number or a tuple
    // in the list is turned away here.
    if (!is_instance_of(o, t)) raise_not_instance(o, "AmbientLaw");
    // The borrow covers one element: it is taken before the record is read and ends when the
    // lambda returns, after the copy has been made. A list that holds the same law twice therefore
    // borrows it twice in turn, not twice at once.
    SharedBorrow b(o);
    return record_of<AmbientLaw>(o);
  });
}

std::vector<fiber::Fiber> extract_fibers(Call& c, std::size_t i) {
  return c.seq(i, [](PyObject* o) {
    const auto it = as_tuple(o, 4);
    fiber::Fiber f;
    f.y = as_f64(it[0]);
    f.z = as_f64(it[1]);
    f.area = as_f64(it[2]);
    // Read as an unsigned integer, unlike the three doubles above, because it serves as a position
    // in the laws.
    f.law_index = as_u64(it[3]);
    return f;
  });
}

namespace {

// Common end of the three law factories. A refused parameter set is raised by unwrap before any
// Python object is made; otherwise the law is moved into a new one.
PyObject* law_object(Result<AmbientLaw, fiber::LawError> r) { return new_object(unwrap(std::move(r))); }

// A fibre section as scripts hand it over: the fibres at argument i, the
// laws their law_index points into at i + 1, read in that order.
struct SectionArgs {
  std::vector<fiber::Fiber> fibers;
  std::vector<AmbientLaw> laws;
};

// When both arguments are faulty, the error raised is the one about the fibres, since they are
// converted first. The vectors returned hold plain C++ copies, so the solvers can work on them
// without going back to the Python lists.
SectionArgs section_args(Call& c, std::size_t i) {
  auto fibers = extract_fibers(c, i);
  auto laws = extract_ambient_laws(c, i + 1);
  return {std::move(fibers), std::move(laws)};
}

}  // namespace

// Each method hands the stored law and, where needed, one strain to a free function of the fiber
// namespace. None is registered through method_mut, in contrast to the Model builders at the end
// of this file.
TAVO_CLASS(AmbientLaw, "AmbientLaw",
           "tavo.AmbientLaw: one ambient (20 \u00b0C) stress-strain law of a fibre material, built through the "
           "factory functions fiber_law_ec2_parabola_rectangle, fiber_law_ec3_bilinear and "
           "fiber_law_tension_softening. Strains and stresses are tension-positive (Pa).",
           method("stress($self, eps)", "Stress (Pa) at the total strain eps.",
                  [](Call& c) -> PyObject* { return to_py(fiber::law_stress(c.self<AmbientLaw>(), c.finite(0))); }),
           method("tangent($self, eps)",
                  "Tangent modulus d(stress)/d(strain) (Pa) at eps: 0 on plateaus and beyond the limits, "
                  "negative on a softening branch.",
                  [](Call& c) -> PyObject* { return to_py(fiber::law_tangent(c.self<AmbientLaw>(), c.finite(0))); }),
           method_noargs("eps_min($self)", "Smallest admissible strain (crushing or -eps_u), or None.",
                         [](Call& c) -> PyObject* { return to_py(fiber::law_eps_min(c.self<AmbientLaw>())); }),
           method_noargs("eps_max($self)", "Largest admissible strain (eps_u of a bounded steel), or None.",
                         [](Call& c) -> PyObject* { return to_py(fiber::law_eps_max(c.self<AmbientLaw>())); }));

TAVO_FUNCTION("fiber_law_ec2_parabola_rectangle(fck, fcd)",
              "EN 1992-1-1 \u00a73.1.7 parabola-rectangle concrete law without tensile strength. fck (Pa, "
              "1 to 90 MPa: a strength in MPa or GPa given for Pa is refused) sets eps_c2, eps_cu2 and the "
              "exponent n from Table 3.1; fcd (Pa) is the plateau stress (design or mean), from a hundredth of fck "
              "to twice fck (an fcd in MPa or kPa beside an fck in Pa is refused). Returns an AmbientLaw.",
              [](Call& c) -> PyObject* {
                // Nothing here compares the two strengths with the ranges given in the text above;
                // a refusal comes back in the factory's result and is raised by law_object.
                const double fck = c.f64(0), fcd = c.f64(1);
                return law_object(fiber::ec2_parabola_rectangle_law(fck, fcd));
              });

TAVO_FUNCTION("fiber_law_ec3_bilinear(e, fy, eps_u=None)",
              "Elastic-perfectly-plastic steel law (EN 1993-1-1 \u00a75.4.3(4) shape): modulus e and yield "
              "stress fy (Pa). eps_u, when given, bounds the admissible strain to [-eps_u, eps_u] without "
              "cutting the stress. Returns an AmbientLaw. Refused (ValueError naming the field): an e outside "
              "50,000 to 300,000 MPa and an fy outside 10 to 3000 MPa, each given in Pa (a steel in MPa or GPa "
              "given for Pa is refused), an eps_u not above the yield strain fy/e or above 0.6 (a strain in "
              "percent).",
              [](Call& c) -> PyObject* {
                const double e = c.f64(0), fy = c.f64(1);
                // An omitted eps_u is kept apart from a number, since it means no bound at all.
                // With e = 210e9 and fy = 355e6 the yield strain is about 0.0017, so a bound of
                // 0.02 lies above it.
                const auto eps_u = c.opt_f64(2);
                return law_object(fiber::ec3_bilinear_law(e, fy, eps_u));
              });

TAVO_FUNCTION("fiber_law_tension_softening(fcd, eps_c2, eps_cu2, n, e_ct, ft, gf, lc)",
              "Concrete law with the parabola-rectangle compression branch (fcd, eps_c2, eps_cu2, n) and a "
              "linear tension-softening branch: modulus e_ct up to the tensile strength ft, then a linear "
              "descent ending at eps_tu = ft/e_ct + 2 gf/(ft lc), with the fracture energy gf (N/m) spread "
              "over the crack band lc (m). Returns an AmbientLaw. Refused (ValueError naming the field): fcd "
              "outside 1 to 300 MPa, ft outside 0.1 to 30 MPa and e_ct outside 1,000 to 100,000 MPa, each given in Pa; eps_c2 or eps_cu2 "
              "outside 0.001 to 0.05 (above: a strain in per mille or percent); n outside 1 to 5; gf outside 1 to 100,000 N/m; lc "
              "outside 1 mm to 50 m (above: a band in mm).",
              [](Call& c) -> PyObject* {
                // The slots follow the signature: v[0] fcd, v[1] eps_c2, v[2] eps_cu2, v[3] n,
                // v[4] e_ct, v[5] ft, v[6] gf, v[7] lc. All are doubles, so a change of order in
                // the signature must be repeated in the call below; the compiler cannot notice a
                // mismatch.
                double v[8];
                for (std::size_t k = 0; k < 8; ++k) v[k] = c.f64(k);
                // By the formula in the text above, ft = 3e6, e_ct = 30e9, gf = 150 and lc = 0.1
                // end the descent at 0.0001 + 300/300000 = 0.0011.
                return law_object(fiber::tension_softening_law(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
              });

TAVO_FUNCTION("fiber_resultants(fibers, laws, eps0, theta_y, theta_z)",
              "Resultants of the strain plane eps = eps0 + theta_z*y + theta_y*z over the fibres "
              "(y, z, area, law_index): returns (N, Mz, My) with N = sum(s*A), Mz = sum(y*s*A), "
              "My = sum(z*s*A) about the fibre origin (N, N*m).",
              [](Call& c) -> PyObject* {
                const auto [fibers, laws] = section_args(c, 0);
                // The plane is filled by position from slots 2 to 4. With eps0 = -0.001, theta_y =
                // 0 and theta_z = 0.01, a fibre at y = 0.1 has the strain -0.001 + 0.01*0.1 = 0.
                const fiber::StrainPlane p{c.f64(2), c.f64(3), c.f64(4)};
                const auto r = unwrap(fiber::section_resultants(fibers, laws, p));
                // Mz comes before My, whereas the curvatures are passed with theta_y before
                // theta_z. Two fibres of 0.001 m2 at y = 0.1 and y = -0.1, stressed to 100 and
                // -100 MPa, give N = 0 and Mz = 20000 N*m.
                return to_py(std::tuple{r.n, r.mz, r.my});
              });

TAVO_FUNCTION("fiber_solve_axial(fibers, laws, theta_y, theta_z, n_target)",
              "Axial strain eps0 that balances n_target (N) at the fixed curvatures theta_y, theta_z (1/m): "
              "returns (eps0, n, mz, my, iterations) with the resultants at the found plane. A target "
              "beyond the section's axial capacity raises ValueError with the \"strain plane unreachable: \" "
              "text.",
              [](Call& c) -> PyObject* {
                const auto [fibers, laws] = section_args(c, 0);
                const double ty = c.f64(2), tz = c.f64(3), n = c.f64(4);
                // This function, the moment-curvature trace and the interaction all use the same
                // default options, so a script has no argument to change them.
                const auto s = unwrap(fiber::section_solve_axial(fibers, laws, ty, tz, n, fiber::kDefaultAxialOptions));
                return to_py(std::tuple{s.plane.eps0, s.n, s.mz, s.my, s.iterations});
              });

TAVO_FUNCTION("fiber_m_kappa(fibers, laws, n_target, curvatures)",
              "Moment-curvature trace at the axial force n_target (N): for each (theta_y, theta_z) pair the "
              "axial equilibrium; returns a list of (theta_y, theta_z, eps0, n, mz, my).",
              [](Call& c) -> PyObject* {
                const auto [fibers, laws] = section_args(c, 0);
                const double n = c.f64(2);
                // The pairs become plain doubles before the calculation starts, theta_y first, so
                // the released call below needs no Python object.
                const auto curv = c.seq(3, [](PyObject* o) {
                  const auto it = as_tuple(o, 2);
                  return std::pair<double, double>{as_f64(it[0]), as_f64(it[1])};
                });
                auto computed = released([&] {
                  return fiber::section_m_kappa(fibers, laws, n, curv, fiber::kDefaultAxialOptions);
                });
                const auto out = unwrap(std::move(computed));
                // The curvatures in each row are read back from the solution's own plane, so the
                // rows need no matching with the input by index.
                return list_of(out, [](const fiber::AxialSolution& s) {
                  return to_py(std::tuple{s.plane.theta_y, s.plane.theta_z, s.plane.eps0, s.n, s.mz, s.my});
                });
              });

TAVO_FUNCTION("fiber_interaction(fibers, laws, n_target, alphas)",
              "N-My-Mz interaction at the axial force n_target (N): for each direction alpha (rad; "
              "theta_z = cos(alpha)*kappa, theta_y = sin(alpha)*kappa) the largest curvature kappa at which "
              "every fibre stays within its law's strain limits; returns a list of "
              "(alpha, kappa, eps0, n, mz, my).",
              [](Call& c) -> PyObject* {
                const auto [fibers, laws] = section_args(c, 0);
                const double n = c.f64(2);
                // By the relation in the text above, alpha = 0 gives theta_z = kappa with theta_y
                // = 0, and alpha = pi/2 puts the whole curvature in theta_y.
                const auto alphas = c.f64_seq(3);
                auto computed = released([&] {
                  return fiber::section_interaction(fibers, laws, n, alphas, fiber::kDefaultAxialOptions);
                });
                const auto out = unwrap(std::move(computed));
                return list_of(out, [](const fiber::InteractionPoint& p) {
                  return to_py(std::tuple{p.alpha, p.kappa, p.plane.eps0, p.n, p.mz, p.my});
                });
              });

}  // namespace tavo::py

// The Model builders that promote a bar to a fibre element; the material-
// nonlinear analysis checks the fibre bars they describe, the builders store them.
namespace tavo::py {

// Both builders convert all their arguments first and then append one entry to fiber_specs, so an
// argument that is refused leaves the model as it was. They do not look for an earlier entry of
// the same bar: a second call appends a second one.
TAVO_EXTEND(
    "Model",
    method_mut("add_fiber_bar($self, bar, fibers, laws, points=5)",
               "Makes bar `bar` a force-based fibre element with `points` Gauss-Lobatto sections (distributed "
               "plasticity). `fibers` are tuples (y, z, area, law_index) in the bar's local section axes (m, m2); "
               "`laws` a list of `AmbientLaw` (copied).",
               [](Call& c) -> PyObject* {
                 Id bar = c.i64(0);
                 auto [fibers, laws] = section_args(c, 1);
                 std::uint64_t points = c.u64(3);
                 // The vectors are moved into the entry, so fibers and laws must not be used after
                 // this statement.
                 c.self<PyModel>().fiber_specs.push_back(
                     {bar, std::move(fibers), std::move(laws), fiber::GaussLobatto{points}});
                 return none();
               }),
    method_mut("add_fiber_hinge($self, bar, fibers, laws, hinge_length, xi=0.5)",
               "Makes bar `bar` a fibre element with one concentrated hinge section at relative abscissa `xi` "
               "standing for a plastic hinge of length `hinge_length` (m). `fibers` and `laws` as for "
               "`add_fiber_bar`. The hinge section is the bar's only bending and axial flexibility: the rest "
               "of the bar is rigid apart from its shear deformation (the section needs both shear areas), so "
               "the collapse load is the hinge's but the elastic deflection is not the bar's; model the "
               "elastic lengths of a member as separate bars.",
               [](Call& c) -> PyObject* {
                 Id bar = c.i64(0);
                 auto [fibers, laws] = section_args(c, 1);
                 double hinge_length = c.f64(3);
                 double xi = c.f64(4);
                 // The braces take xi before hinge_length, the reverse of the signature. Both are
                 // doubles, so a swap would still compile: a call with hinge_length = 0.3 and the
                 // default xi must give Concentrated{0.5, 0.3}.
                 c.self<PyModel>().fiber_specs.push_back(
                     {bar, std::move(fibers), std::move(laws), fiber::Concentrated{xi, hinge_length}});
                 return none();
               }));

}  // namespace tavo::py
