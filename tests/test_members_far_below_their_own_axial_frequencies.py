"""Past the dense path, a member drawn as one bar that the range's top
leaves far below its own axial or torsional frequencies takes only the few
interior modes that hold its frequencies there: the frequencies and the
effective masses stay the wave equation's. Oracles: a rod or shaft fixed at
its origin and free at its tip, (2k - 1) pi c / 2L, its first mode carrying
8 / pi^2 of its mass."""
import math

import numpy as np
import pytest

import tavo

E, NU, RHO = 1e9, 0.3, 7850.0
G = E / (2 * (1 + NU))
A = 2e-2
BENT = 10.0  # the bars' own bending far above the range
# (ix, ipol): the shafts twist slowly; the rods' twist, clamped between
# their held nodes, lies above their axial range.
TORSION = {"axial": (1e-2, 1e-4), "twist": (1e-4, 1e-2)}
C = math.sqrt(E / RHO)


def speeds(motion):
    """The speeds of the waves along the members: (free one, held one)."""
    ix, ipol = TORSION[motion]
    ct = math.sqrt(G * ix / (RHO * ipol))
    return (C, ct) if motion == "axial" else (ct, C)
LONGEST, SPREAD, MEMBERS = 18.0, 30.0, 20
# Short shafts free in twist alone, of a stiff light material: they bring
# the model past the dense path and stay on their end values, their own
# frequencies far above the range.
PAD, PAD_LENGTH = 1000, 0.5


def members(motion):
    """MEMBERS members of lengths LONGEST down to LONGEST / SPREAD along X,
    fixed at their origin, free at their tip in `motion` ("axial": dx,
    "twist": rx) alone, each drawn as one bar; and the padding shafts.
    (model, lengths)"""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    ix, ipol = TORSION[motion]
    sec = m.add_section(sx=A, iz=BENT, iy=BENT, ix=ix, ipol=ipol)
    pad = m.add_section(sx=A, iz=BENT, iy=BENT, ix=1e-2, ipol=1e-4)
    stiff = m.add_material(1e13, nu=NU, rho=1.0)
    lengths = LONGEST * SPREAD ** (-np.arange(MEMBERS) / (MEMBERS - 1))
    free = "dx" if motion == "axial" else "rx"
    held = " ".join(w for w in ("dx", "dy", "dz", "rx", "ry", "rz") if w != free)
    for k, length in enumerate(lengths):
        a, b = m.add_node(0.0, 10.0 * k, 0.0), m.add_node(length, 10.0 * k, 0.0)
        m.add_bar(a, b, sec, mat)
        m.support(a, "dx dy dz rx ry rz")
        m.support(b, held)
    for k in range(PAD):
        a, b = m.add_node(0.0, -1.0 - k, 0.0), m.add_node(PAD_LENGTH, -1.0 - k, 0.0)
        m.add_bar(a, b, pad, stiff)
        m.support(a, "dx dy dz rx ry rz")
        m.support(b, "dx dy dz ry rz")
    return m, lengths


@pytest.mark.parametrize("motion", ["axial", "twist"])
def test_members_of_one_bar_far_below_their_own_frequencies_keep_the_wave_equations(motion):
    """The range's top puts the members between 1e-2 and several times
    their first clamped frequency: the longest take the full set of
    interior modes, the shortest a few; the other motion, held at both
    ends, lies above. Every frequency is a member's
    closed form to parts in 1e12 (the fewest modes at their limit err by
    parts in 1e11 of omega^2)."""
    m, lengths = members(motion)
    c, held = speeds(motion)
    r = m.modal_analysis()
    got = np.array(r.omegas())
    # Free at the tip in the motion, clamped at both ends in the other.
    own = np.concatenate([(2 * k - 1) * math.pi * c / (2 * lengths) for k in (1, 2, 3)]
                         + [k * math.pi * held / lengths for k in (1, 2)])
    want = own[own < got[-1] * (1 - 1e-9)]
    assert np.all(got > 0) and len(want) >= 16
    # Each is among the modes (the members' own bending between their held
    # nodes lies among them).
    assert max(np.min(np.abs(got / w - 1)) for w in want) < 1e-11
    # The fixture reaches the members both far below and near their own
    # first clamped omega^2, mu_1 = (pi c / L)^2, at the range's top.
    x = (got[-1] * lengths / (math.pi * c)) ** 2
    assert x.min() < 0.05 and x.max() > 4.0
    if motion == "axial":
        # Each member's first mode carries 8 / pi^2 of its mass along X.
        first = math.pi * c / (2 * lengths)
        at = [int(np.argmin(np.abs(got / w - 1))) for w in first if w < got[-1]]
        assert len(at) >= 10
        meff = np.array(r.effective_mass(0))[at]
        assert np.max(np.abs(meff / (8 / math.pi ** 2 * RHO * A * lengths[:len(at)]) - 1)) < 1e-9
        assert np.all(np.abs(np.array(r.participation(0))[at]) > 0.0)
