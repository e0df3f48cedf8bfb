"""Ctrl-C stops a long analysis: the call raises KeyboardInterrupt at its next
step, and the model and every earlier result stay usable."""
import shutil
import signal
import subprocess
import sys
import time

import pytest

import tavo
from _builders import cube_script, grid_script, steel_tie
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
# 20,000 axles 10 mm apart: every axle on every node of the line is a
# position, each summing every axle, more than ten seconds of work.
TRAIN = [(0.01 * k, 1.0) for k in range(20_000)]
# One bar pulled along its axis: stable under any multiplier.
TIE = steel_tie()

# Calls whose whole work takes minutes; each must stop within its first steps.
LONG_CALLS = {
    "moving-load search": lambda: LINE.moving_load_extreme(TRAIN),
    "pattern search": lambda: LINE.pattern_extreme(TRAIN, [(0.0, 10.0, 5.0)]),
    # Increments so small that each is in equilibrium before any iteration.
    "ruin load in a billion increments": lambda: TIE.ruin_load(lambda_max=1.0, substeps=999_999_999, tol_rel=1e-6),
}


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_long_calls_stop_on_ctrl_c_and_leave_results_usable(name, ctrl_c_soon):
    before = LINE.moving_load_extreme(AXLES)
    with pytest.raises(KeyboardInterrupt):
        LONG_CALLS[name]()
    assert LINE.moving_load_extreme(AXLES) == before


# ---------------------------------------------------------------- inside one large solve


def until_interrupted(call, said=""):
    """The end of a script run in a fresh interpreter: tells the parent
    "built", runs the Python statement `call` and, when Ctrl-C stops it,
    prints "interrupted", the moment the call gave up and the values of the
    expressions `said`, then lets KeyboardInterrupt end the process."""
    # A signal that lands just after the call returned raises
    # KeyboardInterrupt outside the handler: that run is "solved" too, the
    # call was never stopped.
    return f"""
stopped = False
print("built", flush=True)
try:
    try:
        {call}
    except KeyboardInterrupt:
        stopped = True
        print("interrupted", time.monotonic(), {said} flush=True)
        raise
finally:
    if not stopped:
        print("solved", flush=True)
"""


# A cube of space-frame nodes clamped at its base, told "built" just before
# the call. One case on 30 x 30 x 30 nodes: about 160 000 equations, ordered
# in a few tenths of a second and factored in 2 s (8 cores) to 6 s (2
# cores). Many cases on 20 x 20 x 20 nodes: factored within 0.6 s, then
# 3 000 cases solved in blocks for seconds.
LARGE_SOLVE = r"""
import sys, time, tavo
mode = sys.argv[1]
""" + cube_script("30 if mode == 'one case' else 20") + r"""
cases = 1 if mode == "one case" else 3000
for c in range(cases):
    m.load_case("C%d" % c).nodal_force(ids[c % n, (c // n) % n, n - 1], fx=1e3)
""" + until_interrupted("m.solve()")


def answer_time(script, args, delay, lines=None):
    """Sends the real SIGINT to a fresh interpreter running `script` `delay`
    seconds after it printed "built", and returns how long the call took to
    raise KeyboardInterrupt (the child prints "interrupted" and the time on
    the clock the parent reads too: the process's own teardown, giving back
    a large factor, is not the call's). The "interrupted" line is appended
    to `lines` when given."""
    # Unbuffered: "built" is read byte by byte, so a line the child printed
    # right after it (a quick "solved") is left in the pipe for communicate,
    # not swallowed by a read-ahead buffer.
    child = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             bufsize=0)
    try:
        assert child.stdout.readline().strip() == b"built"
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = (text.decode() for text in child.communicate(timeout=60))
    finally:
        child.kill()
        child.wait()
    if "solved" in out:
        pytest.skip("the call finished before the signal: this machine needs a larger model")
    assert "KeyboardInterrupt" in err, err[-2000:]
    stopped = [line for line in out.splitlines() if line.startswith("interrupted")]
    assert len(stopped) == 1, out
    if lines is not None:
        lines.extend(stopped)
    return float(stopped[0].split()[1]) - sent


@pytest.mark.parametrize("mode, delay", [("one case", 0.3), ("one case", 1.0), ("many cases", 1.0)],
                         ids=["ordering", "factorisation", "blocks of load cases"])
def test_ctrl_c_is_answered_inside_a_large_solve(mode, delay):
    # Sent while the factorisation (its ordering, its supernodes) or the
    # solves of the load-case blocks run: the call must raise
    # KeyboardInterrupt within about a second, not when the whole solve is
    # over.
    answered = answer_time(LARGE_SOLVE, [mode], delay)
    assert 0.0 <= answered < 2.0, answered


