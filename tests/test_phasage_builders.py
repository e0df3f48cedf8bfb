"""Timeline and Stage builders: words, conversions and copies; the older
staged-construction and creep-phasing analyses against hand results."""
import pytest

import tavo
from _builders import continuous_spans

E, A, I, L, Q = 30e9, 0.6, 0.05, 20.0, 50e3
DOF_WORDS = ", expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`"


def notes(exc):
    return getattr(exc, "__notes__", [])


# ---------------------------------------------------------------- Timeline


@pytest.mark.parametrize(
    "build, exc, text",
    [
        (lambda t: t.set_regime("Linear"), ValueError,
         "unknown analysis regime 'Linear' (expected 'linear', 'second_order' or 'corotational')"),
        (lambda t: t.jack(1, "dy", 0.1, "Absolu"), ValueError, "unknown jack mode 'Absolu' (expected absolu / relatif / fois)"),
        (lambda t: t.jack(1, "DQ", 0.1, "x"), ValueError, "unknown DOF 'DQ'" + DOF_WORDS),
        (lambda t: t.place_hinge(1, "middle"), ValueError, "unknown bar end 'middle' (expected 'origin' or 'extremity')"),
        (lambda t: t.close_hinge(1, "Orig"), ValueError, "unknown bar end 'Orig' (expected 'origin' or 'extremity')"),
        (lambda t: t.activate_placed(mode="x", rule="y"), ValueError,
         "unknown placement mode 'x' (expected 'rel' or 'abs')"),
        (lambda t: t.activate_placed(rule="rigid"), ValueError,
         "unknown repercussion rule 'rigid' (expected 'rigid_lever' or 'carrier_copy')"),
        (lambda t: t.tension_cables([(1, "H", 1.0)]), ValueError,
         "unknown tension order kind 'H' (expected 'l0', 'h', 't1' or 't2')"),
        (lambda t: t.tension_cables([(1, "bad", 1.0), (2, "h")]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        (lambda t: t.replace_support(1, "dz dq"), ValueError, "unknown DOF 'dq'" + DOF_WORDS),
        (lambda t: t.jack_reaction_to_zero(1, "uz"), ValueError, "unknown DOF 'uz'" + DOF_WORDS),
    ],
)
def test_timeline_word_errors_leave_it_unchanged(build, exc, text):
    t = tavo.Timeline()
    with pytest.raises(exc) as e:
        build(t)
    assert str(e.value) == text
    assert t.event_count() == 0


@pytest.mark.parametrize(
    "build, param",
    [
        (lambda t: t.activate(None), "bars"),
        (lambda t: t.activate("12"), "bars"),
        (lambda t: t.place_hinge(1, "middle", ry=1), "ry"),
        (lambda t: t.tension_cables([[1, "h", 1.0]]), "orders"),
        (lambda t: t.etat(None), "label"),
        (lambda t: t.charg([]), "loads"),
        (lambda t: t.splice(tavo.PhaseLoads()), "group"),
    ],
)
def test_timeline_conversion_errors_name_the_parameter(build, param):
    t = tavo.Timeline()
    with pytest.raises(TypeError) as e:
        build(t)
    if notes(e.value):
        assert f"while processing '{param}'" in notes(e.value)[0]
    assert t.event_count() == 0


def test_timeline_counts_copies_and_splices():
    t = tavo.Timeline()
    assert t.event_count() == 0
    t.activate()
    t.activate_placed(carrier=None)
    t.replace_support(3, " dz\tRX  ")
    t.replace_support(3, "")
    t.jack(1, "DZ", 0.01)
    t.prestress_losses(tavo.Tendon(1, 0, 0, 0, 1.0))
    t.tension_cables([])
    assert t.event_count() == 7
    with pytest.raises(RuntimeError, match="^Already mutably borrowed") as info:
        t.splice(t)
    assert info.value.__notes__ == ["while processing 'group'", "a timeline cannot be spliced into itself"]
    assert t.event_count() == 7
    g = tavo.Timeline()
    g.etat("a")
    t.splice(g)
    t.splice(tavo.Timeline())
    g.etat("b")
    assert t.event_count() == 8 and g.event_count() == 2
    with pytest.raises(ValueError, match="relaxation"):
        t.prestress_losses(tavo.Tendon(1, 0, 0, 0, 1.0), relaxation="class9")


def test_charg_copies_the_loads_at_call_time():
    m = tavo.Model("plane")
    mat = m.add_material(E)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, L)]
    b = m.add_bar(n[0], n[1], sec, mat)
    m.support(n[0], "dx dy")
    m.support(n[1], "dy")
    pl = tavo.PhaseLoads()
    pl.bar_uniform(b, wy=-Q)
    t = tavo.Timeline()
    t.activate([b], n)
    t.charg(pl)
    pl.bar_uniform(b, wy=-100 * Q)  # not in the event
    r = m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t).results()
    assert r.reaction(n[0], "dy", 0) == pytest.approx(Q * L / 2, rel=1e-12)


