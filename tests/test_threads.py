"""An analysis runs without holding the interpreter: the script's other
threads run meanwhile (a timer that interrupts it, a pool solving several
models at once), the timer's Ctrl-C is answered at once, and calls on one
model from several threads are serialised or refused, never mixed."""
import concurrent.futures
import os
import random
import subprocess
import sys
import threading
import time

import pytest

import tavo
from _builders import grid_script
from _influence_models import simple_span_moment_line

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- Ctrl-C from a timer thread

# Calls that run for minutes unless stopped, each built in a fresh
# interpreter as the Python text that defines `call`.
LONG_CALLS = {
    "pooled moving-load sweep": r"""
from _influence_models import simple_span_moment_line
line = simple_span_moment_line()
call = lambda: line.moving_load_extreme([(0.01 * k, 1.0) for k in range(60_000)])
""",
    "ruin load in a billion increments": r"""
from _builders import steel_tie
m = steel_tie()
call = lambda: m.ruin_load(lambda_max=1.0, substeps=999_999_999, tol_rel=1e-6)
""",
    "time histories of a resonance sweep": r"""
from _builders import continuous_spans
m, nodes, _, _ = continuous_spans("plane", dict(E=35e9, nu=0.2, rho=2500.0),
                                  dict(sx=6.0, iz=0.5, iy=0.5, ix=0.5), 20.0, 20, 1, "dx dy", "dy")
path = [(node, 1.0 * i) for i, node in enumerate(nodes)]
call = lambda: m.hslm_resonance_sweep(path, [(-6.0 * i, -1e3) for i in range(12)], [], 1, 31, [30.0] * 100_000,
                                      nsteps_per_crossing=1000)
""",
    # 20 million numbers read from Python lists before the first step, a few
    # hundred nanoseconds each (Decimal): the interpreter is held while they
    # are read, and let go now and then as a Python loop lets it go.
    "reading a long force history": r"""
from decimal import Decimal
m = tavo.Model("plane")
mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
sec = m.add_section(sx=5e-3, iz=8e-5, iy=6e-6, ix=2e-7)
ids = [m.add_node(0.5 * i, 0.0, 0.0) for i in range(21)]
for a, b in zip(ids, ids[1:]):
    m.add_bar(a, b, sec, mat)
m.support(ids[0], "dx dy rz")
force = [[Decimal(0)] * 60] * 333_333
call = lambda: m.time_history(1e-3, force)
""",
    # Loads of 500 cases of self weight along bars of varying section: seconds
    # of pooled work before and after the one factorisation.
    "solve": grid_script(30, "m.add_section_var_para(*(dict(sx=5e-3 * k, sy=4e-3 * k, sz=4e-3 * k, ix=2e-6 * k, "
                             "iy=3e-5 * k, iz=4e-5 * k, ipol=7e-5 * k) for k in (1.0, 0.7, 1.0)))") + r"""
for c in range(500):
    m.load_case("G%d" % c).self_weight(gz=-9.81 - 0.001 * c)
call = m.solve
""",
}

# A timer thread sends Ctrl-C `delay` seconds into the call, the way named
# on the command line; the child prints when the call started, when the
# timer fired and when the call gave up.
TIMER_CTRL_C = r"""
import _thread, os, signal, sys, threading, time
sys.path.insert(0, {tests!r})
import tavo
{setup}
send = {{"interrupt_main": _thread.interrupt_main,
        "raise_signal": lambda: signal.raise_signal(signal.SIGINT),
        "kill": lambda: os.kill(os.getpid(), signal.SIGINT)}}[sys.argv[1]]
fired = []
def fire():
    fired.append(time.monotonic())
    send()
start = time.monotonic()
threading.Timer({delay}, fire).start()
try:
    call()
except KeyboardInterrupt:
    print(start, fired[0], time.monotonic(), flush=True)
    raise
print("finished", flush=True)
"""


@pytest.mark.parametrize("call, how", [
    ("pooled moving-load sweep", "interrupt_main"),
    ("pooled moving-load sweep", "raise_signal"),
    ("pooled moving-load sweep", "kill"),
    ("ruin load in a billion increments", "interrupt_main"),
    ("time histories of a resonance sweep", "interrupt_main"),
    ("reading a long force history", "interrupt_main"),
    ("solve", "raise_signal"),
])
def test_a_timer_thread_interrupts_a_long_call_on_time(call, how):
    # The timer runs while the call does, not when the call lets it (seconds
    # late before), and the call gives up within a fraction of a second of
    # its Ctrl-C, however the timer sends it.
    delay = 0.5
    script = TIMER_CTRL_C.format(tests=HERE, setup=LONG_CALLS[call], delay=delay)
    child = subprocess.run([sys.executable, "-c", script, how], capture_output=True, text=True, timeout=60)
    said = child.stdout.split()
    assert child.stderr.rstrip().endswith("KeyboardInterrupt") and len(said) == 3, child.stdout + child.stderr[-2000:]
    start, fired, stopped = map(float, said)
    assert delay <= fired - start < delay + 1.0
    assert 0.0 <= stopped - fired < 1.0


