"""The sparse Cholesky's numeric factor and triangular solves on one and on
eight threads against MKL Pardiso, on the lattice frames of
bench/statics_scaling.py (7,296 / 45,864 / 114,696 free DOF, one load case),
with Model.solve end to end beside them.

For each lattice, thread count and repetition, in its own process each:
  - tavo's numeric factor of the stiffness Model.solve assembles, with the
    ordering it uses (bench/static_phases.cpp --factor-solve: the second
    factor of the process, the analysis left out), and its solve of the
    load case alone (the median of ten solves of the factored system, the
    forces laid out as Model.solve lays them);
  - Pardiso at its fastest (bench/tuned_peers.py: real SPD, METIS, no
    iterative refinement, its own thread policy) on the very same matrix:
    one analysis, two numeric factors (the second timed), ten solves (the
    median timed);
  - Model.solve of the whole lattice (its second call) against Pardiso's
    analysis + factor + solve of a new solver object (its second), as
    bench/statics_scaling.py times them.
The processes run interleaved, their order turned from one repetition to
the next. Each ratio is tavo's time over Pardiso's in the same repetition:
the script prints its median and min-max over the repetitions with the
medians of the times, the load average before and after each repetition,
and whether tavo's factor and solution are bit-identical on every thread
count (digests of every value).

    .venv/bin/python bench/factor_solve_threads.py [--reps 5] [--threads 1,8] [--cases L7k,L46k,L115k]
                                                   [--realtime]

--realtime runs every process under the real-time FIFO policy (chrt -f 10,
as root): on a machine other jobs share it keeps them from taking the
processors mid-measure (they keep what the kernel's real-time throttling
leaves them); the memory they use is still shared.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from statics_scaling import load_average, narrow, native_phases_exe, prepare, run_child, summary
from tuned_peers import peer_env

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ("L7k", "L46k", "L115k")
SOLVES = 10


def pardiso_child(path, threads):
    """Pardiso's numeric factor (the second of the process) and solve (the
    median of SOLVES) on the lattice's stiffness, as one JSON line."""
    import scipy.sparse as sp

    from tuned_peers import Pardiso

    narrow(threads)
    data = np.load(path)
    p = Pardiso(sp.csr_matrix((data["u_val"], data["u_idx"], data["u_ptr"])), threads, upper=True)
    p.analyse()
    p.factor()
    t0 = time.perf_counter()
    p.factor()
    factor = time.perf_counter() - t0
    f = np.asfortranarray(data["f"])
    solves = []
    for _ in range(SOLVES):
        t0 = time.perf_counter()
        p.solve(f)
        solves.append(time.perf_counter() - t0)
    p.release()
    print(json.dumps({"factor": factor, "solve": statistics.median(solves)}))


def command(args, threads, realtime):
    prefix = ["chrt", "-f", "10"] if realtime else []
    return prefix + ["taskset", "-c", f"0-{threads - 1}"] + args


def run(args, threads, realtime):
    out = subprocess.run(command(args, threads, realtime), capture_output=True, text=True, env=peer_env(threads))
    if out.returncode != 0:
        print(f"  {' '.join(args[:2])} on {threads} threads failed: {out.stderr.strip().splitlines()[-1:]}")
        return None
    return [json.loads(line) for line in out.stdout.strip().splitlines() if line.startswith("{")]


def tavo_factor_solve(exe, model, threads, realtime):
    lines = run([exe, model, "--factor-solve", str(threads), "2"], threads, realtime)
    if not lines:
        return None
    warm = lines[-1]
    return {"factor": warm["factor"], "solve": statistics.median(warm["solves"]),
            "digest": (warm["factor_digest"], warm["solution_digest"])}


