"""Carriageways, EN 1991-2 notional lanes and Load Model 1, and the
Fascicule 61 coefficients, through the Python surface."""
import math

import pytest

import tavo

WIDTH_TEXT = "carriageway chargeable width = {} m must be finite and > 0 (Fascicule 61 Titre II Art. 2.1)"
NO_LANE_TEXT = ("carriageway chargeable width = {} m yields no traffic lane (Fascicule 61 Titre II Art. 2.2: "
                "n = floor(width/3), with 5..6 m -> 2); a road carriageway is at least 3 m wide")


@pytest.fixture
def model():
    return tavo.Model()


# ---------------------------------------------------------------- lane division

@pytest.mark.parametrize("width, widths, centres", [
    (3.0, [3.0], [0.0]),
    (4.5, [4.5], [0.0]),
    (5.0, [2.5, 2.5], [-1.25, 1.25]),      # 5 <= w < 6: two lanes
    (5.5, [2.75, 2.75], [-1.375, 1.375]),
    (5.9, [2.95, 2.95], [-1.475, 1.475]),
    (6.0, [3.0, 3.0], [-1.5, 1.5]),         # floor(6/3), not the band
    (9.0, [3.0] * 3, [-3.0, 0.0, 3.0]),
    (10.5, [3.5] * 3, [-3.5, 0.0, 3.5]),
    (12.0, [3.0] * 4, [-4.5, -1.5, 1.5, 4.5]),
])
def test_fascicule_61_art_2_2_lane_division(model, width, widths, centres):
    c = model.add_carriageway([5, 2, 7], width)
    assert c.lane_count == len(widths)
    assert c.lane_widths == pytest.approx(widths, abs=1e-12)
    assert c.lane_centres == pytest.approx(centres, abs=1e-12)
    assert c.chargeable_width == width
    assert c.carried_bars == [5, 2, 7]


@pytest.mark.parametrize("width, text", [
    (0.0, WIDTH_TEXT.format("0")),
    (-1.0, WIDTH_TEXT.format("-1")),
    (math.nan, WIDTH_TEXT.format("NaN")),
    (math.inf, WIDTH_TEXT.format("inf")),
    (2.9, NO_LANE_TEXT.format("2.9")),       # no lane would load nothing without a word
    (2.5, NO_LANE_TEXT.format("2.5")),
    (5e-324, NO_LANE_TEXT.format("5e-324")),             # short, not 324 digits
    (1e12, "carriageway chargeable width = 1000000000000 m exceeds 200 m, the widest carriageway the lane "
           "division accepts; divide a wider deck into several carriageways"),
])
def test_add_carriageway_refuses_widths_without_lanes(model, width, text):
    with pytest.raises(ValueError) as e:
        model.add_carriageway([1], width)
    assert str(e.value) == text
    assert not getattr(e.value, "__notes__", None)


def test_add_carriageway_arguments(model):
    # The bridge class is read before the width is judged; `class` by position or unpacked.
    with pytest.raises(ValueError, match=r"^bridge class must be 1, 2 or 3 \(got 4\)$"):
        model.add_carriageway([1], -1.0, 4)
    with pytest.raises(ValueError, match=r"^bridge class must be 1, 2 or 3 \(got 0\)$"):
        model.add_carriageway([1], 10.0, **{"class": 0})
    assert model.add_carriageway(bars=(), chargeable_width=10, **{"class": 3}).lane_count == 3
    for kwargs, exc, param in [
        (dict(bars="12", chargeable_width=10.0), TypeError, "bars"),
        (dict(bars=[-1], chargeable_width=10.0), OverflowError, "bars"),
        (dict(bars=[1], chargeable_width="10"), TypeError, "chargeable_width"),
        (dict(bars=[1], chargeable_width=10.0, **{"class": 300}), OverflowError, "class"),
        (dict(bars=[1], chargeable_width=10.0, **{"class": -1}), OverflowError, "class"),
    ]:
        with pytest.raises(exc) as e:
            model.add_carriageway(**kwargs)
        assert e.value.__notes__ == [f"while processing '{param}'"]


def test_carriageway_is_independent_of_its_model(model):
    c = model.add_carriageway([99, 100], 10.5)  # bar ids are not checked
    model.add_node(0.0, 0.0, 0.0)
    del model
    assert (c.carried_bars, c.lane_count) == ([99, 100], 3)
    bars = c.carried_bars
    bars.append(1)
    assert c.carried_bars == [99, 100]  # getters hand out copies
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.Carriageway' instances$"):
        tavo.Carriageway()
    with pytest.raises(AttributeError):
        c.chargeable_width = 3.0


