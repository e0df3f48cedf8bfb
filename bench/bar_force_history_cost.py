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

    PYTHONPATH=build/py python bench/bar_force_history_cost.py --base /path/to/old/build/py [--reps 3]

With --bits, no timing: the forces of every bar of a table of drawings
(the frame under "average" and "hht", a space frame with a tapered column,
shear areas, end releases, rigid arms, a Winkler bed and a turned support
under a ground motion and a joint load with each scheme, and rows that
carry no run) from this build and from --base, compared bit for bit:

    PYTHONPATH=build/py python bench/bar_force_history_cost.py --base /path/to/old/build/py --bits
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


def space_frame():
    """A two-bay space frame of 4 m storeys: a tapered column, shear areas,
    a beam pinned at one end about both axes, a beam on rigid arms, a sill
    on a Winkler bed, and a foot on a turned support."""
    import tavo
    m = tavo.Model()
    mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=1e-2, ix=2e-5, iy=8e-5, iz=1.2e-4)
    shear = m.add_section(sx=1e-2, sy=4e-3, sz=5e-3, ix=2e-5, iy=8e-5, iz=1.2e-4)
    taper = m.add_section_var_lin(dict(sx=1.4e-2, ix=3e-5, iy=1.2e-4, iz=1.8e-4),
                                  dict(sx=0.8e-2, ix=1e-5, iy=5e-5, iz=8e-5), "y")
    feet = [m.add_node(6.0 * i, 0.0, 0.0) for i in range(3)]
    heads = [m.add_node(6.0 * i, 0.0, 4.0) for i in range(3)]
    back = [m.add_node(6.0 * i, 5.0, 4.0) for i in range(3)]
    for i, (f, h) in enumerate(zip(feet, heads)):
        m.add_bar(f, h, taper if i == 0 else sec, mat)
        m.support(f, "dx dy dz rx ry rz", rot_alpha=25.0 if i == 2 else None)
    m.add_bar(heads[0], heads[1], shear, mat)
    m.add_bar(heads[1], heads[2], sec, mat, ry_or=True, rz_or=True)
    for h, b in zip(heads, back):
        m.add_bar(h, b, sec, mat, ecc_or=(0.0, 0.0, 0.3), ecc_ex=(0.0, 0.0, 0.3))
    for b in back:
        m.support(b, "dz")
    sill = m.add_bar(back[0], back[2], sec, mat)
    m.bar_soil(sill, kfy=4e6, kfz=6e6)
    return m, heads


def bits_child():
    """The forces of every bar of every drawing as hex words, one line of
    JSON: {drawing: [bar's rows, ...]}."""
    import own_bending_cost
    out = {}
    m = own_bending_cost.plane_frame(1)
    ag = [2.0 * math.sin(2 * math.pi * 1.5 * k * DT) * min(1.0, k * DT) for k in range(301)]
    bars = range(1, 211)
    for name, scheme, alpha in (("frame average", "average", 0.0), ("frame hht", "hht", -0.1)):
        d = m.time_history(DT, m.seismic_force(0, ag), rayleigh=(0.3, 1e-3), scheme=scheme, alpha=alpha)[0]
        out[name] = [[x.hex() for r in m.bar_force_history(d, b) for x in r] for b in bars]
    m, heads = space_frame()
    dt = 2e-3
    ag = [3.0 * math.sin(2 * math.pi * 4.0 * k * dt) * min(1.0, 4.0 * k * dt) for k in range(301)]
    loads = {"ground z": m.seismic_force(2, ag), "ground y": m.seismic_force(1, ag),
             "joint": m.harmonic_force(heads[1], 1, 2e4, 2 * math.pi * 6.0, dt, 300)}
    bars = range(1, 10)
    for load, rows in loads.items():
        for scheme, alpha in (("average", 0.0), ("hht", -0.05), ("linear", 0.0)):
            step = dt / 20 if scheme == "linear" else dt
            d = m.time_history(step, rows, rayleigh=(0.2, 2e-4), scheme=scheme, alpha=alpha)[0]
            out[f"space {load} {scheme}"] = [[x.hex() for r in m.bar_force_history(d, b) for x in r] for b in bars]
            if scheme == "average":
                out[f"space {load} rows alone"] = [[x.hex() for r in m.bar_force_history(d.tolist()[::7], b)
                                                    for x in r] for b in bars]
    print(json.dumps(out))


def bits(base):
    runs = []
    for path in (os.environ.get("PYTHONPATH", ""), base):
        env = dict(os.environ, PYTHONPATH=path)
        out = subprocess.run([sys.executable, __file__, "--child", "bits"], env=env, capture_output=True, text=True,
                             check=True)
        runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
    new, old = runs
    worst = 0.0
    for name in old:
        moved, values, rel = 0, 0, 0.0
        for a, b in zip(new[name], old[name]):
            fa, fb = [float.fromhex(x) for x in a], [float.fromhex(x) for x in b]
            scale = max(map(abs, fb), default=0.0) or 1.0
            values += len(fb)
            for x, y in zip(fa, fb):
                if x.hex() != y.hex():
                    moved += 1
                    rel = max(rel, abs(x - y) / scale)
        worst = max(worst, rel)
        print(f"  {name:28s} {values:7d} values, {moved:6d} moved, largest {rel:.2e} of the bar's peak")
    print("bit-identical" if worst == 0.0 else f"largest move {worst:.2e} of a bar's peak force")


def timed(path, per):
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, __file__, "--child", str(per)], env=env, capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", help="PYTHONPATH of the build before the change")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--bits", action="store_true", help="compare the forces bit for bit, no timing")
    ap.add_argument("--child")
    a = ap.parse_args()
    if a.child == "bits":
        bits_child()
        return
    if a.child:
        child(int(a.child))
        return
    if a.bits:
        bits(a.base)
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
