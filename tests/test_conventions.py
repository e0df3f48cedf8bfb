"""The conventions the README states before a first result: local axes of
horizontal, vertical and rolled bars, the sign of internal forces and of
hogging per structure option, and the units and masses of modal results,
each against a closed form."""
import math

import pytest

import tavo
from _builders import bar_line

E, NU, L, P = 200e9, 0.3, 4.0, 1000.0
IY, IZ = 2e-6, 8e-6


@pytest.mark.parametrize(
    "tip, beta, force, inertia, comp, sign",
    [
        # A bar along +X: y = +Y, z = +Z.
        ((L, 0, 0), 0.0, "fy", IZ, "Ty", +1),
        ((L, 0, 0), 0.0, "fz", IY, "Tz", +1),
        # Along +Y: y = -X, z = +Z.
        ((0, L, 0), 0.0, "fx", IZ, "Ty", -1),
        ((0, L, 0), 0.0, "fz", IY, "Tz", +1),
        # Up along +Z: y = +Y, z = -X; down along -Z: z = +X.
        ((0, 0, L), 0.0, "fy", IZ, "Ty", +1),
        ((0, 0, L), 0.0, "fx", IY, "Tz", -1),
        ((0, 0, -L), 0.0, "fx", IY, "Tz", +1),
        # Rolled by pi/2 about +X: y = +Z, z = -Y.
        ((L, 0, 0), math.pi / 2, "fz", IZ, "Ty", +1),
        ((L, 0, 0), math.pi / 2, "fy", IY, "Tz", -1),
    ])
def test_local_axes_decide_which_inertia_bends(tip, beta, force, inertia, comp, sign):
    m = tavo.Model("spatiale")
    mat = m.add_material(E=E, nu=NU)
    sec = m.add_section(sx=1e-2, ix=1e-5, iy=IY, iz=IZ)
    a, b = m.add_node(0, 0, 0), m.add_node(*tip)
    bar = m.add_bar(a, b, sec, mat, beta=beta)
    m.support(a, "dx dy dz rx ry rz")
    m.load_case("tip").nodal_force(b, **{force: P})
    r = m.solve()
    along = "d" + force[1]
    assert r.node_disp(b, along) == pytest.approx(P * L ** 3 / (3 * E * inertia), rel=1e-9)
    # The internal force on the clamp's face is the tip force, in local axes.
    assert r.bar_force_at(bar, comp, 0.0) == pytest.approx(sign * P, rel=1e-9)
    moment = "Mz" if comp == "Ty" else "My"
    # Mz = +Ty (L - x) and My = -Tz (L - x) with the fibres they stretch.
    assert r.bar_force_at(bar, moment, 0.0) == pytest.approx((1 if comp == "Ty" else -1) * sign * P * L, rel=1e-9)


@pytest.mark.parametrize(
    "option, up, comp, hogging_sign",
    [("plane", "y", "Mz", -1), ("grill", "z", "My", +1), ("spatiale", "z", "My", +1), ("spatiale", "y", "Mz", -1)])
def test_hogging_sign_per_structure_option(option, up, comp, hogging_sign):
    """Two equal spans under a downward UDL q: q L^2 / 8 hogging over the
    middle support, 9 q L^2 / 128 sagging in the spans."""
    q, span = 10e3, 6.0
    m = tavo.Model(option)
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=5e-3, ix=2e-7, iy=8e-5, iz=8e-5)
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, span, 2 * span))
    bars = [m.add_bar(a, b, sec, mat), m.add_bar(b, c, sec, mat)]
    rest = {"plane": "dx", "grill": "rx", "spatiale": "dx dy dz rx"}[option]
    m.support(a, f"d{up} {rest}")
    m.support(b, f"d{up}")
    m.support(c, "dx dy dz" if option == "spatiale" else f"d{up}")
    lc = m.load_case("q")
    for bar in bars:
        lc.bar_uniform(bar, **{f"w{up}": -q})
    r = m.solve()
    assert r.reaction(b, f"d{up}") == pytest.approx(1.25 * q * span, rel=1e-9)
    assert r.bar_force_at(bars[0], comp, 1.0) == pytest.approx(hogging_sign * q * span ** 2 / 8, rel=1e-9)
    assert r.bar_force_at(bars[0], comp, 0.375) == pytest.approx(-hogging_sign * 9 * q * span ** 2 / 128, rel=1e-9)


@pytest.mark.parametrize("ipol", [None, 3e-5])
def test_modal_units_and_torsional_mass(ipol):
    """A shaft clamped at one end, free to twist only: its first torsional
    mode is pi/(2 L) sqrt(G J / (rho Ip)), Ip = ipol, or iy + iz without it."""
    rho, length, ix, iy, iz = 7850.0, 5.0, 1e-6, 2e-5, 4e-5
    m, nodes, _, _, _ = bar_line("spatiale", dict(E=E, nu=NU, rho=rho), dict(sx=1e-2, ix=ix, iy=iy, iz=iz, ipol=ipol),
                                 length, 40)
    m.support(nodes[0], "dx dy dz rx ry rz")
    for n in nodes[1:]:
        m.support(n, "dx dy dz ry rz")
    g = E / (2 * (1 + NU))
    polar = ipol if ipol is not None else iy + iz
    omega = math.pi / (2 * length) * math.sqrt(g * ix / (rho * polar))
    w = m.modal_frequencies()
    assert w[0] == pytest.approx(omega, rel=1e-3)            # rad/s
    modes = m.modal_analysis([])
    assert modes.omegas()[0] == pytest.approx(w[0], rel=1e-12)
    assert modes.frequencies()[0] == pytest.approx(w[0] / (2 * math.pi), rel=1e-12)   # Hz
    assert modes.periods()[0] == pytest.approx(2 * math.pi / w[0], rel=1e-12)
