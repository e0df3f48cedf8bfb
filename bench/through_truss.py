"""Linear buckling against the modal analysis of the same model: the 3D
through truss of tests/_through_truss.py (two Pratt trusses, cross girders
continuous over stringers, X bracing in both planes, portals), drawn one
pinned bar a member, at 30, 60, 90 and 150 panels (536 to 2,696 members).
Its first multipliers come in clusters of like members (the top bracing's
Euler loads, each twice); the goal is buckling_loads within twice
modal_analysis at every size, growing with it as the modes do.

Interleaved (buckling, then modes, model by model), several repetitions,
the first round apart (warm); median (min, max) of each and of the ratio
buckling / modes taken round by round, with the first multipliers and the
number of modes. `--base PATH` times another build's buckling_loads in a
child process, once per size (it took minutes past 60 panels). Run by hand:

    PYTHONPATH=build/py python bench/through_truss.py [reps] [panels ...] [--base /work/main/build/py]
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import _through_truss as tt  # noqa: E402


def spread(values, unit=" s"):
    return f"{statistics.median(values):8.3f}{unit} ({min(values):.3f}, {max(values):.3f})"


BASE_CHILD = """
import sys, time, json
sys.path.insert(0, {tests!r})
import _through_truss as tt
m, _ = tt.through_truss({panels}, 1)
t = time.perf_counter()
lam = m.buckling_loads()
print(json.dumps([time.perf_counter() - t, lam[:3]]))
"""


def base_time(base, panels):
    env = dict(os.environ, PYTHONPATH=base)
    script = BASE_CHILD.format(tests=os.path.join(HERE, "..", "tests"), panels=panels)
    out = subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    args = sys.argv[1:]
    base = None
    if "--base" in args:
        at = args.index("--base")
        base = args[at + 1]
        del args[at:at + 2]
    reps = int(args[0]) if args else 3
    sizes = [int(a) for a in args[1:]] or [30, 60, 90, 150]
    print(f"load average {os.getloadavg()[0]:.1f}")
    for panels in sizes:
        m, _ = tt.through_truss(panels, 1)
        buckling, modes, ratios = [], [], []
        for rep in range(reps + 1):
            t = time.perf_counter()
            lam = m.buckling_loads()
            tb = time.perf_counter() - t
            t = time.perf_counter()
            r = m.modal_analysis()
            tm = time.perf_counter() - t
            if rep:
                buckling.append(tb)
                modes.append(tm)
                ratios.append(tb / tm)
        print(f"{panels} panels, {len(tt.members(panels))} members:")
        print(f"  buckling_loads  {spread(buckling)}   first {', '.join(f'{x:.8g}' for x in lam[:3])}")
        print(f"  modal_analysis  {spread(modes)}   {r.n_modes()} modes")
        print(f"  buckling / modes {spread(ratios, '')}")
        if base:
            t, first = base_time(base, panels)
            print(f"  base build's buckling_loads {t:.3f} s (once), first {', '.join(f'{x:.8g}' for x in first)}")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
