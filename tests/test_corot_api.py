"""Co-rotational entry points: refused models and options with their texts,
the result objects' queries, and the bookkeeping of iterations and traces."""
import math
import re

import pytest

import tavo
from _builders import CLAMP, bar_line, continuous_spans

E = 210e9
SEC = dict(sx=5.38e-3, ix=2.0e-7, iy=6.04e-6, iz=8.36e-5)
NL = "nonlinear analysis failed: "
ARC = "arc-length trace failed: "
RUIN = "ruin-load failed: "
DASH = "\u2014"


def cantilever(n=4, length=4.0, option="plane", load=True):
    m, nodes, bars, mat, sec = bar_line(option, dict(E=E, nu=0.3), SEC, length, n)
    m.support(nodes[0], CLAMP[option])
    lc = m.load_case("Q")
    if load:
        lc.nodal_force(nodes[-1], fy=-2.0e4)
    return m, nodes, bars, lc, (mat, sec)


# ---------------------------------------------------------------- refusals


def _second_case(m, nodes, bars, lc, ms):
    m.load_case("Q2")


def _cable_and_release(m, nodes, bars, lc, ms):
    m.add_bar(nodes[0], nodes[2], ms[1], ms[0], rz_ex=True)
    m.add_cable_element(nodes[1], nodes[3], 2.0, 1e8)


def _variable_then_release(m, nodes, bars, lc, ms):
    var = m.add_section_var_lin({"sx": 1e-2, "ix": 1e-6, "iy": 1e-5, "iz": 1e-5},
                                {"sx": 2e-2, "ix": 2e-6, "iy": 2e-5, "iz": 2e-5}, "y")
    n5 = m.add_node(1.0, 1.0, 0.0)
    m.add_bar(nodes[1], n5, var, ms[0])  # bar 5: variable section
    m.add_bar(nodes[2], n5, ms[1], ms[0], ry_or=True)  # bar 6: release


def _offset(m, nodes, bars, lc, ms):
    m.add_bar(nodes[1], nodes[3], ms[1], ms[0], ecc_ex=(0.0, 0.1, 0.0))


def _soil(m, nodes, bars, lc, ms):
    m.bar_soil(bars[2], kfy=1e6)


def _elastic(m, nodes, bars, lc, ms):
    m.elastic_support(nodes[2], ky=1e6)


def _unilateral(m, nodes, bars, lc, ms):
    m.unilateral_support(nodes[2], "dy")


def _coupled(m, nodes, bars, lc, ms):
    # Coupled springs on the plane's dx, dy and rz (entries 0, 1, 5, 6, 10, 20 of the lower triangle).
    k = [0.0] * 21
    for e, v in ((0, 2e6), (1, 1e5), (5, 1e5), (6, 2e6), (10, 1e5), (20, 2e6)):
        k[e] = v
    m.elastic_full_support(nodes[2], k)


def _rotated_nan(m, nodes, bars, lc, ms):
    m.support(nodes[2], "dy", rot_alpha=float("nan"))


def _lonely_node(m, nodes, bars, lc, ms):
    n = m.add_node(9.0, 9.0, 0.0)
    m.support(n, "dx")


def _all_blocked(m, nodes, bars, lc, ms):
    for nd in nodes[1:]:
        m.support(nd, "dx dy rz")


SUPPORT_ADVICE = (
    "which the co-rotational analysis does not take (it holds rigid supports, turned in plan or not): hold the "
    "node with support where the bearing stays in contact, or draw an elastic bearing as a bar of its stiffness to "
    "a node held by support")
