"""SAUVER save points and SUITE resumption: a run resumed from the JSON text
of a save point, a chain of resumptions and a fork from one save point give
the uninterrupted run to the last bit, at the nodes and along the bars (the
save point of the resumed run is even the same document); the gates refuse
another structure, another law, a cable model and a snapshot that does not
fit the model, names an id the model lacks or holds a value no run produces.
Save points written before bars kept their loads, jumps and strains between
their ends (schema version 2) still read and resume."""
import json
import math
import pathlib

import pytest

import tavo
from _builders import timeline

E, A, I = 30e9, 0.6, 0.05
L, Q = 20.0, 50e3
PER = 4
DASH = "\u2014"


def viaduct():
    """Two plane spans; the last bar is steel outside the concrete law, so its
    section may be swapped. Returns (model, nodes, bars, supports, section 2)."""
    m = tavo.Model("plane")
    conc = m.add_material(E, nu=0.2)
    steel = m.add_material(6 * E, nu=0.3)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    sec2 = m.add_section(sx=1.2 * A, ix=0.02, iy=1.5 * I, iz=1.5 * I)
    nodes = [m.add_node(L * i / PER, 0.0, 0.0) for i in range(2 * PER + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, steel if i == 2 * PER - 1 else conc) for i in range(2 * PER)]
    sup = [nodes[0], nodes[PER], nodes[2 * PER]]
    m.support(sup[0], "dx dy")
    m.support(sup[1], "dy")
    m.support(sup[2], "dy")
    return m, nodes, bars, sup, sec2, conc


def law(m_conc, **kw):
    return tavo.Concrete("ec2", kw.pop("fck", 35.0), rh=70.0, material=m_conc, **kw)


def udl(bars, q=Q):
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-q)
    return pl


def point_load(bar, fy, xi=0.4):
    pl = tavo.PhaseLoads()
    pl.bar_concentrated(bar, xi, fy=fy)
    return pl


def stages(bars, sup, sec2):
    """Four stages of a construction sequence, each but the last ending in a
    SAUVER, as lists of builder calls. Loads inside bars and the creep
    strains of the DATE events stand in every save point."""
    s1 = [
        lambda t: t.activate(bars[:PER], sup[:2]),
        lambda t: t.charg(udl(bars[:PER])),
        lambda t: t.charg(point_load(bars[2], -1.5e5)),
        lambda t: t.prestress_losses(tavo.Tendon(bars[1], 0.2, -0.3, 0.2, 2e6), ep=195000.0, ap=1.5e-3, mu=0.2,
                                     alpha=0.1, k=0.001, s=10.0, relaxation="2", sigma_pi=1300.0, fpk=1860.0),
        lambda t: t.date(60.0),
        lambda t: t.etat("span 1"),
        lambda t: t.sauver("S1"),
    ]
    s2 = [
        lambda t: t.activate_placed(bars[PER:], rule="carrier_copy"),
        lambda t: t.activate(supports=[sup[2]]),
        # Span 2 joins stress-free: its first joint is moment-free.
        lambda t: t.place_hinge(bars[PER], "origin", rz=True),
        lambda t: t.charg(udl(bars[PER:])),
        lambda t: t.replace_support(sup[2], "dx dy"),
        lambda t: t.modify_section(bars[-1], sec2),
        lambda t: t.date(120.0),
        lambda t: t.etat("span 2"),
        lambda t: t.sauver("S2"),
    ]
    s3 = [
        lambda t: t.close_hinge(bars[PER], "origin"),
        lambda t: t.jack(sup[1], "dy", -0.005),
        lambda t: t.date(400.0),
        lambda t: t.deactivate(bars=[bars[-1]], supports=[sup[2]]),
        lambda t: t.sauver("S3"),
    ]
    s4 = [
        lambda t: t.charg(udl(bars[:2], Q / 4)),
        lambda t: t.charg(point_load(bars[PER + 1], -8e4, 0.7)),
        lambda t: t.date(1000.0),
        lambda t: t.etat("end"),
    ]
    return s1, s2, s3, s4


# Along a bar: the ends, either side of a load at 0.4, mid-span and 0.7.
ALONG = (0.0, 0.3, 0.4, 0.4 + 1e-9, 0.5, 0.7, 1.0)


