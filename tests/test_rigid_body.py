"""A structure free to move as a rigid body is refused from the geometry of
what holds it: alike whatever its stiffness and mesh, in every analysis that
needs a stiff structure, naming a node and DOF of the free motion; a held
structure is never refused. A mechanism inside a held structure is left to the
factorisation, which names its node and DOF in every driver. Oracles: the
continuous beam's reactions and first frequency in closed form, the same
structure stated in millimetres, moved and turned, equilibrium."""
import itertools
import math
import re

import pytest

import tavo

RIGID = ("no support, spring or Winkler foundation restrains a rigid-body motion of the structure (singular "
         "stiffness): unrestrained DOF at node {}, DOF {}")
PHASE = ("phasage increment: the active structure is a mechanism at node {}, DOF {} (no active support or bar "
         "restrains it: activate a support under this part of the structure, or the bars that reach one, before "
         "loading it)")

# ---------------------------------------------------------------- a two-span deck on sliding bearings

SPAN, Q = 30.0, 10e3
MODULI = (30e9, 35e9, 70e9, 200e9, 210e9)
SECTIONS = ((5.38e-3, 8.36e-5), (0.5, 0.1), (1.2, 0.8))  # (sx, iz)
PER_SPAN = (1, 2, 3, 4, 5, 10)


