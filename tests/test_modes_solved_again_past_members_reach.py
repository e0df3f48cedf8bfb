"""A modal range that passes the own stretching or twist of members left on
their end values is solved again with those members moving on their own.
The sparse path stops the first solve as soon as its modes pass such a
member, and the members' count of modes bounds the top the range is bound
to reach, so that the second pencil takes every member the range passes:
whether the range then ends by the rigid frequency (33 Hz) or sooner by
the mass target (the bound takes members the range does not reach, which
then move on their own without need), the modes are those of the truss
cut finer. Oracle: the same pinned space truss drawn two bars a member."""
import numpy as np
import pytest

import tavo
from _builders import warren_truss_script

DECK = 2e4  # kg on each bottom joint: 90 % of every direction's mass by 47 modes


@pytest.fixture(scope="module")
def truss():
    ns = {"tavo": tavo}
    exec(warren_truss_script(), ns)
    return ns["truss"]


# (lumped deck, the mode count both drawings end at, agreement of the
# frequencies). Without the deck the range ends by the rigid frequency
# among near-equal bracing modes, whose one-bar and cut drawings stay parts
# in 1e8 apart.
RANGES = {
    "ends by the rigid frequency": (0.0, 126, 1e-7),
    "ends by the mass target": (DECK, 47, 1e-9),
}


@pytest.mark.parametrize("deck, count, agree", RANGES.values(), ids=list(RANGES))
def test_a_range_passing_members_own_twist_has_the_modes_of_the_truss_cut_finer(truss, deck, count, agree):
    results = {}
    for per in (1, 2):
        m, bottom = truss(4, per, "rx ry rz ")
        masses = [(b, [deck, deck, deck, 0.0, 0.0, 0.0]) for b in bottom] if deck else []
        results[per] = (m.modal_analysis(masses), m)
    one, two = results[1][0], results[2][0]
    assert one.n_modes() == two.n_modes() == count
    w1, w2 = np.array(one.omegas()), np.array(two.omegas())
    assert w1[0] > 0 and np.all(np.diff(w1) >= 0)
    assert np.max(np.abs(w1 / w2 - 1)) < agree
    # The modes move the same share of each direction's mass (the truss's
    # participations, one bar against two, agree to parts in 1e4 of it).
    for d in range(3):
        assert np.all(np.array(one.effective_mass(d)) >= 0.0)
        assert one.cumulative_ratio(d)[-1] > 0.6
        assert one.cumulative_ratio(d)[-1] == pytest.approx(two.cumulative_ratio(d)[-1], abs=1e-3)
    if not deck:
        # The frequencies alone come from the same range.
        assert results[1][1].modal_frequencies() == pytest.approx(list(w1), rel=1e-12)