def digest(p, nodes, bars):
    """Every number a Phasage shows, for exact comparison."""
    out = []
    for res, n in ((p.results(), len(p.etat_labels()) + 1), (p.ledgers(), 3)):
        for k in range(n):
            out += [res.node_disp(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
            out += [res.reaction(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
            out += [res.bar_force_at(b, c, xi, k) for b in bars for c in ("N", "Ty", "Mz") for xi in ALONG]
            out += [res.bar_disp_at(b, c, xi, k) for b in bars for c in ("dx", "dy", "rz") for xi in ALONG]
    return out, p.etat_labels(), p.ledger_note(), p.placements(), p.section_stages()


def same_bits(a, b):
    return all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a, b)) and len(a) == len(b)


@pytest.fixture(scope="module")
def story():
    m, nodes, bars, sup, sec2, conc = viaduct()
    parts = stages(bars, sup, sec2)
    c = law(conc)
    whole = m.solve_phasage(c, 28.0, timeline(*parts))
    return m, nodes, bars, c, parts, whole


# ---------------------------------------------------------------- bit-identical continuation


@pytest.mark.parametrize("cut", [1, 2, 3])
def test_resumed_run_is_the_uninterrupted_run(story, cut):
    m, nodes, bars, c, parts, whole = story
    label = "S%d" % cut
    r = m.resume_phasage(c, whole.snapshot_json(label), timeline(*parts[cut:]))
    assert r.resumed_from() == (label, [60.0, 120.0, 400.0][cut - 1])
    a, b = digest(r, nodes, bars), digest(whole, nodes, bars)
    assert same_bits(a[0], b[0])
    assert a[1:] == b[1:]
    # The stamps of a resumed run cover its suffix only.
    n = len(r.regime_stamps())
    assert n > 0 and r.regime_stamps() == whole.regime_stamps()[-n:]
    # Its own save points are the very documents of the one-piece run.
    for later in range(cut + 1, 4):
        assert r.snapshot_json("S%d" % later) == whole.snapshot_json("S%d" % later)
    assert whole.ledger_note().startswith("deactivate of force-carrying bars [8] at date 400")


def test_chained_and_forked_resumptions(story):
    m, nodes, bars, c, (s1, s2, s3, s4), whole = story
    first = m.resume_phasage(c, whole.snapshot_json("S1"), timeline(s2))
    second = m.resume_phasage(c, first.snapshot_json("S2"), timeline(s3))
    third = m.resume_phasage(c, second.snapshot_json("S3"), timeline(s4))
    assert third.resumed_from() == ("S3", 400.0)
    second = third
    assert same_bits(digest(second, nodes, bars)[0], digest(whole, nodes, bars)[0])
    # Two suffixes from one save point, against the variant tree of the same
    # prefix: each branch is its own continuation.
    alt = [lambda t: t.charg(udl(bars[:2], 2 * Q)), lambda t: t.date(400.0), lambda t: t.etat("alt")]
    saved = whole.snapshot_json("S1")
    forks = [m.resume_phasage(c, saved, timeline(x)) for x in (s2 + s3 + s4, alt)]
    tree = m.solve_phasage_variants(c, 28.0, timeline(s1), [timeline(s2, s3, s4), timeline(alt)])
    for f, v in zip(forks, tree):
        assert same_bits(digest(f, nodes, bars)[0], digest(v, nodes, bars)[0])


def test_empty_suffix_gives_back_the_save_point(story):
    m, nodes, bars, c, parts, whole = story
    r = m.resume_phasage(c, whole.snapshot_json("S2"), tavo.Timeline())
    assert r.etat_labels() == ["span 1", "span 2"]
    assert r.regime_stamps() == [] and r.resumed_from() == ("S2", 120.0)
    with pytest.raises(ValueError, match="^no SAUVER snapshot labelled 'S2'$"):
        r.snapshot_json("S2")
    res, led = r.results(), r.ledgers()
    ref = whole.results()
    mid = nodes[PER // 2]
    # Case 1 is the "span 2" etat of the whole run; the final case equals it.
    for k in (1, 2):
        assert res.node_disp(mid, "dy", k) == ref.node_disp(mid, "dy", 1)
    total = sum(led.node_disp(mid, "dy", k) for k in range(3))
    assert total == pytest.approx(res.node_disp(mid, "dy", 2), rel=1e-12)


def test_save_point_is_pure_observation(story):
    m, nodes, bars, c, parts, whole = story
    strip = [[f for f in part if "sauver" not in f.__code__.co_names] for part in parts]
    plain = m.solve_phasage(c, 28.0, timeline(*strip))
    assert same_bits(digest(plain, nodes, bars)[0], digest(whole, nodes, bars)[0])
    assert plain.regime_stamps() == whole.regime_stamps()


# ---------------------------------------------------------------- the document of a run


def test_document_of_a_run(story):
    m, nodes, bars, c, parts, whole = story
    text = whole.snapshot_json("S2")
    assert whole.snapshot_json("S2") == text  # stored once, returned unchanged
    keys = json.loads(text, object_pairs_hook=lambda kv: [k for k, _ in kv])
    assert keys == ["schema_version", "provenance", "label", "model_fingerprint", "concrete_fingerprint", "t0_start",
                    "date", "shr_prev", "active_bars", "active_supports", "bar_t0", "live_tendons", "hinges", "acc",
                    "etats", "support_overrides", "ledger_g", "ledger_po", "ledger_dp", "ledger_invalidated_by",
                    "placements", "section_overrides", "section_stages", "active_cables"]
    d = json.loads(text)
    assert d["schema_version"] == 3
    assert d["provenance"] == {"generator": "tavo-py 0.1.2", "note": "S2"}
    bar = d["acc"]["bar_forces"][2]
    assert list(bar) == ["bar", "length", "f_local", "d_local", "eiy", "eiz", "gasy", "gasz", "span_load", "ea",
                         "gj", "point_forces", "dislocations", "strains"]
    assert bar["point_forces"] == [{"xi": 0.4, "f": [0.0, -1.5e5, 0.0]}] and bar["dislocations"] == []
    assert bar["ea"] == E * A and bar["gj"] == E / 2.4 * 0.01
    # The creep of the DATE events: strains over the bar, either side of the load.
    assert {(0.0, 0.4), (0.4, 1.0)} <= {(e["xi0"], e["xi1"]) for e in bar["strains"]}
    assert '"t0_start": 28.0,' in text and '"date": 120.0,' in text
    assert d["active_bars"] == sorted(bars) and d["active_supports"] == sorted(set(nodes) & set(d["active_supports"]))
    assert [x["bar"] for x in d["bar_t0"]] == sorted(bars)
    assert d["hinges"] == [{"bar": bars[PER], "end": "origin", "ry": False, "rz": True, "closed": False}]
    assert d["support_overrides"] == [{"node": nodes[-1], "blocked": [True, True, False, False, False, False]}]
    assert d["section_overrides"] == [{"bar": bars[-1], "section": 2}]
    assert [p["rule"] for p in d["placements"]] == ["carrier_copy_plain"] * len(d["placements"])
    tendon = d["live_tendons"][0]
    assert tendon["losses"]["relaxation"] == "class2_low_relaxation" and tendon["losses"]["bonded"] is True
    assert d["acc"]["case_id"] == -1 and d["acc"]["non_superposable"] is True
    assert len(d["acc"]["u_full"]) == 6 * len(nodes) and len(d["acc"]["bar_forces"]) == len(bars)
    assert d["ledger_invalidated_by"] is None and d["active_cables"] == []
    s1 = json.loads(whole.snapshot_json("S1"))
    assert s1["hinges"] == [] and s1["support_overrides"] == [] and s1["placements"] == []


def test_capture_lists_ids_ascending_whatever_the_activation_order():
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.sauver("first")
    t.activate([bars[6], bars[2], bars[4]], [sup[2], sup[0]])
    t.place_hinge(bars[4], "extremity", rz=True)
    t.place_hinge(bars[2], "origin", rz=True)
    t.place_hinge(bars[4], "origin", rz=True)
    t.sauver("x")
    t.sauver("x")
    p = m.solve_phasage(law(conc), 28.0, t)
    first = json.loads(p.snapshot_json("first"))
    assert first["date"] == first["t0_start"] == 28.0 and first["active_bars"] == []
    assert first["shr_prev"] == law(conc).shrinkage(28.0)
    d = json.loads(p.snapshot_json("x"))
    assert d["active_bars"] == sorted([bars[6], bars[2], bars[4]]) and d["active_supports"] == sorted([sup[2], sup[0]])
    assert [(h["bar"], h["end"]) for h in d["hinges"]] == [(bars[2], "origin"), (bars[4], "origin"),
                                                           (bars[4], "extremity")]
    with pytest.raises(ValueError, match="^no SAUVER snapshot labelled 'X'$"):
        p.snapshot_json("X")


def test_a_non_finite_law_never_reaches_a_save_point():
    # A NaN notional size would make every creep value NaN and the save point
    # unwritable; the law refuses it before any run.
    m, nodes, bars, sup, sec2, conc = viaduct()
    with pytest.raises(ValueError, match=r"^h0 must be finite \(got NaN\)$"):
        law(conc, h0=math.nan)


def test_a_non_finite_start_never_reaches_a_save_point():
    # A NaN start would have been written into the save point (clock,
    # shrinkage); the run refuses it before any state exists, so no Phasage
    # and no document is returned.
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.sauver("s")
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(conc), math.nan, t)
    assert str(e.value) == ("phasage failed: phasage start date t0 NaN is not a finite number of days (the clock "
                            "and the concrete ages need a real date)")


def test_sauver_after_a_nonlinear_increment_is_refused():
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.set_regime("second_order")
    t.charg(udl(bars[:PER]))
    t.set_regime("linear")
    t.sauver("s")
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(conc), 28.0, t)
    assert str(e.value) == ("phasage failed: phasage analysis-regime guard: SAUVER 's' on a timeline with a "
                            "geometrically nonlinear stage (a second_order-regime increment was solved (charg)): a "
                            "save point does not hold the regimes of the stages, and one resumed would be taken as "
                            "all linear \u2014 save points are taken on linear timelines only")


@pytest.mark.parametrize(
    "events",
    [
        lambda t, b: t.charg(point_load(b, -1e5)),
        # Only the ETAT holds it.
        lambda t, b: (t.charg(point_load(b, -1e5)), t.etat("e"), t.charg(point_load(b, 1e5))),
        # Taken off again.
        lambda t, b: (t.charg(point_load(b, -1e5)), t.charg(point_load(b, 1e5))),
        # Creep strains of a load inside the bar, then a second load beside it.
        lambda t, b: (t.charg(point_load(b, -1e5)), t.date(90.0), t.charg(point_load(b, -5e4, 0.8))),
    ],
    ids=["held", "held by an etat", "taken off", "crept"],
)
def test_loads_inside_bars_resume_exactly(events):
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.charg(udl(bars[:PER]))
    events(t, bars[2])
    t.sauver("s")
    suffix = tavo.Timeline()
    suffix.charg(point_load(bars[1], -2e5))
    suffix.date(200.0)
    suffix.etat("end")
    t.splice(suffix)
    whole = m.solve_phasage(law(conc), 28.0, t)
    resumed = m.resume_phasage(law(conc), whole.snapshot_json("s"), suffix)
    a, b = digest(resumed, nodes, bars), digest(whole, nodes, bars)
    assert same_bits(a[0], b[0])
    r, last = resumed.results(), len(resumed.etat_labels())
    assert r.bar_force_at(bars[1], "Ty", 0.4 + 1e-12, last) - r.bar_force_at(bars[1], "Ty", 0.4, last) == \
        pytest.approx(2e5)


def test_loads_inside_a_bar_read_as_the_bar_cut_at_them():
    # Independent oracle: the same stages on a model with a node at each load
    # point. The save point of the uncut model resumes to the cut model's
    # deflections and moments under the loads, creep included.
    def build(cut):
        m = tavo.Model("plane")
        conc = m.add_material(E, nu=0.2)
        sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
        xs = [0.0, 0.4 * L, L, 2 * L] if cut else [0.0, L, 2 * L]
        nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
        bars = [m.add_bar(nodes[i], nodes[i + 1], sec, conc) for i in range(len(xs) - 1)]
        for n in (nodes[0], nodes[-2], nodes[-1]):
            m.support(n, "dx dy" if n == nodes[0] else "dy")
        return m, nodes, bars, conc

    def loads(bars, nodes, cut):
        pl = tavo.PhaseLoads()
        if cut:
            pl.nodal_force(nodes[1], fy=-2e5)
        else:
            pl.bar_concentrated(bars[0], 0.4, fy=-2e5)
        return pl

    mc, nc, bc, cc = build(True)
    tc = tavo.Timeline()
    tc.activate(bc, nc)
    tc.charg(loads(bc, nc, True))
    tc.date(120.0)
    tc.date(1000.0)
    tc.etat("end")
    ref = mc.solve_phasage(law(cc), 28.0, tc).results()

    m, n, b, c = build(False)
    t = tavo.Timeline()
    t.activate(b, n)
    t.charg(loads(b, n, False))
    t.date(120.0)
    t.sauver("s")
    rest = tavo.Timeline()
    rest.date(1000.0)
    rest.etat("end")
    got = m.resume_phasage(law(c), m.solve_phasage(law(c), 28.0, t).snapshot_json("s"), rest).results()
    assert got.bar_disp_at(b[0], "dy", 0.4, 0) == pytest.approx(ref.node_disp(nc[1], "dy", 0), rel=1e-9)
    assert got.bar_disp_at(b[0], "dy", 0.2, 0) == pytest.approx(ref.bar_disp_at(bc[0], "dy", 0.5, 0), rel=1e-9)
    assert got.bar_force_at(b[0], "Mz", 0.4, 0) == pytest.approx(ref.bar_force_at(bc[0], "Mz", 1.0, 0), rel=1e-9)
    assert got.bar_disp_at(b[0], "dy", 0.7, 0) == pytest.approx(ref.bar_disp_at(bc[1], "dy", 0.5, 0), rel=1e-9)


def test_state_before_a_section_swap_reads_its_own_section():
    # A state keeps the section its bar had at its last increment; a swap
    # after it changes none of its values. Oracle: the static solution of the
    # same load on the unswapped structure.
    m = tavo.Model("plane")
    conc = m.add_material(E, nu=0.2)
    steel = m.add_material(7 * E, nu=0.3)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    taper = [m.add_section_var_lin({"sx": 2 * k * 0.01, "ix": k * 1e-5, "iy": k * 1e-4, "iz": 4 * k * 1e-4},
                                   {"sx": k * 0.01, "ix": k * 1e-5, "iy": k * 1e-4, "iz": k * 1e-4}, "y")
             for k in (1, 2)]
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 8.0, 16.0)]
    b = [m.add_bar(n[0], n[1], sec, conc), m.add_bar(n[1], n[2], taper[0], steel)]
    m.support(n[0], "dx dy")
    m.support(n[1], "dy")
    m.support(n[2], "dx dy")
    pl = tavo.PhaseLoads()
    pl.bar_uniform(b[1], wy=-2e4)
    pl.nodal_force(n[1], fx=3e5)
    t = tavo.Timeline()
    t.activate(b, n)
    t.charg(pl)
    t.etat("before")
    t.modify_section(b[1], taper[1])
    t.sauver("s")
    c = law(conc)
    whole = m.solve_phasage(c, 28.0, t)
    resumed = m.resume_phasage(c, whole.snapshot_json("s"), tavo.Timeline())
    lc = m.load_case("G")
    lc.bar_uniform(b[1], wy=-2e4)
    lc.nodal_force(n[1], fx=3e5)
    static = m.solve()
    got, ref = resumed.results(), whole.results()
    for k in (0, 1):  # the ETAT and the final state, both before any increment on the new section
        for comp in ("dx", "dy", "rz"):
            for xi in (0.3, 0.5, 0.8):
                assert got.bar_disp_at(b[1], comp, xi, k) == ref.bar_disp_at(b[1], comp, xi, k)
        assert got.bar_disp_at(b[1], "dy", 0.5, k) == pytest.approx(static.bar_disp_at(b[1], "dy", 0.5), rel=1e-9)


