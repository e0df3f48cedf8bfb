"""Modal analysis (Model.modal_analysis, its default count: at least 24 modes,
up to 200 until 90 % of the mass or 33 Hz) of a 3D Warren truss bridge whose
members are pinned at both ends, drawn the natural way (no joint rotation
held but at the bearings): one bar per member (each released bar's rotations
and interior bending modes unknowns of the pencil) against the same truss
with every member cut into two bars, against scipy's eigsh on the one-bar
truss's own pencil (written by the native bench_modal_pencil from a YAML
deck of the same truss, so that both solve the very same matrices), and
optionally against another build of the module (`--base PATH`, its
modal_analysis timed in a child process).

`--spin`: the same bridge on bearings that hold no rotation, every member
cut into three bars: nothing holds the joints' common turns and the bars'
twist, which carry the bars' torsional inertia at no frequency over
thousands of equations (their mass set apart as a low-rank term), against
the same truss with the bearings' rotations on soft springs (six turns of
vanishing frequency, the rest of the modes as the free truss's), the way a
user had to hold them when more than 2000 equations were refused.

The geometry is bench/truss_buckling.py's. Its spectrum is the hard case of
a modal analysis: above a few dozen modes of the whole bridge lie the bending
modes of its many like members (the bracing), hundreds of them within parts
in 1e4 of one another at about 5.8 and 5.95 Hz, dozens within parts in 1e7,
and the 200th mode falls among them.

Interleaved, several repetitions; median (min, max) of each, warm (a first
round apart); the ratios against one bar per member; the first and last
frequencies, and the largest relative difference between tavo's frequencies
and eigsh's. eigsh gets its matrices ready and the same count of modes, its
shift at zero (shift-invert, the mode it is fastest in here); its time is
its solve alone. The machine's load average is printed before and after.
Run by hand:

    PYTHONPATH=build/py python bench/truss_modes.py [reps] [panels ...]
        [--base /work/base/build/py] [--eigsh-max PANELS] [--held] [--spin]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import truss_buckling as tb  # noqa: E402


SOFT = 1e-2  # N m/rad: the soft springs of --spin


def truss(panels, per, natural=True, rotations="bearings", soft=SOFT):
    """The tavo model, every member `per` bars released about both bending
    axes at the joints; the joints' rotations held at the bearings only
    (`natural`) or at every joint; `rotations` "none" holds none, "springs"
    puts the bearings' on soft springs."""
    import tavo

    m = tavo.Model("spatiale")
    mat = m.add_material(tb.E, nu=tb.NU, rho=tb.RHO)
    sec = {k: m.add_section(**v) for k, v in tb.SECTIONS.items()}
    nodes, bars, supports = layout(panels, per, natural, rotations)
    ids = [m.add_node(*p) for p in nodes]
    names = list(tb.SECTIONS)
    for a, b, s, releases in bars:
        m.add_bar(ids[a], ids[b], sec[names[s]], mat, **{r: True for r in releases})
    for n, words in supports:
        m.support(ids[n], " ".join(words))
        if rotations == "springs":
            m.elastic_support(ids[n], krx=soft, kry=soft, krz=soft)
    return m


def layout(panels, per, natural=True, rotations="bearings"):
    """Nodes (x, y, z), bars (origin, extremity, section index, releases) and
    supports (node, DOF words), positions from 0."""
    nodes, bars, joints = [], [], {}

    def node(p):
        nodes.append(tuple(p))
        return len(nodes) - 1

    def joint(p):
        if p not in joints:
            joints[p] = node(p)
        return joints[p]

    names = list(tb.SECTIONS)
    for p, q, s in tb.members(panels):
        chain = [joint(p)] + [node([p[c] + (q[c] - p[c]) * k / per for c in range(3)])
                              for k in range(1, per)] + [joint(q)]
        for k in range(per):
            releases = (["ry_or", "rz_or"] if k == 0 else []) + (["ry_ex", "rz_ex"] if k == per - 1 else [])
            bars.append((chain[k], chain[k + 1], names.index(s), releases))
    held = tb.bearings(panels)
    supports = []
    for p, n in joints.items():
        if natural and p not in held:
            continue
        turns = ["rx", "ry", "rz"] if rotations == "bearings" else []
        supports.append((n, turns + held.get(p, "").split()))
    return nodes, bars, supports


