"""Rail load models, dynamic factors and the road vehicle library as Python
sees them: (axles, segments) patterns, exact code values and refusals."""
import math

import pytest

import tavo


def mirror(axles, segments):
    """A front-first published table turned to drive towards +x: front axle at
    the largest offset, reference at the rear end."""
    ends = [0.0] + [a for a, _ in axles] + [s + l for s, l, _ in segments] + [s for s, _, _ in segments]
    length = max(ends) - min(ends)
    return (
        sorted((round(length - o, 9), w) for o, w in axles),
        sorted((round(length - s - l, 9), l, t) for s, l, t in segments),
    )


def rounded(pattern):
    axles, segments = pattern
    return (
        sorted((round(o, 9), w) for o, w in axles),
        sorted((round(s, 9), l, t) for s, l, t in segments),
    )


# Published tables, front axle first (Fascicule 61 Titre II; 1982/83 convoy
# types; EN 1991-2 LM3 vehicles), in tonnes.
PUBLISHED = [
    ("bc_truck", tavo.bc_truck, [(0, 6), (4.5, 12), (6.0, 12)], []),
    ("bt_tandem", tavo.bt_tandem, [(0, 16), (1.35, 16)], []),
    ("br_wheel", tavo.br_wheel, [(0, 10)], []),
    ("mc80", tavo.mc80, [], [(0, 4.9, 72)]),
    ("me80", tavo.me80, [(0, 22), (1.5, 22)], []),
    ("mc120", tavo.mc120, [], [(0, 6.1, 110)]),
    ("me120", tavo.me120, [(0, 33), (1.8, 33)], []),
    ("convoi_d", tavo.convoi_d, [], [(0, 11, 140), (19, 11, 140)]),
    ("convoi_e", tavo.convoi_e, [], [(0, 15, 200), (33, 15, 200)]),
    ("C2", lambda: tavo.convoi_type("C2"), [(0, 7), (2.75, 12.75), (4.1, 12.75)], [(6.825, 7.75, 87.5)]),
    ("E3F2", lambda: tavo.convoi_type("e3.f2"), [], [(0, 12.4, 188), (24, 12.4, 188)]),
    ("C1", lambda: tavo.special_vehicle_pattern("C1")[:2], [(0, 6), (2.75, 12), (4.1, 12)], [(8.325, 7.75, 64)]),
    ("VS48", lambda: tavo.special_vehicle_pattern("vs 48 grue")[:2],
     [(0, 24), (1.65, 24), (3.68, 24), (5.33, 24)], []),
]


@pytest.mark.parametrize("name, make, axles, segments", PUBLISHED, ids=[p[0] for p in PUBLISHED])
def test_library_vehicle_is_published_one_driving_front_first(name, make, axles, segments):
    pattern = make()
    assert isinstance(pattern, tuple) and len(pattern) == 2
    assert all(type(a) is tuple and len(a) == 2 for a in pattern[0])
    assert all(type(s) is tuple and len(s) == 3 for s in pattern[1])
    assert rounded(pattern) == mirror(axles, segments)
    if axles:  # the published front axle leads
        lead = max(pattern[0])
        assert lead[1] == axles[0][1]


def test_bc_truck_reads_its_article():
    assert tavo.bc_truck() == ([(0.0, 12.0), (1.5, 12.0), (6.0, 6.0)], [])
    assert "art. 5.21" in tavo.bc_truck.__doc__


@pytest.mark.parametrize("asked, used", [(None, 10.5), (10.5, 10.5), (3.0, 10.5), (12.0, 12.0),
                                         (math.nan, 10.5), (-math.inf, 10.5)])
def test_bc_convoy_front_axles_at_least_one_truck_apart(asked, used):
    axles, segments = tavo.bc_convoy() if asked is None else tavo.bc_convoy(asked)
    assert segments == []
    truck = tavo.bc_truck()[0]
    assert axles[:3] == truck
    assert axles[3:] == [(o + used, w) for o, w in truck]


def test_bc_convoy_refuses_an_infinite_distance():
    with pytest.raises(ValueError, match=r"^front_axle_distance must be finite \(got inf\)$"):
        tavo.bc_convoy(math.inf)
    with pytest.raises(TypeError) as e:
        tavo.bc_convoy("12")
    assert e.value.__notes__ == ["while processing 'front_axle_distance'"]


def test_wheel_patterns_split_each_axle_on_two_wheels():
    assert tavo.bt_tandem_wheels() == [(0.0, -1.0, 8.0), (0.0, 1.0, 8.0), (1.35, -1.0, 8.0), (1.35, 1.0, 8.0)]
    wheels = tavo.bc_truck_wheels()
    assert len(wheels) == 6
    by_axle = {}
    for dx, dy, load in wheels:
        assert dy in (-1.0, 1.0)
        by_axle[dx] = by_axle.get(dx, 0.0) + load
    assert sorted(by_axle.items()) == tavo.bc_truck()[0]


