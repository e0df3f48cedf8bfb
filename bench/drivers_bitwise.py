"""Bit-for-bit comparison of two builds' results in the drivers that need a
stiff structure beyond linear statics: modal analysis and response spectra,
time history, buckling, second order and its bisection, influence lines,
uplift, both staged drivers and the analyses about a saved tangent, on
structures held in every way a structure is held (rigid supports in and out
of a support frame, elastic and coupled springs, a Winkler bed, unilateral
bearings), on a space frame of bars released at their ends (their released
rotations and bending modes unknowns of the eigenproblems, beam-columns
free to turn there in second order), on trusses pinned at every joint and a
bar held at both ends, a history of a truss whose joint turns nothing holds
(bench/truss_modes.py's), plus the refusal texts of structures that are not held. Same
usage as results_bitwise.py, whose comparison it shares:

    PYTHONPATH=/path/to/main/build/py python bench/drivers_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/drivers_bitwise.py dump mine.pkl
    python bench/drivers_bitwise.py compare main.pkl mine.pkl
"""
import pickle

import tavo
import truss_modes
from results_bitwise import dump, main, moves_mass, val


def viaduct(bearing="dy", unilateral=False):
    """Three spans of 20 m over two clamped piers, the deck pinned at its
    first end; the last bearing holds `bearing` (unilateral on request)."""
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.6, ix=0.01, iy=0.05, iz=0.05)
    deck = [m.add_node(5.0 * i, 0.0, 0.0) for i in range(13)]
    bars = [m.add_bar(deck[i], deck[i + 1], sec, mat) for i in range(12)]
    feet = [m.add_node(x, -8.0, 0.0) for x in (20.0, 40.0)]
    piers = [m.add_bar(feet[0], deck[4], sec, mat), m.add_bar(feet[1], deck[8], sec, mat)]
    m.support(deck[0], "dx dy")
    if unilateral:
        m.unilateral_support(deck[12], bearing)
    else:
        m.support(deck[12], bearing)
    for f in feet:
        m.support(f, "dx dy rz")
    g = m.load_case("G")
    for b in bars:
        g.bar_uniform(b, wy=-150e3)
    p = m.load_case("P")
    p.nodal_force(deck[12], fx=-3e6, fy=-1e5)
    for n in deck[1:12]:
        p.nodal_force(n, fx=-2e5)
    return m, deck, bars + piers, feet


def grill():
    """A skew grillage on turned, elastic and coupled supports."""
    m = tavo.Model("grill")
    mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.08, iz=0.0)
    nodes = [[m.add_node(6.0 * i + 1.5 * j, 4.0 * j, 0.0) for i in range(4)] for j in range(3)]
    bars = [m.add_bar(row[i], row[i + 1], sec, mat) for row in nodes for i in range(3)]
    bars += [m.add_bar(nodes[j][i], nodes[j + 1][i], sec, mat) for j in range(2) for i in range(4)]
    m.support(nodes[0][0], "dz rx", rot_alpha=0.4)
    m.support(nodes[2][0], "dz")
    m.elastic_support(nodes[0][3], kz=5e8, krx=1e7, rot_alpha=-0.2)
    k = [0.0] * 21
    k[11], k[12], k[15] = 8e8, 2e6, 3e7  # dz, dz-rx coupling, rx (column-packed lower triangle)
    m.elastic_full_support(nodes[2][3], k)
    lc = m.load_case("Q")
    lc.self_weight(gz=-9.81)
    lc.nodal_force(nodes[1][1], fz=-2e5, mx=3e4)
    return m, sum(nodes, []), bars


