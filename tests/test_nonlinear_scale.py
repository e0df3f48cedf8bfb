"""The nonlinear drivers at the scale of rounding and under a change of
units. A load far from any critical point solves however small it is: the
co-rotational deflection is the linear one (oracle: the linear static solve of
the same model). The same structure stated in N-m-Pa, kN-m, N-mm-MPa or MN-m
gives the same results to rounding and the same refusals in arc_length_trace,
solve_nonlinear and ruin_load, and in N-m, MN-km or uN-mm (whose stress is the
Pa of the fibre laws) in solve_material_nl: a rotation is weighed
against a translation, and a moment against a force, by the structure's own
size, never by the unit of length."""
import math
import re

import pytest

import tavo

# A value in N (or m) times the factor is the value in the unit system's
# force (or length).
UNITS = {"SI": (1.0, 1.0), "kN-m": (1e-3, 1.0), "N-mm": (1.0, 1e3), "MN-m": (1e-6, 1.0)}
FORCE_COMPONENTS = ("fx", "fy", "fz")


class Frame:
    """One structure built in one unit system from its description in base
    units; converts loads in and results out."""

    def __init__(self, unit, option, material, section, points, bars):
        self.force, self.length = UNITS[unit] if unit in UNITS else PA_UNITS[unit]
        f, l = self.force, self.length
        self.model = tavo.Model(option)
        e, nu = material
        mat = self.model.add_material(e * f / l**2, nu=nu)
        props = {k: v * l**2 if k == "sx" else v * l**4 for k, v in section.items()}
        sec = self.model.add_section(**props)
        self.nodes = [self.model.add_node(x * l, y * l, z * l) for x, y, z in points]
        self.bars = [self.model.add_bar(self.nodes[a], self.nodes[b], sec, mat) for a, b in bars]

    def support(self, i, dofs):
        self.model.support(self.nodes[i], dofs)

    def load(self, loads):
        """`loads`: (node position, {component: value in N or N m})."""
        lc = self.model.load_case("P")
        for i, comps in loads:
            lc.nodal_force(self.nodes[i], **{k: v * self.force * (1.0 if k in FORCE_COMPONENTS else self.length)
                                             for k, v in comps.items()})

    def disp(self, value, dof):
        """A displacement read back in m (a rotation as it is)."""
        return value / self.length if dof.startswith("d") else value


def line(unit, n, length, section, option="plane", e=2.0e11, direction=(1.0, 0.0, 0.0)):
    dx, dy, dz = direction
    points = [(dx * length * i / n, dy * length * i / n, dz * length * i / n) for i in range(n + 1)]
    return Frame(unit, option, (e, 0.3), section, points, [(i, i + 1) for i in range(n)])


def cantilever(unit, n, length, section, loads, option="plane"):
    fr = line(unit, n, length, section, option)
    fr.support(0, "dx dy rz" if option == "plane" else "dx dy dz rx ry rz")
    fr.load(loads)
    return fr


def lee_frame(unit, load=1.0):
    """Lee's frame (E = 720, A = 6, I = 2, two 120-long members, both ends
    pinned), 20 bars a member, the load 24 from the knee: limit 1.851."""
    ne = 20
    points = [(0.0, 120.0 * i / ne, 0.0) for i in range(ne + 1)]
    nb = ne // 5
    xs = [24.0 * i / nb for i in range(1, nb + 1)] + [24.0 + 96.0 * i / (ne - nb) for i in range(1, ne - nb + 1)]
    points += [(x, 120.0, 0.0) for x in xs]
    bars = [(i, i + 1) for i in range(2 * ne)]
    fr = Frame(unit, "plane", (720.0, 0.3), dict(sx=6.0, ix=1.0, iy=2.0, iz=2.0), points, bars)
    fr.support(0, "dx dy")
    fr.support(2 * ne, "dx dy")
    fr.load([(ne + nb, dict(fy=-load))])
    return fr, ne + nb


def toggle(unit, load=1.0):
    """Williams' toggle (span 12.943, rise 0.386, 0.753 x 0.243 section,
    E = 10.3e6, both feet clamped), 10 bars a member, the load at the apex:
    limit 34.150 (in-lb, taken here as the base units)."""
    ne, a, h, b, t = 10, 12.943, 0.386, 0.753, 0.243
    points = [(-a + a * i / ne, h * i / ne, 0.0) for i in range(ne + 1)]
    points += [(a * i / ne, h - h * i / ne, 0.0) for i in range(1, ne + 1)]
    bars = [(i, i + 1) for i in range(2 * ne)]
    fr = Frame(unit, "plane", (10.3e6, 0.3), dict(sx=b * t, ix=b * t**3 / 3, iy=t * b**3 / 12, iz=b * t**3 / 12),
               points, bars)
    fr.support(0, "dx dy rz")
    fr.support(2 * ne, "dx dy rz")
    fr.load([(ne, dict(fy=-load))])
    return fr, ne