# The main thread's call is interrupted while a pool thread sweeps: Ctrl-C
# stops the main thread's call only (the interpreter raises it there), and
# the sweep runs to its end with the numbers it gives alone. The sweep is
# sized to outlast the signal; the child prints whether it did and whether
# its numbers are those of the same sweep run first, alone.
CTRL_C_BESIDE_A_POOL_THREAD = r"""
import os, signal, sys, threading, time
sys.path.insert(0, {tests!r})
import tavo
from _influence_models import simple_span_moment_line
line = simple_span_moment_line()
# A train of n axles takes a time growing as n squared: sized to last 2 s,
# well past the signal even on a loaded machine.
n = 500
while True:
    start = time.perf_counter()
    line.moving_load_extreme([(0.01 * k, 1.0) for k in range(n)])
    took = time.perf_counter() - start
    if took > 0.05:
        break
    n *= 2
axles = [(0.01 * k, 1.0) for k in range(int(n * (2.0 / took) ** 0.5))]
alone = line.moving_load_extreme(axles)
beside = []
thread = threading.Thread(target=lambda: beside.append((line.moving_load_extreme(axles), time.monotonic())))
from _builders import steel_tie
m = steel_tie()
thread.start()
fired = []
threading.Timer(0.3, lambda: (fired.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT))).start()
try:
    m.ruin_load(lambda_max=1.0, substeps=999_999_999, tol_rel=1e-6)
except KeyboardInterrupt:
    thread.join()
    print(beside[0][0] == alone, beside[0][1] > fired[0])
"""


def test_ctrl_c_stops_the_main_threads_call_and_not_a_pool_threads():
    script = CTRL_C_BESIDE_A_POOL_THREAD.format(tests=HERE)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.stdout.split() == ["True", "True"], child.stdout + child.stderr[-2000:]


# Daemon threads still inside long calls when the script ends: the
# interpreter shuts down around them (it ends each such thread as it asks
# for the interpreter back) and the process exits cleanly.
DAEMONS_AT_EXIT = r"""
import sys, threading, time
sys.path.insert(0, {tests!r})
import tavo
from _influence_models import simple_span_moment_line
line = simple_span_moment_line()
def sweep(n):
    while True:
        line.moving_load_extreme([(0.01 * k, 1.0) for k in range(n)])
for n in (1_000, 4_000, 60_000):
    threading.Thread(target=sweep, args=(n,), daemon=True).start()
time.sleep(0.3)
print("leaving", flush=True)
"""


def test_daemon_threads_inside_calls_let_the_interpreter_exit():
    child = subprocess.run([sys.executable, "-c", DAEMONS_AT_EXIT.format(tests=HERE)], capture_output=True,
                           text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "leaving\n", "")


# ---------------------------------------------------------------- other threads run meanwhile

LINE = simple_span_moment_line()


def train_lasting(seconds):
    """A train of axles 0.01 m apart whose worst position on LINE takes about
    `seconds` here to find (the search grows as the square of the axles)."""
    n = 500
    while True:
        start = time.perf_counter()
        LINE.moving_load_extreme([(0.01 * k, 1.0) for k in range(n)])
        took = time.perf_counter() - start
        if took > 0.02:
            return [(0.01 * k, 1.0) for k in range(int(n * (seconds / took) ** 0.5))]
        n *= 2


def test_a_python_thread_runs_while_a_call_does():
    # A ticker thread notes the time every millisecond: it keeps noting
    # through the middle of a long sweep, which holding the interpreter
    # would stop dead.
    axles = train_lasting(0.4)
    ticks, done = [], threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        LINE.moving_load_extreme(axles)
        end = time.perf_counter()
    finally:
        done.set()
        thread.join()
    quarter = (end - start) / 4
    assert any(start + quarter < t < end - quarter for t in ticks)


