"""Activation and removal in both staged drivers (the timeline and the older
Stage list): loads that cannot reach the structure, bars that leave and come
back, supports installed before the bars that reach them, mechanisms, and
dates that are no number. Oracles: the same structure solved at once by
Model.solve, a cantilever after its strut is gone, equilibrium of the
reactions with the loads that stay on the structure."""
import math
import re

import pytest

import tavo

E, A, I = 30e9, 0.6, 0.05
L, H, P, Q = 10.0, 8.0, 100e3, 50e3
DOFS = ("dx", "dy", "rz")
MECHANISM = "phasage increment: the active structure is a mechanism at node "


def law():
    return tavo.Concrete("ceb90", 35.0)


def material_section(m):
    return m.add_material(E, nu=0.2, rho=2500.0), m.add_section(sx=A, ix=0.01, iy=I, iz=I)


def run(m, driver, stages):
    """Runs stages, each a dict of activate / deactivate (bars, supports)
    and nodal / uniform loads, through one driver (the Stage list, or the
    timeline under the linear or the second-order regime); the Results hold
    one case per stage."""
    if driver == "stage":
        out = []
        for s in stages:
            st = tavo.Stage()
            st.activate_bars(s.get("bars", []))
            st.activate_supports(s.get("sups", []))
            st.deactivate_bars(s.get("off", []))
            st.deactivate_supports(s.get("off_sups", []))
            for node, fy in s.get("nodal", []):
                st.nodal_force(node, fy=fy)
            for b in s.get("udl", []):
                st.bar_uniform(b, wy=-Q)
            out.append(st)
        return m.solve_staged_construction(out)
    t = tavo.Timeline()
    if driver == "second_order":
        t.set_regime("second_order")
    for k, s in enumerate(stages):
        if s.get("bars") or s.get("sups"):
            t.activate(s.get("bars", []), s.get("sups", []))
        if s.get("off") or s.get("off_sups"):
            t.deactivate(s.get("off", []), s.get("off_sups", []))
        if s.get("nodal") or s.get("udl"):
            pl = tavo.PhaseLoads()
            for node, fy in s.get("nodal", []):
                pl.nodal_force(node, fy=fy)
            for b in s.get("udl", []):
                pl.bar_uniform(b, wy=-Q)
            t.charg(pl)
        t.etat(str(k))
    return m.solve_phasage(law(), 28.0, t).results()


def refusal(m, driver, stages):
    with pytest.raises(ValueError) as e:
        run(m, driver, stages)
    prefix = "staged construction failed: " if driver == "stage" else "phasage failed: "
    assert str(e.value).startswith(prefix), str(e.value)
    return str(e.value)[len(prefix):]


DRIVERS = ["stage", "timeline"]


# ---------------------------------------------------------------- a strut removed and re-cast


def propped_cantilever(arms=(None, None)):
    """A cantilever root-tip in two bars, propped at its tip by a strut from a
    pinned foot, the strut on rigid arms `arms` (ecc_or, ecc_ex) if given.
    Returns (model, (root, mid, tip, foot), (beam bars, strut))."""
    m = tavo.Model("plane")
    mat, sec = material_section(m)
    root, mid, tip, foot = m.add_node(0, 0, 0), m.add_node(L / 2, 0, 0), m.add_node(L, 0, 0), m.add_node(L, -5, 0)
    beam = [m.add_bar(root, mid, sec, mat), m.add_bar(mid, tip, sec, mat)]
    strut = m.add_bar(foot, tip, sec, mat, ecc_or=arms[0], ecc_ex=arms[1])
    m.support(root, "dx dy rz")
    m.support(foot, "dx dy")
    return m, (root, mid, tip, foot), (beam, strut)


def solved_at_once(with_strut, fy, strut_udl=False):
    """The same structure built at once and loaded at the tip (and along the
    strut) by Model.solve."""
    m, (root, mid, tip, foot), (beam, strut) = propped_cantilever()
    if not with_strut:
        m = tavo.Model("plane")
        mat, sec = material_section(m)
        root, mid, tip = m.add_node(0, 0, 0), m.add_node(L / 2, 0, 0), m.add_node(L, 0, 0)
        m.add_bar(root, mid, sec, mat)
        m.add_bar(mid, tip, sec, mat)
        m.support(root, "dx dy rz")
    lc = m.load_case("P")
    lc.nodal_force(tip, fy=fy)
    if strut_udl:
        lc.bar_uniform(strut, wy=-Q)
    r = m.solve()
    return r, tip, (strut if with_strut else None)


