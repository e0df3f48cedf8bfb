"""Optional cross-check of co-rotational statics against OpenSees (elastic
beams with the Corotational transformation) on a space frame with large
displacements and twisting members."""
import json
import math
import subprocess
import sys

import pytest

import tavo

import importlib.util

if importlib.util.find_spec("openseespy") is None:
    pytest.skip("openseespy is not installed", allow_module_level=True)

OPENSEES_SCRIPT = r"""
import json
import openseespy.opensees as ops
nodes, bars, loads, E, G = %(nodes)s, %(bars)s, %(loads)s, %(E)r, %(G)r
ops.wipe()
ops.model("basic", "-ndm", 3, "-ndf", 6)
tags = {key: n for n, key in enumerate(nodes, start=1)}
for key, xyz in nodes.items():
    ops.node(tags[key], *xyz)
    if key[2] == 0:
        ops.fix(tags[key], 1, 1, 1, 1, 1, 1)
ops.geomTransf("Corotational", 1, 0.0, 0.0, 1.0)  # beams: local z up, as tavo
ops.geomTransf("Corotational", 2, -1.0, 0.0, 0.0)  # columns: local y = Y, z = -X
for e, (a, b, s, t) in enumerate(bars, start=1):
    ops.element("elasticBeamColumn", e, tags[a], tags[b], s["sx"], E, G, s["ix"], s["iy"], s["iz"], t)
ops.timeSeries("Linear", 1)
ops.pattern("Plain", 1, 1)
for key, f in loads.items():
    ops.load(tags[key], *f, 0.0, 0.0, 0.0)
ops.system("UmfPack")
ops.numberer("RCM")
ops.constraints("Plain")
ops.test("NormUnbalance", 1e-6, 60)
ops.algorithm("Newton")
ops.integrator("LoadControl", 1.0 / 8)
ops.analysis("Static")
assert ops.analyze(8) == 0
print(json.dumps([[list(key), [ops.nodeDisp(tags[key], d) for d in (1, 2, 3)]] for key in nodes]))
"""

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
COL = dict(sx=1.2e-2, ix=1e-5, iy=1.5e-4, iz=5e-5)
BEAM = dict(sx=8e-3, ix=4e-6, iy=2e-4, iz=3e-5)


def test_space_frame_agrees_with_opensees():
    nx, ny, ns = 3, 2, 3
    nodes = {(i, j, k): (6.0 * i, 5.0 * j, 3.5 * k) for k in range(ns + 1) for j in range(ny) for i in range(nx)}
    bars = [((i, j, k), (i, j, k + 1), COL, 2) for k in range(ns) for j in range(ny) for i in range(nx)]
    for k in range(1, ns + 1):
        for j in range(ny):
            for i in range(nx):
                if i + 1 < nx:
                    bars.append(((i, j, k), (i + 1, j, k), BEAM, 1))
                if j + 1 < ny:
                    bars.append(((i, j, k), (i, j + 1, k), BEAM, 1))
    # Unsymmetric lateral loads: sway, torsion of the whole frame and large
    # member rotations (roof drift about H/20).
    loads = {key: (3e5 * (1 + key[0]), -1e5 * key[1], -1e5) for key in nodes if key[2] == ns}

    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    secs = {id(COL): m.add_section(**COL), id(BEAM): m.add_section(**BEAM)}
    ids = {key: m.add_node(*xyz) for key, xyz in nodes.items()}
    for a, b, s, _ in bars:
        m.add_bar(ids[a], ids[b], secs[id(s)], mat)
    for key in nodes:
        if key[2] == 0:
            m.support(ids[key], "dx dy dz rx ry rz")
    lc = m.load_case("W")
    for key, f in loads.items():
        lc.nodal_force(ids[key], fx=f[0], fy=f[1], fz=f[2])
    r = m.solve_nonlinear(substeps=8, max_iterations=60)

    # OpenSees runs in a child process: its library prints a farewell line at
    # interpreter exit, which would otherwise trail the test report.
    script = OPENSEES_SCRIPT % {"nodes": repr(nodes), "bars": repr(bars), "loads": repr(loads), "E": E, "G": G}
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    peer = {tuple(k): v for k, v in json.loads(out.splitlines()[0])}

    ours = {key: [r.node_disp(ids[key], w) for w in ("dx", "dy", "dz")] for key in nodes}
    roof = max(abs(v) for d in ours.values() for v in d)
    assert roof > 0.4  # far into the nonlinear range
    # The two formulations measure local rotations differently (here by their
    # sines): they agree to the square of the rotation over one member.
    for key in nodes:
        for a, b in zip(ours[key], peer[key]):
            assert a == pytest.approx(b, abs=1e-3 * roof)


