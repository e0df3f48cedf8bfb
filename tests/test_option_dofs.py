"""What a "plane" (dx, dy, rz) or "grill" (dz, rx, ry) structure leaves out
is refused wherever a call names it, in the words the deck uses: a support,
a spring, a jack or an excitation along a dropped DOF (each held or moved
nothing), a result read of a component the structure does not carry (it
read 0), a load component with the one to give instead (in a deck by the
deck's own key), and a seismic force on a model without mass (a zero force
a time history then integrated as rest)."""
import math

import pytest

import tavo
from _builders import CLAMP

E, Q, L = 30e9, 10e3, 10.0


def beam(option, beta=0.0):
    """A simply supported 10 m beam of two bars along X, pinned within the
    option's plane; returns (model, nodes, bars)."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.04, iz=0.04)
    nodes = [m.add_node(x, 0.0, 0.0) for x in (0.0, L / 2, L)]
    bars = [m.add_bar(a, b, sec, mat, beta=beta) for a, b in zip(nodes, nodes[1:])]
    held = {"plane": ("dx dy", "dy"), "grill": ("dz rx", "dz")}[option]
    m.support(nodes[0], held[0])
    m.support(nodes[-1], held[1])
    return m, nodes, bars


FIXED = "(only the option's active DOFs may be fixed: {})"
PLANE_KEEPS, GRILL_KEEPS = "`dx`, `dy`, `rz`", "`dz`, `rx`, `ry`"


# ---------------------------------------------------------------- supports and springs


@pytest.mark.parametrize(
    "option, call, message",
    [
        # Z up in a plane (Y up) model: dz was dropped and dy left free.
        ("plane", lambda m, n: m.support(n, "dy dz"),
         "support on node 2: DOF 'dz' is inactive under Plane " + FIXED.format(PLANE_KEEPS)),
        ("plane", lambda m, n: m.support(n, "dx dy dz rx ry rz"),
         "support on node 2: DOF 'dz' is inactive under Plane " + FIXED.format(PLANE_KEEPS)),
        ("grill", lambda m, n: m.support(n, "dx"),
         "support on node 2: DOF 'dx' is inactive under Grill " + FIXED.format(GRILL_KEEPS)),
        ("grill", lambda m, n: m.unilateral_support(n, "dz rz"),
         "support on node 2: DOF 'rz' is inactive under Grill " + FIXED.format(GRILL_KEEPS)),
        ("plane", lambda m, n: m.elastic_support(n, ky=1e6, kz=5e5),
         "support on node 2: kz = 500000 acts on DOF 'dz', which is inactive under Plane (only the option's active "
         "DOFs `dx`, `dy`, `rz` may carry a spring: give it 0)"),
        ("grill", lambda m, n: m.elastic_full_support(n, [1e6] + [0.0] * 20),
         "support on node 2: entry 0 (row dx, column dx) = 1000000 acts on DOF 'dx', which is inactive under Grill "
         "(only the option's active DOFs `dz`, `rx`, `ry` may carry a spring: give it 0)"),
        # A coupling term between a kept and a dropped DOF: entry 14 is (rz, dz).
        ("grill", lambda m, n: m.elastic_full_support(n, [0.0] * 14 + [2e3] + [0.0] * 6),
         "support on node 2: entry 14 (row rz, column dz) = 2000 acts on DOF 'rz', which is inactive under Grill "
         "(only the option's active DOFs `dz`, `rx`, `ry` may carry a spring: give it 0)"),
        ("grill", lambda m, n: m.soil_spring(n, "dy"),
         "soil spring on node 2: DOF 'dy' is inactive under Grill (only the option's active DOFs may carry a spring: "
         "`dz`, `rx`, `ry`)"),
    ],
)
def test_a_support_or_spring_on_a_dropped_dof_is_refused_where_it_is_given(option, call, message):
    m, nodes, _ = beam(option)
    with pytest.raises(ValueError) as e:
        call(m, nodes[1])
    assert str(e.value) == message


def test_the_deck_refuses_a_fixed_dof_in_the_same_words(tmp_path):
    deck = tmp_path / "plane.yaml"
    deck.write_text("option: plane\nmaterials: [{id: 1, E: 30.0e9}]\n"
                    "sections: [{id: 1, kind: constant, props: {sx: 0.5, iz: 0.04}}]\n"
                    "nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 10, y: 0, z: 0}]\n"
                    "bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]\n"
                    "supports: [{node: 2, fixed: [dy, dz]}]\nload_cases: []\n")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(deck)
    m, nodes, _ = beam("plane")
    with pytest.raises(ValueError) as s:
        m.support(nodes[1], "dy dz")
    assert str(s.value) in str(e.value)


def test_kept_dofs_and_springs_of_zero_are_taken_and_carry_what_they_should():
    # A spring of 0 on a dropped DOF holds nothing there either; the middle
    # support of the plane beam and of the grillage takes 5/8 q L.
    for option, dofs, vertical in (("plane", "dy", "fy"), ("grill", "dz", "fz")):
        m, nodes, bars = beam(option)
        m.elastic_support(nodes[1], kx=0.0, kz=0.0, krx=0.0)
        m.support(nodes[1], dofs)
        lc = m.load_case()
        for b in bars:
            lc.bar_uniform(b, **{"w" + vertical[1]: -Q})
        r = m.solve()
        assert r.reaction(nodes[1], "d" + vertical[1]) == pytest.approx(5 / 8 * Q * L, rel=1e-12)


@pytest.mark.parametrize(
    "event, message",
    [
        (lambda t, n: t.jack(n, "dz", 0.01),
         "phasage jack on support node 2: DOF 'dz' is inactive under Plane (only the option's active DOFs may be "
         "jacked: `dx`, `dy`, `rz`)"),
        (lambda t, n: t.jack_reaction_to_zero(n, "rx"),
         "phasage jack_reaction_to_zero on support node 2: DOF 'rx' is inactive under Plane (only the option's "
         "active DOFs may be jacked: `dx`, `dy`, `rz`)"),
        (lambda t, n: t.replace_support(n, "dy dz"),
         "phasage replace_support (new definition) on support node 2: DOF 'dz' is inactive under Plane " +
         FIXED.format(PLANE_KEEPS)),
    ],
)
def test_a_phasing_jack_or_support_along_a_dropped_dof_is_refused_by_the_run(event, message):
    m, nodes, bars = beam("plane")
    m.support(nodes[1], "dy")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[1], nodes[2]])
    event(t, nodes[1])
    with pytest.raises(ValueError) as e:
        m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t)
    assert str(e.value) == "phasage failed: assembly error: unsupported: " + message


# ---------------------------------------------------------------- excitations


def massive_beam(option):
    m, nodes, bars = beam(option)
    masses = [(nodes[1], [1e4] * 6)]
    return m, nodes, masses


@pytest.mark.parametrize(
    "option, call, message",
    [
        ("grill", lambda m, n, ms: m.seismic_force(0, [0.0, 1.0], ms),
         "seismic force failed: assembly error: unsupported: seismic_force: dir = 0 is along dx, which a \"grill\" "
         "structure does not keep; set dir to one of 2 (dz), 3 (rx), 4 (ry)"),
        ("plane", lambda m, n, ms: m.harmonic_force(n[1], 2, 1e3, 5.0, 0.01, 10),
         "harmonic force failed: assembly error: unsupported: harmonic_force: comp = 2 is along dz, which a "
         "\"plane\" structure does not keep; set comp to one of 0 (dx), 1 (dy), 5 (rz)"),
        ("plane", lambda m, n, ms: m.moving_convoy_force([(n[0], 0.0), (n[2], L)], [(0.0, -1e3)], [], 20.0, 2, 0.0,
                                                         0.01, 10),
         "moving convoy force failed: assembly error: unsupported: moving_convoy_force: comp = 2 is along dz, which "
         "a \"plane\" structure does not keep; set comp to one of 0 (dx), 1 (dy), 5 (rz)"),
        ("plane", lambda m, n, ms: m.hslm_resonance_sweep([(n[0], 0.0), (n[2], L)], [(0.0, -1e3)], [], 2, 0, [20.0],
                                                          nodal_masses=ms, nsteps_per_crossing=10),
         "HSLM resonance sweep failed: assembly error: unsupported: moving_convoy_force: comp = 2 is along dz, "
         "which a \"plane\" structure does not keep; set comp to one of 0 (dx), 1 (dy), 5 (rz)"),
    ],
)
def test_an_excitation_along_a_dropped_dof_is_refused(option, call, message):
    m, nodes, masses = massive_beam(option)
    with pytest.raises(ValueError) as e:
        call(m, nodes, masses)
    assert str(e.value) == message


NO_MASS = ("seismic force failed: assembly error: unsupported: seismic_force: no mass on any free DOF (define \u03c1 on "
           "the materials or give nodal masses)")


def test_a_seismic_force_without_mass_is_refused_as_a_time_history_is():
    """The trial's viaduct: masses all nodal, bars without density. The
    ground motion given without the masses was a zero force, and the time
    history under it, given the masses, a peak of 0.000 mm."""
    m, nodes, masses = massive_beam("plane")
    accel = [0.0, 1.0, 0.5, -0.3]
    with pytest.raises(ValueError) as e:
        m.seismic_force(1, accel)
    assert str(e.value) == NO_MASS
    with pytest.raises(ValueError) as e:
        m.time_history(0.01, [[0.0] * 6] * 3)
    assert str(e.value) == NO_MASS.replace("seismic force", "time history").replace("seismic_force", "time_history")
    # A mass that no motion along dir moves: rotational inertia alone.
    with pytest.raises(ValueError) as e:
        m.seismic_force(1, accel, [(nodes[1], [0.0, 0.0, 0.0, 0.0, 0.0, 5e3])])
    assert str(e.value) == ("seismic force failed: assembly error: unsupported: seismic_force: no mass moves with the "
                            "ground along dir 1 (dy) (give the masses along it)")
    # With the masses: -m a_g on the mass's DOF along the motion, the rows a
    # time history moves under.
    rows = m.seismic_force(1, accel, masses)
    assert [min(r) for r in rows] == [-1e4 * a if a > 0 else 0.0 for a in accel]
    assert max(abs(x) for x in m.time_history(0.01, rows, nodal_masses=masses)[0][-1]) > 0.0


# ---------------------------------------------------------------- result reads


@pytest.mark.parametrize(
    "option, read, message",
    [
        ("grill", lambda r, n, b: r.bar_force_at(b[0], "Mz", 0.5),
         'bar_force_at: comp = "Mz" is an internal force a "grill" structure does not carry; set comp to one of '
         '"tz", "mx", "my"'),
        ("grill", lambda r, n, b: r.bar_force_at(b[0], "N", 0.0),
         'bar_force_at: comp = "N" is an internal force a "grill" structure does not carry; set comp to one of '
         '"tz", "mx", "my"'),
        ("plane", lambda r, n, b: r.bar_force_at(b[1], "my", 1.0),
         'bar_force_at: comp = "my" is an internal force a "plane" structure does not carry; set comp to one of '
         '"n", "ty", "mz"'),
        ("plane", lambda r, n, b: r.bar_disp_at(b[0], "dz", 0.5),
         'bar_disp_at: dof = "dz" is along dz, which a "plane" structure does not keep; set dof to one of "dx", '
         '"dy", "rz"'),
        ("plane", lambda r, n, b: r.node_disp(n[1], "dz"),
         'node_disp: dof = "dz" is along dz, which a "plane" structure does not keep; set dof to one of "dx", '
         '"dy", "rz"'),
        ("grill", lambda r, n, b: r.node_disp(n[0], "RZ"),
         'node_disp: dof = "RZ" is along rz, which a "grill" structure does not keep; set dof to one of "dz", '
         '"rx", "ry"'),
    ],
)
def test_a_component_the_structure_does_not_carry_is_refused_with_those_it_does(option, read, message):
    m, nodes, bars = beam(option)
    lc = m.load_case()
    for b in bars:
        lc.bar_uniform(b, **{"wy" if option == "plane" else "wz": -Q})
    r = m.solve()
    for results in (r, r.combine([(0, 1.0)]), r.envelope([[(0, 1.0)], [(0, 0.5)]])):
        with pytest.raises(ValueError) as e:
            read(results, nodes, bars)
        assert str(e.value) == message


def test_a_grillage_bar_rolled_out_of_plan_bends_both_ways_and_pushes_on_the_hold_of_the_grillage():
    """A grillage keeps its nodes from moving in plan: a girder rolled by
    0.4 rad (iy = 4 iz) bends about both its axes under a vertical load, so
    its Ty, Tz, My and Mz are all carried, and the force it puts on that
    hold is a reaction along dy, balanced between its ends (no load in
    plan); its N and its in-plan displacements are left out."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.04, iz=0.01)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, L / 2, L)]
    bars = [m.add_bar(a, b, sec, mat, beta=0.4) for a, b in zip(n, n[1:])]
    m.support(n[0], "dz rx")
    m.support(n[2], "dz")
    m.load_case().nodal_force(n[1], fz=-1e4)
    r = m.solve()
    assert r.reaction(n[0], "dz") == pytest.approx(5e3, rel=1e-12) == r.reaction(n[2], "dz")
    hold = [r.reaction(x, "dy") for x in n]
    assert hold[0] < 0.0 and hold[1] > 0.0 and sum(hold) == pytest.approx(0.0, abs=1e-9 * hold[1])
    # At mid-span, by equilibrium of the half girder: P L / 4 about global Y
    # (sagging), and the hold's end force times L / 2 about global Z; the
    # rolled section carries them on its own axes, y = cos b Y + sin b Z.
    my, mz, b = r.bar_force_at(bars[0], "My", 1.0), r.bar_force_at(bars[0], "Mz", 1.0), 0.4
    assert my * math.cos(b) - mz * math.sin(b) == pytest.approx(-1e4 * L / 4, rel=1e-12)
    assert my * math.sin(b) + mz * math.cos(b) == pytest.approx(hold[0] * L / 2, rel=1e-12)
    assert my < 0.0 < mz
    for read in (lambda: r.bar_force_at(bars[0], "N", 0.5), lambda: r.node_disp(n[1], "dy")):
        with pytest.raises(ValueError, match='structure does not (carry|keep)'):
            read()


