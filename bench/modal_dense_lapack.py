"""Every mode of a small model on the dense path against LAPACK: a 3D
cantilever pier of 166 bars (996 free equations, below the dense limit of
1000, so Model.modal_analysis keeps every mode), against
scipy.linalg.eigh(K, M) of the very same pencil (written by the native
bench_modal_pencil from a YAML deck of the pier) on one thread and on all
of them, and optionally against another build of the module (`--base
PATH`), whose dense route took the QR sweeps. The pier's section is square:
its bending modes come in pairs, whose participations are printed for the
first pair.

Interleaved rounds, several repetitions (a first round apart, warm);
median (min, max) of each and the ratios tavo / eigh. tavo's time is the
whole modal_analysis (assembly, the dense solve, participations); eigh's
its solve alone, its matrices dense and ready. eigh runs in a child process
per thread count (OPENBLAS_NUM_THREADS), timed there. Run by hand:

    PYTHONPATH=build/py python bench/modal_dense_lapack.py [reps] [bars] [--base /work/main/build/py]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import truss_modes  # noqa: E402
E, NU, RHO = 35e9, 0.2, 2500.0
SECTION = dict(sx=6.0, iy=4.5, iz=4.5, ix=7.0)  # a square hollow pier
HEIGHT = 40.0


def pier(bars):
    import tavo

    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(**SECTION)
    nodes = [m.add_node(0.0, 0.0, HEIGHT * i / bars) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    return m


def deck(bars):
    out = ["option: spatiale", "materials:", f"  - {{id: 1, E: {E!r}, nu: {NU!r}, rho: {RHO!r}}}", "sections:"]
    props = ", ".join(f"{k}: {SECTION[k]!r}" for k in ("sx", "iy", "iz", "ix"))
    out.append(f"  - {{id: 1, kind: constant, props: {{{props}}}}}")
    out.append("nodes:")
    out += [f"  - {{id: {i + 1}, x: 0.0, y: 0.0, z: {HEIGHT * i / bars!r}}}" for i in range(bars + 1)]
    out.append("bars:")
    out += [f"  - {{id: {i + 1}, n1: {i + 1}, n2: {i + 2}, section: 1, material: 1}}" for i in range(bars)]
    out += ["supports:", "  - {node: 1, fixed: [dx, dy, dz, rx, ry, rz]}"]
    return "\n".join(out) + "\n"


def pencil(bars, folder):
    """K and M as Model.modal_analysis builds them, dense, saved for the child."""
    exporter = os.path.join(HERE, "..", "build", "io", "bench_modal_pencil")
    k, m = truss_modes.deck_pencil(deck(bars), "pier", exporter, folder)
    out = os.path.join(folder, "pencil.npz")
    np.savez(out, k=k.toarray(), m=m.toarray())
    return out


CHILD = """
import sys, time, numpy as np, scipy.linalg as sl
d = np.load(sys.argv[1])
k, m = d["k"], d["m"]
t = time.perf_counter()
w = sl.eigh(k, m)[0]
print(time.perf_counter() - t, float(np.sqrt(w[0]) / (2 * np.pi)))
"""


def eigh_time(npz, threads):
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, npz], env=env, check=True, capture_output=True, text=True)
    t, first = out.stdout.split()
    return float(t), float(first)


BASE_CHILD = """
import sys, time, json
sys.path.insert(0, {here!r})
import modal_dense_lapack as b
m = b.pier({bars})
m.modal_analysis()
t = time.perf_counter()
r = m.modal_analysis()
print(json.dumps([time.perf_counter() - t, r.frequencies()[0]]))
"""


def base_time(base, bars):
    env = dict(os.environ, PYTHONPATH=base)
    out = subprocess.run([sys.executable, "-c", BASE_CHILD.format(here=HERE, bars=bars)], env=env, check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout)


def spread(times):
    return f"{statistics.median(times):7.3f} s ({min(times):.3f}, {max(times):.3f})"


def main():
    args = sys.argv[1:]
    base = None
    if "--base" in args:
        at = args.index("--base")
        base = args[at + 1]
        del args[at:at + 2]
    reps = int(args[0]) if args else 5
    bars = int(args[1]) if len(args) > 1 else 166
    cores = os.cpu_count() or 1
    m = pier(bars)
    with tempfile.TemporaryDirectory() as folder:
        npz = pencil(bars, folder)
        times = {"tavo": [], "eigh 1 thread": [], f"eigh {cores} threads": []}
        if base:
            times["base build"] = []
        firsts = {}
        for rep in range(reps + 1):
            t = time.perf_counter()
            r = m.modal_analysis()
            dt = time.perf_counter() - t
            firsts["tavo"] = r.frequencies()[0]
            one = eigh_time(npz, 1)
            many = eigh_time(npz, cores)
            firsts["eigh"] = one[1]
            sample = {"tavo": dt, "eigh 1 thread": one[0], f"eigh {cores} threads": many[0]}
            if base:
                sample["base build"], firsts["base"] = base_time(base, bars)
            if rep:
                for k, v in sample.items():
                    times[k].append(v)
    n = 6 * bars
    print(f"pier of {bars} bars, {n} free equations, {r.n_modes()} modes; load average {os.getloadavg()[0]:.1f}")
    for label, ts in times.items():
        print(f"  {label:16s} {spread(ts)}")
    for label in list(times)[1:]:
        ratios = [a / b for a, b in zip(times["tavo"], times[label])]
        print(f"  tavo / {label:16s} x{statistics.median(ratios):.2f} ({min(ratios):.2f}, {max(ratios):.2f})")
    print("  first frequency:", ", ".join(f"{k} {v:.12g} Hz" for k, v in firsts.items()))
    print("  first pair's participations X:", [round(g, 6) for g in r.participation(0)[:2]],
          "Y:", [round(g, 6) for g in r.participation(1)[:2]])


if __name__ == "__main__":
    main()
