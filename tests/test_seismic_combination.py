"""Modal combination rules (SRSS, CQC, double sum, ten percent) and directional
rules (SRSS, Newmark 30 %)."""
import math

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import tavo

DAMPING = ">= 0 and < 1, a fraction of critical damping (5 % is 0.05)"


def der_kiureghian_rho(wi, wj, xi):
    r = wi / wj
    return 8 * xi**2 * (1 + r) * r**1.5 / ((1 - r * r) ** 2 + 4 * xi**2 * r * (1 + r) ** 2)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: tavo.srss([3, 4]), 5.0),
        (lambda: tavo.srss([]), 0.0),
        (lambda: tavo.combine_directional_srss([3, 4]), 5.0),
        (lambda: tavo.combine_directional_srss(()), 0.0),
        (lambda: tavo.cqc([3, 4], [10, 10], 0.05), 7.0),
        (lambda: tavo.cqc([3, 4], [10, 10], 0.0), 7.0),
        (lambda: tavo.cqc([3, -4], [10, 10], 0.05), 1.0),
        (lambda: tavo.cqc([3, 4], [10, 11], 0.0), 5.0),
        (lambda: tavo.cqc([], [], 0.05), 0.0),
        # Rigid modes correlate fully with each other, not with flexible ones.
        (lambda: tavo.cqc([3, 4, 12], [0, 0, 10], 0.05), math.sqrt(49 + 144)),
        (lambda: tavo.combine_ten_percent([3, 4], [10, 11]), 7.0),
        (lambda: tavo.combine_ten_percent([3, 4], [11, 10]), 7.0),
        (lambda: tavo.combine_ten_percent([3, 4], [10, 11.5]), 5.0),
        (lambda: tavo.combine_ten_percent([3, 4], [0, 0]), 5.0),
        (lambda: tavo.combine_ten_percent([3, 4], [1.0, 1.1]), 5.0),  # 0.10000000000000009 > 0.1
        (lambda: tavo.combine_ten_percent([], []), 0.0),
        (lambda: tavo.combine_double_sum([3, 4], [10, 12], [0.05, 0.05], 0.0), 5.0),
        (lambda: tavo.combine_double_sum([3, 4], [10, 12], [0.05, 0.05], -2.0), 5.0),
        (lambda: tavo.combine_double_sum([3, 4], [10, 10], [0.05, 0.05], 0.0), 7.0),
        (lambda: tavo.combine_directional_30pct([1, 2, 3]), 3.9),
        (lambda: tavo.combine_directional_30pct([-3, 1]), 3.3),
        (lambda: tavo.combine_directional_30pct([]), 0.0),
    ],
)
def test_reference_values(call, expected):
    assert call() == pytest.approx(expected, rel=1e-14, abs=1e-300)


@pytest.mark.parametrize("scale", [1e300, 1e-300, 2.0**1000, 1e308, 5e-324])
@pytest.mark.parametrize(
    "rule",
    [
        lambda v: tavo.srss(v),
        lambda v: tavo.combine_directional_srss(v),
        lambda v: tavo.cqc(v, [10, 10.5, 30], 0.05),
        lambda v: tavo.combine_ten_percent(v, [10, 10.5, 30]),
        lambda v: tavo.combine_double_sum(v, [10, 10.5, 30], [0.05] * 3, 20.0),
    ],
)
def test_rules_scale_with_the_responses(rule, scale):
    # Every rule is homogeneous of degree one: responses near the ends of
    # the double range combine to the scaled value, never to inf or 0.
    unit = [0.6, -0.8, 0.25]
    expected = rule(unit) * scale
    got = rule([x * scale for x in unit])
    assert math.isfinite(got)
    assert got == pytest.approx(expected, rel=1e-12 if scale > 1e-300 else 0.5)


def test_cqc_uses_der_kiureghian_correlation():
    rho = der_kiureghian_rho(10.0, 11.0, 0.05)
    assert round(rho, 4) == 0.5232
    for vals in ([1.0, 1.0], [2.0, -0.5]):
        expected = math.sqrt(vals[0] ** 2 + vals[1] ** 2 + 2 * rho * vals[0] * vals[1])
        assert tavo.cqc(vals, [10.0, 11.0], 0.05) == pytest.approx(expected, rel=1e-14)
        assert tavo.cqc(vals[::-1], [11.0, 10.0], 0.05) == pytest.approx(expected, rel=1e-14)