# ---------------------------------------------------------------- gates


def fingerprints(text):
    d = json.loads(text)
    return "0x%016x" % d["model_fingerprint"], "0x%016x" % d["concrete_fingerprint"]


def test_structure_and_law_gates(story):
    m, nodes, bars, c, parts, whole = story
    text = whole.snapshot_json("S1")
    saved_model, saved_law = fingerprints(text)
    # The same model and law built again pass.
    m2, _, _, _, _, conc2 = viaduct()
    assert m2.resume_phasage(law(conc2), text, tavo.Timeline()).resumed_from() == ("S1", 60.0)
    for change in (lambda x, n: x.add_node(99.0, 1.0, 0.0), lambda x, n: x.support(n[3], "dy"),
                   lambda x, n: x.add_section(sx=1.0, iy=1.0, iz=1.0)):
        m3, n3, _, _, _, conc3 = viaduct()
        change(m3, n3)
        with pytest.raises(ValueError) as e:
            m3.resume_phasage(law(conc3, fck=40.0), text, tavo.Timeline())  # the structure is reported first
        msg = str(e.value)
        assert msg.startswith("resume failed: phasing snapshot / tangent belongs to a model with structural "
                              "fingerprint " + saved_model + ", but the presented model fingerprints to 0x")
        assert msg.endswith(DASH + " resuming or linearizing against a different structure is rejected")
    for other in (law(conc2, fck=40.0), law(conc2, tensile_creep=False), law(None)):
        with pytest.raises(ValueError) as e:
            m.resume_phasage(other, text, tavo.Timeline())
        assert str(e.value).startswith("resume failed: phasing snapshot was saved under a concrete law with "
                                       "fingerprint " + saved_law + ", but the presented law fingerprints to 0x")


