"""What a time history under a ground motion moves between held nodes, and
what the bars it leaves on their end values cost it. A direction held at
every node still moves the bars' mass between them: the ground loads their
own unknowns, and a history that integrates none of them refuses to answer
with rest. A member drawn as one bar whose own motion lies past the step's
reach errs far below the step's own error. Oracles: the same rod cut into
sixteen bars whose inner nodes are free, the quasi-static deflection of a
rod under its own inertia, the same frame cut into eight bars a member, and
the step's own difference between dt and dt / 2."""
import math

import numpy as np
import pytest

import tavo
from test_members_bend_on_their_own import portal

E, NU, RHO = 2.1e11, 0.3, 7850.0
L, A = 6.0, 2e-2
C = math.sqrt(E / RHO)
T1 = 2 * L / C  # the rod's first period, held at both ends


def held_rod(n, inner="dx", rho=RHO):
    """A rod of length L along X drawn as n bars, held at its ends (bending
    far above its stretching: a radius of gyration past its length); its
    inner nodes held but in `inner` ("dx", "dy" or "" for none). (model,
    nodes)"""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = m.add_section(sx=A, iz=10.0, iy=10.0, ix=1e-4)
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    for i, node in enumerate(nodes):
        m.support(node, " ".join(w for w in ("dx", "dy", "rz") if not (0 < i < n and w == inner)))
    return m, nodes


def rising(ag, dt, steps, rise):
    """The ground's acceleration rising as a half cosine over `rise` to
    `ag` and held."""
    return [ag * (0.5 - 0.5 * math.cos(math.pi * min(1.0, k * dt / rise))) for k in range(steps + 1)]


# ---------------------------------------------------------------- a direction held at every node


@pytest.mark.parametrize("n", [1, 2])
def test_a_rod_held_at_every_node_lags_behind_the_ground_as_it_cut_fine(n):
    """The ground moving a rod held along its axis at every node: its nodes
    go with the ground, and seismic_force's rows are zero on them, but the
    bars' mass between them lags behind. seismic_force refused it as "no
    mass moves with the ground"; its history now loads the bars' own
    stretching with their share of M r, and the energy of the motion
    relative to the ground is that of the rod cut into sixteen bars whose
    inner nodes are free (held at its middle too, the rod drawn as two bars
    is two rods of half its length, against sixteen bars with its middle
    held). The fine rod's middle lags behind the ground: it swings between
    nil and up to twice the static rho a_g L^2 / (8 E) against the motion.
    The response spectrum reads the rod of one bar as it reads the fine one."""
    ag, dt = 3.0, T1 / 200
    accel = rising(ag, dt, 600, T1 / 4)
    one, _ = held_rod(n, inner="")
    rows = one.seismic_force(0, accel)
    assert len(rows) == len(accel) and all(v == 0.0 for row in rows for v in row)
    energy = np.array(one.time_history(dt, rows)[3])

    fine, nodes = held_rod(16)
    if n == 2:
        fine.support(nodes[8], "dx dy rz")
    d, _, _, fine_energy = fine.time_history(dt, fine.seismic_force(0, accel))
    fine_energy = np.array(fine_energy)
    assert np.max(np.abs(energy - fine_energy)) < 1e-4 * np.max(fine_energy)
    assert energy.min() >= 0.0 and energy[-1] > 0.0
    if n == 1:
        middle = np.array([row[7] for row in d])  # node 8's dx: the inner nodes have one column each
        static = RHO * ag * L**2 / (8 * E)
        assert middle.max() < 1e-3 * static
        assert -2.0 * static < middle.min() < -1.6 * static
        # The response spectrum reads the same first mode: the clamped
        # rod's pi c / L, holding 8 / pi^2 of its mass, at the same peak.
        spectrum = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)
        peaks = [r.response_spectrum(0, spectrum)[1][0] for r in (one.modal_analysis(), fine.modal_analysis())]
        assert peaks[0] == pytest.approx(peaks[1], rel=1e-9) and peaks[0] > 0.0
        assert one.modal_analysis().effective_mass(0)[0] == pytest.approx(8 / math.pi**2 * RHO * A * L, rel=1e-9)