def deck(panels, per, natural=True):
    """The same truss as a YAML deck."""
    nodes, bars, supports = layout(panels, per, natural)
    out = ["option: spatiale", "materials:", f"  - {{id: 1, E: {tb.E!r}, nu: {tb.NU!r}, rho: {tb.RHO!r}}}",
           "sections:"]
    for i, s in enumerate(tb.SECTIONS.values()):
        props = ", ".join(f"{k}: {s[k]!r}" for k in ("sx", "iy", "iz", "ix"))
        out.append(f"  - {{id: {i + 1}, kind: constant, props: {{{props}}}}}")
    out.append("nodes:")
    out += [f"  - {{id: {i + 1}, x: {x!r}, y: {y!r}, z: {z!r}}}" for i, (x, y, z) in enumerate(nodes)]
    out.append("bars:")
    for i, (a, b, s, releases) in enumerate(bars):
        rel = f", releases: [{', '.join(releases)}]" if releases else ""
        out.append(f"  - {{id: {i + 1}, n1: {a + 1}, n2: {b + 1}, section: {s + 1}, material: 1{rel}}}")
    out.append("supports:")
    out += [f"  - {{node: {n + 1}, fixed: [{', '.join(w)}]}}" for n, w in supports]
    return "\n".join(out) + "\n"


def deck_pencil(text, name, exporter, folder):
    """K and M of a YAML deck as modal_analysis builds them, written by the
    native `exporter` (bench_modal_pencil) into `folder`: sparse, both
    triangles."""
    path = os.path.join(folder, f"{name}.yaml")
    with open(path, "w") as f:
        f.write(text)
    prefix = path[:-5]
    n = int(subprocess.run([exporter, path, prefix], check=True, capture_output=True, text=True).stdout)

    def read(which):
        ptr = np.fromfile(f"{prefix}.{which}.ptr", dtype=np.int64)
        idx = np.fromfile(f"{prefix}.{which}.idx", dtype=np.int32)
        val = np.fromfile(f"{prefix}.{which}.val", dtype=np.float64)
        return sp.csc_matrix((val, idx, ptr), shape=(n, n))

    return read("k"), read("m")


def pencil(panels, natural, exporter, folder):
    """K and M of the one-bar truss as modal_analysis builds them."""
    return deck_pencil(deck(panels, 1, natural), f"truss{panels}", exporter, folder)


def timed_modes(model):
    t = time.perf_counter()
    r = model.modal_analysis()
    return time.perf_counter() - t, r.frequencies()


def worker(panels, per, natural):
    """Child process: one timed modal analysis of the truss, as JSON."""
    dt, f = timed_modes(truss(panels, per, natural))
    print(json.dumps({"time": dt, "first": f[0], "last": f[-1], "count": len(f)}))


def spread(times):
    return f"{statistics.median(times):8.3f} s ({min(times):.3f}, {max(times):.3f})"


def run_spin(panels, reps):
    """--spin: free turns over many equations against soft springs."""
    free, sprung = truss(panels, 3, rotations="none"), truss(panels, 3, rotations="springs")
    times = {"free turns": [], "soft springs": []}
    got = {}
    for rep in range(reps + 1):
        for label, m in (("free turns", free), ("soft springs", sprung)):
            dt, f = timed_modes(m)
            got[label] = np.array(f)
            if rep:
                times[label].append(dt)
    f, g = got["free turns"], got["soft springs"]
    spins = int(np.sum(g < 1e-2 * f[0]))
    count = min(len(f), len(g) - spins)
    # The springs' own share goes as their stiffness: the limit from them and
    # springs four times softer.
    softer = np.array(timed_modes(truss(panels, 3, rotations="springs", soft=SOFT / 4))[1])
    count = min(count, len(softer) - spins)
    limit = (4 * softer[spins:spins + count] - g[spins:spins + count]) / 3
    print(f"{panels} panels, {len(tb.members(panels))} members cut into 3 bars, no rotation held "
          f"(springs of {SOFT} N m/rad):")
    ref = statistics.median(times["free turns"])
    for label, ts in times.items():
        print(f"  {label:12s} {spread(ts)}  x{statistics.median(ts) / ref:6.2f} of free turns   "
              f"{len(got[label])} modes, {got[label][0]:.10g} .. {got[label][-1]:.10g} Hz")
    print(f"  the springs' {spins} turns below {1e-2 * f[0]:.3g} Hz; the other modes against the free truss's: "
          f"largest relative difference {np.max(np.abs(g[spins:spins + count] / f[:count] - 1.0)):.1e} "
          "(the springs' own share, as their stiffness); against their limit (springs of "
          f"{SOFT} and {SOFT / 4} N m/rad extrapolated) {np.max(np.abs(limit / f[:count] - 1.0)):.1e}")


