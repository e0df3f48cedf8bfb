"""Second-order (P-Delta) statics and the buckling multipliers against the
beam-column closed forms: amplified sway of compressed columns, Euler loads,
equilibrium of the second-order bar forces with the reactions; the refusals
with their texts and the result object."""
import functools
import math
import re

import pytest

import tavo
from _builders import bar_line, chain_buckling_pencil

E = 210e9
I = 8.36e-5
SEC = dict(sx=5.38e-3, ix=2.0e-7, iy=6.04e-6, iz=I)
SO = "second-order analysis failed: "
BIS = "lambda-bisection failed: "
BUCK = "buckling analysis failed: "
DASH = "\u2014"
MINUS = "\u2212"
BUCKLING_INSTEAD = "draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a buckling analysis"
CABLE_INSTEAD = "solve the model with solve_cable_static, which takes the cables' own large displacements"


def column(n=16, h=6.0, base="dx dy rz", top=None):
    """A vertical plane column of n bars, node ids bottom to top."""
    m, nodes, bars, mat, sec = bar_line("plane", dict(E=E, nu=0.3), SEC, h, n, along="y")
    m.support(nodes[0], base)
    if top:
        m.support(nodes[-1], top)
    return m, nodes, bars, (mat, sec)


def cantilever_pcr(h=6.0):
    return math.pi ** 2 * E * I / (4 * h * h)


def pinned_pcr(h=6.0):
    return math.pi ** 2 * E * I / (h * h)


def cantilever_case(ratio, H=1e3, n=16, h=6.0):
    m, nodes, bars, ms = column(n, h)
    P = ratio * cantilever_pcr(h)
    lc = m.load_case("PH")
    lc.nodal_force(nodes[-1], fx=H, fy=-P)
    return m, nodes, bars, P, H


# ---------------------------------------------------------------- closed forms


@pytest.mark.parametrize("ratio", [0.1, 0.5, 0.9])
def test_cantilever_sway_and_base_moment_follow_the_beam_column_solution(ratio):
    h, H = 6.0, 1e3
    m, nodes, bars, P, _ = cantilever_case(ratio, H)
    so = m.solve_second_order()
    r = so.results()
    k = math.sqrt(P / (E * I))
    tip = H / (P * k) * (math.tan(k * h) - k * h)
    assert r.node_disp(nodes[-1], "dx") == pytest.approx(tip, rel=1e-5)
    # Base moment H h + P tip (second order), carried by reaction and bar alike.
    assert r.reaction(nodes[0], "rz") == pytest.approx(H * h + P * tip, rel=1e-5)
    assert r.reaction(nodes[0], "dx") == pytest.approx(-H, rel=1e-9)
    assert r.reaction(nodes[0], "dy") == pytest.approx(P, rel=1e-9)
    assert r.bar_force_at(bars[0], "Mz", 0.0) == pytest.approx(-r.reaction(nodes[0], "rz"), rel=1e-9)
    assert r.bar_force_at(bars[0], "N", 0.5) == pytest.approx(-P, rel=1e-9)
    # The amplification 1/(1 - P/Pcr) is the first-mode estimate of the same.
    linear = H * h ** 3 / (3 * E * I)
    assert tip / linear == pytest.approx(1 / (1 - ratio), rel=0.03)
    assert so.iterations == len(so.trace()) >= 1
    du, res = so.trace()[-1]
    assert du <= 1e-12 and res <= 1e-10


