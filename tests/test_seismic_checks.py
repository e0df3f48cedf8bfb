"""JRA Part V ductility and residual-displacement checks, their report rows,
and the report row record they produce."""
import pytest

import tavo

NOTE = ("NOTE: JRA Part V capacity (ductility mu_a = delta_ls2/(alpha*delta_y); residual allowable delta_Ra) is "
        "not built in: it is given by the user, with no default. Demand is computed from the time-history response.")


def capacity_text(name, got):
    return (f"seismic check: capacity '{name}' must be a finite positive value (got {got}) - the JRA Part V capacity "
            "is not built in and has no default; give it from the code for the member at hand")


def empty_text(word):
    return (f"seismic check: empty {word} history - not a time-history result (a per-step check needs at least one "
            "response step)")


def yield_text(word, got):
    return (f"seismic check: {word} yield datum must be > 0 (got {got}); mu = response/yield is undefined for a "
            "non-positive yield")


def nonfinite_text(word, step):
    return f"seismic check: non-finite {word} sample at step {step} - a poisoned response cannot be checked"


def test_jra_note():
    assert tavo.jra_note() == NOTE
    assert len(NOTE) == 209
    with pytest.raises(TypeError):
        tavo.jra_note(1)


def test_ductility_check_peak_margin_and_verdict():
    h = [0.01, -0.05, 0.05, 0.02]
    c = tavo.ductility_check(h, 0.01, 4)
    assert (c.peak_abs, c.peak_step, c.mu, c.mu_capacity) == (0.05, 1, 5.0, 4.0)
    assert type(c.peak_step) is int
    assert c.margin == -0.25 and c.ok is False
    at = tavo.ductility_check(h, 0.01, 5.0)
    assert at.ok is True and at.margin == 0.0
    assert tavo.ductility_demand(h, 0.01) == (5.0, 0.05, 1)
    assert tavo.ductility_demand([0.0, 0.0], 1.0) == (0.0, 0.0, 0)
    assert tavo.ductility_check([0.0, 0.0], 1.0, 1e-9).ok
    with pytest.raises(TypeError):
        tavo.DuctilityCheck()
    with pytest.raises(AttributeError):
        c.mu = 1.0


@pytest.mark.parametrize("word", ["displacement", "DEPLA", "Delta", "curvature", "PHI", "phi"])
def test_quantity_words_change_no_number(word):
    assert tavo.ductility_demand([0.2, -0.3], 0.1, word) == pytest.approx((3.0, 0.3, 1))


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.ductility_check([0.1], 0.01, 4, "rotation"),
         "quantity must be 'displacement' or 'curvature' (got 'rotation')"),
        (lambda: tavo.ductility_demand([], 0.0, "Rotation"), "quantity must be 'displacement' or 'curvature' (got 'Rotation')"),
        # Capacity first, then yield, then emptiness, then samples.
        (lambda: tavo.ductility_check([], -1.0, 0.0), capacity_text("mu_a", "0")),
        (lambda: tavo.ductility_check([], -1.0, float("nan")), capacity_text("mu_a", "NaN")),
        (lambda: tavo.ductility_check([], -1.0, 4.0), yield_text("displacement", "-1")),
        (lambda: tavo.ductility_check([], 0.01, 4.0), empty_text("displacement")),
        (lambda: tavo.ductility_check([0.1, float("inf")], 0.01, 4.0), nonfinite_text("displacement", 1)),
        (lambda: tavo.ductility_demand([0.1], 0.0, "phi"), yield_text("curvature", "0")),
        (lambda: tavo.ductility_demand([0.1], float("inf")), yield_text("displacement", "inf")),
        (lambda: tavo.ductility_demand([], 0.5, "curvature"), empty_text("curvature")),
        (lambda: tavo.ductility_demand([float("nan")], 0.5, "curvature"), nonfinite_text("curvature", 0)),
        (lambda: tavo.residual_displacement([]), empty_text("displacement")),
        (lambda: tavo.residual_displacement([0.003, float("nan")]), nonfinite_text("displacement", 1)),
        (lambda: tavo.residual_displacement_check([0.1], -0.01), capacity_text("delta_Ra", "-0.01")),
        (lambda: tavo.residual_displacement_check([], 0.01), empty_text("displacement")),
        (lambda: tavo.residual_displacement_settled([], [1.0]), empty_text("displacement")),
        (lambda: tavo.residual_displacement_settled([1, 2, 3], [0, 0], -1.0),
         "seismic check: displacement history (3) and velocity history (2) differ in length - they must be the paired "
         "output of one time integration"),
        (lambda: tavo.residual_displacement_settled([1, 2], [0, 0], -0.5), capacity_text("tol", "-0.5")),
        (lambda: tavo.residual_displacement_settled([1, 2], [0, float("nan")]), nonfinite_text("velocity", 1)),
        (lambda: tavo.residual_displacement_settled([1, float("nan")], [0, 0]), nonfinite_text("displacement", 1)),
        (lambda: tavo.residual_displacement_settled([0.0, 0.01], [1.0, 0.5]),
         "seismic check: residual displacement not settled - final speed is 0.500 of the peak (> tol 0.02); the "
         "history was truncated mid-oscillation, so the final offset is not the permanent residual (extend the "
         "history or relax tol)"),
    ],
)
def test_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_residual_displacement_reads_the_final_sample():
    assert tavo.residual_displacement([1.0, float("nan"), 0.003]) == 0.003
    r = tavo.residual_displacement_check([0.0, -0.02], 0.01)
    assert (r.residual, r.allowable, r.margin, r.ok) == (-0.02, 0.01, -1.0, False)
    ok = tavo.residual_displacement_check([0.3, 0.004], 0.01)
    assert ok.ok and ok.margin == pytest.approx(0.6)


