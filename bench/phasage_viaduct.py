"""Segmental viaduct built span by span on falsework: 5 spans of 40 bars
(200 bars), 20 segments cast, loaded and prestressed at weekly intervals, the
falsework of each span struck when the span closes, then creep to 10000
days: about 100 phasing events.

Prints the run time against two baselines measured in the same run: one
linear static solve of the whole viaduct (the cost unit of an increment) and
the older staged-construction analysis over the same erection (which
re-factors the structure at every stage and has no time, prestress or
ledgers).

    PYTHONPATH=build/py python bench/phasage_viaduct.py
"""
import time

import tavo

SPANS, PER_SPAN, SEG = 5, 40, 10
SPAN_L = 40.0
E, A, I = 36e9, 6.5, 4.2
GAMMA = 25e3 * A  # N/m


def model():
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=8.0, iy=I, iz=I)
    n_bars = SPANS * PER_SPAN
    dx = SPAN_L / PER_SPAN
    nodes = [m.add_node(dx * i, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n_bars)]
    piers = [nodes[k * PER_SPAN] for k in range(SPANS + 1)]
    props = [nodes[i] for i in range(SEG, n_bars, SEG) if i % PER_SPAN]
    for k, n in enumerate(piers):
        m.support(n, "dx dy" if k == 0 else "dy")
    for n in props:
        m.support(n, "dy")
    return m, nodes, bars, piers, props


def timeline(nodes, bars, piers, props, save=False, tail=None):
    """The erection; with `save`, a SAUVER at each span closure; `tail` holds
    the creep dates after the erection (a separate timeline when given)."""
    t = tavo.Timeline()
    date = 28.0
    for g in range(len(bars) // SEG):
        seg = bars[g * SEG:(g + 1) * SEG]
        first, last = g * SEG, (g + 1) * SEG
        sups = [n for n in (nodes[first], nodes[last]) if n in piers or n in props]
        t.activate(seg, sups)
        pl = tavo.PhaseLoads()
        for b in seg:
            pl.bar_uniform(b, wy=-GAMMA)
        t.charg(pl)
        t.prestress_losses(tavo.Tendon(seg[SEG // 2], -1.0, -1.4, -1.0, 8e6), ep=195000.0, ap=5.6e-3, mu=0.19,
                           alpha=0.05, k=0.001, s=20.0, delta=0.006, relaxation="2", fpk=1860.0)
        if last % PER_SPAN == 0:
            span = last // PER_SPAN - 1
            struck = [n for n in props if span * PER_SPAN < nodes.index(n) < last]
            t.deactivate(supports=struck)
            t.etat(f"span {span + 1} closed")
        date += 7.0
        t.date(date)
        if save and last % PER_SPAN == 0:
            t.sauver(f"span {last // PER_SPAN}")
    rest = t if tail is None else tail
    for d in [200.0, 365.0, 500.0, 730.0, 1000.0, 1500.0, 2000.0, 3000.0, 5000.0, 7500.0, 10000.0]:
        rest.date(d)
    rest.etat("final")
    return t


def stages(nodes, bars, piers, props):
    out = []
    for g in range(len(bars) // SEG):
        seg = bars[g * SEG:(g + 1) * SEG]
        first, last = g * SEG, (g + 1) * SEG
        s = tavo.Stage()
        s.activate_bars(seg)
        s.activate_supports([n for n in (nodes[first], nodes[last]) if n in piers or n in props])
        for b in seg:
            s.bar_uniform(b, wy=-GAMMA)
        if last % PER_SPAN == 0:
            span = last // PER_SPAN - 1
            s.deactivate_supports([n for n in props if span * PER_SPAN < nodes.index(n) < last])
        out.append(s)
    return out


def best_of(f, n=3):
    best = float("inf")
    for _ in range(n):
        t0 = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t0)
    return best, out


def main():
    m, nodes, bars, piers, props = model()
    t = timeline(nodes, bars, piers, props)
    conc = tavo.Concrete("ec2", 40.0, rh=70.0, h0=600.0)

    full = m.load_case("G")
    for b in bars:
        full.bar_uniform(b, wy=-GAMMA)
    t_static, _ = best_of(m.solve)
    t_run, p = best_of(lambda: m.solve_phasage(conc, 28.0, t))
    t_kel, _ = best_of(lambda: m.solve_phasage(conc, 28.0, t, "kelvin_chain"), 1)
    st = stages(nodes, bars, piers, props)
    t_legacy, _ = best_of(lambda: m.solve_staged_construction(st))

    stamps = p.regime_stamps()
    r = p.results()
    last = len(p.etat_labels())
    mid = nodes[PER_SPAN // 2]
    print(f"viaduct: {len(bars)} bars, {t.event_count()} events, {len(stamps)} solved increments")
    print(f"mid-span 1 deflection at 10000 d: {r.node_disp(mid, 'dy', last) * 1e3:.2f} mm; "
          f"ledger note: {p.ledger_note() is not None}")
    print(f"linear static solve (whole viaduct):     {t_static * 1e3:8.2f} ms")
    print(f"phasage one_shot, {t.event_count()} events:          {t_run * 1e3:8.2f} ms"
          f"  = {t_run / t_static:6.1f} static solves ({t_run / len(stamps) / t_static:.2f} per increment)")
    print(f"phasage kelvin_chain (incl. fit):        {t_kel * 1e3:8.2f} ms")
    print(f"legacy staged construction, {len(st)} stages: {t_legacy * 1e3:8.2f} ms"
          f"  (phasage / legacy = {t_run / t_legacy:.2f})")

    # Save points at every span closure, and the creep tail resumed from the
    # last one: the resumed run must give the one-piece numbers bit for bit.
    tail = tavo.Timeline()
    saved = timeline(nodes, bars, piers, props, save=True, tail=tail)
    t_saved, ps = best_of(lambda: m.solve_phasage(conc, 28.0, saved))
    text = ps.snapshot_json(f"span {SPANS}")
    t_resume, pr = best_of(lambda: m.resume_phasage(conc, text, tail))
    same = pr.results().node_disp(mid, "dy", len(pr.etat_labels())) == r.node_disp(mid, "dy", last)
    print(f"with {SPANS} SAUVER save points (JSON written): {t_saved * 1e3:8.2f} ms"
          f"  (+{(t_saved - t_run) * 1e3:.2f} ms; last document {len(text) / 1e6:.2f} MB)")
    print(f"creep tail resumed from the last save point: {t_resume * 1e3:8.2f} ms; bit-identical: {same}")


if __name__ == "__main__":
    main()