@pytest.mark.parametrize("driver", DRIVERS)
def test_a_removed_strut_leaves_the_cantilever_and_a_recast_one_joins_stress_free(driver):
    m, (root, mid, tip, foot), (beam, strut) = propped_cantilever()
    r = run(m, driver, [
        {"bars": beam + [strut], "sups": [root, foot], "nodal": [(tip, -P)], "udl": [strut]},
        {"off": [strut]},
        {"bars": [strut]},
        {"nodal": [(tip, -P / 2)]},
    ])
    propped, _, s_id = solved_at_once(True, -P, strut_udl=True)
    assert r.node_disp(tip, "dy", 0) == pytest.approx(propped.node_disp(tip, "dy", 0), rel=1e-9)
    assert r.reaction(foot, "dy", 0) == pytest.approx(propped.reaction(foot, "dy", 0), rel=1e-9)
    assert r.bar_force_at(strut, "Mz", 0.5, 0) == pytest.approx(propped.bar_force_at(s_id, "Mz", 0.5, 0), rel=1e-9)
    # Without the strut (and the load along it) the cantilever carries the
    # tip load: its tip deflection and root reactions, nothing at the foot.
    cantilever, _, _ = solved_at_once(False, -P)
    assert r.node_disp(tip, "dy", 1) == pytest.approx(cantilever.node_disp(tip, "dy", 0), rel=1e-9)
    assert r.node_disp(tip, "dy", 1) == pytest.approx(-P * L**3 / (3 * E * I), rel=1e-6)
    for d in DOFS:
        assert r.reaction(foot, d, 1) == pytest.approx(0.0, abs=1e-9 * P)
    assert r.reaction(root, "dy", 1) == pytest.approx(P, rel=1e-12)
    assert r.reaction(root, "rz", 1) == pytest.approx(P * L, rel=1e-12)
    # The removed strut keeps the force it had when it left.
    assert r.bar_force_at(strut, "N", 0.5, 1) == pytest.approx(r.bar_force_at(strut, "N", 0.5, 0), rel=1e-12)
    # Re-cast, it carries nothing until the next load (nothing along its
    # span either), which then shares out as on the propped structure built
    # at once.
    for d in ("N", "Ty", "Mz"):
        for x in (0.0, 0.5, 1.0):
            assert r.bar_force_at(strut, d, x, 2) == 0.0
    half, _, _ = solved_at_once(True, -P / 2)
    assert r.bar_force_at(strut, "N", 0.5, 3) == pytest.approx(half.bar_force_at(s_id, "N", 0.5, 0), rel=1e-9)
    assert r.reaction(foot, "dy", 3) == pytest.approx(half.reaction(foot, "dy", 0), rel=1e-9)
    assert r.reaction(root, "dy", 3) == pytest.approx(P + half.reaction(root, "dy", 0), rel=1e-9)


@pytest.mark.parametrize("driver", DRIVERS)
def test_a_strut_on_rigid_arms_leaves_the_cantilever_it_propped(driver):
    # The strut's end forces come back to the nodes through its arms, with
    # their moments: what is left is the cantilever under its tip load alone
    # (superposition of the state with the strut and the release of its end
    # forces on the structure without it).
    arms = ((0.0, 0.4, 0.0), (-0.3, -0.5, 0.0))
    m, (root, mid, tip, foot), (beam, strut) = propped_cantilever(arms)
    r = run(m, driver, [
        {"bars": beam + [strut], "sups": [root, foot], "nodal": [(tip, -P)], "udl": [strut]},
        {"off": [strut]},
    ])
    at_once = propped_cantilever(arms)[0]
    lc = at_once.load_case("P")
    lc.nodal_force(tip, fy=-P)
    lc.bar_uniform(strut, wy=-Q)
    propped = at_once.solve()
    for n in (root, tip):
        for d in DOFS:
            assert r.node_disp(n, d, 0) == pytest.approx(propped.node_disp(n, d, 0), rel=1e-9, abs=1e-15)
    # The strut carried a moment through its arms: the tip turned and the
    # foot took a share of the load.
    assert abs(propped.reaction(foot, "dy", 0)) > 0.1 * P
    cantilever, _, _ = solved_at_once(False, -P)
    for d in DOFS:
        assert r.node_disp(tip, d, 1) == pytest.approx(cantilever.node_disp(tip, d, 0), rel=1e-9, abs=1e-15)
        assert r.reaction(foot, d, 1) == pytest.approx(0.0, abs=1e-9 * P)
    assert r.reaction(root, "dy", 1) == pytest.approx(P, rel=1e-9)
    assert r.reaction(root, "rz", 1) == pytest.approx(P * L, rel=1e-9)