def whole_solve(solver, path, threads, realtime):
    """Model.solve (tavo) or analysis + factor + solve (Pardiso), warm, by
    bench/statics_scaling.py's child."""
    if realtime:
        args = [sys.executable, os.path.join(HERE, "statics_scaling.py"), "--child", solver, path, str(threads)]
        lines = run(args, threads, realtime)
        return lines[-1]["times"]["warm"]["total"] if lines else None
    r = run_child(solver, path, threads)
    return r["times"]["warm"]["total"] if r else None


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--pardiso-child":
        pardiso_child(sys.argv[2], int(sys.argv[3]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--realtime", action="store_true", help="run the processes under chrt -f 10")
    a = ap.parse_args()
    cases = a.cases.split(",")
    threads_list = [int(t) for t in a.threads.split(",")]
    exe = native_phases_exe()
    keys = ("factor", "solve", "whole")
    with tempfile.TemporaryDirectory() as folder:
        paths = {c: prepare(c, folder, exe) for c in cases}
        ratios = {(c, t, k): [] for c in cases for t in threads_list for k in keys}
        times = {(c, t, s, k): [] for c in cases for t in threads_list for s in ("tavo", "pardiso") for k in keys}
        digests = {c: set() for c in cases}
        loads = [load_average()]
        for rep in range(a.reps):
            for c in cases:
                path, model = paths[c][0], paths[c][0][:-4] + ".txt"
                for t in threads_list:
                    steps = [("tavo", lambda: tavo_factor_solve(exe, model, t, a.realtime)),
                             ("pardiso", lambda: (run([sys.executable, os.path.abspath(__file__), "--pardiso-child",
                                                       path, str(t)], t, a.realtime) or [None])[-1]),
                             ("tavo whole", lambda: whole_solve("tavo", path, t, a.realtime)),
                             ("pardiso whole", lambda: whole_solve("pardiso", path, t, a.realtime))]
                    if rep % 2:
                        steps.reverse()
                    got = {name: step() for name, step in steps}
                    for s in ("tavo", "pardiso"):
                        if got[s]:
                            for k in ("factor", "solve"):
                                times[c, t, s, k].append(got[s][k])
                        if got[s + " whole"] is not None:
                            times[c, t, s, "whole"].append(got[s + " whole"])
                    if got["tavo"]:
                        digests[c].add(got["tavo"]["digest"])
                    if got["tavo"] and got["pardiso"]:
                        for k in ("factor", "solve"):
                            ratios[c, t, k].append(got["tavo"][k] / got["pardiso"][k])
                    if got["tavo whole"] and got["pardiso whole"]:
                        ratios[c, t, "whole"].append(got["tavo whole"] / got["pardiso whole"])
            loads.append(load_average())
            print(f"  repetition {rep + 1} of {a.reps} done, load average {loads[-1]}", flush=True)
    print(f"\ntavo / Pardiso, warm, median (min-max) of {a.reps} interleaved repetitions"
          f"{' under chrt -f 10' if a.realtime else ''}")
    print(f"load average (1/5/15 min) before and after each repetition: {', '.join(loads)}")
    print(f"  {'lattice':8s} {'free DOF':>9s} {'threads':>7s}" + "".join(f"  {k:>20s}" for k in
                                                                      ("numeric factor", "solve", "Model.solve")))
    for c in cases:
        for t in threads_list:
            print(f"  {c:8s} {paths[c][1]:9,d} {t:7d}" + "".join(f"  {summary(ratios[c, t, k]):>20s}" for k in keys))
    print("\nseconds, median: tavo / Pardiso (Model.solve: against Pardiso's analysis + factor + solve)")
    med = lambda xs: f"{statistics.median(xs):.4f}" if xs else "-"
    for c in cases:
        for t in threads_list:
            print(f"  {c:8s} {t} thr: " + ", ".join(
                f"{k} {med(times[c, t, 'tavo', k])} / {med(times[c, t, 'pardiso', k])}" for k in keys))
    for c in cases:
        print(f"  {c}: tavo's factor and solution "
              + ("bit-identical on " + ", ".join(map(str, threads_list)) + " threads" if len(digests[c]) == 1
                 else "DIFFER between thread counts"))


if __name__ == "__main__":
    main()
