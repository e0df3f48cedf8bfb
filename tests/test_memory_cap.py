"""Under a capped address space (ulimit -v) a solve either answers, with the
numbers of an uncapped run, or refuses as MemoryError (which
`except Exception` catches), whether the memory ran out in the Python layer,
in the triplet compression, in the factorisation or in the sparse eigen
solves; it never aborts the interpreter (a worker thread that could not
start) nor hangs it (a BLAS thread waiting for a buffer). Each case runs in
a fresh interpreter whose cap is set before it starts."""
import resource
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from _builders import grid_script

IPE = "m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)"
SCRIPT = grid_script("int(sys.argv[1])", IPE) + r"""
m.load_case("Q").nodal_force(ids[n // 2][n // 2], fz=-1e3)
try:
    if sys.argv[2] == "solve":
        print("solved", m.solve().node_disp(ids[n // 2][n // 2], "dz").hex())
    else:  # a driver whose own error holds the analysis error
        print("solved", m.solve_second_order().results().node_disp(ids[n // 2][n // 2], "dz").hex())
except MemoryError as e:
    print("MemoryError", "solver backend failure (out of memory" in str(e))
"""


def capped(script, cap_mb, *args):
    """Runs the script in a fresh interpreter under the cap (0: none); returns
    the completed process, which must have ended normally."""
    def cap():
        if cap_mb:
            resource.setrlimit(resource.RLIMIT_AS, (cap_mb << 20, cap_mb << 20))

    # A hang is the fault under test: the timeout turns it into a failure.
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], preexec_fn=cap, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    return out


def run(n, cap_mb, entry="solve"):
    return capped(SCRIPT, cap_mb, n, entry).stdout.split()


@pytest.mark.parametrize("n", [10, 30, 60])
def test_a_capped_solve_answers_or_refuses_as_memory_exhaustion(n):
    free = run(n, 0)
    assert free[0] == "solved" and float.fromhex(free[1]) < 0  # the load pushes down
    for cap_mb in (100, 200, 300, 500, 1000, 2000):
        got = run(n, cap_mb)
        assert got == free or got[0] == "MemoryError", (cap_mb, got)


@pytest.mark.parametrize("entry", ["solve", "solve_second_order"])
def test_a_factorisation_that_runs_out_of_memory_raises_memory_error(entry):
    # A grid of 14 400 nodes whose factor (some 6e6 entries) does not fit
    # below about 400 MB: somewhere in this range of caps the factorisation
    # itself is what runs out, and its refusal is MemoryError with the
    # solver's own text.
    free = run(120, 0, entry)
    got = [run(120, cap_mb, entry) for cap_mb in range(300, 550, 50)]
    assert all(g == free or g[0] == "MemoryError" for g in got), got
    assert ["MemoryError", "True"] in got, got


# A continuous beam of 100,000 one-metre spans: its element matrices alone
# take 327 MB, its factor little (a chain fills nothing in), its results a
# few tens of MB.
CHAIN = r"""
import sys, tavo
n = 100_000
m = tavo.Model("plane")
mat = m.add_material(E=210e9, nu=0.3)
sec = m.add_section(sx=5e-3, iz=8e-5, iy=6e-6, ix=2e-7)
ids = [m.add_node(float(i), 0.0, 0.0) for i in range(n + 1)]
for a, b in zip(ids, ids[1:]):
    m.add_bar(a, b, sec, mat)
m.support(ids[0], "dx dy")
for i in ids[1:]:
    m.support(i, "dy")
m.load_case("Q").nodal_force(ids[-1], mz=1e3)
try:
    print("solved", m.solve().node_disp(ids[-1], "rz").hex())
except MemoryError as e:
    print("MemoryError", str(e).replace(" ", "_"))
"""


def test_a_solve_that_runs_out_of_memory_says_which_step_and_how_much():
    # A 2,000,000-bar chain under a 2 or 3 GB cap raised MemoryError with
    # no text; the same on a chain of 100,000 bars under these caps. Every
    # refusal now names the step it ran out in (and the structure), the
    # element matrices with what they take.
    free = capped(CHAIN, 0).stdout.split()
    assert free[0] == "solved" and float.fromhex(free[1]) > 0  # the end turns the way its couple does
    caps = (120, 300, 500)
    with ThreadPoolExecutor(3) as pool:
        got = list(pool.map(lambda cap: capped(CHAIN, cap).stdout.split(), caps))
    for cap, g in zip(caps, got):
        assert g == free or (g[0] == "MemoryError" and g[1].startswith("out_of_memory_while_")), (cap, g)
    assert ["MemoryError", "out_of_memory_while_holding_the_element_matrices_of_100000_bars_(327_MB)"] in got, got


# ---------------------------------------------------------------- dynamics and stability

# A grid too large for the dense eigen solvers. Buckling first solves every
# load case: the extra cases make the memory held between that solve's
# factor and the eigen solve's own wide enough for a coarse range of caps to
# fall in between.
EIGEN_SCRIPT = grid_script(30, IPE) + r"""
entry, extra = sys.argv[1], 150
q = m.load_case("Q")
for row in ids:
    q.nodal_force(row[-1], fy=-1e3)
try:
    if entry == "modal":
        first = m.modal_frequencies()[0]
    else:
        for c in range(extra):
            m.load_case("E%d" % c).nodal_force(ids[c % n][0], fz=-1e3)
        first = m.buckling_loads(0)[0]
    print("solved", first.hex())
except MemoryError as e:
    print("MemoryError", "sparse eigen solve failed: solver backend failure (out of memory" in str(e))
"""