def test_a_plane_bar_rolled_a_quarter_turn_carries_its_bending_as_my():
    """Rolled by pi/2, a plane bar's local y is global Z: its in-plane
    moment is My (sagging positive: it stretches the fibres at +z, below),
    q L^2 / 8 at mid-span as Mz is on the bar drawn without roll, and its
    Mz is the moment the structure does not carry."""
    for beta, carried, dropped in ((0.0, "Mz", "My"), (math.pi / 2, "My", "Mz")):
        m, nodes, bars = beam("plane", beta)
        lc = m.load_case()
        for b in bars:
            lc.bar_uniform(b, wy=-Q)
        r = m.solve()
        assert r.bar_force_at(bars[0], carried, 1.0) == pytest.approx(Q * L * L / 8, rel=1e-12)
        with pytest.raises(ValueError, match=f'^bar_force_at: comp = "{dropped}" is an internal force a "plane" '):
            r.bar_force_at(bars[0], dropped, 1.0)


def keeps(option, param, shown, word):
    """The refusal of a node read along a DOF the option drops."""
    kept = {"plane": '"dx", "dy", "rz"', "grill": '"dz", "rx", "ry"'}[option]
    return (f'node_disp: {param} = {shown} is along {word}, which a "{option}" structure does not keep; set {param} '
            f"to one of {kept}")