def test_double_sum_follows_rg_1_92():
    vals, w, xi, td = [2.0, -1.5, 0.7], [10.0, 12.0, 30.0], [0.05, 0.03, 0.05], 10.0
    s = 0.0
    for i in range(3):
        for j in range(3):
            wdi, wdj = w[i] * math.sqrt(1 - xi[i] ** 2), w[j] * math.sqrt(1 - xi[j] ** 2)
            xpi, xpj = xi[i] + 2 / (td * w[i]), xi[j] + 2 / (td * w[j])
            eps = (wdi - wdj) / (xpi * w[i] + xpj * w[j])
            s += vals[i] * vals[j] / (1 + eps * eps)
    assert tavo.combine_double_sum(vals, w, xi, td) == pytest.approx(math.sqrt(s), rel=1e-13)


finite = st.floats(min_value=-1e3, max_value=1e3, allow_nan=False)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(finite, st.floats(min_value=0.5, max_value=100.0)), min_size=1, max_size=6),
       st.floats(min_value=0.0, max_value=0.5))
@example(modes=[(1.0, 1.0)], xi=2.6462857567355726e-158)  # xi squared is subnormal
def test_cqc_bounds_and_full_correlation(modes, xi):
    """rho lies in [0, 1] with a unit diagonal, so CQC never exceeds the absolute
    sum; modes of identical frequency are fully correlated and give |sum v|."""
    vals = [v for v, _ in modes]
    omegas = [w for _, w in modes]
    c = tavo.cqc(vals, omegas, xi)
    assert c >= 0.0
    assert c <= sum(abs(v) for v in vals) * (1 + 1e-12) + 1e-12
    same = tavo.cqc(vals, [omegas[0]] * len(vals), xi)
    assert same == pytest.approx(abs(sum(vals)), rel=1e-9, abs=1e-9)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.cqc([1, 2, 3], [10, 11], 0.05), "cqc: omegas (len 2) must have the same length as vals (len 3)"),
        (lambda: tavo.combine_double_sum([1, 2], [10, 11], [0.05], 5.0),
         "combine_double_sum: omegas and xis must match vals length"),
        (lambda: tavo.combine_double_sum([1], [10, 11], [0.05], 5.0),
         "combine_double_sum: omegas and xis must match vals length"),
        (lambda: tavo.combine_ten_percent([1, 2], [10]), "combine_ten_percent: omegas must match vals length"),
        # Values the rules leave unchecked would come out as NaN or be skipped.
        (lambda: tavo.srss([1.0, float("nan")]), "srss: vals[1] must be finite (got NaN)"),
        (lambda: tavo.combine_directional_30pct([float("nan"), 1.0]),
         "combine_directional_30pct: per_direction[0] must be finite (got NaN)"),
        (lambda: tavo.combine_directional_srss([math.inf]),
         "combine_directional_srss: per_direction[0] must be finite (got inf)"),
        (lambda: tavo.cqc([1, 2], [10, -11], 0.05), "cqc: omegas[1] must be finite and >= 0 (got -11)"),
        (lambda: tavo.cqc([1, 2], [10, 11], float("nan")),
         "cqc: xi (modal damping ratio, no default: EN 1998-1 4.3.3.3.2(3)) must be finite and " + DAMPING + " (got NaN)"),
        (lambda: tavo.cqc([1, 2], [10, 11], -0.05),
         "cqc: xi (modal damping ratio, no default: EN 1998-1 4.3.3.3.2(3)) must be finite and " + DAMPING +
         " (got -0.05)"),
        (lambda: tavo.combine_double_sum([1, 2], [10, 11], [0.05, float("nan")], 5.0),
         "combine_double_sum: xis[1] must be finite and " + DAMPING + " (got NaN)"),
        (lambda: tavo.combine_double_sum([1, 2], [10, 11], [0.05, 0.05], float("nan")),
         "combine_double_sum: t_d (strong-motion duration, US NRC RG 1.92) must not be NaN"),
        (lambda: tavo.combine_ten_percent([1, 2], [10, float("nan")]),
         "combine_ten_percent: omegas[1] must be finite and >= 0 (got NaN)"),
    ],
)
def test_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: tavo.srss("12"), "vals"),
        (lambda: tavo.cqc([1], [10], "x"), "xi"),
        (lambda: tavo.cqc([1], ["a"], 0.05), "omegas"),
        (lambda: tavo.combine_double_sum([1], [10], None, 1.0), "xis"),
        (lambda: tavo.combine_directional_30pct(3.0), "per_direction"),
    ],
)
def test_conversion_failures_name_the_parameter(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]
