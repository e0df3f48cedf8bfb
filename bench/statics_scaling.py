"""Linear statics at every size against the best tuned peer: tavo's Model.solve
end to end (element matrices, assembly, ordering, factor, solves, result
records) against the analysis, factor and solve alone of MKL Pardiso and of
CHOLMOD on the same stiffness (the one Model.solve assembles, written by
bench/static_phases.cpp and checked against the same frame element
assembled here in numpy). The structures are 3D lattice frames with a space
diagonal in every cell (7,296 to 229,416 free DOF, one load case) and the
100 x 40 grillage of bench/statics_peers.py (24,354 free DOF, 200 load
cases).

Every peer is driven at its fastest, as a user who times it would call it
(bench/tuned_peers.py): Pardiso called directly as real SPD, the serial
METIS ordering, no iterative refinement, the upper triangle in CSR; CHOLMOD
supernodal with the METIS and the AMD ordering, the better counting; the
analysis, factor and solve of each timed apart. Each solver runs in its own
process on 1 and on 8 threads (its processor set narrowed to that many, the
BLAS and OpenMP threads too), with its own default wait and dynamic-thread
policies, the solvers interleaved within each repetition, their order turned
from one repetition to the next. In its process each solver is timed twice
on the same matrix: cold, the first call (a library's start-up, its threads'
first spin-up, is counted with it), and warm, a second call (a new analysis,
factor and solve of a peer; a second Model.solve of the same model). The
ratio of a repetition is tavo's time over the best peer's analysis + factor
+ solve in that repetition on as many threads, warm against warm and cold
against cold; the script prints the median and min-max of both for each
structure and thread count, with the load average before and after each
repetition, and checks that every
peer's displacements agree with tavo's to 1e-10 (relative to the largest)
or to twice the peers' own difference where the matrix's conditioning
makes that larger.

With --phases it prints, for the 46k and 229k lattices and the grillage on
1 and 8 threads, the stages of the pipeline behind Model.solve
(bench/static_phases.cpp, built into build/native when missing or out of
date) beside Pardiso's analysis, factor and solve. With --bitwise FOLDER it
compares Model.solve with the tavo module in FOLDER (another build, say
/work/baseline) bit for bit on 1, 2 and 8 threads, every displacement of
three cases, the reactions and bar forces; set OPENBLAS_CORETYPE (SkylakeX,
Haswell, Prescott) to make the comparison with other dense kernels. Run by
hand from the worktree, one command each:

    .venv/bin/python bench/statics_scaling.py [--reps 3] [--threads 1,8] [--cases L7k,L46k,L115k,L229k,G24k]
    .venv/bin/python bench/statics_scaling.py --no-table --phases [--phase-cases L46k,L229k,G24k]
    .venv/bin/python bench/statics_scaling.py --no-table --bitwise /work/baseline [--cases ...]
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

from tuned_peers import MODES, peer_env

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
AGREE = 1e-10

# Steel lattice: columns, beams and braces, every section with distinct
# inertias so that a wrong local axis would show in the agreement.
E_STEEL, NU_STEEL = 2.1e11, 0.3
LATTICE_SECTIONS = [  # sx, ix, iy, iz
    (0.02, 1e-5, 2e-4, 1.5e-4),   # column
    (0.012, 5e-6, 3e-5, 2e-4),    # beam
    (0.004, 1e-6, 8e-6, 6e-6),    # brace
]
LATTICE_BAY = (4.0, 5.0, 3.5)
# name: (columns a side, storeys above the fixed base)
LATTICES = {"L7k": (8, 19), "L46k": (14, 39), "L115k": (18, 59), "L229k": (22, 79)}
# The grillage of bench/statics_peers.py: concrete, 200 cases of one nodal load each.
GRILLAGE = dict(nx=100, ny=40, dx=2.0, dy=1.5, e=35e9, nu=0.2, section=(0.5, 0.01, 0.02, 0.03), cases=200)


def lattice(w, storeys):
    """Nodes (k, j, i order), bars (columns, beams along x and y, one space
    diagonal a cell), their section, the fixed base and one case of forces at
    every node of the top floor."""
    dx, dy, dz = LATTICE_BAY
    idx = lambda i, j, k: (k * w + j) * w + i
    nodes = np.array([(dx * i, dy * j, dz * k) for k in range(storeys + 1) for j in range(w) for i in range(w)])
    bars, sec = [], []
    for k in range(storeys):
        for j in range(w):
            for i in range(w):
                bars.append((idx(i, j, k), idx(i, j, k + 1)))
                sec.append(0)
    for k in range(1, storeys + 1):
        for j in range(w):
            for i in range(w):
                if i + 1 < w:
                    bars.append((idx(i, j, k), idx(i + 1, j, k)))
                    sec.append(1)
                if j + 1 < w:
                    bars.append((idx(i, j, k), idx(i, j + 1, k)))
                    sec.append(1)
    for k in range(storeys):
        for j in range(w - 1):
            for i in range(w - 1):
                bars.append((idx(i, j, k), idx(i + 1, j + 1, k + 1)))
                sec.append(2)
    supports = [idx(i, j, 0) for j in range(w) for i in range(w)]
    top = [idx(i, j, storeys) for j in range(w) for i in range(w)]
    case = [(n, (2e4, -1e4, -5e4, 1e3, -2e3, 5e2)) for n in top]
    probes = [idx(w - 1, w - 1, storeys), idx(w // 2, w // 3, storeys // 2), idx(1, w - 2, 1)]
    return dict(nodes=nodes, bars=np.array(bars), bar_section=np.array(sec), sections=LATTICE_SECTIONS,
                e=E_STEEL, nu=NU_STEEL, supports=supports, cases=[case], probes=probes)


def grillage():
    g = GRILLAGE
    nx, ny = g["nx"], g["ny"]
    idx = lambda i, j: i * (ny + 1) + j
    nodes = np.array([(i * g["dx"], j * g["dy"], 0.0) for i in range(nx + 1) for j in range(ny + 1)])
    bars = [(idx(i, j), idx(i + 1, j)) for i in range(nx) for j in range(ny + 1)]
    bars += [(idx(i, j), idx(i, j + 1)) for i in range(nx + 1) for j in range(ny)]
    supports = [idx(0, j) for j in range(ny + 1)] + [idx(nx, j) for j in range(ny + 1)]
    rng = np.random.default_rng(7)
    interior = [idx(i, j) for i in range(1, nx) for j in range(ny + 1)]
    cases = []
    for _ in range(g["cases"]):
        n, fz = int(rng.choice(interior)), float(rng.uniform(-2e5, -1e4))
        cases.append([(n, (0.0, 0.0, fz, 0.1 * fz, 0.0, 0.0))])
    probes = [(nx // 2) * (ny + 1) + ny // 2, (nx // 3) * (ny + 1) + 5]
    return dict(nodes=nodes, bars=np.array(bars), bar_section=np.zeros(len(bars), int), sections=[g["section"]],
                e=g["e"], nu=g["nu"], supports=supports, cases=cases, probes=probes)


def structure(name):
    return grillage() if name == "G24k" else lattice(*LATTICES[name])


def local_axes(d):
    """Rows x, y, z of each bar's local axes (B x 3 x 3) by the module's rule:
    z in the plane of the bar and global Z, towards +Z, y = z x x; a bar along
    Z has y = +Y and z = x x y."""
    x = d / np.linalg.norm(d, axis=1)[:, None]
    vertical = np.hypot(x[:, 0], x[:, 1]) < 1e-9
    zg = np.array([0.0, 0.0, 1.0])
    z = zg - x[:, 2:3] * x
    y = np.zeros_like(x)
    y[vertical] = (0.0, 1.0, 0.0)
    z[vertical] = np.cross(x[vertical], y[vertical])
    z[~vertical] /= np.linalg.norm(z[~vertical], axis=1)[:, None]
    y[~vertical] = np.cross(z[~vertical], x[~vertical])
    return np.stack([x, y, z], axis=1)


def local_stiffness(length, e, g, sx, ix, iy, iz):
    """Euler-Bernoulli frame element in local axes, one per bar (B x 12 x 12)."""
    nb = len(length)
    k = np.zeros((nb, 12, 12))
    L = length
    ea, gj = e * sx / L, g * ix / L
    for a, b, v in ((0, 0, ea), (6, 6, ea), (0, 6, -ea), (3, 3, gj), (9, 9, gj), (3, 9, -gj)):
        k[:, a, b] = v
        k[:, b, a] = v
    for t1, r1, t2, r2, ei, sg in ((1, 5, 7, 11, e * iz, 1.0), (2, 4, 8, 10, e * iy, -1.0)):
        c = ei / L**3
        ix4 = [t1, r1, t2, r2]
        base = [[12, 6, -12, 6], [6, 4, -6, 2], [-12, -6, 12, -6], [6, 2, -6, 4]]
        powl = [[0, 1, 0, 1], [1, 2, 1, 2], [0, 1, 0, 1], [1, 2, 1, 2]]
        sgn = [1.0, sg, 1.0, sg]
        for p in range(4):
            for q in range(4):
                k[:, ix4[p], ix4[q]] += c * base[p][q] * L ** powl[p][q] * sgn[p] * sgn[q]
    return k


def stiffness(s):
    """K over the free DOFs (the module's numbering: node-major, fully fixed
    nodes left out) as the upper triangle in CSR and whole in CSC, and the
    free equation of each node (-1 when fixed)."""
    import scipy.sparse as sp

    nodes, bars = s["nodes"], s["bars"]
    sec = np.array(s["sections"])[s["bar_section"]]
    d = nodes[bars[:, 1]] - nodes[bars[:, 0]]
    length = np.linalg.norm(d, axis=1)
    g = s["e"] / (2 * (1 + s["nu"]))
    kl = local_stiffness(length, s["e"], g, sec[:, 0], sec[:, 1], sec[:, 2], sec[:, 3])
    r = local_axes(d)
    t = np.zeros((len(bars), 12, 12))
    for b in range(4):
        t[:, 3 * b:3 * b + 3, 3 * b:3 * b + 3] = r
    kg = np.einsum("bji,bjk,bkl->bil", t, kl, t, optimize=True)
    free_node = np.full(len(nodes), -1)
    fixed = np.zeros(len(nodes), bool)
    fixed[s["supports"]] = True
    free_node[~fixed] = np.arange((~fixed).sum())
    n = 6 * int((~fixed).sum())
    eq = np.concatenate([6 * free_node[bars[:, 0]][:, None] + np.arange(6), 6 * free_node[bars[:, 1]][:, None] +
                         np.arange(6)], axis=1)
    eq[np.repeat(free_node[bars] < 0, 6, axis=1)] = -1
    rows = np.repeat(eq, 12, axis=1).ravel()
    cols = np.tile(eq, (1, 12)).ravel()
    vals = kg.reshape(len(bars), 144).ravel()
    keep = (rows >= 0) & (cols >= 0)
    k = sp.csc_matrix((vals[keep], (rows[keep], cols[keep])), shape=(n, n))
    k.sum_duplicates()
    return k, free_node


def prepare(name, folder, exe):
    """Writes the structure and its stiffness for the peers to `folder`: the
    matrix Model.solve assembles (written by bench/static_phases.cpp), checked
    against the same frame element assembled here in numpy. Returns the
    file, the free DOF and the relative difference of the two matrices."""
    import scipy.sparse as sp

    s = structure(name)
    k_numpy, free_node = stiffness(s)
    n = k_numpy.shape[0]
    text = os.path.join(folder, name + ".txt")
    write_model_text(s, text)
    prefix = os.path.join(folder, name + "_k")
    subprocess.run([exe, text, "--write-k", prefix], check=True)
    k = sp.csc_matrix((np.fromfile(prefix + ".val"), np.fromfile(prefix + ".idx", np.int32),
                       np.fromfile(prefix + ".ptr", np.int64)), shape=(n, n))
    k_diff = abs(k - k_numpy).max() / abs(k).max()
    f = np.zeros((n, len(s["cases"])), order="F")
    for c, case in enumerate(s["cases"]):
        for node, comps in case:
            f[6 * free_node[node]:6 * free_node[node] + 6, c] += comps
    ku = sp.triu(k, format="csr")
    ku.sort_indices()
    path = os.path.join(folder, name + ".npz")
    np.savez(path, nodes=s["nodes"], bars=s["bars"], bar_section=s["bar_section"], sections=np.array(s["sections"]),
             material=np.array([s["e"], s["nu"]]), supports=np.array(s["supports"]), probes=np.array(s["probes"]),
             probe_eq=np.array([6 * free_node[p] for p in s["probes"]]), loads=json.dumps(s["cases"]),
             k_ptr=k.indptr, k_idx=k.indices, k_val=k.data, u_ptr=ku.indptr.astype(np.int32),
             u_idx=ku.indices.astype(np.int32), u_val=ku.data, f=f)
    return path, n, k_diff


def write_model_text(s, path):
    """The structure for bench/static_phases.cpp (its docstring gives the format)."""
    r = repr
    with open(path, "w") as f:
        f.write(f"nodes {len(s['nodes'])}\n")
        f.writelines(f"{r(x)} {r(y)} {r(z)}\n" for x, y, z in s["nodes"].tolist())
        f.write(f"sections {len(s['sections'])}\n")
        f.writelines(" ".join(r(float(v)) for v in sec) + "\n" for sec in s["sections"])
        f.write(f"material {r(float(s['e']))} {r(float(s['nu']))}\n")
        f.write(f"bars {len(s['bars'])}\n")
        f.writelines(f"{a} {b} {c}\n" for (a, b), c in zip(s["bars"].tolist(), s["bar_section"].tolist()))
        f.write(f"supports {len(s['supports'])}\n")
        f.writelines(f"{n}\n" for n in s["supports"])
        f.write(f"cases {len(s['cases'])}\n")
        for case in s["cases"]:
            f.write(f"loads {len(case)}\n")
            f.writelines(f"{n} " + " ".join(r(float(v)) for v in comps) + "\n" for n, comps in case)
        f.write(f"probes {len(s['probes'])}\n")
        f.writelines(f"{n}\n" for n in s["probes"])


def narrow(threads):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:threads]))


def run_tavo(data):
    import tavo

    e, nu = data["material"]
    m = tavo.Model("spatiale")
    mat = m.add_material(float(e), nu=float(nu))
    secs = [m.add_section(sx=a, ix=j, iy=iy, iz=iz) for a, j, iy, iz in data["sections"].tolist()]
    ids = [m.add_node(*p) for p in data["nodes"].tolist()]
    bar_ids = [m.add_bar(ids[a], ids[b], secs[sc], mat)
               for (a, b), sc in zip(data["bars"].tolist(), data["bar_section"].tolist())]
    for s in data["supports"].tolist():
        m.support(ids[s], "dx dy dz rx ry rz")
    cases = json.loads(str(data["loads"]))
    for case in cases:
        lc = m.load_case()
        for node, (fx, fy, fz, mx, my, mz) in case:
            lc.nodal_force(ids[node], fx=fx, fy=fy, fz=fz, mx=mx, my=my, mz=mz)
    times = {}
    for mode in ("cold", "warm"):  # the first Model.solve of the process, then a second of the same model
        t0 = time.perf_counter()
        r = m.solve()
        times[mode] = {"total": time.perf_counter() - t0}
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    probe = [[r.node_disp(ids[p], d, c) for p in data["probes"].tolist() for d in dofs] for c in range(len(cases))]
    if os.environ.get("STATICS_SCALING_DIGEST"):
        times["digest"] = digest(r, ids, bar_ids, data["supports"].tolist(), len(cases))
    return times, probe


def digest(r, ids, bar_ids, supports, ncases):
    """SHA-256 of every displacement of the first, middle and last case, the
    probes of every case, the reactions and bar forces of the first case, as
    exact hexadecimal floats: two builds agree bit for bit when it does."""
    import hashlib

    h = hashlib.sha256()
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    for c in sorted({0, ncases // 2, ncases - 1}):
        for n in ids:
            for d in dofs:
                h.update(r.node_disp(n, d, c).hex().encode())
    for s in supports:
        for d in dofs:
            h.update(r.reaction(ids[s], d, 0).hex().encode())
    for b in bar_ids[::97]:
        for xi in (0.0, 0.5, 1.0):
            for comp in ("N", "Ty", "Tz", "Mx", "My", "Mz"):
                h.update(r.bar_force_at(b, comp, xi, 0).hex().encode())
    return h.hexdigest()


def probe_of(u, data):
    u = u.reshape(u.shape[0], -1)
    return [[u[e + d, c] for e in data["probe_eq"].tolist() for d in range(6)] for c in range(u.shape[1])]


def run_peer(peer, data):
    """Analysis, factor and solve of a tuned peer (bench/tuned_peers.py),
    timed apart."""
    times = {}
    for step in ("analysis", "factor", "solve"):
        t0 = time.perf_counter()
        if step == "analysis":
            peer.analyse()
        elif step == "factor":
            peer.factor()
        else:
            x = peer.solve(data["f"])
        times[step] = time.perf_counter() - t0
    times["total"] = sum(times.values())
    if hasattr(peer, "factor_entries"):
        times["factor_entries"] = peer.factor_entries
    peer.release()
    return times, probe_of(x, data)


def child(solver, path, threads):
    narrow(threads)
    data = np.load(path)
    if solver == "tavo":
        times, probe = run_tavo(data)
    else:
        import scipy.sparse as sp

        from tuned_peers import Cholmod, Pardiso

        def make():
            if solver == "pardiso":
                return Pardiso(sp.csr_matrix((data["u_val"], data["u_idx"], data["u_ptr"])), threads, upper=True)
            n = data["f"].shape[0]
            k = sp.csc_matrix((data["k_val"], data["k_idx"], data["k_ptr"]), shape=(n, n))
            return Cholmod(k, solver.split("-")[1])

        # Cold: the first analysis, factor and solve of the process; warm:
        # a second, of a new solver object on the same matrix.
        times = {}
        for mode in ("cold", "warm"):
            times[mode], probe = run_peer(make(), data)
    print(json.dumps({"times": times, "probe": probe}))


SOLVERS = ["tavo", "pardiso", "cholmod-metis", "cholmod-amd"]


def run_child(solver, path, threads, **extra):
    t = str(threads)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", solver, path, t], capture_output=True,
                         text=True, env=peer_env(threads, **extra))
    if out.returncode != 0:
        print(f"  {solver} on {t} threads failed: {out.stderr.strip().splitlines()[-1:]}")
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def summary(xs):
    return f"{statistics.median(xs):6.2f} ({min(xs):.2f}-{max(xs):.2f})" if xs else "unavailable"


def load_average():
    return "/".join(f"{v:.1f}" for v in os.getloadavg())


def table(cases, paths, threads_list, reps):
    ratios = {(c, t, mode): [] for c in cases for t in threads_list for mode in MODES}
    times = {(c, t, s, mode): [] for c in cases for t in threads_list for s in SOLVERS for mode in MODES}
    probes = {}
    loads = [load_average()]
    for rep in range(reps):
        for c in cases:
            for t in threads_list:
                order = SOLVERS[rep % len(SOLVERS):] + SOLVERS[:rep % len(SOLVERS)]
                got = {}
                for s in order:
                    r = run_child(s, paths[c][0], t)
                    if r is None:
                        continue
                    got[s] = r["times"]
                    for mode in MODES:
                        times[c, t, s, mode].append(r["times"][mode])
                    probes[c, t, s] = np.array(r["probe"])
                for mode in MODES:
                    peers = [got[s][mode]["total"] for s in got if s != "tavo"]
                    if "tavo" in got and peers:
                        ratios[c, t, mode].append(got["tavo"][mode]["total"] / min(peers))
        loads.append(load_average())
    print("\nthe peers factor the stiffness Model.solve assembles; the same frame element assembled in numpy "
          "differs from it by " + ", ".join(f"{c} {paths[c][2]:.0e}" for c in cases) + " (relative to its largest entry)")
    print(f"\nModel.solve end to end / best tuned peer's analysis + factor + solve, {reps} interleaved repetitions; "
          "warm: a second call in the same process, cold: the first")
    print(f"load average (1/5/15 min) before and after each repetition: {', '.join(loads)}")
    head = "".join(f"  {f'{t} thread' + ('s' if t > 1 else '') + ', ' + mode:>24s}"
                   for t in threads_list for mode in MODES)
    print(f"  {'structure':34s} {'free DOF':>9s}{head}")
    for c in cases:
        label = "grillage 100 x 40, 200 cases" if c == "G24k" else f"lattice {LATTICES[c][0]}x{LATTICES[c][0]}x" \
                f"{LATTICES[c][1]}, 1 case"
        print(f"  {label:34s} {paths[c][1]:9,d}" +
              "".join(f"  {summary(ratios[c, t, mode]):>24s}" for t in threads_list for mode in MODES))
    print("\nseconds, median (analysis / factor / solve of the peers)")
    for mode in MODES:
        for c in cases:
            for t in threads_list:
                cells = []
                for s in SOLVERS:
                    ts = times[c, t, s, mode]
                    if not ts:
                        cells.append(f"{s} unavailable")
                        continue
                    med = lambda k: statistics.median(x[k] for x in ts)
                    detail = "" if s == "tavo" else f" ({med('analysis'):.3f}/{med('factor'):.3f}/{med('solve'):.3f})"
                    cells.append(f"{s} {med('total'):.3f}{detail}")
                print(f"  {mode} {c:6s} {t} thr: " + ", ".join(cells))
    # Two solvers each as close to the exact solution as the matrix's
    # conditioning allows may differ by twice the peers' own difference:
    # agreement is asked to 1e-10 or to that, if larger.
    print("agreement of the probe displacements (relative to the largest):")
    for c in cases:
        for t in threads_list:
            peers = [s for s in SOLVERS[1:] if (c, t, s) in probes]
            if (c, t, "tavo") not in probes or not peers:
                continue
            rel = lambda a, b: float(np.abs(a - b).max() / np.abs(b).max())
            spread = max((rel(probes[c, t, a], probes[c, t, b]) for a in peers for b in peers if a < b), default=0.0)
            tol = max(AGREE, 2 * spread)
            worst = max(rel(probes[c, t, "tavo"], probes[c, t, s]) for s in peers)
            print(f"  {c:6s} {t} thr: tavo against the peers {worst:.1e}, the peers among themselves {spread:.1e} "
                  f"({'agree' if worst <= tol else 'DISAGREE'} to {tol:.1e})")
    for c in cases:
        same = {probes[c, t, "tavo"].tobytes() for t in threads_list if (c, t, "tavo") in probes}
        if len(same) > 1:
            print(f"  tavo's displacements of {c} DIFFER between thread counts")


def bitwise(cases, paths, other):
    """Digests of Model.solve with the module on the path and with the one in
    `other` (a folder holding another build's tavo), on 1, 2 and 8 threads."""
    print(f"\nbit for bit against the module in {other}, on 1, 2 and 8 threads:")
    same = True
    for c in cases:
        got = {}
        for route, extra in (("this", {}), ("other", {"PYTHONPATH": other})):
            for t in (1, 2, 8):
                r = run_child("tavo", paths[c][0], t, STATICS_SCALING_DIGEST="1", **extra)
                got[route, t] = r["times"]["digest"] if r else None
        ok = len(set(got.values())) == 1 and None not in got.values()
        same &= ok
        print(f"  {c:6s} {'bit-identical' if ok else 'DIFFER'}: " +
              ", ".join(f"{route} {t} thr {d[:12] if d else None}" for (route, t), d in got.items()))
    return same


PHASE_ORDER = ["validation", "numbering", "ordering candidates", "element matrices", "assembly",
               "symbolic analysis", "numeric factor", "mechanism check", "load vectors", "solves", "residual check",
               "result records"]


def native_phases_exe():
    """bench/static_phases.cpp, built (or brought up to date) in build/native."""
    build = os.path.join(ROOT, "build", "native")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DTAVO_BUILD_TESTS=ON",
                        "-DTAVO_BUILD_MODULE=OFF"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "bench_static_phases"], check=True, capture_output=True,
                   env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "3")))
    return os.path.join(build, "analysis", "bench_static_phases")


