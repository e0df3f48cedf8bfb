"""Builder throughput: a long viaduct of N bars built from Python.

Prints the build time of N = 10,000 and 100,000 bars (nodes, bars, soil,
supports with frames, one load per bar) and two ratios measured in the same
run: against a pure-Python loop that only stores the same arguments in
tuples (the interpreter's own call cost), and 100k/10k (linear scaling means
about 10). Run by hand:  PYTHONPATH=build/py python bench/model_build.py
"""
import time

import tavo


def build(n):
    m = tavo.Model()
    add_node, add_bar, bar_soil, support = m.add_node, m.add_bar, m.bar_soil, m.support
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
    mat = m.add_material(33e9, rho=2500.0)
    for i in range(n + 1):
        add_node(10.0 * i, 0.0, 0.0)
    for i in range(1, n + 1):
        add_bar(i, i + 1, sec, mat)
        bar_soil(i, kfz=1e6)
    for i in range(1, n + 2, 100):
        support(i, "dz", rot_alpha=0.1)
        support(i, "dx dy", rot_alpha=0.1)  # same node, same frame
    lc = m.load_case("traffic")
    bar_uniform = lc.bar_uniform
    for i in range(1, n + 1):
        bar_uniform(i, wz=-1e4)
    return m


def baseline(n):
    """The same calls' argument traffic into plain Python lists."""
    nodes, bars, soils, sups, loads = [], [], [], [], []
    for i in range(n + 1):
        nodes.append((10.0 * i, 0.0, 0.0))
    for i in range(1, n + 1):
        bars.append((i, i + 1, 1, 1))
        soils.append((i, 0.0, 0.0, 1e6, 0.0))
    for i in range(1, n + 2, 100):
        sups.append((i, "dz", 0.1))
        sups.append((i, "dx dy", 0.1))
    for i in range(1, n + 1):
        loads.append((i, 0.0, 0.0, -1e4))
    return nodes, bars, soils, sups, loads


def best_of(f, n, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f(n)
        best = min(best, time.perf_counter() - t)
    return best


def main():
    t10 = best_of(build, 10_000)
    t100 = best_of(build, 100_000)
    b100 = best_of(baseline, 100_000)
    calls = 100_001 + 3 * 100_000 + 2 * 1001
    print(f"build  10k bars: {t10 * 1e3:8.1f} ms")
    print(f"build 100k bars: {t100 * 1e3:8.1f} ms  ({t100 / calls * 1e9:.0f} ns per builder call)")
    print(f"pure-Python argument storage, 100k: {b100 * 1e3:8.1f} ms")
    print(f"ratio build/baseline: {t100 / b100:.2f}")
    print(f"ratio 100k/10k: {t100 / t10:.1f} (linear: ~10)")


if __name__ == "__main__":
    main()