@pytest.mark.parametrize("name", ["C1", "VS_48_GRUE", "d 2f1", "x"])
def test_convoi_type_refusal_shows_the_name_as_given(name):
    with pytest.raises(ValueError) as e:
        tavo.convoi_type(name)
    assert str(e.value) == f"unknown convoy-type '{name}' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"


def test_convoi_type_and_special_vehicle_share_geometry():
    for name in ["C2", "D2F1", "D3F1", "D3F2", "E2F1", "E3F1", "E3F2"]:
        assert tavo.convoi_type(name.lower()) == tavo.special_vehicle_pattern(name)[:2]
    assert tavo.convoi_type("d2.f1") == ([], [(0.0, 21.7, 245.0)])


@pytest.mark.parametrize("name, total", [("vs_48_grue", 96.0), ("vs48", 96.0), ("Grue_48", 96.0),
                                         ("e3.f2", 376.0), ("C1", 94.0), ("c.2", 120.0), ("D3 F2", 250.0)])
def test_special_vehicle_totals(name, total):
    axles, blocks, t = tavo.special_vehicle_pattern(name)
    assert t == pytest.approx(total, abs=1e-12)
    assert t == pytest.approx(sum(w for _, w in axles) + sum(b[2] for b in blocks), abs=1e-12)


def test_special_vehicle_refusal_shows_the_name_as_given():
    with pytest.raises(ValueError) as e:
        tavo.special_vehicle_pattern("vs-48")
    assert str(e.value) == (
        "unknown LM3 special vehicle 'vs-48'; expected one of C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE "
        "(the vehicle is required, with no default)")


# ---------------------------------------------------------------- rail

L_PHI = "l_phi must be finite and > 0 and <= 2000 m, the determinant length of EN 1991-2 Table 6.2 (got "
ALPHA_TEXT = ("LM71/SW0 classification factor alpha = {} is not one of the EN 1991-2 §6.3.2(3)P values "
              "0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)")


@pytest.mark.parametrize("alpha", tavo.LM71_ALPHA_CLASSES)
def test_lm71_and_sw0_follow_en_1991_2(alpha):
    axles, segments = tavo.lm71_pattern(alpha, 10.0)
    assert [o for o, _ in axles] == pytest.approx([0.0, 1.6, 3.2, 4.8])
    assert all(w == 250.0 * alpha for _, w in axles)
    (s1, l1, t1), (s2, l2, t2) = segments
    assert (s1 + l1, s2) == pytest.approx((-0.8, 5.6))
    assert t1 / l1 == t2 / l2 == pytest.approx(80.0 * alpha)
    axles, segments = tavo.sw0(alpha)
    assert axles == []
    assert [(s, l) for s, l, _ in segments] == [(0.0, 15.0), (20.3, 15.0)]
    assert all(t == pytest.approx(133.0 * alpha * 15.0) for _, _, t in segments)


def test_lm71_exact_and_other_rail_patterns():
    assert tavo.lm71_pattern(1.0, 10) == (
        [(0.0, 250.0), (1.6, 250.0), (3.2, 250.0), (4.8, 250.0)], [(-10.8, 10.0, 800.0), (5.6, 10.0, 800.0)])
    assert tavo.sw2() == ([], [(0.0, 25.0, 3750.0), (32.0, 25.0, 3750.0)])
    assert tavo.unloaded_train(12.5) == ([], [(0.0, 12.5, 125.0)])


