"""What the help and the README say of a history's columns and of the train
sweeps' units, against the module: the column of each free DOF found by
the stated rule is where a unit harmonic force lands, under every structure
option and at a turned support; and a sweep takes its loads in the model's
force unit, so the same deck stated in N-kg-m and in kN-t-m gives the same
peak only with the axles of hslm_a multiplied by 1000 in the first."""
import math
import pathlib
import re

import pytest

import tavo
from _builders import CLAMP, KEPT

README = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")


def column(option, nodes, held, node, dof):
    """The README's rule: nodes in the order they were added, within a node
    dx .. rz, without the DOFs the option drops or a support holds."""
    k = 0
    for n in nodes:
        for d in KEPT[option]:
            if d in held.get(n, "").split():
                continue
            if (n, d) == (node, dof):
                return k
            k += 1
    return None


@pytest.mark.parametrize("option", ["plane", "grill", "spatiale"])
def test_a_unit_force_lands_in_the_column_the_rule_gives(option):
    # An L-shaped frame in plan (X then Y), clamped at one end, on a support
    # turned by 0.4 rad at the corner and held in part at the other end: a
    # unit force along each DOF the rule counts, at t = 1 s, is the one
    # non-zero value of its row, in the rule's column; at the turned support
    # a force along a kept axis of its frame does the same.
    m = tavo.Model(option)
    mat = m.add_material(E=30e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.04, iz=0.04)
    nodes = [m.add_node(*p) for p in ((0, 0, 0), (4, 0, 0), (8, 0, 0), (8, 4, 0), (8, 8, 0))]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    partial = {"plane": "dy", "grill": "dz rx", "spatiale": "dz rx ry"}[option]
    held = {nodes[0]: CLAMP[option], nodes[4]: partial}
    m.support(nodes[0], held[nodes[0]])
    m.support(nodes[4], held[nodes[4]])
    turned = {"plane": "dy", "grill": "dz", "spatiale": "dy dz"}[option]
    m.support(nodes[2], turned, rot_alpha=0.4)
    held[nodes[2]] = turned
    n_free = sum(1 for n in nodes for d in KEPT[option] if d not in held.get(n, "").split())
    for n in nodes:
        for d in KEPT[option]:
            k = column(option, nodes, held, n, d)
            if k is None:
                continue
            q = ("dx", "dy", "dz", "rx", "ry", "rz").index(d)
            row = m.harmonic_force(n, q, 1.0, math.pi / 2, 1.0, 1)[1]
            assert len(row) == n_free
            if n != nodes[2] or d in ("dz", "rz"):  # turning about Z keeps these
                assert row == [1.0 if j == k else 0.0 for j in range(n_free)], (n, d)
            else:
                # A global force at the turned support: its share along the
                # frame's own axis, cos 0.4, in the axis's column.
                assert row[k] == pytest.approx(math.cos(0.4), rel=1e-15), (n, d)


def test_the_readme_time_history_examples_run_and_check_themselves():
    section = README.split("### Time histories: what a run holds", 1)[1].split("\n### ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 3
    for code in blocks:
        exec(compile(code, "README", "exec"), {})


def slab(force, mass):
    """The 20 m slab span of 15 t/m (f0 about 6.6 Hz) in units where a
    newton is `force` and a kilogram `mass` of the model's own (kN and t:
    1e-3 both), lengths in m: E in force/m2, rho in mass/m3."""
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9 * force, nu=0.2, rho=2500.0 * mass)
    sec = m.add_section(sx=6.0, iz=1.2, iy=1.2, ix=1.0)
    nodes = [m.add_node(1.0 * i, 0.0, 0.0) for i in range(21)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    path = [(n, float(i)) for i, n in enumerate(nodes)]
    mid = column("plane", nodes, {nodes[0]: "dx dy", nodes[-1]: "dy"}, nodes[10], "dy")
    return m, path, mid


def test_a_sweep_takes_its_loads_in_the_models_force_unit():
    axles, blocks = tavo.hslm_a(1)
    down_kn = [(x, -p) for x, p in axles]
    speeds = [80.0, 120.0]
    kw = dict(rayleigh=(0.0, 1e-4), nsteps_per_crossing=200)
    m_n, path_n, mid_n = slab(1.0, 1.0)
    m_kn, path_kn, mid_kn = slab(1e-3, 1e-3)
    in_kn = m_kn.hslm_resonance_sweep(path_kn, down_kn, blocks, 1, mid_kn, speeds, **kw)
    in_n = m_n.hslm_resonance_sweep(path_n, [(x, 1e3 * p) for x, p in down_kn], blocks, 1, mid_n, speeds, **kw)
    as_they_come = m_n.hslm_resonance_sweep(path_n, down_kn, blocks, 1, mid_n, speeds, **kw)
    for (v, kn), (_, n), (_, raw) in zip(in_kn, in_n, as_they_come):
        assert n == pytest.approx(kn, rel=1e-9) and n > 1e-4  # metres, the same deck
        assert raw == pytest.approx(n / 1e3, rel=1e-9)
