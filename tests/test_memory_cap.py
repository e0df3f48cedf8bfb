"""Under a capped address space (ulimit -v) a solve either answers, with the
numbers of an uncapped run, or refuses as MemoryError (which
`except Exception` catches), whether the memory ran out in the Python layer,
in the triplet compression or in the factorisation; it never aborts the interpreter (a worker thread
that could not start) nor hangs it (a BLAS thread waiting for a buffer).
Each case runs in a fresh interpreter whose cap is set before it starts."""
import resource
import subprocess
import sys

import pytest

SCRIPT = r"""
import sys, tavo
n = int(sys.argv[1])
m = tavo.Model("spatiale")
mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
sec = m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)
ids = [[m.add_node(i, j, 0.0) for j in range(n)] for i in range(n)]
for i in range(n):
    for j in range(n):
        if i + 1 < n: m.add_bar(ids[i][j], ids[i + 1][j], sec, mat)
        if j + 1 < n: m.add_bar(ids[i][j], ids[i][j + 1], sec, mat)
for c in (ids[0][0], ids[0][-1], ids[-1][0], ids[-1][-1]):
    m.support(c, "dx dy dz rx ry rz")
m.load_case("Q").nodal_force(ids[n // 2][n // 2], fz=-1e3)
try:
    if sys.argv[2] == "solve":
        print("solved", m.solve().node_disp(ids[n // 2][n // 2], "dz").hex())
    else:  # a driver whose own error holds the analysis error
        print("solved", m.solve_second_order().results().node_disp(ids[n // 2][n // 2], "dz").hex())
except MemoryError as e:
    print("MemoryError", "solver backend failure (out of memory" in str(e))
"""


def run(n, cap_mb, entry="solve"):
    def cap():
        if cap_mb:
            resource.setrlimit(resource.RLIMIT_AS, (cap_mb << 20, cap_mb << 20))

    # A hang is the fault under test: the timeout turns it into a failure.
    out = subprocess.run([sys.executable, "-c", SCRIPT, str(n), entry], preexec_fn=cap, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    return out.stdout.split()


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