# ---------------------------------------------------------------- stiff and curved members

LINE_SCRIPT = r"""
import json, math
import openseespy.opensees as ops
xyz, fixed, load, sec, E, G, vecxz, steps = %(args)s
ops.wipe()
ops.model("basic", "-ndm", 3, "-ndf", 6)
for i, p in enumerate(xyz, start=1):
    ops.node(i, *p)
ops.fix(1, *fixed)
ops.geomTransf("Corotational", 1, *vecxz)
for e in range(1, len(xyz)):
    ops.element("elasticBeamColumn", e, e, e + 1, sec["sx"], E, G, sec["ix"], sec["iy"], sec["iz"], 1)
ops.timeSeries("Linear", 1)
ops.pattern("Plain", 1, 1)
ops.load(len(xyz), *load)
ops.system("UmfPack")
ops.numberer("RCM")
ops.constraints("Plain")
ops.test("NormDispIncr", 1e-10 * max(1.0, max(abs(c) for p in xyz for c in p)), 100)
ops.algorithm("Newton")
ops.integrator("LoadControl", 1.0 / steps)
ops.analysis("Static")
assert ops.analyze(steps) == 0
print(json.dumps([ops.nodeDisp(len(xyz), d) for d in (1, 2, 3)]))
"""


def bend(n):
    r, a = 100.0, math.pi / 4
    return [(r * math.sin(a * i / n), r - r * math.cos(a * i / n), 0.0) for i in range(n + 1)]


def straight(n, length=10.0):
    return [(length * i / n, 0.0, 0.0) for i in range(n + 1)]


EI_STIFF = 210e9 * 8.36e-5
# (points, section, E, nu, load at the free end, OpenSees load steps): the
# Bathe-Bolourchi bend, and a cantilever with EA L^2/EI = 1e7 under the tip
# load P L^2/EI = 5 (Mattiasson).
PEER_CASES = {
    "bend": (bend(64), dict(sx=1.0, ix=0.141, iy=1 / 12, iz=1 / 12), 1e7, 0.0, (0.0, 0.0, 600.0), 4),
    "stiff_elastica": (straight(40), dict(sx=1e7 * 8.36e-5 / 100.0, ix=2e-7, iy=8.36e-5, iz=8.36e-5), 210e9, 0.3,
                       (0.0, 5.0 * EI_STIFF / 100.0, 0.0), 8),
}


@pytest.mark.parametrize("case", sorted(PEER_CASES))
def test_default_options_agree_with_opensees_on_stiff_and_curved_members(case):
    xyz, sec, e, nu, load, steps = PEER_CASES[case]
    m = tavo.Model("spatiale")
    mat = m.add_material(e, nu=nu)
    s = m.add_section(**sec)
    ids = [m.add_node(*p) for p in xyz]
    for a, b in zip(ids, ids[1:]):
        m.add_bar(a, b, s, mat)
    m.support(ids[0], "dx dy dz rx ry rz")
    fx, fy, fz = load
    m.load_case("F").nodal_force(ids[-1], fx=fx, fy=fy, fz=fz)
    r = m.solve_nonlinear()
    ours = [r.node_disp(ids[-1], w) for w in ("dx", "dy", "dz")]

    g = e / (2 * (1 + nu))
    args = (xyz, (1, 1, 1, 1, 1, 1), (*load, 0.0, 0.0, 0.0), sec, e, g, (0.0, 0.0, 1.0), steps)
    out = subprocess.run([sys.executable, "-c", LINE_SCRIPT % {"args": repr(args)}], capture_output=True, text=True,
                         check=True).stdout
    peer = json.loads(out.splitlines()[0])
    size = max(abs(v) for v in peer)
    # The two elements measure local rotations differently: they agree to
    # the square of the rotation over one bar.
    for a, b in zip(ours, peer):
        assert a == pytest.approx(b, abs=5e-4 * size)