@pytest.mark.parametrize("option", ["plane", "grill"])
def test_the_nonlinear_states_refuse_a_dof_the_structure_does_not_keep(option):
    """The co-rotational state, its arc-length path and the material
    nonlinear state read a displacement the option drops as 0 (the ruin
    load's state is read as the co-rotational one); a reaction along it is
    read, as the linear results read it: the force the option's hold takes
    there (the sagging grillage's ends pulled in), balanced over the nodes."""
    m, nodes, bars = beam(option)
    m.load_case().nodal_force(nodes[1], **{"fy" if option == "plane" else "fz": -1e4})
    along, word = ("dy", "dz") if option == "plane" else ("dz", "dx")
    for solve, read in ((m.solve_nonlinear, lambda r, *a: r.node_disp(*a)),
                        (lambda: m.arc_length_trace(1e-3, max_steps=2), lambda r, *a: r.node_disp(1, *a)),
                        (m.solve_material_nl, lambda r, *a: r.node_disp(*a))):
        r = solve()
        assert read(r, nodes[1], along) < 0.0  # the load's way
        with pytest.raises(ValueError) as e:
            read(r, nodes[1], word.upper())
        assert str(e.value) == keeps(option, "dof", f'"{word.upper()}"', word)
        if hasattr(r, "reaction"):
            hold = [r.reaction(n, word) for n in nodes]
            assert sum(hold) == pytest.approx(0.0, abs=1e-9 * (1e4 + max(map(abs, hold))))