def deck(E, section, per_span, fixed=False, push=0.0):
    """Two spans of SPAN on three bearings holding dy, the first one also dx
    when `fixed`, under Q downwards and `push` along -x at the far end.
    Returns (model, nodes, bars)."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=section[0], iz=section[1])
    nodes = [m.add_node(SPAN * i / per_span, 0.0, 0.0) for i in range(2 * per_span + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(2 * per_span)]
    for k, n in enumerate((nodes[0], nodes[per_span], nodes[-1])):
        m.support(n, "dx dy" if fixed and k == 0 else "dy")
    q = m.load_case("Q")
    for b in bars:
        q.bar_uniform(b, wy=-Q)
    if push:
        q.nodal_force(nodes[-1], fx=-push)
    return m, nodes, bars


@pytest.mark.parametrize("E, section", list(itertools.product(MODULI, SECTIONS)))
def test_a_deck_on_sliding_bearings_is_refused_alike_whatever_its_stiffness_and_mesh(E, section):
    # Rounding used to turn the slide's pivot into zero, a negative or a
    # small positive number, so that some variants solved without a word.
    for per_span in PER_SPAN:
        m, nodes, _ = deck(E, section, per_span)
        with pytest.raises(ValueError) as info:
            m.solve()
        assert str(info.value) == "analysis failed: model error: " + RIGID.format(nodes[0], "dx"), per_span


@pytest.mark.parametrize("E, section", list(itertools.product(MODULI, SECTIONS)))
def test_the_deck_with_one_fixed_bearing_carries_its_load_as_a_continuous_beam(E, section):
    for per_span in PER_SPAN:
        m, nodes, bars = deck(E, section, per_span, fixed=True)
        r = m.solve()
        first, middle, last = nodes[0], nodes[per_span], nodes[-1]
        assert r.reaction(middle, "dy") == pytest.approx(1.25 * Q * SPAN, rel=1e-9)
        assert r.reaction(first, "dy") == pytest.approx(0.375 * Q * SPAN, rel=1e-9)
        assert r.reaction(last, "dy") == pytest.approx(0.375 * Q * SPAN, rel=1e-9)
        assert abs(r.reaction(first, "dx")) < 1e-9 * Q * SPAN
        assert r.bar_disp_at(bars[0], "dy", 0.5) < 0.0


def _timeline(m, nodes, bars):
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[len(nodes) // 2], nodes[-1]])
    loads = tavo.PhaseLoads()
    for b in bars:
        loads.bar_uniform(b, wy=-Q)
    t.charg(loads)
    return m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t)


def _stages(m, nodes, bars):
    s = tavo.Stage()
    s.activate_bars(bars)
    s.activate_supports([nodes[0], nodes[len(nodes) // 2], nodes[-1]])
    for b in bars:
        s.bar_uniform(b, wy=-Q)
    return m.solve_staged_construction([s])


# Every analysis that needs a stiff structure, with the prefix of its refusal
# and the text that follows it.
ANALYSES = [
    ("solve", lambda m, n, b: m.solve(), "analysis failed: ", "model"),
    ("uplift", lambda m, n, b: m.solve_uplift(), "uplift analysis failed: ", "model"),
    ("modal frequencies", lambda m, n, b: m.modal_frequencies(), "modal analysis failed: ", "model"),
    ("modal analysis", lambda m, n, b: m.modal_analysis(), "modal analysis failed: ", "model"),
    ("modal analysis, mass blocks", lambda m, n, b: m.modal_analysis_full(), "modal analysis failed: ", "model"),
    ("time history", lambda m, n, b: m.time_history(0.01, m.seismic_force(0, [0.0, 1.0, 0.0])),
     "time history failed: ", "model"),
    ("resonance sweep", lambda m, n, b: m.hslm_resonance_sweep(
        [(node, SPAN * i / (len(n) // 2)) for i, node in enumerate(n)], [(0.0, -1e3)], [], 1, 1, [10.0],
        nsteps_per_crossing=20), "HSLM resonance sweep failed: ", "model"),
    ("buckling", lambda m, n, b: m.buckling_loads(), "buckling analysis failed: ", "model"),
    ("second order", lambda m, n, b: m.solve_second_order(),
     "second-order analysis failed: analysis layer failed: ", "model"),
    ("bisection", lambda m, n, b: m.buckling_lambda_bisection(),
     "lambda-bisection failed: analysis layer failed: ", "model"),
    ("influence line", lambda m, n, b: m.influence_line("reaction", n, load_comp=1, node=n[0], comp=1),
     "influence line failed: ", "model"),
    ("influence surface", lambda m, n, b: m.influence_surface("reaction", [n], load_comp=1, node=n[0], comp=1),
     "influence surface failed: ", "model"),
    ("creep phasing", lambda m, n, b: m.solve_creep_phasing(tavo.Concrete("ceb90", 35.0), 28.0, [100.0]),
     "creep phasing failed: ", "model"),
    ("phasage", _timeline, "phasage failed: ", "phase"),
    ("staged construction", _stages, "staged construction failed: ", "phase"),
]


@pytest.mark.parametrize("name, run, prefix, kind", ANALYSES, ids=[a[0] for a in ANALYSES])
def test_every_analysis_that_needs_a_stiff_structure_refuses_the_sliding_deck(name, run, prefix, kind):
    # The modal analysis used to return a first mode at a few microhertz
    # carrying the whole x mass, and the spectra a base shear read from it.
    m, nodes, bars = deck(210e9, SECTIONS[0], 10)
    with pytest.raises(ValueError) as info:
        run(m, nodes, bars)
    text = RIGID if kind == "model" else PHASE
    assert str(info.value) == prefix + ("model error: " if kind == "model" else "") + text.format(nodes[0], "dx")
    # Fixed at one bearing (and pushed against it, for the drivers that
    # scale a compression) the deck passes them all.
    fixed, nodes, bars = deck(210e9, SECTIONS[0], 10, fixed=True, push=1e5)
    run(fixed, nodes, bars)


def test_the_fixed_deck_vibrates_first_as_one_simply_supported_span():
    # The lowest mode of two equal continuous spans is antisymmetric: each
    # span sways as if simply supported, f = pi / (2 L^2) sqrt(EI / m).
    E, (sx, iz) = 210e9, SECTIONS[0]
    m, *_ = deck(E, (sx, iz), 10, fixed=True)
    f = m.modal_analysis().frequencies()
    assert f[0] == pytest.approx(math.pi / (2 * SPAN**2) * math.sqrt(E * iz / (7850.0 * sx)), rel=1e-4)


# ---------------------------------------------------------------- what holds a structure, exactly

N_BARS, LENGTH, P = 4, 20.0, 1e4


def line(option, holds, bed=None, hinge=None):
    """A straight deck of N_BARS bars along x, its interior nodes loaded
    downwards (-y in a plane model, -z otherwise); `holds` is a list of
    (node position, call(model, node)); `bed` the Winkler moduli of every
    bar; `hinge` the bar released at its extremity."""
    m = tavo.Model(option)
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)
    nodes = [m.add_node(LENGTH * i / N_BARS, 0.0, 0.0) for i in range(N_BARS + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat, rz_ex=i == hinge) for i in range(N_BARS)]
    for b in bars if bed else []:
        m.bar_soil(b, **bed)
    for k, hold in holds:
        hold(m, nodes[k])
    down = "fy" if option == "plane" else "fz"
    lc = m.load_case("Q")
    for n in nodes[1:-1]:
        lc.nodal_force(n, **{down: -P})
    return m, nodes


def rigid(dofs, **kw):
    return lambda m, n: m.support(n, dofs, **kw)


def coupled(kxx=0.0, kxy=0.0, kyy=0.0):
    k = [0.0] * 21  # column-packed lower triangle: K00 at 0, K10 at 1, K11 at 6
    k[0], k[1], k[6] = kxx, kxy, kyy
    return lambda m, n: m.elastic_full_support(n, k)


ROLLERS = [(0, rigid("dy")), (N_BARS, rigid("dy"))]
PIN = (0, rigid("dx dy"))

# (option, holds, bed, None when held, else (node position, DOF) named)
RESTRAINTS = {
    "rollers slide": ("plane", ROLLERS, None, (0, "dx")),
    "pin and roller": ("plane", [PIN, (N_BARS, rigid("dy"))], None, None),
    "roller in line with the pin": ("plane", [PIN, (N_BARS, rigid("dx"))], None, (0, "rz")),
    "roller tilted off the pin's line": ("plane", [PIN, (N_BARS, rigid("dx", rot_alpha=1e-3))], None, None),
    # Both rollers turned square: they hold x, and the deck slides along y,
    # the first node's dx in its own frame.
    "rollers turned square": ("plane", [(0, rigid("dy", rot_alpha=math.pi / 2)),
                                        (N_BARS, rigid("dy", rot_alpha=math.pi / 2))], None, (0, "dx")),
    "rollers and a spring along x": ("plane", ROLLERS + [(2, lambda m, n: m.elastic_support(n, kx=1e6))], None,
                                     None),
    "rollers and a spring of no stiffness": ("plane", ROLLERS + [(2, lambda m, n: m.elastic_support(n, kx=0.0))],
                                             None, (0, "dx")),
    "rollers and a spring coupling x to y": ("plane", ROLLERS + [(2, coupled(1e6, 1e6, 1e6))], None, None),
    "rollers and a coupled spring along y": ("plane", ROLLERS + [(2, coupled(kyy=1e6))], None, (0, "dx")),
    "rollers and a unilateral bearing along x": ("plane", ROLLERS + [(2, lambda m, n: m.unilateral_support(n, "dx"))],
                                                 None, None),
    "a transverse bed alone": ("plane", [], dict(kfy=1e5), (0, "dx")),
    "an axial and transverse bed": ("plane", [], dict(kfx=1e5, kfy=1e5), None),
    "one roller on an axial bed": ("plane", [(0, rigid("dy"))], dict(kfx=1e5), (0, "rz")),
    # In space a deck on bearings along its own line slides along it and
    # turns about it: the translation is named first.
    "space: bearings in line": ("spatiale", [(k, rigid("dy dz")) for k in (0, 2, 4)], None, (0, "dx")),
    "space: one bearing holds x": ("spatiale", [(0, rigid("dx dy dz"))] + [(k, rigid("dy dz")) for k in (2, 4)],
                                   None, (0, "rx")),
    "space: one bearing holds the twist": ("spatiale", [(0, rigid("dx dy dz rx")), (4, rigid("dy dz"))], None, None),
    "grill: bearings in line": ("grill", [(k, rigid("dz")) for k in (0, 2, 4)], None, (0, "rx")),
    "grill: one bearing holds the twist": ("grill", [(0, rigid("dz rx")), (4, rigid("dz"))], None, None),
}


@pytest.mark.parametrize("option, holds, bed, free", RESTRAINTS.values(), ids=RESTRAINTS.keys())
def test_a_structure_is_held_exactly_when_its_restraints_span_every_rigid_motion(option, holds, bed, free):
    m, nodes = line(option, holds, bed)
    if free is None:
        r = m.solve()
        # Held: the deck sags under its downward load.
        assert r.node_disp(nodes[2], "dy" if option == "plane" else "dz") < 0.0
        return
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == "analysis failed: model error: " + RIGID.format(nodes[free[0]], free[1])


def test_each_part_is_held_on_its_own_and_a_hinge_frees_no_motion_of_the_whole():
    m, nodes = line("plane", [PIN, (N_BARS, rigid("dy"))])
    r = m.solve()
    # A second deck beside the first, on rollers only, slides.
    mat, sec = 1, 1
    a, b = m.add_node(0.0, 5.0, 0.0), m.add_node(LENGTH, 5.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dy")
    m.support(b, "dy")
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == "analysis failed: model error: " + RIGID.format(a, "dx")
    # A node that nothing reaches moves alone.
    m, nodes = line("plane", [PIN, (N_BARS, rigid("dy"))])
    stray = m.add_node(3.0, 3.0, 0.0)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == "analysis failed: model error: " + RIGID.format(stray, "dx")
    # A hinge beyond the middle roller of a pinned deck: a Gerber beam, held
    # whole; the hinge carries no moment and sags more than the deck without it.
    m, nodes = line("plane", [PIN, (2, rigid("dy")), (N_BARS, rigid("dy"))], hinge=2)
    hinged = m.solve()
    assert abs(hinged.bar_force_at(3, "Mz", 1.0)) < 1e-9 * P * LENGTH
    continuous = line("plane", [PIN, (2, rigid("dy")), (N_BARS, rigid("dy"))])[0].solve()
    assert hinged.node_disp(nodes[3], "dy") < continuous.node_disp(nodes[3], "dy") < 0.0
    assert r.node_disp(nodes[2], "dy") < 0.0


def _drawn(transform, tilt):
    """A pinned deck with its far roller holding the deck's own direction,
    turned by `tilt` (rad): stated in metres or millimetres, moved far from the
    origin or turned in its plane."""
    unit, shift, turn = {"as drawn": (1.0, 0.0, 0.0), "in millimetres": (1e3, 0.0, 0.0),
                         "moved 100 km": (1.0, 1e5, 0.0), "turned 37 degrees": (1.0, 0.0, math.radians(37))}[transform]
    m = tavo.Model("plane")
    mat = m.add_material(E=210e9 / unit**2, nu=0.3)
    sec = m.add_section(sx=5.38e-3 * unit**2, iz=8.36e-5 * unit**4)
    c, s = math.cos(turn), math.sin(turn)
    nodes = [m.add_node(shift + unit * c * x, shift + unit * s * x, 0.0)
             for x in (LENGTH * i / N_BARS for i in range(N_BARS + 1))]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(N_BARS)]
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dx", rot_alpha=turn + tilt)
    lc = m.load_case("Q")
    for n in nodes[1:-1]:
        lc.nodal_force(n, fx=P * s, fy=-P * c)
    return m, nodes, bars


@pytest.mark.parametrize("transform", ["as drawn", "in millimetres", "moved 100 km", "turned 37 degrees"])
def test_the_decision_does_not_depend_on_units_place_or_direction(transform):
    # A roller whose line passes through the pin lets the deck turn about it;
    # tilted by a milliradian, its line misses the pin by 2 cm and holds it.
    m, nodes, _ = _drawn(transform, 0.0)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == "analysis failed: model error: " + RIGID.format(nodes[0], "rz")
    m, nodes, bars = _drawn(transform, 1e-3)
    r = m.solve()
    # The load square to the deck sags it, and the supports take all of it.
    c, s = (math.cos(math.radians(37)), math.sin(math.radians(37))) if transform.startswith("turned") else (1.0, 0.0)
    sag = r.node_disp(nodes[2], "dx") * s - r.node_disp(nodes[2], "dy") * c
    assert sag > 0.0
    along = sum(r.reaction(n, "dx") * s - r.reaction(n, "dy") * c for n in (nodes[0], nodes[-1]))
    assert along == pytest.approx(-(N_BARS - 1) * P, rel=1e-9)


# ---------------------------------------------------------------- bearings that lift off

def test_a_unilateral_bearing_that_lets_go_leaves_the_deck_free_to_slide():
    # The deck's only hold along x is a one-way bearing: pushed, it holds;
    # pulled, it lets go and nothing else holds the deck.
    for fx, held in ((-1e4, True), (1e4, False)):
        m, nodes = line("plane", ROLLERS + [(0, lambda m, n: m.unilateral_support(n, "dx"))])
        m.load_case("pull").nodal_force(nodes[2], fx=fx)
        if held:
            r = m.solve_uplift()
            assert r.reaction(nodes[0], "dx", 1) == pytest.approx(-fx, rel=1e-12)
            assert r.reaction(nodes[0], "dx", 1) > 0.0
            continue
        with pytest.raises(ValueError) as info:
            m.solve_uplift()
        assert str(info.value) == "uplift analysis failed: model error: " + RIGID.format(nodes[0], "dx")


# ---------------------------------------------------------------- mechanisms inside a held structure

def test_a_mechanism_inside_a_held_structure_is_named_alike_by_every_driver():
    # Pinned, hinged and on a roller in line: held as a whole, the two halves
    # fold about the hinge; the factorisation stops there and each driver
    # names where, as Model.solve does.
    m = tavo.Model("plane")
    mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=5.38e-3, iz=8.36e-5)
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, 5.0, 10.0))
    m.add_bar(a, b, sec, mat, rz_ex=True)
    m.add_bar(b, c, sec, mat)
    m.support(a, "dx dy")
    m.support(c, "dy")
    lc = m.load_case("Q")
    lc.nodal_force(c, fx=-1e5)
    lc.nodal_force(b, fy=-1e3)
    folding = {(b, "dy"), (a, "rz"), (b, "rz"), (c, "rz")}
    sites = set()
    for prefix, run in (("analysis failed: ", m.solve), ("buckling analysis failed: ", m.buckling_loads),
                        ("second-order analysis failed: analysis layer failed: ", m.solve_second_order),
                        ("lambda-bisection failed: analysis layer failed: ", m.buckling_lambda_bisection)):
        with pytest.raises(ValueError) as info:
            run()
        text = str(info.value)
        assert text.startswith(prefix + "solve error: matrix not positive-definite ("), text
        site = re.search(r"; check for a mechanism / unrestrained DOF at node (\d+), DOF (\w+)$", text)
        assert site and (int(site[1]), site[2]) in folding, text
        sites.add(site.groups())
    assert len(sites) == 1



# ---------------------------------------------------------------- mechanisms and the dynamics drivers

# A mechanism inside a held structure, in the words of the static pipeline:
# the factorisation's refusal, then the node and DOF of the free motion.
MECHANISM = re.compile(r"solve error: matrix not positive-definite \(.*\); check for a mechanism / unrestrained DOF "
                       r"at node (\d+), DOF (\w+)$")
SITE = re.compile(r" at node (\d+), DOF (\w+)$")
SPAN6 = 6.0


def _line(option, E, section, per, spans, rho=7850.0, releases=lambda i: {}):
    """`spans` spans of SPAN6 along x cut into `per` bars each, bar i with the
    end releases `releases(i)`. Returns (model, nodes)."""
    m = tavo.Model(option)
    mat = m.add_material(E=E, nu=0.3, rho=rho)
    sec = m.add_section(sx=section[0], iz=section[1], iy=section[1], ix=section[1])
    nodes = [m.add_node(SPAN6 * i / per, 0.0, 0.0) for i in range(spans * per + 1)]
    for i in range(spans * per):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat, **releases(i))
    return m, nodes


def hinged_spans(E, section, per):
    """Three spans clamped at the first end and on a roller at the last; the
    middle span is hinged at both ends and the last one at its origin: the
    last span turns about its roller, and the node between them turns with
    no bar holding it."""
    m, nodes = _line("plane", E, section, per, 3,
                     releases=lambda i: dict(rz_or=i in (per, 2 * per), rz_ex=i == 2 * per - 1))
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dy")
    m.load_case("Q").bar_uniform(1, wy=-1e3)
    return m, nodes


def hinge_node(E, section, per, rho=7850.0):
    """Two spans clamped at both ends, both bars at the middle node released
    about z: only that node's rotation is free."""
    m, nodes = _line("plane", E, section, per, 2, rho, releases=lambda i: dict(rz_ex=i == per - 1, rz_or=i == per))
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    m.load_case("Q").nodal_force(nodes[per], fy=-1e3)
    return m, nodes


