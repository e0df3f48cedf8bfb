"""Displacements along a bar across a dislocation: the rigid-body mechanism of
a statically determinate bar, the cantilever's elastic field plus that
mechanism, and, on a propped cantilever, Land's reciprocity (the deflection that a
jump causes at x equals the internal force that a unit load at x causes at the
jump, times the jump)."""
import pytest

import tavo

E, NU = 30e9, 0.2
G = E / (2 * (1 + NU))
L = 10.0
PROPS = dict(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
SHEAR = dict(sy=0.4, sz=0.35)
TAPER = (dict(sx=0.8, ix=0.05, iy=0.09, iz=0.16, sy=0.5, sz=0.45),
         dict(sx=0.5, ix=0.03, iy=0.05, iz=0.04, sy=0.3, sz=0.28))
DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
FORCES = ("N", "Ty", "Tz", "Mx", "My", "Mz")


def section(m, kind):
    if kind == "constant":
        return m.add_section(**PROPS)
    if kind == "shear":
        return m.add_section(**PROPS, **SHEAR)
    drop = ("sy", "sz") if kind == "tapered" else ()
    ends = [{k: v for k, v in t.items() if k not in drop} for t in TAPER]
    return m.add_section_var_lin(*ends, "y")


def one_bar(kind, origin, extremity):
    """A bar along global x (its local axes are the global ones)."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    bar = m.add_bar(a, b, section(m, kind), mat)
    m.support(a, origin)
    if extremity:
        m.support(b, extremity)
    return m, a, b, bar


# A jump's load, and the jump it imposes in the (dx, dy, dz, rx, ry, rz)
# sense, the part beyond it less the part before it: a rotation theta_y kinks
# dz/dx, so the section rotation ry (minus that slope) turns by -theta_y; a
# shear slip (vy, vz) moves the part beyond it by (-vy, -vz), as its nodal
# loads have it.
JUMPS = {
    "kink_z": (lambda lc, b, at: lc.dislocation(b, at, [0, 0, 0, 0.01]), (0, 0, 0, 0, 0, 0.01)),
    "kink_y": (lambda lc, b, at: lc.dislocation(b, at, [0, 0, 0.01, 0]), (0, 0, 0, 0, -0.01, 0)),
    "slip_y": (lambda lc, b, at: lc.shear_dislocation(b, at, vy=0.02), (0, -0.02, 0, 0, 0, 0)),
    "slip_z": (lambda lc, b, at: lc.shear_dislocation(b, at, vz=-0.03), (0, 0, 0.03, 0, 0, 0)),
    "gap": (lambda lc, b, at: lc.dislocation(b, at, [0.004, 0, 0, 0]), (0.004, 0, 0, 0, 0, 0)),
    "twist": (lambda lc, b, at: lc.dislocation(b, at, [0, 0.02, 0, 0]), (0, 0, 0, 0.02, 0, 0)),
}


def mechanism(j, a, xi, origin_slopes=(0.0, 0.0)):
    """Rigid-body motion (dx, dy, dz, rx, ry, rz) at xi of a bar whose origin
    is held in place, turned by the slopes (dy/dx, dz/dx) there, with the
    jump j at a: the part beyond it moved and turned by it."""
    sy, sz = origin_slopes
    beyond = xi > a
    lever = L * (xi - a)
    dy = sy * L * xi + (j[1] + j[5] * lever if beyond else 0.0)
    dz = sz * L * xi + (j[2] - j[4] * lever if beyond else 0.0)
    rz = sy + (j[5] if beyond else 0.0)
    ry = -sz + (j[4] if beyond else 0.0)
    return (j[0] if beyond else 0.0, dy, dz, j[3] if beyond else 0.0, ry, rz)


def simply_supported_mechanism(j, a, xi):
    # The extremity's pin keeps dy = dz = 0: the part before the jump turns
    # about the origin so that the part beyond it comes back there.
    arm = L * (1 - a)
    return mechanism(j, a, xi, (-(j[1] + j[5] * arm) / L, -(j[2] - j[4] * arm) / L))


def test_kink_at_mid_span_of_a_simply_supported_bar():
    # theta = 0.01 at mid-span of L = 10 m: the two halves turn by -/+ theta/2
    # and w = theta x (L - a) / L, 25 mm at the kink. Interpolated across the
    # kink from the end rotations it read 12.5 mm.
    m, _, _, bar = one_bar("constant", "dx dy dz rx", "dy dz")
    m.load_case().dislocation(bar, 0.5, [0, 0, 0, 0.01])
    r = m.solve()
    assert r.bar_disp_at(bar, "dy", 0.5) == pytest.approx(-0.025, rel=1e-12)
    assert r.bar_disp_at(bar, "dy", 0.25) == pytest.approx(-0.0125, rel=1e-12)
    assert r.bar_disp_at(bar, "dy", 0.75) == pytest.approx(-0.0125, rel=1e-12)
    assert r.bar_disp_at(bar, "rz", 0.5) == pytest.approx(-0.005, rel=1e-12)
    assert r.bar_disp_at(bar, "rz", 0.5 + 1e-12) == pytest.approx(0.005, rel=1e-12)
    for xi in (0.0, 0.3, 0.5, 0.8, 1.0):
        assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(0.0, abs=1e-6)


STATIONS = (0.0, 0.15, 0.3, 0.3 + 1e-9, 0.6, 1.0)


@pytest.mark.parametrize("kind", ["constant", "shear", "tapered", "tapered_shear"])
@pytest.mark.parametrize("jump", list(JUMPS))
def test_jump_in_a_simply_supported_bar_is_a_rigid_mechanism(jump, kind):
    # Statically determinate: the jump leaves the bar unstressed, whatever
    # its section, and its two parts move as rigid bodies. At the jump's own
    # abscissa the bar reads the part towards the origin.
    load, j = JUMPS[jump]
    at = 0.3
    m, a, b, bar = one_bar(kind, "dx dy dz rx", "dy dz")
    load(m.load_case(), bar, at)
    r = m.solve()
    for xi in STATIONS:
        want = simply_supported_mechanism(j, at, xi)
        for dof, w in zip(DOFS, want):
            assert r.bar_disp_at(bar, dof, xi) == pytest.approx(w, rel=1e-9, abs=1e-15), (dof, xi)
        for comp in FORCES:
            assert r.bar_force_at(bar, comp, xi) == pytest.approx(0.0, abs=1e-5)
    for dof in DOFS:
        assert r.bar_disp_at(bar, dof, 0.0) == pytest.approx(r.node_disp(a, dof), rel=1e-12, abs=1e-18)
        assert r.bar_disp_at(bar, dof, 1.0) == pytest.approx(r.node_disp(b, dof), rel=1e-12, abs=1e-18)


@pytest.mark.parametrize("shear", [False, True])
def test_cantilever_reads_its_elastic_field_plus_the_mechanism(shear):
    # Tip loads on a cantilever clamped at the origin, and every kind of jump
    # at a = 0.4: the bending and shear deflections of the tip loads
    # (P x^2 (3L - x) / 6EI + P x / GAs, section rotation P (2Lx - x^2) / 2EI)
    # plus the jumps' rigid-body motion; the internal forces stay those of the
    # loads alone.
    m, _, tip, bar = one_bar("shear" if shear else "constant", "dx dy dz rx ry rz", None)
    at, px, py, pz = 0.4, 2e5, -1e5, 3e4
    loaded, alone = m.load_case(), m.load_case()
    for lc in (loaded, alone):
        lc.nodal_force(tip, fx=px, fy=py, fz=pz)
    j = [0.0] * 6
    for load, jump in JUMPS.values():
        load(loaded, bar, at)
        j = [s + t for s, t in zip(j, jump)]
    r = m.solve()
    eiy, eiz = E * PROPS["iy"], E * PROPS["iz"]
    gsy, gsz = (G * SHEAR["sy"], G * SHEAR["sz"]) if shear else (float("inf"),) * 2
    for xi in (0.0, 0.2, at, at + 1e-9, 0.7, 1.0):
        x = L * xi
        bend = x * x * (3 * L - x) / 6
        turn = (2 * L * x - x * x) / 2
        elastic = (px * x / (E * PROPS["sx"]), py * (bend / eiz + x / gsy), pz * (bend / eiy + x / gsz), 0.0,
                   -pz * turn / eiy, py * turn / eiz)
        for dof, e, mech in zip(DOFS, elastic, mechanism(j, at, xi)):
            assert r.bar_disp_at(bar, dof, xi, 0) == pytest.approx(e + mech, rel=1e-9, abs=1e-15), (dof, xi)
        for comp in FORCES:
            assert r.bar_force_at(bar, comp, xi, 0) == pytest.approx(r.bar_force_at(bar, comp, xi, 1), rel=1e-9,
                                                                     abs=1e-6)


@pytest.mark.parametrize("at", [0.0, 1.0])
def test_jump_at_a_bar_end_lies_between_the_bar_and_its_end(at):
    # A cantilever kinked by theta at one of its ends: at the clamped origin
    # the whole bar turns, at the free extremity only the end beyond the bar.
    # The ends still read their nodes; just inside, the bar's own side.
    m, a, tip, bar = one_bar("constant", "dx dy dz rx ry rz", None)
    theta = 0.01
    m.load_case().dislocation(bar, at, [0, 0, 0, theta])
    r = m.solve()
    assert r.bar_disp_at(bar, "rz", 0.0) == r.node_disp(a, "rz") == 0.0
    assert r.bar_disp_at(bar, "rz", 1.0) == r.node_disp(tip, "rz") == pytest.approx(theta, rel=1e-12)
    inside = 1e-9 if at == 0.0 else 1 - 1e-9
    assert r.bar_disp_at(bar, "rz", inside) == pytest.approx(theta if at == 0.0 else 0.0, abs=1e-15)
    assert r.bar_disp_at(bar, "dy", 1.0) == pytest.approx(theta * L * (1 - at), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("kind", ["constant", "shear", "tapered", "tapered_shear"])
def test_jumps_in_a_propped_cantilever_follow_lands_reciprocity(kind):
    # Clamped at the origin, pinned at the extremity and held there axially
    # and in torsion, the bar is stressed by its jumps. Case 0 holds every kind
    # of jump at a; the other cases a unit force along x, y or z at xi0. By
    # virtual work, the displacement that the jumps cause at xi0 along that
    # direction is the sum over the six components of the unit load's
    # internal force at a times the jump paired with it (N with the gap, Ty
    # with the slip along y, ..., Mz with the turn of rz): the stresses of the
    # jumps do no work on the unit load's compatible field. On a tapered bar
    # the axial displacement between the ends stays the linear interpolation,
    # so only the deflections are compared there.
    at = 0.35
    m, _, _, bar = one_bar(kind, "dx dy dz rx ry rz", "dx dy dz rx")
    jumps = m.load_case()
    j = [0.0] * 6
    for load, jump in JUMPS.values():
        load(jumps, bar, at)
        j = [s + t for s, t in zip(j, jump)]
    stations = (0.2, 0.7)
    directions = ("dy", "dz") if kind.startswith("tapered") else ("dx", "dy", "dz")
    for xi0 in stations:
        for d in directions:
            m.load_case().bar_concentrated(bar, xi0, local=True, **{"f" + d[1]: 1.0})
    r = m.solve()
    case = 1
    for xi0 in stations:
        for d in directions:
            work = sum(r.bar_force_at(bar, comp, at, case) * jk for comp, jk in zip(FORCES, j))
            assert r.bar_disp_at(bar, d, xi0) == pytest.approx(work, rel=1e-9, abs=1e-12), (d, xi0)
            case += 1


def test_combinations_scale_the_jumps():
    # A combination reads along its bars as the same sum of its cases does.
    m, _, _, bar = one_bar("shear", "dx dy dz rx ry rz", "dy dz")
    first, second = m.load_case(), m.load_case()
    first.dislocation(bar, 0.3, [1e-3, 2e-3, 4e-3, -5e-3])
    first.shear_dislocation(bar, 0.6, vy=0.01, vz=-0.02)
    second.dislocation(bar, 0.6, [0, 0, -3e-3, 6e-3])
    second.bar_concentrated(bar, 0.45, fy=-2e5, fz=1e5)
    r = m.solve()
    c = r.combine([(0, 2.0), (1, -1.5)])
    for xi in (0.1, 0.3, 0.3 + 1e-9, 0.45, 0.6, 0.6 + 1e-9, 0.9):
        for dof in DOFS:
            want = 2.0 * r.bar_disp_at(bar, dof, xi, 0) - 1.5 * r.bar_disp_at(bar, dof, xi, 1)
            assert c.bar_disp_at(bar, dof, xi) == pytest.approx(want, rel=1e-9, abs=1e-15), (dof, xi)