def test_the_ruin_load_state_refuses_a_dof_the_structure_does_not_keep():
    from _corot_benchmarks import williams_toggle
    m, apex = williams_toggle(4)
    r = m.ruin_load(lambda_max=1000.0, lambda_tol_rel=1e-2)
    assert r.node_disp(apex, "dy") < 0.0
    with pytest.raises(ValueError) as e:
        r.node_disp(apex, "rx")
    assert str(e.value) == keeps("plane", "dof", '"rx"', "rx")


@pytest.mark.parametrize(
    "option, read, message",
    [
        # A plane frame's spectrum along Z: a base shear of 0.
        ("plane", lambda r: r.response_spectrum(2, tavo.Spectrum.table([(0.0, 3.0), (10.0, 3.0)])),
         'response_spectrum: dir = 2 is along dz, which a "plane" structure does not keep; set dir to one of '
         "0 (dx), 1 (dy), 5 (rz)"),
        ("grill", lambda r: r.response_spectrum_modal_damping(0, tavo.Spectrum.table([(0.0, 3.0), (10.0, 3.0)]),
                                                              [0.05] * r.n_modes()),
         'response_spectrum_modal_damping: dir = 0 is along dx, which a "grill" structure does not keep; set dir '
         "to one of 2 (dz), 3 (rx), 4 (ry)"),
        ("grill", lambda r: r.participation(5),
         'participation: d = 5 is along rz, which a "grill" structure does not keep; set d to one of 2 (dz), 3 (rx), '
         "4 (ry)"),
        # Its mean damping along X: the plain mean, as for a direction without mass.
        ("grill", lambda r: r.average_modal_damping([0.02] * r.n_modes()),
         'average_modal_damping: direction = 0 is along dx, which a "grill" structure does not keep; set direction '
         "to one of 2 (dz), 3 (rx), 4 (ry)"),
    ],
)
def test_a_modal_query_along_a_direction_the_structure_drops_is_refused(option, read, message):
    m, nodes, masses = massive_beam(option)
    r = m.modal_analysis(masses)
    with pytest.raises(ValueError) as e:
        read(r)
    assert str(e.value) == message