# A grid of 1 740 bars of parabolically varying section, whose factor takes
# a blink, under 2 000 load cases of self-weight: every case integrates the
# load along every bar, so assembling the cases' loads (and again when their
# residuals are checked) keeps the pool busy for seconds before and after
# the one solve of all cases.
MANY_CASES = "import time" + grid_script(
    30, "m.add_section_var_para(*(dict(sx=5e-3 * k, sy=4e-3 * k, sz=4e-3 * k, ix=2e-6 * k, iy=3e-5 * k, iz=4e-5 * k, "
        "ipol=7e-5 * k) for k in (1.0, 0.7, 1.0)))") + r"""
for c in range(2000):
    m.load_case("G%d" % c).self_weight(gz=-9.81 - 0.001 * c)
""" + until_interrupted("m.solve()")

def cantilever_script(nodes):
    """Python text: imports time and tavo, then builds `m`, a plane steel
    cantilever of `nodes` nodes `ids` 0.5 m apart along x, clamped at ids[0]."""
    return f"""
import time, tavo
m = tavo.Model("plane")
mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
sec = m.add_section(sx=5e-3, iz=8e-5, iy=6e-6, ix=2e-7)
ids = [m.add_node(0.5 * i, 0.0, 0.0) for i in range({nodes})]
for a, b in zip(ids, ids[1:]):
    m.add_bar(a, b, sec, mat)
m.support(ids[0], "dx dy rz")
"""


# A force history of 20 million numbers read from Python lists before the
# first step: Decimal numbers convert in C at a few hundred nanoseconds
# each, so the reading takes seconds on little memory (one row shared by
# every step, 160 MB of native numbers).
LONG_HISTORY = r"""
from decimal import Decimal
""" + cantilever_script(21) + r"""
force = [[Decimal(0)] * 60] * 333_333
""" + until_interrupted("m.time_history(1e-3, force)")


@pytest.mark.parametrize("script", [MANY_CASES, LONG_HISTORY], ids=["loads of 2000 cases", "reading a long history"])
def test_ctrl_c_is_answered_while_loads_are_gathered(script):
    # Before any step or solve polls: within a second, not when the loads
    # are all assembled or read.
    answered = answer_time(script, [], 0.3)
    assert 0.0 <= answered < 1.0, answered


# The rows of a 20,000-step force history (120 values a row) read one pass
# after the other as Python lists, a hundred times, by the interpreter's own
# C iterators (no Python step between rows where it would look at the
# signal): 240 million floats made and dropped, seconds of conversion on
# little memory.
LONG_RESULT = "import itertools" + cantilever_script(41) + r"""
h = m.seismic_force(0, [1.0] * 20_000)
""" + until_interrupted("max(map(max, itertools.chain.from_iterable(itertools.repeat(h, 100))))")


def test_ctrl_c_is_answered_while_a_long_result_becomes_python_objects():
    # Within a second, not when every row has been made.
    answered = answer_time(LONG_RESULT, [], 0.3)
    assert 0.0 <= answered < 1.0, answered


# ---------------------------------------------------------------- handlers of other libraries

# A native library that puts its own SIGINT handler in front of whatever
# handles the signal, and forwards to it, as signal-aware libraries do.
FOREIGN_HANDLER_C = r"""
#include <signal.h>
#include <string.h>
static struct sigaction previous;
static volatile sig_atomic_t count;
static void forward(int sig, siginfo_t* info, void* context) {
  ++count;
  if (previous.sa_flags & SA_SIGINFO) previous.sa_sigaction(sig, info, context);
  else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) previous.sa_handler(sig);
}
int install(void) {
  struct sigaction mine;
  memset(&mine, 0, sizeof mine);
  sigemptyset(&mine.sa_mask);
  mine.sa_flags = SA_SIGINFO;
  mine.sa_sigaction = forward;
  return sigaction(SIGINT, &mine, &previous);
}
int calls(void) { return count; }
"""


@pytest.fixture(scope="module")
def foreign_libraries(tmp_path_factory):
    """Two copies of the foreign library (each with its own record of the
    handler it found), as paths."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.skip("no C compiler to build a foreign signal handler")
    folder = tmp_path_factory.mktemp("foreign")
    (folder / "foreign.c").write_text(FOREIGN_HANDLER_C)
    paths = []
    for name in ("a", "b"):
        path = folder / f"libforeign_{name}.so"
        subprocess.run([cc, "-shared", "-fPIC", "-o", str(path), str(folder / "foreign.c")], check=True)
        paths.append(str(path))
    return paths


# Runs the steps given on the command line ("import" and "reimport" of tavo,
# "a" and "b" to install a foreign library's handler, "restore" for a script
# that gives the interpreter's handler back its place), then the worst
# position of a 20,000-axle train, far longer than the test waits; prints how
# often each foreign handler ran.
REIMPORT = r"""
import ctypes, signal, sys, time
libs = dict(zip("ab", (ctypes.CDLL(p) for p in sys.argv[1:3])))
for step in sys.argv[3].split():
    if step == "reimport":
        del sys.modules["tavo"]
    if step in ("import", "reimport"):
        import tavo
    elif step == "restore":
        signal.signal(signal.SIGINT, signal.default_int_handler)
    else:
        assert libs[step].install() == 0