def test_pinned_column_midspan_deflection_and_moment():
    # Pin-ended column under P with a lateral force H at mid-height:
    # deflection H/(2Pk)(tan(kL/2) - kL/2), moment H/(2k) tan(kL/2).
    h, n, H = 6.0, 16, 2e3
    m, nodes, bars, ms = column(n, h, base="dx dy", top="dx")
    P = 0.6 * pinned_pcr(h)
    lc = m.load_case("PH")
    lc.nodal_force(nodes[-1], fy=-P)
    lc.nodal_force(nodes[n // 2], fx=H)
    r = m.solve_second_order().results()
    k = math.sqrt(P / (E * I))
    assert r.node_disp(nodes[n // 2], "dx") == pytest.approx(H / (2 * P * k) * (math.tan(k * h / 2) - k * h / 2),
                                                               rel=1e-5)
    assert abs(r.bar_force_at(bars[n // 2], "Mz", 0.0)) == pytest.approx(H / (2 * k) * math.tan(k * h / 2), rel=1e-4)


def test_one_bar_pier_keeps_its_end_forces_in_equilibrium_with_the_reactions():
    # With one bar per pier, the bar's own end moment must be the base
    # reaction: the beam-column's geometric term is part of its end forces.
    m, nodes, bars, P, H = cantilever_case(0.5, n=1)
    r = m.solve_second_order().results()
    assert r.bar_force_at(bars[0], "Mz", 0.0) == pytest.approx(-r.reaction(nodes[0], "rz"), rel=1e-9)
    assert abs(r.bar_force_at(bars[0], "Ty", 0.5)) == pytest.approx(H, rel=1e-9)
    # The top node is free: the moment there vanishes.
    assert abs(r.bar_force_at(bars[0], "Mz", 1.0)) < 1e-9 * H * 6.0


@pytest.mark.parametrize("axial, stiffer", [(+1, True), (-1, False)])
def test_tension_stiffens_and_compression_softens(axial, stiffer):
    m, nodes, bars, ms = column(8, 6.0, base="dx dy", top="dx")
    lc = m.load_case("PH")
    lc.nodal_force(nodes[-1], fy=axial * 0.3 * pinned_pcr())
    lc.nodal_force(nodes[4], fx=1e3)
    second = m.solve_second_order().results().node_disp(nodes[4], "dx")
    linear = m.solve().node_disp(nodes[4], "dx")
    assert (second < linear) == stiffer
    assert second > 0


def test_purely_axial_load_converges_at_the_first_iterate():
    m, nodes, bars, ms = column(4)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5)
    so = m.solve_second_order()
    assert so.iterations == 1 and len(so.trace()) == 1
    assert so.results().node_disp(nodes[-1], "dy") == pytest.approx(m.solve().node_disp(nodes[-1], "dy"), rel=1e-12)


def test_a_case_without_axial_force_returns_the_linear_solution():
    m, nodes, bars, ms = column(4)
    m.load_case("empty")
    m.load_case("H").nodal_force(nodes[-1], fx=1e3)
    so = m.solve_second_order(case=1)
    assert so.iterations == 0 and so.trace() == []
    lin, r = m.solve(), so.results()
    for node in nodes:
        for dof in ("dx", "dy", "rz"):
            assert r.node_disp(node, dof) == lin.node_disp(node, dof, case=1)
            # Model.solve reports 0 where nothing holds the structure; the
            # second-order state keeps K u - F there, the solve's rounding.
            assert r.reaction(node, dof) == pytest.approx(lin.reaction(node, dof, case=1), abs=1e-12 * 1e3)


def test_results_are_one_non_superposable_case_copied_on_every_call():
    m, nodes, bars, P, H = cantilever_case(0.3)
    so = m.solve_second_order()
    a, b = so.results(), so.results()
    assert a is not b
    assert a.node_disp(nodes[-1], "dx") == b.node_disp(nodes[-1], "dx")
    with pytest.raises(ValueError):
        a.combine([(0, 1.0)])
    with pytest.raises(ValueError):
        a.node_disp(nodes[-1], "dx", case=1)
    assert isinstance(so.iterations, int)
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.SecondOrderResults' instances$"):
        tavo.SecondOrderResults()


# ---------------------------------------------------------------- finely cut members
# Short bars make the residual a difference of stiffness terms 12 EI / h^3
# times the sway, far above the load, and the iterates repeat the rounding
# noise of an ill-conditioned solve: with the default options the iteration
# must still stop at the answer.

PIER_H, PIER_P, PIER_H_FORCE = 30.0, 1e7, 2e5


def pier(n):
    """A 30 m concrete pier (E = 35 GPa, I = 1 m^4) under P and H at its head."""
    m, nodes, bars, _, _ = bar_line("plane", dict(E=35e9, nu=0.2), dict(sx=4.0, ix=2.0, iy=1.0, iz=1.0), PIER_H, n,
                                    along="y")
    m.support(nodes[0], "dx dy rz")
    return m, nodes, bars


def second_order_stage(m, nodes, bars, fx, fy):
    """One phasing stage under the second_order regime: the whole column
    erected on its base, then the head loads (fx, fy)."""
    loads = tavo.PhaseLoads()
    loads.nodal_force(nodes[-1], fx=fx, fy=fy)
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    t.set_regime("second_order")
    t.charg(loads)
    return m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)


def pier_head_sway(n, driver):
    m, nodes, bars = pier(n)
    if driver == "solve_second_order":
        m.load_case("PH").nodal_force(nodes[-1], fx=PIER_H_FORCE, fy=-PIER_P)
        return m.solve_second_order().results().node_disp(nodes[-1], "dx")
    p = second_order_stage(m, nodes, bars, PIER_H_FORCE, -PIER_P)
    return p.results().node_disp(nodes[-1], "dx", len(p.etat_labels()))


@pytest.mark.parametrize("driver", ["solve_second_order", "phasing"])
def test_pier_in_two_hundred_bars_converges_to_the_beam_column_sway(driver):
    k = math.sqrt(PIER_P / 35e9)
    exact = PIER_H_FORCE / (PIER_P * k) * (math.tan(k * PIER_H) - k * PIER_H)
    assert exact == pytest.approx(0.057333, abs=5e-7)
    assert pier_head_sway(200, driver) == pytest.approx(exact, rel=1e-7)
    assert pier_head_sway(200, driver) == pytest.approx(pier_head_sway(100, driver), rel=1e-7)


def portal(n):
    """Two 30 m piers and a 40 m deck, each cut into n bars, unequal heads
    loads and a sway force: the axial forces change with the sway."""
    m = tavo.Model("plane")
    mat = m.add_material(35e9, nu=0.2)
    pier_sec = m.add_section(sx=4.0, ix=2.0, iy=1.0, iz=1.0)
    deck_sec = m.add_section(sx=6.0, ix=3.0, iy=2.0, iz=2.0)
    left = [m.add_node(0.0, 30.0 * i / n, 0.0) for i in range(n + 1)]
    right = [m.add_node(40.0, 30.0 * i / n, 0.0) for i in range(n + 1)]
    deck = [left[-1]] + [m.add_node(40.0 * i / n, 30.0, 0.0) for i in range(1, n)] + [right[-1]]
    for line, sec in ((left, pier_sec), (right, pier_sec), (deck, deck_sec)):
        for i in range(n):
            m.add_bar(line[i], line[i + 1], sec, mat)
    m.support(left[0], "dx dy rz")
    m.support(right[0], "dx dy rz")
    lc = m.load_case("PH")
    lc.nodal_force(left[-1], fx=2e5, fy=-1e7)
    lc.nodal_force(right[-1], fy=-1.5e7)
    return m, left[-1], right[0]


def test_portal_cut_into_many_bars_stops_where_its_iterates_stop_moving():
    coarse, head, foot = portal(20)
    ref = coarse.solve_second_order().results()
    fine, fine_head, fine_foot = portal(200)
    so = fine.solve_second_order()
    r = so.results()
    assert r.node_disp(fine_head, "dx") == pytest.approx(ref.node_disp(head, "dx"), rel=1e-7)
    assert r.reaction(fine_foot, "rz") == pytest.approx(ref.reaction(foot, "rz"), rel=1e-7)
    # The base reactions carry the loads.
    assert r.reaction(fine_foot, "dy") + r.reaction(1, "dy") == pytest.approx(2.5e7, rel=1e-9)
    assert r.reaction(fine_foot, "dx") + r.reaction(1, "dx") == pytest.approx(-2e5, rel=1e-7)
    assert so.iterations <= 6


# ---------------------------------------------------------------- second-order refusals


def test_beyond_the_critical_load_the_first_tangent_is_refused():
    m, nodes, bars, P, H = cantilever_case(1.2, n=8)
    with pytest.raises(ValueError) as info:
        m.solve_second_order()
    assert str(info.value) == (
        SO + f"second-order: tangent K_e {MINUS} KG(N) went indefinite at iteration 1 (1 negative pivots) {DASH} the "
        "load exceeds the critical load of the current axial state; reduce the load or run a buckling analysis for "
        "the critical multiplier")


def test_iteration_cap_reports_the_last_ratios():
    m, nodes, bars, P, H = cantilever_case(0.5, n=8)
    with pytest.raises(ValueError) as info:
        m.solve_second_order(max_iterations=1)
    assert re.fullmatch(
        re.escape(SO + "second-order P-Delta iteration: no convergence after 1 iterations (last rel_du ") +
        r"\d\.\d{3}e-?\d+ vs tol 1\.000e-12, last rel_res \d\.\d{3}e-?\d+ vs tol 1\.000e-10\)", str(info.value))


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(max_iterations=0), "max_iterations must be >= 1"),
        (dict(tol_rel_du=0.0), "tol_rel_du must be finite and > 0"),
        (dict(tol_rel_du=math.nan), "tol_rel_du must be finite and > 0"),
        (dict(tol_rel_res=math.inf), "tol_rel_res must be finite and > 0"),
    ],
)
def test_second_order_option_texts(kwargs, text):
    m, nodes, bars, P, H = cantilever_case(0.5, n=2)
    with pytest.raises(ValueError) as info:
        m.solve_second_order(**kwargs)
    assert str(info.value) == SO + "bad second-order options: " + text


def _cables_and_decol(m, nodes, bars, ms):
    m.add_cable_element(nodes[0], nodes[2], 3.0, 1e8)
    m.unilateral_support(nodes[1], "dx")


def _decol(m, nodes, bars, ms):
    m.unilateral_support(nodes[1], "dx")


def _settlement_in_the_solved_case(m, nodes, bars, ms):
    m.load_case("S").support_disp(nodes[0], dx=1e-3)


@pytest.mark.parametrize(
    "modify, case, text",
    [
        (_cables_and_decol, 0,
         "analysis layer failed: model carries cable elements, which the second-order (P-Delta) machinery does not "
         "take (a cable's catenary is geometrically nonlinear): " + CABLE_INSTEAD),
        (_decol, 5,
         "second-order: a unilateral (compression-only) support is not taken by the second-order analysis: make it "
         "a rigid support, or find which supports lift off with solve_uplift and hold only those that stay in "
         "contact"),
        (lambda *a: None, 2, "second-order: solved load case 2 out of range (model has 2)"),
        (_settlement_in_the_solved_case, 1,
         "second-order: an imposed support displacement in the solved case is not taken by the second-order "
         "analysis: give the settlement a load case of its own and solve that case with solve, which leaves out its "
         "second-order share"),
    ],
)
def test_second_order_refusals_in_their_order(modify, case, text):
    m, nodes, bars, ms = column(4)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5, fx=1e3)
    if modify is not _settlement_in_the_solved_case:
        m.load_case("other")
    modify(m, nodes, bars, ms)
    with pytest.raises(ValueError) as info:
        m.solve_second_order(case=case)
    assert str(info.value) == SO + text


def test_a_settlement_in_another_case_is_accepted():
    m, nodes, bars, ms = column(4)
    m.load_case("S").support_disp(nodes[0], dx=1e-3)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5, fx=1e3)
    assert m.solve_second_order(case=1).iterations >= 1


@pytest.mark.parametrize("value, exc", [(-1, OverflowError), (1.5, TypeError)])
def test_case_argument_conversion_carries_its_note(value, exc):
    m, nodes, bars, P, H = cantilever_case(0.5, n=2)
    with pytest.raises(exc) as info:
        m.solve_second_order(case=value)
    assert info.value.__notes__ == ["while processing 'case'"]