def _skew_propped(with_strut=True):
    """A space cantilever rolled along an oblique line, propped at its tip by
    a rolled strut on oblique rigid arms from a pinned foot."""
    m = tavo.Model()
    mat, sec = material_section(m)
    root, mid, tip = m.add_node(0, 0, 0), m.add_node(5, 1, 0.5), m.add_node(10, 2, 1)
    beam = [m.add_bar(root, mid, sec, mat, beta=0.35), m.add_bar(mid, tip, sec, mat, beta=0.35)]
    m.support(root, "dx dy dz rx ry rz")
    if not with_strut:
        return m, (root, tip, None), beam, None
    foot = m.add_node(9, -1, -5)
    strut = m.add_bar(foot, tip, sec, mat, beta=0.6, ecc_or=(0.2, 0.3, 0.1), ecc_ex=(-0.3, -0.2, -0.4))
    m.support(foot, "dx dy dz")
    return m, (root, tip, foot), beam, strut


def test_an_oblique_strut_on_arms_removed_after_a_save_point_resumes_as_in_one_piece():
    # Loads on the propped frame, a save point, the strut removed, more load:
    # the resumed run is the one-piece run, and both are the bare cantilever
    # under the nodal loads (the strut's span load left with the strut).
    m, (root, tip, foot), beam, strut = _skew_propped()
    first = tavo.PhaseLoads()
    first.nodal_force(tip, fx=2e4, fy=-1e4, fz=-1e5, mx=3e3)
    first.bar_uniform(strut, wz=-4e4)
    later = tavo.PhaseLoads()
    later.nodal_force(tip, fz=-2e4)

    def rest(t):
        t.deactivate([strut], [])
        t.etat("removed")
        t.charg(later)
        t.etat("loaded")
        return t

    t = tavo.Timeline()
    t.activate(beam + [strut], [root, foot])
    t.charg(first)
    t.etat("propped")
    t.sauver("S")
    whole = m.solve_phasage(law(), 28.0, rest(t))
    resumed = m.resume_phasage(law(), whole.snapshot_json("S"), rest(tavo.Timeline()))
    bare, (b_root, b_tip, _), _, _ = _skew_propped(with_strut=False)
    bare.load_case("P").nodal_force(b_tip, fx=2e4, fy=-1e4, fz=-1.2e5, mx=3e3)
    ref = bare.solve()
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    a, b = whole.results(), resumed.results()
    ca, cb = len(whole.etat_labels()), len(resumed.etat_labels())
    for d in dofs:
        assert b.node_disp(tip, d, cb) == a.node_disp(tip, d, ca)
        assert b.reaction(root, d, cb) == a.reaction(root, d, ca)
        assert a.node_disp(tip, d, ca) == pytest.approx(ref.node_disp(b_tip, d), rel=1e-9, abs=1e-15)
        assert a.reaction(root, d, ca) == pytest.approx(ref.reaction(b_root, d), rel=1e-9, abs=1e-6)


@pytest.mark.parametrize("driver", DRIVERS)
def test_removing_every_bar_gives_the_reactions_back(driver):
    # The loads were on the structure; with the structure gone nothing is
    # left for the supports to carry.
    m, (root, mid, tip, foot), (beam, strut) = propped_cantilever()
    r = run(m, driver, [
        {"bars": beam + [strut], "sups": [root, foot], "nodal": [(tip, -P)], "udl": beam},
        {"off": beam + [strut]},
    ])
    assert r.reaction(root, "dy", 0) + r.reaction(foot, "dy", 0) == pytest.approx(P + Q * L, rel=1e-12)
    for n in (root, foot):
        for d in DOFS:
            assert r.reaction(n, d, 1) == pytest.approx(0.0, abs=1e-9 * P * L)


# ---------------------------------------------------------------- supports before the bars that reach them