def chain(bars, cases, stiffer=1.0):
    """A plane cantilever of `bars` bars 0.5 m long under `cases` load cases,
    a downward tip-side force of (c + 1) kN at node c + 1 in case c."""
    m = tavo.Model("plane")
    mat = m.add_material(210e9 * stiffer, nu=0.3)
    sec = m.add_section(sx=5e-3, ix=2e-7, iy=6e-6, iz=8e-5)
    ids = [m.add_node(0.5 * i, 0.0, 0.0) for i in range(bars + 1)]
    for a, b in zip(ids, ids[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(ids[0], "dx dy rz")
    for c in range(cases):
        m.load_case().nodal_force(ids[1 + c % bars], fy=-1e3 * (c + 1))
    return m, ids


def solution(r, ids, cases):
    """Every tip displacement and clamp reaction of every case."""
    return [(r.node_disp(ids[-1], "dy", c), r.reaction(ids[0], "dy", c), r.reaction(ids[0], "rz", c))
            for c in range(cases)]


def test_models_solved_from_a_thread_pool_run_together():
    # Each solve takes a while: from a pool their runs overlap (holding the
    # interpreter would run them one after the other), and each gives the
    # numbers of the same solve run alone, bit for bit.
    cases = 200
    models = [chain(5000, cases, stiffer) for stiffer in (1.0, 2.0, 3.0)]
    alone = [solution(m.solve(), ids, cases) for m, ids in models]

    def timed(k):
        m, ids = models[k]
        start = time.perf_counter()
        r = m.solve()
        return start, time.perf_counter(), solution(r, ids, cases)

    with concurrent.futures.ThreadPoolExecutor(len(models)) as pool:
        runs = list(pool.map(timed, range(len(models))))
    assert max(start for start, _, _ in runs) < min(end for _, end, _ in runs)
    assert [s for _, _, s in runs] == alone


# ---------------------------------------------------------------- one model, several threads


def test_one_model_solved_from_several_threads_at_once():
    # Solves read the model side by side: each gives the numbers of the
    # solve run alone.
    cases = 50
    m, ids = chain(2000, cases)
    alone = solution(m.solve(), ids, cases)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda _: solution(m.solve(), ids, cases), range(12)))
    assert all(s == alone for s in runs)


REFUSALS = {"Already borrowed", "Already mutably borrowed"}


def case_count(r, node):
    count = 0
    while True:
        try:
            r.reaction(node, "dy", count)
        except ValueError:
            return count
        count += 1


def test_threads_hammering_two_models_are_refused_or_served_whole():
    # Four threads pick at random, for a second, between solving one of two
    # models, adding a load case and then its load, adding a section, and
    # reading a case's id. A change meeting a solve on another thread is
    # refused with the model's own text, or made whole: every solve is of a
    # model some writer left whole, each of its cases carrying no load yet
    # or its whole force, which the clamp holds.
    models = [chain(200, 1, stiffer) for stiffer in (1.0, 2.0)]
    added = [[] for _ in models]  # (LoadCase, force), in the order the cases were made
    lock = threading.Lock()
    refused, failures, solves = [], [], []
    until = time.perf_counter() + 1.0

    def retry(action):
        while True:
            try:
                return action()
            except RuntimeError as e:
                refused.append(str(e))

    def hammer(seed):
        rng = random.Random(seed)
        try:
            while time.perf_counter() < until:
                k = rng.randrange(len(models))
                m, ids = models[k]
                op = rng.random()
                if op < 0.5:
                    try:
                        r = m.solve()
                    except RuntimeError as e:
                        refused.append(str(e))
                        continue
                    solves.append((k, [r.reaction(ids[0], "dy", c) for c in range(case_count(r, ids[0]))]))
                elif op < 0.8 and len(added[k]) < 100:
                    with lock:  # one writer a model: the case's force is known by its place
                        lc = retry(m.load_case)
                        force = 1e3 * (len(added[k]) + 2)
                        retry(lambda: lc.nodal_force(ids[len(added[k]) + 2], fy=-force))
                        added[k].append((lc, force))
                elif op < 0.9:
                    retry(lambda: m.add_section(sx=1e-2, ix=1e-6, iy=1e-5, iz=1e-5))
                elif added[k]:
                    lc, _ = rng.choice(added[k])
                    retry(lambda: lc.id)
        except BaseException as e:  # noqa: BLE001 (anything else is the fault)
            failures.append(e)

    threads = [threading.Thread(target=hammer, args=(seed,)) for seed in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert refused and set(refused) <= REFUSALS
    assert solves
    for k, reactions in solves:
        forces = [1e3] + [f for _, f in added[k]]
        for c, ry in enumerate(reactions):
            assert ry == 0.0 or ry == pytest.approx(forces[c], rel=1e-9), (k, c, ry)
    # All done: every case is there, in order, with its load.
    for (m, ids), cases in zip(models, added):
        assert [lc.id for lc, _ in cases] == list(range(2, len(cases) + 2))
        r = m.solve()
        assert [r.reaction(ids[0], "dy", c) for c in range(len(cases) + 1)] == pytest.approx(
            [1e3] + [f for _, f in cases], rel=1e-9)