# ---------------------------------------------------------------- buckling multipliers


def test_linear_buckling_multipliers_of_a_pinned_column_are_n_squared():
    # Euler: P_k = k^2 pi^2 EI / L^2.
    m, nodes, bars, ms = column(24, 6.0, base="dx dy", top="dx")
    P = 1e5
    m.load_case("P").nodal_force(nodes[-1], fy=-P)
    lambdas = m.buckling_loads()
    assert lambdas == sorted(lambdas) and all(x > 0 for x in lambdas)
    for k in (1, 2, 3):
        assert lambdas[k - 1] == pytest.approx(k * k * pinned_pcr() / P, rel=1e-4 * k * k)


def test_bisection_agrees_with_the_first_eigen_multiplier_and_the_euler_load():
    m, nodes, bars, P, H = cantilever_case(0.25, n=12)
    first = m.buckling_loads(ref_case=0)[0]
    lam = m.buckling_lambda_bisection()
    assert lam == pytest.approx(first, rel=1e-10)
    assert lam == pytest.approx(4.0, rel=1e-5)  # Euler load of the cantilever / 0.25 of it


@pytest.mark.parametrize("n", [100, 1000, 10000])
def test_bisection_of_a_finely_cut_cantilever_is_the_euler_load_or_a_refusal(n):
    """The bending terms of a bar grow as 1/l^3: cut into thousands of bars, the
    cantilever's stiffness spans more decades than double precision holds and
    the LDLT pivot signs are decided by rounding (10,000 bars flipped a third
    away from the Euler load). The multiplier is Euler's (the mesh error is
    below 1e-8 from 100 bars on) or a refusal that says why, never a wrong
    number."""
    m, nodes, bars, ms = column(n, 6.0)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5)
    expected = cantilever_pcr() / 1e5
    try:
        lam = m.buckling_lambda_bisection()
    except ValueError as e:
        # Either the pencil's inertia is refused as uncertain, or the stiffness
        # itself already factors with a negative pivot (its condition number
        # reaches 1/eps at this many bars): a refusal either way.
        assert n > 1000
        text = str(e)
        pencil = text.startswith(BIS + "analysis layer failed: solve error: near-singular system (buckling pencil: "
                                 "the LDLT inertia places the critical multiplier in [")
        assert (pencil and "rounding at this stiffness scale leaves it uncertain by" in text) or text.startswith(
            BIS + "analysis layer failed: solve error: matrix not positive-definite (pivot ")
    else:
        assert lam == pytest.approx(expected, rel=1e-3 if n > 1000 else 1e-4)
    if n == 100:
        assert lam == pytest.approx(m.buckling_loads()[0], rel=1e-8)


def test_bisection_on_top_of_a_constant_case():
    # cte carries 0.4 Pcr, var 0.1 Pcr: the column buckles at 0.4 + 0.1 lambda = 1.
    m, nodes, bars, ms = column(12)
    pcr = cantilever_pcr()
    m.load_case("cte").nodal_force(nodes[-1], fy=-0.4 * pcr)
    m.load_case("var").nodal_force(nodes[-1], fy=-0.1 * pcr)
    lam = m.buckling_lambda_bisection(var_case=1, cte_case=0)
    assert lam == pytest.approx(6.0, rel=1e-5)
    assert m.buckling_lambda_bisection(1, None) == m.buckling_lambda_bisection(var_case=1)
    # The same case as constant and variable: K - (1 + lambda) KG.
    assert m.buckling_lambda_bisection(1, 1) == pytest.approx(9.0, rel=1e-5)


def test_bisection_with_a_cap_below_one_still_finds_a_flip_at_one():
    m, nodes, bars, ms = column(8)
    m.load_case("P").nodal_force(nodes[-1], fy=-2.0 * cantilever_pcr())
    assert m.buckling_lambda_bisection(lambda_max=0.5) == pytest.approx(0.5, rel=1e-4)
    # With lambda_tol_rel >= 0.5 the doubling bracket [0, 1] is split once,
    # at 0.5: below the multiplier (0.625 here; at 2 Pcr the split would land
    # on the multiplier itself, where rounding alone decides the flip).
    m, nodes, bars, ms = column(8)
    m.load_case("P").nodal_force(nodes[-1], fy=-1.6 * cantilever_pcr())
    assert m.buckling_lambda_bisection(lambda_tol_rel=0.6) == 0.75


@pytest.mark.parametrize(
    "setup, kwargs, text",
    [
        ("tension", {}, f"lambda-bisection: no inertia flip below lambda_max = 1.000e12 {DASH} this load direction "
                        "does not buckle (e.g. an all-tension variable state)"),
        ("tension", dict(lambda_max=10.0), f"lambda-bisection: no inertia flip below lambda_max = 1.000e1 {DASH} "
                                           "this load direction does not buckle (e.g. an all-tension variable state)"),
        ("bending", {}, f"lambda-bisection: variable load case 0 produces zero axial force in every bar {DASH} there "
                        f"is no geometric stiffness to scale (no uniform unit compression is substituted by design "
                        f"{DASH} pass an explicit non-zero reference case)"),
        ("bending", dict(cte_case=9), "lambda-bisection: variable load case 0 produces zero axial force in every bar "
                                      f"{DASH} there is no geometric stiffness to scale (no uniform unit compression "
                                      f"is substituted by design {DASH} pass an explicit non-zero reference case)"),
        ("compression", dict(var_case=3), "second-order: variable load case 3 out of range (model has 2)"),
        ("compression", dict(cte_case=2), "second-order: constant load case 2 out of range (model has 2)"),
        ("compression", dict(cte_case=1), f"lambda-bisection: K {MINUS} KG(constant case 1) is not positive-definite "
                                          f"{DASH} the structure is already unstable under the constant state alone"),
        ("compression", dict(lambda_tol_rel=1.0), "bad second-order options: lambda_tol_rel must be finite, > 0 and < 1"),
        ("compression", dict(lambda_max=0.0), "bad second-order options: lambda_max must be finite and > 0"),
        ("rigid body", {}, "analysis layer failed: model error: no support, spring or Winkler foundation restrains a "
                           "rigid-body motion of the structure (singular stiffness): unrestrained DOF at node 1, DOF dx"),
    ],
)
def test_bisection_refusals(setup, kwargs, text):
    m, nodes, bars, ms = column(4, base="dy" if setup == "rigid body" else "dx dy rz")
    first = m.load_case("first")
    m.load_case("crushing").nodal_force(nodes[-1], fy=-2.0 * cantilever_pcr())
    if setup == "tension":
        first.nodal_force(nodes[-1], fy=1e5)
    elif setup == "bending":
        first.nodal_force(nodes[-1], fx=1e3)
    else:
        first.nodal_force(nodes[-1], fy=-1e5)
    with pytest.raises(ValueError) as info:
        m.buckling_lambda_bisection(**kwargs)
    assert str(info.value).startswith(BIS + text)


def test_bisection_and_linear_buckling_refuse_cable_models_first():
    m, nodes, bars, ms = column(4, base="dy")  # a mechanism too: the cable is reported first
    m.add_cable_element(nodes[0], nodes[2], 3.0, 1e8)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5)
    with pytest.raises(ValueError) as info:
        m.buckling_lambda_bisection(lambda_max=-1.0)
    assert str(info.value) == BIS + "bad second-order options: lambda_max must be finite and > 0"
    with pytest.raises(ValueError) as info:
        m.buckling_lambda_bisection()
    assert str(info.value) == (
        BIS + "analysis layer failed: model carries cable elements, which the buckling bisection "
        "(buckling_lambda_bisection) does not take (a cable's catenary is geometrically nonlinear): " + BUCKLING_INSTEAD)
    with pytest.raises(ValueError) as info:
        m.buckling_loads()
    assert str(info.value) == (
        BUCK + "model carries cable elements, which the linear buckling analysis (buckling_loads) does not take (a "
        "cable's catenary is geometrically nonlinear): " + BUCKLING_INSTEAD)