def viaduct():
    """Three spans of 2L over two piers of height H clamped at their feet, the
    deck pinned at its first end and on a roller at its last. Returns (model,
    deck nodes, deck bars by span, feet, piers)."""
    m = tavo.Model("plane")
    mat, sec = material_section(m)
    deck = [m.add_node(L * i, 0, 0) for i in range(7)]
    spans = [[m.add_bar(deck[2 * s + k], deck[2 * s + k + 1], sec, mat) for k in range(2)] for s in range(3)]
    feet = [m.add_node(L * k, -H, 0) for k in (2, 4)]
    piers = [m.add_bar(feet[0], deck[2], sec, mat), m.add_bar(feet[1], deck[4], sec, mat)]
    m.support(deck[0], "dx dy")
    m.support(deck[6], "dy")
    for f in feet:
        m.support(f, "dx dy rz")
    return m, deck, spans, feet, piers


def states(r, m_nodes, bars, case):
    u = [r.node_disp(n, d, case) for n in m_nodes for d in DOFS]
    f = [r.bar_force_at(b, d, x, case) for b in bars for d in ("N", "Ty", "Mz") for x in (0.0, 1.0)]
    return u, f


@pytest.mark.parametrize("driver", DRIVERS)
def test_piers_and_bearings_installed_first_equal_the_structure_built_at_once(driver):
    m, deck, spans, feet, piers = viaduct()
    deck_bars = sum(spans, [])
    r = run(m, driver, [
        {"bars": piers, "sups": feet + [deck[0], deck[6]], "nodal": [(deck[2], -P)]},
        {"bars": deck_bars, "udl": deck_bars},
    ])
    # The bearings carry nothing until the deck reaches them.
    for d in DOFS:
        assert r.reaction(deck[0], d, 0) == 0.0 and r.reaction(deck[6], d, 0) == 0.0
    assert r.reaction(feet[0], "dy", 0) == pytest.approx(P, rel=1e-12)
    # The deck load on the complete structure is the load case of Model.solve.
    once, *_ = viaduct()
    lc = once.load_case("deck")
    for b in deck_bars:
        lc.bar_uniform(b, wy=-Q)
    ref = once.solve()
    nodes = deck + feet
    u, f = states(r, nodes, deck_bars + piers, 1)
    u0, f0 = states(r, nodes, deck_bars + piers, 0)
    ur, fr = states(ref, nodes, deck_bars + piers, 0)
    scale_u, scale_f = max(map(abs, ur)), max(map(abs, fr))
    assert [a - b for a, b in zip(u, u0)] == pytest.approx(ur, abs=1e-9 * scale_u)
    assert [a - b for a, b in zip(f, f0)] == pytest.approx(fr, abs=1e-9 * scale_f)
    total = sum(r.reaction(n, "dy", 1) for n in [deck[0], deck[6]] + feet)
    assert total == pytest.approx(P + 6 * Q * L, rel=1e-12)


@pytest.mark.parametrize("driver", DRIVERS)
def test_all_piers_first_equals_each_pier_with_its_span(driver):
    m, deck, spans, feet, piers = viaduct()
    piers_first = run(m, driver, [
        {"bars": piers, "sups": feet + [deck[0], deck[6]]},
        {"bars": spans[0], "udl": spans[0]},
        {"bars": spans[1], "udl": spans[1]},
        {"bars": spans[2], "udl": spans[2]},
    ])
    with_spans = run(m, driver, [
        {"bars": spans[0] + piers[:1], "sups": [deck[0], feet[0]], "udl": spans[0]},
        {"bars": spans[1] + piers[1:], "sups": [feet[1]], "udl": spans[1]},
        {"bars": spans[2], "sups": [deck[6]], "udl": spans[2]},
    ])
    nodes, bars = deck + feet, sum(spans, []) + piers
    a, b = states(piers_first, nodes, bars, 3), states(with_spans, nodes, bars, 2)
    assert a[0] == pytest.approx(b[0], rel=1e-9, abs=1e-12)
    assert a[1] == pytest.approx(b[1], rel=1e-9, abs=1e-6)