m = tavo.Model("grill")
mat = m.add_material(E=210e9, nu=0.3)
sec = m.add_section(sx=1e-2, ix=2e-6, iy=8.36e-5, iz=8.36e-5)
nodes = [m.add_node(0.5 * i, 0.0, 0.0) for i in range(41)]
bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
m.support(nodes[0], "dz rx")
m.support(nodes[-1], "dz")
line = m.influence_line("bar_force", nodes, bar=bars[19], xi=1.0, force_comp="my")
""" + until_interrupted("line.moving_load_extreme([(0.01 * k, 1.0) for k in range(20_000)])",
                        said="libs['a'].calls(), libs['b'].calls(),")


@pytest.mark.parametrize("steps, calls", [
    ("import a reimport", [1, 0]),
    ("a import reimport", [1, 0]),
    ("import reimport a", [1, 0]),
    ("import a reimport b reimport", [1, 1]),
    ("import a reimport reimport a reimport", [1, 0]),
    ("import a restore reimport", [0, 0]),
])
def test_ctrl_c_reaches_every_handler_once_whatever_the_order_of_imports(foreign_libraries, steps, calls):
    # A library whose handler forwards to the one it found, put in front of
    # the module's before the module is imported again (as test runners and
    # reloaders do), must not make the two call each other until the stack
    # overflows: one Ctrl-C runs each handler still in place once, and the
    # running call raises KeyboardInterrupt at once. A handler the script
    # replaced is not called.
    out = []
    answered = answer_time(REIMPORT, [*foreign_libraries, steps], 0.3, out)
    assert 0.0 <= answered < 2.0, answered
    assert [int(c) for c in out[0].split()[2:]] == calls


# ---------------------------------------------------------------- bars on a stiff bed

# A chain of 10 m bars on a bed far stiffer than themselves, of a section
# varying along each: in second order (beta L 3e5, each bar's beam-column
# built segment by segment), or in first order with a shear area so small
# that its shear-governed decay outlasts the bar (each bed line built piece
# by piece). One bar takes milliseconds; the chain, seconds.
STIFF_BED = r"""
import sys, time, tavo
kind = sys.argv[1]
m = tavo.Model("plane")
mat = m.add_material(3e10, nu=0.2)
props = [dict(sx=0.23, iz=0.0055, ix=1e-3, iy=1e-3), dict(sx=0.3, iz=0.008, ix=1e-3, iy=1e-3)]
if kind == "first order":
    for p in props:
        p["sy"] = 1e-6
sec = m.add_section_var_lin(*props, "y")
nodes = [m.add_node(10.0 * i, 0.0, 0.0) for i in range(401 if kind == "second order" else 2001)]
bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
lc = m.load_case("q")
for bar in bars:
    m.bar_soil(bar, kfy=8.7e14 if kind == "first order" else 4 * 3e10 * 0.0055 * 3e4 ** 4)
    lc.bar_uniform(bar, wy=-1e4)
m.support(nodes[0], "dx dy rz")
lc.nodal_force(nodes[-1], fx=-1e5)
""" + until_interrupted("m.solve() if kind == 'first order' else m.solve_second_order()")


@pytest.mark.parametrize("kind", ["second order", "first order"])
def test_ctrl_c_is_answered_while_a_bar_on_a_stiff_bed_is_built(kind):
    # At the next segment or piece, not when the bars' builds are over: one
    # bar's build takes milliseconds, the whole chain's half a second or
    # more (which is how long Ctrl-C waits without the polls inside a bar's
    # build).
    answered = answer_time(STIFF_BED, [kind], 0.5)
    assert 0.0 <= answered < 0.25, answered


# ---------------------------------------------------------------- an influence line on a large structure

# A deck of 500 one-metre bays, each bay 200 bars side by side: 100,000 bars
# whose matrices (two 12 x 12 a bar, 327 MB) are cleared, computed and
# assembled before the factor of a chain of 501 nodes, which takes no time.
MANY_BARS = r"""
import time, tavo
m = tavo.Model("spatiale")
mat = m.add_material(E=210e9, nu=0.3)
sec = m.add_section(sx=5e-3, iy=3e-5, iz=4e-5, ix=2e-6)
nodes = [m.add_node(float(i), 0.0, 0.0) for i in range(501)]
for a, b in zip(nodes, nodes[1:]):
    for _ in range(200):
        m.add_bar(a, b, sec, mat)
m.support(nodes[0], "dx dy dz rx ry rz")
""" + until_interrupted('m.influence_line("displacement", nodes, load_comp=2, node=nodes[-1], comp=2)')


@pytest.mark.parametrize("delay", [0.05, 0.15])
def test_ctrl_c_is_answered_while_an_influence_line_builds_its_structure(delay):
    # While the element matrices are cleared and made and the stiffness is
    # assembled (half a second or more, where nothing polled: up to 3.3 s on
    # a 400,000-DOF deck): within a quarter of a second.
    answered = answer_time(MANY_BARS, [], delay)
    assert 0.0 <= answered < 0.25, answered
