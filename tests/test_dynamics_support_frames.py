"""Nodal masses and harmonic forces at a node whose support frame is turned
(rot_alpha) are global quantities, as nodal forces, reactions and mode
shapes there are. Oracle: the same viaduct turned in plan, its bearings
turned with it, against the viaduct drawn with the bearings' DOF names
swapped (a quarter turn) or left unturned (any angle): frequencies,
effective masses along the deck and the energy of the histories agree."""
import math

import numpy as np
import pytest

import tavo

SPAN, DECK_BARS, PIER_H, PIER_BARS = 25.0, 5, 8.0, 4
SDL = 8e3                                  # kg/m superimposed on the deck
M_AB, I_T, I_TOR, I_V = 40e3, 3e5, 1.2e6, 6e5  # an abutment diaphragm: kg; kg m2 about the deck's axes
DT, STEPS = 0.01, 200


def deck_to_global(angle):
    """blockdiag(Rz, Rz): the deck's axes (along, across, up) in global ones."""
    c, s = math.cos(angle), math.sin(angle)
    t = np.zeros((6, 6))
    for o in (0, 3):
        t[o:o + 3, o:o + 3] = [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]
    return t


def viaduct(angle, bearings, form):
    """Two 25 m spans in space along (cos angle, sin angle), built into an 8 m
    round pier (its bending the same about any axis), on abutment bearings
    that slide along the deck and hold it across, up and in torsion. The
    deck's concrete is the bars' consistent mass; the superimposed load and
    the abutment diaphragms (with their rotary inertias about the deck's
    axes) are nodal masses given in global axes, as lumped values (a quarter
    turn keeps them diagonal) or 6x6 blocks. `bearings`: "turned" (support
    frame turned by rot_alpha = angle, holding its dy dz rx), "named" (no
    frame, holding the global dx dz ry of a deck along y) or "plain" (no
    frame, holding dy dz rx of a deck along x). Returns the model, the deck
    nodes and the nodal-mass keyword arguments."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
    deck = m.add_section(sx=6.0, iy=4.0, iz=30.0, ix=8.0)
    pier = m.add_section(sx=3.0, iy=0.7, iz=0.7, ix=1.4)
    c, s = math.cos(angle), math.sin(angle)
    n = 2 * DECK_BARS
    nodes = [m.add_node(2 * SPAN * i / n * c, 2 * SPAN * i / n * s, 0.0) for i in range(n + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, deck, mat)
    column = [nodes[DECK_BARS]] + [m.add_node(SPAN * c, SPAN * s, -PIER_H * k / PIER_BARS)
                                   for k in range(1, PIER_BARS + 1)]
    for a, b in zip(column, column[1:]):
        m.add_bar(a, b, pier, mat)
    m.support(column[-1], "dx dy dz rx ry rz")
    for end in (nodes[0], nodes[-1]):
        if bearings == "turned":
            m.support(end, "dy dz rx", rot_alpha=angle)
        else:
            m.support(end, "dx dz ry" if bearings == "named" else "dy dz rx")
    t = deck_to_global(angle)
    blocks = []
    for i, node in enumerate(nodes):
        d = np.diag([SDL * SPAN / DECK_BARS] * 3 + [0.0] * 3) * (0.5 if i in (0, n) else 1.0)
        if i in (0, n):
            d += np.diag([M_AB] * 3 + [I_TOR, I_T, I_V])
        blocks.append((node, t @ d @ t.T))
    if form == "lumped":
        return m, nodes, dict(nodal_masses=[(node, list(np.round(np.diag(b), 6))) for node, b in blocks])
    return m, nodes, dict(nodal_blocks=[(node, b.tolist()) for node, b in blocks])


# (angle, form of the masses, how the reference draws its bearings)
CASES = [(math.pi / 2, "lumped", "named"), (math.pi / 2, "block", "named"), (0.6, "block", "plain")]


def pair(angle, form, reference):
    turned = viaduct(angle, "turned", form)
    drawn = viaduct(angle if reference == "named" else 0.0, reference, form)
    return turned, drawn, (angle if reference == "named" else 0.0)


def along_deck(rows_x, rows_y, angle):
    """A history along the deck from its global x and y histories."""
    c, s = math.cos(angle), math.sin(angle)
    return [[c * a + s * b for a, b in zip(x, y)] for x, y in zip(rows_x, rows_y)]


@pytest.mark.parametrize("angle, form, reference", CASES)
def test_modes_of_a_turned_viaduct_are_those_drawn_without_a_frame(angle, form, reference):
    """Frequencies and the effective masses along, across and up the deck
    (Gamma along the deck is cos Gamma_x + sin Gamma_y)."""
    (m, _, masses), (ref, _, ref_masses), ref_angle = pair(angle, form, reference)
    run = (lambda model, kw: model.modal_analysis(**kw)) if form == "lumped" else \
        (lambda model, kw: model.modal_analysis_full(**kw))
    got, want = run(m, masses), run(ref, ref_masses)
    assert got.n_modes() == want.n_modes() > 50
    assert got.omegas() == pytest.approx(want.omegas(), rel=1e-10)

    def deck_masses(r, a):
        gx, gy, gz = (np.array(r.participation(d)) for d in range(3))
        c, s = math.cos(a), math.sin(a)
        return np.array([(c * gx + s * gy) ** 2, (c * gy - s * gx) ** 2, gz**2])

    total = want.total_mass(2)
    assert np.max(np.abs(deck_masses(got, angle) - deck_masses(want, ref_angle))) <= 1e-9 * total
    assert got.total_mass(2) == pytest.approx(total, rel=1e-12)


@pytest.mark.parametrize("angle, form, reference", CASES)
def test_a_ground_motion_along_the_deck_moves_the_turned_viaduct_as_the_drawn_one(angle, form, reference):
    """The inertia of the nodal masses, abutments included, and the
    integration with them: the energy history is the same."""
    (m, _, masses), (ref, _, ref_masses), ref_angle = pair(angle, form, reference)
    t = np.arange(STEPS + 1) * DT
    ag = list(2.0 * np.sin(2 * math.pi * 2.0 * t) * np.minimum(1.0, 2 * t))

    def energy(model, kw, a):
        force = along_deck(model.seismic_force(0, ag, **kw), model.seismic_force(1, ag, **kw), a)
        return np.array(model.time_history(DT, force, rayleigh=(0.1, 1e-3), **kw)[3])

    got, want = energy(m, masses, angle), energy(ref, ref_masses, ref_angle)
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(want)
    assert np.max(want) > 0.0


@pytest.mark.parametrize("angle, form, reference", CASES)
def test_a_harmonic_force_along_the_deck_at_a_turned_bearing(angle, form, reference):
    """Pushed along the deck at an abutment, where the bearing slides: the
    turned bearing takes the global components on its frame's free axis
    (once refused as the frame's blocked dy)."""
    (m, nodes, masses), (ref, ref_nodes, ref_masses), ref_angle = pair(angle, form, reference)

    def energy(model, node, kw, a):
        c, s = math.cos(a), math.sin(a)
        parts = [(coef, model.harmonic_force(node, comp, 5e5, 9.0, DT, STEPS))
                 for comp, coef in ((0, c), (1, s)) if abs(coef) > 1e-12]
        force = [[sum(coef * rows[k][j] for coef, rows in parts) for j in range(len(parts[0][1][k]))]
                 for k in range(STEPS + 1)]
        return np.array(model.time_history(DT, force, rayleigh=(0.1, 1e-3), **kw)[3])

    got, want = energy(m, nodes[0], masses, angle), energy(ref, ref_nodes[0], ref_masses, ref_angle)
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(want)
    assert np.max(want) > 0.0


def test_a_harmonic_force_along_a_held_direction_of_a_turned_bearing_is_refused():
    m, nodes, _ = viaduct(0.6, "turned", "block")
    with pytest.raises(ValueError) as info:
        m.harmonic_force(nodes[-1], 2, 1.0, 1.0, 0.1, 3)
    assert str(info.value) == ("harmonic force failed: assembly error: unsupported: harmonic_force_history: "
                               f"DOF (node {nodes[-1]}, comp 2) is blocked")
