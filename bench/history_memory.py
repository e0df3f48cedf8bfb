"""Peak memory of a time history against its size: a plane beam of n free
DOFs (three a node) shaken at its base by a ground acceleration of N
samples, Model.seismic_force then Model.time_history, each size in its own
process. The peak is the process's resident high-water mark (VmHWM) above
what it held once the model was built; divided by the values a run keeps,
DOFs x (N + 1) for each of the force, displacement, velocity and
acceleration histories, it gives the bytes a value costs. Numbers held as
8-byte floats cost 32 bytes a DOF and step for the four histories; as
Python objects they cost several times that. A second table holds the end
forces of every bar of a beam along a run (Model.bar_force_history, 12
values a bar and step): the resident size (VmRSS) they add, per value. Run
by hand, on any build:

    PYTHONPATH=build/py python bench/history_memory.py [--sizes 1500x500,3000x1000,6000x1000]
        [--bar-forces 20x40000,200x4000]
"""
import argparse
import json
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_status import status_kb  # noqa: E402

CHILD = """
import json, math, sys
sys.path.insert(0, {here!r})
from proc_status import status_kb
import tavo
dofs, steps = {dofs}, {steps}
nodes_n = dofs // 3 + 1
m = tavo.Model("plane")
mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
sec = m.add_section(sx=6.0, iz=3.0, iy=3.0, ix=1.0)
nodes = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(nodes_n)]
for i in range(nodes_n - 1):
    m.add_bar(nodes[i], nodes[i + 1], sec, mat)
m.support(nodes[0], "dx dy rz")
accel = [3.0 * math.sin(0.05 * k) for k in range(steps + 1)]
before = status_kb("VmHWM")
force = m.seismic_force(1, accel)
d, v, a, e = m.time_history(0.01, force, rayleigh=(0.1, 1e-4))
peak = status_kb("VmHWM")
n = len(d[0])
print(json.dumps(dict(dofs=n, steps=steps, before_kb=before, peak_kb=peak)))
"""

BAR_FORCES = """
import json, math, sys
sys.path.insert(0, {here!r})
from proc_status import status_kb
import tavo
bars_n, steps = {bars}, {steps}
m = tavo.Model("plane")
mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
sec = m.add_section(sx=6.0, iz=3.0, iy=3.0, ix=1.0)
nodes = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(bars_n + 1)]
bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(bars_n)]
m.support(nodes[0], "dx dy rz")
accel = [3.0 * math.sin(0.05 * k) for k in range(steps + 1)]
d = m.time_history(0.01, m.seismic_force(1, accel), rayleigh=(0.1, 1e-4))[0]
before = status_kb("VmRSS")
held = [m.bar_force_history(d, b) for b in bars]
after = status_kb("VmRSS")
print(json.dumps(dict(bars=bars_n, steps=steps, before_kb=before, after_kb=after)))
"""


def child(template, **sizes):
    code = template.format(here=os.path.dirname(os.path.abspath(__file__)), **sizes)
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def run(dofs, steps):
    return child(CHILD, dofs=dofs, steps=steps)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1500x500,3000x1000,6000x1000")
    ap.add_argument("--bar-forces", default="20x40000,200x4000")
    args = ap.parse_args()
    print(f"{'DOFs':>7} {'steps':>6} {'values':>12} {'peak MB':>9} {'bytes/value':>12} {'bytes/DOF-step':>15}")
    for size in args.sizes.split(","):
        dofs, steps = (int(x) for x in size.split("x"))
        r = run(dofs, steps)
        values = r["dofs"] * (r["steps"] + 1)
        grown = (r["peak_kb"] - r["before_kb"]) * 1024.0
        print(f"{r['dofs']:>7} {r['steps']:>6} {values:>12,} {grown / 2**20:>9.1f} {grown / (4 * values):>12.1f} "
              f"{grown / values:>15.1f}")
    print(f"\n{'bars':>7} {'steps':>6} {'end forces':>12} {'held MB':>9} {'bytes/value':>12}")
    for size in args.bar_forces.split(","):
        bars, steps = (int(x) for x in size.split("x"))
        r = child(BAR_FORCES, bars=bars, steps=steps)
        values = 12 * r["bars"] * (r["steps"] + 1)
        held = (r["after_kb"] - r["before_kb"]) * 1024.0
        print(f"{r['bars']:>7} {r['steps']:>6} {values:>12,} {held / 2**20:>9.1f} {held / values:>12.1f}")


if __name__ == "__main__":
    main()