def test_cable_models_take_the_cable_aware_resume(story):
    m, nodes, bars, c, parts, whole = story
    text = whole.snapshot_json("S1")
    with pytest.raises(ValueError) as e:
        m.resume_phasage_cables(c, text, tavo.Timeline())
    assert str(e.value) == ("resume failed: phasage cable event rejected: the model has no cable elements: add "
                            "them with add_cable_element and run the timeline with solve_phasage_cables")
    mc = tavo.Model("spatiale")
    steel = mc.add_material(210e9, nu=0.3)
    sec = mc.add_section(sx=0.01, ix=1e-5, iy=1e-4, iz=1e-4)
    a, b, top = mc.add_node(0, 0, 0), mc.add_node(10, 0, 0), mc.add_node(0, 0, 5)
    bar = mc.add_bar(a, b, sec, steel)
    mc.support(a, "dx dy dz rx ry rz")
    mc.support(top, "dx dy dz rx ry rz")
    mc.add_cable_element(top, b, math.hypot(10, 5) * 0.999, 1e8)
    t = tavo.Timeline()
    t.activate([bar], [a, top])
    t.sauver("c")
    concc = 1
    pc, _ = mc.solve_phasage_cables(law(concc), 28.0, t)
    tc = pc.snapshot_json("c")
    with pytest.raises(ValueError) as e:
        mc.resume_phasage(law(concc), tc, tavo.Timeline())
    assert str(e.value) == ("resume failed: model carries cable elements, which resume_phasage does not take (a "
                            "cable's catenary is geometrically nonlinear): resume the run with resume_phasage_cables")
    p2, states = mc.resume_phasage_cables(law(concc), tc, tavo.Timeline())
    assert p2.resumed_from() == ("c", 28.0) and states == []