def run(panels, reps, natural, base, eigsh_max, exporter):
    one, cut = truss(panels, 1, natural), truss(panels, 2, natural)
    times = {"one bar": [], "cut in two": []}
    if base:
        times["base build"] = []
    with_eigsh = panels <= eigsh_max
    if with_eigsh:
        times["eigsh"] = []
        with tempfile.TemporaryDirectory() as folder:
            kk, mm = pencil(panels, natural, exporter, folder)
    firsts = {}

    def child(path):
        env = dict(os.environ, PYTHONPATH=path)
        out = subprocess.run([sys.executable, __file__, "--worker", str(panels), "1", str(int(natural))], env=env,
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out.splitlines()[-1])

    count = None
    for rep in range(reps + 1):
        for label, m in (("one bar", one), ("cut in two", cut)):
            dt, f = timed_modes(m)
            firsts[label] = (f[0], f[-1], len(f))
            if label == "one bar":
                ours, count = np.array(f), len(f)
            if rep:
                times[label].append(dt)
        if base:
            got = child(base)
            firsts["base build"] = (got["first"], got["last"], got["count"])
            if rep:
                times["base build"].append(got["time"])
        if with_eigsh:
            t = time.perf_counter()
            mu = sla.eigsh(kk, k=count, M=mm, sigma=0.0, which="LM", return_eigenvectors=False)
            dt = time.perf_counter() - t
            theirs = np.sqrt(np.sort(mu)) / (2 * np.pi)
            firsts["eigsh"] = (theirs[0], theirs[-1], len(theirs))
            agree = np.max(np.abs(ours / theirs - 1.0))
            if rep:
                times["eigsh"].append(dt)
    n_members = len(tb.members(panels))
    drawn = "natural (joints' rotations held at the bearings)" if natural else "every joint's rotations held"
    print(f"{panels} panels, {n_members} members, {drawn}; {count} modes:")
    ref = statistics.median(times["one bar"])
    for label, ts in times.items():
        first, last, c = firsts[label]
        print(f"  {label:11s} {spread(ts)}  x{statistics.median(ts) / ref:6.2f} of one bar   "
              f"{c} modes, {first:.10g} .. {last:.10g} Hz")
    if with_eigsh:
        print(f"  tavo's frequencies against eigsh's on the same pencil: largest relative difference {agree:.1e}")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--worker":
        worker(int(args[1]), int(args[2]), args[3] == "1")
        return
    base, eigsh_max, natural, spin = None, 40, True, False
    exporter = os.path.join(HERE, "..", "build", "io", "bench_modal_pencil")
    rest = []
    while args:
        a = args.pop(0)
        if a == "--base":
            base = args.pop(0)
        elif a == "--eigsh-max":
            eigsh_max = int(args.pop(0))
        elif a == "--exporter":
            exporter = args.pop(0)
        elif a == "--held":
            natural = False
        elif a == "--spin":
            spin = True
        else:
            rest.append(a)
    reps = int(rest[0]) if rest else 3
    sizes = [int(a) for a in rest[1:]] or [20, 40, 60, 100, 250]
    print(f"load average {os.getloadavg()[0]:.1f} (8 cores)")
    for panels in sizes:
        if spin:
            run_spin(panels, reps)
        else:
            run(panels, reps, natural, base, eigsh_max, exporter)
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