@pytest.mark.parametrize("entry, caps", [("modal", range(150, 400, 50)), ("buckling", range(300, 800, 50))])
def test_eigen_solves_that_run_out_of_memory_raise_memory_error(entry, caps):
    # Wherever the memory runs out (the assembly, the static solve, the
    # Lanczos basis or the factor of the shifted pencil), the refusal is
    # MemoryError, never a ValueError that words it as a fault of the model;
    # the eigen solve's own refusal keeps its text.
    free = capped(EIGEN_SCRIPT, 0, entry).stdout.split()
    assert free[0] == "solved" and float.fromhex(free[1]) > 0
    with ThreadPoolExecutor(3) as pool:
        got = list(pool.map(lambda cap: capped(EIGEN_SCRIPT, cap, entry).stdout.split(), caps))
    assert all(g == free or g[0] == "MemoryError" for g in got), list(zip(caps, got))
    assert ["MemoryError", "True"] in got, list(zip(caps, got))


# ---------------------------------------------------------------- results turned into Python objects

# A force history of 12 million values: 100 MB as native numbers, five times
# that as Python floats in lists, so that some caps leave room for the
# history but not for the objects that carry it back.
HISTORY_SCRIPT = r"""
import tavo
m = tavo.Model("plane")
mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
sec = m.add_section(sx=5e-3, iz=8e-5, iy=6e-6, ix=2e-7)
ids = [m.add_node(float(i), 0.0, 0.0) for i in range(5)]
for a, b in zip(ids, ids[1:]):
    m.add_bar(a, b, sec, mat)
m.support(ids[0], "dx dy rz")
try:
    h = m.harmonic_force(ids[-1], 1, 1e3, 10.0, 1e-3, 1_000_000)
    print("solved", len(h), len(h[-1]))
except Exception as e:
    print(type(e).__name__)
"""


def test_a_result_too_large_for_python_objects_raises_memory_error():
    # Out of memory while the lists and floats are made is the interpreter's
    # MemoryError, which `except Exception` catches; never the module's
    # BaseException for broken invariants, and nothing printed beside it.
    caps = range(120, 400, 20)
    with ThreadPoolExecutor(3) as pool:
        runs = list(pool.map(lambda cap: capped(HISTORY_SCRIPT, cap), caps))
    for cap, out in zip(caps, runs):
        assert out.stdout.split() in (["solved", "1000001", "12"], ["MemoryError"]), (cap, out.stdout)
        assert out.stderr == "", (cap, out.stderr[-2000:])
    assert any(out.stdout.split() == ["MemoryError"] for out in runs)


# ---------------------------------------------------------------- bars on a stiff bed

# One 10.39 m bar on kfy = 8.7e14 (the review's): of constant section and
# shear area 1e-6 (a shear-governed decay of 3.8e-6 m against a bending one
# of 115 m), which asked for more than 4 GB and then raised a MemoryError
# with no text; of a section varying along it, with that shear area (walked
# piece by piece, a million of them, before it was read as a run of
# varying pieces), or without it in second order on a bed stiffer still
# (beta L 1e6, a million segments of its series before the same); that
# taper compressed beyond its bed's buckling load 2 sqrt(k E I), whose
# segments count the modes it has passed.
BED_SCRIPT = r"""
import sys, tavo
kind = sys.argv[1]
m = tavo.Model("plane")
mat = m.add_material(3e10, nu=0.2)
props = [dict(sx=0.23, iz=0.0055, sy=1e-6, ix=1e-3, iy=1e-3), dict(sx=0.3, iz=0.008, sy=1e-6, ix=1e-3, iy=1e-3)]
second = kind in ("second order", "beyond buckling")
if second:  # no shear area
    for p in props:
        del p["sy"]
sec = m.add_section(**props[0]) if kind == "constant" else m.add_section_var_lin(*props, "y")
a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(10.39, 0.0, 0.0)
bar = m.add_bar(a, b, sec, mat)
k = 4 * 3e10 * 0.0055 * (1e6 / 10.39) ** 4 if second else 8.7e14
m.bar_soil(bar, kfy=k)
m.support(a, "dx dy rz")
m.support(b, "rz")
lc = m.load_case("q")
lc.bar_uniform(bar, wy=-1e4)
try:
    if second:
        lc.nodal_force(b, fx=-1e5 if kind == "second order" else -1.2 * 2 * (k * 3e10 * 0.008) ** 0.5)
        r = m.solve_second_order().results()
    else:
        r = m.solve()
    print("solved", (r.bar_disp_at(bar, "dy", 0.5) / (-1e4 / k)).hex())
except MemoryError as e:
    print("MemoryError", str(e).replace(" ", "_"))
"""


@pytest.mark.parametrize("kind", ["constant", "varying", "second order", "beyond buckling"])
def test_a_bar_on_a_stiff_bed_fits_its_work_or_says_what_ran_out(kind):
    # The constant section and the varying one, in first and second order,
    # solve in a few tens of megabytes and settle as the load over the bed;
    # where a bar's own work still takes more than a cap leaves (counting
    # the buckling modes the compressed taper has passed, a million
    # segments of it), the MemoryError says what was being built, for which
    # bar.
    for cap_mb in (300, 600) if kind != "beyond buckling" else (150,):  # that one fills any cap: the least
        got = capped(BED_SCRIPT, cap_mb, kind).stdout.split()
        if kind != "beyond buckling":
            assert got[0] == "solved" and float.fromhex(got[1]) == pytest.approx(1.0, rel=1e-12), (cap_mb, got)
        else:
            assert got == ["MemoryError", "out_of_memory_while_building_bar_1_as_a_beam-column"], (cap_mb, got)