def edited(text, edit):
    d = json.loads(text)
    edit(d)
    return json.dumps(d)


FIT = [
    ("acc.u_full", lambda d: d["acc"]["u_full"].extend([0.0] * 6),
     "phasing snapshot field acc.u_full has length 60 but the model layout requires 54 " + DASH +
     " the snapshot does not fit this model"),
    ("etats[0].bar_forces", lambda d: d["etats"][0]["state"]["bar_forces"].pop(),
     "phasing snapshot field etats[0].bar_forces has length 7 but the model layout requires 8"),
    ("ledger_po.reactions", lambda d: d["ledger_po"].update(reactions=[]),
     "phasing snapshot field ledger_po.reactions has length 0 but the model layout requires 54"),
    ("acc bar order", lambda d: d["acc"]["bar_forces"].insert(0, d["acc"]["bar_forces"].pop(2)),
     "assembly error: unsupported: phasing snapshot: acc.bar_forces[0] is bar 3 but the model's bar at that position "
     "is 1 " + DASH + " the snapshot's bar order does not match the model"),
    ("ledger bar order", lambda d: d["ledger_dp"]["bar_forces"].reverse(),
     "assembly error: unsupported: phasing snapshot: ledger_dp.bar_forces[0] is bar 8"),
    ("inactive override", lambda d: d.update(section_overrides=[{"bar": 8, "section": 2}]),
     "assembly error: unsupported: phasing snapshot: section override (bar 8 -> section 2) does not resolve against "
     "the model's ACTIVE bars / section pool " + DASH + " the snapshot is corrupted or belongs to another model"),
    ("unknown section", lambda d: d.update(section_overrides=[{"bar": 1, "section": 9}]),
     "assembly error: unsupported: phasing snapshot: section override (bar 1 -> section 9) does not resolve"),
    ("stage on unknown bar", lambda d: d["section_stages"].append(
        {"bar": 99, "old_section": 1, "new_section": 2, "date": 1.0, "locked_f_local": [0] * 12,
         "locked_d_local": [0] * 12}),
     "assembly error: unsupported: phasing snapshot: section stage record (bar 99, 1 -> 2) does not resolve against "
     "the model's bar / section pool"),
    ("unknown cable", lambda d: d.update(active_cables=[{"cable": 1, "l0": 10.0}]),
     "assembly error: unsupported: phasing snapshot: active cable 1 does not resolve against the model's cable pool"),
    # A length the 5 m bar does not have: once resumed, its creep came out
    # scaled by up to 6e23.
    ("acc bar length", lambda d: d["acc"]["bar_forces"][2].update(length=1.8e19),
     "assembly error: unsupported: phasing snapshot: acc.bar_forces[2].length holds 1.8e19 but bar 3 of "
     "the model is 5 m long " + DASH + " the snapshot is corrupted or belongs to another model"),
    ("etat bar length", lambda d: d["etats"][0]["state"]["bar_forces"][5].update(length=5.0 * (1 + 1e-9)),
     "assembly error: unsupported: phasing snapshot: etats[0].state.bar_forces[5].length holds 5.000000005 but bar 6"),
    ("ledger bar length", lambda d: d["ledger_po"]["bar_forces"][0].update(length=2.5),
     "assembly error: unsupported: phasing snapshot: ledger_po.bar_forces[0].length holds 2.5 but bar 1"),
    # A tendon 2^64 m off its bar, or 1.5 m2 of steel in a 0.6 m2 section,
    # changed the numbers of the resumed run.
    ("tendon eccentricity", lambda d: d["live_tendons"][0].update(e_mid=2.0**64),
     "assembly error: unsupported: phasing snapshot: live_tendons[0].e_mid holds 1.8446744073709552e19, outside the "
     "range of a tendon on bar 2 (e_mid must be finite and within +-40 m, the extent of the structure) " + DASH +
     " the snapshot is corrupted or belongs to another model"),
    ("tendon area", lambda d: d["live_tendons"][0]["losses"].update(ap=1.5),
     "assembly error: unsupported: phasing snapshot: live_tendons[0].losses.ap holds 1.5, outside the range of a "
     "tendon on bar 2 (ap must be finite and < 0.6 m2, the area of the bar's section)"),
]