@pytest.mark.parametrize("call, text", [
    (lambda: tavo.lm71_pattern(0.8, 10.0), ALPHA_TEXT.format("0.8")),
    (lambda: tavo.lm71_pattern(0.8300001, 10.0), ALPHA_TEXT.format("0.8300001")),
    (lambda: tavo.sw0(1.000001), ALPHA_TEXT.format("1.000001")),
    (lambda: tavo.lm71_pattern(0.9, 0.0), ALPHA_TEXT.format("0.9")),  # alpha before the tail
    (lambda: tavo.lm71_pattern(1.0, 0.0), "length must be > 0 (got 0)"),
    (lambda: tavo.unloaded_train(-5), "length must be > 0 (got -5)"),
    (lambda: tavo.phi2(math.nan), L_PHI + "NaN)"),
    (lambda: tavo.phi3(math.inf), L_PHI + "inf)"),
    (lambda: tavo.dynamic_factor(4.0, "standard "), "maintenance must be 'standard' or 'careful', got 'standard '"),
    (lambda: tavo.dynamic_factor(-1.0, "Fast"), "maintenance must be 'standard' or 'careful', got 'Fast'"),
    (lambda: tavo.dynamic_factor(-1.0), L_PHI + "-1)"),
    (lambda: tavo.hslm_a(0), "HSLM-A universal train index must be 1..10 (got 0)"),
    (lambda: tavo.hslm_a_params(11), "HSLM-A universal train index must be 1..10 (got 11)"),
    (lambda: tavo.hslm_b_nd(7.0), "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); "
                                  "got L = 7 m - for L >= 7 m use HSLM-A (hslm_a)"),
])
def test_rail_refusals(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_lm71_accepts_the_exact_class_literal():
    assert tavo.lm71_pattern(0.830, 1.0)[0][0][1] == 250.0 * 0.83


@pytest.mark.parametrize("l, phi2, phi3", [
    (4.0, 1.44 / 1.8 + 0.82, 2.16 / 1.8 + 0.73),
    (36.0, 1.44 / 5.8 + 0.82, 2.16 / 5.8 + 0.73),
    (1.0, 1.67, 2.0),
    (400.0, 1.0, 1.0),
    (0.01, 1.67, 2.0),  # shorter than 0.04 m: the factor keeps its cap
])
def test_dynamic_factors_en_1991_2_6_4_5_2(l, phi2, phi3):
    assert tavo.phi2(l) == pytest.approx(phi2, abs=1e-12)
    assert tavo.phi3(l) == pytest.approx(phi3, abs=1e-12)
    assert tavo.dynamic_factor(l) == tavo.phi3(l)
    assert tavo.dynamic_factor(l, "CAREFUL") == tavo.phi2(l)
    assert tavo.dynamic_factor(l_phi=l, maintenance="standard") == tavo.phi3(l)


# EN 1991-2 Table E.1: (intermediate coaches N, coach length D, bogie axle
# spacing d, point force P); the two end coaches also stand between the power cars.
TABLE_E1 = [(18, 18, 2.0, 170), (17, 19, 3.5, 200), (16, 20, 2.0, 180), (15, 21, 3.0, 190), (14, 22, 2.0, 170),
            (13, 23, 2.0, 180), (13, 24, 2.0, 190), (12, 25, 2.5, 190), (11, 26, 2.0, 210), (11, 27, 2.0, 210)]


@pytest.mark.parametrize("k", range(1, 11))
def test_hslm_a_trains(k):
    n, big_d, d, p = TABLE_E1[k - 1]
    params = tavo.hslm_a_params(k)
    assert params == (n + 2, float(big_d), d, float(p))
    assert type(params[0]) is int
    axles, segments = tavo.hslm_a(k)
    assert segments == []
    assert len(axles) == 2 * (n + 2) + 10
    assert {w for _, w in axles} == {float(p)}
    offsets = [o for o, _ in axles]
    assert offsets[:5] == [0.0, 3.0, 14.0, 17.0, 20.525]
    assert offsets == sorted(offsets)
    length = offsets[-1]
    assert [length - o for o in reversed(offsets)] == pytest.approx(offsets)  # same from either end


def test_hslm_a_train_one_is_403_m_long():
    axles, _ = tavo.hslm_a(1)
    assert len(axles) == 50
    assert axles[-1][0] == pytest.approx(403.05)
    with pytest.raises(OverflowError):
        tavo.hslm_a(256)


@pytest.mark.parametrize("span, nd", [(4.575, (15, 3.5)), (6.99, (10, 3.5)), (1.0, (10, 3.5)), (3.0, (15, 3.0))])
def test_hslm_b_nearest_chart_span(span, nd):
    assert tavo.hslm_b_nd(span) == nd
    n, d = nd
    assert tavo.hslm_b(span) == ([(i * d, 170.0) for i in range(n)], [])


def test_hslm_b_refuses_spans_outside_chart():
    for span in (0.99, 7.0, math.nan):
        with pytest.raises(ValueError, match="^HSLM-B is defined"):
            tavo.hslm_b(span)


def test_model_free_resonance_sweep_always_refuses():
    with pytest.raises(ValueError) as e:
        tavo.hslm_resonance_sweep([], [], [])
    assert str(e.value).startswith(
        "hslm_resonance_sweep: a model-free HSLM resonance/dynamic sweep cannot define the dynamic system (M, C, K)")
    with pytest.raises(ValueError):
        tavo.hslm_resonance_sweep(*tavo.hslm_a(1), speeds_m_s=[80.0])
    for args, param in [(("ab", [], []), "axles"), (([[0.0, 1.0]], [], []), "axles"),
                        (([], [(0.0, 1.0)], []), "segments"), (([], [], "x"), "speeds_m_s")]:
        with pytest.raises((TypeError, ValueError)) as e:
            tavo.hslm_resonance_sweep(*args)
        assert e.value.__notes__ == [f"while processing '{param}'"]
