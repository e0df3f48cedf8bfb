"""Ctrl-C stops a long analysis: the call raises KeyboardInterrupt at its next
step, and the model and every earlier result stay usable."""
import signal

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

# Calls whose whole work takes minutes; each must stop within its first steps.
LONG_CALLS = {
    "pooled moving-load sweep": lambda: LINE.moving_load_extreme(AXLES, steps=999_999_999),
    "sequential pattern sweep": lambda: LINE.pattern_extreme(AXLES, [(0.0, 10.0, 5.0)], steps=999_999_999),
    "rail sweep": lambda: LINE.lm71(1.0, steps=999_999_999),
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
