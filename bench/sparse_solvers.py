"""Sparse Cholesky of tavo against CHOLMOD (scikit-sparse, supernodal, METIS
and AMD) and MKL Pardiso, both at their fastest (bench/tuned_peers.py), on
the very same stiffness
matrices: a 3D building frame (the 199,200-DOF lattice at full size) and
grillages, plus a scaling table with the fitted exponent of the factor time
(over all rows, and between the two largest), tavo's time over CHOLMOD's on
one thread and the entries of tavo's factor.

Every solver runs in its own process, one after the other in each
repetition (interleaved, so a busy machine slows all of them alike), with
its own wait policy, and factors twice there: cold, the first analysis and
factor of the process (a library's start-up counted with it), and warm, a
second on a new factor object. The script prints the median and min-max of
each, and of the ratio of tavo to the better peer within each repetition,
warm against warm and cold against cold; the scaling table times the warm
factors. Memory is the peak resident size less the resident size once the
matrix was read, over the cold factor. Results must agree to
1e-10 (relative to the largest displacement of the probe), or to twice
CHOLMOD's difference from Pardiso where the matrix's conditioning makes
that larger.

    python bench/sparse_solvers.py [--build build] [--reps 3] [--full] [--threads N]
                                   [--no-scaling | --no-lattice]

Without --full the lattice is cut to 33,696 DOF and the scaling table stops
at 80k DOF (the machine is shared); --full runs the 199,200-DOF lattice and
the 320k rows. --no-scaling runs the two comparisons alone, --no-lattice the
scaling table alone.

Against an earlier route (the ordering and symbolic analysis as they were):

    python bench/sparse_solvers.py --baseline OLD_BUILD [--full] [--reps 5]
                                   [--grillage 816,408] [--routes-only]

OLD_BUILD is a build folder of the earlier commit (its solver/bench_sparse_factor
and py/ module). Interleaved in each repetition: the lattice factor of both
routes on one and on all threads, and Model.solve of a grillage of NX x NY
bays (3 DOF a node: 816 x 408 is 1.0M DOF) with each module. Prints the
median and min-max of each, of the ratio new / old within each repetition,
of the speed-up all threads / one thread of each route, and whether the two
routes' probe displacements are bit-identical.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

from proc_status import status_kb
from tuned_peers import MODES, peer_env

HERE = os.path.dirname(os.path.abspath(__file__))


def peer(name, path):
    """Child process: factor with one peer and print a JSON line."""
    import time
    import scipy.io
    import scipy.sparse as sp

    k = scipy.io.mmread(path).tocsc()
    n = k.shape[0]
    b = np.ones(n)
    from tuned_peers import Cholmod, Pardiso

    rss0 = status_kb("VmRSS")
    # CHOLMOD with METIS ("cholmod") or AMD ("cholmod-amd"), Pardiso tuned;
    # analysis and numeric factor timed together, cold then warm.
    times, peak = {}, None
    for mode in ("cold", "warm"):
        s = Pardiso(k) if name == "pardiso" else Cholmod(k, "amd" if name.endswith("-amd") else "metis")
        t0 = time.perf_counter()
        s.analyse()
        s.factor()
        times[mode] = time.perf_counter() - t0
        if peak is None:
            peak = status_kb("VmHWM")
        if mode == "cold":
            s.release()
    x = s.solve(b)
    step = max(1, n // 64)
    print(json.dumps({"factor_s": times["cold"], "factor_warm_s": times["warm"], "mem_mb": (peak - rss0) / 1024,
                      "probe": list(x[::step])}))


def run(cmd, env=None):
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def solvers(build, threads):
    all_threads = str(threads)
    env1, envn = peer_env(1), peer_env(threads)
    tavo = os.path.join(build, "solver", "bench_sparse_factor")
    me = [sys.executable, os.path.abspath(__file__), "--peer"]
    table = [
        ("tavo 1 thread", lambda p: run([tavo, p, "1"])),
        (f"tavo {threads} threads", lambda p: run([tavo, p, all_threads])),
        ("CHOLMOD 1 thread", lambda p: run(me + ["cholmod", p], env1)),
        (f"CHOLMOD {threads} threads", lambda p: run(me + ["cholmod", p], envn)),
        ("CHOLMOD AMD 1 thread", lambda p: run(me + ["cholmod-amd", p], env1)),
        (f"CHOLMOD AMD {threads} threads", lambda p: run(me + ["cholmod-amd", p], envn)),
        ("Pardiso 1 thread", lambda p: run(me + ["pardiso", p], env1)),
        (f"Pardiso {threads} threads", lambda p: run(me + ["pardiso", p], envn)),
    ]
    return table


def make_matrix(build, out_dir, spec):
    exe = os.path.join(build, "assembly", "bench_fecore_assembly_factor")
    res = subprocess.run([exe, out_dir, spec], capture_output=True, text=True, check=True)
    info = json.loads(res.stdout.strip().splitlines()[-1])
    return info["mtx"], info["n"]


def summary(xs):
    return f"{statistics.median(xs):8.3f} ({min(xs):.3f}-{max(xs):.3f})" if xs else "unavailable"


# The factor time of a run in each mode.
FACTOR_KEY = {"cold": "factor_s", "warm": "factor_warm_s"}


def compare(build, path, n, reps, threads, label):
    table = solvers(build, threads)
    times = {(name, mode): [] for name, _ in table for mode in MODES}
    mems = {name: [] for name, _ in table}
    probes = {}
    ratios = {(t, mode): [] for t in ("all", "one") for mode in MODES}
    mem_ratios = []
    for _ in range(reps):
        rep = {}
        for name, fn in table:
            r = fn(path)
            if r is None:
                continue
            rep[name] = r
            for mode in MODES:
                times[name, mode].append(r[FACTOR_KEY[mode]])
            mems[name].append(r["mem_mb"])
            probes[name] = np.array(r["probe"])
        for t, ours_key, tail in (("all", f"tavo {threads} threads", "threads"), ("one", "tavo 1 thread", "1 thread")):
            ours = rep.get(ours_key)
            peers = [rep[k] for k in rep if not k.startswith("tavo") and k.endswith(tail) and
                     (t == "one" or not k.endswith("1 thread"))]
            if ours and peers:
                for mode in MODES:
                    key = FACTOR_KEY[mode]
                    ratios[t, mode].append(ours[key] / min(p[key] for p in peers))
        ours, pard = rep.get(f"tavo {threads} threads"), rep.get(f"Pardiso {threads} threads")
        if ours and pard and pard["mem_mb"] > 0:
            mem_ratios.append(ours["mem_mb"] / pard["mem_mb"])
    print(f"\n{label}: {n} DOF, {reps} interleaved repetitions; warm: a second factor in the same process, cold: "
          "the first")
    print(f"  {'solver':26s} {'warm factor s: median (min-max)':>32s} {'cold factor s: median (min-max)':>32s}   "
          "memory MB")
    for name, _ in table:
        if mems[name]:
            print(f"  {name:26s} {summary(times[name, 'warm']):>32s} {summary(times[name, 'cold']):>32s}   "
                  f"{statistics.median(mems[name]):8.1f}")
        else:
            print(f"  {name:26s} {'unavailable':>32s}")
    for mode in MODES:
        if ratios["all", mode]:
            print(f"  tavo / better of CHOLMOD and Pardiso on {threads} threads, {mode}: "
                  f"{summary(ratios['all', mode])}")
        if ratios["one", mode]:
            print(f"  tavo / better of CHOLMOD and Pardiso, all on 1 thread, {mode}: {summary(ratios['one', mode])}")
    if mem_ratios:
        print(f"  tavo memory / Pardiso memory: {summary(mem_ratios)}")
    ref = probes.get(f"tavo {threads} threads")
    if ref is not None:
        # The peers' own difference is the scale the matrix's conditioning
        # allows: two solvers each that close to the exact solution may
        # differ by twice it. Agreement is asked to 1e-10 or to that, if larger.
        peers = [p for name, p in probes.items() if not name.startswith("tavo") and len(p) == len(ref)]
        spread = max((np.abs(a - b).max() / np.abs(a).max() for a in peers for b in peers), default=0.0)
        tol = max(1e-10, 2 * spread)
        for name, p in probes.items():
            if not name.startswith("tavo") and len(p) == len(ref):
                d = np.abs(p - ref).max() / np.abs(ref).max()
                print(f"  agreement with {name}: {d:.1e} ({'agree' if d <= tol else 'DISAGREE'} to {tol:.1e})")
        if spread:
            print(f"  (the peers among themselves: {spread:.1e}, the scale of the matrix's own conditioning)")
    return times


def routes(build, baseline, path, n, reps, threads, label):
    """The factor of the new and the earlier route, on one and on all threads."""
    table = [(f"{route} {t} thread{'s' if t > 1 else ''}", os.path.join(b, "solver", "bench_sparse_factor"), t)
             for route, b in (("new", build), ("old", baseline)) for t in (1, threads)]
    times = {name: [] for name, _, _ in table}
    probes = {}
    for _ in range(reps):
        for name, exe, t in table:
            r = run([exe, path, str(t)])
            if r is not None:
                times[name].append(r["factor_s"])
                probes.setdefault(name, r["probe"])
    print(f"\n{label}: {n} DOF, factor_llt of each route, {reps} interleaved repetitions")
    for name, _, _ in table:
        print(f"  {name:22s} {summary(times[name]) if times[name] else 'unavailable':>32s}")
    for t in (1, threads):
        new, old = times[f"new {t} thread{'s' if t > 1 else ''}"], times[f"old {t} thread{'s' if t > 1 else ''}"]
        if new and old:
            print(f"  new / old on {t} thread{'s' if t > 1 else ''}: {summary([a / b for a, b in zip(new, old)])}")
    for route in ("new", "old"):
        one, all_ = times[f"{route} 1 thread"], times[f"{route} {threads} threads"]
        if one and all_:
            print(f"  {route}: 1 thread / {threads} threads: {summary([a / b for a, b in zip(one, all_)])}")
    same = len({json.dumps(p) for p in probes.values()}) == 1
    print(f"  probe displacements of both routes on 1 and {threads} threads: {'bit-identical' if same else 'DIFFER'}")


def solve_child(nx, ny):
    """Child process: Model.solve of a grillage with the module on PYTHONPATH."""
    import time
    import tavo

    m = tavo.Model("grill")
    mat = m.add_material(35e9, nu=0.2)
    girder = m.add_section(sx=0.6, ix=0.02, iy=0.05, iz=0.3)
    slab = m.add_section(sx=0.2, ix=0.004, iy=0.002, iz=0.05)
    rows = [[m.add_node(0.5 * i, 0.3 * j, 0.0) for i in range(nx + 1)] for j in range(ny + 1)]
    for row in rows:
        for i in range(nx):
            m.add_bar(row[i], row[i + 1], girder, mat)
    for j in range(ny):
        for i in range(nx + 1):
            m.add_bar(rows[j][i], rows[j + 1][i], slab, mat)
    for j, row in enumerate(rows):
        m.support(row[0], "dz rx" if j == 0 else "dz")
        m.support(row[-1], "dz")
    for k in range(4):
        m.load_case().nodal_force(rows[(k + 1) * ny // 5][nx // 2], fz=-1e5)
    t0 = time.perf_counter()
    r = m.solve()
    t = time.perf_counter() - t0
    probe = [r.node_disp(rows[ny // 2][i], "dz", c) for c in range(4) for i in range(0, nx + 1, max(1, nx // 16))]
    print(json.dumps({"solve_s": t, "probe": probe}))


def solve_routes(build, baseline, nx, ny, reps):
    """Model.solve of one grillage with the new and the earlier module."""
    me = [sys.executable, os.path.abspath(__file__), "--solve-child", str(nx), str(ny)]
    times = {"new": [], "old": []}
    probes = {}
    for _ in range(reps):
        for route, b in (("new", build), ("old", baseline)):
            env = dict(os.environ, PYTHONPATH=os.path.join(b, "py"))
            r = run(me, env)
            if r is not None:
                times[route].append(r["solve_s"])
                probes[route] = np.array(r["probe"])
    dof = 3 * (nx + 1) * (ny + 1)
    print(f"\nModel.solve, grillage {nx} x {ny} bays (about {dof} DOF, 4 cases), {reps} interleaved repetitions")
    for route in ("new", "old"):
        print(f"  {route:22s} {summary(times[route]) if times[route] else 'unavailable':>32s}")
    if times["new"] and times["old"]:
        print(f"  new / old: {summary([a / b for a, b in zip(times['new'], times['old'])])}")
    if len(probes) == 2:
        d = np.abs(probes["new"] - probes["old"]).max() / np.abs(probes["old"]).max()
        print(f"  largest difference of the probe displacements, relative: {d:.1e}")


def scaling(build, out_dir, full, threads):
    frames = [("7,7,19", "frame"), ("10,10,35", "frame"), ("16,16,54", "frame")]
    grills = [("g64,25", "grillage"), ("g128,51", "grillage"), ("g256,103", "grillage")]
    if full:
        frames.append(("25,25,87", "frame"))
        grills.append(("g512,207", "grillage"))
    keys = ("tavo 1 thread", f"tavo {threads} threads", "CHOLMOD 1 thread")
    for specs, kind in ((frames, "3D frames"), (grills, "grillages")):
        rows = []
        for spec, _ in specs:
            path, n = make_matrix(build, out_dir, spec)
            table = dict(solvers(build, threads))
            row, entries = [n], 0
            for key in keys:
                r = table[key](path)
                row.append(r["factor_warm_s"] if r else float("nan"))
                entries = (r or {}).get("factor_entries", entries)
            rows.append(row + [row[1] / row[3], entries])
        # A fixed cost per call (analysis set-up, a Python layer) flattens the
        # fit over the small rows: the slope between the two largest rows
        # shows how each factor grows where its operations dominate.
        print(f"\nscaling, {kind} (warm factor s, one run each)")
        print(f"  {'DOF':>8s} " + " ".join(f"{k:>18s}" for k in keys) + f" {'tavo/CHOLMOD 1 th':>18s} {'tavo nnz(L)':>12s}")
        for row in rows:
            print(f"  {row[0]:8d} " + " ".join(f"{t:18.3f}" for t in row[1:-1]) + f" {row[-1]:12d}")
        ns = np.log([r[0] for r in rows])
        for j, key in enumerate(keys):
            ts = np.array([r[j + 1] for r in rows])
            if np.all(np.isfinite(ts)) and np.all(ts > 0):
                top = np.log(ts[-1] / ts[-2]) / (ns[-1] - ns[-2])
                print(f"  fitted exponent, {key}: {np.polyfit(ns, np.log(ts), 1)[0]:.2f}"
                      f" (between the two largest: {top:.2f})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        peer(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--solve-child":
        solve_child(int(sys.argv[2]), int(sys.argv[3]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--no-scaling", action="store_true")
    ap.add_argument("--no-lattice", action="store_true")
    ap.add_argument("--baseline", help="build folder of the earlier route")
    ap.add_argument("--grillage", default="816,408", help="bays NX,NY of the Model.solve grillage")
    ap.add_argument("--routes-only", action="store_true", help="with --baseline: the route comparison alone")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as out:
        if a.baseline:
            spec = "20,20,84" if a.full else "12,12,40"
            path, n = make_matrix(a.build, out, spec)
            routes(a.build, a.baseline, path, n, a.reps, a.threads, "3D lattice frame")
            nx, ny = (int(v) for v in a.grillage.split(","))
            solve_routes(a.build, a.baseline, nx, ny, a.reps)
            if a.routes_only:
                return
        if not a.no_lattice:
            spec = "20,20,84" if a.full else "12,12,40"
            path, n = make_matrix(a.build, out, spec)
            compare(a.build, path, n, a.reps, a.threads, "3D lattice frame")
            path, n = make_matrix(a.build, out, "grillage")
            compare(a.build, path, n, a.reps, a.threads, "grillage 100 x 40")
        if not a.no_scaling:
            scaling(a.build, out, a.full, a.threads)


if __name__ == "__main__":
    main()