def folding(option, E, section, per):
    """Two spans pinned at one end, hinged between them and on a roller in
    line at the other end: held as a whole, the halves fold about the hinge."""
    hinge = "rz_ex" if option == "plane" else "ry_ex"
    m, nodes = _line(option, E, section, per, 2, releases=lambda i: {hinge: i == per - 1})
    m.support(nodes[0], "dx dy" if option == "plane" else "dz rx")
    m.support(nodes[-1], "dy" if option == "plane" else "dz")
    m.load_case("Q").nodal_force(nodes[per], **({"fy": -1e3} if option == "plane" else {"fz": -1e3}))
    return m, nodes


# name -> (builder(E, section, per), the structure option, the DOF named when
# the free motion is that of a single DOF)
MECHANISMS = {
    "hinged span": (hinged_spans, "plane", None),
    "plane: folding about a hinge": (lambda E, s, per: folding("plane", E, s, per), "plane", None),
    "grill: folding about a hinge": (lambda E, s, per: folding("grill", E, s, per), "grill", None),
}
# Rounding leaves the pivot of a folding structure zero, negative or small and
# positive as the stiffness and the mesh vary: each variant is refused alike.
VARIANTS = list(itertools.product((30e9, 210e9), ((5.38e-3, 8.36e-5), (0.5, 0.1)), (1, 2, 3, 4)))


