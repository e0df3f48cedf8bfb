"""Ctrl-C stops a long analysis: the call raises KeyboardInterrupt at its next
step, and the model and every earlier result stay usable."""
import signal
import subprocess
import sys
import time

import pytest

import tavo
from _influence_models import simple_span_moment_line


@pytest.fixture
def ctrl_c_soon():
    # SIGALRM stands in for the terminal's SIGINT: its handler raises
    # KeyboardInterrupt exactly as Python's SIGINT handler does.
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


LINE = simple_span_moment_line()
AXLES = [(0.0, 1.0), (1.5, 1.0), (3.0, 0.5)]


def steel_tie():
    """One bar pulled along its axis: stable under any multiplier."""
    m = tavo.Model("plane")
    mat = m.add_material(210e9, nu=0.3)
    sec = m.add_section(sx=5e-3, ix=2e-7, iy=6e-6, iz=8e-5)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(4.0, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.load_case("T").nodal_force(b, fx=1e3)
    return m


TIE = steel_tie()

# Calls whose whole work takes minutes; each must stop within its first steps.
LONG_CALLS = {
    "pooled moving-load sweep": lambda: LINE.moving_load_extreme(AXLES, steps=999_999_999),
    "sequential pattern sweep": lambda: LINE.pattern_extreme(AXLES, [(0.0, 10.0, 5.0)], steps=999_999_999),
    "rail sweep": lambda: LINE.lm71(1.0, steps=999_999_999),
    # Increments so small that each is in equilibrium before any iteration.
    "ruin load in a billion increments": lambda: TIE.ruin_load(lambda_max=1.0, substeps=999_999_999, tol_rel=1e-6),
}


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_long_calls_stop_on_ctrl_c_and_leave_results_usable(name, ctrl_c_soon):
    before = LINE.moving_load_extreme(AXLES, steps=1000)
    with pytest.raises(KeyboardInterrupt):
        LONG_CALLS[name]()
    assert LINE.moving_load_extreme(AXLES, steps=1000) == before


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: LINE.moving_load_extreme(AXLES, steps=2**63),
         "steps = 9223372036854775808 exceeds the largest sweep (1000000000 load positions)"),
        (lambda: LINE.lm71(1.0, steps=10**9),
         "steps = 1000000000 exceeds the largest sweep (1000000000 load positions)"),
    ],
)
def test_sweeps_no_machine_can_finish_are_refused(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


# ---------------------------------------------------------------- inside one large solve

# A cube of 30 x 30 x 30 space-frame nodes clamped at its base: about 160 000
# equations whose factor takes seconds. The interpreter is told "built" just
# before the call.
LARGE_SOLVE = r"""
import sys, time, tavo
n, mode = 30, sys.argv[1]
m = tavo.Model("spatiale")
mat = m.add_material(E=210e9, nu=0.3)
sec = m.add_section(sx=5e-3, iy=3e-5, iz=4e-5, ix=2e-6)
ids = {(i, j, k): m.add_node(float(i), float(j), float(k)) for i in range(n) for j in range(n) for k in range(n)}
for (i, j, k), a in ids.items():
    for d in ((1, 0, 0), (0, 1, 0), (0, 0, 1)):
        b = ids.get((i + d[0], j + d[1], k + d[2]))
        if b:
            m.add_bar(a, b, sec, mat)
for i in range(n):
    for j in range(n):
        m.support(ids[i, j, 0], "dx dy dz rx ry rz")
cases = 1 if mode == "one case" else 300
for c in range(cases):
    m.load_case("C%d" % c).nodal_force(ids[c % n, (c // n) % n, n - 1], fx=1e3)
print("built", flush=True)
try:
    m.solve()
except KeyboardInterrupt:
    # The moment the call gave up, on the clock the parent reads too: the
    # process's own teardown (giving back a large factor) is not the call's.
    print("interrupted", time.monotonic(), flush=True)
    raise
print("solved", flush=True)
"""


@pytest.mark.parametrize("mode, delay", [("one case", 0.3), ("one case", 2.0), ("many cases", 3.0)],
                         ids=["ordering", "factorisation", "blocks of load cases"])
def test_ctrl_c_is_answered_inside_a_large_solve(mode, delay):
    # The real SIGINT, sent to a fresh interpreter while the factorisation
    # (its ordering, its supernodes) or the solves of the load-case blocks
    # run: the call must raise KeyboardInterrupt within about a second, not
    # when the whole solve is over.
    child = subprocess.Popen([sys.executable, "-c", LARGE_SOLVE, mode], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "built"
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    if "solved" in out:
        pytest.skip("the solve finished before the signal: this machine needs a larger model")
    assert "KeyboardInterrupt" in err, err[-2000:]
    stopped = [float(line.split()[1]) for line in out.splitlines() if line.startswith("interrupted")]
    assert len(stopped) == 1, out
    answered = stopped[0] - sent
    assert 0.0 <= answered < 2.0, answered