REFUSALS = [
    (_second_case, "co-rotational analysis is nonlinear: exactly one load case is required (got 2; no superposition)"),
    (_cable_and_release,
     "model carries cable elements, which the co-rotational analysis does not take: solve the model with "
     "solve_cable_static, which takes the cables' own large displacements"),
    (_variable_then_release,
     "bar 6 carries end releases, which the co-rotational analysis does not take: use solve_second_order, which "
     "takes them, or draw the bar without releases"),
    (_offset,
     "bar 5 carries rigid end offsets (ecc_or, ecc_ex), which the co-rotational analysis does not take: draw each "
     "offset as a stiff bar of its own, or use solve_second_order, which takes them"),
    (_soil,
     "bar 3 carries Winkler soil (bar_soil), which the co-rotational analysis does not take: use "
     "solve_second_order, which takes it"),
    (_elastic, "support at node 3: elastic support (elastic_support), " + SUPPORT_ADVICE),
    (_unilateral, "support at node 3: unilateral support (unilateral_support), " + SUPPORT_ADVICE),
    (_coupled, "support at node 3: coupled elastic support (elastic_full_support), " + SUPPORT_ADVICE),
    # A turned frame is carried (test_corot_turned.py); a frame without an angle is no frame.
    (_rotated_nan, "analysis layer failed: model error: support on node 3: rot_alpha must be finite (got NaN)"),
    (_lonely_node,
     f"node 6 DOF dy is free but no bar attaches to it {DASH} the tangent would be structurally singular; block "
     "it with a support"),
]


@pytest.mark.parametrize("mutate, text", REFUSALS, ids=[f.__name__.strip("_") for f, _ in REFUSALS])
def test_models_outside_the_corotational_surface_are_refused(mutate, text):
    m, nodes, bars, lc, ms = cantilever()
    mutate(m, nodes, bars, lc, ms)
    with pytest.raises(ValueError) as e:
        m.solve_nonlinear()
    assert str(e.value) == NL + text
    # The path followers inherit the refusal word for word.
    with pytest.raises(ValueError) as e:
        m.arc_length_trace(0.1)
    assert str(e.value) == ARC + "arc-length trace: " + text
    with pytest.raises(ValueError) as e:
        m.ruin_load()
    assert str(e.value) == RUIN + "ruin-load: " + text