@pytest.mark.parametrize("option", ["plane", "grill"])
def test_a_weight_or_a_section_property_on_a_force_the_bar_does_not_carry_is_refused(option):
    """A generalized stress weighting, or a fibre stress dividing by, a force
    the option drops read it as 0: a plane frame's fibres at z = +-h/2 with
    iy the strong inertia gave N/A alone. Given 0 there, the carried terms
    make the stress: the bending moment over the section modulus."""
    m, nodes, bars = beam(option)
    lc = m.load_case()
    for b in bars:
        lc.bar_uniform(b, **{"wy" if option == "plane" else "wz": -Q})
    r = m.solve()
    sx, iy, iz, h = 0.5, 0.04, 0.04, 0.6
    if option == "plane":
        coeffs, refused = [0, 0, 0, 0, 2.5, 0], 'coeffs[4] = 2.5 reads "my"'
        props, prop_refused = (sx, iy, 0.0), 'iy of bar {} = 0.04 reads "my"'
        fibre, carries, moment = ("top", h / 2, 0.0), '"n", "ty", "mz"', r.bar_force_at(bars[0], "Mz", 1.0)
        stress = -moment * h / 2 / iz
    else:
        coeffs, refused = [1.0, 0, 0, 0, 0, 0], 'coeffs[0] = 1 reads "n"'
        props, prop_refused = (sx, 0.0, 0.0), 'sx of bar {} = 0.5 reads "n"'
        fibre, carries, moment = ("top", 0.0, h / 2), '"tz", "mx", "my"', r.bar_force_at(bars[0], "My", 1.0)
        stress = moment * h / 2 / iy
    tail = f', an internal force a "{option}" structure does not carry; give it 0 (the bar carries {carries})'
    with pytest.raises(ValueError) as e:
        r.generalized_stress_at(bars[0], coeffs, xi=1.0)
    assert str(e.value) == "generalized_stress_at: " + refused + tail
    with pytest.raises(ValueError) as e:
        r.contrg_table([fibre], {b: props for b in bars}, 0, "extremity")
    assert str(e.value) == "contrg_table: " + prop_refused.format(bars[0]) + tail
    # The mid-span moment q L^2 / 8, sagging: compression at the top fibre.
    kept = (0.0, iy, 0.0) if option == "grill" else (sx, 0.0, iz)
    assert abs(moment) == pytest.approx(Q * L * L / 8, rel=1e-12)
    top = dict(r.contrg_table([fibre], {b: kept for b in bars}, 0, "extremity").rows())[f"bar {bars[0]}"][0]
    assert top == pytest.approx(stress, rel=1e-12) and top < 0.0