def _dynamics(m, nodes, option):
    """Every dynamics driver on the model's own stiffness, with the prefix of
    its refusal: (prefix, call)."""
    down = 1 if option == "plane" else 2
    lumped = [(n, [500.0, 500.0, 500.0, 0.0, 0.0, 0.0]) for n in nodes]
    blocks = [(n, [[500.0 if i == j and i < 3 else 0.0 for j in range(6)] for i in range(6)]) for n in nodes]
    path = [(n, SPAN6 * k) for k, n in enumerate(nodes)]
    return [
        ("modal analysis failed: ", m.modal_frequencies),
        ("modal analysis failed: ", lambda: m.modal_analysis(lumped)),
        ("modal analysis failed: ", lambda: m.modal_analysis_full(blocks)),
        ("time history failed: ", lambda: m.time_history(0.01, m.seismic_force(down, [0.0, 1.0, 0.0], lumped),
                                                         nodal_masses=lumped)),
        ("HSLM resonance sweep failed: ", lambda: m.hslm_resonance_sweep(path, [(0.0, -1e3)], [], down, 0, [20.0],
                                                                         nsteps_per_crossing=20)),
    ]


@pytest.mark.parametrize("build, option, dof", MECHANISMS.values(), ids=MECHANISMS.keys())
def test_every_dynamics_driver_refuses_a_mechanism_where_model_solve_does(build, option, dof):
    # The modal analysis used to return modes at 0 Hz or a few nanohertz (and
    # the spectra read Sa at an infinite period from them), the time history
    # a drift, and a rotation without stiffness or mass a mass refusal.
    for E, section, per in VARIANTS:
        m, nodes = build(E, section, per)
        with pytest.raises(ValueError) as info:
            m.solve()
        static = str(info.value)
        site = SITE.search(static)
        assert site, static
        if dof:
            assert site.groups() == (str(nodes[per]), dof)
        for prefix, run in _dynamics(m, nodes, option):
            with pytest.raises(ValueError) as info:
                run()
            text = str(info.value)
            assert text.startswith(prefix) and MECHANISM.fullmatch(text[len(prefix):]), text
            assert SITE.search(text).groups() == site.groups(), (text, static)
            # Where Model.solve stops at the same pivot, the words are its own.
            if "matrix not positive-definite" in static:
                assert text[len(prefix):] == static[len("analysis failed: "):]


@pytest.mark.parametrize("rho", [7850.0, 0.0])
def test_a_node_whose_rotation_no_bar_holds_passes_every_dynamics_driver_as_if_held(rho):
    # Its rotation moves nothing: every driver gives the numbers of the node
    # held against turning, bit for bit, its mass lumped on the translations
    # (rho = 0) or the bars' own; without any mass the modes are refused alike.
    for E, section, per in VARIANTS:
        free, nodes = hinge_node(E, section, per, rho)
        held, _ = hinge_node(E, section, per, rho)
        held.support(nodes[per], "rz")
        assert free.solve().node_disp(nodes[per], "dy") == held.solve().node_disp(nodes[per], "dy") < 0.0
        for (_, run), (_, ref) in zip(_dynamics(free, nodes, "plane"), _dynamics(held, nodes, "plane")):
            try:
                want = ref()
            except ValueError as e:
                with pytest.raises(ValueError) as got:
                    run()
                assert str(got.value) == str(e)
                continue
            got = run()
            if isinstance(got, tuple):  # a time history: its displacements
                got, want = got[0].tolist(), want[0].tolist()
            elif not isinstance(got, list):  # a modal result
                got, want = got.omegas(), want.omegas()
            assert got == want