def test_a_structure_held_at_every_dof_moves_nothing():
    m, nodes, bars, lc, ms = cantilever()
    _all_blocked(m, nodes, bars, lc, ms)
    r = m.solve_nonlinear()
    for n in nodes:
        for d in ("dx", "dy", "rz"):
            assert r.node_disp(n, d) == 0.0
    # The tip's support takes the tip load, the others nothing.
    assert r.reaction(nodes[-1], "dy") == 2.0e4
    assert all(r.reaction(n, "dy") == 0.0 for n in nodes[:-1])
    # No free DOF leaves the path followers no load direction to scale.
    for call, lead in ((lambda: m.arc_length_trace(0.1), ARC + "arc-length trace: "),
                       (m.ruin_load, RUIN + "ruin-load: ")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == lead + (f"the load case assembles to a zero free-DOF vector {DASH} there is no "
                                       "load direction to scale")


def test_model_without_load_case_is_refused_with_the_count():
    m = tavo.Model("plane")
    with pytest.raises(ValueError, match=re.escape("exactly one load case is required (got 0; no superposition)")):
        m.solve_nonlinear()


def test_rigid_support_without_frame_angle_is_accepted():
    m, nodes, *_ = cantilever()
    m.support(nodes[2], "dy", rot_alpha=0.0)
    m.solve_nonlinear()


# What each refused load is given as instead: a force along a bar as nodal
# forces (or the second-order analysis), a strain by the second-order
# analysis, a settlement by the linear one.
ALONG_BAR = ("a load along a bar would have to turn with it; give it as nodal forces at nodes along the bar (cut "
             "into bars there), or use solve_second_order, which takes it")
STRAIN = "use solve_second_order, which takes it"
SETTLEMENT = "solve the settlement linearly in a load case of its own with solve"
LOADS = [
    ("bar_uniform", lambda lc, b, n: lc.bar_uniform(b, wy=-1.0), ALONG_BAR),
    ("bar_linear", lambda lc, b, n: lc.bar_linear(b, wy1=-1.0), ALONG_BAR),
    ("bar_parabolic", lambda lc, b, n: lc.bar_parabolic(b, wym=-1.0), ALONG_BAR),
    ("imposed_strain", lambda lc, b, n: lc.imposed_strain(b, eps_x=1e-4), STRAIN),
    ("imposed_strain_linear",
     lambda lc, b, n: lc.imposed_strain_linear(b, 0.0, 1.0, [1e-4, 0, 0, 0], [0, 0, 0, 0]), STRAIN),
    ("imposed_strain_parabolic",
     lambda lc, b, n: lc.imposed_strain_parabolic(b, [1e-4, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]), STRAIN),
    ("dislocation", lambda lc, b, n: lc.dislocation(b, 0.5, [1e-4, 0, 0, 0]), STRAIN),
    ("shear_dislocation", lambda lc, b, n: lc.shear_dislocation(b, 0.5, vy=1e-4), STRAIN),
    ("support_disp", lambda lc, b, n: lc.support_disp(n, dy=1e-3), SETTLEMENT),
    ("thermal", lambda lc, b, n: lc.thermal(b, dt=10.0), STRAIN),
    ("self_weight", lambda lc, b, n: lc.self_weight(gy=-9.81, gz=0.0), ALONG_BAR),
    ("bar_concentrated", lambda lc, b, n: lc.bar_concentrated(b, 0.5, fy=-1.0), ALONG_BAR),
]


@pytest.mark.parametrize("kind, add, instead", LOADS, ids=[k for k, *_ in LOADS])
def test_only_nodal_forces_are_accepted(kind, add, instead):
    # The load is named by the LoadCase method that gives it.
    m, nodes, bars, lc, _ = cantilever()
    add(lc, bars[1], nodes[0])
    assert hasattr(lc, kind)
    with pytest.raises(ValueError) as e:
        m.solve_nonlinear()
    assert str(e.value) == NL + (
        f"load class {kind} is not taken by the co-rotational analysis, which takes nodal forces only: {instead}")


def test_validation_failures_come_after_the_surface_checks():
    m, nodes, *_ = cantilever()
    m.add_bar(nodes[1], nodes[1], 1, 1)  # zero length: a validation failure
    with pytest.raises(ValueError) as lin:
        m.solve()
    with pytest.raises(ValueError) as nl:
        m.solve_nonlinear()
    assert str(lin.value).startswith("analysis failed: model error: ")
    assert str(nl.value) == NL + "analysis layer failed: " + str(lin.value)[len("analysis failed: "):]


# ---------------------------------------------------------------- options

NL_OPTIONS = [
    (dict(max_iterations=0), "max_iterations must be >= 1"),
    (dict(substeps=0), "substeps must be >= 1"),
    (dict(max_backtracks=0), "max_backtracks must be >= 1"),
    (dict(tol_rel=0.0), "tol_rel must be finite and > 0"),
    (dict(tol_rel=math.inf), "tol_rel must be finite and > 0"),
    (dict(tol_rel=math.nan), "tol_rel must be finite and > 0"),
    (dict(tol_abs=-1e-9), "tol_abs must be finite and >= 0"),
    (dict(tol_abs=math.nan), "tol_abs must be finite and >= 0"),
    (dict(tol_energy_rel=-1.0), "tol_energy_rel must be finite and > 0"),
    (dict(tol_energy_abs=math.inf), "tol_energy_abs must be finite and >= 0"),
    # The first failing option in field order wins.
    (dict(tol_energy_abs=-1.0, substeps=0), "substeps must be >= 1"),
]


@pytest.mark.parametrize("opts, text", NL_OPTIONS)
def test_nonlinear_options_are_checked_before_the_model(opts, text):
    m = tavo.Model("plane")  # no load case: options come first
    with pytest.raises(ValueError) as e:
        m.solve_nonlinear(**opts)
    assert str(e.value) == NL + "bad nonlinear options: " + text


def test_negative_zero_absolute_tolerances_pass():
    m, *_ = cantilever()
    m.solve_nonlinear(tol_abs=-0.0, tol_energy_abs=-0.0)


ARC_OPTIONS = [
    (dict(arc_length=0.0), "arc_length must be finite and > 0"),
    (dict(arc_length=math.inf), "arc_length must be finite and > 0"),
    (dict(arc_length=math.nan), "arc_length must be finite and > 0"),
    (dict(max_steps=0), "max_steps must be >= 1"),
    (dict(max_iterations=0), "max_iterations must be >= 1"),
    (dict(tol_rel=-1.0), "tol_rel must be finite and > 0"),
    (dict(tol_abs=math.inf), "tol_abs must be finite and >= 0"),
    (dict(stop_lambda=0.0), "stop_lambda must be > 0 (or +inf)"),
    (dict(stop_lambda=math.nan), "stop_lambda must be > 0 (or +inf)"),
    (dict(stop_disp_inf=-1.0), "stop_disp_inf must be > 0 (or +inf)"),
]


@pytest.mark.parametrize("opts, text", ARC_OPTIONS)
def test_arc_length_options(opts, text):
    m = tavo.Model("plane")
    kwargs = dict(arc_length=0.1)
    kwargs.update(opts)
    with pytest.raises(ValueError) as e:
        m.arc_length_trace(**kwargs)
    assert str(e.value) == ARC + "bad arc-length options: " + text


RUIN_OPTIONS = [
    (dict(max_iterations=0), "max_iterations must be >= 1"),
    (dict(substeps=0), "substeps must be >= 1"),
    (dict(max_backtracks=0), "max_backtracks must be >= 1"),
    (dict(tol_rel=0.0), "tol_rel must be finite and > 0"),
    (dict(substeps=2**63), "substeps = 9223372036854775808 exceeds the largest run (1000000000 load increments)"),
    (dict(substeps=10**9), "substeps = 1000000000 exceeds the largest run (1000000000 load increments)"),
    (dict(lambda_init=0.0), "lambda_init must be finite and > 0"),
    (dict(growth=1.0), "growth must be finite and > 1"),
    (dict(lambda_max=0.5), "lambda_max must be finite and >= lambda_init"),
    (dict(lambda_max=math.inf), "lambda_max must be finite and >= lambda_init"),
    (dict(lambda_tol_rel=1.0), "lambda_tol_rel must be finite, > 0 and < 1"),
    (dict(lambda_tol_rel=math.nan), "lambda_tol_rel must be finite, > 0 and < 1"),
]


@pytest.mark.parametrize("opts, text", RUIN_OPTIONS)
def test_ruin_load_options(opts, text):
    m = tavo.Model("plane")
    with pytest.raises(ValueError) as e:
        m.ruin_load(**opts)
    assert str(e.value) == RUIN + "bad ruin-load options: " + text


@pytest.mark.parametrize(
    "call, exc, param",
    [
        (lambda m: m.solve_nonlinear(max_iterations=-1), OverflowError, "max_iterations"),
        (lambda m: m.solve_nonlinear(substeps=1.5), TypeError, "substeps"),
        (lambda m: m.solve_nonlinear(tol_rel="x"), TypeError, "tol_rel"),
        (lambda m: m.arc_length_trace(0.1, max_cuts=-2), OverflowError, "max_cuts"),
        (lambda m: m.ruin_load(growth=None), TypeError, "growth"),
    ],
)
def test_argument_conversion_failures_name_the_parameter(call, exc, param):
    with pytest.raises(exc) as e:
        call(tavo.Model("plane"))
    assert f"while processing '{param}'" in e.value.__notes__


def test_arc_length_is_required():
    with pytest.raises(TypeError):
        tavo.Model("plane").arc_length_trace()


# ---------------------------------------------------------------- results


def test_nonlinear_results_queries():
    m, nodes, bars, lc, _ = cantilever()
    r = m.solve_nonlinear(substeps=2)
    tip = nodes[-1]
    assert r.node_disp(tip, "RZ") == r.node_disp(tip, "rz") != 0.0
    # A plane model keeps no dz: refused as the linear results refuse it,
    # while a reaction along it is read.
    with pytest.raises(ValueError, match='^node_disp: dof = "dz" is along dz, which a "plane" structure does not '
                                         'keep; set dof to one of "dx", "dy", "rz"$'):
        r.node_disp(tip, "dz")
    assert r.reaction(tip, "dz") == 0.0
    with pytest.raises(ValueError, match="^unknown node 99$"):
        r.node_disp(99, "dx")
    with pytest.raises(ValueError, match="^unknown node 99$"):
        r.reaction(99, "dx")
    with pytest.raises(ValueError, match="^unknown DOF 'dq', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`$"):
        r.node_disp(tip, "dq")
    with pytest.raises(ValueError, match="^unknown bar 42$"):
        r.bar_force_local(42)
    f = r.bar_force_local(bars[0])
    assert isinstance(f, list) and len(f) == 12
    defs = r.bar_deformations()
    assert [d[0] for d in defs] == bars and all(len(d[1]) == 7 for d in defs)
    # Co-rotated end forces follow from the natural deformations.
    assert f[6] == pytest.approx(E * SEC["sx"] / 1.0 * defs[0][1][0], rel=1e-9)
    assert r.iterations >= 2 and len(r.residual_trace) == r.iterations + 2
    # Reactions at free DOFs are the converged residual.
    tol = 1e-10 * 2.0e4
    for nd in nodes[1:]:
        for w in ("dx", "dy", "rz"):
            assert abs(r.reaction(nd, w)) <= tol
    # Fresh copies every time.
    t = r.residual_trace
    t.append(1.0)
    assert len(r.residual_trace) == len(t) - 1


def test_zero_load_converges_at_every_substep_entry():
    m, *_ = cantilever(load=False)  # one empty case
    r = m.solve_nonlinear(substeps=3)
    assert r.iterations == 0 and r.residual_trace == [0.0, 0.0, 0.0]


def test_residual_trace_starts_with_the_first_substep_load():
    m, *_ = cantilever()
    r = m.solve_nonlinear(substeps=4)
    assert r.residual_trace[0] == 0.25 * 2.0e4


def test_iteration_cap_reports_no_convergence():
    m, *_ = cantilever()
    with pytest.raises(ValueError) as e:
        m.solve_nonlinear(max_iterations=1)
    assert re.fullmatch(
        re.escape(NL) + r"corot Newton: no convergence in substep 1/1 after 1 iterations \(residual "
        r"\d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\); try more substeps", str(e.value))


def test_rotation_beyond_the_chart_is_not_reached():
    """A tip moment that would turn past pi an end free to turn about every
    axis: its rotation vector cannot restart from a base angle about one
    axis, the element refuses every trial there and Newton reports no
    convergence, not a result. (A round tube: a narrow section would buckle
    sideways long before.)"""
    mm = tavo.Model("spatiale")
    mat = mm.add_material(E, nu=0.3)
    sec = mm.add_section(sx=SEC["sx"], ix=2 * SEC["iz"], iy=SEC["iz"], iz=SEC["iz"])
    ns = [mm.add_node(0.5 * i, 0.0, 0.0) for i in range(9)]
    for i in range(8):
        mm.add_bar(ns[i], ns[i + 1], sec, mat)
    mm.support(ns[0], "dx dy dz rx ry rz")
    mm.load_case().nodal_force(ns[-1], mz=1.2 * math.pi * E * SEC["iz"] / 4.0)
    with pytest.raises(ValueError, match=re.escape(NL + "corot Newton: no convergence in substep")):
        mm.solve_nonlinear(substeps=10, max_iterations=40)


def column(n=10):
    m, nodes, _, _ = continuous_spans("plane", dict(E=E, nu=0.3), SEC, 4.0, n, 1, "dx dy", "dy")
    return m, nodes


def test_arc_trace_queries_and_length():
    m, nodes = column()
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fx=-1e5)
    lc.nodal_force(nodes[5], fy=50.0)
    tr = m.arc_length_trace(1e-4, max_steps=7)
    assert len(tr) == 8 and bool(tr)
    assert len(tr.lambdas()) == len(tr.n_neg()) == 8
    assert tr.lambdas()[0] == 0.0 and tr.n_neg()[0] == 0
    assert all(b > a for a, b in zip(tr.lambdas(), tr.lambdas()[1:]))
    assert tr.node_disp(0, nodes[5], "dy") == 0.0
    assert tr.node_disp(7, nodes[-1], "DX") < 0.0
    assert tr.total_iterations >= 7 and tr.total_cuts == 0
    with pytest.raises(ValueError, match="^unknown node 3 or point 8$"):
        tr.node_disp(8, 3, "dx")
    with pytest.raises(ValueError, match="^unknown node 99 or point 2$"):
        tr.node_disp(2, 99, "dx")
    with pytest.raises(ValueError, match="^unknown DOF 'xx', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`$"):
        tr.node_disp(8, 3, "xx")