# ---------------------------------------------------------------- load components


GRILL_FIX = ", which is inactive under Grill: a grillage keeps dz, rx and ry only: give it "
PLANE_FIX = ", which is inactive under Plane: a plane frame keeps dx, dy and rz only: give it "


@pytest.mark.parametrize(
    "option, load, message",
    [
        # The trial's slip: a plane frame's wy on a grillage.
        ("grill", "{type: bar_uniform, bar: 1, fy: -10.0e3}",
         "bar_uniform on bar 1 (case 1) has a non-zero fy component (-10000)" + GRILL_FIX + "as fz"),
        ("grill", "{type: bar_linear, bar: 2, w1: [0, -5.0e3, 0], w2: [0, 0, -5.0e3]}",
         "bar_linear on bar 2 (case 1) has a non-zero w1[1] component (-5000)" + GRILL_FIX + "as w1[2]"),
        ("grill", "{type: bar_parabolic, bar: 1, wmid: [2.0e3, 0, 0]}",
         "bar_parabolic on bar 1 (case 1) has a non-zero wmid[0] component (2000)" + GRILL_FIX + "as wmid[2]"),
        ("grill", "{type: bar_uniform, bar: 1, fy: -1.0e3, frame: local}",
         "bar_uniform on bar 1 (case 1) has a non-zero global fy component (-1000)" + GRILL_FIX +
         "along the bar's local z, as fz"),
        ("grill", "{type: nodal_force, node: 2, mz: 5.0e3}",
         "nodal force on node 2 (case 1) has a non-zero mz component (5000)" + GRILL_FIX + "as mx or my"),
        # Z up in a plane frame (Y up).
        ("plane", "{type: nodal_force, node: 2, fz: -1.0e4}",
         "nodal force on node 2 (case 1) has a non-zero fz component (-10000)" + PLANE_FIX + "as fy"),
        ("plane", "{type: bar_concentrated, bar: 1, at: 0.5, fz: -2.0e4}",
         "bar_concentrated on bar 1 (case 1) has a non-zero fz component (-20000)" + PLANE_FIX + "as fy"),
        ("plane", "{type: support_disp, node: 3, dz: -0.01}",
         "support_disp on node 3 (case 1) has a non-zero dz component (-0.01)" + PLANE_FIX + "as dy"),
    ],
)
def test_a_load_component_the_option_drops_is_refused_by_the_decks_own_key(tmp_path, option, load, message):
    held = {"plane": ("[dx, dy]", "[dy]"), "grill": ("[dz, rx]", "[dz]")}[option]
    deck = tmp_path / "deck.yaml"
    deck.write_text(f"option: {option}\nmaterials: [{{id: 1, E: 30.0e9}}]\n"
                    "sections: [{id: 1, kind: constant, props: {sx: 0.5, ix: 0.02, iy: 0.04, iz: 0.04}}]\n"
                    "nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 5, y: 0, z: 0}, {id: 3, x: 10, y: 0, z: 0}]\n"
                    "bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}, "
                    "{id: 2, n1: 2, n2: 3, section: 1, material: 1}]\n"
                    f"supports: [{{node: 1, fixed: {held[0]}}}, {{node: 3, fixed: {held[1]}}}]\n"
                    f"load_cases:\n  - id: 1\n    loads:\n      - {load}\n")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(deck)
    assert str(e.value) == ("analysis failed: model error: load_cases[0].loads[0]: unsupported feature: " + message +
                            " at line 10 column 9")

