"""The sparse factorisation runs in parallel over subtrees and fixed tiles of
large supernodes, and solves blocks of load cases in parallel: every number
must still be bit for bit the same on one, two or every processor."""
import os
import subprocess
import sys

import pytest

# A 3D frame large enough for its top separators to be cut in tiles, with
# more load cases than one block of right-hand sides.
SCRIPT = r"""
import os, sys, tavo
cpus = sorted(os.sched_getaffinity(0))
want = {"1": 1, "2": 2, "all": len(cpus)}[sys.argv[1]]
os.sched_setaffinity(0, set(cpus[:want]))
m = tavo.Model()
mat = m.add_material(2.1e11, rho=7850.0)
col = m.add_section(sx=0.02, ix=1e-5, iy=2e-4, iz=2e-4)
beam = m.add_section(sx=0.012, ix=5e-6, iy=3e-5, iz=2e-4)
nx, ny, nz = 9, 9, 9
ids = {(i, j, k): m.add_node(6.0 * i, 5.0 * j, 3.5 * k) for k in range(nz) for j in range(ny) for i in range(nx)}
for (i, j, k), n in ids.items():
    if k + 1 < nz: m.add_bar(n, ids[i, j, k + 1], col, mat)
    if k > 0 and i + 1 < nx: m.add_bar(n, ids[i + 1, j, k], beam, mat)
    if k > 0 and j + 1 < ny: m.add_bar(n, ids[i, j + 1, k], beam, mat)
    if k == 0: m.support(n, "dx dy dz rx ry rz")
for c in range(70):
    lc = m.load_case()
    lc.nodal_force(ids[c % nx, (3 * c) % ny, nz - 1 - c % 4], fx=1e4 * (c + 1), fz=-2e4, my=3e3)
r = m.solve()
probe = [ids[i, j, k] for (i, j, k) in ids if (i + j + k) % 11 == 0]
out = [r.node_disp(n, d, c).hex() for c in range(0, 70, 3) for n in probe for d in ("dx", "dz", "ry")]
print(",".join(out))
"""


def test_statics_do_not_depend_on_the_thread_count():
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("needs at least three processors")
    outs = [subprocess.run([sys.executable, "-c", SCRIPT, n], capture_output=True, text=True, check=True).stdout
            for n in ("1", "2", "all")]
    assert outs[0] and outs[0] == outs[1] == outs[2]
