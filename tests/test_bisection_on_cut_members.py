"""The buckling bisection on members cut into bars, each bar near or far
from buckling loads of its own: a bent plane keeps the leading interior
modes that its member needs up to the top of the search's bracket (two far
below its own loads, four nearer, all of them close), and under a constant
case its member's share of the load is the constant case's plus the
multiplier's share of the variable one's, pushing or pulling. Where two
loads nearly coincide the search still ends at the lower. Oracles: the
columns' closed forms."""
import math

import pytest

import tavo
from test_members_bend_on_their_own import A, E, I, L, NU, RHO, TAN_ROOTS, column

EULER = {  # ends: the first critical load in units of E I / L^2
    "pinned": math.pi ** 2,
    "cantilever": (math.pi / 2) ** 2,
    "fixed-pinned": TAN_ROOTS[0] ** 2,
}

# id: (ends, bars, the share of the critical load a constant case pushes
# with (negative: pulls), None without one). A bar of length l under P is at
# lambda nu = P l^2 / (4 pi^2 E I) of its own clamped load: 6e-5 and 1e-3
# keep two modes, 0.016 four, 0.064 to 0.5 six or eight. Nearly all constant,
# the variable case alone would leave the two bars at 4e-3, where two modes
# err by 1e-6: the constant case's share keeps six.
CASES = {
    "pinned, 64 bars": ("pinned", 64, None),
    "pinned, 4 bars": ("pinned", 4, None),
    "cantilever, 8 bars": ("cantilever", 8, None),
    "cantilever, 2 bars": ("cantilever", 2, None),
    "pinned, 2 bars, nearly all of it constant": ("pinned", 2, 0.96),
    "fixed-pinned, 2 bars, half of it constant": ("fixed-pinned", 2, 0.5),
    "pinned, one bar, three quarters of it constant": ("pinned", 1, 0.75),
    "pinned, one bar, under a constant pull": ("pinned", 1, -0.5),
}


@pytest.mark.parametrize("case", CASES)
def test_the_bisection_on_a_cut_column_finds_its_closed_form(case):
    ends, bars, share = CASES[case]
    m, top = column(ends, n=bars)
    pcr = EULER[ends] * E * I / L ** 2
    if share is None:
        lam = m.buckling_lambda_bisection(0)
        want = pcr
    else:
        # The constant case pushes share Pcr, the variable one a tenth of
        # the rest: the column buckles at lambda = 10.
        m.load_case("constant").nodal_force(top, fx=-share * pcr)
        m.load_case("variable").nodal_force(top, fx=-(1.0 - share) * pcr / 10.0)
        lam = m.buckling_lambda_bisection(var_case=2, cte_case=1)
        want = 10.0
    assert lam > 0.0
    assert lam == pytest.approx(want, rel=1e-9)


@pytest.mark.parametrize("longer", [0.0, 1e-7, 1e-4])
def test_the_bisection_between_two_nearly_equal_columns_finds_the_lower_load(longer):
    """Two pinned columns side by side, one bar each (both bent on their own),
    the second longer by `longer` of L: their loads lie closer than the
    bracket at which the search aims at the Rayleigh quotient of its mode,
    which then mixes both columns and falls short; the bisection must still
    end at the longer column's load, not at the quotient."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
    push = m.load_case("push")
    for k, length in enumerate((L, L * (1.0 + longer))):
        foot, head = m.add_node(10.0 * k, 0.0, 0.0), m.add_node(10.0 * k, length, 0.0)
        m.add_bar(foot, head, sec, mat)
        m.support(foot, "dx dy")
        m.support(head, "dx")
        push.nodal_force(head, fy=-1.0)
    lam = m.buckling_lambda_bisection(0)
    assert lam > 0.0
    assert lam == pytest.approx(EULER["pinned"] * E * I / (L * (1.0 + longer)) ** 2, rel=1e-11)
