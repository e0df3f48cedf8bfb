"""Linear statics of a 100 x 40 grillage (24,354 free DOF, 200 load cases):
tavo's Model.solve end to end against bare factor-and-solve of the same
stiffness with CHOLMOD (scikit-sparse; METIS and AMD orderings, each on one
thread and on all) and MKL Pardiso, both at their fastest
(bench/tuned_peers.py), each with its own wait policy, and scipy's
SuperLU, and against OpenSeesPy at its fastest (SparseSYM, the stiffness
factored once, the load patterns looped). PyNite on request. Each solver runs
in its own process, interleaved over the repetitions, and is timed twice
there: cold, its first call (a library's start-up counted with it), and
warm, a second call (a new factor of a peer, a second Model.solve of the
same model); OpenSeesPy once, cold, against tavo's cold run. The script
prints the median and min-max of each and of the ratios within each
repetition, warm against warm and cold against cold, and the peak memory of
each run (peak resident size less the size before the model is built, over
the cold call; tavo's includes its factor). tavo also
solves the grillage under 200 self-weight cases (gravity turned a little
from case to case) and under 200 temperature cases (a thermal load on every
bar), whose loads act inside every bar; their peak is measured from the
model built, since the model itself holds the temperature cases' loads.
Also times bar_force_at on a 10,000-bar model. Run by hand:

    PYTHONPATH=build/py python bench/statics_peers.py [--reps 3] [--superlu] [--pynite]
"""
import json
import os
import statistics
import subprocess
import sys
import time

# Peers use every processor, as tavo does, unless STATICS_BENCH_BLAS_THREADS
# says otherwise; each keeps its own wait policy (bench/tuned_peers.py).
ALL_THREADS = os.environ.get("STATICS_BENCH_BLAS_THREADS", str(len(os.sched_getaffinity(0))))

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import tavo
from proc_status import status_kb
from tuned_peers import MODES, peer_env

NX, NY, DX, DY = 100, 40, 2.0, 1.5
NCASES = 200
AGREE = 1e-8  # relative agreement required of every peer's probe displacements
E, NU = 35e9, 0.2
G = E / (2 * (1 + NU))
AREA, IY, IZ, J = 0.5, 0.02, 0.03, 0.01