def test_a_ground_motion_that_moves_nothing_is_refused_where_it_is_so():
    """Held along X at every node, the rod refuses a ground motion along X
    only where nothing moves: without mass along X (its bars without
    density, its mass lumped across), in a history whose step is too long
    for its bars' own stretching (the supports then take it all), or in the
    "linear" scheme, which integrates the nodes alone, and only from rest.
    A ground at rest is at rest."""
    massless, nodes = held_rod(2, inner="dy", rho=0.0)
    masses = [(nodes[1], [0.0, 5.0, 0.0, 0.0, 0.0, 0.0])]
    with pytest.raises(ValueError, match="no mass moves with the ground along dir 0"):
        massless.seismic_force(0, [1.0], masses)
    assert massless.seismic_force(1, [1.0], masses)[0] == [-5.0]

    rod, _ = held_rod(1, inner="")
    rows = rod.seismic_force(0, [0.0, 1.0, 1.0])
    far = 3 * T1  # past 14 / dt of the rod's first own frequency
    with pytest.raises(ValueError, match=r"the supports take all the mass along dir 0 \(dx\): no free DOF .* "
                                         r"no bar moves on its own between its ends at dt = .* s \(a bar stretches or "
                                         r"twists on its own where its first own frequency lies below about 14 / dt, "
                                         r"bends below about 32 / dt\): take a step that follows them"):
        rod.time_history(far, rows)
    with pytest.raises(ValueError, match="this scheme integrates the nodes alone"):
        rod.time_history(T1 / 200, rows, scheme="linear")
    assert rod.time_history(far, rod.seismic_force(0, [0.0, 0.0]))[3] == [0.0, 0.0]
    assert rod.time_history(T1 / 20, rows)[3][-1] > 0.0
    # Started off rest across, the rod vibrates whatever the ground does
    # along it.
    across, _ = held_rod(2, inner="dy")
    swinging = across.time_history(far, across.seismic_force(0, [0.0, 1.0, 1.0]), u0=[1e-3])
    assert swinging[0][0] == [1e-3] and swinging[3][0] > 0.0


# ---------------------------------------------------------------- bars left on their end values


def sway(m, dt, steps, pulse=0.25):
    """The top left corner's dx (the portal's first free DOF) relative to
    the ground under a sine-squared pulse of ground acceleration along X
    (3 m/s2 at its peak)."""
    accel = [3.0 * math.sin(math.pi * min(k * dt, pulse) / pulse) ** 2 for k in range(steps + 1)]
    return np.array([row[0] for row in m.time_history(dt, m.seismic_force(0, accel))[0]])


@pytest.mark.parametrize("dt", [0.1, 0.06, 0.02, 0.01, 0.004, 0.002],
                         ids=["nothing on its own", "the beam bends", "every member bends", "every member bends, finer",
                              "the beam stretches", "every member stretches"])
def test_members_left_on_their_end_values_err_far_below_the_step(dt):
    """A member whose own frequency lies past the step's reach stays on its
    end values in a history, too stiff by about omega^2 / mu of its share:
    at most 1e-3 (omega dt)^2 of a mode's omega^2 bent, 4e-3 (omega dt)^2
    stretched, where the average-acceleration step lengthens its period by
    (omega dt)^2 / 12. The portal drawn one bar a member against it cut
    into eight: its sway parts from them by 1e-5 to 2e-3 of its peak, under
    1 % of the step's own difference between dt and dt / 2 at every step
    from one that leaves every member on its end values to one that takes
    them all."""
    # The portal's columns bend on their own below dt = 0.049 s and stretch
    # below 3.5e-3 s, its beam below 0.085 s and 5.2e-3 s.
    (one, _), (fine, _) = portal(1), portal(8)
    steps = int(round(1.0 / dt))  # a second
    coarse = sway(fine, dt, steps)
    halved = sway(fine, dt / 2, 2 * steps)[::2]
    drawn_once = sway(one, dt, steps)
    step_error = np.max(np.abs(coarse - halved))
    assert np.max(np.abs(drawn_once - coarse)) < 0.05 * step_error
    # The corner lags behind the ground as it starts to move.
    first = np.argmax(np.abs(coarse) > 0.1 * np.max(np.abs(coarse)))
    assert coarse[first] < 0.0 and drawn_once[first] < 0.0
