"""Optional cross-check of rigid end offsets against OpenSees (elastic beams
with rigid joint offsets, the deformable length between the offset ends) on
a plane portal whose beam-column joints are rigid zones."""
import importlib.util
import json
import subprocess
import sys

import pytest

import tavo

if importlib.util.find_spec("openseespy") is None:
    pytest.skip("openseespy is not installed", allow_module_level=True)

OPENSEES_SCRIPT = r"""
import json
import openseespy.opensees as ops
nodes, bars, fixed, loads, udl, E = %(nodes)s, %(bars)s, %(fixed)s, %(loads)s, %(udl)s, %(E)r
ops.wipe()
ops.model("basic", "-ndm", 2, "-ndf", 3)
for tag, xy in nodes.items():
    ops.node(int(tag), *xy)
for tag in fixed:
    ops.fix(tag, 1, 1, 1)
for e, (a, b, area, iz, off) in enumerate(bars, start=1):
    ops.geomTransf("Linear", e, "-jntOffset", *off)
    ops.element("elasticBeamColumn", e, a, b, area, E, iz, e)
ops.timeSeries("Linear", 1)
ops.pattern("Plain", 1, 1)
for tag, f in loads.items():
    ops.load(int(tag), *f)
for e, w in udl.items():
    ops.eleLoad("-ele", int(e), "-type", "-beamUniform", w)
ops.system("FullGeneral")
ops.numberer("Plain")
ops.constraints("Plain")
ops.algorithm("Linear")
ops.integrator("LoadControl", 1.0)
ops.analysis("Static")
assert ops.analyze(1) == 0
ops.reactions()
print(json.dumps({
    "disp": {tag: [ops.nodeDisp(int(tag), d) for d in (1, 2, 3)] for tag in nodes},
    "reac": {tag: [ops.nodeReaction(tag, d) for d in (1, 2, 3)] for tag in fixed},
    "force": [ops.eleResponse(e, "localForce") for e in range(1, len(bars) + 1)],
}))
"""

E = 30e9
H, B = 4.0, 7.0
COLUMN = dict(sx=0.25, iz=5.2e-3)  # 0.5 m square
BEAM = dict(sx=0.24, iz=7.2e-3)    # 0.4 x 0.6 m
C, D, DROP = 0.25, 0.3, 0.1        # half column depth, half beam depth, beam axis below the joints


def test_portal_with_rigid_joint_zones_agrees_with_opensees():
    xy = {1: (0.0, 0.0), 2: (0.0, H), 3: (B, H), 4: (B, 0.0)}
    # (origin, extremity, section, (ecc_or, ecc_ex) in the plane)
    bars = [(1, 2, COLUMN, ((0.0, 0.0), (0.0, -D))),
            (2, 3, BEAM, ((C, -DROP), (-C, -DROP))),
            (4, 3, COLUMN, ((0.0, 0.0), (0.0, -D)))]
    loads = {2: (35e3, 0.0, 0.0), 3: (0.0, -60e3, 12e3)}
    w = -25e3

    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    nodes = {k: m.add_node(x, y, 0.0) for k, (x, y) in xy.items()}
    ids = []
    for a, b, s, (eo, ee) in bars:
        sec = m.add_section(sx=s["sx"], iz=s["iz"], iy=s["iz"], ix=s["iz"])
        ids.append(m.add_bar(nodes[a], nodes[b], sec, mat, ecc_or=(*eo, 0.0), ecc_ex=(*ee, 0.0)))
    for k in (1, 4):
        m.support(nodes[k], "dx dy rz")
    lc = m.load_case("lateral and gravity")
    for k, (fx, fy, mz) in loads.items():
        lc.nodal_force(nodes[k], fx=fx, fy=fy, mz=mz)
    lc.bar_uniform(ids[1], wy=w)
    r = m.solve()

    script = OPENSEES_SCRIPT % dict(
        nodes=repr(xy), fixed=repr([1, 4]), loads=repr(loads), udl=repr({2: w}), E=E,
        bars=repr([(a, b, s["sx"], s["iz"], (*eo, *ee)) for a, b, s, (eo, ee) in bars]))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    peer = json.loads(out.stdout.strip().splitlines()[-1])

    for k in (2, 3):
        got = [r.node_disp(nodes[k], d) for d in ("dx", "dy", "rz")]
        assert got == pytest.approx(peer["disp"][str(k)], rel=1e-7, abs=1e-12)
    for k in (1, 4):
        got = [r.reaction(nodes[k], d) for d in ("dx", "dy", "rz")]
        assert got == pytest.approx(peer["reac"][str(k)], rel=1e-7, abs=1e-3)
    # End moments of the deformable members, at the faces of the joints.
    for bar, f in zip(ids, peer["force"]):
        for xi, moment in ((0.0, f[2]), (1.0, f[5])):
            assert abs(r.bar_force_at(bar, "Mz", xi)) == pytest.approx(abs(moment), rel=1e-7, abs=1e-3)