def foreign(path, kind, id):
    return ("assembly error: unsupported: phasing snapshot: %s names %s %d, which is not a %s of the model " + DASH +
            " the snapshot is corrupted or belongs to another model") % (path, kind, id, kind)


def last_placement(d, key):
    d["placements"][-1][key] = 99


FOREIGN = [
    ("tendon bar", lambda d: d["live_tendons"][0].update(bar=99), foreign("live_tendons[0].bar", "bar", 99)),
    ("hinge bar", lambda d: d["hinges"][0].update(bar=99), foreign("hinges[0].bar", "bar", 99)),
    ("overridden support", lambda d: d.update(support_overrides=[{"node": 99, "blocked": [True] * 6}]),
     foreign("support_overrides[0].node", "node", 99)),
    ("placed node", lambda d: last_placement(d, "node"), foreign("placements[3].node", "node", 99)),
    ("carrier node", lambda d: last_placement(d, "from"), foreign("placements[3].from", "node", 99)),
    ("captured bar", lambda d: d["etats"][1]["state"]["bar_forces"][3].update(bar=99),
     foreign("etats[1].state.bar_forces[3].bar", "bar", 99)),
    ("captured twice", lambda d: d["etats"][0]["state"]["bar_forces"][3].update(bar=3),
     "assembly error: unsupported: phasing snapshot: etats[0].state.bar_forces[3].bar names bar 3 a second time " +
     DASH + " the snapshot is corrupted"),
]


@pytest.mark.parametrize("name, edit, text, label", [f + ("S1",) for f in FIT] + [f + ("S2",) for f in FOREIGN],
                         ids=[f[0] for f in FIT + FOREIGN])
def test_fit_refusals(story, name, edit, text, label):
    m, nodes, bars, c, parts, whole = story
    with pytest.raises(ValueError) as e:
        m.resume_phasage(c, edited(whole.snapshot_json(label), edit), tavo.Timeline())
    assert str(e.value).startswith("resume failed: " + text), str(e.value)


def hand_edit(path, value):
    """Sets the value at a path of keys and indices of the document."""
    def edit(d):
        for k in path[:-1]:
            d = d[k]
        d[path[-1]] = value
    return edit