def test_hinged_beams_that_are_held_pass_every_dynamics_driver():
    # Two spans of SPAN6, pinned and on rollers. A hinge over the middle
    # roller makes two simply supported spans: the first two modes are each
    # span's own, omega^2 = EI a^4 / (rho A (1 + a^2 I / A)) with a = pi / L
    # (rotary inertia included, as the consistent mass holds it), to the
    # mesh's accuracy at a released end. A hinge inside the second span (a
    # Gerber beam, determinate) softens the continuous beam.
    E, (sx, iz), per = 210e9, (5.38e-3, 8.36e-5), 16
    firsts = {}
    for hinge in (None, per - 1, per + 2):
        m, nodes = _line("plane", E, (sx, iz), per, 2, releases=lambda i: dict(rz_ex=i == hinge))
        m.support(nodes[0], "dx dy")
        m.support(nodes[per], "dy")
        m.support(nodes[-1], "dy")
        m.load_case("Q").nodal_force(nodes[per + 4], fy=-1e3)
        assert m.solve().node_disp(nodes[per + 4], "dy") < 0.0
        runs = [run() for _, run in _dynamics(m, nodes, "plane")]
        omegas = runs[0]
        assert omegas[0] > 0.0
        assert runs[1].frequencies()[0] > 0.0 and runs[2].frequencies()[0] > 0.0
        displacements = runs[3][0]
        assert any(abs(x) > 0.0 for row in displacements for x in row)
        assert runs[4][0][1] >= 0.0
        firsts[hinge] = omegas[0]
        if hinge == per - 1:
            a = math.pi / SPAN6
            simple = math.sqrt(E * iz * a**4 / (7850.0 * sx * (1.0 + a * a * iz / sx)))
            assert omegas[0] == pytest.approx(simple, rel=1e-3)
            assert omegas[1] == pytest.approx(simple, rel=1e-3)
    assert 0.0 < firsts[per + 2] < firsts[None]



# ---------------------------------------------------------------- mechanisms made by end releases, turned in plan

# Turned in plan, a bar's stiffness reaches the global DOFs through sines and
# cosines, and the pivot of a motion that released ends leave free comes out
# exactly zero at some angles and a rounding residue of either sign at others
# (1e-20 .. 1e-16 of what the bars had there before their releases). Each
# structure is drawn at 24 angles about Z, its supports and loads turned with
# it: a mechanism is refused at every one by every driver, naming its node;
# a held structure gives the same numbers at every one.
ANGLES = [math.radians(15.0 * k) for k in range(24)]
BAR, P = 5.0, 1e4
STEEL = dict(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)


class Turned:
    """A model drawn along a line turned by `angle` about Z: its bars, its
    supported nodes, the node watched and the global unit vector "down"."""

    def __init__(self, option, angle):
        self.option, self.angle = option, angle
        self.m = tavo.Model(option)
        self.mat = self.m.add_material(E=210e9, nu=0.3, rho=7850.0)
        self.sec = self.m.add_section(**STEEL)
        c, s = math.cos(angle), math.sin(angle)
        # A plane model stands in its own plane, its height along the turned y.
        self.down = (s, -c, 0.0) if option == "plane" else (0.0, 0.0, -1.0)
        self._turn = (c, s)
        self.bars, self.held, self.loads, self.watch = [], [], [], None

    def node(self, x, y=0.0):
        """A node at x along the turned line and y across it, in plan."""
        c, s = self._turn
        return self.m.add_node(x * c - y * s, x * s + y * c, 0.0)

    def bar(self, a, b, **releases):
        self.bars.append(self.m.add_bar(a, b, self.sec, self.mat, **releases))

    def support(self, node, dofs, turned=True):
        self.m.support(node, dofs, rot_alpha=self.angle if turned else None)
        self.held.append(node)

    def push(self, node, p=P, along=0.0):
        """p down at `node`, and `along` against the line's direction."""
        c, s = math.cos(self.angle), math.sin(self.angle)
        f = [p * d for d in self.down]
        f[0] -= along * c
        f[1] -= along * s
        self.loads.append((node, dict(zip(("fx", "fy", "fz"), f))))

    def loaded(self):
        lc = self.m.load_case("Q")
        for node, f in self.loads:
            lc.nodal_force(node, **f)
        return self

    def sag(self, r):
        """The watched node's displacement down."""
        return sum(r.node_disp(self.watch, d) * u for d, u in zip(("dx", "dy", "dz"), self.down) if u != 0.0)


def released_cantilever(angle, held_tip=False):
    """One bar clamped at its root and released about its local y at its free
    tip, pushed down and along itself there: the tip's rotation about the
    bar's y is held by nothing, unless `held_tip` adds a support holding that
    rotation (its frame turned with the bar): the tip then deflects as the
    free cantilever, the release passing it no moment, P L^3 / 3 E Iy."""
    t = Turned("spatiale", angle)
    root, tip = t.node(0.0), t.node(BAR)
    t.bar(root, tip, ry_ex=True)
    t.support(root, "dx dy dz rx ry rz", turned=False)
    if held_tip:
        t.support(tip, "ry")
    t.push(tip, along=1e3)
    t.watch = tip
    return t.loaded()


def hung_node(angle, corner=False, p=P, bearing=False):
    """A grillage node hung between two clamped bars released in bending at
    both ends, p down on it: two links that carry no shear, so that the node
    drops freely and, on one line, turns freely about its normal. Meeting at
    a right angle (`corner`), the links' torsion holds the node's rotations,
    and only its drop is free. `bearing`: a one-way bearing under it."""
    t = Turned("grill", angle)
    a, mid = t.node(0.0), t.node(BAR)
    b = t.node(BAR, BAR) if corner else t.node(2 * BAR)
    t.bar(a, mid, ry_or=True, ry_ex=True)
    t.bar(mid, b, ry_or=True, ry_ex=True)
    t.support(a, "dz rx ry", turned=False)
    t.support(b, "dz rx ry", turned=False)
    if bearing:
        t.m.unilateral_support(mid, "dz")
    t.push(mid, p=p)
    t.watch = mid
    return t.loaded()


