"""Save points of schema version 2, written before bar states kept what a bar
holds between its ends: the two documents under data/ hold the run below as
that build wrote them (the one taken after a DATE written again in that form
from this build's run, whose bonded tendon loses section by section along
its bar) and must still read and resume. The one taken before any DATE
holds nothing a version-2 bar state lacked, so its resumed run is the
one-piece run in every query; the one taken after a DATE lost the creep
strains along its bars, so its resumed run keeps the values at the nodes and
the end forces only. The documents carry the rounding of the
build that wrote them (its factorisation's elimination order), so the runs
agree to that rounding, not to the bit."""
import json
import pathlib

import pytest

import tavo

DATA = pathlib.Path(__file__).parent / "data"
E, A, I = 30e9, 0.6, 0.05
L, Q = 12.0, 40e3


def model():
    """Two plane spans of two bars each; the last bar is steel, outside the
    concrete law, so its section may be swapped."""
    m = tavo.Model("plane")
    conc = m.add_material(E, nu=0.2)
    steel = m.add_material(6 * E, nu=0.3)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    sec2 = m.add_section(sx=1.2 * A, ix=0.02, iy=1.5 * I, iz=1.5 * I)
    nodes = [m.add_node(L * i / 2, 0.0, 0.0) for i in range(5)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, steel if i == 3 else conc) for i in range(4)]
    m.support(nodes[0], "dx dy")
    m.support(nodes[2], "dy")
    m.support(nodes[4], "dy")
    return m, nodes, bars, sec2, tavo.Concrete("ec2", 35.0, rh=70.0, material=conc)


def udl(bars, q=Q):
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-q)
    return pl


def span_1(t, bars, nodes, sec2):
    t.activate(bars[:2], [nodes[0], nodes[2]])
    t.charg(udl(bars[:2]))
    t.prestress_losses(tavo.Tendon(bars[1], 0.2, -0.3, 0.2, 2e6), ep=195000.0, ap=1.5e-3, mu=0.2, alpha=0.1,
                       k=0.001, s=10.0, relaxation="2", sigma_pi=1300.0, fpk=1860.0)
    t.etat("span 1")
    t.sauver("A")


def span_2(t, bars, nodes, sec2):
    t.activate_placed(bars[2:], rule="carrier_copy")
    t.activate(supports=[nodes[4]])
    t.place_hinge(bars[2], "origin", rz=True)
    t.charg(udl(bars[2:]))
    t.replace_support(nodes[4], "dx dy")
    t.modify_section(bars[-1], sec2)
    t.date(90.0)
    t.etat("span 2")
    t.sauver("B")


def closing(t, bars, nodes, sec2):
    t.close_hinge(bars[2], "origin")
    t.jack(nodes[2], "dy", -0.004)
    t.date(400.0)
    t.charg(udl(bars[:1], Q / 4))
    t.etat("end")


def timeline(*parts):
    m, nodes, bars, sec2, _ = model()
    t = tavo.Timeline()
    for part in parts:
        part(t, bars, nodes, sec2)
    return t


@pytest.fixture(scope="module")
def whole():
    m, nodes, bars, sec2, law = model()
    return m, nodes, bars, law, m.solve_phasage(law, 28.0, timeline(span_1, span_2, closing))


def same(a, b):
    """Equal to the rounding of a linear solve, relative to the largest value
    of the same kind (the lists mix displacements and forces)."""
    assert len(a) == len(b)
    scale = max(abs(x) for x in a + b) or 1.0
    return all(abs(x - y) <= 1e-9 * scale or abs(x - y) <= 1e-9 * max(abs(x), abs(y)) for x, y in zip(a, b))


def values(p, nodes, bars, along):
    res = p.results()
    out = []
    for k in range(len(p.etat_labels()) + 1):
        out += [res.node_disp(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
        out += [res.reaction(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
        out += [res.bar_force_at(b, c, xi, k) for b in bars for c in ("N", "Ty", "Mz") for xi in along]
        out += [res.bar_disp_at(b, c, xi, k) for b in bars for c in ("dx", "dy", "rz") for xi in (0.0, 1.0)]
    return out


def test_documents_are_those_of_schema_2():
    for name in ("before_creep", "after_creep"):
        d = json.loads((DATA / ("savepoint_schema2_%s.json" % name)).read_text())
        assert d["schema_version"] == 2
        assert list(d["acc"]["bar_forces"][0]) == ["bar", "length", "f_local", "d_local", "eiy", "eiz", "gasy",
                                                   "gasz", "span_load"]


def test_save_point_before_creep_resumes_exactly(whole):
    m, nodes, bars, law, ref = whole
    text = (DATA / "savepoint_schema2_before_creep.json").read_text()
    r = m.resume_phasage(law, text, timeline(span_2, closing))
    assert r.resumed_from() == ("A", 28.0)
    assert r.etat_labels() == ref.etat_labels()
    assert [p[:3] + (p[4],) for p in r.placements()] == [p[:3] + (p[4],) for p in ref.placements()]
    assert same([x for p in r.placements() for x in p[3]], [x for p in ref.placements() for x in p[3]])
    inside = (0.0, 0.25, 0.5, 0.75, 1.0)
    assert same(values(r, nodes, bars, inside), values(ref, nodes, bars, inside))
    res, out = r.results(), ref.results()
    for c in ("dx", "dy", "rz"):
        assert same([res.bar_disp_at(b, c, xi, k) for k in range(3) for b in bars for xi in inside],
                    [out.bar_disp_at(b, c, xi, k) for k in range(3) for b in bars for xi in inside])
    # Its own save point is written in the current schema, with the one-piece
    # run's keys.
    mine, theirs = json.loads(r.snapshot_json("B")), json.loads(ref.snapshot_json("B"))
    assert mine["schema_version"] == 3 and mine.keys() == theirs.keys()


def test_save_point_after_creep_resumes_at_the_nodes_and_bar_ends(whole):
    m, nodes, bars, law, ref = whole
    text = (DATA / "savepoint_schema2_after_creep.json").read_text()
    r = m.resume_phasage(law, text, timeline(closing))
    assert r.resumed_from() == ("B", 90.0)
    assert r.etat_labels() == ref.etat_labels()
    flat = lambda stages: [x for st in stages for v in st for x in (v if isinstance(v, list) else [v])]
    assert same(flat(r.section_stages()), flat(ref.section_stages()))
    assert same(values(r, nodes, bars, (0.0, 1.0)), values(ref, nodes, bars, (0.0, 1.0)))