def test_add_carriageway_borrows_the_model_shared(model):
    class Width:
        def __init__(self, call):
            self.call = call

        def __float__(self):
            return self.call()

    # Inside another add_carriageway (shared borrow): allowed.
    inner = []
    outer = model.add_carriageway([1], Width(lambda: inner.append(model.add_carriageway([2], 6.0)) or 9.0))
    assert outer.lane_count == 3 and inner[0].lane_count == 2
    # Inside a builder that holds the model exclusively: refused.
    with pytest.raises(RuntimeError) as e:
        model.add_node(Width(lambda: model.add_carriageway([1], 9.0)), 0.0, 0.0)
    assert str(e.value) == "Already mutably borrowed"


def test_check_lane_count(model):
    c = model.add_carriageway([1], 10.5)
    assert c.check_lane_count(3) is None
    with pytest.raises(ValueError) as e:
        c.check_lane_count(requested=2)
    assert str(e.value) == (
        "lane count 2 contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of 10.5 m yields 3 lane(s) "
        "(n = floor(width/3), with 5..6 m -> 2); the count is derived, not chosen")
    with pytest.raises(OverflowError):
        c.check_lane_count(-1)


# ---------------------------------------------------------------- EN 1991-2 Load Model 1

@pytest.mark.parametrize("cls, width, expected", [
    # EN 1991-2 Table 4.2 (TS 300/200/100 kN per axle, UDL 9 / 2.5 kN/m2) with the
    # national-annex alphas; tonnage classes spread the UDL density over 3 m per lane.
    (1, 10.5, [(31.5, 300.0), (10.5, 200.0), (10.5, 100.0)]),
    (2, 10.5, [(0.7 * 9 * 3.5, 270.0), (8.75, 160.0), (8.75, 80.0)]),
    (4, 10.5, [(0.58 * 9 * 3, 96.0), (2.09 * 2.5 * 3, 96.0), (2.09 * 2.5 * 3, 48.0)]),
    (6, 5.5, [(0.21 * 9 * 3, 18.0), (0.76 * 2.5 * 3, 18.0)]),
    (1, 12.0, [(27.0, 300.0), (9.0, 200.0), (9.0, 100.0), (9.0, None)]),
])
def test_lm1_lane_loads(model, cls, width, expected):
    loads = model.add_carriageway([1], width).lm1_lane_loads(cls)
    assert len(loads) == len(expected)
    for (udl, axles), (e_udl, q) in zip(loads, expected):
        assert udl == pytest.approx(e_udl, abs=1e-12)
        if q is None:
            assert axles == []
        else:
            assert [o for o, _ in axles] == [0.0, 1.2]
            assert [w for _, w in axles] == pytest.approx([q, q], abs=1e-12)


TRAFFIC_CLASS_TEXT = ("EN 1991-2 traffic class must be 1, 2, 3 (EN/NF) or 4, 5, 6 (tonnage 19t/12t/3.5t) "
                      "(got {}); the class is required, with no default")
CLASS3_TEXT = ("traffic load system 'EN 1991-2 LM1 class 3' is not built in: its adjustment factors alpha_Q, "
               "alpha_q and beta are set by the National Annex, not here; give them yourself to InfluenceLine.lm1 "
               "(alpha_q, alpha_q_axle) and lm2 (beta_q), or give the lane loads to worst_placement_per_lane")


@pytest.mark.parametrize("method", ["lm1_lane_loads", "lm_alphas"])
@pytest.mark.parametrize("cls, exc, text", [
    (3, ValueError, CLASS3_TEXT),
    (0, ValueError, TRAFFIC_CLASS_TEXT.format(0)),
    (7, ValueError, TRAFFIC_CLASS_TEXT.format(7)),
    (256, OverflowError, None),
])
def test_traffic_class_is_required_design_data(model, method, cls, exc, text):
    c = model.add_carriageway([1], 10.5)
    with pytest.raises(exc) as e:
        getattr(c, method)(cls)
    if text:
        assert str(e.value) == text
    with pytest.raises(TypeError):
        getattr(c, method)()  # no default


@pytest.mark.parametrize("cls, alphas", [
    (1, (1.0, 1.0, 1.0, 1.2, 1.2, 0.8)), (2, (0.9, 0.8, 0.7, 1.0, 1.0, 0.8)),
    (4, (0.32, 0.48, 0.58, 2.09, 2.09, 0.56)), (5, (0.2, 0.3, 0.36, 1.3, 1.3, 0.36)),
    (6, (0.06, 0.09, 0.21, 0.76, 0.76, 0.15)),
])
def test_lm_alphas(model, cls, alphas):
    assert model.add_carriageway([1], 7.0).lm_alphas(**{"class": cls}) == alphas


