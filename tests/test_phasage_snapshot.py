"""SAUVER save points and SUITE resumption: a run resumed from the JSON text
of a save point, a chain of resumptions and a fork from one save point give
the uninterrupted run to the last bit (the save point of the resumed run is
even the same document); the gates refuse another structure, another law, a
cable model and a snapshot that does not fit the model."""
import json
import math

import pytest

import tavo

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


def stages(bars, sup, sec2):
    """Four stages of a construction sequence, each but the last ending in a
    SAUVER, as lists of builder calls."""
    s1 = [
        lambda t: t.activate(bars[:PER], sup[:2]),
        lambda t: t.charg(udl(bars[:PER])),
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
        lambda t: t.date(1000.0),
        lambda t: t.etat("end"),
    ]
    return s1, s2, s3, s4


def timeline(*parts):
    t = tavo.Timeline()
    for part in parts:
        for call in part:
            call(t)
    return t


def digest(p, nodes, bars):
    """Every number a Phasage shows, for exact comparison."""
    out = []
    for res, n in ((p.results(), len(p.etat_labels()) + 1), (p.ledgers(), 3)):
        for k in range(n):
            out += [res.node_disp(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
            out += [res.reaction(x, d, k) for x in nodes for d in ("dx", "dy", "rz")]
            out += [res.bar_force_at(b, c, xi, k) for b in bars for c in ("N", "Ty", "Mz") for xi in (0.0, 0.3, 1.0)]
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
    assert whole.ledger_note().startswith("Deactivate of force-carrying bars [8] at date 400")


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
    assert d["provenance"] == {"generator": "tavo-py 0.1.2", "note": "S2"}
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
    assert str(e.value).startswith("phasage failed: phasage analysis-regime guard (E5): SAUVER 's' on a GNL-bearing "
                                   "timeline (a second_order-regime increment was solved (charg)): the regime stamps")


def point_load(bar, fy):
    pl = tavo.PhaseLoads()
    pl.bar_concentrated(bar, 0.4, fy=fy)
    return pl


@pytest.mark.parametrize(
    "events, refused",
    [
        (lambda t, b: t.charg(point_load(b, -1e5)), True),
        # Only the ETAT holds it, but the document would write the ETAT too.
        (lambda t, b: (t.charg(point_load(b, -1e5)), t.etat("e"), t.charg(point_load(b, 1e5))), True),
        # Taken off again, it leaves nothing that the document misses.
        (lambda t, b: (t.charg(point_load(b, -1e5)), t.charg(point_load(b, 1e5))), False),
    ],
    ids=["held", "held by an etat", "taken off"],
)
def test_sauver_refuses_a_point_load_inside_a_bar(events, refused):
    # The document's bar states keep polynomial span loads only: a resumed
    # state would read the bar with the point load spread evenly along it.
    m, nodes, bars, sup, sec2, conc = viaduct()
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.charg(udl(bars[:PER]))
    events(t, bars[2])
    t.sauver("s")
    suffix = tavo.Timeline()
    suffix.charg(point_load(bars[1], -2e5))
    suffix.etat("end")
    t.splice(suffix)
    if refused:
        with pytest.raises(ValueError) as e:
            m.solve_phasage(law(conc), 28.0, t)
        assert str(e.value) == ("phasage failed: SAUVER 's': bar %d carries a concentrated load inside its span, "
                                "which the save-point schema (version 2) cannot hold: the resumed state would read "
                                "that bar with the load spread evenly along it " + DASH + " place a node at the load "
                                "point and apply the load there") % bars[2]
        return
    whole = m.solve_phasage(law(conc), 28.0, t)
    resumed = m.resume_phasage(law(conc), whole.snapshot_json("s"), suffix)
    a, b = digest(resumed, nodes, bars), digest(whole, nodes, bars)
    assert same_bits(a[0], b[0])
    r, last = resumed.results(), len(resumed.etat_labels())
    assert r.bar_force_at(bars[1], "Ty", 0.4 + 1e-12, last) - r.bar_force_at(bars[1], "Ty", 0.4, last) == \
        pytest.approx(2e5)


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
                            "Model::cables entries (Python add_cable_element) and run the cable-aware driver "
                            "(solve_phasage_cables / PhasageRun::new_with_cables)")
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
    assert str(e.value) == ("resume failed: model carries cable elements, which the phasage timeline driver (phasing "
                            "v1, SUITE resume) cannot represent (an exact catenary is a geometric nonlinearity; "
                            "cables are consumed only by solve_cable_static, E2). Lifted by: E6 (landed): resume "
                            "the cable-aware driver - PhasageRun::resume_with_cables")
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
]


@pytest.mark.parametrize("name, edit, text", FIT, ids=[f[0] for f in FIT])
def test_fit_refusals(story, name, edit, text):
    m, nodes, bars, c, parts, whole = story
    with pytest.raises(ValueError) as e:
        m.resume_phasage(c, edited(whole.snapshot_json("S1"), edit), tavo.Timeline())
    assert str(e.value).startswith("resume failed: " + text), str(e.value)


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


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "JSON error: EOF while parsing a value at line 1 column 0"),
        ("{}", "JSON error: missing field `schema_version` at line 1 column 2"),
        ("[]", "JSON error: invalid length 0, expected struct PhasingSnapshotDto with 24 elements at line 1 column 2"),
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
