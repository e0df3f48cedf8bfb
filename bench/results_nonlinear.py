"""Comparison of two builds' nonlinear results: solve_nonlinear, ruin_load,
arc_length_trace and solve_material_nl on published benchmarks and small
frames, in SI. `dump OUT` writes every node displacement and reaction (or
trace point, or bracket), the iteration counts and any refusal text;
`compare A B` prints, per analysis, whether the two dumps are identical and
otherwise the largest difference relative to the largest value of that
analysis, and any change of count or refusal. Run by hand, each dump on its
build:

    PYTHONPATH=/path/to/main/build/py python bench/results_nonlinear.py dump main.pkl
    PYTHONPATH=build/py python bench/results_nonlinear.py dump mine.pkl
    PYTHONPATH=build/py python bench/results_nonlinear.py compare main.pkl mine.pkl
"""
import math
import os
import pickle
import sys

import tavo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from _corot_benchmarks import deep_arch, lee_frame, williams_toggle  # noqa: E402

E, NU = 210e9, 0.3
A, IZ, IY, J = 5.38e-3, 8.36e-5, 6.04e-6, 2.0e-7
DOFS = ["dx", "dy", "dz", "rx", "ry", "rz"]


def line(n, length, option="plane", section=None):
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(**(section or dict(sx=A, ix=J, iy=IY, iz=IZ)))
    nodes = [m.add_node(length * i / n, 0.0, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
    return m, nodes, bars


def cantilever(n, length, **load):
    m, nodes, bars = line(n, length)
    m.support(nodes[0], "dx dy rz")
    m.load_case("P").nodal_force(nodes[-1], **load)
    return m, nodes


def column(n, length, load, nudge):
    m, nodes, _ = line(n, length)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fx=-load)
    lc.nodal_force(nodes[n // 2], fy=nudge * load)
    return m, nodes


def bend():
    m = tavo.Model("spatiale")
    mat = m.add_material(1e7, nu=0.0)
    sec = m.add_section(sx=1.0, ix=0.141, iy=1 / 12, iz=1 / 12)
    n, r = 8, 100.0
    nodes = [m.add_node(r * math.sin(math.pi / 4 * i / n), r - r * math.cos(math.pi / 4 * i / n), 0.0) for i in range(n + 1)]
    for i in range(n):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(nodes[-1], fz=600.0)
    return m, nodes


# The benchmarks of tests/_corot_benchmarks with every node id (ids run from
# 1 in creation order).
def lee(load=1.0):
    return lee_frame(20, load)[0], list(range(1, 42))


def toggle(load=1.0):
    return williams_toggle(10, load)[0], list(range(1, 22))


def arch():
    return deep_arch(40)[0], list(range(1, 42))


def val(f):
    try:
        return f()
    except Exception as e:
        return "ERR " + type(e).__name__ + ": " + str(e)


def state(r, nodes):
    return [r.node_disp(n, d) for n in nodes for d in DOFS] + [r.reaction(n, d) for n in nodes for d in DOFS]


def nonlinear(build, **opts):
    m, nodes = build()
    return val(lambda: (lambda r: state(r, nodes) + [r.iterations])(m.solve_nonlinear(**opts)))


def ruin(build, **opts):
    m, nodes = build()
    return val(lambda: (lambda r: [r.lambda_lower, r.lambda_upper, r.oracle, r.probes]
                        + [r.node_disp(n, d) for n in nodes for d in DOFS])(m.ruin_load(**opts)))


def arc(build, arc_length, **opts):
    m, nodes = build()

    def trace():
        tr = m.arc_length_trace(arc_length, **opts)
        return (tr.lambdas() + tr.n_neg() + tr.crossings() + [tr.total_iterations, tr.total_cuts, tr.stopped]
                + [tr.node_disp(i, n, d) for i in range(len(tr)) for n in nodes for d in DOFS])
    return val(trace)


def fibre_portal(fraction, length=1.0):
    """A fixed-base steel portal of fibre bars, `length` wide and high."""
    fy, b, h = 2.35e8, 0.1, 0.2
    fib = [(-h / 2 + (i + 0.5) * h / 20, -b / 2 + (j + 0.5) * b / 4, h / 20 * b / 4, 0) for i in range(20) for j in range(4)]
    mp = sum(abs(f[0]) * f[2] for f in fib) * fy
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    area, iz = sum(f[2] for f in fib), sum(f[0] ** 2 * f[2] for f in fib)
    sec = m.add_section(sx=area, ix=1e-5, iy=iz, iz=iz)
    nodes = [m.add_node(x * length, y * length, 0.0) for x, y in ((0, 0), (0, 1), (0.5, 1), (1, 1), (1, 0))]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(4)]
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    p = fraction * 4 * mp / length
    m.load_case("W").nodal_force(nodes[1], fx=p, fy=-p / 3)
    law = tavo.fiber_law_ec3_bilinear(E, fy)
    for bar in bars:
        m.add_fiber_bar(bar, fib, [law], 5)
    return m, nodes


def material(build, **opts):
    m, nodes = build()
    return val(lambda: (lambda r: state(r, nodes) + [r.iterations])(m.solve_material_nl(**opts)))


def material_trace(build, **opts):
    m, _ = build()
    return val(lambda: m.solve_material_nl(**opts).residual_trace)


def analyses():
    return {
        "nonlinear toggle 34": lambda: nonlinear(lambda: toggle(34.0)),
        "nonlinear toggle 34 in 10": lambda: nonlinear(lambda: toggle(34.0), substeps=10),
        "nonlinear toggle 35": lambda: nonlinear(lambda: toggle(35.0)),
        "nonlinear Lee 1.8 in 20": lambda: nonlinear(lambda: lee(1.8), substeps=20),
        "nonlinear Lee 2.5": lambda: nonlinear(lambda: lee(2.5)),
        "nonlinear elastica k=1": lambda: nonlinear(lambda: cantilever(40, 10.0, fy=E * IZ / 100)),
        "nonlinear elastica k=10 in 20": lambda: nonlinear(lambda: cantilever(40, 10.0, fy=10 * E * IZ / 100), substeps=20),
        "nonlinear circle": lambda: nonlinear(lambda: cantilever(20, 10.0, mz=math.pi * E * IZ / 10), substeps=10),
        "nonlinear unit cantilever": lambda: nonlinear(lambda: cantilever(10, 1.0, fy=2e4, mz=3e3)),
        "nonlinear bend": lambda: nonlinear(bend, substeps=6),
        "nonlinear column 1.5 Euler": lambda: nonlinear(
            lambda: column(40, 6.0, 1.5 * math.pi**2 * E * IZ / 36, 1e-3), substeps=5),
        "ruin Lee": lambda: ruin(lee),
        "ruin toggle": lambda: ruin(toggle),
        "ruin arch": lambda: ruin(arch),
        "ruin column": lambda: ruin(lambda: column(40, 6.0, 1.0, 0.0), lambda_init=1e5),
        "arc unit cantilever": lambda: arc(lambda: cantilever(10, 1.0, fy=1.0), 0.01, max_steps=60),
        "arc Lee": lambda: arc(lee, 3.0, max_steps=100, desired_iterations=4),
        "arc toggle": lambda: arc(toggle, 0.02, max_steps=60, desired_iterations=4),
        "material portal 0.5": lambda: material(lambda: fibre_portal(0.5)),
        "material portal 0.9": lambda: material(lambda: fibre_portal(0.9)),
        "material portal 0.9 of 5 m": lambda: material(lambda: fibre_portal(0.9, 5.0), substeps=3),
        "material portal 0.97": lambda: material(lambda: fibre_portal(0.97), substeps=4),
        "material portal 0.9 of 5 m, trace": lambda: material_trace(lambda: fibre_portal(0.9, 5.0), substeps=3),
    }


def flatten(v):
    return v if isinstance(v, list) else [v]


def compare(a, b):
    for name in a:
        x, y = flatten(a[name]), flatten(b.get(name, "missing"))
        if x == y:
            print(f"{name}: identical")
            continue
        if len(x) != len(y) or any(isinstance(p, str) != isinstance(q, str) for p, q in zip(x, y)):
            print(f"{name}: differs in shape or outcome\n  A: {str(a[name])[:300]}\n  B: {str(b.get(name))[:300]}")
            continue
        nums = [(p, q) for p, q in zip(x, y) if isinstance(p, float) and isinstance(q, float)]
        ints = [(p, q) for p, q in zip(x, y) if not isinstance(p, float) and p != q]
        top = max((abs(p) for p, _ in nums), default=0.0) or 1.0
        worst = max((abs(p - q) for p, q in nums), default=0.0) / top
        print(f"{name}: largest difference {worst:.2e} of the largest value; other changes {ints[:6]}")


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        with open(sys.argv[2], "wb") as f:
            pickle.dump({name: run() for name, run in analyses().items()}, f)
    else:
        with open(sys.argv[2], "rb") as f, open(sys.argv[3], "rb") as g:
            compare(pickle.load(f), pickle.load(g))
