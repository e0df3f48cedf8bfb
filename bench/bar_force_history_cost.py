"""What the members' own forces along a time history cost: the end forces
of every bar of a 10-storey, 10-bay plane frame (bench/own_bending_cost.py's,
its members drawn one bar each) along its run under a ground motion of 1,000
steps, with this build (the member's forces: its inertia, damping and own
motion moved again from its ends) and with another one (`--base`, the build
before the change: the elastic forces of the end values), in child processes
interleaved within each repetition; the median and min-max of new / old.
Then the same against the frame cut into two bars a member in the build
before (the drawing a user had to make for forces nearer the member's), and
the forces against the run itself in this build. Run by hand:

    PYTHONPATH=build/py python bench/bar_force_history_cost.py --base /work/ref-9b/py [--reps 3]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from own_bending_cost import spread  # noqa: E402  (median and min-max, as the eigen drivers' costs print)
DT, STEPS = 5e-3, 1000


def child(per):
    import own_bending_cost
    m = own_bending_cost.plane_frame(per)
    bars = (10 * 11 + 10 * 10) * per
    ag = [2.0 * math.sin(2 * math.pi * 1.5 * k * DT) * min(1.0, k * DT) for k in range(STEPS + 1)]
    t0 = time.perf_counter()
    d = m.time_history(DT, m.seismic_force(0, ag), rayleigh=(0.3, 1e-3))[0]
    t1 = time.perf_counter()
    peak = 0.0
    for b in range(1, bars + 1):  # the ids add_bar gave, from 1
        peak = max(peak, max(abs(r[1]) for r in m.bar_force_history(d, b)))
    t2 = time.perf_counter()
    print(json.dumps({"run": t1 - t0, "forces": t2 - t1, "peak": peak}))


def timed(path, per):
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, __file__, "--child", str(per)], env=env, capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", help="PYTHONPATH of the build before the change")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--child")
    a = ap.parse_args()
    if a.child:
        child(int(a.child))
        return
    new = os.environ.get("PYTHONPATH", "")
    same, cut, run = [], [], []
    for _ in range(a.reps):
        n = timed(new, 1)
        o = timed(a.base, 1)
        o2 = timed(a.base, 2)
        same.append(n["forces"] / o["forces"])
        cut.append(n["forces"] / o2["forces"])
        run.append(n["forces"] / n["run"])
        peaks = (n["peak"], o["peak"], o2["peak"])
    print("every bar's end forces along the run of the 10 x 10 plane frame:")
    print(f"  one bar a member, new / old          {spread(same)}")
    print(f"  one bar new / two bars a member old  {spread(cut)}")
    print(f"  forces / the run itself, new         {spread(run)}")
    print(f"  peak shear: new {peaks[0]:.6g}, old {peaks[1]:.6g}, old cut in two {peaks[2]:.6g}")


if __name__ == "__main__":
    main()
