"""The buckling bisection on a member cut into hundreds of short bars: the
bending terms grow as 1/l^3 while the buckling energy does not, so near the
critical load the pencil's lowest eigenvalue is a part in 1e10 or less of its
largest and rounding decides the LDLT pivots' signs within parts in 1e7 or
1e6 of the load (either side). The search must still end at the load past
which the member is unstable. Oracles: Greenhill's load of a pier under its
own weight, Euler's loads of a column under an end load (the closed forms),
and buckling_loads' first multiplier on the same model."""
import math

import pytest

from test_bisection_on_cut_members import EULER
from test_members_bend_on_their_own import E as COLUMN_E, I as COLUMN_I, L, column
from test_piers_cut_fine_buckle_under_their_weight import E, GREENHILL, H, I, W, pier

BARS = 400


def pier_model(supports):
    return pier(BARS, supports)


def column_model(ends):
    return column(ends, n=BARS)[0]


# id: (model builder, its argument, the closed form or None)
CASES = {
    "pier, cantilever": (pier_model, "cantilever", GREENHILL * E * I / H ** 2 / W),
    "pier, pinned": (pier_model, "pinned", None),
    "pier, fixed-pinned": (pier_model, "fixed-pinned", None),
    "column, pinned": (column_model, "pinned", EULER["pinned"] * COLUMN_E * COLUMN_I / L ** 2),
    "column, cantilever": (column_model, "cantilever", EULER["cantilever"] * COLUMN_E * COLUMN_I / L ** 2),
}


@pytest.mark.parametrize("case", CASES)
def test_the_bisection_on_a_member_of_400_bars_finds_its_critical_load(case):
    build, arg, closed_form = CASES[case]
    m = build(arg)
    lam = m.buckling_lambda_bisection(0)
    first = m.buckling_loads(0)[0]
    # Positive: the weight and the end load compress the member.
    assert lam > 0.0 and first > 0.0
    assert lam == pytest.approx(first, rel=1e-9)
    if closed_form is not None:
        assert lam == pytest.approx(closed_form, rel=1e-9)