def hinged_propped_beam(angle):
    """A grillage beam of four bars clamped at its origin, hinged at the end
    of its first bar and propped at its far end, P down at the two nodes
    beyond the hinge: the span beyond it is simply supported between the
    hinge and the prop, so that the clamp and the prop each take P."""
    t = Turned("grill", angle)
    nodes = [t.node(BAR * i) for i in range(5)]
    for i in range(4):
        t.bar(nodes[i], nodes[i + 1], ry_ex=i == 0)
    t.support(nodes[0], "dz rx ry")
    t.support(nodes[-1], "dz")
    for n in nodes[2:4]:
        t.push(n)
    t.watch = nodes[1]
    return t.loaded()


def pinned_web_truss(angle, pinned_chords=False):
    """A Warren truss of three panels drawn in its plane: continuous chords
    (or, `pinned_chords`, chords pinned at every joint too, so that no bar
    holds a joint's rotation, which then moves nothing), every web bar pinned
    at both ends, on a pin and a roller whose frames turn with it, P down at
    each top node: each support takes 3P/2."""
    t = Turned("plane", angle)
    bottom = [t.node(4.0 * i) for i in range(4)]
    top = [t.node(4.0 * i + 2.0, 3.0) for i in range(3)]
    for chord in (bottom, top):
        for i in range(len(chord) - 1):
            t.bar(chord[i], chord[i + 1], rz_or=pinned_chords, rz_ex=pinned_chords)
    for i, n in enumerate(top):
        for b in (bottom[i], bottom[i + 1]):
            t.bar(b, n, rz_or=True, rz_ex=True)
    t.support(bottom[0], "dx dy")
    t.support(bottom[-1], "dy")
    for n in top:
        t.push(n)
    t.watch = top[1]
    return t.loaded()


SPRING = 2e6


def pinned_spans_on_springs(angle):
    """A grillage line of three spans pinned in bending at every joint, held
    at its ends (turned with it) and on vertical springs of global axes at
    its inner joints, P down on each: those joints turn about the line's
    normal, an axis of no support frame, with nothing holding them, and sag
    by P / k, the pinned spans carrying no shear."""
    t = Turned("grill", angle)
    nodes = [t.node(BAR * i) for i in range(4)]
    for i in range(3):
        t.bar(nodes[i], nodes[i + 1], ry_or=True, ry_ex=True)
    for n in (nodes[0], nodes[-1]):
        t.support(n, "dz rx ry")
    for n in nodes[1:3]:
        t.m.elastic_support(n, kz=SPRING)
        t.held.append(n)
        t.push(n)
    t.watch = nodes[1]
    return t.loaded()


def _staged(t):
    s = tavo.Stage()
    s.activate_bars(t.bars)
    s.activate_supports(t.held)
    for node, f in t.loads:
        s.nodal_force(node, **f)
    return t.m.solve_staged_construction([s])


def _directions(t):
    return (0, 1) if t.option == "plane" else (2,)


def _influence(t):
    # The trace of the watched node's flexibility over the directions the
    # turn mixes does not turn with the model.
    ordinates = []
    for d in _directions(t):
        line = t.m.influence_line("displacement", [t.watch], load_comp=d, node=t.watch, comp=d)
        ordinates.append(line.il_at(line.x[0]))
    return sum(ordinates)


def _history(t):
    # The responses to ground accelerations along the directions the turn
    # mixes, summed in squares over every free equation and step: a norm the
    # turn keeps (the supports' frames turn with the model).
    total = 0.0
    for d in _directions(t):
        u = t.m.time_history(0.01, t.m.seismic_force(d, [0.0, 1.0, 0.5, 0.0, 0.0]))[0]
        total += sum(x * x for k in range(len(u)) for x in u[k])
    return total


# driver -> what it gives that the turn keeps
DRIVERS = {
    "solve": lambda t: t.sag(t.m.solve()),
    "second order": lambda t: t.sag(t.m.solve_second_order().results()),
    "staged construction": lambda t: t.sag(_staged(t)),
    "influence line": _influence,
    "modal frequencies": lambda t: t.m.modal_frequencies()[0],
    "time history": _history,
    "buckling": lambda t: t.m.buckling_loads()[0],
}
# The modes of a pencil whose bars bend on their own between their ends
# (their interior unknowns beside the nodes') round to parts in 1e9 as the
# structure turns.
EIGEN_ROUNDING = {"modal frequencies": 1e-8, "modal analysis about a cable state": 1e-8,
                  "modes about a cable state": 1e-8}
MECHANISM_SITE = re.compile(r" at node (?P<node>\d+), DOF (?P<dof>\w+)")


def refused_at_every_angle(build, call, dofs, site=MECHANISM_SITE, starts=""):
    """At every angle of ANGLES, `call` on the structure `build` makes is
    refused with a text that begins with `starts`, whose `site` (a pattern
    with the groups node and dof) names the watched node and one of `dofs`."""
    for angle in ANGLES:
        t = build(angle)
        with pytest.raises(ValueError) as info:
            call(t)
        text = str(info.value)
        assert text.startswith(starts), text
        found = site.search(text)
        assert found and int(found["node"]) == t.watch and found["dof"] in dofs, (math.degrees(angle), text)

# structure -> (builder, the DOFs the refusal may name at the watched node)
RELEASE_MECHANISMS = {
    "node hung between links": (hung_node, {"dz", "rx", "ry"}),
    "node hung at the corner of links": (lambda a: hung_node(a, corner=True), {"dz"}),
}


@pytest.mark.parametrize("build, dofs", RELEASE_MECHANISMS.values(), ids=RELEASE_MECHANISMS.keys())
@pytest.mark.parametrize("driver", DRIVERS)
def test_a_mechanism_of_end_releases_is_refused_at_every_angle(build, dofs, driver):
    # At some angles Model.solve, second order, the influence line and the
    # staged construction returned 0.0 for the tip's undetermined rotation;
    # at most angles every driver took the corner node's drop for a result,
    # 7e14 m under 10 kN, a first mode at 3e-7 rad/s.
    refused_at_every_angle(build, DRIVERS[driver], dofs)


