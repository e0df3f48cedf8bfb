"""Deck camber: the fixed point against the closed-form deflection of a
simply supported beam, re-analysis of the cambered geometry (frame and
cable-stayed), the convergence trace, and the driver's refusals in order."""
import contextlib
import io
import math
import pathlib
import re
import runpy

import pytest

import tavo
from _builders import bar_line

E, NU = 2.1e11, 0.3
A, I, J = 0.02, 4e-3, 8e-3
ALL = "dx dy dz rx ry rz"


def beam(n=4, span=24.0, q=-2e3, option="spatiale"):
    """Simply supported beam along x, n equal bars, uniform load q (N/m) along z."""
    m, nodes, bars, _, _ = bar_line(option, dict(E=E, nu=NU), dict(sx=A, ix=J, iy=I, iz=I), span, n)
    if option == "spatiale":
        m.support(nodes[0], "dx dy dz rx")
        m.support(nodes[-1], "dy dz")
    lc = m.load_case("G")
    for b in bars:
        lc.bar_uniform(b, wz=q)
    return m, nodes, bars


# A stiff box girder on soft stays: the plain fixed point contracts by
# K_stays / (K_stays + K_deck) per pass, as long as the deck dominates.
IB, EA_STAY = 0.4, 1e8


def stayed_deck(camber=(0.0, 0.0), ib=IB):
    """A two-bar cantilever deck of inertia `ib` held at its middle and tip
    by stays from a tower top, its middle and tip raised by `camber`."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=ib, iz=ib)
    root, mid, tip = (m.add_node(x, 0.0, z) for x, z in ((0.0, 0.0), (15.0, camber[0]), (30.0, camber[1])))
    top = m.add_node(0.0, 0.0, 15.0)
    bars = [m.add_bar(root, mid, sec, mat), m.add_bar(mid, tip, sec, mat)]
    m.support(root, ALL)
    m.support(top, ALL)
    m.add_cable_element(top, mid, math.hypot(15, 15) * 0.9995, EA_STAY, 400.0)
    m.add_cable_element(top, tip, math.hypot(30, 15) * 0.9995, EA_STAY, 400.0)
    lc = m.load_case("G")
    for b in bars:
        lc.bar_uniform(b, wz=-3e4)
    return m, (mid, tip)


def test_midspan_camber_is_the_closed_form_deflection():
    span, q = 24.0, -2e3
    m, nodes, _ = beam(span=span, q=q)
    targets = [(n, 0.0) for n in nodes[1:-1]]
    res = m.solve_deck_camber(targets)
    assert res.state_kind == "linear"
    # Euler-Bernoulli deflection of the quarter and mid points; the cambered
    # bars are inclined by less than 1e-3, a second-order change.
    EI = E * I
    w = lambda x: -q * x * (span**3 - 2 * span * x**2 + x**3) / (24 * EI)
    expect = [w(span / 4), w(span / 2), w(3 * span / 4)]
    assert res.camber == pytest.approx(expect, rel=1e-5)
    assert res.max_deviation <= 1e-9 * res.span_scale
    assert res.span_scale == pytest.approx(span)
    assert len(res.deviation_trace) == res.iterations + 1
    assert res.deviation_trace[0] == pytest.approx(w(span / 2), rel=1e-9)
    assert res.deviation_trace[-1] == res.max_deviation
    r = res.results()
    for (node, _), c, d in zip(targets, res.camber, res.deviations):
        assert c + r.node_disp(node, "dz") == pytest.approx(d, abs=1e-15)


def test_targets_already_met_take_no_pass():
    m, nodes, _ = beam()
    r = m.solve()
    targets = [(n, r.node_disp(n, "dz")) for n in nodes[1:-1]]
    res = m.solve_deck_camber(targets)
    assert res.iterations == 0 and res.camber == [0.0, 0.0, 0.0]
    assert len(res.deviation_trace) == 1


@pytest.mark.parametrize("ib", [IB, IB / 100])
def test_cable_stayed_camber_meets_the_levels_on_reanalysis(ib):
    """On the stiff deck the fixed point contracts; on a deck 100 times
    softer the stays give back all of the camber and more, its first pass
    makes the deviation worse, and the Newton steps start again from the
    uncambered deck."""
    m, (mid, tip) = stayed_deck(ib=ib)
    targets = [(mid, 0.05), (tip, 0.0)]
    res = m.solve_deck_camber(targets)
    assert res.state_kind == "cable"
    assert (res.deviation_trace[1] > res.deviation_trace[0]) is (ib < IB)
    assert min(res.camber) > 0
    # Rebuild the cambered geometry independently and solve it.
    x, (mid2, tip2) = stayed_deck(res.camber, ib)
    r = x.solve_cable_static().results()
    assert res.camber[1] + r.node_disp(tip2, "dz") == pytest.approx(0.0, abs=1e-7)
    assert res.camber[0] + r.node_disp(mid2, "dz") == pytest.approx(0.05, abs=1e-7)
    assert res.results().node_disp(tip, "dz") == pytest.approx(r.node_disp(tip2, "dz"), abs=1e-9)
    # The model itself keeps its geometry.
    assert m.solve_cable_static().results().node_disp(tip, "dz") != pytest.approx(r.node_disp(tip2, "dz"), abs=1e-9)


def test_no_convergence_reports_passes_and_tolerance():
    m, nodes, _ = beam()
    with pytest.raises(ValueError) as e:
        m.solve_deck_camber([(nodes[2], 0.0)], max_iterations=1, tol_dev_rel=1e-300)
    msg = str(e.value)
    assert msg.startswith("camber failed: no convergence after 1 camber passes (largest deviation ")
    assert msg.endswith(f" m, at node {nodes[2]}, > tolerance 2.400e-299 m = tol_dev_rel times the span scale) "
                        "\u2014 raise max_iterations, or loosen tol_dev_rel")


# ---------------------------------------------------------------- the stayed footbridge of the examples

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "cable_stayed_reglage.py"


@pytest.fixture(scope="module")
def footbridge():
    with contextlib.redirect_stdout(io.StringIO()):
        return runpy.run_path(str(EXAMPLE))


@pytest.mark.parametrize("tuned,crest", [(False, 0.0), (True, 0.0), (True, 0.05)])
def test_stayed_footbridge_is_cambered_where_its_stays_give_back_the_camber(footbridge, tuned, crest):
    """The example's footbridge, its stays as drawn (the deck sags 42-91 mm)
    or tuned to the level deck, the six anchorages aimed at z = 0 or at a
    crest of `crest` m. Raising an anchorage shortens its stay's chord, and
    the slackened stay gives back most of the raise: the plain fixed point
    contracts by about 0.91 a pass and falls short of the tolerance in 30
    passes. The camber found, put into the node coordinates by hand and
    solved again, brings every anchorage to its level within the tolerance;
    the sagging deck is cambered upward."""
    build, xs = footbridge["build"], footbridge["STAY_X"]
    l0 = footbridge["tuned"].factors if tuned else (0.0,) * len(xs)
    level = {x: crest * math.sin(math.pi * x / 80.0) for x in xs}
    m, deck, _, _ = build(l0)
    res = m.solve_deck_camber([(deck[x], level[x]) for x in xs])
    tol = 1e-9 * res.span_scale
    assert res.state_kind == "cable" and res.max_deviation <= tol
    assert len(res.deviation_trace) == res.iterations + 1 and res.deviation_trace[-1] == res.max_deviation
    if tuned and crest == 0.0:
        assert res.iterations == 0 and res.camber == [0.0] * len(xs)
    else:
        assert all(c > 0 for c in res.camber)
        assert min(res.camber) > 4 * max(res.deviation_trace[0], crest)  # the stays give back most of it

    cambered = dict(zip(xs, res.camber))
    again, deck2, _, _ = build(l0, deck_z=cambered)
    r = again.solve_cable_static().results()
    for x in xs:
        assert cambered[x] + r.node_disp(deck2[x], "dz") == pytest.approx(level[x], abs=tol)


def test_a_deviation_that_stops_falling_names_its_node_and_what_to_change(footbridge):
    """A tolerance below the rounding of the equilibria is met by no camber:
    the Newton steps stop lowering the deviation, and the refusal says so
    rather than asking for more passes."""
    m, deck, _, _ = footbridge["build"]()
    with pytest.raises(ValueError) as e:
        m.solve_deck_camber([(deck[x], 0.0) for x in footbridge["STAY_X"]], tol_dev_rel=1e-19, max_iterations=100)
    text = str(e.value)
    assert re.fullmatch(r"camber failed: no convergence after \d+ camber passes \(largest deviation \d\.\d{3}e-\d+ m, "
                        r"at node (\d+), > tolerance 9\.179e-18 m = tol_dev_rel times the span scale\) \u2014 no "
                        r"change of the camber lowers it any further: loosen tol_dev_rel, or lower inner_tol_rel, "
                        r"if the equilibria are not solved that closely; otherwise camber cannot meet the levels "
                        r"together: change the target at node \1, or reach the levels through the stays' "
                        r"unstrained lengths \(solve_initial_state, solve_reglage\)", text), text
    assert int(re.search(r"at node (\d+)", text).group(1)) in {deck[x] for x in footbridge["STAY_X"]}


def test_small_model_spans_at_least_one():
    m, nodes, _ = beam(n=2, span=0.5, q=-1.0)
    assert m.solve_deck_camber([(nodes[1], 0.0)]).span_scale == 1.0


@pytest.mark.parametrize(
    "targets,kwargs,text",
    [
        ([], {}, "camber needs at least one (node, target) pair"),
        ([(2, 0.0), (3, 0.0), (2, 1.0)], {}, "duplicate camber node at target index 2"),
        ([(2, math.nan), (2, 0.0)], {}, "bad suspension options: target value must be finite"),
        ([(2, 0.0), (2, math.nan)], {}, "duplicate camber node at target index 1"),
        ([(2, 0.0)], {"max_iterations": 0}, "bad suspension options: max_iterations must be >= 1"),
        ([(2, 0.0)], {"tol_dev_rel": 0.0}, "bad suspension options: tol_dev_rel must be finite and > 0"),
        ([(2, 0.0)], {"tol_dev_rel": -1.0}, "bad suspension options: tol_dev_rel must be finite and > 0"),
        ([(2, 0.0)], {"tol_dev_rel": math.inf}, "bad suspension options: tol_dev_rel must be finite and > 0"),
        ([(2, 0.0)], {"tol_dev_rel": math.nan}, "bad suspension options: tol_dev_rel must be finite and > 0"),
        ([(99, 0.0)], {}, "camber target references missing node 99"),
        ([(1, 0.0)], {}, "camber target on node 1: its vertical translation is blocked by a support, so the profile "
                         "there cannot respond to fabrication camber (zero sensitivity row \u2014 the target is out "
                         "of reach)"),
    ],
)
def test_refusals(targets, kwargs, text):
    m, _, _ = beam()
    with pytest.raises(ValueError) as e:
        m.solve_deck_camber(targets, **kwargs)
    assert str(e.value) == "camber failed: " + text


def test_case_count_comes_before_validation():
    m, _, _ = beam()
    m.load_case("Q")
    with pytest.raises(ValueError, match=r"^camber failed: camber is defined for exactly one combined dead-load "
                                         r"case \(got 2\)$"):
        m.solve_deck_camber([(2, 0.0)])
    empty = tavo.Model()
    empty.add_node(0, 0, 0)
    with pytest.raises(ValueError, match=r"\(got 0\)$"):
        empty.solve_deck_camber([(1, 0.0)])


def test_plane_model_keeps_no_vertical_translation():
    m = tavo.Model("plane")
    mat = m.add_material(E)
    sec = m.add_section(sx=A, iz=I)
    a, b = m.add_node(0, 0, 0), m.add_node(5, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.load_case("G").nodal_force(b, fy=-1.0)
    with pytest.raises(ValueError, match=r"^camber failed: camber target on node 2: its vertical translation"):
        m.solve_deck_camber([(b, 0.0)])


def test_inner_settings_reach_only_the_cable_solve():
    m, nodes, _ = beam()
    m.solve_deck_camber([(nodes[2], 0.0)], inner_max_iterations=0)  # a frame model ignores them
    s, (mid, _) = stayed_deck()
    with pytest.raises(ValueError) as e:
        s.solve_deck_camber([(mid, 0.0)], inner_max_iterations=0)
    assert str(e.value) == ("camber failed: dead-load equilibrium failed at camber pass 0 (camber on an unconverged "
                            "initial state is rejected): bad cable-static options: max_iterations must be >= 1")


def test_arguments():
    m, nodes, _ = beam()
    with pytest.raises(ValueError) as e:
        m.solve_deck_camber([(nodes[2], 0.0, 1.0)])
    assert str(e.value) == "expected tuple of length 2, but got tuple of length 3"
    assert e.value.__notes__ == ["while processing 'targets'"]
    with pytest.raises(OverflowError):
        m.solve_deck_camber([(nodes[2], 0.0)], max_iterations=-1)
    with pytest.raises(TypeError):
        tavo.CamberResults()
