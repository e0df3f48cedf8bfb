"""Construction phasing of a grillage: creep and shrinkage act through the
grillage's own DOFs (dz, rx, ry), so a deck drawn "grill" creeps as the same
deck drawn "spatiale" with its in-plane DOFs (dx, dy, rz) held at every node,
and a simply supported girder sags by 1 + r phi as the creep coefficient
says. A grillage carries no tendon, and says why."""
import math

import pytest

import tavo

E, NU, RHO = 34e9, 0.2, 2500.0
SPAN, PER, GAP = 20.0, 4, 3.0
SECTION = dict(sx=1.2, ix=0.08, iy=0.25, iz=0.9)
CROSS = dict(sx=0.6, ix=0.02, iy=0.05, iz=0.2)
DATES = (60.0, 200.0, 1000.0, 10000.0)


def law():
    # EC2 with shrinkage: the free shrinkage stretches nothing in a grillage.
    return tavo.Concrete("ec2", 40.0, rh=70.0, h0=400.0)


def deck(option, beta=0.0):
    """Two girders of two spans along X, GAP apart in Y, with a cross beam
    at every node; the girders rolled by beta. Returns (model, girder nodes
    [2][n], span bars as [span][girder bars], cross beams, supports per span
    {node: dofs})."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec, cross = m.add_section(**SECTION), m.add_section(**CROSS)
    n = 2 * PER + 1
    nodes = [[m.add_node(SPAN * i / PER, GAP * g, 0.0) for i in range(n)] for g in range(2)]
    spans = [[m.add_bar(nodes[g][i], nodes[g][i + 1], sec, mat, beta=beta) for g in range(2)
              for i in range(s * PER, (s + 1) * PER)] for s in range(2)]
    crosses = [m.add_bar(nodes[0][i], nodes[1][i], cross, mat) for i in range(n)]
    held = "dx dy rz " if option == "spatiale" else ""
    supports = [{}, {}]
    for g in range(2):
        for i in range(n):
            pier = i % PER == 0
            if not pier and not held:
                continue
            dofs = held + ("dz" if pier else "")
            if i == 0 and g == 0:
                dofs += " rx"
            supports[0 if i <= PER else 1][nodes[g][i]] = dofs.strip()
    for span in supports:
        for node, dofs in span.items():
            m.support(node, dofs)
    return m, nodes, spans, crosses, supports


def span_by_span(spans, crosses, supports):
    """Span 1 cast and loaded, span 2 cast onto it at 60 days and loaded,
    then creep to 10,000 days: the second span's continuity makes creep
    redistribute the first one's moments."""
    t = tavo.Timeline()
    for s in range(2):
        bars = spans[s] + crosses[s * PER + (s > 0):(s + 1) * PER + 1]
        t.activate(bars, list(supports[s]))
        pl = tavo.PhaseLoads()
        pl.self_weight(gz=-9.81)
        t.charg(pl)
        if s == 0:
            t.date(DATES[0])
    for d in DATES[1:]:
        t.date(d)
        t.etat(f"t{d:g}")
    return t


GRILL_DOFS = ("dz", "rx", "ry")
GRILL_FORCES = ("Tz", "Mx", "My")


def picture(res, case, nodes, bars):
    """The grillage's own displacements at every node and forces along
    every bar."""
    disp = [res.node_disp(n, d, case) for g in nodes for n in g for d in GRILL_DOFS]
    forces = [res.bar_force_at(b, c, xi, case) for b in bars for c in GRILL_FORCES for xi in (0.0, 0.5, 1.0)]
    return disp, forces


def assert_same(a, b, tol=1e-9):
    for got, want in zip(a, b):
        scale = max(abs(v) for v in want)
        assert max(abs(x - y) for x, y in zip(got, want)) <= tol * scale