@pytest.mark.parametrize(
    "disp, vel, tol, result",
    [
        ([0.1, 0.2], [0.0, 0.0], 0.0, 0.2),     # no motion at all
        ([0.1, 0.2], [1.0, 0.0], 0.0, 0.2),     # final speed exactly zero
        ([0.1, 0.2], [1.0, 0.02], 0.02, 0.2),   # ratio equal to tol settles
        ([0.1, 0.2], [-1.0, 0.01], 0.02, 0.2),
    ],
)
def test_settled_residual(disp, vel, tol, result):
    assert tavo.residual_displacement_settled(disp, vel, tol) == result


def test_settled_with_zero_tol_needs_a_final_stop():
    with pytest.raises(ValueError):
        tavo.residual_displacement_settled([0.1, 0.2], [1.0, 1e-12], 0.0)


def test_report_rows_are_report_row_objects():
    c = tavo.ductility_check([0.01, -0.05, 0.05, 0.02], 0.01, 4)
    rows = c.report_rows("pier P3")
    assert [type(r) for r in rows] == [tavo.ReportRow, tavo.ReportRow]
    assert rows is not c.report_rows("pier P3")
    r = tavo.residual_displacement_check([0.0, -0.02], 0.01)
    assert len(r.report_rows("", "m")) == 2
    with pytest.raises(TypeError) as info:
        r.report_rows("P3", None)
    assert info.value.__notes__ == ["while processing 'unit'"]


@pytest.mark.parametrize("call, param", [
    (lambda: tavo.ductility_check("0.1", 0.01, 4), "history"),
    (lambda: tavo.ductility_check([0.1], 0.01, 4, None), "quantity"),
    (lambda: tavo.residual_displacement_settled([0.1], [0.0], "x"), "tol"),
])
def test_conversion_failures_name_the_parameter(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("word", ["pass", "OK", "Pass", "ok", "fail", "KO", "Not OK", "notok", None])
def test_report_row_verdict_words(word):
    row = tavo.ReportRow("mu", 2.0, verdict=word)
    assert type(row) is tavo.ReportRow


def test_report_row_refuses_an_unknown_verdict():
    with pytest.raises(ValueError) as info:
        tavo.ReportRow("mu", 2.0, "", "P3", None, "Maybe")
    assert str(info.value) == "verdict must be 'pass'/'ok' or 'fail' (got 'Maybe')"
    assert tavo.ReportRow.__text_signature__ == (
        '(quantity, value, unit="", entity="", citation=None, verdict=None, margin=0.0)')
