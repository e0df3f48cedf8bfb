"""The Python surface of the reglage: argument conversion, the kind and
objective words, the order of the refusals, and the result class."""
import math

import pytest

import tavo

INF = math.inf


@pytest.fixture
def cantilever():
    m = tavo.Model("plane")
    mat = m.add_material(2.1e11)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4)
    root, tip = m.add_node(0, 0, 0), m.add_node(4, 0, 0)
    m.add_bar(root, tip, sec, mat)
    m.support(root, "dx dy rz")
    m.load_case("G").nodal_force(tip, fy=-2e4)
    t = m.load_case("T")
    t.nodal_force(tip, fy=1e3)
    return m, tip, t.id


UNKNOWN = ("case", 2, 1.0, -INF, INF)
TARGET = ("disp", 2, 1, 0, -0.03, -0.03)


@pytest.mark.parametrize(
    "args,kwargs,exc,text,note",
    [
        (("case", [TARGET]), {}, TypeError, "Can't extract `str` to `Vec`", "unknowns"),
        (([("case", 2, 1.0, 0.0)], [TARGET]), {}, ValueError, "expected tuple of length 5, but got tuple of length 4",
         "unknowns"),
        (([["case", 2, 1.0, 0.0, 1.0]], [TARGET]), {}, TypeError, "'list' object is not an instance of 'tuple'",
         "unknowns"),
        (([UNKNOWN], [("disp", 2, 1, 0, 0.0)]), {}, ValueError, "expected tuple of length 6, but got tuple of length 5",
         "targets"),
        (([UNKNOWN], [("disp", 2.5, 1, 0, 0.0, 0.0)]), {}, TypeError, None, "targets"),
        (([("case", 2**63, 1.0, 0.0, 1.0)], [TARGET]), {}, OverflowError, None, "unknowns"),
        (([UNKNOWN], [TARGET]), {"max_outer": -1}, OverflowError, None, "max_outer"),
        (([UNKNOWN], [TARGET]), {"objective": None}, TypeError, None, "objective"),
        (([UNKNOWN], [TARGET]), {"tol_feas_rel": None}, TypeError, None, "tol_feas_rel"),
        (([UNKNOWN], [TARGET]), {"tol_drift_rel": "x"}, TypeError, None, "tol_drift_rel"),
    ],
)
def test_argument_conversion(cantilever, args, kwargs, exc, text, note):
    m, _, _ = cantilever
    with pytest.raises(exc) as e:
        m.solve_reglage(*args, **kwargs)
    if text is not None:
        assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize(
    "unknowns,targets,objective,text",
    [
        ([("Case", 2, 1.0, 0, 1)], [TARGET], "l2", 'unknown kind "Case": use "case" or "cable_l0"'),
        ([("ca\"se", 2, 1.0, 0, 1)], [TARGET], "l2", 'unknown kind "ca\\"se": use "case" or "cable_l0"'),
        ([UNKNOWN], [("Disp", 2, 1, 0, 0, 0)], "l2",
         'unknown target kind "Disp": use "disp", "reaction", "bar_force" or "cable_tension"'),
        ([UNKNOWN], [TARGET], "L3", 'unknown objective "L3": use "l1", "l2" or "linf"'),
        # Unknown kinds before target kinds before the objective word, all
        # before any check of the problem itself (the empty-looking bounds).
        ([("x", 2, 1.0, 1, 0)], [("y", 2, 1, 0, 0, 0)], "z", 'unknown kind "x": use "case" or "cable_l0"'),
        ([("case", 2, 1.0, 1, 0)], [("y", 2, 1, 0, 0, 0)], "z",
         'unknown target kind "y": use "disp", "reaction", "bar_force" or "cable_tension"'),
        ([("case", 2, -1.0, 1, 0)], [TARGET], "z", 'unknown objective "z": use "l1", "l2" or "linf"'),
    ],
)
def test_words_are_refused_without_prefix(cantilever, unknowns, targets, objective, text):
    m, _, _ = cantilever
    with pytest.raises(ValueError) as e:
        m.solve_reglage(unknowns, targets, objective)
    assert str(e.value) == text


