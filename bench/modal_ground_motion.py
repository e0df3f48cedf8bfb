"""Modal analysis and a seismic force history, this build against another
(`--base PATH`, by default /work/main/build/py), on structures whose bars'
mass the supports share: the 20,000-DOF plane frame of bench/modal_eigsh.py
(40 bays, 80 storeys, clamped at its feet), the Warren truss bridge of
bench/truss_modes.py (one bar a member, 14 and 60 panels) and a plane beam of
400 bars. The inertia of a ground motion takes the mass coupled to the held
DOFs: a second mass assembly over the free and the held DOFs, and past the
dense solver a factor of the stiffness for the count of modes; where that
count needs more modes to reach 90 % of the structure's whole mass (the
share the supports take directly counted), the run holds more of them, and
that, not the assembly, is the time that moves. A time history of that
frame under its seismic_force rows (200 steps of 10 ms, "average") loads
the members bending on their own with their share of the same inertia: a
third mass assembly over every DOF, once a run.

Each call runs in a fresh child process of each build, interleaved, its
first call apart (warm); per structure the median (min, max) of each
build's time and of this build's over the base's, and the count of modes.
Run by hand:

    PYTHONPATH=build/py python bench/modal_ground_motion.py [reps] [--base PATH] [--case NAME]
"""
import json
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = ["frame 40x80", "truss 14", "truss 60", "beam 400", "seismic_force frame 40x80",
         "time_history frame 40x80"]


def build(name):
    sys.path.insert(0, HERE)
    import tavo

    if name.endswith("frame 40x80"):
        import modal_eigsh

        return modal_eigsh.build_tavo(40, 80)[0]
    if name.startswith("truss"):
        import truss_modes

        return truss_modes.truss(int(name.split()[1]), 1)
    m = tavo.Model("plane")
    mat = m.add_material(210e9, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=1e-2, iz=1e-5, iy=1e-5, ix=2e-5)
    nodes = [m.add_node(10.0 * i / 400, 0.0, 0.0) for i in range(401)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    return m


def worker(name):
    m = build(name)
    if name.startswith("time_history"):
        rows = m.seismic_force(0, [3.0 * math.sin(0.08 * k) for k in range(201)])
        m.time_history(0.01, rows[:3])
        t = time.perf_counter()
        m.time_history(0.01, rows)
        dt = time.perf_counter() - t
        print(json.dumps({"time": dt, "modes": len(rows)}))
        return
    if name.startswith("seismic_force"):
        accel = [0.1 * k for k in range(200)]
        m.seismic_force(0, accel)
        t = time.perf_counter()
        rows = m.seismic_force(0, accel)
        dt = time.perf_counter() - t
        print(json.dumps({"time": dt, "modes": len(rows)}))
        return
    m.modal_analysis()
    t = time.perf_counter()
    r = m.modal_analysis()
    dt = time.perf_counter() - t
    print(json.dumps({"time": dt, "modes": r.n_modes()}))


def child(path, name):
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, __file__, "--worker", name], env=env, check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out.splitlines()[-1])


def spread(xs, unit=""):
    return f"{statistics.median(xs):.3f}{unit} ({min(xs):.3f}, {max(xs):.3f})"


def main():
    args = sys.argv[1:]
    if args and args[0] == "--worker":
        worker(args[1])
        return
    base = "/work/main/build/py"
    if "--base" in args:
        i = args.index("--base")
        base = args[i + 1]
        del args[i:i + 2]
    cases = CASES
    if "--case" in args:
        i = args.index("--case")
        cases = [args[i + 1]]
        del args[i:i + 2]
    reps = int(args[0]) if args else 5
    mine = os.environ.get("PYTHONPATH", os.path.join(HERE, "..", "build", "py"))
    print(f"load average {os.getloadavg()[0]:.1f}")
    for name in cases:
        t_mine, t_base, modes = [], [], {}
        for _ in range(reps):
            a = child(mine, name)
            b = child(base, name)
            t_mine.append(a["time"])
            t_base.append(b["time"])
            modes = {"this build": a["modes"], "base": b["modes"]}
        ratio = [x / y for x, y in zip(t_mine, t_base)]
        print(f"{name:26s} this {spread(t_mine, ' s')}  base {spread(t_base, ' s')}  this/base {spread(ratio)}  "
              f"modes (rows) {modes['this build']} / {modes['base']}")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
