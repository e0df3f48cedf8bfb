"""What members bending between their ends on their own cost in the eigen
drivers: each model timed with this build and with another one (`--base`,
the build before the change) in child processes, interleaved within each
repetition; the median and min-max of new / old for each.

Models far from their members' own buckling loads and frequencies, which
must cost what they did: the 100 x 40 grillage of bench/statics_peers.py
(24,354 free DOF, 200 modes), the 3D Warren truss bridge of
bench/truss_buckling.py drawn one bar per member (its members pinned) in
buckling and in modes, and the 20 x 20 x 10 space frame of
bench/stability_frame.py in buckling (24 multipliers past the dense path),
the truss bridge's bisection, and the cut columns and pier of
bench/buckling_eigsh.py (whose 24th multipliers reach their bars' own).
Then models whose members come near their own: a rigid-jointed plane
Warren truss of 40 panels, a 10-storey, 10-bay plane frame and the
12 x 10 x 7 space frame drawn one bar per member, against the same drawn two
bars per member (the mesh a user had to draw) in this build and in the one
before, in buckling, in the bisection and in modes. Run by hand:

    PYTHONPATH=build/py python bench/own_bending_cost.py --base /work/main/build/py [--reps 3] [--only grillage truss]

`--only` keeps the models whose names contain one of its words (the 20 x 20 x 10 space
frame's buckling takes a minute a run).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def grillage_modes():
    import modal_grillage
    m = modal_grillage.model()
    return lambda: m.modal_analysis()


def truss_buckling():
    import truss_buckling as tb
    m = tb.truss(13, 1)[0]
    return lambda: m.buckling_loads(0)


def truss_modes():
    import truss_modes as tm
    m = tm.truss(13, 1)
    return lambda: m.modal_analysis()


def truss_bisection():
    import truss_buckling as tb
    m = tb.truss(13, 1)[0]
    return lambda: m.buckling_lambda_bisection(0)


def column_buckling(n):
    def build():
        import buckling_eigsh as be
        m = be.pinned_column(n)[0]
        return lambda: m.buckling_loads()
    return build


def pier_buckling(n):
    def build():
        import buckling_eigsh as be
        m = be.pier(n)[0]
        return lambda: m.buckling_loads()
    return build


def frame_buckling():
    import stability_frame as sf
    m = sf.frame(20, 20, 10)
    return lambda: m.buckling_loads(0)


def plane_frame(per, storeys=10, bays=10):
    import tavo
    m = tavo.Model("plane")
    mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
    col = m.add_section(sx=1.2e-2, iz=2.5e-4, iy=2.5e-4, ix=1e-6)
    beam = m.add_section(sx=8e-3, iz=3e-4, iy=3e-4, ix=1e-6)
    node = {}
    for j in range(storeys + 1):
        for i in range(bays + 1):
            node[i, j] = m.add_node(6.0 * i, 3.5 * j, 0.0)

    def member(a, b, sec):
        pa, pb = a, b
        chain = [node[pa]] + [m.add_node(6.0 * (pa[0] + (pb[0] - pa[0]) * k / per),
                                         3.5 * (pa[1] + (pb[1] - pa[1]) * k / per), 0.0)
                              for k in range(1, per)] + [node[pb]]
        for k in range(per):
            m.add_bar(chain[k], chain[k + 1], sec, mat)

    for j in range(storeys):
        for i in range(bays + 1):
            member((i, j), (i, j + 1), col)
    for j in range(1, storeys + 1):
        for i in range(bays):
            member((i, j), (i + 1, j), beam)
    for i in range(bays + 1):
        m.support(node[i, 0], "dx dy rz")
    lc = m.load_case("gravity")
    for j in range(1, storeys + 1):
        for i in range(bays + 1):
            lc.nodal_force(node[i, j], fx=1e3, fy=-2e5)
    return m


def rigid_warren(per, panels=40):
    import tavo
    m = tavo.Model("plane")
    mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=2e-3, iz=2e-6, iy=2e-6, ix=4e-6)
    bottom = [(2.0 * i, 0.0) for i in range(panels + 1)]
    top = [(2.0 * i + 1.0, 1.5) for i in range(panels)]
    joints = {p: m.add_node(p[0], p[1], 0.0) for p in bottom + top}
    members = [(bottom[i], bottom[i + 1]) for i in range(panels)]
    members += [pair for i in range(panels) for pair in ((bottom[i], top[i]), (top[i], bottom[i + 1]))]
    members += [(top[i], top[i + 1]) for i in range(panels - 1)]
    for p, q in members:
        chain = [joints[p]] + [m.add_node(p[0] + (q[0] - p[0]) * k / per, p[1] + (q[1] - p[1]) * k / per, 0.0)
                               for k in range(1, per)] + [joints[q]]
        for k in range(per):
            m.add_bar(chain[k], chain[k + 1], sec, mat)
    m.support(joints[bottom[0]], "dx dy")
    m.support(joints[bottom[-1]], "dy")
    lc = m.load_case("top joints")
    for p in top:
        lc.nodal_force(joints[p], fy=-1e4)
    return m


def truss_bridge(per):
    import truss_modes as tm
    return tm.truss(13, per)


def space_frame(per, nx=12, ny=10, nz=7):
    import stability_frame as sf
    return sf.frame(nx, ny, nz, per=per)


MODELS = {
    "grillage, 200 modes": grillage_modes,
    "pinned truss bridge, buckling": truss_buckling,
    "pinned truss bridge, modes": truss_modes,
    "space frame, buckling": frame_buckling,
    "pinned truss bridge, bisection": truss_bisection,
    # bench/buckling_eigsh.py's members cut fine: a bar's own load lies
    # 4 n^2 times past the first multiplier, so the 24th reaches 1.4e-4 of
    # it at 1,000 bars and 3.6e-5 at 2,000, past the reach at which a bar
    # bends on its own (3e-5): both take their bars' interior modes.
    "pinned column of 1000 bars, buckling": column_buckling(1000),
    "pinned column of 2000 bars, buckling": column_buckling(2000),
    "pier of 2000 bars, buckling": pier_buckling(2000),
}
NEAR = {
    "rigid Warren truss, buckling": (lambda per: rigid_warren(per), "buckling"),
    "rigid Warren truss, modes": (lambda per: rigid_warren(per), "modes"),
    "10 x 10 plane frame, buckling": (lambda per: plane_frame(per), "buckling"),
    "10 x 10 plane frame, modes": (lambda per: plane_frame(per), "modes"),
    "12 x 10 x 7 space frame, buckling": (lambda per: space_frame(per), "buckling"),
    "rigid Warren truss, bisection": (lambda per: rigid_warren(per), "bisection"),
    # Its bracing twists within its range (a brace's own torsional frequency
    # about 3 Hz, its G J small): one bar a member takes those motions' modes.
    "pinned truss bridge, modes": (lambda per: truss_bridge(per), "modes"),
}


def child(name, per):
    sys.path.insert(0, HERE)
    if name in MODELS:
        call = MODELS[name]()
    else:
        build, kind = NEAR[name]
        m = build(int(per))
        call = {"buckling": lambda: m.buckling_loads(0), "bisection": lambda: m.buckling_lambda_bisection(0),
                "modes": lambda: m.modal_frequencies()}[kind]
    t0 = time.perf_counter()
    out = call()
    first = out[0] if isinstance(out, list) else out if isinstance(out, float) else out.omegas()[0]
    print(json.dumps({"t": time.perf_counter() - t0, "first": first}))


def timed(path, name, per=1):
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, __file__, "--child", name, str(per)], env=env, capture_output=True,
                         text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def spread(xs):
    return f"{statistics.median(xs):.3f} ({min(xs):.3f}-{max(xs):.3f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", help="PYTHONPATH of the build before the change")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--child", nargs=2)
    ap.add_argument("--only", nargs="*", help="words: run only the models whose names contain one")
    a = ap.parse_args()
    if a.child:
        child(*a.child)
        return
    new = os.environ.get("PYTHONPATH", "")
    print("far from their own: new / old (same model, the build before)")
    def wanted(name):
        return not a.only or any(w in name for w in a.only)

    for name in filter(wanted, MODELS):
        ratios, firsts = [], None
        for _ in range(a.reps):
            n = timed(new, name)
            o = timed(a.base, name)
            ratios.append(n["t"] / o["t"])
            firsts = (n["first"], o["first"])
        print(f"  {name:40s} {spread(ratios)}   first new {firsts[0]:.10g} old {firsts[1]:.10g}")
    print("near their own: one bar a member, this build / two bars a member, this build and the build before")
    for name in filter(wanted, NEAR):
        ratios, before, firsts = [], [], None
        for _ in range(a.reps):
            one = timed(new, name, 1)
            two = timed(new, name, 2)
            old = timed(a.base, name, 2)
            ratios.append(one["t"] / two["t"])
            before.append(one["t"] / old["t"])
            firsts = (one["first"], two["first"], old["first"])
        print(f"  {name:40s} {spread(ratios)}  {spread(before)}   first one {firsts[0]:.10g} two {firsts[1]:.10g}"
              f" two before {firsts[2]:.10g}")


if __name__ == "__main__":
    main()
