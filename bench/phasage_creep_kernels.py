"""Creep kernels of a phasing run on a long viaduct: 10 spans of 200 bars
(2000 bars), then creep over 500 dates to 10000 days.

Two erections:
- staged: the spans cast a week apart, each made continuous with the last
  and loaded by its weight, so the creep really redistributes the moments;
- at once: the whole viaduct cast, loaded and struck in one go, so its
  forces hardly redistribute as it creeps.

For each, the hereditary kernels (volterra, kelvin_chain with its fit) are
timed against the one_shot kernel on the same timeline, interleaved, over
several repetitions; the ratio kernel / one_shot is printed as median and
min-max. The deflection at the middle of span 1 under each kernel is
printed alongside as a sanity check.

    PYTHONPATH=build/py python bench/phasage_creep_kernels.py [repetitions]
"""
import statistics
import sys
import time

import tavo

SPANS, PER_SPAN, SPAN_L = 10, 200, 40.0
E, A, I = 36e9, 6.5, 4.2
GAMMA = 25e3 * A  # N/m
DATES = 500


def model():
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=8.0, iy=I, iz=I)
    n = SPANS * PER_SPAN
    nodes = [m.add_node(SPAN_L * i / PER_SPAN, 0.0, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
    piers = [nodes[k * PER_SPAN] for k in range(SPANS + 1)]
    for k, p in enumerate(piers):
        m.support(p, "dx dy" if k == 0 else "dy")
    return m, nodes, bars, piers


def timeline(bars, piers, staged):
    t = tavo.Timeline()
    groups = [bars[k * PER_SPAN:(k + 1) * PER_SPAN] for k in range(SPANS)] if staged else [bars]
    date = 28.0
    for k, seg in enumerate(groups):
        t.activate(seg, ([piers[0]] if k == 0 else []) + ([piers[k + 1]] if staged else piers[1:]))
        pl = tavo.PhaseLoads()
        for b in seg:
            pl.bar_uniform(b, wy=-GAMMA)
        t.charg(pl)
        date += 7.0
        t.date(date)
    # Dates spread evenly in log time up to 10000 days.
    for i in range(1, DATES + 1):
        t.date(date - 1.0 + (10001.0 - date) ** (i / DATES))
    t.etat("final")
    return t


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    m, nodes, bars, piers = model()
    conc = tavo.Concrete("ec2", 40.0, rh=70.0, h0=600.0)
    mid = nodes[PER_SPAN // 2]
    print(f"viaduct: {len(bars)} bars, {DATES} creep dates")
    for staged in (True, False):
        t = timeline(bars, piers, staged)
        times = {k: [] for k in ("one_shot", "volterra", "kelvin_chain")}
        dy = {}
        for _ in range(reps):
            for kernel in times:
                t0 = time.perf_counter()
                p = m.solve_phasage(conc, 28.0, t, kernel)
                times[kernel].append(time.perf_counter() - t0)
                dy[kernel] = p.results().node_disp(mid, "dy", len(p.etat_labels()))
        base = times["one_shot"]
        name = "staged, redistributing" if staged else "cast at once, hardly redistributing"
        print(f"{name}: one_shot median {statistics.median(base):.2f} s "
              f"(min {min(base):.2f}, max {max(base):.2f}); mid-span 1 deflection {dy['one_shot'] * 1e3:.3f} mm")
        for kernel in ("volterra", "kelvin_chain"):
            ratios = [a / b for a, b in zip(times[kernel], base)]
            print(f"  {kernel:12s} / one_shot: median {statistics.median(ratios):5.2f} "
                  f"(min {min(ratios):5.2f}, max {max(ratios):5.2f}); "
                  f"median {statistics.median(times[kernel]):.2f} s; deflection {dy[kernel] * 1e3:.3f} mm")


if __name__ == "__main__":
    main()
