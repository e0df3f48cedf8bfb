"""Analyses about a saved cable tangent: the linearised live-load increment
against central differences of full cable-statics solves, the cable influence
line against those increments and against Maxwell reciprocity, a rotated
support, and the gate's refusals. A tangent is built only of a state of the
model's own cables: on the stayed footbridge of the example, the states of
the bridge untuned, tuned and form-found each give it the modes of their own
statics, and each refuses the others', naming the stay and its pull against
its own catenary (Irvine's closed form, in the single-cable kernel)."""
import math
import pathlib
import re
import runpy

import numpy as np
import pytest

import tavo

E, NU = 2.1e11, 0.3
A, I, J = 0.02, 2e-3, 4e-3
ALL = "dx dy dz rx ry rz"
EA, W = 4e8, 400.0


def stayed_deck(live=None, rot=None):
    """A three-bar deck along x, clamped at the tower foot, hung from the tower
    top by two stays, under its dead load (case 0). `live` adds nodal forces
    (node index, fx, fy, fz) to the dead case; `rot` puts the tip on a sliding
    support turned by that angle about z."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    deck = [m.add_node(x, 0.0, 0.0) for x in (0.0, 12.0, 24.0, 36.0)]
    top = m.add_node(0.0, 0.0, 18.0)
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(deck, deck[1:])]
    m.support(deck[0], ALL)
    m.support(top, ALL)
    if rot is not None:
        m.support(deck[3], "dy", rot_alpha=rot)
    for n in (deck[2], deck[3]):
        chord = math.dist((0.0, 0.0, 18.0), (12.0 * (n - 1), 0.0, 0.0))
        m.add_cable_element(top, n, 0.998 * chord, EA, W)
    g = m.load_case("G")
    for b in bars:
        g.bar_uniform(b, wz=-2e4)
    for k, fx, fy, fz in live or []:
        g.nodal_force(deck[k], fx=fx, fy=fy, fz=fz)
    return m, deck


def tangent_of(m):
    return m.tangent_of_cable_state(m.solve_cable_static(tol_rel=1e-12))


LIVE = [(1, 0.0, 3e3, -5e4), (3, 2e3, 0.0, -3e4)]


@pytest.mark.parametrize("rot", [None, 0.5])
def test_linearized_increment_is_the_derivative_of_cable_statics(rot):
    m, deck = stayed_deck(rot=rot)
    t = tangent_of(m)
    assert t.source == "cable_state:1" and t.converged and not t.regularized
    q = m.load_case("Q")
    for k, fx, fy, fz in LIVE:
        q.nodal_force(deck[k], fx=fx, fy=fy, fz=fz)
    du = np.array(m.linearized_increment_about(t, 1))
    eps = 1e-3
    up = np.array(stayed_deck([(k, eps * fx, eps * fy, eps * fz) for k, fx, fy, fz in LIVE], rot)[0]
                  .solve_cable_static(tol_rel=1e-12).u_full())
    down = np.array(stayed_deck([(k, -eps * fx, -eps * fy, -eps * fz) for k, fx, fy, fz in LIVE], rot)[0]
                    .solve_cable_static(tol_rel=1e-12).u_full())
    fd = (up - down) / (2 * eps)
    assert np.allclose(du, fd, rtol=1e-5, atol=1e-7 * np.max(np.abs(fd)))
    # The stays stiffen the deck: a bare cantilever would deflect far more.
    assert abs(du[6 * 3 + 2]) < 0.2 * 3e4 * 36.0**3 / (3 * E * I)


def test_zero_case_gives_zeros_and_case_index_is_checked():
    m, deck = stayed_deck()
    t = tangent_of(m)
    m.load_case("empty")
    assert m.linearized_increment_about(t, 1) == [0.0] * 30
    with pytest.raises(ValueError) as e:
        m.linearized_increment_about(t, 2)
    assert str(e.value) == "case index 2 out of range (2 cases)"


def test_settlement_is_refused_for_the_linearized_surface():
    m, deck = stayed_deck()
    t = tangent_of(m)
    m.load_case("S").support_disp(deck[0], dz=-0.01)
    with pytest.raises(ValueError) as e:
        m.linearized_increment_about(t, 1)
    assert str(e.value) == ("linearized increment failed: the live load case imposes support displacements, which "
                            "the one linear solve about the cable state does not take \u2014 solve the settlement "
                            "with solve_cable_static_about, or in a phasing timeline")


@pytest.mark.parametrize("rot", [None, 0.5])
@pytest.mark.parametrize("comp,load_comp", [(2, 2), (0, 2), (2, 1)])
def test_influence_ordinates_are_the_increments_of_unit_forces(rot, comp, load_comp):
    m, deck = stayed_deck(rot=rot)
    t = tangent_of(m)
    sweep = [deck[1], deck[3], deck[2], deck[1]]
    obs = deck[3] if rot is not None and comp == 0 else deck[2]
    il = m.cable_influence_about(t, obs, comp, sweep, load_comp=load_comp)
    ordinates = il.values
    assert il.x == [12.0 * (n - 1) for n in sweep]
    for k, n in enumerate(sweep):
        q = m.load_case(f"unit {k}")
        force = [0.0, 0.0, 0.0]
        force[load_comp] = 1.0
        q.nodal_force(n, fx=force[0], fy=force[1], fz=force[2])
        du = m.linearized_increment_about(t, k + 1)
        assert ordinates[k] == pytest.approx(du[6 * (obs - 1) + comp], rel=1e-9, abs=1e-18)
    assert ordinates[0] == ordinates[3]  # a repeated load node repeats its ordinate


def test_reciprocity():
    m, deck = stayed_deck()
    t = tangent_of(m)
    a = m.cable_influence_about(t, deck[1], 2, [deck[3]])
    b = m.cable_influence_about(t, deck[3], 2, [deck[1]])
    assert a.values[0] == pytest.approx(b.values[0], rel=1e-10)


@pytest.mark.parametrize(
    "node,comp,nodes,load_comp,text",
    [
        (3, 3, [2], 2, "bad suspension options: cable_influence_about: components must be translations 0..2 (dx, "
                       "dy, dz)"),
        (3, 2, [2], 3, "bad suspension options: cable_influence_about: components must be translations 0..2 (dx, "
                       "dy, dz)"),
        (3, 2, [], 2, "bad suspension options: cable_influence_about: empty load-node sweep"),
        (99, 2, [2], 2, "camber target references missing node 99"),
        (3, 2, [2, 77], 2, "camber target references missing node 77"),
        (1, 0, [2], 2, "camber target on node 1: its vertical translation is blocked by a support, so the profile "
                       "there cannot respond to fabrication camber (zero sensitivity row \u2014 the target is out of "
                       "reach)"),
    ],
)
def test_influence_refusals(node, comp, nodes, load_comp, text):
    m, deck = stayed_deck()
    t = tangent_of(m)
    with pytest.raises(ValueError) as e:
        m.cable_influence_about(t, node, comp, nodes, load_comp=load_comp)
    assert str(e.value) == "cable influence failed: " + text


def test_component_check_comes_before_the_gate():
    m, deck = stayed_deck()
    t = tangent_of(m)
    other, _ = stayed_deck()  # the tangent does not belong to it, and is not looked at
    other.add_node(50.0, 0.0, 0.0)
    with pytest.raises(ValueError, match="components must be translations"):
        other.cable_influence_about(t, 3, 5, [2])


def test_frame_tangent_and_foreign_tangent_are_refused():
    m, deck = stayed_deck()
    t = tangent_of(m)
    frame = tavo.Model()
    mat = frame.add_material(E, nu=NU)
    sec = frame.add_section(sx=A, ix=J, iy=I, iz=I)
    a, b = frame.add_node(0, 0, 0), frame.add_node(5, 0, 0)
    frame.add_bar(a, b, sec, mat)
    frame.support(a, ALL)
    frame.load_case("P").nodal_force(b, fz=-1.0)
    ft = frame.tangent_of_case(frame.solve(), 0)
    with pytest.raises(ValueError) as e:
        frame.cable_influence_about(ft, b, 2, [b])
    assert str(e.value) == ("cable influence failed: the tangent is not the tangent of a cable state \u2014 build it "
                            "with tangent_of_cable_state of a solve_cable_static result (a frame tangent would "
                            "silently drop the cable coupling)")
    other, _ = stayed_deck()
    other.add_node(50.0, 0.0, 0.0)
    with pytest.raises(ValueError) as e:
        other.cable_influence_about(t, 3, 2, [2])
    assert str(e.value).startswith("cable influence failed: tangent consumer failed: phasing snapshot / tangent "
                                   "belongs to a model with structural fingerprint 0x")
    with pytest.raises(ValueError) as e:
        other.linearized_increment_about(t, 0)
    assert str(e.value).startswith("linearized increment failed: tangent consumer failed: phasing snapshot")


def test_cable_tangent_builder_refusals():
    m, deck = stayed_deck()
    res = m.solve_cable_static()
    bare = tavo.Model()
    bare.add_node(0, 0, 0)
    with pytest.raises(ValueError) as e:
        bare.tangent_of_cable_state(res)
    assert str(e.value) == ("cable tangent failed: assembly error: unsupported: tangent_of_cable_state on a model "
                            "without cables: its tangent is the frame's own \u2014 use tangent_of_case")
    bigger, _ = stayed_deck()
    bigger.add_node(50.0, 0.0, 0.0)
    bigger.support(6, ALL)
    with pytest.raises(ValueError) as e:
        bigger.tangent_of_cable_state(res)
    assert str(e.value) == ("cable tangent failed: phasing snapshot field cable-state u_full has length 30 but the "
                            "model layout requires 36 \u2014 the snapshot does not fit this model")
    with pytest.raises(TypeError):
        m.tangent_of_cable_state(m.solve_cable_static().results())
    # A third stay between the same nodes: the layout fits, the cables do not.
    more, more_deck = stayed_deck()
    more.add_cable_element(5, more_deck[1], math.dist((0.0, 0.0, 18.0), (12.0, 0.0, 0.0)), EA, W)
    with pytest.raises(ValueError) as e:
        more.tangent_of_cable_state(res)
    assert str(e.value) == ("cable tangent failed: assembly error: unsupported: tangent_of_cable_state: the results "
                            "hold 2 cables but the model has 3 \u2014 the results do not belong to this model")


# ---------------------------------------------------------------- a state of another model

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "cable_stayed_reglage.py"


@pytest.fixture(scope="module")
def footbridge():
    """The example's footbridge untuned, tuned and form-found, with the
    states each route gives: name -> (model, {state name: CableStaticResults}),
    and the deck nodes for the masses."""
    ex = runpy.run_path(str(EXAMPLE))  # prints its table of the tuning
    build, chord, stay_x, m = ex["build"], ex["chord"], ex["STAY_X"], ex["m"]
    tuned = ex["tuned"]
    assert all(change < 0.0 for change in tuned.factors)  # shorter stays lift the deck to its profile
    found = m.solve_initial_state([("cable", s) for s in ex["stays"]], [(ex["deck"][x], 2, 0.0) for x in stay_x],
                                  [chord(x) for x in stay_x])
    tuned_bridge = build(tuned.factors)[0]
    found_bridge = build([l0 - chord(x) for x, l0 in zip(stay_x, found.values)])[0]
    return {
        "untuned": (m, {"statics": m.solve_cable_static()}),
        "tuned": (tuned_bridge, {"statics": tuned_bridge.solve_cable_static(), "tuning": tuned.state()}),
        "found": (found_bridge, {"statics": found_bridge.solve_cable_static(), "form finding": found.state()}),
    }, ex["deck"]


def modes_about(model, state, deck):
    masses = [(n, [6.1e4, 6.1e4, 6.1e4, 0.0, 0.0, 0.0]) for n in deck.values()]  # 60 kN/m x 10 m, kg
    return model.modal_analysis_on_state(model.tangent_of_cable_state(state), masses).frequencies()


@pytest.mark.parametrize("bridge, state", [("untuned", "statics"), ("tuned", "statics"), ("tuned", "tuning"),
                                           ("found", "statics"), ("found", "form finding")])
def test_a_state_of_the_model_itself_gives_the_modes_of_its_own_statics(footbridge, bridge, state):
    """The tuning's and form finding's equilibria are the statics of the
    bridge they leave, so the modes about them are those of its own statics;
    the tuned bridge's first mode is its vertical bending at 1.78 Hz."""
    bridges, deck = footbridge
    model, states = bridges[bridge]
    f = modes_about(model, states[state], deck)
    own = modes_about(model, states["statics"], deck)
    assert f == pytest.approx(own, rel=1e-7)
    if bridge != "untuned":
        assert f[0] == pytest.approx(1.78, abs=0.01)


