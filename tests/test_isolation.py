"""Isolation bearings: bilinear lead-rubber (AASHTO / EN 15129) and
strain-dependent high-damping rubber."""
import math

import pytest

import tavo

REQ = "seismic-isolation device: required parameter "


@pytest.fixture
def lrb():
    return tavo.bilinear_lrb(1e7, 1e6, 5e4)


@pytest.fixture
def hdr():
    return tavo.hdr_bearing(0.5, 0.1, [(0.0, 1.0e6, 0.2), (1.0, 0.8e6, 0.15), (2.0, 0.6e6, 0.12)])


def test_lead_rubber_reference_values(lrb):
    assert lrb.dy() == 0.005555555555555556
    assert lrb.fy() == 55555.555555555555
    assert lrb.params() == (1e7, 1e6, 5e4)
    assert lrb.k_eff(0.1) == 1500000.0
    assert lrb.edc(0.1) == 18888.88888888889
    assert lrb.xi_eff(0.1) == 0.20041733574534967


@pytest.mark.parametrize("d", [0.02, 0.1, 0.4])
def test_lead_rubber_follows_aashto_formulas(lrb, d):
    k1, k2, qd = lrb.params()
    dy = qd / (k1 - k2)
    keff = qd / d + k2
    edc = 4 * qd * (d - dy)
    assert lrb.k_eff(d) == pytest.approx(keff, rel=1e-14)
    assert lrb.edc(d) == pytest.approx(edc, rel=1e-14)
    assert lrb.xi_eff(d) == pytest.approx(edc / (2 * math.pi * keff * d * d), rel=1e-14)


def test_no_loop_area_at_or_below_yield(lrb):
    dy = lrb.dy()
    for d in (dy, dy / 2):
        assert lrb.edc(d) == 0.0
        assert lrb.xi_eff(d) == 0.0


def test_from_yield_gives_the_same_device(lrb):
    again = tavo.bilinear_lrb_from_yield(1e6, lrb.fy(), lrb.dy())
    assert again.params() == pytest.approx(lrb.params(), rel=1e-12)


def test_history_reference_path(lrb):
    f, q, area = lrb.history([0.0, 0.001, 0.002, 0.01])
    assert f == pytest.approx([0.0, 10000.0, 20000.0, 60000.0], abs=1e-9)
    assert q == pytest.approx([0.0, 9000.0, 18000.0, 50000.0], abs=1e-9)
    assert area == pytest.approx(340.0, abs=1e-9)
    assert lrb.history([]) == ([], [], 0.0)
    assert lrb.history([0.02], q0=1e9) == ([1e6 * 0.02 + 5e4], [5e4], 0.0)
    assert lrb.history([0.02], None) == ([2e4], [0.0], 0.0)


def test_sinusoidal_loop_area_converges_to_edc(lrb):
    D = 0.1
    edc = 4 * 5e4 * (D - lrb.dy())
    errors = []
    for n in (40, 160, 640):
        path = [D * math.cos(2 * math.pi * k / n) for k in range(n + 1)]
        errors.append(abs(lrb.history(path, q0=5e4)[2] - edc) / edc)
    assert errors[0] > errors[1] > errors[2]
    assert errors[2] < 1e-3


def test_high_damping_rubber_reference_values(hdr):
    assert hdr.g_at(1.5) == 700000.0
    assert hdr.xi_at(1.5) == 0.135
    assert hdr.k_eff(0.1) == 4000000.0
    assert hdr.xi_eff(0.1) == 0.15
    assert hdr.edc(0.1) == 37699.11184307752
    assert hdr.edc(0.05) == pytest.approx(2 * math.pi * hdr.k_eff(0.05) * hdr.xi_eff(0.05) * 0.05**2, rel=1e-14)
    assert hdr.shear_strain(0.0) == 0.0
    assert hdr.shear_strain(-0.05) == -0.5