@pytest.mark.parametrize("driver", DRIVERS + ["second_order"])
@pytest.mark.parametrize(
    "stages, nodes, dofs",
    [
        # A deck span on one roller slides along it (named at the span's
        # first node).
        (lambda d, s, f, p: [{"bars": s[2], "sups": [d[6]], "udl": s[2]}], [4], "dx"),
        # A pier standing apart does not hold a span that no bearing reaches.
        (lambda d, s, f, p: [{"bars": p[:1], "sups": f[:1]}, {"bars": s[2], "udl": s[2]}], [4], "dx"),
        # A span pinned at one end only turns about the pin (named at the pin,
        # whose translations are held).
        (lambda d, s, f, p: [{"bars": s[0], "sups": [d[0]], "udl": s[0]}], [0], "rz"),
    ],
)
def test_mechanisms_name_their_node_and_dof(driver, stages, nodes, dofs):
    m, deck, spans, feet, piers = viaduct()
    text = refusal(m, driver, stages(deck, spans, feet, piers))
    named = "|".join(str(deck[k]) for k in nodes)
    assert re.match(re.escape(MECHANISM) + f"({named}), DOF ({dofs}) ", text), text


@pytest.mark.parametrize("driver", DRIVERS + ["second_order"])
def test_a_zero_frame_angle_holds_only_the_blocked_direction(driver):
    # Two bars on two rollers: nothing holds x. A rot_alpha of 0 builds no
    # support frame, so the rollers hold y only, as without the angle, and
    # the refusal names the same node and DOF.
    texts = []
    for alpha in (None, 0.0):
        m = tavo.Model("plane")
        mat, sec = material_section(m)
        n = [m.add_node(L * i, 0.0, 0.0) for i in range(3)]
        bars = [m.add_bar(n[i], n[i + 1], sec, mat) for i in range(2)]
        m.support(n[0], "dy", rot_alpha=alpha)
        m.support(n[2], "dy", rot_alpha=alpha)
        texts.append(refusal(m, driver, [{"bars": bars, "sups": [n[0], n[2]], "udl": bars}]))
    assert texts[1] == texts[0]
    assert texts[0].startswith(MECHANISM + f"{n[0]}, DOF dx "), texts[0]


# ---------------------------------------------------------------- loads that cannot reach the structure


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize(
    "stages, node",
    [
        # The far bearing is installed but the deck does not reach it yet.
        (lambda d, s, f, p: [{"bars": s[0] + p[:1], "sups": [d[0], f[0], d[6]], "nodal": [(d[6], -P)]}], 6),
        # Nothing is active yet.
        (lambda d, s, f, p: [{"nodal": [(d[1], -P)]}], 1),
        (lambda d, s, f, p: [{"sups": [d[0]], "nodal": [(d[0], -P)]}], 0),
    ],
)
def test_a_load_on_a_node_no_active_bar_reaches_is_refused(driver, stages, node):
    m, deck, spans, feet, piers = viaduct()
    text = refusal(m, driver, stages(deck, spans, feet, piers))
    assert text.startswith(f"phasage increment load targets node {deck[node]}, which no active bar reaches "), text


def test_a_weight_before_any_bar_records_no_step():
    m, deck, spans, feet, piers = viaduct()
    t = tavo.Timeline()
    pl = tavo.PhaseLoads()
    pl.self_weight(gy=-9.81, gz=0.0)
    t.charg(pl)
    t.activate(piers, feet)
    t.charg(pl)
    p = m.solve_phasage(law(), 28.0, t)
    assert p.regime_stamps() == [("charg", "linear")]


# ---------------------------------------------------------------- dates that are no number


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_a_date_that_is_no_number_is_refused(bad):
    m, deck, spans, feet, piers = viaduct()
    t = tavo.Timeline()
    t.activate(piers, feet)
    t.date(100.0)
    t.date(bad)
    t.date(50.0)
    word = {math.inf: "inf", -math.inf: "-inf"}.get(bad, "NaN")
    tail = " is not a finite number of days (the clock and the concrete ages need a real date)"
    with pytest.raises(ValueError, match="^" + re.escape("phasage failed: phasage date " + word + tail) + "$"):
        m.solve_phasage(law(), 28.0, t)
    for call, prefix in [(lambda: m.solve_phasage(law(), bad, tavo.Timeline()), "phasage failed: "),
                         (lambda: m.solve_phasage_chain(law(), bad, [tavo.Timeline()]), "phasage chain failed: "),
                         (lambda: m.solve_phasage_variants(law(), bad, tavo.Timeline(), [tavo.Timeline()]),
                          "phasage variants failed: ")]:
        with pytest.raises(ValueError, match="^" + re.escape(prefix + "phasage start date t0 " + word + tail) + "$"):
            call()