def probe_nodes():
    return [(NX // 2) * (NY + 1) + NY // 2, (NX // 3) * (NY + 1) + 5]


PROBE = probe_nodes()


def agreement(name, ours, theirs):
    d = np.max(np.abs(ours - theirs)) / np.abs(theirs).max()
    verdict = "agree" if d <= AGREE else "DISAGREE"
    print(f"  max relative difference tavo vs {name}: {d:.2e} ({verdict} to {AGREE:g})")


def grid():
    nodes = [(i * DX, j * DY) for i in range(NX + 1) for j in range(NY + 1)]
    idx = lambda i, j: i * (NY + 1) + j
    bars = [(idx(i, j), idx(i + 1, j)) for i in range(NX) for j in range(NY + 1)]
    bars += [(idx(i, j), idx(i, j + 1)) for i in range(NX + 1) for j in range(NY)]
    supports = [idx(0, j) for j in range(NY + 1)] + [idx(NX, j) for j in range(NY + 1)]
    rng = np.random.default_rng(7)
    interior = [idx(i, j) for i in range(1, NX) for j in range(NY + 1)]
    loads = [(int(rng.choice(interior)), float(rng.uniform(-2e5, -1e4))) for _ in range(NCASES)]
    return nodes, bars, supports, loads


def run_tavo(nodes, bars, supports, loads, kind="nodal"):
    """kind: "nodal" (the peers' cases), "selfweight" or "thermal". Returns
    the build time, the cold and warm solve times (the first Model.solve of
    the process, then a second of the same model), the probes and the peak
    memory of the cold solve above the built model (MB)."""
    t0 = time.perf_counter()
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=2500.0, alpha_temp=1e-5)
    sec = m.add_section(sx=AREA, ix=J, iy=IY, iz=IZ)
    ids = [m.add_node(x, y, 0.0) for x, y in nodes]
    bar_ids = [m.add_bar(ids[a], ids[b], sec, mat) for a, b in bars]
    for s in supports:
        m.support(ids[s], "dx dy dz rx ry rz")
    for c, (n, fz) in enumerate(loads):
        lc = m.load_case()
        if kind == "selfweight":
            lc.self_weight(gx=0.01 * (c % 7), gy=-0.02 * (c % 5), gz=-9.81 + 0.001 * c)
        elif kind == "thermal":
            for b in bar_ids:
                lc.thermal(b, dt=10.0 + 0.1 * c, gz=2.0 + 0.01 * c)
        else:
            lc.nodal_force(ids[n], fz=fz, mx=0.1 * fz)
    t1 = time.perf_counter()
    rss1 = status_kb("VmRSS")
    reset_peak()
    r = m.solve()
    t2 = time.perf_counter()
    solve_mem = (status_kb("VmHWM") - rss1) / 1024
    del r
    r = m.solve()
    t3 = time.perf_counter()
    disp = np.array([[r.node_disp(ids[p], "dz", c) for p in PROBE] for c in range(NCASES)])
    return t1 - t0, {"cold": t2 - t1, "warm": t3 - t2}, disp, solve_mem


def reset_peak():
    """Restarts the peak resident size from the present one (Linux)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def run_opensees(nodes, bars, supports, loads):
    import openseespy.opensees as ops

    t0 = time.perf_counter()
    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    for k, (x, y) in enumerate(nodes):
        ops.node(k + 1, x, y, 0.0)
    for s in supports:
        ops.fix(s + 1, 1, 1, 1, 1, 1, 1)
    ops.geomTransf("Linear", 1, 0.0, 0.0, 1.0)  # local z... vertical reference for x bars
    ops.geomTransf("Linear", 2, 0.0, 0.0, 1.0)
    for k, (a, b) in enumerate(bars):
        # OpenSees: vecxz gives the local x-z plane; Iz bends about local z.
        ops.element("elasticBeamColumn", k + 1, a + 1, b + 1, AREA, E, G, J, IY, IZ, 1)
    # Its fastest route for many load cases on one stiffness: the sparse
    # symmetric solver, the tangent formed and factored once, each pattern
    # solved as one linear step on the previous state (linear, so the step
    # lands on the pattern's own solution).
    ops.system("SparseSYM")
    ops.numberer("Plain")
    ops.constraints("Plain")
    ops.integrator("LoadControl", 1.0)
    ops.algorithm("Linear", "-factorOnce")
    ops.analysis("Static")
    t1 = time.perf_counter()
    disp = []
    for c, (n, fz) in enumerate(loads):
        ops.timeSeries("Constant", c + 1)
        ops.pattern("Plain", c + 1, c + 1)
        ops.load(n + 1, 0.0, 0.0, fz, 0.1 * fz, 0.0, 0.0)
        ops.analyze(1)
        disp.append([ops.nodeDisp(p + 1, 3) for p in PROBE])
        ops.remove("loadPattern", c + 1)
    t2 = time.perf_counter()
    return t1 - t0, t2 - t1, np.array(disp)


def local_stiffness(L):
    """Euler-Bernoulli 3D frame element in local axes (x along the bar)."""
    k = np.zeros((12, 12))
    ea, gj = E * AREA / L, G * J / L
    k[0, 0] = k[6, 6] = ea
    k[0, 6] = k[6, 0] = -ea
    k[3, 3] = k[9, 9] = gj
    k[3, 9] = k[9, 3] = -gj
    for t1, r1, t2, r2, ei, sg in ((1, 5, 7, 11, E * IZ, 1.0), (2, 4, 8, 10, E * IY, -1.0)):
        kk = ei / L**3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                   [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
        d = np.array([1.0, sg, 1.0, sg])
        kk = kk * np.outer(d, d)
        ix = [t1, r1, t2, r2]
        for p in range(4):
            for q in range(4):
                k[ix[p], ix[q]] += kk[p, q]
    return k


def assemble(nodes, bars, supports, local):
    """Sum of the bars' matrices local(L) turned to global axes (bars in the
    XY plane, local z = global Z), free DOFs only, with numpy; and the free
    DOFs."""
    n = len(nodes)
    rows, cols, vals = [], [], []
    for a, b in bars:
        (xa, ya), (xb, yb) = nodes[a], nodes[b]
        L = np.hypot(xb - xa, yb - ya)
        c, s = (xb - xa) / L, (yb - ya) / L
        r3 = np.array([[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]])
        T = np.kron(np.eye(4), r3)
        kg = T.T @ local(L) @ T
        dofs = np.r_[6 * a:6 * a + 6, 6 * b:6 * b + 6]
        rows.append(np.repeat(dofs, 12))
        cols.append(np.tile(dofs, 12))
        vals.append(kg.ravel())
    K = sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(6 * n, 6 * n))
    fixed = np.zeros(6 * n, bool)
    for s_ in supports:
        fixed[6 * s_:6 * s_ + 6] = True
    free = np.flatnonzero(~fixed)
    return K[free][:, free].tocsc(), free


def frame_stiffness(nodes, bars, supports):
    """Stiffness of the grillage, free DOFs only, and the free DOFs."""
    return assemble(nodes, bars, supports, local_stiffness)


def bare_factor_and_solve(kind, K, F):
    """One analysis, factor and solve of all load cases as one block."""
    if kind.startswith("cholmod") or kind == "pardiso":
        from tuned_peers import Cholmod, Pardiso

        # METIS or AMD, whichever is faster on the machine of the day: both run.
        peer = Pardiso(K) if kind == "pardiso" else Cholmod(K, "amd" if kind.endswith("-amd") else "metis")
        peer.analyse()
        peer.factor()
        U = peer.solve(F)
        peer.release()
        return U
    # Symmetric mode on the diagonal keeps the fill-reducing ordering intact
    # (partial pivoting would destroy it and time a factor no one would use).
    lu = spla.splu(K, permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0, options={"SymmetricMode": True})
    return lu.solve(F)


def run_bare(kind, nodes, bars, supports, loads):
    """Bare factorisation of the same stiffness (assembled in numpy) and the
    solve of all load cases as one block, cold (the first of the process)
    and warm (a second, of a new factor)."""
    K, free = frame_stiffness(nodes, bars, supports)
    pos = {g: i for i, g in enumerate(free)}
    F = np.zeros((len(free), NCASES))
    for c, (n, fz) in enumerate(loads):
        F[pos[6 * n + 2], c] = fz
        F[pos[6 * n + 3], c] = 0.1 * fz
    times = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        U = bare_factor_and_solve(kind, K, F)
        times[mode] = time.perf_counter() - t0
    disp = np.array([[U[pos[6 * p + 2], c] for p in PROBE] for c in range(NCASES)])
    return times, disp


def run_pynite(nodes, bars, supports, loads, ncases):
    from Pynite import FEModel3D

    t0 = time.perf_counter()
    f = FEModel3D()
    f.add_material("c", E, G, NU, 2500.0)
    f.add_section("s", AREA, IY, IZ, J)
    for k, (x, y) in enumerate(nodes):
        f.add_node(f"N{k}", x, y, 0.0)
    for k, (a, b) in enumerate(bars):
        f.add_member(f"M{k}", f"N{a}", f"N{b}", "c", "s")
    for s in supports:
        f.def_support(f"N{s}", True, True, True, True, True, True)
    for c, (n, fz) in enumerate(loads[:ncases]):
        f.add_node_load(f"N{n}", "FZ", fz, case=f"C{c}")
        f.add_node_load(f"N{n}", "MX", 0.1 * fz, case=f"C{c}")
        f.add_load_combo(f"C{c}", {f"C{c}": 1.0})
    t1 = time.perf_counter()
    f.analyze_linear(check_stability=False, check_statics=False, sparse=True)
    t2 = time.perf_counter()
    disp = np.array([[f.nodes[f"N{p}"].DZ[f"C{c}"] for p in PROBE] for c in range(ncases)])
    return t1 - t0, t2 - t1, disp


def bar_force_at_rate():
    m = tavo.Model("plane")
    mat = m.add_material(30e9)
    sec = m.add_section(sx=0.3, ix=0.01, iy=0.02, iz=0.03)
    ids = [m.add_node(float(i), 0.0, 0.0) for i in range(10_001)]
    bars = [m.add_bar(ids[i], ids[i + 1], sec, mat) for i in range(10_000)]
    m.support(ids[0], "dx dy rz")
    for k in range(10, 10_001, 10):  # a long continuous beam on supports every 10 m
        m.support(ids[k], "dy")
    lc = m.load_case()
    for b in bars:
        lc.bar_uniform(b, wy=-1e3)
    r = m.solve()
    f = r.bar_force_at
    t0 = time.perf_counter()
    for k in range(1_000_000):
        f(bars[k % 10_000], "Mz", 0.5)
    return (time.perf_counter() - t0) / 1e6


def one(name):
    """Child process: one solver, one JSON line (times, memory, probes)."""
    nodes, bars, supports, loads = grid()
    rss0 = status_kb("VmRSS")
    solve_mem = None
    if name.startswith("tavo"):
        tb, ts, d, solve_mem = run_tavo(nodes, bars, supports, loads, name.partition("-")[2] or "nodal")
    elif name == "opensees":
        tb, ts, d = run_opensees(nodes, bars, supports, loads)
        ts = {"cold": ts}
    else:
        tb, (ts, d) = 0.0, run_bare(name, nodes, bars, supports, loads)
    mem = (status_kb("VmHWM") - rss0) / 1024
    print(json.dumps({"build": tb, "solve": ts, "mem_mb": mem, "solve_mem_mb": solve_mem, "disp": d.tolist()}))


def summary(xs):
    return f"{statistics.median(xs):7.3f} ({min(xs):.3f}-{max(xs):.3f})" if xs else "-"


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--one":
        one(sys.argv[2])
        return
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 3
    nodes, bars, supports, loads = grid()
    nfree = 6 * (len(nodes) - len(supports))
    print(f"grillage {NX}x{NY}: {len(nodes)} nodes, {len(bars)} bars, {nfree} free DOF, {NCASES} load cases, "
          f"{reps} interleaved repetitions; warm: a second call in the same process, cold: the first")
    # SuperLU takes minutes on a shared machine: on request only.
    # Bare solvers on one thread and on all (a shared machine may favour
    # either); the better of each counts.
    names = ["tavo", "cholmod", "cholmod/1", "cholmod-amd", "cholmod-amd/1", "pardiso", "pardiso/1"] + \
        (["scipy"] if "--superlu" in sys.argv else []) + ["opensees", "tavo-selfweight", "tavo-thermal"]
    runs = {k: [] for k in names}
    ratio_bare = {mode: [] for mode in MODES}
    ratio_os = []
    for _ in range(reps):
        rep = {}
        for k in names:
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", k.split("/")[0]],
                                 capture_output=True, text=True, env=peer_env(1 if k.endswith("/1") else ALL_THREADS))
            if out.returncode == 0:
                rep[k] = json.loads(out.stdout.strip().splitlines()[-1])
                runs[k].append(rep[k])
        if "tavo" in rep:
            for mode in MODES:
                bare = [rep[k]["solve"][mode] for k in ("cholmod", "cholmod/1", "cholmod-amd", "cholmod-amd/1",
                                                         "pardiso", "pardiso/1", "scipy") if k in rep]
                if bare:
                    ratio_bare[mode].append(rep["tavo"]["solve"][mode] / min(bare))
            if "opensees" in rep:
                ratio_os.append((rep["opensees"]["build"] + rep["opensees"]["solve"]["cold"]) /
                                (rep["tavo"]["build"] + rep["tavo"]["solve"]["cold"]))
    threads = ALL_THREADS
    labels = {"tavo": "tavo Model.solve, end to end", "cholmod": f"CHOLMOD factor + 200 solves, {threads} thr",
              "cholmod/1": "CHOLMOD factor + 200 solves, 1 thr",
              "cholmod-amd": f"CHOLMOD (AMD) factor + 200 solves, {threads} thr",
              "cholmod-amd/1": "CHOLMOD (AMD) factor + 200 solves, 1 thr",
              "pardiso": f"Pardiso factor + 200 solves, {threads} thr",
              "pardiso/1": "Pardiso factor + 200 solves, 1 thr", "scipy": "SuperLU factor + 200 solves",
              "opensees": "OpenSeesPy, factor once", "tavo-selfweight": "tavo Model.solve, 200 self-weight cases",
              "tavo-thermal": "tavo Model.solve, 200 temperature cases"}
    print(f"  {'':44s} {'warm solve s: median (min-max)':>30s} {'cold solve s: median (min-max)':>30s}  "
          f"{'build s':>8s}  {'peak MB':>8s}")
    for k in names:
        if runs[k]:
            cells = "".join(f" {summary([r['solve'][mode] for r in runs[k] if mode in r['solve']]):>30s}"
                            for mode in MODES)
            print(f"  {labels[k]:44s}{cells}  {statistics.median([r['build'] for r in runs[k]]):8.3f}  "
                  f"{statistics.median([r['mem_mb'] for r in runs[k]]):8.1f}")
        else:
            print(f"  {labels[k]:44s} {'unavailable':>30s}")
    for mode in MODES:
        if ratio_bare[mode]:
            print(f"  tavo Model.solve / best bare factor + 200 solves, {mode}: {summary(ratio_bare[mode])}")
    if ratio_os:
        print(f"  OpenSeesPy / tavo, end to end, cold: {summary(ratio_os)}")
    if runs["tavo"]:
        block = nfree * NCASES * 8 / 2**20
        print(f"  tavo peak memory / displacement block ({block:.0f} MB): "
              f"{statistics.median([r['mem_mb'] for r in runs['tavo']]) / block:.1f}")
        print("  tavo peak of the cold solve above the built model / displacement block:")
        for k in ("tavo", "tavo-selfweight", "tavo-thermal"):
            if runs[k]:
                mb = statistics.median([r["solve_mem_mb"] for r in runs[k]])
                print(f"    {labels[k]:44s} {mb:8.1f} MB  {mb / block:5.1f}")
        ours = np.array(runs["tavo"][-1]["disp"])
        for k in names[1:]:
            if runs[k] and not k.startswith("tavo"):
                agreement(k, ours, np.array(runs[k][-1]["disp"]))
    if "--pynite" in sys.argv:
        try:
            nc = 10
            pb, ps, d_pn = run_pynite(nodes, bars, supports, loads, nc)
            print(f"PyNite     build {pb:7.3f} s   solve {ps:7.3f} s for {nc} cases")
            _, _, d_tavo, _ = run_tavo(nodes, bars, supports, loads)
            agreement("PyNite", d_tavo[:nc], d_pn)
        except ImportError:
            print("PyNite not installed")
    print(f"bar_force_at on a 10,000-bar model: {bar_force_at_rate() * 1e9:.0f} ns per call")


if __name__ == "__main__":
    main()