def run_native(exe, model_txt, threads):
    out = subprocess.run([exe, model_txt, str(threads)], capture_output=True, text=True,
                         preexec_fn=lambda: narrow(threads))
    if out.returncode != 0:
        print(f"  bench_static_phases on {threads} threads failed: {out.stdout.strip()} {out.stderr.strip()}")
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def stage_walls(spans):
    """Each stage's wall time: the union of its spans (the blocks of many
    cases run the same stages side by side on several threads)."""
    by_name = {}
    for name, b, e in spans:
        by_name.setdefault(name, []).append((b, e))
    walls = {}
    for name, ivs in by_name.items():
        total, end = 0.0, float("-inf")
        for b, e in sorted(ivs):
            if e > end:
                total += e - max(b, end)
                end = e
        walls[name] = total
    return walls


def phases(cases, paths, threads_list, reps):
    """Model.solve's stages (the native pipeline behind it) beside Pardiso's phases."""
    exe = native_phases_exe()
    print(f"\nwhere the time goes, seconds (median of {reps} interleaved repetitions, warm calls); load average "
          f"{load_average()}")
    for c in cases:
        stages = {t: {} for t in threads_list}
        totals = {t: [] for t in threads_list}
        python = {t: [] for t in threads_list}
        pardiso = {t: {} for t in threads_list}
        for _ in range(reps):
            for t in threads_list:
                r = run_native(exe, paths[c][0][:-4] + ".txt", t)
                if r:
                    totals[t].append(r["total"])
                    for name, v in stage_walls(r["stages"]).items():
                        stages[t].setdefault(name, []).append(v)
                p = run_child("tavo", paths[c][0], t)
                if p:
                    python[t].append(p["times"]["warm"]["total"])
                q = run_child("pardiso", paths[c][0], t)
                if q:
                    for k in ("analysis", "factor", "solve", "total"):
                        pardiso[t].setdefault(k, []).append(q["times"]["warm"][k])
        med = lambda xs: f"{statistics.median(xs):8.3f}" if xs else f"{'-':>8s}"
        print(f"\n  {c} ({paths[c][1]:,d} free DOF)" + "".join(f"  {f'{t} thr':>8s}" for t in threads_list))
        for name in PHASE_ORDER:
            print(f"    tavo {name:26s}" + "".join(f"  {med(stages[t].get(name, []))}" for t in threads_list))
        print(f"    tavo {'solve_static, end to end':26s}" + "".join(f"  {med(totals[t])}" for t in threads_list))
        print(f"    tavo {'Model.solve, from Python':26s}" + "".join(f"  {med(python[t])}" for t in threads_list))
        for k in ("analysis", "factor", "solve", "total"):
            print(f"    Pardiso {k:23s}" + "".join(f"  {med(pardiso[t].get(k, []))}" for t in threads_list))
    print("  (the ordering candidates run beside the element matrices and the assembly when threads allow; each\n"
          "   block of cases is solved, checked and spread into its displacements on one thread, the blocks side by\n"
          "   side: a stage counts the time any thread spends in it)")