def bedded_frame():
    """A spatial frame whose footing beam lies on a Winkler bed alone."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E=30e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.04, iz=0.03)
    base = [m.add_node(4.0 * i, 0.0, 0.0) for i in range(5)]
    top = [m.add_node(4.0 * i, 0.0, 5.0) for i in (0, 4)]
    bars = [m.add_bar(base[i], base[i + 1], sec, mat) for i in range(4)]
    for b in bars:
        m.bar_soil(b, kfx=2e7, kfy=3e7, kfz=5e7, kmx=1e6)
    bars += [m.add_bar(base[0], top[0], sec, mat), m.add_bar(base[4], top[1], sec, mat),
             m.add_bar(top[0], top[1], sec, mat)]
    lc = m.load_case("Q")
    lc.nodal_force(top[0], fx=4e4, fz=-2e5)
    lc.nodal_force(top[1], fy=1e4, fz=-2e5)
    return m, base + top, bars


def released_frame():
    """A space frame of released bars: a cantilever column braced at its
    head by a strut pinned at both ends (both planes), a beam pinned to the
    head and released about one axis at its far end on a bed, a tapered
    propped column released at its head, loads inside the released bars
    (across them, an imposed curvature) and compression in every column."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E=2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=5e-3, ix=2e-6, iy=3e-6, iz=2e-6, sy=2e-3, sz=2e-3)
    bedded = m.add_section(sx=5e-3, ix=2e-6, iy=3e-6, iz=2e-6)
    taper = m.add_section_var_lin(dict(sx=5e-3, ix=2e-6, iy=3e-6, iz=2e-6), dict(sx=8e-3, ix=4e-6, iy=6e-6, iz=4e-6),
                                  "y")
    foot, head, wall = m.add_node(0, 0, 0), m.add_node(0, 0, 5), m.add_node(4, 0, 5)
    far, prop_foot, prop_head = m.add_node(0, 6, 5), m.add_node(3, 6, 0), m.add_node(3, 6, 5)
    both = dict(ry_or=True, rz_or=True, ry_ex=True, rz_ex=True)
    bars = [m.add_bar(foot, head, sec, mat), m.add_bar(head, wall, sec, mat, **both),
            m.add_bar(head, far, bedded, mat, ry_or=True, rz_or=True, rz_ex=True),
            m.add_bar(prop_foot, prop_head, taper, mat, ry_ex=True, rz_ex=True, beta=0.3)]
    m.bar_soil(bars[2], kfy=1e5)
    m.support(foot, "dx dy dz rx ry rz")
    m.support(wall, "dx dy dz rx ry rz")
    m.support(far, "dx dz rx rz")
    m.support(prop_foot, "dx dy dz rx ry rz")
    m.support(prop_head, "dx dy rx ry rz", rot_alpha=0.4)
    lc = m.load_case("Q")
    lc.nodal_force(head, fz=-3e4, fx=2e3)
    lc.nodal_force(prop_head, fz=-2e4)
    lc.bar_uniform(bars[1], wz=-2e3)
    lc.bar_concentrated(bars[2], 0.4, fz=-5e3, fx=1e3)
    lc.imposed_strain_linear(bars[3], 0.1, 0.8, (0.0, 0.0, 1e-4, -2e-4), (0.0, 0.0, -5e-5, 1e-4))
    return m, [foot, head, wall, far, prop_foot, prop_head], bars


def pinned_truss(space=False):
    """A truss every bar of which is pinned at both ends, its joints' rotations
    held by no bar (left out of the equations): a plane Warren truss, or in
    space two of them braced into a box, whose joints their bars' torsion
    alone ties to one another."""
    m = tavo.Model("spatiale" if space else "plane")
    mat = m.add_material(E=2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=2e-3, ix=4e-6, iy=2e-6, iz=2e-6)
    pins = dict(ry_or=True, rz_or=True, ry_ex=True, rz_ex=True) if space else dict(rz_or=True, rz_ex=True)
    sides = (0.0, 2.0) if space else (0.0,)
    at = lambda x, y, z: (x, z, y) if not space else (x, y, z)  # noqa: E731  (plane: height along y)
    bottom = [[m.add_node(*at(3.0 * i, w, 0.0)) for i in range(4)] for w in sides]
    top = [[m.add_node(*at(3.0 * i + 1.5, w, 2.5)) for i in range(3)] for w in sides]
    bars = []
    for b, t in zip(bottom, top):
        for i in range(3):
            bars += [m.add_bar(b[i], b[i + 1], sec, mat, **pins), m.add_bar(b[i], t[i], sec, mat, **pins),
                     m.add_bar(t[i], b[i + 1], sec, mat, **pins)]
        bars += [m.add_bar(t[i], t[i + 1], sec, mat, **pins) for i in range(2)]
    if space:
        for row in (bottom, top):
            for i in range(len(row[0])):
                bars.append(m.add_bar(row[0][i], row[1][i], sec, mat, **pins))
                if i + 1 < len(row[0]):
                    bars.append(m.add_bar(row[0][i], row[1][i + 1], sec, mat, **pins))
        for i in (0, 2):
            bars.append(m.add_bar(bottom[0][i + (i == 2)], top[1][i], sec, mat, **pins))
    m.support(bottom[0][0], "dx dy dz" if space else "dx dy")
    m.support(bottom[0][-1], "dy dz" if space else "dy")
    if space:
        m.support(bottom[1][0], "dx dz")
        m.support(bottom[1][-1], "dz")
    lc = m.load_case("Q")
    for row in top:
        for n in row:
            lc.nodal_force(n, **({"fz": -1e4} if space else {"fy": -1e4}))
    nodes = sum(bottom, []) + sum(top, [])
    return m, nodes, bars