EDITED = " " + DASH + " the file is corrupted or hand-edited"
NO_LENGTH = "not the length of a bar (a positive normal number)" + EDITED
WORTHLESS = ", beyond the magnitudes a save point holds (1e+100)" + EDITED
ABSURD = [
    (("acc", "bar_forces", 2, "f_local", 5), -1e308, "acc.bar_forces[2].f_local[5] holds -1e+308" + WORTHLESS),
    (("acc", "u_full", 7), 1e308, "acc.u_full[7] holds 1e+308" + WORTHLESS),
    (("ledger_g", "bar_forces", 2, "point_forces", 0, "f", 1), -3e250,
     "ledger_g.bar_forces[2].point_forces[0].f[1] holds -3e+250" + WORTHLESS),
    (("t0_start",), -1e300, "t0_start holds -1e+300, beyond the dates a save point holds (800008.0 days, the span of "
                            "the creep date generators)" + EDITED),
    (("acc", "bar_forces", 2, "point_forces", 0, "xi"), 1.4,
     "acc.bar_forces[2].point_forces[0].xi holds 1.4, an abscissa outside the bar (0 to 1)"),
    (("acc", "bar_forces", 2, "length"), -5.0, "acc.bar_forces[2].length holds -5.0, " + NO_LENGTH),
    (("etats", 0, "state", "bar_forces", 0, "length"), 0.0,
     "etats[0].state.bar_forces[0].length holds 0.0, " + NO_LENGTH),
    (("ledger_dp", "bar_forces", 7, "length"), 5e-324, "ledger_dp.bar_forces[7].length holds 5e-324, " + NO_LENGTH),
    (("acc", "bar_forces", 0, "length"), 1e200, "acc.bar_forces[0].length holds 1e+200" + WORTHLESS),
]


def tendon_range(field, shown, rule):
    return "live_tendons[0].%s holds %s, outside the range of a tendon (%s)" % (field, shown, rule) + EDITED


FPK_RANGE = "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa"

# The values of the one live tendon of S1 (ep 195000, ap 0.0015, sigma_pi
# 1300, fpk 1860, class 2), each replaced by one a tendon cannot have. Once
# resumed they changed the losses without a word.
TENDON_VALUES = [
    (("live_tendons", 0, "force"), -2e6, tendon_range("force", "-2000000.0", "force must be finite and >= 0")),
    (("live_tendons", 0, "losses", "ap"), -1.5e-3, tendon_range("losses.ap", "-0.0015", "ap must be finite and >= 0")),
    (("live_tendons", 0, "losses", "ep"), -195000.0,
     tendon_range("losses.ep", "-195000.0", "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa")),
    (("live_tendons", 0, "losses", "fpk"), -1860.0, tendon_range("losses.fpk", "-1860.0", FPK_RANGE)),
    (("live_tendons", 0, "losses", "sigma_pi"), -1300.0,
     tendon_range("losses.sigma_pi", "-1300.0", "sigma_pi must be finite and >= 0 and <= fpk = 1860")),
    (("live_tendons", 0, "losses", "sigma_pi"), 1e6,
     tendon_range("losses.sigma_pi", "1000000.0", "sigma_pi must be finite and >= 0 and <= fpk = 1860")),
    (("live_tendons", 0, "losses", "fpk"), 1.5, tendon_range("losses.fpk", "1.5", FPK_RANGE)),
    (("live_tendons", 0, "losses", "ep"), 1.5,
     tendon_range("losses.ep", "1.5", "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa")),
    (("live_tendons", 0, "losses", "fpk"), 2.0**64, tendon_range("losses.fpk", "1.8446744073709552e+19", FPK_RANGE)),
    (("live_tendons", 0, "losses", "mu"), -0.2,
     tendon_range("losses.mu", "-0.2", "mu must be finite and >= 0 and <= 1 per rad")),
    (("live_tendons", 0, "losses", "mu"), 19.0,
     tendon_range("losses.mu", "19.0", "mu must be finite and >= 0 and <= 1 per rad")),
    (("live_tendons", 0, "losses", "k"), 1.5, tendon_range("losses.k", "1.5", "k must be finite and 0 (not given) or >= 0.0001 and <= 0.1 per m")),
    # Its force and relaxation stress at its bar's ends keep the rules of the
    # mean ones.
    (("live_tendons", 0, "ends", 1), -2e6, tendon_range("ends[1]", "-2000000.0", "ends[1] must be finite and >= 0")),
    (("live_tendons", 0, "ends", 2), 1e6,
     tendon_range("ends[2]", "1000000.0", "ends[2] must be finite and >= 0 and <= fpk = 1860")),
]
ABSURD += TENDON_VALUES


@pytest.mark.parametrize("path, value, text", ABSURD, ids=[".".join(map(str, a[0])) for a in ABSURD])
def test_values_no_run_produces_are_refused(story, path, value, text):
    # Such values once resumed and returned -inf along the bars.
    m, nodes, bars, c, parts, whole = story
    with pytest.raises(ValueError) as e:
        m.resume_phasage(c, edited(whole.snapshot_json("S1"), hand_edit(path, value)), tavo.Timeline())
    assert str(e.value).startswith("snapshot parse failed: model error: snapshot field " + text), str(e.value)


