"""Concrete age in a phasing run: a bar cast late in the run creeps and
shrinks from its own casting, as young concrete, not as old as the calendar.
Oracle: twin cantilevers cast a thousand days apart in one run, whose
histories relative to their casting must be the same, and the closed form of
a statically determinate bar under constant forces."""
import pytest

import tavo
from _builders import idle_material

E, A, I = 34e9, 0.8, 0.12
L = 12.0  # cantilever length, two bars
T0, LAG = 28.0, 1000.0  # age at casting; the second twin is cast LAG days later
# Days after casting at which the run steps its Dates and captures each
# twin. The deferred losses and the creep of the forces they shed are
# stepped Date by Date, so both twins must see the same steps: the grid
# repeats every LAG days, and the Dates of either twin fall on the other's.
AGES = tuple(sorted(s + j * LAG for s in (0.0, 7.0, 90.0, 400.0) for j in range(7)))[1:]
P, N = 150e3, 2e6  # tip load across the bar and axial compression, N
KERNELS = ("one_shot", "volterra", "kelvin_chain")


def law():
    return tavo.Concrete("ec2", 40.0, rh=60.0, h0=400.0)


def twins():
    """Two identical plane cantilevers along x, 10 m apart, clamped at
    x = 0. Returns (model, [(bars, root, tip) per twin])."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.05, iy=I, iz=I)
    out = []
    for y in (0.0, 10.0):
        nodes = [m.add_node(L * i / 2, y, 0.0) for i in range(3)]
        bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(2)]
        m.support(nodes[0], "dx dy rz")
        out.append((bars, nodes[0], nodes[-1]))
    return m, out


def cast(t, twin, axial, tendons):
    bars, root, tip = twin
    t.activate(bars, [root])
    pl = tavo.PhaseLoads()
    pl.nodal_force(tip, fx=-N if axial else 0.0, fy=-P)
    t.charg(pl)
    if tendons:
        for b in bars:
            t.prestress_losses(tavo.Tendon(b, 0.3, 0.3, 0.3, 4e6), ep=195000.0, ap=3e-3, relaxation="2",
                               fpk=1860.0)


def timeline(pair, axial=True, tendons=False, save_at=None, regime="linear"):
    """The first twin cast at T0, the second at T0 + LAG, each captured at
    casting ("a 0", "b 0") and at the AGES after it. With `save_at`, the
    events are cut at a SAUVER "cut" right after that date: returns the two
    parts, else one timeline."""
    cast_at = {"a": T0, "b": T0 + LAG}
    dates = sorted({d + a for d in cast_at.values() for a in (0.0,) + AGES})
    parts = [tavo.Timeline()]
    t = parts[0]
    t.set_regime(regime)
    for date in dates:
        t.date(date)
        for k, (who, d) in enumerate(cast_at.items()):
            age = date - d
            if age == 0.0:
                cast(t, pair[k], axial, tendons)
            if age == 0.0 or age in AGES:
                t.etat("%s %g" % (who, age))
        if date == save_at:
            t.sauver("cut")
            t = tavo.Timeline()
            parts.append(t)
    return parts if save_at is not None else parts[0]


def history(p, twin, who, quantities):
    """Per age after casting captured in the run: the tip's dx, dy, rz and,
    with `quantities`, N and Mz at mid-bar."""
    bars, _, tip = twin
    r, labels = p.results(), p.etat_labels()
    out = {}
    for age in (0.0,) + AGES:
        if "%s %g" % (who, age) not in labels:
            continue
        k = labels.index("%s %g" % (who, age))
        out[age] = [r.node_disp(tip, d, k) for d in ("dx", "dy", "rz")]
        if quantities:
            out[age] += [r.bar_force_at(b, c, 0.5, k) for b in bars for c in ("N", "Mz")]
    return out


def close(a, b, tol=1e-9):
    return all(abs(x - y) <= tol * max(abs(x), abs(y), 1e-30) for x, y in zip(a, b, strict=True))


@pytest.mark.parametrize("kernel, regime", [(k, "linear") for k in KERNELS] + [("kelvin_chain", "second_order")])
def test_twin_cantilevers_cast_apart_creep_and_shrink_alike(kernel, regime):
    m, pair = twins()
    conc = law()
    p = m.solve_phasage(conc, T0, timeline(pair, regime=regime), kernel)
    first, second = history(p, pair[0], "a", False), history(p, pair[1], "b", False)
    assert list(first) == list(second) == [0.0, *AGES]
    first, second = list(first.values()), list(second.values())
    for x, y in zip(first, second, strict=True):
        assert close(x, y, 1e-9 if regime == "linear" else 1e-7), (x, y)
    if regime != "linear":
        return  # the axial force amplifies the creep: no closed form
    # A determinate bar keeps its forces: the tip moves by the elastic
    # displacement of the material's own E times (1 + r phi), and shortens by
    # the free shrinkage; EN 1992 refers phi to 1.05 Ecm, so r = 1/1.05.
    r = conc.creep_strain_ratio()
    assert r == pytest.approx(1 / 1.05, rel=1e-15)
    dx_el, dy_el = -N * L / (E * A), -P * L ** 3 / (3 * E * I)
    assert close(second[0][:2], [dx_el, dy_el], 1e-9)
    # The fitted chain reproduces the law's creep to a few percent.
    tol = 1e-9 if kernel != "kelvin_chain" else 0.03
    for age, (dx, dy, _) in zip(AGES, second[1:]):
        phi = conc.creep_coefficient(T0 + age, T0)
        shr = conc.shrinkage(T0 + age) - conc.shrinkage(T0)
        assert phi > 0.3 and shr > 0
        assert dy / dy_el - 1 == pytest.approx(r * phi, rel=tol)
        assert (dx + shr * L) / dx_el - 1 == pytest.approx(r * phi, rel=tol)
        assert dx < dx_el < 0 and dy < dy_el < 0  # creep and shrinkage shorten it and bend it further


@pytest.mark.parametrize("kernel", KERNELS)
def test_twin_tendons_lose_alike_from_their_own_tensioning(kernel):
    # Bars stressed by loss-tracked tendons at casting: shrinkage, creep and
    # relaxation each run from the twin's own casting and tensioning.
    m, pair = twins()
    p = m.solve_phasage(law(), T0, timeline(pair, axial=False, tendons=True), kernel)
    first, second = history(p, pair[0], "a", True), history(p, pair[1], "b", True)
    assert list(first) == list(second) == [0.0, *AGES]
    first, second = list(first.values()), list(second.values())
    for x, y in zip(first, second, strict=True):
        assert close(x, y, 1e-8), (x, y)
    # Losses only ever take compression away from the concrete.
    axial = [row[3] for row in second]
    assert all(n < 0 for n in axial)
    assert all(a < b for a, b in zip(axial, axial[1:]))
    assert 0.8 < axial[-1] / axial[0] < 0.97  # a usual long-term loss


@pytest.mark.parametrize("save_at", [T0 + LAG, T0 + LAG + 90.0])
def test_run_resumed_after_a_late_casting_is_the_one_piece_run(save_at):
    m, pair = twins()
    conc = law()
    whole = m.solve_phasage(conc, T0, timeline(pair, tendons=True))
    head, tail = timeline(pair, tendons=True, save_at=save_at)
    text = m.solve_phasage(conc, T0, head).snapshot_json("cut")
    resumed = m.resume_phasage(conc, text, tail)
    assert resumed.resumed_from() == ("cut", save_at)
    after = whole.etat_labels()[-len(resumed.etat_labels()):]
    assert resumed.etat_labels() == after
    for twin, who in zip(pair, "ab"):
        got = history(resumed, twin, who, True)
        want = {age: row for age, row in history(whole, twin, who, True).items() if age in got}
        assert got == want


def test_older_creep_phasing_reads_its_dates_as_ages_of_the_late_twin():
    # The held-case driver casts everything at t0: its dates are the
    # concrete's ages, and the twin cast LAG days into the timeline run
    # follows it at the same ages.
    m, pair = twins()
    conc = law()
    p = m.solve_phasage(conc, T0, timeline(pair))
    lc = m.load_case("G")
    for _, _, tip in pair:
        lc.nodal_force(tip, fx=-N, fy=-P)
    held = m.solve_creep_phasing(conc, T0, [T0 + a for a in AGES]).node_disp
    late = history(p, pair[1], "b", False)
    tip = pair[1][2]
    for k, age in enumerate(AGES):
        assert close([held(tip, d, k) for d in ("dx", "dy", "rz")], late[age]), age


@pytest.mark.parametrize("tendons", [False, True], ids=["plain", "tensioned"])
@pytest.mark.parametrize("kernel", KERNELS)
def test_bar_removed_and_activated_again_is_cast_anew(kernel, tendons):
    # The first twin is cast at T0, removed and activated again (with its
    # load) at T0 + LAG, when the second is cast: from then on both move
    # alike, as fresh concrete without the first life's creep history. The
    # plain twin is removed at T0 + 400 and stays out across Dates; the
    # tensioned one, whose removal across a Date is refused, is removed and
    # cast again at once: its tendons left with the removed concrete and lose
    # nothing on the new casting.
    m, pair = twins()
    (bars_a, root_a, _), _ = pair
    removal = T0 + LAG if tendons else T0 + 400.0
    dates = sorted({T0 + a for a in (0.0,) + AGES} | {T0 + LAG + a for a in (0.0,) + AGES})
    t = tavo.Timeline()
    for date in dates:
        t.date(date)
        if date == T0:
            cast(t, pair[0], True, tendons)
        if date == removal:
            t.deactivate(bars_a, [root_a])
        if date == T0 + LAG:
            cast(t, pair[0], True, False)
            cast(t, pair[1], True, False)
        t.etat("%g" % date)
    p = m.solve_phasage(law(), T0, t, kernel)
    r, labels = p.results(), p.etat_labels()

    def tip(twin, date):
        return [r.node_disp(twin[2], d, labels.index("%g" % date)) for d in ("dx", "dy", "rz")]

    # The tip of the first twin starts from where its first life left it.
    before = {w: tip(twin, T0 + LAG) for w, twin in zip("ab", pair)}
    assert before["a"][1] < before["b"][1] < 0  # its first life's creep stays
    for age in AGES:
        moved = {w: [x - x0 for x, x0 in zip(tip(twin, T0 + LAG + age), before[w])] for w, twin in zip("ab", pair)}
        assert close(moved["a"], moved["b"], 1e-9), age
        assert moved["b"][1] < 0
        for b_a in bars_a:
            assert r.bar_force_at(b_a, "N", 0.5, labels.index("%g" % (T0 + LAG + age))) == pytest.approx(-N)


@pytest.mark.parametrize("kernel", KERNELS)
def test_old_and_young_concrete_in_one_cantilever_each_creep_on_their_own_clock(kernel):
    # A cantilever whose root bar is cast at T0 and whose tip bar is added
    # CAST days later, when the tip is loaded. The bar keeps its forces, so
    # each piece creeps by its own coefficient: the root loaded at the age
    # T0 + CAST (one_shot: by the increment since then of its coefficient
    # from casting), the tip from its casting; each shrinks on its own clock.
    l1, l2, cast = 8.0, 4.0, 600.0
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.05, iy=I, iz=I)
    n0, n1, n2 = (m.add_node(x, 0.0, 0.0) for x in (0.0, l1, l1 + l2))
    root, tip = m.add_bar(n0, n1, sec, mat), m.add_bar(n1, n2, sec, mat)
    m.support(n0, "dx dy rz")
    t = tavo.Timeline()
    t.activate([root], [n0])
    for d in (10.0, 100.0, cast):
        t.date(T0 + d)
    t.activate([tip])
    pl = tavo.PhaseLoads()
    pl.nodal_force(n2, fx=-N, fy=-P)
    t.charg(pl)
    t.etat("loaded")
    ages = (7.0, 90.0, 400.0, 3000.0)
    for a in ages:
        t.date(T0 + cast + a)
        t.etat("%g" % a)
    conc = law()
    p = m.solve_phasage(conc, T0, t, kernel)
    res, labels = p.results(), p.etat_labels()
    loaded = [res.node_disp(n2, d, labels.index("loaded")) for d in ("dx", "dy")]
    r = conc.creep_strain_ratio()
    tol = 1e-9 if kernel != "kelvin_chain" else 0.03
    for a in ages:
        t_now, t_load = T0 + cast + a, T0 + cast
        if kernel == "one_shot":
            phi_root = conc.creep_coefficient(t_now, T0) - conc.creep_coefficient(t_load, T0)
        else:
            phi_root = conc.creep_coefficient(t_now, t_load)
        phi_tip = conc.creep_coefficient(T0 + a, T0)
        # Deferred tip movements since loading: the bending flexibility of
        # each piece (tip load P, lever arms to the tip) and its axial length.
        bend = P / (3 * E * I) * ((l1 + l2) ** 3 - l2 ** 3), P / (3 * E * I) * l2 ** 3
        dy = -r * (bend[0] * phi_root + bend[1] * phi_tip)
        dx = (-r * N / (E * A) * (l1 * phi_root + l2 * phi_tip)
              - l1 * (conc.shrinkage(t_now) - conc.shrinkage(t_load)) - l2 * (conc.shrinkage(T0 + a) - conc.shrinkage(T0)))
        got = [res.node_disp(n2, d, labels.index("%g" % a)) - v for d, v in zip(("dx", "dy"), loaded)]
        assert got[0] == pytest.approx(dx, rel=tol) and got[1] == pytest.approx(dy, rel=tol), a
        assert got[0] < 0 and got[1] < 0


@pytest.mark.parametrize("t0, says", [
    # A negative age gave EN 1992 creep for concrete not yet cast; under
    # CEB-FIP and B3 the creep strains came out NaN.
    (-5.0, "phasage start date t0 must be finite and > 0, the age of the concrete cast when the run starts (got -5)"),
    (0.0, "phasage start date t0 must be finite and > 0, the age of the concrete cast when the run starts (got 0)"),
    (1e-7, "phasage start date t0 = 1e-7 days leaves the concrete no modulus yet (E(t0) = 0): start at a later "
           "age"),
])
def test_a_start_that_is_no_concrete_age_is_refused(t0, says):
    m, ((bars, root, tip), _) = twins()
    t = tavo.Timeline()
    t.activate(bars, [root])
    t.date(100.0)
    for run, prefix in [(lambda: m.solve_phasage(law(), t0, t), "phasage failed: "),
                        (lambda: m.solve_phasage_chain(law(), t0, [t]), "phasage chain failed: "),
                        (lambda: m.solve_creep_phasing(law(), t0, [100.0]), "creep phasing failed: ")]:
        with pytest.raises(ValueError) as e:
            run()
        assert str(e.value) == prefix + says


def bhp2(jb, **kw):
    return tavo.Concrete("ec2_bhp2", 90.0, rh=60.0, h0=400.0, jb=jb, **kw)


@pytest.mark.parametrize("jb, t0, twin, bar", [
    # Loaded before the origin of its autogenous shrinkage, ec2_bhp2 has no
    # strength at t0 - jb for its basic creep: the creep strains came out NaN
    # (one_shot, volterra) or the chain's fit failed for any jb >= 1 day.
    (30.0, 28.0, 0, 1),
    (28.0, 28.0, 0, 1),  # at jb itself: fc(0) = 0
    (100.0, 28.0, 1, 3),  # the bar named is the first one loaded
])
def test_ec2_bhp2_loaded_at_or_before_its_autogenous_origin_is_refused_naming_the_bar(jb, t0, twin, bar):
    m, pair = twins()
    bars, root, tip = pair[twin]
    t = tavo.Timeline()
    t.activate(bars, [root])
    t.date(100.0)
    lc = m.load_case()
    lc.nodal_force(tip, fx=-N)
    says = ("bar %d creeps from the age t0 at which it is loaded: t0 = %g days leaves the concrete no strength at "
            "t0 - jb = %g days, on which the basic creep of ec2_bhp2 depends (fc = 0): load it later than jb = %g "
            "days" % (bar, t0, t0 - jb, jb))
    runs = [(lambda k=k: m.solve_phasage(bhp2(jb), t0, t, k), "phasage failed: ") for k in KERNELS]
    runs += [(lambda: m.solve_phasage_chain(bhp2(jb), t0, [t]), "phasage chain failed: ")]
    if twin == 0:
        runs += [(lambda: m.solve_creep_phasing(bhp2(jb), t0, [100.0]), "creep phasing failed: ")]
    for run, prefix in runs:
        with pytest.raises(ValueError) as e:
            run()
        assert str(e.value) == prefix + says
    # The Python method says the same of the same age.
    with pytest.raises(ValueError) as e:
        bhp2(jb).creep_coefficient(100.0, t0)
    assert says.endswith(str(e.value))
    # A law that creeps none of the loaded bars reads no creep: the run goes on.
    m.solve_phasage(bhp2(jb, material=idle_material(m, E)), t0, t)


@pytest.mark.parametrize("kernel", KERNELS)
def test_ec2_bhp2_loaded_after_its_autogenous_origin_creeps_as_its_law_says(kernel):
    """A determinate cantilever under constant forces, loaded at 28 days on
    a law whose autogenous origin is at 5 days: its tip moves by the elastic
    displacement times 1 + r phi(t, t0), the chain's fit within its few per
    cent (it was refused for any origin of a day or more)."""
    m, ((bars, root, tip), _) = twins()
    conc = bhp2(5.0)
    t = tavo.Timeline()
    t.activate(bars, [root])
    pl = tavo.PhaseLoads()
    pl.nodal_force(tip, fy=-P)
    t.charg(pl)
    ages = (7.0, 90.0, 400.0, 3000.0)
    for a in ages:
        t.date(T0 + a)
        t.etat("%g" % a)
    res = m.solve_phasage(conc, T0, t, kernel).results()
    dy_el, r = -P * L ** 3 / (3 * E * I), conc.creep_strain_ratio()
    tol = 1e-9 if kernel != "kelvin_chain" else 0.03
    for k, a in enumerate(ages):
        phi = conc.creep_coefficient(T0 + a, T0)
        assert phi > 0.0
        assert res.node_disp(tip, "dy", k) / dy_el - 1 == pytest.approx(r * phi, rel=tol), a


def test_a_law_scoped_to_a_material_no_bar_has_is_refused_naming_it():
    """A law scoped to material 99 in a model of material 1 crept nothing:
    the cantilever kept its elastic deflection for 10,000 days. Every run
    that takes a law refuses it, naming 99 and the material the bars have;
    scoped to that material, the law creeps the cantilever as its creep
    coefficient says (a determinate bar under a constant load: 1 + phi / 1.05
    times its elastic deflection, downwards as the load, EN 1992 referring
    phi to 1.05 Ecm)."""
    m, (twin, _) = twins()
    bars, root, tip = twin
    m.load_case("P").nodal_force(tip, fy=-P)
    t = tavo.Timeline()
    cast(t, twin, axial=False, tendons=False)
    t.etat("cast")
    t.date(T0 + 1e4)
    t.etat("late")
    law99 = tavo.Concrete("ec2", 40.0, rh=60.0, h0=400.0, material=99)
    runs = [(lambda k=k: m.solve_phasage(law99, T0, t, k), "phasage failed: ") for k in KERNELS]
    runs += [(lambda: m.solve_phasage_chain(law99, T0, [t]), "phasage chain failed: "),
             (lambda: m.solve_phasage_variants(law99, T0, t, [tavo.Timeline()]), "phasage variants failed: "),
             (lambda: m.solve_creep_phasing(law99, T0, [T0 + 1e4]), "creep phasing failed: "),
             (lambda: m.solve_creep_phasing_auto(law99, T0, T0 + 1e4), "creep phasing failed: ")]
    for run, prefix in runs:
        with pytest.raises(ValueError) as e:
            run()
        assert str(e.value) == prefix + (
            "the concrete law is scoped to material 99 (concrete.material), which no bar of the model has: it "
            "would creep and shrink nothing \u2014 give the id of the material of the bars it creeps (the bars "
            "have material 1), or None for every bar")
    scoped = tavo.Concrete("ec2", 40.0, rh=60.0, h0=400.0, material=1)
    phi = scoped.creep_coefficient(T0 + 1e4, T0) / 1.05
    assert phi > 1.0
    r = m.solve_phasage(scoped, T0, t).results()
    elastic, late = (r.node_disp(tip, "dy", k) for k in (0, 1))
    assert elastic < 0.0
    assert late == pytest.approx((1.0 + phi) * elastic, rel=1e-9)
    held = m.solve_creep_phasing(scoped, T0, [T0 + 1e4])
    assert held.node_disp(tip, "dy", 0) == pytest.approx(late, rel=1e-9)
