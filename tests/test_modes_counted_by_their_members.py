"""Past the dense path, the modes of a structure whose bars are left on their
end values are counted against their members' own count (Wittrick and
Williams): the negative pivots of K - omega^2 M with each plane's condensed
interior motion, and the members' clamped own frequencies below omega. A
count that disagrees with the list solves again or refuses; one that is
wrong refuses a sound list. Here a 3D Warren truss bridge of pinned members
(bench/truss_modes.py's kind, six panels), its deck's mass lumped on the
bottom joints, whose chords or floor beams stretch at the top of the range
between the bending planes' reach (1e-3 of their own omega^2) and the
stretching and twist's own (5e-3): the count runs there, and must agree.
"""
import math

import numpy as np
import pytest

import tavo
from _builders import warren_truss_script

PANELS = 6
DECK = 2000.0  # kg lumped on each bottom joint
E, RHO = 2.1e11, 7850.0
SOFT = 1e-2  # N m/rad on the bearings' rotations: the free turns' limit


@pytest.fixture(scope="module")
def truss():
    ns = {"tavo": tavo}
    exec(warren_truss_script(), ns)
    return ns["truss"]


def omegas(truss, per, rotations, springs=False):
    m, bottom = truss(PANELS, per, rotations, RHO)
    if springs:
        # The bottom joints run along each chord: the bearings are the ends.
        for b in (bottom[0], bottom[PANELS], bottom[PANELS + 1], bottom[-1]):
            m.elastic_support(b, krx=SOFT, kry=SOFT, krz=SOFT)
    r = m.modal_analysis([(b, [DECK, DECK, DECK, 0.0, 0.0, 0.0]) for b in bottom])
    return np.array(r.omegas())


# (rotations the bearings hold, bars a member, the oracle, its tolerance).
# Held turns, one bar a member: the same truss cut into four bars a member.
# Free turns (the joints turn with their bars' twist alone, set apart from
# the mass), cut in two: the same truss with the bearings' rotations on soft
# springs, whose six turns of vanishing frequency drop out and whose
# stiffness shifts the rest by parts in 1e6. The count there sets the turns
# apart from the members' interior twist as the modes do: left in, it
# counted four modes too many at the last and refused the list.
# Free turns, one bar a member: the 6 m floor beams' twist spins with the
# joints, and the range reaches past half its own omega^2, where the modes
# keep it on its end values; they came out 1e-3 high in the first mode and
# 6 % in higher ones against the truss cut in four or on springs. The count
# takes that twist's interior modes exactly (195 against the 193 found) and
# the list is refused at once, naming the cause: no more modes mend it.
CASES = [
    ("rx ry rz ", 1, "cut in four", 1e-6),
    ("", 2, "soft springs", 1e-5),
    ("", 1, "refused", None),
]


@pytest.mark.parametrize("rotations, per, oracle, tol", CASES,
                         ids=["held turns, one bar", "free turns, cut in two", "free turns, one bar"])
def test_a_truss_bridge_counted_past_the_stretch_reach_keeps_every_mode(truss, rotations, per, oracle, tol):
    if oracle == "refused":
        with pytest.raises(ValueError, match=r"the members' own count of modes up to [0-9.]+ rad/s \(195\) "
                                             r"disagrees with the 193 modes found there: a bar's twist turns with joints "
                                             r"that its torsion alone holds"):
            omegas(truss, per, rotations)
        return
    got = omegas(truss, per, rotations)
    if oracle == "cut in four":
        want = omegas(truss, 4, rotations)
    else:
        want = omegas(truss, per, rotations, springs=True)
        turns = int(np.sum(want < 1e-2 * got[0]))
        assert turns == 6
        want = want[turns:]
    # The fixture's point: at the last mode a bar stretches between the
    # bending planes' reach and its own (chords 5 m, floor beams 6 m, webs
    # 5.15 m, cut into `per`), where the count did not run before.
    c = math.sqrt(E / RHO)
    shares = [(got[-1] / (math.pi / (length / per) * c)) ** 2 for length in (5.0, 6.0, math.hypot(2.5, 4.5))]
    assert any(1.01e-3 < x <= 5e-3 for x in shares), shares
    # Every mode up to the last is there, none extra, in order.
    n = min(len(got), len(want))
    assert n >= 190
    assert np.all(got > 0.0)
    assert got[:n] == pytest.approx(want[:n], rel=tol)