def main():
    if len(sys.argv) > 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--cases", default="L7k,L46k,L115k,L229k,G24k")
    ap.add_argument("--phases", action="store_true", help="also the stages of the 46k, 229k lattices and grillage")
    ap.add_argument("--phase-cases", default="L46k,L229k,G24k")
    ap.add_argument("--no-table", action="store_true")
    ap.add_argument("--bitwise", metavar="FOLDER", help="compare Model.solve bit for bit with the tavo in FOLDER")
    a = ap.parse_args()
    cases = a.cases.split(",")
    threads_list = [int(t) for t in a.threads.split(",")]
    with tempfile.TemporaryDirectory() as folder:
        exe = native_phases_exe()
        paths = {}
        for c in (cases if not a.no_table else []) + (a.phase_cases.split(",") if a.phases else []):
            if c not in paths:
                paths[c] = prepare(c, folder, exe)
        if not a.no_table:
            table(cases, paths, threads_list, a.reps)
        if a.phases:
            phases(a.phase_cases.split(","), paths, threads_list, a.reps)
        if a.bitwise:
            for c in cases:
                if c not in paths:
                    paths[c] = prepare(c, folder, exe)
            if not bitwise(cases, paths, a.bitwise):
                sys.exit(1)


if __name__ == "__main__":
    main()