@pytest.mark.parametrize("beta", [0.0, 0.4])
@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain"])
def test_span_by_span_grillage_creeps_as_the_held_spatial_deck(kernel, beta):
    # Rolled girders (iy != iz) bend about both local axes at once: their
    # creep curvatures turn the sections about a horizontal axis, which the
    # grillage keeps whole.
    runs = {}
    for option in ("grill", "spatiale"):
        m, nodes, spans, crosses, supports = deck(option, beta)
        p = m.solve_phasage(law(), 28.0, span_by_span(spans, crosses, supports), kernel)
        runs[option] = (p.results(), len(p.etat_labels()), nodes, spans[0] + spans[1] + crosses)
    (g, last, nodes, bars), (s, _, _, _) = runs["grill"], runs["spatiale"]
    assert_same(picture(g, last, nodes, bars), picture(s, last, nodes, bars))
    # Creep sags the deck further after closure, and moves moment onto the
    # pier that the first span did not have when it was loaded.
    mid = nodes[0][PER // 2]
    assert g.node_disp(mid, "dz", last) < g.node_disp(mid, "dz", 1) < 0.0
    # Hogging over the pier, against the sagging at mid-span.
    pier, sag = (g.bar_force_at(spans[0][i], "My", 1.0, last) for i in (PER - 1, PER // 2 - 1))
    assert pier * sag < 0.0 and abs(pier) > 0.1 * abs(sag)


def held_case(option):
    m, nodes, spans, crosses, supports = deck(option)
    lc = m.load_case("G")
    lc.self_weight(gz=-9.81)
    return m, nodes, spans[0] + spans[1] + crosses


@pytest.mark.parametrize("run", [
    lambda m: (m.solve_creep_phasing(law(), 28.0, list(DATES)), range(len(DATES))),
    lambda m: (m.solve_creep_phasing_auto(law(), 28.0, 3000.0), range(3)),
])
def test_creep_of_a_held_case_on_a_grillage_is_the_held_spatial_deck(run):
    (g, cases), nodes, bars = (lambda m, n, b: (run(m), n, b))(*held_case("grill"))
    (s, _), _, _ = (lambda m, n, b: (run(m), n, b))(*held_case("spatiale"))
    for c in cases:
        assert_same(picture(g, c, nodes, bars), picture(s, c, nodes, bars))
    mid = nodes[1][PER // 2]
    assert g.node_disp(mid, "dz", cases[-1]) < g.node_disp(mid, "dz", cases[0]) < 0.0


def test_a_simply_supported_grillage_girder_sags_by_one_plus_r_phi():
    """One girder on two bearings under its own weight: its forces never
    change, so every date multiplies the elastic sag by 1 + r phi(t, t0),
    whatever the kernel, and the free shrinkage bends nothing."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(**SECTION)
    nodes = [m.add_node(SPAN * i / PER, 0.0, 0.0) for i in range(PER + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(PER)]
    m.support(nodes[0], "dz rx")
    m.support(nodes[-1], "dz")
    q = RHO * 9.81 * SECTION["sx"]
    elastic = -5 * q * SPAN**4 / (384 * E * SECTION["iy"])
    c = law()
    for kernel in ("one_shot", "volterra"):
        t = tavo.Timeline()
        t.activate(bars, [nodes[0], nodes[-1]])
        pl = tavo.PhaseLoads()
        pl.self_weight(gz=-9.81)
        t.charg(pl)
        t.etat("elastic")
        for d in DATES:
            t.date(d)
            t.etat(f"t{d:g}")
        p = m.solve_phasage(c, 28.0, t, kernel)
        r = p.results()
        for k, d in enumerate((28.0,) + DATES):
            want = elastic * (1 + c.creep_strain_ratio() * c.creep_coefficient(d, 28.0))
            assert r.node_disp(nodes[PER // 2], "dz", k) == pytest.approx(want, rel=1e-9), (kernel, d)
            # Sagging is a negative My in a grillage (Z up).
            assert r.bar_force_at(bars[1], "My", 1.0, k) == pytest.approx(-q * SPAN**2 / 8, rel=1e-9)


@pytest.mark.parametrize("turn, refused", [("plan", False), ("vertical", True)])
def test_a_strain_imposed_on_a_rolled_grillage_girder(turn, refused):
    """kappa_y is w'' (the sections turn about -ey), kappa_z is v'' (about
    +ez): on a girder rolled by beta, kappa_z = kappa_y tan(beta) turns them
    about a horizontal axis only, which a grillage carries as the spatial
    deck with its in-plane DOFs held does; kappa_z = -kappa_y cot(beta)
    turns them about Z alone, which it has no DOF for."""
    beta, ky = 0.4, 1e-4
    kz = ky * math.tan(beta) if turn == "plan" else -ky / math.tan(beta)
    got = {}
    for option in ("grill", "spatiale"):
        m, nodes, spans, crosses, supports = deck(option, beta)
        lc = m.load_case("strain")
        lc.imposed_strain(spans[0][1], kappa_y=ky, kappa_z=kz)
        try:
            r = m.solve()
        except ValueError as e:
            got[option] = str(e)
            continue
        got[option] = picture(r, 0, nodes, spans[0] + spans[1] + crosses)
    if refused:
        assert got["grill"].startswith(f"analysis failed: model error: unsupported feature: imposed_strain on bar "
                                       f"{spans[0][1]} (case 1) has a non-zero rz component ("), got["grill"]
    else:
        assert_same(got["grill"], got["spatiale"])
        assert max(map(abs, got["grill"][0])) > 1e-6


def test_a_tendon_on_a_grillage_is_refused_saying_why():
    m, nodes, spans, crosses, supports = deck("grill")
    t = tavo.Timeline()
    t.activate(spans[0], list(supports[0]))
    t.prestress(tavo.Tendon(spans[0][0], 0.0, -0.4, 0.0, 5e6))
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(), 28.0, t)
    text = str(e.value)
    assert text.startswith(f"phasage failed: phasage tendon on bar {spans[0][0]} rejected: a \"grill\" model carries "
                           "no prestress: it keeps dz, rx and ry only"), text
    assert "\"spatiale\"" in text and "nodal force" not in text and "18446744073709551615" not in text


def _charged(m, node, bars, sup):
    loads = tavo.PhaseLoads()
    loads.nodal_force(node, fx=1e3)
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.charg(loads)
    return m.solve_phasage(law(), 28.0, t)


def _staged(m, node, bars, sup):
    s = tavo.Stage()
    s.activate_bars(bars)
    s.activate_supports(sup)
    s.nodal_force(node, fx=1e3)
    return m.solve_staged_construction([s])


@pytest.mark.parametrize("solve, prefix", [(_charged, "phasage failed: "),
                                           (_staged, "staged construction failed: ")])
def test_loads_of_an_analysis_step_are_named_without_a_case_number(solve, prefix):
    """A load refused inside a driver's own step lies in no load case of the
    user's: the message says so instead of printing the step's internal
    number."""
    m, nodes, spans, crosses, supports = deck("grill")
    with pytest.raises(ValueError) as e:
        solve(m, nodes[0][2], spans[0] + crosses[:PER + 1], list(supports[0]))
    text = str(e.value)
    assert text == (prefix + f"model error: unsupported feature: nodal force on node {nodes[0][2]} (in an analysis "
                    "step, in no load case) has a non-zero dx component (1000), which is inactive under Grill: a "
                    "grillage keeps dz, rx and ry only: give it as fz"), text