@pytest.mark.parametrize("fy, fx", [(1e5, 0.0), (0.0, 1e3), (0.0, 0.0)])
def test_linear_buckling_without_compression_is_empty(fy, fx):
    m, nodes, bars, ms = column(4)
    m.load_case("Q").nodal_force(nodes[-1], fy=fy, fx=fx)
    assert m.buckling_loads() == []


def test_linear_buckling_reference_case_out_of_range():
    m, nodes, bars, P, H = cantilever_case(0.5, n=2)
    with pytest.raises(ValueError) as info:
        m.buckling_loads(ref_case=1)
    assert str(info.value) == BUCK + "assembly error: unsupported: buckling: reference load case 1 out of range"


def test_multipliers_beyond_1e9_are_not_reported():
    m, nodes, bars, ms = column(2)
    m.load_case("tiny").nodal_force(nodes[-1], fy=-cantilever_pcr() * 1e-10)
    assert m.buckling_loads() == []
    assert m.buckling_lambda_bisection() == pytest.approx(1e10, rel=1e-3)


def test_second_order_stage_of_a_one_bar_pier_balances_its_base():
    # The phasing increment under the second_order regime shares the fixed
    # point: its bar forces carry the geometric term as well, so the pier's
    # base moment is its reaction and agrees with Model.solve_second_order.
    m, nodes, bars, ms = column(1)
    P, Hf = 0.5 * cantilever_pcr(), 1e3
    p = second_order_stage(m, nodes, bars, Hf, -P)
    r, last = p.results(), len(p.etat_labels())
    assert r.bar_force_at(bars[0], "Mz", 0.0, last) == pytest.approx(-r.reaction(nodes[0], "rz", last), rel=1e-9)
    m.load_case("PH").nodal_force(nodes[-1], fx=Hf, fy=-P)
    direct = m.solve_second_order().results()
    assert r.reaction(nodes[0], "rz", last) == pytest.approx(direct.reaction(nodes[0], "rz"), rel=1e-9)
    assert r.node_disp(nodes[-1], "dx", last) == pytest.approx(direct.node_disp(nodes[-1], "dx"), rel=1e-9)


def spatial_column(n_bars, h):
    m, nodes, _, _, _ = bar_line("spatiale", dict(E=E, nu=0.3), SEC, h, n_bars, along="z")
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(nodes[-1], fz=-1.0)
    return m


# The member's own loads: its bars bend between their ends on their own
# where the range reaches their own loads (the 24th multiplier of 400 bars
# is 2e-4 of a bar's clamped load), and the mesh's cubic error is far below
# 1e-9 where it does not.
def _pinned_column(n):
    def build():
        m, nodes, _, _ = column(n, base="dx dy", top="dx")
        m.load_case("P").nodal_force(nodes[-1], fy=-10.0)
        return m, [(k * math.pi / 6.0) ** 2 * E * I / 10.0 for k in range(1, 25)]
    return build


def _spatial_cantilever_200():
    loads = [((2 * k - 1) * math.pi / 12.0) ** 2 * E * SEC[i] for k in range(1, 25) for i in ("iy", "iz")]
    return spatial_column(200, 6.0), sorted(loads)[:24]


@pytest.mark.parametrize("build", [_pinned_column(400), _pinned_column(1000), _pinned_column(2000),
                                   _spatial_cantilever_200], ids=["400", "1000", "2000", "cantilever"])
def test_buckling_loads_beyond_the_dense_range_are_the_lowest_multipliers(build):
    """Pinned plane columns of 400, 1,000 and 2,000 bars and a spatial
    cantilever of 200 bars (1,200 to 6,000 free equations, past the dense
    range): the sparse solver returns the 24 lowest multipliers, each the
    member's own load (of both bending axes merged in order for the
    cantilever), its bars bending on their own where the range reaches
    their own loads. What is left is the rounding of each bar's own matrices
    on so smooth a mode, parts in 1e11 at 400 bars, 1e9 at 2,000: never the
    parts in 1e7 to 1e5, above or below the mesh's own load, that the
    assembled stiffness rounds into the first multiplier of members cut
    this fine (each node's entry the rounded sum of its two bars', on a mode
    whose bars barely bend)."""
    m, exact = build()
    lam = m.buckling_loads()
    assert len(lam) == 24 and lam == sorted(lam)
    assert lam == pytest.approx(exact, rel=2e-9)


def test_buckling_loads_within_the_dense_range_keep_the_digits_of_the_sparse_solve():
    """A pinned column and a pier under its own weight of 300 bars each (900
    free equations, the dense pencil's every multiplier): each multiplier
    its mode's energies summed bar by bar, as past the dense range. The
    first 24 of the column are its member's loads, the pier's first
    Greenhill's load, to parts in 1e10: the eigenvalues of
    the assembled pencil missed them by parts in 1e8 (1.5e-8 and 5.9e-8).
    About a saved unloaded state, the added push buckles the column at the
    same multipliers."""
    m, exact = _pinned_column(300)()
    lam = m.buckling_loads()
    assert len(lam) >= 24 and lam == sorted(lam)
    assert lam[:24] == pytest.approx(exact, rel=1e-10)
    ref = greenhill_multiplier(E * PIER["iz"], 2500.0 * PIER["sx"] * 9.81, 40.0)
    assert pier_under_its_weight(300).buckling_loads()[0] == pytest.approx(ref, rel=2e-10)
    m, nodes, _, _ = column(300, base="dx dy", top="dx")
    m.load_case("nothing")
    add = tavo.PhaseLoads()
    add.nodal_force(nodes[-1], fy=-10.0)
    staged = m.buckling_on_state(m.tangent_of_case(m.solve(), 0), add)
    assert staged[:24] == pytest.approx(exact, rel=1e-10)


def greenhill_multiplier(ei, weight_per_metre, height):
    """Greenhill's load of a free-standing column under its own weight: it
    buckles when q L^3 / EI = 9/4 j^2, j the first zero of the Bessel
    function J_-1/3."""
    special = pytest.importorskip("scipy.special")
    optimize = pytest.importorskip("scipy.optimize")
    j = optimize.brentq(lambda x: special.jv(-1.0 / 3.0, x), 1.0, 2.5)
    return 2.25 * j * j * ei / (weight_per_metre * height**3)


PIER = dict(sx=4.0, ix=2.0, iy=1.0, iz=1.3333)


def pier_under_its_weight(n, height=40.0):
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=0.3, rho=2500.0), PIER, height, n, along="y")
    m.support(nodes[0], "dx dy rz")
    m.load_case("G").self_weight(gx=0.0, gy=-9.81, gz=0.0)
    return m


def test_a_pier_under_its_own_weight_buckles_at_greenhills_load_however_finely_cut():
    """A 40 m pier under its own weight, cut into 400, 1,000 and 2,000 bars:
    the first multiplier is Greenhill's load to the mesh's error (parts in
    1e11), not drifting away as the pier is cut finer (parts in 1e6 at 400
    bars, 2e-4 at 2,000 from the rounding of the assembled stiffness)."""
    ref = greenhill_multiplier(E * PIER["iz"], 2500.0 * PIER["sx"] * 9.81, 40.0)
    for n, tol in ((400, 2e-10), (1000, 1e-9), (2000, 1e-8)):
        assert pier_under_its_weight(n).buckling_loads()[0] == pytest.approx(ref, rel=tol), n