def test_arc_trace_stops_on_the_load_factor():
    m, nodes = column()
    m.load_case("P").nodal_force(nodes[-1], fx=-1e5)
    full = m.arc_length_trace(1e-4, max_steps=20)
    assert len(full) == 21
    stop = full.lambdas()[5] * (1 - 1e-9)
    tr = m.arc_length_trace(1e-4, max_steps=20, stop_lambda=stop)
    assert len(tr) == 6 and tr.lambdas() == full.lambdas()[:6]
    assert m.arc_length_trace(1e-4, max_steps=20, stop_lambda=math.inf).lambdas() == full.lambdas()


@pytest.mark.parametrize("load", [dict(fx=0.0), dict(node=0, fy=-1e3)])
def test_path_followers_refuse_a_load_without_free_component(load):
    m, nodes = column()
    node = nodes[load.pop("node", -1)]
    m.load_case("P").nodal_force(node, **load)
    with pytest.raises(ValueError) as e:
        m.arc_length_trace(0.1)
    assert str(e.value) == ARC + (
        f"arc-length trace: the load case assembles to a zero free-DOF vector {DASH} there is no load direction to "
        "scale")
    with pytest.raises(ValueError) as e:
        m.ruin_load()
    assert str(e.value) == RUIN + (
        f"ruin-load: the load case assembles to a zero free-DOF vector {DASH} there is no load direction to scale")