@pytest.mark.parametrize("bridge, other, state, pull", [
    # The tuned stays, 3 to 9 cm shorter, hold the deck at its profile; the
    # untuned ones there hang slacker, and their tangent gave 1.04 Hz.
    ("untuned", "tuned", "tuning", "slacker"),
    ("untuned", "found", "form finding", "slacker"),
    ("tuned", "untuned", "statics", "tauter"),
])
def test_a_state_of_another_model_is_refused_naming_the_stay_and_its_pull(footbridge, bridge, other, state, pull):
    bridges, deck = footbridge
    model = bridges[bridge][0]
    given = bridges[other][1][state]
    with pytest.raises(ValueError) as e:
        model.tangent_of_cable_state(given)
    text = str(e.value)
    found = re.fullmatch(
        r"cable tangent failed: assembly error: unsupported: tangent_of_cable_state: cable element 1 pulls with "
        r"t1 = (\S+) N in the results but (\S+) N with this model's L0 = (\S+) m at their displacements \(end "
        r"forces (\S+) N apart, known to (\S+) N\) \u2014 the results do not belong to this model: take them from its "
        r"own solve_cable_static", text)
    assert found, text
    t_given, t_model, l0, apart, known = (float(v) for v in found.groups())
    (cable, *_, t1_given, _, _, _), = given.cable_forces()[:1]
    assert cable == 1 and t_given == pytest.approx(t1_given, rel=1e-3)
    # The oracle: the first stay alone, pylon top to its deck anchor at the
    # displacements of the given state, with this model's length.
    u = given.u_full()
    top, anchor = 11, deck[10]
    x1, z1 = 40.0 + u[6 * (top - 1)], 30.0 + u[6 * (top - 1) + 2]
    x2, z2 = 10.0 + u[6 * (anchor - 1)], u[6 * (anchor - 1) + 2]
    alone = tavo.cable_catenary(x1 - x2, z1 - z2, l0, 4.0e8, 300.0)   # drawn from the deck anchor up to the top
    assert t_model == pytest.approx(alone.t2, rel=1e-3)               # the top end, the stay's anchor 1
    assert (t_model < t_given) == (pull == "slacker")
    assert apart > 1e3 and known < 1e-2