# ---------------------------------------------------------------- Stage


def test_stage_builder_conversions():
    s = tavo.Stage()
    s.activate_bars([1, 2])
    s.activate_bars([2, 3])
    s.support_disp(1)
    s.self_weight()
    s.bar_uniform(1, wy=1.0, local=True, projected=True)
    for call, param in [(lambda: s.activate_bars([1, -2]), "bars"), (lambda: s.activate_bars("12"), "bars"),
                        (lambda: s.dislocation(1, 0.5, [1.0, 2.0, 3.0]), "jump"),
                        (lambda: s.nodal_force(-1, fx=1.0), "node")]:
        with pytest.raises((TypeError, ValueError, OverflowError)) as e:
            call()
        if notes(e.value):
            assert f"while processing '{param}'" in notes(e.value)[0]


def beam(spans=2, per=4):
    return continuous_spans("plane", dict(E=E, nu=0.2), dict(sx=A, ix=0.01, iy=I, iz=I), L, per, spans,
                            "dx dy", "dy")


def stage(bars=(), sups=(), loads=(), off_bars=(), off_sups=()):
    s = tavo.Stage()
    s.activate_bars(list(bars))
    s.activate_supports(list(sups))
    s.deactivate_bars(list(off_bars))
    s.deactivate_supports(list(off_sups))
    for b in loads:
        s.bar_uniform(b, wy=-Q)
    return s


def test_staged_construction_span_by_span():
    m, nodes, bars, sup = beam()
    st = [stage(bars[:4], sup[:2], bars[:4]), stage(bars[4:], sup[2:], bars[4:]), stage(off_sups=[sup[2]])]
    r = m.solve_staged_construction(st)
    assert abs(r.bar_force_at(bars[3], "Mz", 1.0, 0)) < 1e-6 * Q * L * L
    assert abs(r.bar_force_at(bars[3], "Mz", 1.0, 1)) == pytest.approx(Q * L * L / 16, rel=1e-6)
    # Releasing C puts its reaction (3qL/8 of span 2's share) on the
    # structure: C shows zero, A + B carry everything.
    assert r.reaction(sup[2], "dy", 2) == 0.0
    assert r.reaction(sup[0], "dy", 2) + r.reaction(sup[1], "dy", 2) == pytest.approx(2 * Q * L, rel=1e-9)
    assert m.solve_staged_construction([]).__class__.__name__ == "Results"


MECHANISM = "phasage increment: the active structure is a mechanism at node "


@pytest.mark.parametrize(
    "stages, text",
    [
        (lambda b, s: [stage(b)], MECHANISM + "1, DOF dx "),
        # The held idle nodes of the other span do not hold this one.
        (lambda b, s: [stage(b[:4])], MECHANISM + "1, DOF dx "),
        (lambda b, s: [stage(b[:4], s[:2], [b[5]])], "model error: an analysis step (in no load case) references "
                                                     "missing bar 6"),
    ],
)
def test_staged_construction_refusals(stages, text):
    m, nodes, bars, sup = beam()
    with pytest.raises(ValueError) as e:
        m.solve_staged_construction(stages(bars, sup))
    assert str(e.value).startswith("staged construction failed: " + text), str(e.value)


# ---------------------------------------------------------------- creep phasing


def test_creep_phasing_of_a_determinate_beam():
    m, nodes, bars, sup = beam(spans=1, per=2)
    lc = m.load_case("G")
    for b in bars:
        lc.bar_uniform(b, wy=-Q)
    conc = tavo.Concrete("ceb90", 35.0)
    r = m.solve_creep_phasing(conc, 28.0, [28.0, 100.0, 1000.0])
    el = r.node_disp(nodes[1], "dy", 0)
    assert el == pytest.approx(-5 * Q * L**4 / (384 * E * I), rel=1e-9)
    for k, t in [(1, 100.0), (2, 1000.0)]:
        assert r.node_disp(nodes[1], "dy", k) == pytest.approx((1 + conc.creep_coefficient(t, 28.0)) * el, rel=1e-9)
    assert r.bar_force_at(bars[0], "Mz", 1.0, 2) == pytest.approx(r.bar_force_at(bars[0], "Mz", 1.0, 0), rel=1e-9)
    auto = m.solve_creep_phasing_auto(conc, 28.0, 1000.0)
    assert auto.node_disp(nodes[1], "dy", 0) != el
    with pytest.raises(ValueError, match="^date scheme must be 'construction' or 'aging', got 'FAST'$"):
        m.solve_creep_phasing_auto(conc, 28.0, 100.0, "FAST")
    with pytest.raises(ValueError, match=r"^creep phasing failed: phasage timeline date 10 goes backward from the "
                                         r"current clock 28 "):
        m.solve_creep_phasing_auto(conc, 28.0, 10.0)
    with pytest.raises(ValueError, match="^creep phasing failed: assembly error: unsupported: phasing: load case 1 "
                                         "out of range$"):
        m.solve_creep_phasing(conc, 28.0, [100.0], 1)