# EN 1991-2 Table 4.1: w < 5.4: one 3 m lane, remaining w - 3; 5.4 <= w < 6: two
# lanes of w/2; w >= 6: int(w/3) lanes of 3 m, remaining w - 3 n.
@pytest.mark.parametrize("w, expected", [
    (3.0, (1, 3.0, 0.0)), (5.39, (1, 3.0, 5.39 - 3.0)), (5.4, (2, 2.7, 0.0)), (5.9, (2, 2.95, 0.0)),
    (6.0, (2, 3.0, 0.0)), (10.5, (3, 3.0, 1.5)), (11.9, (3, 3.0, 11.9 - 9.0)), (12.0, (4, 3.0, 0.0)),
])
def test_en_notional_lanes_table_4_1(w, expected):
    n, width, rest = tavo.en_notional_lanes(w)
    assert type(n) is int
    assert (n, width, rest) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("w", [2.99, math.nan, math.inf, 0.0])
def test_en_notional_lanes_below_a_lane(w):
    with pytest.raises(ValueError) as e:
        tavo.en_notional_lanes(w)
    assert str(e.value) == (
        f"EN 1991-2 carriageway roulable width = {'NaN' if w != w else 'inf' if w == math.inf else format(w, 'g')} m "
        "is below the smallest notional lane (3 m): outside the EC1-2 Table 4.1 / NF Tableau 1-1 domain "
        "(a road carriageway is >= 3 m)")


def test_en_notional_lanes_width_cap():
    assert tavo.en_notional_lanes(200.0) == (66, 3.0, pytest.approx(2.0))
    with pytest.raises(ValueError, match=r"^EN 1991-2 carriageway roulable width = 1000000000 m exceeds 200 m"):
        tavo.en_notional_lanes(1e9)


# ---------------------------------------------------------------- Fascicule 61

@pytest.mark.parametrize("l", [0.0, 5.0, 24.0, 100.0, 2000.0])
def test_al_magnitude_art_4_21(l):
    # A(l) = 230 + 36000 / (l + 12) kg/m2.
    assert tavo.al_magnitude(l) == pytest.approx((230 + 36000 / (l + 12)) / 1000, abs=1e-14)


def test_al_magnitude_named_values_and_refusals():
    assert tavo.al_magnitude(0) == 3.23
    assert tavo.al_magnitude(24) == pytest.approx(1.23, abs=1e-15)
    for l, shown in [(-5.0, "-5"), (-12.0, "-12"), (math.nan, "NaN"), (math.inf, "inf")]:
        with pytest.raises(ValueError) as e:
            tavo.al_magnitude(loaded_length=l)
        assert str(e.value) == f"loaded_length must be finite and >= 0 (got {shown})"


def A(l):
    return 0.23 + 36 / (12 + l)


@pytest.mark.parametrize("cls, lanes, l, v, expected", [
    (1, 2, 24, 3.5, 1.23),
    (1, 2, 24, 3.0, 1.23 * 3.5 / 3.0),
    (1, 3, 10, 3.5, 0.9 * A(10)),
    (1, 4, 10, 3.5, 0.75 * A(10)),
    (1, 9, 10, 3.5, 0.7 * A(10)),
    (2, 1, 10, 3.0, A(10)),
    (2, 2, 10, 3.5, 0.9 * A(10) * 3.0 / 3.5),
    (3, 1, 10, 2.75, 0.9 * A(10)),
    (3, 2, 30, 2.5, 0.8 * A(30) * 2.75 / 2.5),
    (1, 5, 200, 3.5, 0.36),  # 0.7 A(200) < 0.4 - 0.0002 x 200: the floor governs
])
def test_system_a_intensity(cls, lanes, l, v, expected):
    assert tavo.system_a_intensity(cls, lanes, l, v) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("args, exc, text", [
    ((2, 3, 10, 3), ValueError, "Fascicule 61 Titre II Art. 4.21 a1 has no cell for class Deuxieme with 3 "
                                "loaded lane(s) (empty cell - excluded by the class definition)"),
    ((1, 0, 10, 3), ValueError, "Fascicule 61 Titre II Art. 4.21 a1 has no cell for class Premiere with 0 "
                                "loaded lane(s) (empty cell - excluded by the class definition)"),
    ((3, 3, 10, 3), ValueError, None),
    ((4, 1, 10, 3), ValueError, "bridge class must be 1, 2 or 3 (got 4)"),
    ((1, 2, 24, 0.0), ValueError, "lane_width must be finite and > 0 (got 0)"),   # no silent zero
    ((1, 2, 24, -3.5), ValueError, "lane_width must be finite and > 0 (got -3.5)"),
    ((1, 2, -1.0, 3.5), ValueError, "loaded_length must be finite and >= 0 (got -1)"),
    ((256, 1, 10, 3), OverflowError, None),
    ((1, -1, 10, 3), OverflowError, None),
])
def test_system_a_intensity_refusals(args, exc, text):
    with pytest.raises(exc) as e:
        tavo.system_a_intensity(*args)
    if text:
        assert str(e.value) == text