def test_a_node_that_only_a_bearing_holds_is_a_mechanism_once_it_lifts_off_at_every_angle():
    # The condensed contact stiffness of the lifted bearing was the links'
    # rounding alone, judged against itself: the node rose by 7e14 m under
    # 10 kN at 23 angles of 24.
    for angle in ANGLES:
        for p, lifts in ((P, False), (-P, True)):
            t = hung_node(angle, corner=True, p=p, bearing=True)
            corner = t.watch
            if not lifts:
                r = t.m.solve_uplift()
                assert r.reaction(corner, "dz") == pytest.approx(P, rel=1e-12)
                assert r.node_disp(corner, "dz") == 0.0
                continue
            with pytest.raises(ValueError) as info:
                t.m.solve_uplift()
            text = str(info.value)
            assert text.startswith("uplift analysis failed: solve error: matrix not positive-definite ("), text
            assert text.endswith(f"; check for a mechanism / unrestrained DOF at node {corner}, DOF dz"), text


CANTILEVER_TIP = P * BAR**3 / (3 * 210e9 * STEEL["iy"])


def _up_reaction(t, r, node):
    return -sum(r.reaction(node, d) * u for d, u in zip(("dx", "dy", "dz"), t.down) if u != 0.0)


def _tip_sags_as_the_free_cantilever(t, r):
    assert t.sag(r) == pytest.approx(CANTILEVER_TIP, rel=1e-9)


def _span_beyond_the_hinge_is_simply_supported(t, r):
    # The hinge's node sags as the tip of the clamped first bar under P.
    assert t.sag(r) == pytest.approx(CANTILEVER_TIP, rel=1e-9)
    for node in t.held:
        assert _up_reaction(t, r, node) == pytest.approx(P, rel=1e-9)


def _truss_stands_on_its_supports(t, r):
    assert t.sag(r) > 0.0
    for node in t.held:
        assert _up_reaction(t, r, node) == pytest.approx(1.5 * P, rel=1e-9)


def _springs_carry_their_joints(t, r):
    assert t.sag(r) == pytest.approx(P / SPRING, rel=1e-9)
    for node in t.held[2:]:
        assert _up_reaction(t, r, node) == pytest.approx(P, rel=1e-9)


# structure -> (builder, the drivers it has no answer for, its statics against a closed form)
HELD = {
    "cantilever with its tip's rotation held": (lambda a: released_cantilever(a, held_tip=True), (),
                                                _tip_sags_as_the_free_cantilever),
    # The tip's turn about the bar's y, which no bar holds, moves nothing: it
    # is left out about an axis that turns with the bar, square to no frame.
    "cantilever released at its tip": (released_cantilever, (), _tip_sags_as_the_free_cantilever),
    "hinged propped beam": (hinged_propped_beam, ("buckling",), _span_beyond_the_hinge_is_simply_supported),
    "truss with pinned web bars": (pinned_web_truss, (), _truss_stands_on_its_supports),
    "truss pinned at every joint": (lambda a: pinned_web_truss(a, pinned_chords=True), (),
                                    _truss_stands_on_its_supports),
    "grillage spans pinned on springs": (pinned_spans_on_springs, ("buckling",), _springs_carry_their_joints),
}


@pytest.mark.parametrize("build, without, statics", HELD.values(), ids=HELD.keys())
def test_a_held_structure_with_end_releases_gives_the_same_numbers_at_every_angle(build, without, statics):
    # Buckling needs a compression, which a grillage beam under loads across
    # it does not have.
    drivers = {k: f for k, f in DRIVERS.items() if k not in without}
    first = {k: f(build(0.0)) for k, f in drivers.items()}
    assert all(v > 0.0 for v in first.values()), first
    for angle in ANGLES:
        t = build(angle)
        statics(t, t.m.solve())
        for k, f in drivers.items():
            assert f(t) == pytest.approx(first[k], rel=EIGEN_ROUNDING.get(k, 1e-9), abs=0.0), (k, math.degrees(angle))


# The drivers that carry cables factor the frame and the cables' tangent
# together, and a tangent saved at a cable state is factored again by the
# analyses about it: the same rule holds there. A mast beside the structure
# carries a stay: to the cantilever's tip, whose translations it holds and
# not its turn; to the links' far end for the hung node, where it holds
# nothing of the node.
MAST, STAY_EA = 3.0, 2e8


def stayed(kind, angle, form="mechanism"):
    """In space, turned by `angle`, P down at the watched node: "tip", the
    cantilever released about y at its tip and stayed there; "hung", the node
    between two links released in bending at both ends. `form`: "held" adds
    a support holding the tip's turn (in the bar's frame), or makes the links
    continuous over the node (a beam pinned in bending at its ends);
    "whole" draws the bars without releases. The Turned model keeps the
    stay and its unstrained length."""
    t = Turned("spatiale", angle)
    t.form = form
    first, head = t.node(0.0), t.m.add_node(0.0, 0.0, MAST)
    t.support(first, "dx dy dz rx ry rz", turned=False)
    t.support(head, "dx dy dz rx ry rz", turned=False)
    released = form != "whole"
    if kind == "tip":
        t.watch = to = t.node(BAR)
        t.bar(first, to, ry_ex=released)
        if form == "held":
            t.support(to, "ry")
        t.count = 3
    else:
        t.watch, to = t.node(BAR), t.node(2 * BAR)
        inner = form == "mechanism"
        t.bar(first, t.watch, ry_or=released, ry_ex=inner)
        t.bar(t.watch, to, ry_or=inner, ry_ex=released)
        t.support(to, "dx dy dz rx ry rz", turned=False)
        t.count = 4
    t.kind = kind
    t.l0 = 0.999 * math.hypot(BAR if kind == "tip" else 2 * BAR, MAST)
    t.stay = t.m.add_cable_element(head, to, t.l0, STAY_EA)
    t.push(t.watch)
    return t.loaded()


def _cable_tangent(t):
    # A mechanism has no cable state of its own: the state of the same nodes
    # drawn without releases is taken about it, as a saved state may be.
    source = stayed(t.kind, t.angle, "whole") if t.form == "mechanism" and t.kind == "hung" else t
    return t.m.tangent_of_cable_state(source.m.solve_cable_static())


def _phasing(t):
    timeline = tavo.Timeline()
    timeline.activate(t.bars, t.held)
    timeline.activate_cables([t.stay])
    loads = tavo.PhaseLoads()
    loads.nodal_force(t.watch, fz=-P)
    timeline.charg(loads)
    phases, _ = t.m.solve_phasage_cables(tavo.Concrete("ec2", 35.0), 28.0, timeline)
    return t.sag(phases.results())


