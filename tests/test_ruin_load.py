"""The ruin-load bracket of published snap-through benchmarks: the limit
load lies between lambda_lower, reached on the branch loaded from zero, and
lambda_upper, whatever the probes' targets, the cap or the load steps."""
import pytest

from _corot_benchmarks import deep_arch, lee_frame, williams_toggle

# Reference first limit loads: Lee's frame and the toggle as published, the
# arch as traced on the same 40 bars; the meshes below reach them to 1e-4.
BENCHMARKS = {
    "Lee's frame": (lambda: lee_frame(20), 1.851),
    "215-degree arch": (lambda: deep_arch(40), 887.8),
    "Williams' toggle": (lambda: williams_toggle(10), 34.150),
}
MESH = 2e-4


def assert_brackets(r, limit, tol_rel=1e-6):
    """The bracket is no wider than asked and holds the published limit to
    the mesh's accuracy; the certified multiplier lies below the limit."""
    assert 0.0 < r.lambda_lower < r.lambda_upper
    assert r.lambda_upper - r.lambda_lower <= tol_rel * r.lambda_upper
    assert r.lambda_lower <= limit * (1 + MESH)
    assert r.lambda_upper >= limit * (1 - MESH)


# A cap above the limit that the geometric growth would step over: the last
# growth step lands on the cap, which lies past the limit point.
CAPPED = [
    ("Lee's frame", dict(lambda_init=1.0, lambda_max=1.9)),
    ("215-degree arch", dict(lambda_max=950.0)),
    ("215-degree arch", dict(lambda_max=1000.0)),
    ("Williams' toggle", dict(lambda_max=35.0)),
]


@pytest.mark.parametrize("name, opts", CAPPED)
def test_a_cap_past_the_limit_is_probed_not_claimed_stable(name, opts):
    build, limit = BENCHMARKS[name]
    m, _ = build()
    r = m.ruin_load(**opts)
    assert_brackets(r, limit)
    assert r.lambda_upper <= opts["lambda_max"]


# First targets past the limit, where load-controlled Newton finds the
# snapped-through (inverted) configuration, stable and in equilibrium.
PAST_THE_LIMIT = [
    ("Williams' toggle", 34.5),
    ("Williams' toggle", 36.0),
    ("Williams' toggle", 40.0),
    ("Lee's frame", 2.5),
    ("215-degree arch", 900.0),
    ("215-degree arch", 1200.0),
]


@pytest.mark.parametrize("name, lambda_init", PAST_THE_LIMIT)
def test_a_probe_past_the_limit_is_not_certified_on_the_snapped_branch(name, lambda_init):
    build, limit = BENCHMARKS[name]
    m, loaded = build()
    r = m.ruin_load(lambda_init=lambda_init)
    assert_brackets(r, limit)
    # The certified state is on the loaded branch: the loaded node has moved
    # down, and less than on the far side of the snap.
    ref = m.ruin_load(lambda_init=limit / 4)
    assert_brackets(ref, limit)
    assert r.node_disp(loaded, "dy") < 0.0
    assert r.node_disp(loaded, "dy") == pytest.approx(ref.node_disp(loaded, "dy"), rel=0.05)


def test_the_toggle_brackets_the_limit_traced_by_arc_length():
    """The arc-length trace of the same mesh climbs to its highest converged
    point before the load falls: the limit is at least that, and the tangent
    turns indefinite at the fold, on one side of that point or the other."""
    m, _ = williams_toggle(10)
    tr = m.arc_length_trace(0.02, max_steps=60, desired_iterations=4, tol_abs=1e-9)
    lam = tr.lambdas()
    top = next(i for i in range(1, len(lam) - 1) if lam[i + 1] < lam[i])
    assert tr.crossings()[0] in (top, top + 1)
    r = m.ruin_load(lambda_init=40.0, lambda_tol_rel=1e-8)
    assert lam[top] <= r.lambda_upper
    assert r.lambda_lower == pytest.approx(lam[top], rel=2e-4)


@pytest.mark.parametrize("lambda_init, tol_rel", [(36.0, 0.1), (40.0, 0.05), (40.0, 0.01)])
def test_a_coarse_toggle_bracket_ends_at_the_snap_through(lambda_init, tol_rel):
    """At a coarse resolution the last step the probe may cut to still ends
    past the limit, where Newton finds only the inverted toggle: that state
    is the evidence at the upper end, never a certified multiplier."""
    build, limit = BENCHMARKS["Williams' toggle"]
    m, _ = build()
    r = m.ruin_load(lambda_init=lambda_init, lambda_tol_rel=tol_rel)
    assert r.oracle.startswith("snap_through(lambda=")
    assert_brackets(r, limit, tol_rel)


@pytest.mark.parametrize("name", ["Lee's frame", "Williams' toggle"])
def test_a_loose_tolerance_in_fine_increments_still_brackets_the_limit(name):
    """With tol_rel = 1e-2 every certified state is known only to 1 % of the
    load, far more than one of 100 increments moves it: an increment is
    judged against what its states resolve, not read as a jump to another
    branch, and the bracket holds the limit to about that 1 %."""
    build, limit = BENCHMARKS[name]
    m, loaded = build()
    r = m.ruin_load(tol_rel=1e-2, substeps=100)
    assert r.lambda_lower == pytest.approx(limit, rel=2e-2) and r.lambda_upper == pytest.approx(limit, rel=2e-2)
    assert r.node_disp(loaded, "dy") < 0.0