# ---------------------------------------------------------------- loads at the scale of rounding

# EA = 1e9 N; the inertias span the bending stiffnesses whose rounding once
# swamped a 1e-5 N load: the deflection came back exactly 0, or the load step
# was refused as a limit point.
EA_1E9 = [dict(sx=5e-3, ix=2 * i, iy=i, iz=i) for i in (1e-4, 3.16e-3, 1e-1)]


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("section", EA_1E9, ids=["I=1e-4", "I=3.16e-3", "I=1e-1"])
@pytest.mark.parametrize("option, component, dof", [("plane", "fx", "dx"), ("plane", "fy", "dy"),
                                                    ("spatiale", "fz", "dz")])
@pytest.mark.parametrize("load", [1e-6, -1e-5])
def test_a_tiny_tip_load_deflects_a_cantilever_as_the_linear_solve(unit, section, option, component, dof, load):
    fr = cantilever(unit, 10, 10.0, section, [(10, {component: load})], option)
    tip = fr.nodes[-1]
    linear = fr.disp(fr.model.solve().node_disp(tip, dof), dof)
    assert linear * load > 0.0
    got = fr.disp(fr.model.solve_nonlinear().node_disp(tip, dof), dof)
    assert got == pytest.approx(linear, rel=1e-2, abs=0.0)


@pytest.mark.parametrize("unit", ["SI", "N-mm"])
def test_increments_at_the_scale_of_rounding_stay_on_their_branch(unit):
    """4e-3 N in 2000 increments of 2e-6 N on the cantilever whose rounding
    once swamped 1e-5 N (as 400 N in 10^8 increments): each increment follows
    on from the one before, and the end is the one-step answer and the linear
    one."""
    section = EA_1E9[1]
    one, many = (cantilever(unit, 4, 10.0, section, [(4, dict(fy=-4e-3))]) for _ in range(2))
    tip = one.nodes[-1]
    linear = one.disp(one.model.solve().node_disp(tip, "dy"), "dy")
    ref = one.disp(one.model.solve_nonlinear().node_disp(tip, "dy"), "dy")
    assert linear < 0.0 and ref == pytest.approx(linear, rel=1e-9, abs=0.0)
    assert many.disp(many.model.solve_nonlinear(substeps=2000).node_disp(tip, "dy"), "dy") == pytest.approx(
        ref, rel=1e-9, abs=0.0)


@pytest.mark.parametrize("substeps", [300, 1000])
def test_increments_below_the_residual_tolerance_are_not_read_as_a_jump(substeps):
    """With tol_rel = 1e-2 each equilibrium is known to 1 % of the load, far
    more than one increment moves it: what an increment moves is judged
    against what its states resolve, and the end is the tightly converged
    one to that 1 %."""
    def bent():
        return cantilever("SI", 10, 10.0, dict(sx=5.38e-3, ix=1.672e-4, iy=8.36e-5, iz=8.36e-5),
                          [(10, dict(fy=8.778e5, mz=-4.389e5))])
    tight = bent()
    ref = tight.model.solve_nonlinear(substeps=4).node_disp(tight.nodes[-1], "dy")
    assert ref > 0.5 * 10.0
    loose = bent()
    got = loose.model.solve_nonlinear(substeps=substeps, tol_rel=1e-2).node_disp(loose.nodes[-1], "dy")
    assert got == pytest.approx(ref, rel=1e-2)


# ---------------------------------------------------------------- solve_nonlinear in four units


def elastica(unit, option):
    """A cantilever of 40 bars under a tip load k = P L^2 / EI = 5 across it
    and a tip moment, in the plane or, round, bent and twisted in space."""
    iz = 8.36e-5
    p = 5.0 * 2.1e11 * iz / 10.0**2
    section = dict(sx=5.38e-3, ix=2 * iz, iy=iz, iz=iz)
    fr = line(unit, 40, 10.0, section, option, e=2.1e11)
    fr.support(0, "dx dy rz" if option == "plane" else "dx dy dz rx ry rz")
    extra = dict(fz=0.5 * p, mx=0.2 * p) if option == "spatiale" else {}
    fr.load([(40, dict(fy=p, mz=-0.5 * p, **extra))])
    return fr