def held_everywhere():
    """A bar clamped at both ends under a uniform load, heated: nothing free."""
    m = tavo.Model("plane")
    mat = m.add_material(E=2.1e11, nu=0.3, rho=7850.0, alpha_temp=1.2e-5)
    sec = m.add_section(sx=5e-3, ix=1e-6, iy=8e-6, iz=8e-5)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(6.0, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.support(b, "dx dy rz")
    lc = m.load_case("Q")
    lc.bar_uniform(bar, wy=-1e4)
    lc.thermal(bar, dt=30.0)
    return m, [a, b], [bar]


def modal_values(mr):
    if isinstance(mr, str):
        return mr
    out = list(mr.frequencies())
    for i in range(min(3, mr.n_modes())):
        out += mr.mode_shape(i)
    for d in (0, 1, 2):
        if not moves_mass(mr, d):
            out.append(f"no mass along {d}")
            continue
        out += mr.participation(d)
        spectrum = tavo.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
        rs = val(lambda: mr.response_spectrum(d, spectrum))
        out += [rs] if isinstance(rs, str) else [rs[0]] + rs[1] + rs[2]
    return out


def held_drivers(m, nodes, bars):
    """Statics, modes, spectra, buckling, second order and bisection."""
    return {
        "solve": val(lambda: dump(m.solve(), nodes, bars, 1)),
        "modal_frequencies": val(m.modal_frequencies),
        "modal": modal_values(val(m.modal_analysis)),
        "buckling": val(lambda: m.buckling_loads(0)),
        "second_order": val(lambda: dump(m.solve_second_order(0).results(), nodes, bars, 1)),
        "bisection": [val(lambda: m.buckling_lambda_bisection(0))],
    }


def dump_all(path):
    m, deck, bars, feet = viaduct()
    nodes = deck + feet
    out = {"viaduct": held_drivers(m, nodes, bars), "grill": held_drivers(*grill()),
           "bedded_frame": held_drivers(*bedded_frame()), "pinned_truss": held_drivers(*pinned_truss()),
           "space_truss": held_drivers(*pinned_truss(space=True)), "held_everywhere": held_drivers(*held_everywhere())}
    mr, nodes_r, bars_r = released_frame()
    r = out["released_frame"] = held_drivers(mr, nodes_r, bars_r)
    tangent_r = mr.tangent_of_case(mr.solve(), 0)
    add = tavo.PhaseLoads()
    add.nodal_force(nodes_r[1], fz=-1e5)
    r["on_state"] = val(lambda: mr.modal_frequencies_on_state(tangent_r))
    r["buckling_on_state"] = val(lambda: mr.buckling_on_state(tangent_r, add))
    # The drivers that the viaduct alone exercises.
    d = out["viaduct"]
    d["influence"] = val(lambda: [
        m.influence_line("reaction", deck, load_comp=1, node=deck[4], comp=1).il_at(5.0 * i + 1.0) for i in range(12)])
    force = val(lambda: m.seismic_force(0, [0.0, 1.0, -0.5, 0.25, 0.0, -0.3, 0.1]))
    d["time_history"] = val(lambda: sum(m.time_history(0.01, force, rayleigh=(0.1, 0.001))[0], []))
    # Every history a run keeps, the forces of every bar along it, and a
    # harmonic force's rows, read as the lists of rows they are.
    hist = val(lambda: m.time_history(0.01, force, rayleigh=(0.1, 0.001)))
    d["time_history_all"] = val(lambda: [sum(hist[k], []) for k in range(3)] + [list(hist[3])])
    d["bar_force_history"] = val(lambda: [sum(m.bar_force_history(hist[0], b), []) for b in bars])
    d["harmonic_force"] = val(lambda: sum(m.harmonic_force(deck[6], 1, 1e5, 3.0, 0.01, 20), []))
    tangent = m.tangent_of_case(m.solve(), 0)
    d["on_state"] = val(lambda: m.modal_frequencies_on_state(tangent))
    d["influence_about"] = val(lambda: [
        m.influence_line_about(tangent, "reaction", deck, load_comp=1, node=deck[8], comp=1).il_at(5.0 * i + 2.5)
        for i in range(12)])
    d["dynamics"] = _dynamics(m, deck, feet, tangent)
    out["grill"]["nodal masses"] = val(lambda: _frameless_masses(*grill()))
    mu, deck_u, bars_u, feet_u = viaduct(unilateral=True)
    d["uplift"] = val(lambda: dump(mu.solve_uplift(), deck_u + feet_u, bars_u, 2))
    d["timeline"] = val(lambda: dump(_timeline(m, deck, bars, feet), nodes, bars, 3))
    d["stages"] = val(lambda: dump(_stages(m, deck, bars, feet), nodes, bars, 3))
    # Structures that are not held: their refusal texts.
    refusals = {}
    for label, ms in (("sliding", _deck(("dy", "dy", "dy", "dy"))), ("hinged", _deck(("dx dy", None, None, "dy"), 5))):
        refusals[label] = [val(ms.solve), val(ms.modal_frequencies), val(lambda: ms.buckling_loads(0)),
                           val(lambda: ms.solve_second_order(0)), val(lambda: ms.buckling_lambda_bisection(0)),
                           val(lambda: ms.time_history(0.01, ms.seismic_force(1, [0.0, 1.0, 0.0])))]
    out["refusals"] = refusals
    # Joint turns nothing holds, over many equations: the mass's low-rank
    # term in a history's solves (the first acceleration with M, each step
    # with Keff).
    mt = truss_modes.truss(10, 3, rotations="none")
    out["free turns"] = {"time_history": val(lambda: _histories(
        mt.time_history(0.01, mt.seismic_force(1, [0.3, 1.0, -0.5, 0.25]), rayleigh=(0.1, 1e-3))))}
    with open(path, "wb") as f:
        pickle.dump(out, f)
    print(f"{len(out)} groups")


def _histories(h):
    return sum(h[0], []) + sum(h[1], []) + sum(h[2], []) + h[3]


def _dynamics(m, deck, feet, tangent):
    """The dynamic drivers beyond the seismic history: nodal masses and
    blocks in the modes, the other schemes, a start from a displaced shape,
    the harmonic and moving loads and the resonance sweep."""
    lumped = [(n, [4e3 * (1 + i % 3), 4e3, 0.0, 0.0, 0.0, 50.0 * i]) for i, n in enumerate(deck[1:-1])]
    block = [[0.0] * 6 for _ in range(6)]
    block[0][0], block[1][1], block[5][5], block[0][5], block[5][0] = 8e3, 8e3, 2e3, 1e3, 1e3
    path = [(n, 5.0 * i) for i, n in enumerate(deck)]
    n = len(m.seismic_force(0, [1.0])[0])
    u0 = [1e-4 * ((-1) ** i) for i in range(n)]
    quake = m.seismic_force(1, [0.0, 0.5, 1.0, -0.2, 0.3, 0.0, -0.4, 0.1])
    return {
        "modal lumped": modal_values(val(lambda: m.modal_analysis(lumped))),
        "modal blocks": modal_values(val(lambda: m.modal_analysis_full([(deck[5], block), (feet[0], block)]))),
        "on state lumped": modal_values(val(lambda: m.modal_analysis_on_state(tangent, lumped))),
        "linear": val(lambda: _histories(m.time_history(1e-4, quake, scheme="linear"))),
        "hht": val(lambda: _histories(m.time_history(0.01, quake, u0=u0, v0=u0, rayleigh=(0.3, 1e-3),
                                                      scheme="hht", alpha=-0.2))),
        "harmonic": val(lambda: _histories(m.time_history(0.01, m.harmonic_force(deck[6], 1, 1e5, 12.0, 0.01, 40)))),
        "convoy": val(lambda: _histories(m.time_history(
            0.01, m.moving_convoy_force(path, [(0.0, -1e5), (-4.0, -1e5)], [(-10.0, 6.0, -3e5)], 30.0, 1, 0.0,
                                        0.01, 60), rayleigh=(0.0, 2e-3)))),
        "sweep": val(lambda: m.hslm_resonance_sweep(path, [(-18.0 * i, -2e5) for i in range(5)], [], 1, 10,
                                                    [30.0, 60.0, 90.0], rayleigh=(0.0, 1e-3),
                                                    nsteps_per_crossing=200)),
    }


def _frameless_masses(m, nodes, bars):
    """Nodal masses on the grillage's nodes without a support frame, and its
    history under a vertical ground motion and a harmonic force (turned
    supports, no nodal mass)."""
    lumped = [(n, [0.0, 0.0, 6e3, 300.0, 200.0, 0.0]) for n in nodes[4:8]]
    quake = m.seismic_force(2, [0.0, 1.0, -0.5, 0.25, 0.0, -0.3, 0.1])
    return (modal_values(m.modal_analysis(lumped)) + _histories(m.time_history(0.01, quake, rayleigh=(0.1, 1e-3)))
            + _histories(m.time_history(0.01, m.harmonic_force(nodes[5], 2, 1e5, 12.0, 0.01, 30))))


def _deck(bearings, hinge=None):
    """The viaduct's deck alone on `bearings` at its ends and above its piers
    (None: no bearing), a hinge at the end of bar `hinge`: on rollers alone
    nothing holds it along itself; pinned and on a roller, a hinge between
    makes it fold."""
    s = tavo.Model("plane")
    mat = s.add_material(E=35e9, nu=0.2, rho=2500.0)
    sec = s.add_section(sx=0.6, ix=0.01, iy=0.05, iz=0.05)
    nodes = [s.add_node(5.0 * i, 0.0, 0.0) for i in range(13)]
    bars = [s.add_bar(nodes[i], nodes[i + 1], sec, mat, rz_ex=i == hinge) for i in range(12)]
    for n, dofs in zip((nodes[0], nodes[4], nodes[8], nodes[12]), bearings):
        if dofs:
            s.support(n, dofs)
    lc = s.load_case("G")
    lc.nodal_force(nodes[12], fx=-1e6)
    for b in bars:
        lc.bar_uniform(b, wy=-150e3)
    return s


def _timeline(m, deck, bars, feet):
    law = tavo.Concrete("ceb90", 35.0)
    t = tavo.Timeline()
    t.activate(bars[12:], feet)
    t.etat("piers")
    t.activate(bars[:8], [deck[0]])
    pl = tavo.PhaseLoads()
    for b in bars[:8]:
        pl.bar_uniform(b, wy=-150e3)
    t.charg(pl)
    t.etat("two spans")
    t.activate(bars[8:12], [deck[12]])
    t.date(100.0)
    t.etat("closed")
    return m.solve_phasage(law, 28.0, t).results()


def _stages(m, deck, bars, feet):
    stages = []
    for act, sups in ((bars[12:], feet), (bars[:8], [deck[0]]), (bars[8:12], [deck[12]])):
        st = tavo.Stage()
        st.activate_bars(act)
        st.activate_supports(sups)
        for b in act:
            st.bar_uniform(b, wy=-150e3)
        stages.append(st)
    return m.solve_staged_construction(stages)


if __name__ == "__main__":
    main(dump_all, __doc__)