def test_arc_step_failure_reports_the_last_attempt():
    m, nodes = column()
    m.load_case("P").nodal_force(nodes[5], fy=-1e5)
    with pytest.raises(ValueError) as e:
        m.arc_length_trace(0.5, max_iterations=1, tol_rel=1e-15, max_cuts=0)
    assert re.fullmatch(
        re.escape(ARC) + r"arc-length trace: step 1 failed after 0 cuts \(last attempt: Delta l = 5\.000e-1, "
        r"1 iterations, residual \d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\): no convergence within max_iterations, "
        r"from the equilibrium at load factor 0\.000e0; 1 converged points retained", str(e.value))


def test_ruin_load_of_a_tie_stays_stable_up_to_the_cap():
    m, nodes = column()
    m.load_case("T").nodal_force(nodes[-1], fx=1e5)
    with pytest.raises(ValueError) as e:
        m.ruin_load(lambda_max=4.0)
    assert str(e.value) == RUIN + (
        f"ruin-load: stable at every certified multiplier up to lambda_max = 4.000e0 {DASH} this load direction does "
        "not fail below the cap")


def test_ruin_load_oracle_tag_and_state():
    m, nodes = column(n=8)
    m.load_case("P").nodal_force(nodes[-1], fx=-1.0)
    r = m.ruin_load(lambda_init=1e6, lambda_tol_rel=1e-9)
    match = re.fullmatch(r"tangent_indefinite\(lambda=(\d+\.\d{12}), n_neg=1\)", r.oracle)
    assert match and match.group(1) == f"{r.lambda_upper:.12f}"
    assert r.lambda_lower < r.lambda_upper and r.probes >= 2
    # The certified state of a perfect column is straight and shortened.
    assert r.node_disp(nodes[4], "dy") == 0.0
    assert r.node_disp(nodes[-1], "dx") == pytest.approx(-r.lambda_lower * 4.0 / (E * SEC["sx"]), rel=1e-9)
    with pytest.raises(ValueError, match="^unknown node 0$"):
        r.node_disp(0, "dx")


def test_ruin_load_bisects_from_zero_when_the_first_substep_fails():
    m, nodes = column(n=8)
    m.load_case("P").nodal_force(nodes[-1], fx=-1.0)
    ref = m.ruin_load(lambda_init=1e6, lambda_tol_rel=1e-9)
    # The first target is far beyond the Euler load: nothing is certified,
    # the bracket starts at [0, lambda_init / substeps] and closes on the
    # same limit.
    r = m.ruin_load(lambda_init=1e3 * ref.lambda_upper, lambda_tol_rel=1e-9)
    assert r.lambda_upper == pytest.approx(ref.lambda_upper, rel=2e-9)
    assert r.oracle.startswith("tangent_indefinite(")


@pytest.mark.parametrize("cls", ["NonlinearResults", "ArcTrace", "RuinLoad"])
def test_result_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^cannot create 'tavo.{cls}' instances$"):
        getattr(tavo, cls)()
