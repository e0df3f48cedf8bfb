"""Reading along bars on a Winkler bed: the cost of a value read between a
bar's ends (bar_force_at, bar_disp_at) on a grillage whose every bar lies
on a bed, against the same grillage without a bed, and against another
build (the route before, by default the base build at /work/base/build/py).
A 40 x 40 "grill" grillage (3,280 bars) under a uniform load on every bar
and a point load, 20 values along every bar (My, then dz, bar by bar);
each route (build x bed or none) is its own process, the routes
interleaved within each repetition; each process solves once and reads
twice, the second pass (warm) being the one timed. The script prints per
route the median and min-max of the time per value, the ratio bed / no bed
in each build and new / old on the bed, and whether both builds read the
same values (a digest of every value read, compared with ==). Run by hand:

    PYTHONPATH=build/py python bench/bed_reading.py [--reps 5] [--old /path/to/other/build/py]
"""
import hashlib
import json
import os
import statistics
import struct
import subprocess
import sys
import time

N = 40  # bays each way
BAY = 2.5
XI = [(i + 0.5) / 20 for i in range(20)]


def grillage(bed):
    import tavo

    m = tavo.Model("grill")
    mat = m.add_material(35e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    ids = [[m.add_node(i * BAY, j * BAY, 0.0) for j in range(N + 1)] for i in range(N + 1)]
    bars = [m.add_bar(ids[i][j], ids[i + 1][j], sec, mat) for i in range(N) for j in range(N + 1)]
    bars += [m.add_bar(ids[i][j], ids[i][j + 1], sec, mat) for i in range(N + 1) for j in range(N)]
    for i in (0, N):
        for j in range(N + 1):
            m.support(ids[i][j], "dz")
    if bed:
        for b in bars:
            m.bar_soil(b, kfz=2e7)
    lc = m.load_case("q")
    for b in bars:
        lc.bar_uniform(b, wz=-2e4)
    lc.nodal_force(ids[N // 2][N // 2], fz=-1e6)
    return m, bars


def one(bed):
    """Child process: solve, read every value twice, print the warm time
    per value and a digest of the values."""
    m, bars = grillage(bed)
    r = m.solve()

    def read():
        out = []
        for b in bars:
            for x in XI:
                out.append(r.bar_force_at(b, "My", x))
            for x in XI:
                out.append(r.bar_disp_at(b, "dz", x))
        return out

    read()
    t0 = time.perf_counter()
    values = read()
    dt = time.perf_counter() - t0
    digest = hashlib.sha256(struct.pack(f"{len(values)}d", *values)).hexdigest()
    print(json.dumps({"per_value": dt / len(values), "values": len(values), "digest": digest}))


def summary(xs):
    return f"{statistics.median(xs) * 1e6:8.3f} ({min(xs) * 1e6:.3f}-{max(xs) * 1e6:.3f}) us"


def ratio(xs):
    return f"{statistics.median(xs):7.2f} ({min(xs):.2f}-{max(xs):.2f})"


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--one":
        one(sys.argv[2] == "bed")
        return
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 5
    old = sys.argv[sys.argv.index("--old") + 1] if "--old" in sys.argv else "/work/base/build/py"
    new = os.environ.get("PYTHONPATH", "")
    builds = {"new": new, "old": old}
    routes = [(b, v) for b in builds for v in ("none", "bed")]
    times = {k: [] for k in routes}
    digests = {k: set() for k in routes}
    bed_over_none = {b: [] for b in builds}
    new_over_old = []
    for _ in range(reps):
        rep = {}
        for b, v in routes:
            env = dict(os.environ, PYTHONPATH=builds[b])
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", v], capture_output=True,
                                 text=True, env=env, check=True)
            rep[(b, v)] = json.loads(out.stdout.strip().splitlines()[-1])
            times[(b, v)].append(rep[(b, v)]["per_value"])
            digests[(b, v)].add(rep[(b, v)]["digest"])
        for b in builds:
            bed_over_none[b].append(rep[(b, "bed")]["per_value"] / rep[(b, "none")]["per_value"])
        new_over_old.append(rep[("new", "bed")]["per_value"] / rep[("old", "bed")]["per_value"])
    load = os.getloadavg()
    print(f"grillage {N}x{N}: {2 * N * (N + 1)} bars, {len(XI)} values of My and {len(XI)} of dz per bar; "
          f"{reps} interleaved repetitions; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    for (b, v), xs in times.items():
        print(f"  {b:3s} {v:4s}: {summary(xs)} per value")
    for b in builds:
        print(f"  bed / no bed, {b}: {ratio(bed_over_none[b])}")
    print(f"  new / old on the bed: {ratio(new_over_old)}")
    for v in ("none", "bed"):
        same = digests[("new", v)] == digests[("old", v)] and len(digests[("new", v)]) == 1
        print(f"  values {v}: {'bit for bit the same in both builds' if same else 'DIFFER between the builds'}")


if __name__ == "__main__":
    main()
