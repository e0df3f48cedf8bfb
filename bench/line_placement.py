"""Cost of the exact worst position of moving loads on an influence line
against the search of an earlier build over a grid of `steps` positions (its
defaults: 1000 positions, 2000 for LM71 and LM3 on a carriageway). Lines of a
35 + 50 + 35 m continuous girder (moment at 0.3 of a bar of the middle span)
with nodes every 0.5 m (241 positions) and every 0.1 m (1201), loaded by LM1,
the Bc truck, Mc 120, HSLM A10 (36 axles), SW/2, LM71, the C1 special vehicle
with LM1 and LM1 on EN notional lanes. The two builds run in turn in child
processes, several rounds; each child times every call over a fixed wall time
and reports the mean. Prints, per case, the median time of each build, the
ratio new / old (median, min-max over the rounds) and how much more adverse
the exact extremes are (new max - old max, old min - new min: never negative
when the old build searched a grid). Run by hand:

    python bench/line_placement.py --old /path/to/main/build/py --new build/py [--rounds 5]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import json, sys, time
import tavo

def line(per_metre):
    m = tavo.Model("grill")
    mat = m.add_material(E=35e9, nu=0.2)
    sec = m.add_section(sx=5.0, ix=6.0, iy=3.5, iz=20.0)
    n = int(120 * per_metre)
    nodes = [m.add_node(120.0 * i / n, 0.0, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    for k, x in enumerate((0, 35, 85, 120)):
        m.support(nodes[x * per_metre], "dz rx" if k == 0 else "dz")
    return m.influence_line("bar_force", nodes, bar=bars[int(60 * per_metre)], xi=0.3)

hslm = tavo.hslm_a(10)
cases = {}
for label, per in (("241 nodes", 2), ("1201 nodes", 10)):
    il = line(per)
    cases.update({
        f"lm1, {label}": lambda il=il: il.lm1(27.0, 1.0, 300.0, 1.0, 1.2),
        f"bc truck, {label}": lambda il=il: il.moving_load_extreme(tavo.bc_truck()[0]),
        f"mc120, {label}": lambda il=il: il.pattern_extreme(*tavo.mc120()),
        f"hslm a10, {label}": lambda il=il: il.pattern_extreme(*hslm),
        f"sw2, {label}": lambda il=il: il.pattern_extreme(*tavo.sw2()),
        f"lm71, {label}": lambda il=il: il.lm71(1.0),
        f"c1 with lm1, {label}": lambda il=il: il.lm3_with_lm1(tavo.special_vehicle_pattern("C1")[0], 4.0, 10.8),
        f"lm1 en lanes, {label}": lambda il=il: il.lm1_en_worst_placement(11.0, 1).extremes(),
    })
out = {}
for name, f in cases.items():
    value = f()
    f()
    t0 = time.perf_counter()
    n = 0
    while time.perf_counter() - t0 < WALL:
        f()
        n += 1
    out[name] = ((time.perf_counter() - t0) / n, list(value))
print(json.dumps(out))
"""


def run(pythonpath, wall):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    text = CHILD.replace("WALL", repr(wall))
    done = subprocess.run([sys.executable, "-c", text], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", required=True, help="PYTHONPATH of the build that searches a grid")
    ap.add_argument("--new", required=True, help="PYTHONPATH of the build that searches exactly")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--wall", type=float, default=0.3, help="seconds of calls timed per case and round")
    a = ap.parse_args()
    old, new = {}, {}
    for _ in range(a.rounds):
        for path, into in ((a.old, old), (a.new, new)):
            for name, (t, value) in run(path, a.wall).items():
                into.setdefault(name, []).append((t, value))
    print(f"{'case':26s} {'old ms':>9s} {'new ms':>9s} {'new/old':>8s} {'(min-max)':>14s}"
          f" {'max gain':>11s} {'min gain':>11s}")
    for name in old:
        to = [t for t, _ in old[name]]
        tn = [t for t, _ in new[name]]
        ratios = [y / x for x, y in zip(to, tn)]
        vo, vn = old[name][0][1], new[name][0][1]
        print(f"{name:26s} {1e3 * statistics.median(to):9.3f} {1e3 * statistics.median(tn):9.3f}"
              f" {statistics.median(ratios):8.2f} ({min(ratios):5.2f}-{max(ratios):5.2f})"
              f" {vn[0] - vo[0]:11.4g} {vo[1] - vn[1]:11.4g}")


if __name__ == "__main__":
    main()