@pytest.mark.parametrize("cls, files, bc", [
    (1, 0, None), (1, 1, 1.2), (1, 2, 1.1), (1, 3, 0.95), (1, 4, 0.8), (1, 5, 0.7), (1, 7, 0.7),
    (2, 1, 1.0), (2, 2, 1.0), (2, 3, None), (3, 1, 1.0), (3, 2, 0.8), (3, 3, None),
])
def test_coef_bc_art_5_22(cls, files, bc):
    assert tavo.coef_bc(cls, files) == bc


def test_coef_bt_art_5_42_and_class_errors():
    assert [tavo.coef_bt(c) for c in (1, 2, 3)] == [1.0, 0.9, None]
    for call in (lambda: tavo.coef_bt(4), lambda: tavo.coef_bc(0, 1)):
        with pytest.raises(ValueError, match=r"^bridge class must be 1, 2 or 3 \(got [04]\)$"):
            call()
    with pytest.raises(OverflowError) as e:
        tavo.coef_bc(256, 1)
    assert e.value.__notes__ == ["while processing 'class'"]
    with pytest.raises(OverflowError) as e:
        tavo.coef_bc(1, -1)
    assert e.value.__notes__ == ["while processing 'files'"]


@pytest.mark.parametrize("l, g, s, delta", [
    (20, 100, 50, 1 + 0.08 + 0.6 / 9),
    (20, 100, 0, 1 + 0.08),        # no system-B load: no live term
    (30, 0, 10, 1 + 0.4 / 7 + 0.6),
    (5, 40, 60, 1 + 0.4 / 2 + 0.6 / (1 + 4 * 40 / 60)),
])
def test_coef_majoration_dynamique_art_5_5(l, g, s, delta):
    assert tavo.coef_majoration_dynamique(l, g, s) == pytest.approx(delta, abs=1e-14)


@pytest.mark.parametrize("args, text", [
    ((-5, 100, 50), "span_l must be finite and > 0 (got -5)"),
    ((0, 100, 50), "span_l must be finite and > 0 (got 0)"),
    ((20, -1, 50), "dead_g must be finite and >= 0 (got -1)"),
    ((20, 1, math.nan), "live_s must be finite and >= 0 (got NaN)"),
])
def test_coef_majoration_dynamique_refuses_nonsense(args, text):
    with pytest.raises(ValueError) as e:
        tavo.coef_majoration_dynamique(*args)
    assert str(e.value) == text


def test_courbon_shares_balance_the_load():
    assert tavo.courbon_coefficient([-3, 0, 3], 1.5, 2) == pytest.approx(1 / 3 + 0.25, abs=1e-15)
    assert tavo.courbon_coefficient((2.0, 2.0, 2.0, 2.0), 1.0, 1) == 0.25
    xs = [-4.5, -1.0, 2.0, 5.5]
    mean = sum(xs) / len(xs)
    for e in (0.0, 1.5, -2.0):
        k = [tavo.courbon_coefficient(xs, e, i) for i in range(len(xs))]
        assert sum(k) == pytest.approx(1.0, abs=1e-14)
        assert sum(ki * (x - mean) for ki, x in zip(k, xs)) == pytest.approx(e, abs=1e-13)


@pytest.mark.parametrize("args, text", [
    (([-3, 0, 3], 1.5, 3), "beam_index 3 is out of range for 3 beam offset(s) in beam_x"),
    (([], 0.0, 0), "beam_index 0 is out of range for 0 beam offset(s) in beam_x"),
    (([0.0, math.nan], 0.0, 0), "beam_x must be finite (got NaN)"),
    (([0.0, 1.0], math.inf, 0), "load_e must be finite (got inf)"),
])
def test_courbon_refuses_instead_of_returning_zero(args, text):
    with pytest.raises(ValueError) as e:
        tavo.courbon_coefficient(*args)
    assert str(e.value) == text


def test_psi_frequent_and_constants():
    assert tavo.psi_frequent() == (0.4, 0.75, 0.75)
    assert tavo.psi_frequent() is not tavo.psi_frequent()
    assert tavo.EXCEPTIONAL_CONVOY_FACTOR == 1.1
    assert tavo.DELTA_CAP_THIRD_CLASS_DECK == 1.4