@pytest.mark.parametrize("option", ["plane", "spatiale"])
def test_large_deflections_are_the_same_in_every_unit(option):
    states = {}
    for unit in UNITS:
        fr = elastica(unit, option)
        r = fr.model.solve_nonlinear(substeps=4)
        dofs = ("dx", "dy", "rz") if option == "plane" else ("dx", "dy", "dz", "rx", "ry", "rz")
        states[unit] = [fr.disp(r.node_disp(n, d), d) for n in fr.nodes for d in dofs]
        assert states[unit][dofs.index("dy") - len(dofs)] > 0.3 * 10.0  # the tip is far from linear
    for unit, state in states.items():
        assert state == pytest.approx(states["SI"], rel=1e-9, abs=1e-12), unit


REFUSAL = re.compile(r"nonlinear analysis failed: corot Newton: the load step from the stable equilibrium at load "
                     r"factor (\S+) to load factor (\S+) ")


@pytest.mark.parametrize("build, load, limit", [(toggle, 35.0, 34.150), (lee_frame, 2.5, 1.851)])
def test_a_snap_through_is_refused_with_the_same_bracket_in_every_unit(build, load, limit):
    """The load factors are fractions of the load case: the same numbers, and
    the same text, whatever the units."""
    texts = set()
    for unit in UNITS:
        fr, _ = build(unit, load)
        with pytest.raises(ValueError) as e:
            fr.model.solve_nonlinear()
        texts.add(str(e.value))
    assert len(texts) == 1, texts
    stable, refused = (float(x) for x in REFUSAL.match(texts.pop()).groups())
    assert stable * load <= limit * (1 + 2e-4) and refused * load >= limit * (1 - 2e-4)


# ---------------------------------------------------------------- ruin_load in four units


@pytest.mark.parametrize("build, limit", [(lee_frame, 1.851), (toggle, 34.150)])
def test_the_ruin_load_bracket_is_the_same_in_every_unit(build, limit):
    found = {}
    for unit in UNITS:
        fr, loaded = build(unit)
        r = fr.model.ruin_load()
        found[unit] = (r.lambda_lower, r.lambda_upper, r.oracle.split("(")[0],
                       fr.disp(r.node_disp(fr.nodes[loaded], "dy"), "dy"))
    lower, upper, oracle, dy = found["SI"]
    assert lower <= limit * (1 + 2e-4) and upper >= limit * (1 - 2e-4) and dy < 0.0
    for unit, (lo, up, kind, d) in found.items():
        assert (lo, up) == pytest.approx((lower, upper), rel=1e-9), unit
        assert kind == oracle and d == pytest.approx(dy, rel=1e-6), unit


# ---------------------------------------------------------------- arc_length_trace in four units


def test_an_arc_length_trace_takes_the_same_points_in_every_unit():
    """Lee's frame past its limit point: the arc length is a length, and the
    rotations in each step count at the frame's size, so the same points come
    out of every unit system, with the same crossing."""
    traces = {}
    for unit in UNITS:
        fr, loaded = lee_frame(unit)
        tr = fr.model.arc_length_trace(3.0 * fr.length, max_steps=100, desired_iterations=4)
        traces[unit] = (tr.lambdas(), tr.crossings(), tr.n_neg(),
                        [fr.disp(tr.node_disp(i, fr.nodes[loaded], d), d) for i in range(len(tr)) for d in ("dy", "rz")])
    lam, crossings, n_neg, path = traces["SI"]
    assert len(lam) == 101 and max(lam) == pytest.approx(1.851, rel=2e-3) and crossings and n_neg[crossings[0]] == 1
    for unit, (lm, cr, nn, p) in traces.items():
        assert (cr, nn) == (crossings, n_neg), unit
        assert lm == pytest.approx(lam, rel=1e-9, abs=1e-12) and p == pytest.approx(path, rel=1e-9, abs=1e-12), unit


