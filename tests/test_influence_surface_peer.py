"""Optional cross-check of the influence surfaces of skew decks against
OpenSees: the same grillage (elastic beams, in-plane freedoms held) loaded by
a unit force at every grid node in turn, the edge girder's midspan moment
and the obtuse-corner bearing read after each, and the LM1 tandem placed on
the OpenSees ordinates by the numpy oracle."""
import importlib.util
import json
import math
import subprocess
import sys

import pytest

from _highway_deck import E, G, GIRDER_Y, LM1_TANDEM, PANELS, both_ways, build, layout

if importlib.util.find_spec("openseespy") is None:
    pytest.skip("openseespy is not installed", allow_module_level=True)

OPENSEES_SWEEP = r"""
import json, sys
import openseespy.opensees as ops
d = json.load(sys.stdin)
ops.wipe()
ops.model("basic", "-ndm", 3, "-ndf", 6)
for tag, (x, y) in d["nodes"]:
    ops.node(tag, x, y, 0.0)
    ops.fix(tag, 1, 1, int(tag in d["bearings"]), 0, 0, 1)  # a grillage: dz, rx, ry free
ops.geomTransf("Linear", 1, 0.0, 0.0, 1.0)  # local z up, as tavo's
for e, (a, b, s) in enumerate(d["bars"], start=1):
    ops.element("elasticBeamColumn", e, a, b, s["sx"], d["E"], d["G"], s["ix"], s["iy"], s["iz"], 1)
ops.system("UmfPack"); ops.numberer("RCM"); ops.constraints("Plain")
ops.integrator("LoadControl", 1.0); ops.algorithm("Linear"); ops.analysis("Static")
out = []
for n in d["grid"]:
    ops.timeSeries("Constant", n)
    ops.pattern("Plain", n, n)
    ops.load(n, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0)
    assert ops.analyze(1) == 0
    ops.reactions()
    # moment about local y at the bar's second end; vertical reaction
    out.append([ops.eleResponse(d["bar"], "localForce")[10], ops.nodeReaction(d["bearing"], 3)])
    ops.remove("loadPattern", n)
    ops.reset()
print(json.dumps(out))
"""


@pytest.mark.parametrize("skew", [20.0, 40.0])
def test_skew_deck_surfaces_agree_with_opensees(skew):
    rows, nodes, bars, bearings = layout(1, skew)
    m, ids = build(rows, nodes, bars, bearings)
    bar, bearing = ids[PANELS // 2 - 1], rows[0][-1]
    grid = [n for row in rows for n in row]
    data = dict(nodes=list(nodes.items()), bars=bars, bearings=bearings, E=E, G=G, grid=grid, bar=bar,
                bearing=bearing)
    run = subprocess.run([sys.executable, "-c", OPENSEES_SWEEP], input=json.dumps(data), capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    peer = json.loads(run.stdout)
    ny, nx = len(rows), len(rows[0])
    t = math.tan(math.radians(skew))
    xs = [nodes[k][0] for k in rows[0]]
    surfaces = [m.influence_surface("bar_force", rows, bar=bar, xi=1.0, force_comp="my"),
                m.influence_surface("reaction", rows, node=bearing, comp=2)]
    for k, s in enumerate(surfaces):
        values = [[peer[r * nx + c][k] for c in range(nx)] for r in range(ny)]
        scale = max(abs(v) for row in values for v in row)
        assert [s.at(*nodes[n]) for n in grid] == pytest.approx([v for row in values for v in row],
                                                                abs=1e-11 * scale)
        assert s.convoy(LM1_TANDEM) == pytest.approx(both_ways(xs, GIRDER_Y, t, values, LM1_TANDEM), rel=1e-10)
    # a unit force upwards on the bearing goes into it whole
    assert surfaces[1].at(*nodes[bearing]) == pytest.approx(-1.0, rel=1e-12)