def strain_text(gamma, first, last):
    return (f"HDR strain γ={gamma} is outside the supplied G(γ)/ξ(γ) table range [{first}, {last}]: supply a table "
            "covering the design strain (no silent extrapolation of a fitted rubber law)")


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.bilinear_lrb(1e7, -1, 5e4), REQ + "k2 (post-yield stiffness) must be finite and >= 0"),
        (lambda: tavo.bilinear_lrb(1e7, float("nan"), 5e4), REQ + "k2 (post-yield stiffness) must be finite and >= 0"),
        (lambda: tavo.bilinear_lrb(1e6, 1e6, 5e4), REQ + "k1 (elastic stiffness) must be finite and > k2"),
        (lambda: tavo.bilinear_lrb(float("nan"), 1e6, 5e4), REQ + "k1 (elastic stiffness) must be finite and > k2"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 0), REQ + "Qd (characteristic strength) must be finite and > 0"),
        (lambda: tavo.bilinear_lrb_from_yield(1e6, -5, 0), REQ + "dy (yield displacement) must be finite and > 0"),
        (lambda: tavo.bilinear_lrb_from_yield(1e6, 0, 0.01), REQ + "Fy (yield force) must be finite and > 0"),
        (lambda: tavo.bilinear_lrb_from_yield(-1, 5e4, 0.01), REQ + "k2 (post-yield stiffness) must be finite and >= 0"),
        (lambda: tavo.bilinear_lrb_from_yield(1e7, 5e4, 0.01), REQ + "k1 (elastic stiffness) must be finite and > k2"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).k_eff(0), REQ + "D (cyclic amplitude) for k_eff must be finite and > 0"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).xi_eff(-1), REQ + "D (cyclic amplitude) for k_eff must be finite and > 0"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).edc(math.inf), REQ + "D (cyclic amplitude) for EDC must be finite and > 0"),
        # A poisoned path or start force would propagate into every force and the loop area.
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).history([0.0, float("nan"), 0.01]),
         REQ + "disp (displacement history) must be finite at every step (got NaN at step 1)"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).history([0.0], float("nan")),
         REQ + "q0 (initial hysteretic force) must not be NaN"),
        (lambda: tavo.hdr_bearing(0, 0.1, [(0.0, 1e6, 0.1)]), REQ + "A (bonded plan area) must be finite and > 0"),
        (lambda: tavo.hdr_bearing(0.5, -0.1, []), REQ + "Tr (total rubber thickness) must be finite and > 0"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, []),
         REQ + "G(γ)/ξ(γ) strain table is empty (supply manufacturer / EN 15129 points)"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(-0.1, 1e6, 0.1)]), REQ + "strain table γ must be finite and >= 0"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(0.0, 1e6, 0.1), (0.0, -1.0, 0.1)]),
         REQ + "strain table γ must be strictly ascending"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(0.0, 0.0, 0.1)]), REQ + "strain table G(γ) must be finite and > 0"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(0.0, 1e6, 1.0)]), REQ + "strain table ξ(γ) must be finite and in [0, 1)"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(0.0, 1e6, 0.1)]).k_eff(0.25), strain_text("2.5", "0", "0")),
    ],
)
def test_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda h: h.k_eff(0.25), strain_text("2.5", "0", "2")),
        (lambda h: h.g_at(-0.5), strain_text("-0.5", "0", "2")),
        (lambda h: h.xi_at(float("nan")), strain_text("NaN", "0", "2")),
        (lambda h: h.xi_eff(0), REQ + "D (design displacement) for HDR xi_eff must be finite and > 0"),
        (lambda h: h.edc(0), REQ + "D (design displacement) for HDR k_eff must be finite and > 0"),
        (lambda h: h.shear_strain(float("nan")), REQ + "d (displacement) for HDR shear strain must be finite (got NaN)"),
    ],
)
def test_hdr_refusals(hdr, call, text):
    with pytest.raises(ValueError) as info:
        call(hdr)
    assert str(info.value) == text


def test_one_row_table_accepts_only_its_own_strain():
    h = tavo.hdr_bearing(0.5, 0.1, [(1.0, 0.8e6, 0.15)])
    assert h.g_at(1.0) == 0.8e6
    with pytest.raises(ValueError):
        h.g_at(1.0 + 1e-12)


def test_full_coupling_is_always_refused():
    with pytest.raises(ValueError) as info:
        tavo.isolation_full_nl_coupling_reject("LRB")
    text = str(info.value)
    assert text.startswith("full nonlinear coupling of the LRB device tangent into the time integration is not "
                           "available: the device stiffness changes the system tangent at each yield event")
    assert text.endswith("in the linear time history, or the device's own exact bilinear hysteresis "
                         "(BilinearLrb.history).")


@pytest.mark.parametrize(
    "call, exc, text, param",
    [
        (lambda: tavo.hdr_bearing(0.5, 0.1, [[0.0, 1e6, 0.1]]), TypeError, None, "table"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, [(0.0, 1e6)]), ValueError,
         "expected tuple of length 3, but got tuple of length 2", "table"),
        (lambda: tavo.hdr_bearing(0.5, 0.1, "abc"), TypeError, "Can't extract `str` to `Vec`", "table"),
        (lambda: tavo.bilinear_lrb(1e7, "1e6", 5e4), TypeError, None, "k2"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).history("0.1"), TypeError, None, "disp"),
        (lambda: tavo.bilinear_lrb(1e7, 1e6, 5e4).history([0.1], "x"), TypeError, None, "q0"),
        (lambda: tavo.isolation_full_nl_coupling_reject(3), TypeError, None, "device"),
    ],
)
def test_conversion_failures_name_the_parameter(call, exc, text, param):
    with pytest.raises(exc) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_devices_have_no_constructor():
    for cls in (tavo.BilinearLrb, tavo.Hdr):
        with pytest.raises(TypeError):
            cls()