@pytest.mark.parametrize("unit", UNITS)
def test_stop_disp_inf_reads_translations_not_rotations(unit):
    """A 1 m cantilever turns its tip faster than it deflects it (PL^2/2EI
    against PL^3/3EI): asked to stop at 0.3 m, the trace runs past 0.3 rad of
    tip rotation and stops at the first point whose deflection reaches 0.3 m."""
    fr = cantilever(unit, 10, 1.0, dict(sx=5e-3, ix=2e-6, iy=1e-6, iz=1e-6), [(10, dict(fy=1.0))])
    tr = fr.model.arc_length_trace(0.01 * fr.length, max_steps=400, stop_disp_inf=0.3 * fr.length)
    tip = fr.nodes[-1]
    dy = [fr.disp(tr.node_disp(i, tip, "dy"), "dy") for i in range(len(tr))]
    assert tr.stopped is None and len(tr) < 401
    assert dy[-1] >= 0.3 > dy[-2] > 0.0
    assert tr.node_disp(len(tr) - 1, tip, "rz") > 0.4


# ---------------------------------------------------------------- solve_material_nl in three units

# The fibre laws are stated in Pa: the unit systems whose stress is the Pa
# (force over length squared), scaling a moment against a force a billion
# times either way.
PA_UNITS = {"SI": (1.0, 1.0), "MN-km": (1e-6, 1e-3), "uN-mm": (1e6, 1e3)}
STEEL_E, STEEL_FY = 2.1e11, 2.35e8
FIBRES = [(-0.1 + (i + 0.5) * 0.01, -0.05 + (j + 0.5) * 0.025, 0.01 * 0.025, 0) for i in range(20) for j in range(4)]
MP = sum(abs(y) * a for y, _, a, _ in FIBRES) * STEEL_FY  # plastic moment of the 0.1 x 0.2 m rectangle


def fibre_portal(unit, fraction):
    """A fixed-base portal 5 m wide and 4 m high, every bar a steel fibre bar,
    under a sway load `fraction` of the sway mechanism's (H h = 4 Mp) and a
    third of it downwards at the loaded knee."""
    area = sum(a for _, _, a, _ in FIBRES)
    iz = sum(y * y * a for y, _, a, _ in FIBRES)
    points = [(0.0, 0.0, 0.0), (0.0, 4.0, 0.0), (2.5, 4.0, 0.0), (5.0, 4.0, 0.0), (5.0, 0.0, 0.0)]
    fr = Frame(unit, "plane", (STEEL_E, 0.3), dict(sx=area, ix=1e-5, iy=iz, iz=iz), points,
               [(i, i + 1) for i in range(4)])
    fr.support(0, "dx dy rz")
    fr.support(4, "dx dy rz")
    h = fraction * 4 * MP / 4.0
    fr.load([(1, dict(fx=h, fy=-h / 3))])
    assert fr.force / fr.length**2 == pytest.approx(1.0, rel=1e-15)
    law = tavo.fiber_law_ec3_bilinear(STEEL_E, STEEL_FY)
    fibres = [(y * fr.length, z * fr.length, a * fr.length**2, k) for y, z, a, k in FIBRES]
    for bar in fr.bars:
        fr.model.add_fiber_bar(bar, fibres, [law], 5)
    return fr


def test_a_yielding_fibre_portal_converges_alike_in_every_unit():
    """Near its mechanism the portal's hinges spread: the iterations, the
    state and the end moments (in N m) are those of the SI model."""
    found = {}
    for unit in PA_UNITS:
        fr = fibre_portal(unit, 0.9)
        r = fr.model.solve_material_nl()
        moments = [q / (fr.force * fr.length) for q in r.bar_basic_force(fr.bars[0])[2:4]]
        found[unit] = (r.iterations, [fr.disp(r.node_disp(n, d), d) for n in fr.nodes for d in ("dx", "dy", "rz")],
                       moments)
    iterations, state, moments = found["SI"]
    assert iterations > 2 and state[3] > 0.0  # the knee sways with the load, past the elastic range
    assert max(abs(m) for m in moments) == pytest.approx(MP, rel=0.05)
    for unit, (it, st, mo) in found.items():
        assert it == iterations, unit
        assert st == pytest.approx(state, rel=1e-9, abs=1e-12) and mo == pytest.approx(moments, rel=1e-9), unit


def test_a_fibre_portal_past_its_mechanism_is_refused_alike_in_every_unit():
    """The residual and its tolerance are printed in each system's force; the
    substep and the iterations at which the solver gives up are the same."""
    where = set()
    for unit in PA_UNITS:
        with pytest.raises(ValueError) as e:
            fibre_portal(unit, 1.05).model.solve_material_nl(substeps=4, max_iterations=20, max_backtracks=10)
        m = re.search(r"no convergence in substep (\d+)/4 after (\d+) iterations", str(e.value))
        assert m, str(e.value)
        where.add(m.groups())
    assert len(where) == 1, where
