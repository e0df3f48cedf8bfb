"""Tendons no structure can carry, refused with the field and its range:
where the script gives them (Timeline.prestress_losses), where the run meets
the structure (an eccentricity beyond the structure, a steel area beyond the
section) and where a loss would take more than the tendon's force. Values
inside the ranges still give the closed-form answers."""
import math

import pytest

import tavo

E, A, I, L = 35e9, 0.6, 0.05, 20.0
P = 1.8e6
STEEL = dict(p0=P, ep=195000.0, ap=1.4e-3, relaxation="2", sigma_pi=1395.0, fpk=1860.0)
LAW = tavo.Concrete("ec2", 35.0)


def beam():
    """A simply supported plane beam of one bar, free to shorten."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy")
    m.support(b, "dy")
    return m, bar, a, b


def run(e_mid=-0.2, force=P, then=(), **losses):
    """Tensions one tendon with the STEEL values (updated by `losses`), then
    the calls `then`; the Phasage, the model, the bar and its end nodes."""
    m, bar, a, b = beam()
    t = tavo.Timeline()
    t.activate([bar], [a, b])
    t.prestress_losses(tavo.Tendon(bar, 0.0, e_mid, 0.0, force), **{**STEEL, **losses})
    t.etat("tensioned")
    for call in then:
        call(t, b)
    return m.solve_phasage(LAW, 28.0, t), bar


# ---------------------------------------------------------------- where the script gives them


@pytest.mark.parametrize(
    "losses, message",
    [
        # 1e6 MPa against fpk 1860: the relaxation loss, its stress ratio
        # capped at 1, came out larger than the force and the bar ended in
        # 171 MN of tension instead of 1.6 MN of compression.
        (dict(sigma_pi=1e6), "sigma_pi must be finite and >= 0 and <= fpk = 1860 (got 1000000)"),
        # A negative area or modulus turned every loss into a gain.
        (dict(ap=-1.4e-3), "ap must be finite and >= 0 (got -0.0014)"),
        (dict(ep=-195000.0), "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got -195000)"),
        (dict(fpk=-1860.0), "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got -1860)"),
        (dict(sigma_pi=-1395.0), "sigma_pi must be finite and >= 0 and <= fpk = 1860 (got -1395)"),
        (dict(p0=-1.0), "p0 must be finite and >= 0 (got -1)"),
        (dict(mu=-0.2), "mu must be finite and >= 0 and <= 1 per rad (got -0.2)"),
        (dict(k=-0.001), "k must be finite and 0 (not given) or >= 0.0001 and <= 0.1 per m (got -0.001)"),
        # A friction coefficient in percent, a wobble per km.
        (dict(mu=19.0), "mu must be finite and >= 0 and <= 1 per rad (got 19)"),
        (dict(k=1.5), "k must be finite and 0 (not given) or >= 0.0001 and <= 0.1 per m (got 1.5)"),
        (dict(s=-5.0), "s must be finite and >= 0 (got -5)"),
        (dict(delta=-0.006), "delta must be finite and >= 0 (got -0.006)"),
        (dict(p0=math.nan), "p0 must be finite and >= 0 (got NaN)"),
        # A strength in Pa or GPa: no tendon is that strong, or that weak.
        # Without ep, sigma_pi and fpk both in Pa gave a relaxation loss in
        # Pa, read as MPa: the run was refused for deferred losses of 69 GN
        # without naming either.
        (dict(fpk=1.86e9), "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got 1860000000)"),
        (dict(fpk=1.86e9, sigma_pi=1.395e9, ep=0.0),
         "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got 1860000000)"),
        (dict(fpk=1.86, sigma_pi=1.395), "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got 1.86)"),
        # A stress at or above the steel's modulus is a strain of 1: a unit
        # slip (sigma_pi in Pa against ep in MPa) where no strength bounds it.
        (dict(sigma_pi=1.395e9, fpk=0.0, relaxation=None),
         "sigma_pi must be finite and >= 0 and < ep = 195000, a strain below 1 (got 1395000000)"),
        # A modulus in Pa, GPa or ksi for MPa: the draw-in of 6 mm in Pa took
        # 1e6 times its loss and the run was refused for a slack tendon
        # without naming ep; a modulus of 1.5 MPa.
        (dict(ep=195e9), "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got 195000000000)"),
        (dict(ep=195.0), "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got 195)"),
        (dict(ep=28500.0), "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got 28500)"),
        (dict(ep=1.5), "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got 1.5)"),
        # A jacking force in kN, or a steel area in mm2 or a million times too
        # small: a stress no strand is jacked to.
        (dict(p0=1800.0), "p0/ap must be finite and >= 10 and <= 3000 MPa, the stress a tendon is jacked to, with p0 "
                          "in N and ap in m2 (got 1.2857142857142856)"),
        (dict(ap=1400.0), "p0/ap must be finite and >= 10 and <= 3000 MPa, the stress a tendon is jacked to, with p0 "
                          "in N and ap in m2 (got 0.0012857142857142859)"),
        (dict(ap=1.4e-9), "p0/ap must be finite and >= 10 and <= 3000 MPa, the stress a tendon is jacked to, with p0 "
                          "in N and ap in m2 (got 1285714285.7142859)"),
        (dict(p0=0.0, ap=1.4e-9), "the tendon's force/ap must be finite and >= 10 and <= 3000 MPa, the stress a tendon "
                                  "is jacked to, with p0 in N and ap in m2 (got 1285714285.7142859)"),
        # A relaxation class that no loss would ever use.
        (dict(ap=0.0), "ap must be finite and > 0 when a relaxation class is given (got 0)"),
        (dict(fpk=0.0, sigma_pi=0.0), "fpk must be finite and > 0 when a relaxation class is given (got 0)"),
        # A draw-in without the steel it shortens: its loss ep delta ap was
        # taken as 0 and the tendon locked off at the force after friction.
        (dict(delta=0.006, ap=0.0, relaxation=None), "ap must be finite and > 0 m2 when a draw-in delta is given (got 0)"),
        (dict(delta=0.006, ep=0.0, sigma_pi=0.0, fpk=0.0, relaxation=None),
         "ep must be finite and >= 50000 and <= 300000 MPa when a draw-in delta is given (got 0)"),
    ],
)
def test_prestress_losses_refuses_what_no_tendon_can_have(losses, message):
    t = tavo.Timeline()
    with pytest.raises(ValueError) as e:
        t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, P), **{**STEEL, **losses})
    assert str(e.value) == message
    assert t.event_count() == 0


def test_range_edges_are_accepted():
    # sigma_pi at fpk, the sign of alpha (a cumulative deviation), and the
    # zeros that mean "not given": no loss tracking, the tendon's own force.
    t = tavo.Timeline()
    t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, P), **{**STEEL, "sigma_pi": 1860.0, "alpha": -0.1})
    t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, 0.0))
    # The ends of the moduli of tendons, of the stresses they are jacked to
    # and of their strengths; a tendon without force has no stress to judge.
    for losses in (dict(ep=50000.0, sigma_pi=0.0, fpk=0.0, relaxation=None), dict(ep=300000.0),
                   dict(fpk=3000.0), dict(fpk=10.0, sigma_pi=10.0),
                   dict(p0=10.0 * 1.4e-3 * 1e6, sigma_pi=0.0), dict(p0=3000.0 * 1.4e-3 * 1e6, fpk=0.0, sigma_pi=0.0,
                                                                     relaxation=None)):
        t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, P), **{**STEEL, **losses})
    t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, 0.0), ep=195000.0, ap=1.4e-3)
    assert t.event_count() == 9


@pytest.mark.parametrize("given", [2, 2.0, b"2"])
def test_relaxation_class_not_given_as_a_word_is_named_with_its_words(given):
    with pytest.raises(TypeError) as e:
        tavo.Timeline().prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, P), **{**STEEL, "relaxation": given})
    assert str(e.value) == ('relaxation must be a word: "1"/"class1"/"ordinary", "2"/"class2"/"low"/"low_relaxation" '
                            'or "3"/"class3"/"bars" (got ' + repr(given) + ")")


# ---------------------------------------------------------------- where the run meets the structure


def test_valid_tendon_keeps_the_bar_in_compression():
    p, bar = run(then=[lambda t, b: t.date(10000.0)])
    r = p.results()
    # At tensioning the bar carries the jacking force, then loses a bounded
    # part of it: still compressed, by less than P.
    assert r.bar_force_at(bar, "N", 0.5, 0) == pytest.approx(-P, rel=1e-12)
    n = r.bar_force_at(bar, "N", 0.5, 1)
    assert -P < n < -0.8 * P


@pytest.mark.parametrize(
    "kw, message",
    [
        # 2^64 m: no tendon lies beyond the structure (here 20 m long).
        (dict(e_mid=2.0**64), "e_mid must be finite and within +-20 m, the extent of the structure "
                              "(got 1.8446744073709552e19)"),
        (dict(ap=1.5, p0=1.5e9, sigma_pi=0.0), "ap must be finite and < 0.6 m2, the area of the bar's section (got 1.5)"),
        # A draw-in of 0.3 m on a 20 m tendon without friction takes
        # ep delta ap / L = 4.1 MN from 1.8 MN: the refusal names what it is
        # made of.
        (dict(delta=0.3), "the losses at tensioning leave it no force: friction brings the jacking force 1800000 N "
                          "to 1800000 N and the draw-in takes 4094999.9999999995 N (P = -2294999.9999999995 N; "
                          "p0 = 1800000 N, ep = 195000 MPa, delta = 0.3 m, ap = 0.0014 m2)"),
        # A draw-in in mm for m: 6 m on a 20 m tendon, beyond what any tendon
        # stretches when jacked.
        (dict(delta=6.0), "delta must be finite and <= 0.4 m, 2 % of the tendon's length of 20 m (got 6)"),
    ],
)
def test_tensioning_refuses_a_tendon_the_structure_cannot_carry(kw, message):
    with pytest.raises(ValueError) as e:
        run(**kw)
    assert str(e.value) == "phasage failed: phasage tendon on bar 1 rejected: " + message


def got(text):
    """The value after "(got " in a refusal."""
    return float(text.rsplit("(got ", 1)[1].rstrip(")"))


def test_initial_stress_taken_from_the_force_keeps_below_fpk():
    # No sigma_pi given: P/ap after the losses is the initial stress, here
    # 2250 MPa on 8 cm2 of steel, above its strength.
    with pytest.raises(ValueError) as e:
        run(ap=8e-4, sigma_pi=0.0, relaxation=None)
    text = str(e.value)
    assert text.startswith("phasage failed: phasage tendon on bar 1 rejected: sigma_pi = P/ap after the losses at "
                           "tensioning must be finite and >= 0 and <= fpk = 1860 (got "), text
    assert got(text) == pytest.approx(P / 8e-4 / 1e6, rel=1e-12)


def loss_taken(error, loss, force):
    """The force (N) that the refused loss `loss` would take from a tendon of
    `force` N, the rest of the refusal checked."""
    head = "phasage failed: phasage tendon on bar 1 rejected: " + loss + " would take "
    tail = " N from its force of %s N: a tendon cannot lose more than its force (it would push on the concrete)" % force
    text = str(error.value)
    assert text.startswith(head) and text.endswith(tail), text
    return float(text[len(head):-len(tail)])


def test_deferred_losses_larger_than_the_force_are_refused():
    # 0.1 m2 of steel (under the 0.6 m2 section) loses ep (shrinkage +
    # creep) ap, some 12 MN, from 1.8 MN: the tendon would push.
    with pytest.raises(ValueError) as e:
        run(ap=0.1, then=[lambda t, b: t.date(10000.0)])
    loss = "the deferred losses (shrinkage, creep and relaxation) from the date 28 to 10000"
    assert loss_taken(e, loss, "1800000") > P


def test_elastic_shortening_larger_than_the_force_is_refused():
    # A tendon of 1 kN on 0.5 cm2 (20 MPa), then 6 MN squeezing the bar
    # (10 MPa): the steel at its level shortens by 10/35000 and would lose
    # ep ap 10/35000 = 2.8 kN.
    def squeeze(t, b):
        pl = tavo.PhaseLoads()
        pl.nodal_force(b, fx=-6e6)
        t.charg(pl)

    p, bar = run(force=1e3, p0=0.0, ap=5e-5, relaxation=None, sigma_pi=0.0)
    assert p.results().bar_force_at(bar, "N", 0.5, 0) == pytest.approx(-1e3, rel=1e-12)
    with pytest.raises(ValueError) as e:
        run(force=1e3, p0=0.0, ap=5e-5, relaxation=None, sigma_pi=0.0, then=[squeeze])
    taken = loss_taken(e, "the elastic shortening of the concrete at its level", "1000")
    assert taken == pytest.approx(195000 / 35000 * 10.0 * 5e-5 * 1e6, rel=1e-9)


@pytest.mark.parametrize("delta", [0.1, 0.2, 0.4])
def test_a_tendon_without_force_has_no_draw_in(delta):
    # Zero force with a draw-in used to leave the bar in tension (+5.7, +11.4,
    # +22.7 MN for these draw-ins): the slip was taken as a loss of a force
    # that was never there. Tensioned, the beam carries nothing from it; at a
    # later date its shrinkage loss meets the rule of every loss, no more
    # than the force it acts on.
    p, bar = run(force=0.0, p0=0.0, delta=delta, relaxation=None, sigma_pi=0.0)
    assert p.results().bar_force_at(bar, "N", 0.5, 0) == 0.0
    with pytest.raises(ValueError) as e:
        run(force=0.0, p0=0.0, delta=delta, relaxation=None, sigma_pi=0.0, then=[lambda t, b: t.date(100.0)])
    assert loss_taken(e, "the deferred losses (shrinkage, creep and relaxation) from the date 28 to 100", "0") > 0
    # The same draw-in on a tendon with force is still a loss: ep delta ap / L
    # without friction, the bar less compressed but compressed.
    p, bar = run(delta=0.001)
    n = p.results().bar_force_at(bar, "N", 0.5, 0)
    assert n == pytest.approx(-(P - 195000e6 * 0.001 * 1.4e-3 / L), rel=1e-12) and n < 0