@pytest.mark.parametrize(
    "unknowns,targets,kwargs,text",
    [
        ([], [], {"max_outer": 0}, "bad reglage options: max_outer must be >= 1"),
        ([UNKNOWN], [TARGET], {"tol_feas_rel": 0.0}, "bad reglage options: tol_feas_rel must be finite and > 0"),
        ([UNKNOWN], [TARGET], {"tol_drift_rel": INF}, "bad reglage options: tol_drift_rel must be finite and > 0"),
        ([], [TARGET], {}, "reglage needs at least one unknown"),
        ([UNKNOWN], [], {}, "reglage needs at least one target"),
        ([UNKNOWN, ("case", 2, 2.0, -INF, INF)], [TARGET], {}, "duplicate unknown at index 1"),
        ([("case", 2, 0.0, -INF, INF)], [TARGET], {}, "weight 0 at unknown 0: must be finite and > 0"),
        ([("case", 2, 1.0, 1.0, 0.0)], [TARGET], {}, "unknown 0: lower bound exceeds upper bound"),
        ([("case", 9, 1.0, -INF, INF)], [TARGET], {}, "unknown references missing load case 9"),
        ([("cable_l0", 2, 1.0, -INF, INF)], [TARGET], {}, "unknown references missing cable element 2"),
        ([UNKNOWN], [("disp", 2, 1, 0, INF, INF)], {}, "target 0: equality value must be finite"),
        ([UNKNOWN], [("disp", 2, 1, 0, math.nan, 1.0)], {}, "target 0: range needs lower <= upper (NaN rejected)"),
        ([UNKNOWN], [("disp", 2, 1, 0, -INF, INF)], {}, "target 0: range needs at least one finite side"),
        ([UNKNOWN], [("disp", 2, -1, 0, 0, 0)], {}, "target 0: displacement dof must be 0..5 (dx, dy, dz, rx, ry, rz)"),
        ([UNKNOWN], [("reaction", 2, 1, 0, 0, 0)], {},
         "reaction target on node 2 DOF 1 (dy): no rigid support blocks that DOF (a spring's force there is its "
         "stiffness times the displacement) \u2014 target a DOF a rigid support blocks, or the displacement there "
         "(\"disp\")"),
        ([UNKNOWN], [("bar_force", 1, 1, 7, 0, 0)], {}, "target 0: bar force component must be 0..5 (N, Ty, Tz, Mx, My, Mz)"),
        ([UNKNOWN], [("cable_tension", 1, 0, 0, 0, 1)], {}, "target references missing cable element 1"),
        ([UNKNOWN], [TARGET, ("disp", 2, 5, 0, 0.0, 0.0)], {},
         "2 equality targets for 1 unknowns: over-determined \u2014 use ranges or drop targets"),
    ],
)
def test_problem_refusals_carry_the_prefix(cantilever, unknowns, targets, kwargs, text):
    m, _, _ = cantilever
    with pytest.raises(ValueError) as e:
        m.solve_reglage(unknowns, targets, **kwargs)
    assert str(e.value) == "reglage failed: " + text


def test_keywords_positions_and_objective_case(cantilever):
    m, tip, case = cantilever
    u = [("case", case, 1.0, -INF, INF)]
    t = [("disp", tip, 1, 0, -0.03, -0.03)]
    a = m.solve_reglage(u, t, "L2")
    b = m.solve_reglage(targets=t, unknowns=u, objective="LINF", max_outer=5)
    c = m.solve_reglage(u, t, "l1", 30, 1e-10, 1e-9, 1e-10, 1e-12)
    assert a.factors == pytest.approx(b.factors, rel=1e-12) == c.factors
    assert a.iterations == 2


def test_result_surface(cantilever):
    m, tip, case = cantilever
    r = m.solve_reglage([("case", case, 1.0, -INF, 100.0)], [("disp", tip, 1, 0, -0.03, -0.03),
                                                            ("bar_force", 1, 0, 5, -INF, 1e9)])
    assert isinstance(r.factors, list) and isinstance(r.factors[0], float)
    assert isinstance(r.iterations, int) and isinstance(r.objective, float)
    assert isinstance(r.kkt, tuple) and len(r.kkt) == 4
    assert len(r.observables) == len(r.target_multipliers) == 2
    assert len(r.bound_multipliers) == 1
    assert r.violation_trace[-1] == r.max_violation
    assert r.state() is None
    r.factors.append(1.0)  # a copy: the result keeps its own
    assert len(r.factors) == 1
    with pytest.raises(AttributeError):
        r.factors = [0.0]
    with pytest.raises(TypeError):
        tavo.ReglageResults()


def test_docstrings():
    assert tavo.Model.solve_reglage.__text_signature__ == (
        '($self, unknowns, targets, objective="l2", max_outer=30, tol_drift_rel=1e-10, tol_feas_rel=1e-9, '
        "inner_tol_rel=1e-10, inner_newton_tol_rel=1e-12)")
    cls = tavo.ReglageResults
    assert cls.__doc__ == "Converged reglage result from `Model.solve_reglage` (constrained tuning)."
    assert cls.state.__text_signature__ == "($self)"
    assert cls.state.__doc__.endswith("The final converged equilibrium (cable path; `None` on the linear path).")
    assert cls.kkt.__doc__ == ("KKT residuals of the last optimization as `(stationarity, primal, dual,\n"
                               "complementarity)` \u2014 each `<= 1e-9` by construction.")
    assert cls.target_multipliers.__doc__ == (
        "Per-target net multipliers of the last optimization (equality multiplier, or\n"
        "`mu_upper - mu_lower` for ranges; positive = upper side active).")
    assert cls.factors.__doc__ == "Converged factors, in `unknowns` order (case amplitudes / cable L0 deltas)."
    members = {k for k in cls.__dict__ if not k.startswith("_")}
    assert members == {"factors", "observables", "objective", "iterations", "max_violation", "violation_trace",
                       "target_multipliers", "bound_multipliers", "kkt", "state"}
