"""Initial-state form finding: the stay length that levels a loaded cantilever
tip against a hand fixed point, re-analysis of found states, bar shortenings
against their kinematics, least squares, and the refusals in the order the
driver checks them."""
import math

import numpy as np
import pytest

import tavo

E, NU = 2.1e11, 0.3
A, I, J = 0.01, 1e-4, 2e-4
ALL = "dx dy dz rx ry rz"
L, H, EA = 10.0, 5.0, 2e8
P = -5e4


def stayed_cantilever(w=0.0, l0=None, length=L, height=H, deck_strain=None):
    """A cantilever along x (clamped root), its tip hung from a stay to an
    anchor above the root; `deck_strain` is an imposed axial strain of the
    deck (a lack of fit) in the load case."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    root, tip, anchor = m.add_node(0, 0, 0), m.add_node(length, 0, 0), m.add_node(0, 0, height)
    deck = m.add_bar(root, tip, sec, mat)
    m.support(root, ALL)
    m.support(anchor, ALL)
    stay = m.add_cable_element(anchor, tip, l0 if l0 is not None else 0.999 * math.hypot(length, height), EA, w)
    lc = m.load_case("P")
    lc.nodal_force(tip, fz=P)
    if deck_strain is not None:
        lc.imposed_strain(deck, eps_x=deck_strain)
    return m, tip, stay, deck


def level_tip_oracle():
    """A weightless stay that holds the tip at its own level: the cantilever's
    tip moves only along x, by the stay's horizontal pull; the stay's force
    balances P vertically. Fixed point on the tip's x movement."""
    dx = 0.0
    for _ in range(100):
        cx, cz = -(L + dx), H  # tip to anchor
        chord = math.hypot(cx, cz)
        t = -P * chord / cz  # the vertical component carries P
        dx = (t * cx / chord) * L / (E * A)
    return chord / (1 + t / EA), dx


def test_stay_length_that_levels_the_tip():
    m, tip, stay, _ = stayed_cantilever()
    res = m.solve_initial_state([("cable", stay)], [(tip, 2, 0.0)], [0.999 * math.hypot(L, H)])
    l0, dx = level_tip_oracle()
    assert res.values[0] == pytest.approx(l0, rel=1e-9)
    r = res.state().results()
    assert r.node_disp(tip, "dz") == pytest.approx(0.0, abs=1e-9 * res.span_scale)
    assert r.node_disp(tip, "dx") == pytest.approx(dx, rel=1e-7)
    assert res.max_deviation <= 1e-9 * res.span_scale
    assert len(res.deviation_trace) == res.iterations + 1 >= 2
    assert res.deviation_trace[-1] == res.max_deviation
    for a, b in zip(res.deviation_trace, res.deviation_trace[1:]):
        assert b < a or b <= 1e-9 * res.span_scale
    assert 0 < res.sigma_ratio <= 1.0
    assert res.span_scale == pytest.approx(math.hypot(L, H))


@pytest.mark.parametrize("start", [25.05, 25.2, 26.0])
def test_slack_stay_comes_taut_within_the_default_cap(start):
    """A weighted stay on a 25 m chord (20 m across, 15 m up) starts slack,
    its tip hanging on the cantilever; the length that levels the tip is a
    taut one. Oracle: the closed-form catenary of the found L0 between the
    anchor and the displaced tip, whose vertical pull at the tip must carry
    the whole load (a cantilever tip that stays level takes no shear)."""
    w = 300.0
    m, tip, stay, _ = stayed_cantilever(w, start, length=20.0, height=15.0)
    res = m.solve_initial_state([("cable", stay)], [(tip, 2, 0.0)], [start])
    l0 = res.values[0]
    assert l0 < 25.0
    r = res.state().results()
    assert r.node_disp(tip, "dz") == pytest.approx(0.0, abs=1e-9 * res.span_scale)
    cat = tavo.cable_catenary(20.0 + r.node_disp(tip, "dx"), -15.0, l0, EA, w)
    assert abs(cat.v2) == pytest.approx(-P, rel=1e-7)
    # The same length as found from a taut start.
    taut = stayed_cantilever(w, 24.99, length=20.0, height=15.0)
    assert l0 == pytest.approx(taut[0].solve_initial_state([("cable", taut[2])], [(taut[1], 2, 0.0)], [24.99]).values[0],
                               rel=1e-9)


