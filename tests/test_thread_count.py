"""The nonlinear, phasing and moving-load drivers spread their bars, variant branches,
directions and load positions over the worker pool, and the factor's solves its
supernodes and right-hand sides (a modal pencil condensed onto its masses): their numbers must come
out bit for bit the same on one, two or all processors. Each case runs in a
fresh interpreter whose processor set is fixed before the pool starts, and
prints its results as exact hexadecimal floats."""
import os
import subprocess
import sys

import pytest

from _builders import cube_script, warren_truss_script

PRELUDE = r"""
import os, sys, tavo
n = sys.argv[1]
if n != "all":
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(n)]))
def show(values):
    print(",".join(float(v).hex() for v in values))
"""

# Models are cut into enough bars (and load nodes) that every parallel loop
# splits into several chunks of its grain.
SCRIPTS = {
    "corotational space frame": r"""
m = tavo.Model()
mat = m.add_material(210e9, nu=0.3)
sec = m.add_section(sx=5e-3, ix=2e-6, iy=3e-5, iz=4e-5)
n = 80
nodes = [m.add_node(0.1 * i, 0.02 * i, 0.0) for i in range(n + 1)]
bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
m.support(nodes[0], "dx dy dz rx ry rz")
m.load_case().nodal_force(nodes[-1], fy=4e4, fz=2e4, mx=1e3)
r = m.solve_nonlinear(substeps=4)
show(r.node_disp(nd, w) for nd in nodes[::5] for w in ("dx", "dy", "dz", "rx", "ry", "rz"))
show(r.reaction(nodes[0], w) for w in ("dx", "dy", "dz", "rx", "ry", "rz"))
""",
    "second order of a sway frame": r"""
m = tavo.Model()
mat = m.add_material(210e9, nu=0.3)
sec = m.add_section(sx=5e-3, ix=2e-6, iy=8e-5, iz=8e-5)
cols = []
for k in range(6):
    col = [m.add_node(4.0 * k, 0.0, 0.25 * j) for j in range(41)]
    for j in range(40):
        m.add_bar(col[j], col[j + 1], sec, mat)
    m.support(col[0], "dx dy dz rx ry rz")
    cols.append(col)
for k in range(5):
    m.add_bar(cols[k][-1], cols[k + 1][-1], sec, mat)
lc = m.load_case()
for k, col in enumerate(cols):
    lc.nodal_force(col[-1], fx=2e3 * (k + 1), fz=-1.5e5)
r = m.solve_second_order().results()
show(r.node_disp(nd, w) for col in cols for nd in col[::8] for w in ("dx", "dz", "ry"))
show(r.bar_force_at(b, "My", 0.5) for b in range(1, 246, 7))
""",
    "nonlinear drivers on a frame whose factor is cut in tiles": r"""
m = tavo.Model()
mat = m.add_material(2.1e11, rho=7850.0)
col = m.add_section(sx=0.02, ix=1e-5, iy=2e-4, iz=2e-4)
beam = m.add_section(sx=0.012, ix=5e-6, iy=3e-5, iz=2e-4)
ids = {(i, j, k): m.add_node(6.0 * i, 5.0 * j, 3.5 * k) for k in range(9) for j in range(9) for i in range(9)}
for (i, j, k), n in ids.items():
    if k + 1 < 9: m.add_bar(n, ids[i, j, k + 1], col, mat)
    if k > 0 and i + 1 < 9: m.add_bar(n, ids[i + 1, j, k], beam, mat)
    if k > 0 and j + 1 < 9: m.add_bar(n, ids[i, j + 1, k], beam, mat)
    if k == 0: m.support(n, "dx dy dz rx ry rz")
lc = m.load_case()
for (i, j, k), n in ids.items():
    if k == 8: lc.nodal_force(n, fx=2e4, fz=-5e5)
probe = [n for (i, j, k), n in ids.items() if (i + j + k) % 11 == 0]
r = m.solve_second_order().results()
show(r.node_disp(n, d) for n in probe for d in ("dx", "dz", "ry"))
r = m.solve_nonlinear(substeps=2)
show(r.node_disp(n, d) for n in probe for d in ("dx", "dz", "ry"))
""",
    "modal analysis and buckling loads on the sparse path": r"""
# 3,000 free equations: above the dense limits, and the Lanczos basis is
# cut into several row slices for its products. Then the same grid with bars
# without density and masses on the translations: a mass matrix only
# semi-definite.
def grid(rho):
    m = tavo.Model()
    mat = m.add_material(3.5e10, nu=0.2, rho=rho)
    sec = m.add_section(sx=0.3, ix=4e-3, iy=2.5e-3, iz=6e-2)
    ids = [[m.add_node(2.0 * i, 1.5 * j, 0.0) for j in range(20)] for i in range(26)]
    for i in range(26):
        for j in range(20):
            if i + 1 < 26: m.add_bar(ids[i][j], ids[i + 1][j], sec, mat)
            if j + 1 < 20: m.add_bar(ids[i][j], ids[i][j + 1], sec, mat)
    for j in range(20):
        m.support(ids[0][j], "dx dy dz rx ry rz")
        m.support(ids[-1][j], "dy dz")
    return m, ids
m, ids = grid(2500.0)
lc = m.load_case()
for row in ids[-1]:
    lc.nodal_force(row, fx=-1e5)
r = m.modal_analysis()
show(r.omegas())
show(v for k in range(0, r.n_modes(), 7) for v in r.mode_shape(k)[::97])
# The members' interior share of each ground motion, summed over chunks of planes.
show(g for d in range(6) for g in r.participation(d))
show(m.buckling_loads())
m, ids = grid(None)
r = m.modal_analysis([(n, [2e3, 2e3, 2e3, 0.0, 0.0, 0.0]) for row in ids[1:] for n in row])
show(r.omegas())
show(v for k in range(0, r.n_modes(), 5) for v in r.mode_shape(k)[::89])
""",
    "released bars: a truss of pinned members and haunched members": warren_truss_script() + r"""
# A 3D Warren truss of 20 panels, every member one bar pinned at both
# ends: its interior modes, past the dense limit, in a cluster of near
# multipliers that moves the Lanczos shift. Then haunched and tapered
# members released at their ends, with shear areas, in both planes.
m, bottom = truss(20, 1, "rx ry rz ")
lc = m.load_case()
for node in bottom:
    lc.nodal_force(node, fz=-1e5)
show(m.buckling_loads())
m = tavo.Model()
mat = m.add_material(3.5e10, nu=0.2, rho=2500.0)
def props(h):
    return dict(sx=0.8 * h, iz=0.8 * h ** 3 / 12, iy=h * 0.512 / 12, ix=0.2 * h ** 3, sy=0.66 * h, sz=0.66 * h)
pin = dict(ry_or=True, rz_or=True, ry_ex=True, rz_ex=True)
haunch = m.add_section_var_para(props(1.2), props(0.6), props(1.2))
taper = m.add_section_var_lin(props(1.2), props(0.6), "y")
lc = m.load_case()
for k, sec in enumerate((haunch, taper, haunch)):
    a, b = m.add_node(8.0 * k, 0.0, 0.0), m.add_node(8.0 * k + 1.0, 0.5, 12.0)
    m.add_bar(a, b, sec, mat, beta=0.3 * k, **pin)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy rx ry rz")
    lc.nodal_force(b, fz=-1e6)
show(m.buckling_loads())
show(m.modal_frequencies())
""",
    "members bending on their own: a rigid-jointed truss drawn one bar per member": r"""
# 40 panels of rigid joints, each member one bar: its members bend between
# their ends on their own in buckling, in modes and in a time history, their
# unknowns taking the pencils past the dense limits.
m = tavo.Model("plane")
mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
sec = m.add_section(sx=2e-3, iz=2e-6, iy=2e-6, ix=4e-6)
bottom = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(41)]
top = [m.add_node(2.0 * i + 1.0, 1.5, 0.0) for i in range(40)]
for i in range(40):
    m.add_bar(bottom[i], bottom[i + 1], sec, mat)
    m.add_bar(bottom[i], top[i], sec, mat)
    m.add_bar(top[i], bottom[i + 1], sec, mat)
    if i + 1 < 40: m.add_bar(top[i], top[i + 1], sec, mat)
m.support(bottom[0], "dx dy")
m.support(bottom[-1], "dy")
lc = m.load_case()
for node in top:
    lc.nodal_force(node, fy=-1e4)
show(m.buckling_loads())
show([m.buckling_lambda_bisection(0)])
show(m.modal_frequencies())
rows = m.harmonic_force(top[20], 1, 1e3, 200.0, 2e-4, 30)
show(m.time_history(2e-4, rows)[0][-1])
""",
    "modes of trusses in slices and with free joint turns": warren_truss_script() + r"""
# A 3D Warren truss of 10 panels, every member one bar pinned at both ends:
# its 200 modes run into clusters of its like members' modes, which the
# Lanczos basis leaves to slices about shifts inside them. Then such a truss
# of 5 panels on bearings that hold no rotation, every member cut into 3
# bars: the joints' common turns carry mass over some 400 equations, set
# apart as a low-rank term, in the modes and in a time history.
m, _ = truss(10, 1, "rx ry rz ")
r = m.modal_analysis()
show(r.omegas())
show(v for k in range(0, r.n_modes(), 9) for v in r.mode_shape(k)[::37])
m, _ = truss(5, 3, "")
show(m.modal_frequencies())
show(m.time_history(0.005, m.seismic_force(1, [0.0, 1.0, 0.5, -0.5, 0.2]), rayleigh=(0.3, 1e-4))[3])
""",
    "phasing with creep": r"""
m = tavo.Model("plane")
mat = m.add_material(30e9, nu=0.2)
sec = m.add_section(sx=0.6, ix=0.01, iy=0.05, iz=0.05)
per, spans = 40, 3
nodes = [m.add_node(20.0 * i / per, 0.0, 0.0) for i in range(spans * per + 1)]
bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(spans * per)]
sup = [nodes[s * per] for s in range(spans + 1)]
for k, nd in enumerate(sup):
    m.support(nd, "dx dy" if k == 0 else "dy")
for kernel in ("one_shot", "volterra", "kelvin_chain"):
    t = tavo.Timeline()
    t.activate(bars, sup)
    for s in range(1, spans):
        t.place_hinge(bars[s * per - 1], "extremity", rz=True)
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-5e4)
    t.charg(pl)
    for s in range(1, spans):
        t.close_hinge(bars[s * per - 1], "extremity")
    for d in (40.0, 90.0, 365.0, 3000.0, 10000.0):
        t.date(d)
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t, kernel)
    r, last = p.results(), len(p.etat_labels())
    show(r.bar_force_at(b, "Mz", 1.0, last) for b in bars[::3])
    show(r.node_disp(nd, "dy", last) for nd in nodes[::5])
# Variant branches run side by side on the pool, each from the prefix's state.
branches = []
for span in range(spans):
    b = tavo.Timeline()
    pl = tavo.PhaseLoads()
    for bar in bars[span * per:(span + 1) * per]:
        pl.bar_uniform(bar, wy=-2e4)
    b.charg(pl)
    b.date(12000.0 + 1000.0 * span)
    branches.append(b)
for p in m.solve_phasage_variants(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t, branches):
    r = p.results()
    show(r.node_disp(nd, "dy", 0) for nd in nodes[::5])
lc = m.load_case()
for b in bars:
    lc.bar_uniform(b, wy=-5e4)
r = m.solve_creep_phasing(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, [100.0, 1000.0])
show(r.bar_force_at(b, "Mz", 0.5, 1) for b in bars[::3])
""",
    "material nonlinear fibre frame": r"""
fib = [(-0.25 + (i + 0.5) * 0.025, -0.1 + (j + 0.5) * 0.05, 0.025 * 0.05, 0) for i in range(20) for j in range(4)]
area = sum(f[2] for f in fib)
iz = sum(f[0] ** 2 * f[2] for f in fib)
iy = sum(f[1] ** 2 * f[2] for f in fib)
m = tavo.Model("plane")
mat = m.add_material(210e9, nu=0.3)
sec = m.add_section(sx=area, iz=iz, iy=iy, ix=1e-5)
nodes = [m.add_node(0.25 * i, 0.0, 0.0) for i in range(41)]
bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(40)]
m.support(nodes[0], "dx dy rz")
m.support(nodes[-1], "dy")
steel = tavo.fiber_law_ec3_bilinear(210e9, 355e6)
for b in bars:
    m.add_fiber_bar(b, fib, [steel], 4)
m.load_case().nodal_force(nodes[20], fy=-2.4e6)
r = m.solve_material_nl(substeps=8)
show(r.node_disp(nd, w) for nd in nodes[::2] for w in ("dx", "dy", "rz"))
""",
    "modes of a mass of low rank condensed past the dense path": cube_script(12) + r"""
g = [1.0, 0.3, -0.2, 0.1, 0.0, 0.5]
blocks = [(ids[(q * 7) % n, (q * 3) % n, 1 + q % (n - 1)], [[2e3 * x * y for y in g] for x in g]) for q in range(40)]
r = m.modal_analysis_full(blocks)
show(r.omegas())
show(r.mode_shape(3)[::7])
""",
    "every mode of a pier on the dense path and its pairs on the global directions": r"""
def pier(bars):
    m = tavo.Model("spatiale")
    mat = m.add_material(35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=6.0, iy=4.5, iz=4.5, ix=7.0)
    nodes = [m.add_node(0.0, 0.0, 40.0 * i / bars) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, beta=0.5)
    m.support(nodes[0], "dx dy dz rx ry rz")
    return m
for bars in (166, 167):
    r = pier(bars).modal_analysis()
    show(r.omegas())
    show(r.participation(0) + r.participation(1))
    show(r.mode_shape(0)[::37] + r.mode_shape(3)[::37])
""",
    "modes about a compressed state past the dense path, its bars' members condensed": r"""
m = tavo.Model("spatiale")
mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
sec = m.add_section(sx=2e-2, iz=2e-6, iy=3.4e-6, ix=4e-6)
nodes = [m.add_node(6.0 * i / 300, 0.0, 0.0) for i in range(301)]
for a, b in zip(nodes, nodes[1:]):
    m.add_bar(a, b, sec, mat)
m.support(nodes[0], "dx dy dz rx")
m.support(nodes[-1], "dy dz")
m.load_case().nodal_force(nodes[-1], fx=-5e4)
r = m.modal_analysis_on_state(m.tangent_of_case(m.solve(), 0))
show(r.omegas())
show(r.participation(1) + r.participation(2))
show(r.mode_shape(4)[::37])
""",
    "modes of a tapered shaft past the dense path, its members' inertia coupling the modes": r"""
# 520 bars of a tapered member, each free to stretch and twist: its planes
# over several chunks, its twist's inertia coupling the modes with one
# another.
m = tavo.Model("spatiale")
mat = m.add_material(35e9, nu=0.2, rho=2500.0)
def props(x):
    h = 1.2 - 0.6 * x
    return dict(sx=0.8 * h, ix=0.8 * h * h * h / 4, iy=h * 0.8 ** 3 / 12, iz=0.8 * h ** 3 / 12)
n = 520
nodes = [m.add_node(12.0 * i / n, 0.0, 0.0) for i in range(n + 1)]
for i in range(n):
    m.add_bar(nodes[i], nodes[i + 1], m.add_section_var_lin(props(i / n), props((i + 1) / n), "y"), mat)
m.support(nodes[0], "dx dy dz rx ry rz")
for node in nodes[1:]:
    m.support(node, "dy dz ry rz")
r = m.modal_analysis()
show(r.omegas())
show(r.participation(0) + r.participation(3))
show(r.mode_shape(2)[::37])
""",
    "buckling in slices: a cable-stayed bridge and a long truss": f"""
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import _cable_stayed, _through_truss
show(_cable_stayed.cable_stayed().buckling_loads())
m, _ = _through_truss.through_truss(40, 1)
show(m.buckling_loads())
""",
    "influence surface and moving loads": r"""
m = tavo.Model("grill")
mat = m.add_material(35e9, nu=0.3)
girder = m.add_section(sx=1e-2, ix=2e-6, iy=0.2, iz=0.2)
cross = m.add_section(sx=5e-3, ix=1e-6, iy=0.05, iz=0.05)
rows = [[m.add_node(0.5 * i, 2.0 * j, 0.0) for i in range(81)] for j in range(4)]
for row in rows:
    for i in range(80):
        m.add_bar(row[i], row[i + 1], girder, mat)
    m.support(row[0], "dz rx")
    m.support(row[-1], "dz")
for i in range(0, 81, 8):
    for j in range(3):
        m.add_bar(rows[j][i], rows[j + 1][i], cross, mat)
s = m.influence_surface("bar_force", rows, bar=100, xi=0.5, force_comp="my")
show(s.at(0.37 * i, 0.29 * j) for i in range(109) for j in range(21))
show(s.convoy(tavo.bt_tandem_wheels(), both_sens=True))
line = m.influence_line("bar_force", rows[1], bar=100, xi=0.5, force_comp="my")
show(line.values)
show(line.moving_load_extreme([(0.0, 1.2e5), (1.35, 1.2e5), (6.0, 6e4)], 100000))
""",
}


@pytest.mark.parametrize("name", SCRIPTS)
def test_results_do_not_depend_on_the_thread_count(name):
    cpus = len(os.sched_getaffinity(0))
    if cpus < 2:
        pytest.skip("needs at least two processors")
    counts = ["1", "2"] + (["all"] if cpus > 2 else [])
    outs = [subprocess.run([sys.executable, "-c", PRELUDE + SCRIPTS[name], n], capture_output=True, text=True,
                           check=True).stdout for n in counts]
    assert outs[0] and all(o == outs[0] for o in outs[1:])


def test_the_partitioner_finds_the_modules_per_thread_random_numbers():
    """Nested dissections run side by side only where the partitioner draws
    through the module's own per-thread generator: the module must export its
    three hooks (a build that hides them is slower, never different)."""
    import ctypes

    import tavo

    module = ctypes.CDLL(tavo.__file__)
    for hook in ("gk_randinit", "gk_randint32", "gk_randint64"):
        assert hasattr(module, hook), hook