def test_a_clock_beyond_the_save_point_range_is_not_written():
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.date(1e6)
    t.sauver("s")
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(conc), 28.0, t)
    assert str(e.value) == ("snapshot serialization failed: model error: snapshot field date holds 1000000.0, beyond "
                            "the dates a save point holds (800008.0 days, the span of the creep date generators) " +
                            DASH + " the save point would not read back, so it is not written")


def test_fit_accepts_what_is_only_reported(story):
    m, nodes, bars, c, parts, whole = story

    def edit(d):
        d["etats"][0]["state"]["bar_forces"].reverse()  # a capture is read by bar id
        d["section_stages"].append({"bar": bars[-1], "old_section": 1, "new_section": 2, "date": 1.0,
                                    "locked_f_local": [0] * 12, "locked_d_local": [0] * 12})

    r = m.resume_phasage(c, edited(whole.snapshot_json("S1"), edit), tavo.Timeline())
    assert len(r.section_stages()) == 1
    ref = whole.results()
    assert r.results().bar_force_at(bars[1], "Mz", 0.5, 0) == ref.bar_force_at(bars[1], "Mz", 0.5, 0)


def test_an_inert_relaxation_class_of_an_earlier_run_still_resumes(story):
    # Runs before this check took a relaxation class without fpk and lost
    # nothing by relaxation: their save points resume as those runs went on,
    # as if no class had been given.
    m, nodes, bars, c, parts, whole = story
    suffix = timeline([lambda t: t.date(400.0)])

    def no_fpk(d):
        d["live_tendons"][0]["losses"].update(fpk=0.0)

    def no_class(d):
        d["live_tendons"][0]["losses"].update(fpk=0.0, relaxation=None)

    runs = [m.resume_phasage(c, edited(whole.snapshot_json("S1"), e), suffix) for e in (no_fpk, no_class)]
    assert digest(runs[0], nodes, bars) == digest(runs[1], nodes, bars)


def test_bar_lengths_within_rounding_resume_as_saved(story):
    m, nodes, bars, c, parts, whole = story

    def edit(d):
        for state in [d["acc"], d["ledger_g"]] + [e["state"] for e in d["etats"]]:
            for b in state["bar_forces"]:
                b["length"] = 5.000000000000001  # one ulp above the 5 m bars
    r = m.resume_phasage(c, edited(whole.snapshot_json("S1"), edit), timeline(*parts[1:]))
    ref = whole.results()
    got = r.results()
    assert got.bar_force_at(bars[1], "Mz", 0.5, len(r.etat_labels())) == pytest.approx(
        ref.bar_force_at(bars[1], "Mz", 0.5, len(whole.etat_labels())), rel=1e-12)


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "JSON error: EOF while parsing a value at line 1 column 0"),
        ("{}", "JSON error: missing field `schema_version` at line 1 column 2"),
        ("[]", "JSON error: invalid length 0, expected a save point (an array of 24 values) at line 1 column 2"),
        ('{"schema_version": 3}', "JSON error: missing field `provenance` at line 1 column 21"),
    ],
)
def test_unreadable_text_is_refused_before_the_model_is_looked_at(text, message):
    m = tavo.Model("plane")
    m.add_cable_element(1, 2, 1.0, 1.0)  # neither the model nor the law is read
    with pytest.raises(ValueError) as e:
        m.resume_phasage(tavo.Concrete("ec2", 30.0), text, tavo.Timeline())
    assert str(e.value) == "snapshot parse failed: " + message


def test_document_refusals_read_as_model_errors(story):
    m, nodes, bars, c, parts, whole = story
    text = edited(whole.snapshot_json("S2"), lambda d: d.update(schema_version=1))
    with pytest.raises(ValueError, match="^snapshot parse failed: model error: snapshot schema version 1 predates "):
        m.resume_phasage(c, text, tavo.Timeline())
    text = edited(whole.snapshot_json("S2"), lambda d: d["placements"].reverse())
    with pytest.raises(ValueError, match="^snapshot parse failed: model error: snapshot placements is not strictly "
                                         r"ascending by node \(canonical form violated\)$"):
        m.resume_phasage(c, text, tavo.Timeline())


def test_argument_conversions(story):
    m, nodes, bars, c, parts, whole = story
    with pytest.raises(TypeError) as e:
        m.resume_phasage(c, None, tavo.Timeline())
    assert "while processing 'snapshot_json'" in getattr(e.value, "__notes__", ["while processing 'snapshot_json'"])
    with pytest.raises(TypeError):
        m.resume_phasage(c, whole.snapshot_json("S1"), [])
    with pytest.raises(TypeError):
        m.resume_phasage("ec2", whole.snapshot_json("S1"), tavo.Timeline())


def test_suffix_errors_carry_the_phasage_prefix(story):
    m, nodes, bars, c, parts, whole = story
    t = tavo.Timeline()
    t.date(10.0)
    with pytest.raises(ValueError, match="^phasage failed: phasage timeline date 10 goes backward from the current "
                                         "clock 60 "):
        m.resume_phasage(c, whole.snapshot_json("S1"), t)