@pytest.mark.parametrize("w", [0.0, 300.0])
def test_found_lengths_meet_the_targets_on_reanalysis(w):
    """Two unknowns (the stay's L0 and the deck's shortening), two targets (the
    tip's x and z): the model rebuilt with the found values meets both."""
    m, tip, stay, deck = stayed_cantilever(w)
    targets = [(tip, 2, 0.02), (tip, 0, L - 0.003)]
    res = m.solve_initial_state([("cable", stay), ("bar", deck)], targets, [0.999 * math.hypot(L, H), 0.0])
    # The bar unknown is a lack of fit: an imposed axial strain -delta/L.
    x2, tip2, _, _ = stayed_cantilever(w, res.values[0], deck_strain=-res.values[1] / L)
    r = x2.solve_cable_static().results()
    assert L + r.node_disp(tip2, "dx") == pytest.approx(L - 0.003, abs=1e-8)
    assert r.node_disp(tip2, "dz") == pytest.approx(0.02, abs=1e-8)
    assert res.deviations == pytest.approx([0.0, 0.0], abs=1e-8)
    # The model itself is unchanged.
    assert m.solve_cable_static().u_full() == stayed_cantilever(w)[0].solve_cable_static().u_full()


def free_tie():
    """A tie bar whose far node slides freely along x (a pinned stay between
    two fixed anchors keeps the cable statics alive): its shortening moves the
    node by exactly -delta, stress-free."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    a, b, c = m.add_node(0, 0, 0), m.add_node(4, 0, 0), m.add_node(4, 0, 3)
    g1, g2 = m.add_node(10, 0, 0), m.add_node(12, 0, 5)
    tie = m.add_bar(a, b, sec, mat)
    post = m.add_bar(b, c, sec, mat)
    m.support(a, ALL)
    m.support(b, "dy dz rx ry rz")
    m.support(c, "dy rx ry rz")
    m.support(g1, ALL)
    m.support(g2, ALL)
    m.add_cable_element(g1, g2, 5.5, 1e8, 10.0)
    m.load_case("G")
    return m, tie, b, c


def test_bar_shortening_is_the_node_movement():
    m, tie, b, _ = free_tie()
    res = m.solve_initial_state([("bar", tie)], [(b, 0, 3.99)], [-0.3])
    assert res.values[0] == pytest.approx(0.01, rel=1e-9)


def test_least_squares_on_consistent_targets():
    m, tie, b, c = free_tie()
    targets = [(b, 0, 3.99), (c, 0, 3.99)]
    with pytest.raises(ValueError, match=r"^form finding failed: 2 targets for 1 unknowns: over-determined"):
        m.solve_initial_state([("bar", tie)], targets, [0.0])
    res = m.solve_initial_state([("bar", tie)], targets, [0.0], least_squares=True)
    assert res.values[0] == pytest.approx(0.01, rel=1e-6)
    assert res.deviations == pytest.approx([0.0, 0.0], abs=1e-8)


def test_targets_already_met():
    m, tie, b, _ = free_tie()
    res = m.solve_initial_state([("bar", tie)], [(b, 0, 4.0)], [0.0])
    assert res.iterations == 0 and res.sigma_ratio == 1.0 and res.deviation_trace == [res.max_deviation]
    s1, s2 = res.state(), res.state()
    assert s1 is not s2 and s1.u_full() == s2.u_full()


def test_target_on_a_blocked_dof_is_rank_deficient():
    m, tip, stay, _ = stayed_cantilever()
    with pytest.raises(ValueError) as e:
        m.solve_initial_state([("cable", stay)], [(1, 2, 0.5)], [0.999 * math.hypot(L, H)])
    assert str(e.value) == ("form finding failed: deviation Jacobian is rank-deficient (sigma_min/sigma_max = 0.000e0 "
                            "< 1.0e-10): redundant targets or an indeterminate unknown set (e.g. a target on a "
                            "blocked DOF)")


def test_no_convergence_keeps_the_count():
    m, tip, stay, _ = stayed_cantilever()
    with pytest.raises(ValueError) as e:
        m.solve_initial_state([("cable", stay)], [(tip, 2, 0.0)], [0.999 * math.hypot(L, H)], max_iterations=1,
                              tol_dev_rel=1e-300)
    assert str(e.value).startswith("form finding failed: form finding: no convergence after 1 iterations (max "
                                   "deviation ")
    assert str(e.value).endswith("; trace attached)")


def test_small_model_span_scale_is_one():
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    a, b = m.add_node(0, 0, 0), m.add_node(0.3, 0, 0)
    g1, g2 = m.add_node(0, 0.2, 0), m.add_node(0.3, 0.2, 0.1)
    tie = m.add_bar(a, b, sec, mat)
    m.support(a, ALL)
    m.support(b, "dy dz rx ry rz")
    m.support(g1, ALL)
    m.support(g2, ALL)
    m.add_cable_element(g1, g2, 0.32, 1e8, 1.0)
    m.load_case("G")
    res = m.solve_initial_state([("bar", tie)], [(b, 0, 0.29)], [0.0])
    assert res.span_scale == 1.0


CAB = ("cable", 1)


@pytest.mark.parametrize(
    "unknowns,targets,init,kwargs,text",
    [
        ([CAB], [(2, 2, 0.0)], [11.0], {"max_iterations": 0}, "bad form-finding options: max_iterations must be >= 1"),
        ([CAB], [(2, 2, 0.0)], [11.0], {"tol_dev_rel": 0.0},
         "bad form-finding options: tol_dev_rel must be finite and > 0"),
        ([CAB], [(2, 2, 0.0)], [11.0], {"tol_dev_rel": math.nan},
         "bad form-finding options: tol_dev_rel must be finite and > 0"),
        ([], [(2, 2, 0.0)], [], {}, "form finding needs at least one unknown"),
        ([CAB], [], [11.0], {}, "form finding needs at least one target"),
        ([CAB], [(2, 2, 0.0)], [11.0, 1.0], {}, "init has 2 values for 1 unknowns (must match)"),
        ([CAB, ("bar", 1)], [(2, 2, 0.0)], [11.0, 0.0], {"least_squares": True},
         "2 unknowns but only 1 targets: the unstrained-length set is indeterminate (no minimum-norm default; add "
         "targets or drop unknowns)"),
        ([CAB], [(2, 2, 0.0), (2, 0, 10.0)], [11.0], {},
         "2 targets for 1 unknowns: over-determined \u2014 pass least_squares=True for the least-squares fit, "
         "or drop targets"),
        ([CAB], [(k, 0, 0.0) for k in range(1, 4098)], [11.0], {"least_squares": True},
         "4097 targets x 1 unknowns exceeds the dense Gauss-Newton cap (4096)"),
        ([CAB], [(k, 0, 0.0) for k in range(1, 4098)], [11.0], {},
         "4097 targets for 1 unknowns: over-determined \u2014 pass least_squares=True for the least-squares fit, "
         "or drop targets"),
        ([CAB, ("bar", 1), CAB], [(2, 2, 0.0), (2, 0, 0.0), (2, 1, 0.0)], [11.0, 0.0, 11.0], {},
         "duplicate unknown at index 2"),
        ([CAB], [(5, 2, 1.0)], [11.0], {}, "target references missing node 5"),
        # A NaN target makes every deviation NaN: refused like camber's, never "converged".
        ([CAB], [(2, 2, math.nan)], [11.0], {}, "bad form-finding options: target value must be finite"),
        ([CAB], [(2, 0, -math.inf)], [11.0], {}, "bad form-finding options: target value must be finite"),
        ([CAB, ("bar", 1)], [(2, 2, 1.0), (2, 2, 2.0)], [11.0, 0.0], {}, "duplicate target at index 1"),
        ([CAB, ("bar", 1)], [(2, 3, 1.0), (2, 3, 2.0)], [11.0, 0.0], {},
         "target on node 2 component 3: only translations 0..2 (dx, dy, dz) are targetable"),
        ([CAB], [(2, 2, 0.0)], [0.0], {},
         "initial value 0 at unknown index 0 out of range (cable L0 must be finite and > 0; bar delta finite)"),
        ([CAB], [(2, 2, 0.0)], [-1.5], {},
         "initial value -1.5 at unknown index 0 out of range (cable L0 must be finite and > 0; bar delta finite)"),
        ([("bar", 1)], [(2, 2, 0.0)], [math.inf], {},
         "initial value inf at unknown index 0 out of range (cable L0 must be finite and > 0; bar delta finite)"),
        ([("cable", 7)], [(2, 2, 0.0)], [11.0], {}, "unknown references missing cable element 7"),
        ([("bar", 7)], [(2, 2, 0.0)], [0.0], {}, "unknown references missing bar 7"),
    ],
)
def test_refusals(unknowns, targets, init, kwargs, text):
    m, _, _, _ = stayed_cantilever()
    with pytest.raises(ValueError) as e:
        m.solve_initial_state(unknowns, targets, init, **kwargs)
    assert str(e.value) == "form finding failed: " + text


def test_a_cable_and_a_bar_with_one_id_are_two_unknowns():
    m, tip, stay, deck = stayed_cantilever()
    assert stay == deck == 1
    res = m.solve_initial_state([("cable", 1), ("bar", 1)], [(tip, 2, 0.0), (tip, 0, L - 0.001)],
                                [0.999 * math.hypot(L, H), -0.3])
    assert res.max_deviation <= 1e-9 * res.span_scale


def test_two_load_cases_fail_before_the_unknowns():
    m, tip, stay, _ = stayed_cantilever()
    m.load_case("Q")
    with pytest.raises(ValueError) as e:
        m.solve_initial_state([("cable", 99)], [(tip, 2, 0.0)], [1.0])
    assert str(e.value) == ("form finding failed: equilibrium solve failed: cable statics is nonlinear: exactly one "
                            "combined load case is required (got 2; no superposition)")


@pytest.mark.parametrize("kind", ["Cable", "strut", "cable "])
def test_unknown_kind_words_are_exact(kind):
    m, tip, stay, _ = stayed_cantilever()
    with pytest.raises(ValueError) as e:
        m.solve_initial_state([("cable", stay), (kind, 2)], [(tip, 2, 0.0)], [11.0, 1.0])
    assert str(e.value) == f'unknown kind "{kind}": use "cable" or "bar"'


def test_argument_conversions():
    m, tip, stay, _ = stayed_cantilever()
    with pytest.raises(TypeError) as e:
        m.solve_initial_state([("cable", stay)], [(tip, 2, 0.0)], "11")
    assert e.value.__notes__ == ["while processing 'init'"]
    with pytest.raises(OverflowError) as e:
        m.solve_initial_state([("cable", stay)], [(tip, -1, 0.0)], [11.0])
    assert e.value.__notes__ == ["while processing 'targets'"]
    with pytest.raises(TypeError):
        tavo.FormFindingResults()
    assert tavo.Model.solve_initial_state.__text_signature__ == (
        "($self, unknowns, targets, init, max_iterations=30, tol_dev_rel=1e-9, least_squares=False, "
        "inner_tol_rel=1e-12, inner_newton_tol_rel=1e-13)")