def _increment_about(t):
    return -t.m.linearized_increment_about(_cable_tangent(t), 0)[6 * (t.watch - 1) + 2]


def _influence_about(t):
    line = t.m.cable_influence_about(_cable_tangent(t), t.watch, 2, [t.watch])
    return line.il_at(line.x[0])


# driver -> what it gives that the turn keeps
CABLE_DRIVERS = {
    "cable statics": lambda t: t.sag(t.m.solve_cable_static().results()),
    "cable statics about a state": lambda t: t.sag(t.m.solve_cable_static_about([0.0] * (6 * t.count)).results()),
    "deck camber": lambda t: t.m.solve_deck_camber([(t.watch, 0.0)]).camber[0],
    "form finding": lambda t: t.m.solve_initial_state([("cable", t.stay)], [(t.watch, 2, 0.0)], [t.l0]).values[0],
    "cable tuning": lambda t: t.m.solve_reglage([("cable_l0", t.stay, 1.0, -math.inf, math.inf)],
                                                [("cable_tension", t.stay, 0, 0, 3e4, 3e4)]).factors[0],
    "cable phasing": _phasing,
    "increment about a cable state": _increment_about,
    "influence about a cable state": _influence_about,
    "modes about a cable state": lambda t: t.m.modal_frequencies_on_state(_cable_tangent(t))[0],
    "modal analysis about a cable state": lambda t: t.m.modal_analysis_on_state(
        _cable_tangent(t), [(t.watch, [500.0, 500.0, 500.0, 0.0, 0.0, 0.0])]).omegas()[0],
}
# The words of the linear drivers: the factorisation's refusal, then the site.
REFUSAL = re.compile(r"(solve error: )?(matrix not positive-definite|singular matrix) \(.*; check for a mechanism / "
                     r"unrestrained DOF at node (?P<node>\d+), DOF (?P<dof>\w+)$")
STAYED_MECHANISMS = {"hung": {"dz", "rx", "ry"}}


@pytest.mark.parametrize("kind", STAYED_MECHANISMS)
@pytest.mark.parametrize("driver", CABLE_DRIVERS)
def test_a_mechanism_of_end_releases_beside_a_cable_is_refused_at_every_angle(kind, driver):
    # Cable statics returned the hung node's drop, 6.9e14 m under 10 kN, at
    # 14 or 15 angles of 24; the analyses
    # about a saved cable state, the cable phasing, form finding and tuning
    # as much; the modes about the state a first one of 3e-7 rad/s.
    refused_at_every_angle(lambda angle: stayed(kind, angle), CABLE_DRIVERS[driver], STAYED_MECHANISMS[kind], REFUSAL)


def _stayed_tip_in_equilibrium(t, r):
    # The root and the mast take P between them; the stay, drawn a thousandth
    # short, lifts the tip by more than P, so that the mast carries more than
    # P and the root holds the bar down.
    root, mast = t.held[:2]
    assert _up_reaction(t, r, root) + _up_reaction(t, r, mast) == pytest.approx(P, rel=1e-9)
    assert _up_reaction(t, r, root) < 0.0 < P < _up_reaction(t, r, mast)


def _beam_pinned_at_its_ends(t, r):
    # The stay joins two clamped nodes: the beam carries P as a simply
    # supported span of 2 BAR, P (2 BAR)^3 / 48 E Iy down at its middle.
    assert t.sag(r) == pytest.approx(P * (2 * BAR) ** 3 / (48 * 210e9 * STEEL["iy"]), rel=1e-9)


# structure -> (its kind and form, its statics against equilibrium or a
# closed form, the drivers it has no answer for)
STAYED_HELD = {
    # The taut stay sets the tip's level whatever its drawn height.
    "tip": ("tip", "held", _stayed_tip_in_equilibrium, ("deck camber",)),
    # The tip's turn that no bar holds moves nothing: it is left out.
    "tip free to turn": ("tip", "mechanism", _stayed_tip_in_equilibrium, ("deck camber",)),
    # Nothing the stay's length moves is watched on the beam.
    "hung": ("hung", "held", _beam_pinned_at_its_ends, ("form finding",)),
}


@pytest.mark.parametrize("case", STAYED_HELD)
def test_a_held_structure_with_end_releases_beside_a_cable_gives_the_same_numbers_at_every_angle(case):
    kind, form, statics, without = STAYED_HELD[case]
    drivers = {k: f for k, f in CABLE_DRIVERS.items() if k not in without}
    first = {k: f(stayed(kind, 0.0, form)) for k, f in drivers.items()}
    for angle in ANGLES[1:]:
        t = stayed(kind, angle, form)
        statics(t, t.m.solve_cable_static().results())
        for k, f in drivers.items():
            assert f(t) == pytest.approx(first[k], rel=EIGEN_ROUNDING.get(k, 1e-9), abs=0.0), (k, math.degrees(angle))


def _modes_about_a_saved_phase(t):
    # A phase that only builds the structure saves an unloaded state: the
    # modes about it are the structure's own.
    timeline = tavo.Timeline()
    timeline.activate(t.bars, t.held)
    timeline.sauver("built")
    phases = t.m.solve_phasage(tavo.Concrete("ec2", 35.0), 28.0, timeline)
    return t.m.modal_frequencies_on_state(t.m.tangent_of_snapshot_json(phases.snapshot_json("built")))


@pytest.mark.parametrize("build, dofs", RELEASE_MECHANISMS.values(), ids=RELEASE_MECHANISMS.keys())
def test_the_modes_about_a_saved_state_refuse_a_mechanism_of_end_releases_at_every_angle(build, dofs):
    # An unloaded phase saves a mechanism without a word; the modes about it
    # began at 3e-7 rad/s or 0.0 at 30 of the 72 structures and angles.
    refused_at_every_angle(build, _modes_about_a_saved_phase, dofs, REFUSAL, "on-state modal analysis failed: ")


@pytest.mark.parametrize("build", [b for b, _, _ in HELD.values()], ids=HELD.keys())
def test_the_modes_about_a_saved_state_of_a_held_structure_are_its_own_at_every_angle(build):
    first = build(0.0).m.modal_frequencies()[0]
    assert first > 0.0
    for angle in ANGLES:
        t = build(angle)
        about = _modes_about_a_saved_phase(t)
        assert about[0] == pytest.approx(first, rel=1e-8), math.degrees(angle)
        assert about == pytest.approx(t.m.modal_frequencies(), rel=1e-8)
