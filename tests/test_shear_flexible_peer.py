"""Optional cross-check of second order on shear-flexible bars against
OpenSees: force-based beam-columns on an elastic section with shear
flexibility, P-Delta on each element's chord. Cut into many elements the
peer's chord rotations take in the shear sway, so it converges to the same
beam-column (the axial force acting on the whole lateral displacement) as
tavo's consistent geometric stiffness does on a coarse mesh."""
import importlib.util
import json
import math
import subprocess
import sys

import pytest

import tavo

if importlib.util.find_spec("openseespy") is None:
    pytest.skip("openseespy is not installed", allow_module_level=True)

OPENSEES_SCRIPT = r"""
import json
import openseespy.opensees as ops
n, axis, vecxz, E, G, A, J, IY, IZ, AVY, AVZ, H, load = %(args)s
ops.wipe()
ops.model("basic", "-ndm", 3, "-ndf", 6)
for i in range(n + 1):
    ops.node(i + 1, *[H * i / n * c for c in axis])
ops.fix(1, 1, 1, 1, 1, 1, 1)
ops.geomTransf("PDelta", 1, *vecxz)
ops.section("Elastic", 1, E, A, IZ, IY, G, J, AVY / A, AVZ / A)
ops.beamIntegration("Lobatto", 1, 1, 4)
for i in range(n):
    ops.element("forceBeamColumn", i + 1, i + 1, i + 2, 1, 1)
ops.timeSeries("Constant", 1)
ops.pattern("Plain", 1, 1)
ops.load(n + 1, *load, 0.0, 0.0, 0.0)
ops.system("FullGeneral")
ops.numberer("Plain")
ops.constraints("Plain")
ops.test("NormDispIncr", 1e-14, 50)
ops.algorithm("Newton")
ops.integrator("LoadControl", 1.0)
ops.analysis("Static")
assert ops.analyze(1) == 0
print(json.dumps([ops.nodeDisp(n + 1, k) for k in range(1, 7)]))
"""

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
A, J, IY, IZ = 5.38e-3, 2e-7, 3.0e-5, 8.36e-5
H = 6.0
# Shear areas of a bearing-like column: G Avy about 6 times the Euler load
# of the strong plane, the weak plane's three times softer.
AVY = 7 * (math.pi ** 2 * E * IZ / (4 * H * H)) / (1 + 1 / 7) / G
AVZ = AVY / 3
BETA = 0.45


def _unit(v):
    s = math.sqrt(sum(x * x for x in v))
    return [x / s for x in v]


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def test_skew_rolled_shear_flexible_cantilever_sways_as_the_peer():
    # A cantilever along an oblique axis, rolled, pushed along its axis at
    # about 60 % of its weak-plane Engesser load and across in both planes.
    axis = _unit([0.3, -0.5, 1.0])
    load = [-2e5 * c for c in axis]
    load[0] += 1e3
    load[1] += 2e3
    # Local axes as tavo builds them: z the global Z made normal to the bar,
    # y completing, both turned by the roll; OpenSees takes local z.
    ez0 = _unit([-axis[2] * axis[0], -axis[2] * axis[1], 1.0 - axis[2] ** 2])
    ey0 = _cross(ez0, axis)
    ey = [math.cos(BETA) * a + math.sin(BETA) * b for a, b in zip(ey0, ez0)]
    ez = _cross(axis, ey)

    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ, sy=AVY, sz=AVZ)
    n = 64
    nodes = [m.add_node(*[H * i / n * c for c in axis]) for i in range(n + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, beta=BETA)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(nodes[-1], *load)
    got = [m.solve_second_order(0).results().node_disp(nodes[-1], d) for d in ("dx", "dy", "dz", "rx", "ry", "rz")]
    linear = [m.solve().node_disp(nodes[-1], d) for d in ("dx", "dy", "dz", "rx", "ry", "rz")]

    script = OPENSEES_SCRIPT % dict(args=repr((128, axis, ez, E, G, A, J, IY, IZ, AVY, AVZ, H, load)))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    peer = json.loads(out.stdout.strip().splitlines()[-1])

    scale = max(abs(x) for x in peer[:3])
    # the axial force matters: the sway grows by tens of percent
    assert max(abs(a - b) for a, b in zip(got[:3], linear[:3])) > 0.2 * scale
    for a, b in zip(got[:3], peer[:3]):
        assert a == pytest.approx(b, abs=1e-5 * scale)
    rscale = max(abs(x) for x in peer[3:])
    for a, b in zip(got[3:], peer[3:]):
        assert a == pytest.approx(b, abs=1e-5 * rscale)