def test_the_first_multiplier_is_as_close_as_scipys_shift_invert_lanczos_or_closer():
    """The same pier of 1,000 bars assembled here in numpy and solved by
    scipy's eigsh in shift-invert buckling mode, about half the first
    multiplier and close under it: tavo's multiplier lies at least as close
    to Greenhill's load as each of eigsh's."""
    sla = pytest.importorskip("scipy.sparse.linalg")
    n, height = 1000, 40.0
    ei, q = E * PIER["iz"], 2500.0 * PIER["sx"] * 9.81
    ref = greenhill_multiplier(ei, q, height)
    kk, kg = chain_buckling_pencil(height, n, E * PIER["sx"], ei, lambda x: q * (height - x),
                                   lambda node, dof: node == 0)
    ours = abs(pier_under_its_weight(n).buckling_loads()[0] / ref - 1)
    for shift in (0.5, 0.95):
        theirs = min(sla.eigsh(kk, k=3, M=kg, sigma=shift * ref, mode="buckling", return_eigenvectors=False))
        assert ours <= abs(theirs / ref - 1), shift


def test_a_model_far_beyond_the_dense_range_is_served_or_refused_not_killed():
    # 2,731 free nodes of a spatial cantilever: 16,386 free equations, a
    # quarter of a gigabyte per dense matrix. Both engines factor sparse: the
    # Euler load, or a refusal when rounding decides the pivot signs (a member
    # cut into 1 cm bars is at that edge).
    euler = math.pi**2 * E * SEC["iy"] / (4 * 27.31**2)
    for call in ("buckling_loads", "buckling_lambda_bisection"):
        try:
            lam = getattr(spatial_column(2731, 27.31), call)()
        except ValueError as e:
            assert ("rounding at this stiffness scale leaves it uncertain by" in str(e)
                    or "sparse eigen solve failed: the Lanczos multipliers disagree with the inertia count" in str(e))
        else:
            assert (lam[0] if isinstance(lam, list) else lam) == pytest.approx(euler, rel=1e-3)



# ---------------------------------------------------------------- frames turned in space
#
# Second order does not know the global axes: a frame turned by a rotation R,
# its bars rolled to keep their sections where R takes them and its loads
# turned, displaces by R times the first frame's displacements and keeps its
# bars' local forces. Bars skew to every global axis, and rolled bars, round
# their matrices differently from aligned ones.

DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")


def _unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def _dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def _apply(r, v):
    return [_dot(row, v) for row in r]


def _euler(ax, ay, az):
    """Rz(az) Ry(ay) Rx(ax)."""
    cx, sx, cy, sy, cz, sz = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay), math.cos(az), math.sin(az)
    rx = [[1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    ry = [[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]]
    rz = [[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]
    mul = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return mul(rz, mul(ry, rx))


def _taking_x_to(d):
    """A rotation taking global x to the direction d."""
    ex = _unit(d)
    ey = _unit(_cross([0.0, 0.0, 1.0], ex))
    ez = _cross(ex, ey)
    return [[ex[i], ey[i], ez[i]] for i in range(3)]


def _section_axes(p1, p2):
    """The unrolled section axes (y, z) of a bar: local z is global Z made
    normal to the bar, or -x for a vertical bar (local y then global Y)."""
    ex = _unit([b - a for a, b in zip(p1, p2)])
    v = [-ex[2] * ex[0], -ex[2] * ex[1], 1.0 - ex[2] * ex[2]]
    if math.sqrt(_dot(v, v)) < 1e-9:
        ey0 = [0.0, 1.0, 0.0]
        return ey0, _cross(ex, ey0)
    ez0 = _unit(v)
    return _cross(ez0, ex), ez0


def _local_y(p1, p2, beta):
    ey0, ez0 = _section_axes(p1, p2)
    return [math.cos(beta) * a + math.sin(beta) * b for a, b in zip(ey0, ez0)]


def _roll_keeping(p1, p2, ey):
    ey0, ez0 = _section_axes(p1, p2)
    return math.atan2(_dot(ey, ez0), _dot(ey, ey0))


def _line(a, b, n):
    return [[a[k] + (b[k] - a[k]) * i / n for k in range(3)] for i in range(n + 1)]


def portal_with_arm(hinged=False):
    """A space portal (columns 4 m, beam 6 m along x, rolled 0.4 rad) with a
    rolled arm along y from one head: points, bars (i, j, beta[, releases]),
    fixed bases, loads (point, force, moment) in two groups. `hinged` pins
    the beam to the second head about both its bending axes."""
    pts, bars = [], []

    def member(a, b, n, beta, last=None):
        idx = []
        for p in _line(a, b, n):
            if p not in pts:
                pts.append(p)
            idx.append(pts.index(p))
        bars.extend((i, j, beta) for i, j in zip(idx, idx[1:]))
        if last:
            bars[-1] = bars[-1] + (last,)

    h, span = 4.0, 6.0
    member([0.0, 0.0, 0.0], [0.0, 0.0, h], 3, 0.0)
    member([span, 0.0, 0.0], [span, 0.0, h], 3, 0.0)
    member([0.0, 0.0, h], [span, 0.0, h], 4, 0.4, dict(ry_ex=True, rz_ex=True) if hinged else None)
    member([span, 0.0, h], [span, 2.5, h], 2, -0.3)
    at = lambda p: pts.index(p)
    heads = at([0.0, 0.0, h]), at([span, 0.0, h])
    tip = at([span, 2.5, h])
    first = [(heads[0], [2e3, 0.0, -6e4], [0.0, 0.0, 0.0]), (heads[1], [0.0, 1e3, -6e4], [0.0, 0.0, 0.0]),
             (tip, [0.0, 0.0, -5e3], [500.0, 0.0, 0.0])]
    second = [(heads[0], [0.0, 0.0, -3e4], [0.0, 0.0, 0.0]), (tip, [1e3, 0.0, 0.0], [0.0, 0.0, 200.0])]
    return pts, bars, [at([0.0, 0.0, 0.0]), at([span, 0.0, 0.0])], [first, second]


def skew_cantilever(p):
    """A cantilever along x, as long as the vector (1, 2, 3), pushed by p
    along its axis and by a small transverse force."""
    pts = _line([0.0, 0.0, 0.0], [math.sqrt(14.0), 0.0, 0.0], 4)
    bars = [(i, i + 1, 0.0) for i in range(4)]
    return pts, bars, [0], [[(4, [-p, 0.1, 0.0], [0.0, 0.0, 0.0])]]


def turned(frame, r, combined=True):
    """The frame turned by r: (model, node ids, bar ids, the loads of each group
    turned). With `combined` every group goes into load case 0."""
    pts, bars, fixed, groups = frame
    m = tavo.Model()
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(**SEC)
    nodes = [m.add_node(*_apply(r, p)) for p in pts]
    ids = []
    for i, j, beta, *releases in bars:
        ey = _apply(r, _local_y(pts[i], pts[j], beta))
        roll = _roll_keeping(_apply(r, pts[i]), _apply(r, pts[j]), ey)
        ids.append(m.add_bar(nodes[i], nodes[j], sec, mat, beta=roll, **(releases[0] if releases else {})))
    for k in fixed:
        m.support(nodes[k], "dx dy dz rx ry rz")
    turned_groups = [[(nodes[k], _apply(r, f), _apply(r, mo)) for k, f, mo in g] for g in groups]
    if combined:
        lc = m.load_case("all")
        for g in turned_groups:
            for n, f, mo in g:
                lc.nodal_force(n, *f, *mo)
    return m, nodes, ids, turned_groups


def assert_turned(r, a, b):
    """a, b: (displacements, bar forces) as _read gives them; b's
    displacements are r times a's, its bar local forces a's."""
    (disp_a, forces_a), (disp_b, forces_b) = a, b
    for lo, hi in ((0, 3), (3, 6)):
        scale = max(abs(x) for d in disp_a for x in d[lo:hi])
        for da, db in zip(disp_a, disp_b):
            want = _apply(r, da[lo:hi])
            assert max(abs(x - y) for x, y in zip(want, db[lo:hi])) <= 1e-9 * scale
    scale = max(abs(x) for f in forces_a for x in f)
    assert max(abs(x - y) for fa, fb in zip(forces_a, forces_b) for x, y in zip(fa, fb)) <= 1e-9 * scale


def _read(res, nodes, bars, *state):
    disp = [[res.node_disp(n, d, *state) for d in DOFS] for n in nodes]
    forces = [[res.bar_force_at(b, c, xi, *state) for c in ("N", "Ty", "Tz", "Mx", "My", "Mz") for xi in (0.0, 1.0)]
              for b in bars]
    return disp, forces


ROTATIONS = {"portal": (portal_with_arm(), _euler(0.3, -0.7, 1.1)),
             "hinged portal": (portal_with_arm(hinged=True), _euler(-0.9, 0.4, 2.3)),
             "cantilever P=6.5": (skew_cantilever(6.5), _taking_x_to([1.0, 2.0, 3.0])),
             "cantilever P=7.0": (skew_cantilever(7.0), _taking_x_to([1.0, 2.0, 3.0]))}


IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]


@pytest.mark.parametrize("name", ROTATIONS)
def test_a_frame_turned_in_space_gives_the_turned_second_order_displacements(name):
    frame, r = ROTATIONS[name]
    ma, na, ba, _ = turned(frame, IDENTITY)
    mb, nb, bb, _ = turned(frame, r)
    so_a = ma.solve_second_order()
    so_b = mb.solve_second_order()
    assert so_a.iterations >= 1 and so_b.iterations >= 1
    a = _read(so_a.results(), na, ba)
    assert_turned(r, a, _read(so_b.results(), nb, bb))
    if "portal" in name:
        # The compressed columns amplify the sway: second order matters here.
        head = frame[3][0][0][0]
        assert a[0][head][0] > 1.05 * ma.solve().node_disp(na[head], "dx") > 0
    if name == "hinged portal":
        # The pinned beam end carries no bending moment after the geometric terms.
        beam_end = [k for k, bar in enumerate(frame[1]) if len(bar) == 4][0]
        scale = max(abs(x) for f in a[1] for x in f)
        assert max(abs(a[1][beam_end][k]) for k in (9, 11)) <= 1e-9 * scale


def staged_run(frame, r):
    """The turned frame under the second_order regime, one increment per load
    group: (model, nodes, bars, turned groups, results with one state per
    increment)."""
    m, nodes, bars, groups = turned(frame, r, combined=False)
    t = tavo.Timeline()
    t.activate(bars, [nodes[k] for k in frame[2]])
    t.set_regime("second_order")
    for k, g in enumerate(groups):
        loads = tavo.PhaseLoads()
        for n, f, mo in g:
            loads.nodal_force(n, *f, *mo)
        t.charg(loads)
        t.etat(f"increment {k + 1}")
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    return m, nodes, bars, groups, p.results()


def test_staged_second_order_increments_of_a_turned_frame():
    """Two load increments under the second_order regime on the turned portal
    (the second about the axial forces the first left) are the aligned run's
    turned; the first increment is the model's own second-order solve."""
    frame, r = ROTATIONS["portal"]
    _, na, ba, _, ra = staged_run(frame, IDENTITY)
    m, nb, bb, groups, rb = staged_run(frame, r)
    assert_turned(r, _read(ra, na, ba, 1), _read(rb, nb, bb, 1))
    lc = m.load_case("first increment")
    for n, f, mo in groups[0]:
        lc.nodal_force(n, *f, *mo)
    direct = _read(m.solve_second_order().results(), nb, bb)
    assert_turned(IDENTITY, direct, _read(rb, nb, bb, 0))


# ---------------------------------------------------------------- end releases
#
# A released bar end takes the geometric stiffness of the condensed element:
# a bar released at both ends adds the chord term N/L alone, and its released
# end moments stay zero after the geometric terms join the end forces.

STIFF = dict(sx=5.38, ix=2.0e-7, iy=6.04e-6, iz=I)  # axially stiff, as the closed forms assume
LEAN_H, LINK_L, LEAN_N = 6.0, 4.0, 16


def leaning_frame(hinge="static"):
    """A plane cantilever column (16 bars) whose head carries a beam pinned at
    the head (released origin end) to a leaning column (one bar released at
    both ends, its base fully held by the support). With hinge="phase" the
    beam's release is left to a phase hinge. (model, cantilever nodes,
    cantilever bars, beam, leaning bar, leaning head, leaning base)."""
    m, nodes, bars, mat, sec = bar_line("plane", dict(E=E, nu=0.3), STIFF, LEAN_H, LEAN_N, along="y")
    base, head = m.add_node(LINK_L, 0.0, 0.0), m.add_node(LINK_L, LEAN_H, 0.0)
    beam = m.add_bar(nodes[-1], head, sec, mat, rz_or=hinge == "static")
    lean = m.add_bar(base, head, sec, mat, rz_or=True, rz_ex=True)
    m.support(nodes[0], "dx dy rz")
    m.support(base, "dx dy rz")
    return m, nodes, bars, beam, lean, head, base


def _leaning_loads(add, nodes, beam, lean, head, P, Q, H, w_lean, w_beam):
    add.nodal_force(nodes[-1], fx=H, fy=-P)
    add.nodal_force(head, fy=-Q)
    if w_lean:
        add.bar_uniform(lean, wx=w_lean)
    if w_beam:
        add.bar_uniform(beam, wy=-w_beam)


LEANING = {  # (P, Q) as fractions of the cantilever's Euler load, H (N), wind on the leaning bar, beam load (N/m)
    "column alone": (0.3, 0.0, 1e3, 0.0, 0.0),
    "leaning load": (0.2, 0.3, 1e3, 0.0, 0.0),
    "heavy leaning load": (0.05, 0.8, 1e3, 0.0, 0.0),
    "wind on the leaning bar": (0.2, 0.3, 1e3, 400.0, 0.0),
    "load on the pinned beam": (0.2, 0.3, -1e3, 0.0, 2e4),
}


def leaning_closed_form(p, q, H, w_lean, w_beam):
    """Sway, cantilever base moment and leaning base shear of the frame,
    members axially rigid: the pinned beam puts half its load on each
    column, the wind half its load on the cantilever head, and the leaning
    column leans on the cantilever with Q sway / h."""
    h = LEAN_H
    P, Q = p + w_beam * LINK_L / 2, q + w_beam * LINK_L / 2
    Hc = H + w_lean * h / 2
    k = math.sqrt(P / (E * I))
    f = (math.tan(k * h) - k * h) / (P * k)  # head flexibility of the compressed cantilever
    sway = Hc * f / (1 - Q * f / h)
    return sway, (Hc + Q * sway / h) * h + P * sway, Q * sway / h - w_lean * h / 2, P, Q


@pytest.mark.parametrize("name", LEANING)
def test_cantilever_carrying_a_leaning_column_through_a_pinned_beam(name):
    p, q, H, w_lean, w_beam = LEANING[name]
    p, q = p * cantilever_pcr(LEAN_H), q * cantilever_pcr(LEAN_H)
    m, nodes, bars, beam, lean, head, base = leaning_frame()
    _leaning_loads(m.load_case("PQH"), nodes, beam, lean, head, p, q, H, w_lean, w_beam)
    r = m.solve_second_order().results()
    sway, moment, lean_shear, P, Q = leaning_closed_form(p, q, H, w_lean, w_beam)
    assert r.node_disp(nodes[-1], "dx") == pytest.approx(sway, rel=1e-5)
    assert r.node_disp(head, "dx") == pytest.approx(sway, rel=1e-5)
    assert r.reaction(nodes[0], "rz") == pytest.approx(moment, rel=1e-5)
    assert r.bar_force_at(bars[0], "Mz", 0.0) == pytest.approx(-r.reaction(nodes[0], "rz"), rel=1e-9)
    # The leaning column's base holds no moment, and its shear is what
    # equilibrium of the leaning bar in its displaced state leaves.
    assert r.reaction(base, "dx") == pytest.approx(lean_shear, rel=1e-5)
    assert r.reaction(base, "dy") == pytest.approx(Q, rel=1e-6)
    assert r.reaction(nodes[0], "dy") == pytest.approx(P, rel=1e-6)
    # Converged to the residual tolerance on the scale of the vertical loads.
    assert r.reaction(nodes[0], "dx") + r.reaction(base, "dx") == pytest.approx(-H - w_lean * LEAN_H,
                                                                               abs=1e-10 * (P + Q))
    scale = abs(moment)
    for bar, xi in ((lean, 0.0), (lean, 1.0), (beam, 0.0)):
        assert abs(r.bar_force_at(bar, "Mz", xi)) <= 1e-9 * scale
    assert abs(r.reaction(base, "rz")) <= 1e-9 * scale
    # The leaning load amplifies the sway beyond the column's own.
    linear = m.solve().node_disp(nodes[-1], "dx")
    assert sway / linear > 1 and (sway > 0) == (H + w_lean * LEAN_H / 2 > 0)


@pytest.mark.parametrize("hinge", ["static", "phase"])
def test_second_order_stage_with_a_released_bar_is_the_one_piece_solve(hinge):
    p, q, H, w_lean, w_beam = LEANING["wind on the leaning bar"]
    p, q = p * cantilever_pcr(LEAN_H), q * cantilever_pcr(LEAN_H)
    m, nodes, bars, beam, lean, head, base = leaning_frame(hinge)
    loads = tavo.PhaseLoads()
    _leaning_loads(loads, nodes, beam, lean, head, p, q, H, w_lean, 2e4)
    t = tavo.Timeline()
    t.activate(bars + [beam, lean], [nodes[0], base])
    if hinge == "phase":
        t.place_hinge(beam, "origin", rz=True)
    t.set_regime("second_order")
    t.charg(loads)
    staged = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    last = len(staged.etat_labels())
    one, _, _, beam1, lean1, head1, base1 = leaning_frame()
    _leaning_loads(one.load_case("all"), nodes, beam1, lean1, head1, p, q, H, w_lean, 2e4)
    direct = one.solve_second_order().results()
    got = staged.results()
    for node in nodes + [head, base]:
        for dof in ("dx", "dy", "rz"):
            want = direct.node_disp(node, dof)
            assert got.node_disp(node, dof, last) == pytest.approx(want, rel=1e-9,
                                                                   abs=1e-12 * abs(direct.node_disp(nodes[-1], "dx")))
    moment = direct.reaction(nodes[0], "rz")
    assert got.reaction(nodes[0], "rz", last) == pytest.approx(moment, rel=1e-9)
    for bar in (beam, lean, bars[-1]):
        for comp in ("N", "Ty", "Mz"):
            for xi in (0.0, 0.5, 1.0):
                assert got.bar_force_at(bar, comp, xi, last) == pytest.approx(
                    direct.bar_force_at(bar, comp, xi), rel=1e-9, abs=1e-9 * abs(moment))
    assert abs(got.bar_force_at(beam, "Mz", 0.0, last)) <= 1e-9 * abs(moment)


def propped_column(n, release, free):
    """A space column (n bars along z, fixed base) under 60 % of the propped
    Euler load of its weak axis and lateral loads at mid-height, its head
    held laterally and against twist. With `release` ("ry_ex" or "rz_ex")
    the head bar's end is released and the head support holds every
    rotation; with release None the support leaves `free` the rotation the
    release would free (local y is global Y here, local z global -X).
    (second-order results, linear results, nodes, bars)."""
    h = 6.0
    m, nodes, bars, _, _ = bar_line("spatiale", dict(E=E, nu=0.3), SEC, h, n, along="z",
                                    bar_kwargs={n - 1: {release: True}} if release else None)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[-1], "dx dy rx ry rz" if release else "dx dy rx ry rz".replace(" " + free, ""))
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fz=-0.6 * 20.19 * E * SEC["iy"] / (h * h))
    lc.nodal_force(nodes[n // 2], fx=1e3, fy=-2e3)
    return m.solve_second_order().results(), m.solve(), nodes, bars


def _largest_difference(a, b, nodes, bars):
    """Largest difference of displacements and of forces (reactions and bar
    forces), each relative to its largest magnitude."""
    disp = [(a.node_disp(n, d), b.node_disp(n, d)) for n in nodes for d in ("dx", "dy", "dz")]
    force = [(a.reaction(nodes[0], d), b.reaction(nodes[0], d)) for d in DOFS]
    force += [(a.bar_force_at(bar, c, xi), b.bar_force_at(bar, c, xi))
              for bar in bars for c in ("N", "Ty", "Tz", "My", "Mz") for xi in (0.0, 0.5, 1.0)]
    return max(max(abs(x - y) for x, y in pairs) / max(abs(x) for x, _ in pairs) for pairs in (disp, force))


@pytest.mark.parametrize("axis, free", [("ry_ex", "ry"), ("rz_ex", "rx")])
def test_released_head_is_the_head_pinned_at_its_support(axis, free):
    """The released end turns as the beam-column's own field does, a pinned
    node turns freely: each bar solved as the beam-column it is, the two
    models agree to rounding however few bars draw the column."""
    for n in (2, 8):
        rel, lin, nodes, bars = propped_column(n, axis, free)
        pin, _, _, _ = propped_column(n, None, free)
        assert _largest_difference(rel, pin, nodes, bars) < 1e-9
        moment = max(abs(rel.reaction(nodes[0], d)) for d in ("rx", "ry"))
        # The released end moment is zero; the other one at the head is held.
        comp, other = ("My", "Mz") if axis == "ry_ex" else ("Mz", "My")
        assert abs(rel.bar_force_at(bars[-1], comp, 1.0)) <= 1e-9 * moment
        assert abs(pin.bar_force_at(bars[-1], comp, 1.0)) <= 1e-9 * moment
        assert abs(rel.bar_force_at(bars[-1], other, 1.0)) > 1e-2 * moment
        # The compression amplifies the sway in both planes, the weak one
        # most.
        amp = {d: rel.node_disp(nodes[n // 2], d) / lin.node_disp(nodes[n // 2], d) for d in ("dx", "dy")}
        assert min(amp.values()) > 1.02 and max(amp.values()) > 1.4


def hinged_portal(n=6):
    """A plane portal, fixed bases, 4 m columns and a 6 m beam (n bars each),
    the beam pinned to the right column head. Case 0 carries the column
    loads alone (the buckling reference); (model, left head, right head)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(**STIFF)
    left = [m.add_node(0.0, 4.0 * i / n, 0.0) for i in range(n + 1)]
    right = [m.add_node(6.0, 4.0 * i / n, 0.0) for i in range(n + 1)]
    beam = [left[-1]] + [m.add_node(6.0 * i / n, 4.0, 0.0) for i in range(1, n)] + [right[-1]]
    for line in (left, right, beam):
        for a, b in zip(line, line[1:]):
            m.add_bar(a, b, sec, mat, rz_ex=line is beam and b == beam[-1])
    m.support(left[0], "dx dy rz")
    m.support(right[0], "dx dy rz")
    ref = m.load_case("columns")
    ref.nodal_force(left[-1], fy=-1e5)
    ref.nodal_force(right[-1], fy=-1e5)
    return m, left[-1], right[-1]


def test_second_order_of_a_hinged_frame_diverges_at_its_buckling_multiplier():
    """As the column loads approach lam_cr times the reference (the
    multiplier the inertia bisection gives on a mesh fine enough to hold the
    beam-columns' own to a few 1e-9), the sway grows like 1/(1 - lam/lam_cr):
    sway * (1 - lam/lam_cr) tends to a limit; past lam_cr the tangent is
    indefinite. Both analyses take the hinge as the free end of its bar."""
    m, lh, rh = hinged_portal()
    lam_cr = hinged_portal(96)[0].buckling_lambda_bisection(0)
    scaled = []
    for gap in (1e-1, 1e-2, 1e-3, -1e-3):
        lam = lam_cr * (1 - gap)
        lc = m.load_case(f"lam {gap}")
        lc.nodal_force(lh, fx=1e-6, fy=-1e5 * lam)
        lc.nodal_force(rh, fy=-1e5 * lam)
        if gap < 0:
            with pytest.raises(ValueError, match="went indefinite"):
                m.solve_second_order(case=len(scaled) + 1)
            continue
        r = m.solve_second_order(case=len(scaled) + 1, max_iterations=200).results()
        assert r.node_disp(lh, "dx") > 0
        scaled.append(r.node_disp(lh, "dx") * gap)
    # The limit is approached at the rate of the gap itself.
    assert abs(scaled[1] / scaled[2] - 1) < 0.2 * abs(scaled[0] / scaled[1] - 1) + 1e-6
    assert scaled[2] == pytest.approx(scaled[1], rel=2e-2)


def pinned_column_pcr(n, released):
    """Critical load of a pinned column of n bars (6 m, along y), its foot
    pinned by the support or by a release on the first bar over a clamped
    node, its head on a pinned node."""
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=0.3), STIFF, 6.0, n, along="y",
                                 bar_kwargs={0: {"rz_or": released}})
    m.support(nodes[0], "dx dy rz" if released else "dx dy")
    m.support(nodes[-1], "dx")
    m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    return m.buckling_loads(0)[0]


def test_a_released_column_foot_buckles_as_the_member():
    """The released foot turns on its own in the buckling mode and its bar
    bends between its ends as the member does, as the column on a pinned
    node does: both buckle at Euler's load however cut (the pinned column
    of one bar took the cubic's 12 E I / L^2, the release tied to the
    elastic bar 15 E I / L^2)."""
    for n in (1, 2, 4, 8):
        assert pinned_column_pcr(n, True) == pytest.approx(pinned_pcr(), rel=1e-9)
        assert pinned_column_pcr(n, False) == pytest.approx(pinned_pcr(), rel=1e-9)


# ---------------------------------------------------------------- multipliers past the dense range
#
# The sparse solver's lowest multipliers are checked by the inertia of
# K - mu KG at a point between the values found: multipliers far above the
# shift are known to Lanczos only to a tolerance that grows with their
# distance from it, and the point must clear that tolerance.

COLUMN = dict(sx=5.38, ix=2.0e-7, iy=6.04e-6, iz=8.36e-5)  # axially stiff, as the closed form assumes
BEAM = dict(sx=7.0, ix=3.0e-7, iy=1.0e-5, iz=2.3e-4)
BAY_H, BAY_L = 4.0, 6.0
OUTER, MIDDLE = 1e5, 2.5e5  # column head loads (N)


def _stability(phi):
    """Livesley's stability functions s, c of a compressed member."""
    s = phi * (math.sin(phi) - phi * math.cos(phi)) / (2 - 2 * math.cos(phi) - phi * math.sin(phi))
    c = (phi - math.sin(phi)) / (math.sin(phi) - phi * math.cos(phi))
    return s, c


def _sway_determinant(lam):
    """Slope-deflection equations of the two-bay frame's sway mode (fixed
    bases, axially rigid members): the head rotations of an outer and the
    middle column and the common sway, the outer heads turning alike."""
    eic, eib = E * COLUMN["iz"], E * BEAM["iz"]
    k, b = eic / BAY_H, eib / BAY_L
    so, co = _stability(BAY_H * math.sqrt(lam * OUTER / eic))
    sm, cm = _stability(BAY_H * math.sqrt(lam * MIDDLE / eic))
    qo, qm = k * so * (1 + co), k * sm * (1 + cm)
    a = [[k * so + 4 * b, 2 * b, -qo],
         [4 * b, k * sm + 8 * b, -qm],
         [2 * qo, qm, -4 * qo - 2 * qm + (2 * OUTER + MIDDLE) * lam * BAY_H]]
    return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
            + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))


def two_bay_critical_multiplier():
    lo = 1e-3 * math.pi**2 * E * COLUMN["iz"] / (BAY_H**2 * MIDDLE)
    sign = _sway_determinant(lo)
    hi = lo * 1.01
    while _sway_determinant(hi) * sign > 0:
        lo, hi = hi, hi * 1.01
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if _sway_determinant(mid) * sign > 0 else (lo, mid)
    return 0.5 * (lo + hi)


def two_bay_frame(per_column, per_beam):
    """A plane two-bay frame, fixed bases, every member cut into bars, the
    three column heads loaded by OUTER, MIDDLE, OUTER."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.3)
    col, beam = m.add_section(**COLUMN), m.add_section(**BEAM)
    heads = []
    for x in (0.0, BAY_L, 2 * BAY_L):
        ns = [m.add_node(x, BAY_H * i / per_column, 0.0) for i in range(per_column + 1)]
        for a, b in zip(ns, ns[1:]):
            m.add_bar(a, b, col, mat)
        m.support(ns[0], "dx dy rz")
        heads.append(ns[-1])
    for bay, (a, b) in enumerate(zip(heads, heads[1:])):
        inner = [m.add_node(bay * BAY_L + BAY_L * i / per_beam, BAY_H, 0.0) for i in range(1, per_beam)]
        chain = [a, *inner, b]
        for p, q in zip(chain, chain[1:]):
            m.add_bar(p, q, beam, mat)
    lc = m.load_case("P")
    for n, p in zip(heads, (OUTER, MIDDLE, OUTER)):
        lc.nodal_force(n, fy=-p)
    return m


@pytest.mark.parametrize("per_column, per_beam", [(200, 200), (250, 350), (400, 400)])
def test_two_bay_frame_past_the_dense_range_buckles_at_the_stability_function_load(per_column, per_beam):
    """2,994, 4,344 and 5,994 free equations: the first multiplier is the sway
    load of the slope-deflection equations with stability functions (of
    axially rigid members: 1.4e-6 above this frame's) and, whatever the cut,
    the same as the first frame's to the mesh's own error; the bisection's,
    which reads the inertia of the assembled pencil, to that pencil's
    rounding (parts in 1e6 at 400 bars a member). The 24 lowest are those of
    the same frame cut coarsely enough for the dense solver."""
    lam = two_bay_frame(per_column, per_beam).buckling_loads()
    assert len(lam) == 24 and lam == sorted(lam) and lam[0] > 0
    assert lam[0] == pytest.approx(two_bay_critical_multiplier(), rel=2e-6)
    assert lam[0] == pytest.approx(_two_bay_first_multiplier(), rel=1e-9)
    assert lam[0] == pytest.approx(two_bay_frame(per_column, per_beam).buckling_lambda_bisection(), rel=3e-6)
    assert lam == pytest.approx(_coarse_two_bay_multipliers(), rel=2e-3)


@functools.cache
def _two_bay_first_multiplier():
    return two_bay_frame(200, 200).buckling_loads()[0]


_COARSE = []


def _coarse_two_bay_multipliers():
    if not _COARSE:
        _COARSE.extend(two_bay_frame(40, 40).buckling_loads()[:24])  # 594 equations: every multiplier, dense
    return _COARSE


def test_euler_column_of_six_thousand_equations_gives_every_load_below_the_cap():
    """A plane cantilever cut into 2,001 bars (6,003 free equations): exactly
    the Euler loads (2k - 1)^2 pi^2 EI / 4L^2 below the 1e9 cap, in order."""
    h, n = 6.0, 2001
    m, nodes, bars, ms = column(n, h)
    m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    euler = [(2 * k - 1) ** 2 * math.pi**2 * E * I / (4 * h * h) for k in range(1, 25)]
    euler = [x for x in euler if x < 1e9]
    assert len(euler) == 14
    assert m.buckling_loads() == pytest.approx(euler, rel=1e-4)
