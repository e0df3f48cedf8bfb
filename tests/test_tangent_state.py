"""Saved tangent states and the analyses about them: buckling of an
additional load on a locked-in state, natural modes of a loaded structure
and influence lines, against Euler loads, the axial-load frequency law and
the plain analyses of the same structure; the provenance gates every
consumer runs and the TangentState surface."""
import json
import math

import pytest

import tavo

E = 210e9
I = 8.36e-5
RHO = 7850.0
SEC = dict(sx=5.38e-3, ix=2.0e-7, iy=6.04e-6, iz=I)
DASH = "\u2014"
MINUS = "\u2212"
H = 6.0


def pcr_pinned():
    return math.pi ** 2 * E * I / (H * H)


def pinned_column(n=16, rho=RHO):
    """A pin-ended vertical plane column of n bars; its buckling and first
    vibration modes are the same half sine."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.3, rho=rho)
    sec = m.add_section(**SEC)
    nodes = [m.add_node(0.0, H * i / n, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dx")
    return m, nodes, bars


def loaded(ratio, n=16):
    """Case 0 compresses the column with ratio * Pcr, case 1 is empty."""
    m, nodes, bars = pinned_column(n)
    m.load_case("P").nodal_force(nodes[-1], fy=-ratio * pcr_pinned())
    m.load_case("none")
    return m, nodes, bars


def add_load(nodes, fy):
    pl = tavo.PhaseLoads()
    pl.nodal_force(nodes[-1], fy=fy)
    return pl


# ---------------------------------------------------------------- the TangentState surface


def test_tangent_of_a_static_case():
    m, nodes, bars = loaded(0.3)
    for k in range(5):
        m.load_case(f"extra{k}")
    t = m.tangent_of_case(m.solve(), 6)
    assert t.source == "static_case:7"
    assert t.n_free == 3 * len(nodes) - 3
    assert t.converged is True and t.regularized is False
    assert t.active_bars is None and t.active_supports is None
    assert t.section_overrides == []
    with pytest.raises(AttributeError):
        t.converged = False
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.TangentState' instances$"):
        tavo.TangentState()


@pytest.mark.parametrize(
    "call, exc, text, param",
    [
        (lambda m, r: m.tangent_of_case(r, 2), ValueError,
         "tangent snapshot failed: assembly error: unsupported: tangent: case index 2 out of range (2 cases)", None),
        (lambda m, r: m.tangent_of_case(r, -1), OverflowError, None, "case"),
        (lambda m, r: m.tangent_of_case(m, 0), TypeError, "'Model' object is not an instance of 'Results'", "results"),
        (lambda m, r: m.buckling_on_state(m, tavo.PhaseLoads()), TypeError,
         "'Model' object is not an instance of 'TangentState'", "tangent"),
        (lambda m, r: m.buckling_on_state(m.tangent_of_case(r, 0), []), TypeError,
         "'list' object is not an instance of 'PhaseLoads'", "add_loads"),
        (lambda m, r: m.modal_frequencies_on_state(None), TypeError, "'None' is not an instance of 'TangentState'",
         "tangent"),
        (lambda m, r: m.modal_analysis_on_state(m.tangent_of_case(r, 0), [(1, [0.0] * 5)]), ValueError,
         "expected a sequence of length 6 (got 5)", "nodal_masses"),
        (lambda m, r: m.influence_line_about(r, "reaction", [1]), TypeError,
         "'Results' object is not an instance of 'TangentState'", "tangent"),
    ],
)
def test_argument_refusals(call, exc, text, param):
    m, nodes, bars = loaded(0.3)
    with pytest.raises(exc) as info:
        call(m, m.solve())
    if text is not None:
        assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{param}'"] if param else None)


def test_results_of_another_model_are_refused():
    # A tangent built from another model's results would lock in that
    # model's axial forces under this model's fingerprint.
    m, nodes, bars = loaded(0.3)
    other, *_ = loaded(0.3, n=8)
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(other.solve(), 0)
    assert str(info.value) == (
        "tangent snapshot failed: phasing snapshot field tangent.state.u_full has length 54 but the model layout "
        f"requires 102 {DASH} the snapshot does not fit this model")
    before = m.solve()
    m.add_bar(nodes[0], nodes[3], 1, 1)
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(before, 0)
    assert str(info.value) == (
        "tangent snapshot failed: phasing snapshot field tangent.state.bar_forces has length 16 but the model "
        f"layout requires 17 {DASH} the snapshot does not fit this model")


def test_results_of_another_structure_with_the_same_numbering_are_refused():
    # Same nodes and bars, a stiffer section: the state is no equilibrium of
    # this structure, so its axial forces must not be locked into it.
    m, nodes, bars = loaded(0.3)
    other = tavo.Model("plane")
    mat = other.add_material(E, nu=0.3, rho=RHO)
    sec = other.add_section(**dict(SEC, iz=2 * I))
    on = [other.add_node(0.0, H * i / 16, 0.0) for i in range(17)]
    for i in range(16):
        other.add_bar(on[i], on[i + 1], sec, mat)
    other.support(on[0], "dx dy")
    other.support(on[-1], "dx")
    other.load_case("P").nodal_force(on[-1], fy=-0.3 * pcr_pinned())
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(other.solve(), 0)
    text = str(info.value)
    assert text.startswith("tangent snapshot failed: phasing snapshot / tangent belongs to a model with structural "
                           "fingerprint 0x")
    assert text.endswith(f" {DASH} resuming or linearizing against a different structure is rejected")
    # Combinations of this model's cases stay equilibrium states.
    r = m.solve()
    t = m.tangent_of_case(r.combine([(0, 0.5), (1, 1.0)]), 0)
    assert m.buckling_on_state(t, add_load(nodes, -1.0))[0] == pytest.approx(0.85 * pcr_pinned(), rel=1e-3)


def _static_envelope(m, nodes, bars):
    return m.solve().envelope([[(0, 1.0)], [(0, 0.5)]])


def _phasage_envelope(m, nodes, bars):
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    for k, fy in enumerate((-1e5, -3e5)):
        t.charg(add_load(nodes, fy))
        t.etat(f"stage {k}")
    return m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t).envelope()


@pytest.mark.parametrize("bound", [0, 1])
@pytest.mark.parametrize("envelope", [_static_envelope, _phasage_envelope])
def test_an_envelope_bound_is_refused(envelope, bound):
    m, nodes, bars = loaded(0.3)
    env = envelope(m, nodes, bars)
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(env, bound)
    assert str(info.value) == (
        f"tangent snapshot failed: assembly error: unsupported: tangent: case {bound} is an envelope bound, not an "
        f"equilibrium state {DASH} save the tangent of one of the enveloped cases or combinations")


# ---------------------------------------------------------------- provenance gates


def _buckling(m, t, nodes):
    return m.buckling_on_state(t, add_load(nodes, -1e5))


def _modal(m, t, nodes):
    return m.modal_frequencies_on_state(t)


def _modal_full(m, t, nodes):
    return m.modal_analysis_on_state(t)


def _line(m, t, nodes):
    return m.influence_line_about(t, "displacement", nodes, load_comp=0, node=nodes[4], comp=0)


PREFIX = {_buckling: "on-state buckling failed: ", _modal: "on-state modal analysis failed: ",
          _modal_full: "on-state modal analysis failed: ", _line: "staged influence line failed: "}


@pytest.mark.parametrize("consumer", [_buckling, _modal, _modal_full, _line])
def test_a_changed_structure_refuses_the_tangent(consumer):
    m, nodes, bars = loaded(0.3)
    t = m.tangent_of_case(m.solve(), 0)
    consumer(m, t, nodes)  # fine before the change
    m.load_case("later").nodal_force(nodes[2], fx=1.0)  # load cases are not part of the structure
    consumer(m, t, nodes)
    m.add_node(10.0, 10.0, 0.0)
    with pytest.raises(ValueError) as info:
        consumer(m, t, nodes)
    text = str(info.value)
    assert text.startswith(PREFIX[consumer] + "phasing snapshot / tangent belongs to a model with structural "
                                              "fingerprint 0x")
    assert text.endswith(f" {DASH} resuming or linearizing against a different structure is rejected")


def test_a_tangent_moves_between_models_of_identical_structure():
    a, nodes, bars = loaded(0.3)
    b, *_ = loaded(0.3)
    t = a.tangent_of_case(a.solve(), 0)
    assert b.modal_frequencies_on_state(t) == a.modal_frequencies_on_state(t)


# ---------------------------------------------------------------- buckling about a state


@pytest.mark.parametrize("ratio, n", [(0.0, 24), (0.25, 24), (0.6, 24), (0.6, 400)])
def test_additional_load_buckles_what_the_locked_in_state_leaves(ratio, n):
    # P_state + lambda P_add = Pcr: lambda = (1 - ratio) Pcr / P_add. With 400
    # bars (1,200 free equations) the sparse solver answers.
    m, nodes, bars = loaded(ratio, n=n)
    t = m.tangent_of_case(m.solve(), 0)
    p_add = 0.1 * pcr_pinned()
    lambdas = m.buckling_on_state(t, add_load(nodes, -p_add))
    assert lambdas == sorted(lambdas)
    assert lambdas[0] == pytest.approx((1 - ratio) * pcr_pinned() / p_add, rel=1e-4)
    # Second mode: 4 Pcr.
    assert lambdas[1] == pytest.approx((4 - ratio) * pcr_pinned() / p_add, rel=1e-3)
    if n > 300:
        assert len(lambdas) == 24
        assert lambdas[23] == pytest.approx((24**2 - ratio) * pcr_pinned() / p_add, rel=1e-3)


def test_additional_load_on_a_finely_cut_column_buckles_at_the_meshs_own_loads():
    """1,000 bars (3,000 free equations) at 0.6 of the first load: the 24
    multipliers of the additional load are the member's loads less the
    locked-in state (its bars bend on their own where the range reaches
    their own loads), to the rounding of each bar's matrices (parts in
    1e10), not to that of the assembled pencil (parts in 1e5 on the
    first)."""
    n = 1000
    m, nodes, bars = loaded(0.6, n=n)
    t = m.tangent_of_case(m.solve(), 0)
    p_add = 0.1 * pcr_pinned()
    lambdas = m.buckling_on_state(t, add_load(nodes, -p_add))
    exact = [(k * k * pcr_pinned() - 0.6 * pcr_pinned()) / p_add for k in range(1, 25)]
    assert lambdas == pytest.approx(exact, rel=2e-9)


def test_about_an_unloaded_state_it_is_the_linear_buckling_of_the_additional_load():
    m, nodes, bars = loaded(0.5)
    m.load_case("add").nodal_force(nodes[-1], fy=-1e5)
    t = m.tangent_of_case(m.solve(), 1)
    about = m.buckling_on_state(t, add_load(nodes, -1e5))
    linear = m.buckling_loads(ref_case=2)
    assert about == pytest.approx(linear, rel=1e-10)


def test_an_all_tension_additional_load_gives_no_multiplier():
    m, nodes, bars = loaded(0.5)
    t = m.tangent_of_case(m.solve(), 0)
    assert m.buckling_on_state(t, add_load(nodes, 1e5)) == []


@pytest.mark.parametrize(
    "ratio, add, text",
    [
        (0.5, "bending", "assembly error: unsupported: buckling-on-state: the additional load produces zero axial "
                         f"force in every active bar {DASH} there is no geometric stiffness to amplify (no uniform "
                         f"unit compression is substituted by design {DASH} pass an explicit non-zero additional "
                         "load)"),
        (1.3, "compression", f"assembly error: unsupported: buckling-on-state: K {MINUS} KG(state) is not "
                             f"positive-definite {DASH} the structure is already unstable under the locked-in stage "
                             "state alone"),
    ],
)
def test_buckling_on_state_refusals(ratio, add, text):
    m, nodes, bars = loaded(ratio, n=8)
    t = m.tangent_of_case(m.solve(), 0)
    pl = tavo.PhaseLoads()
    if add == "bending":
        pl.nodal_force(nodes[4], fx=1e3)
    else:
        pl.nodal_force(nodes[-1], fy=-1e5)
    with pytest.raises(ValueError) as info:
        m.buckling_on_state(t, pl)
    assert str(info.value) == "on-state buckling failed: " + text


# ---------------------------------------------------------------- modes about a state


def test_axial_force_lowers_the_first_frequency_by_the_euler_ratio():
    # Pin-ended member: omega(P)^2 = omega(0)^2 (1 - P/Pcr) (same half-sine
    # shape for both problems).
    n = 24
    m, nodes, bars = loaded(0.0, n)
    base = m.modal_frequencies()[0]
    for ratio in (0.2, 0.5, 0.8):
        mr, nr, br = loaded(ratio, n)
        pcr_fe = mr.buckling_loads()[0] * ratio * pcr_pinned()
        t = mr.tangent_of_case(mr.solve(), 0)
        w = mr.modal_frequencies_on_state(t)[0]
        assert (w / base) ** 2 == pytest.approx(1 - ratio * pcr_pinned() / pcr_fe, rel=2e-3)


def test_tension_raises_the_first_frequency():
    m, nodes, bars = pinned_column(12)
    m.load_case("T").nodal_force(nodes[-1], fy=0.5 * pcr_pinned())
    t = m.tangent_of_case(m.solve(), 0)
    assert m.modal_frequencies_on_state(t)[0] > m.modal_frequencies()[0]


def test_an_unloaded_state_gives_the_plain_frequencies_bit_for_bit():
    m, nodes, bars = loaded(0.7, n=12)
    t = m.tangent_of_case(m.solve(), 1)
    assert m.modal_frequencies_on_state(t) == m.modal_frequencies()
    plain, about = m.modal_analysis(), m.modal_analysis_on_state(t)
    assert about.omegas() == plain.omegas()
    assert about.mode_shape(0) == plain.mode_shape(0)


def test_a_state_beyond_its_buckling_load_gives_a_zero_frequency_mode():
    m, nodes, bars = loaded(1.2, n=12)
    t = m.tangent_of_case(m.solve(), 0)
    w = m.modal_frequencies_on_state(t)
    assert w[0] == 0.0 and w[1] > 0.0
    mr = m.modal_analysis_on_state(t)
    assert mr.omegas()[0] == 0.0 and mr.periods()[0] == math.inf


def test_nodal_masses_about_a_state():
    m, nodes, bars = loaded(0.4, n=12)
    t = m.tangent_of_case(m.solve(), 0)
    heavy = m.modal_analysis_on_state(t, [(nodes[6], [500.0, 500.0, 0.0, 0.0, 0.0, 0.0])])
    light = m.modal_analysis_on_state(t)
    assert heavy.omegas()[0] < light.omegas()[0]
    assert heavy.total_mass(0) == pytest.approx(light.total_mass(0) + 500.0, rel=1e-12)
    with pytest.raises(ValueError) as info:
        m.modal_analysis_on_state(t, [(999, [1.0] * 6)])
    assert str(info.value) == ("on-state modal analysis failed: assembly error: unsupported: modal: nodal mass on "
                               "missing node 999")


def test_modes_about_a_state_need_a_mass():
    m, nodes, bars = pinned_column(6, rho=None)
    m.load_case("P").nodal_force(nodes[-1], fy=-1e5)
    t = m.tangent_of_case(m.solve(), 0)
    with pytest.raises(ValueError) as info:
        m.modal_frequencies_on_state(t)
    assert str(info.value) == ("on-state modal analysis failed: assembly error: unsupported: modal: mass matrix not "
                               "positive-definite (define \u03c1 on materials)")
    with pytest.raises(ValueError) as info:
        m.modal_analysis_on_state(t)
    assert str(info.value) == ("on-state modal analysis failed: assembly error: unsupported: modal: mass matrix not "
                               "positive-definite (define \u03c1 or nodal mass)")


# ---------------------------------------------------------------- influence line about a state


@pytest.mark.parametrize("kind, extra", [("reaction", dict(node=1, comp=0)), ("displacement", dict(node=5, comp=0)),
                                         ("bar_force", dict(bar=3, xi=0.5, force_comp="MZ"))])
def test_the_line_about_a_static_tangent_is_the_line_of_the_structure(kind, extra):
    m, nodes, bars = loaded(0.5, n=8)
    t = m.tangent_of_case(m.solve(), 0)
    about = m.influence_line_about(t, kind, nodes, 0, **extra)
    plain = m.influence_line(kind, nodes, 0, **extra)
    assert about.values == plain.values and about.x == plain.x


def test_influence_line_about_target_errors_come_before_the_sweep():
    m, nodes, bars = loaded(0.5, n=4)
    t = m.tangent_of_case(m.solve(), 0)
    with pytest.raises(ValueError) as info:
        m.influence_line_about(t, "reaction", nodes)
    assert str(info.value) == "influence_line_about(reaction) needs 'node'"
    with pytest.raises(ValueError) as info:
        m.influence_line_about(t, "moment", nodes)
    assert str(info.value) == "unknown IL kind 'moment', expected one of `reaction`, `displacement`, `bar_force`"
    with pytest.raises(ValueError) as info:
        m.influence_line_about(t, "reaction", nodes, load_comp=7, node=1)
    assert str(info.value) == ("staged influence line failed: assembly error: unsupported: influence_line "
                               "load_comp=7 must be a DOF index 0..5 (dx, dy, dz, rx, ry, rz)")


# ---------------------------------------------------------------- the tangent of a save point


def saved_compressed_column(ratio, n=12):
    """The pinned column built by a phasing run: every bar and support
    activated, then compressed with ratio * Pcr, then a save point "S"."""
    m, nodes, bars = pinned_column(n)
    law = tavo.Concrete("ec2", 35.0, rh=70.0, material=1)
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    t.charg(add_load(nodes, -ratio * pcr_pinned()))
    t.sauver("S")
    return m, nodes, m.solve_phasage(law, 28.0, t).snapshot_json("S")


def test_the_tangent_of_a_save_point_is_the_tangent_of_the_same_static_state():
    m, nodes, text = saved_compressed_column(0.5)
    about_save = m.tangent_of_snapshot_json(text)
    m.load_case("P").nodal_force(nodes[-1], fy=-0.5 * pcr_pinned())
    about_case = m.tangent_of_case(m.solve(), 0)
    w_save, w_case = m.modal_frequencies_on_state(about_save), m.modal_frequencies_on_state(about_case)
    assert w_save == pytest.approx(w_case, rel=1e-10)
    assert w_save[0] < m.modal_frequencies()[0]
    # The locked-in half of Pcr leaves the other half to an additional load.
    lam = m.buckling_on_state(about_save, add_load(nodes, -0.5 * pcr_pinned()))[0]
    assert lam == pytest.approx(m.buckling_on_state(about_case, add_load(nodes, -0.5 * pcr_pinned()))[0], rel=1e-10)


def test_the_tangent_of_a_save_point_refuses_bad_text_and_another_structure():
    m, nodes, text = saved_compressed_column(0.2)
    with pytest.raises(ValueError, match="^snapshot parse failed: JSON error: "):
        m.tangent_of_snapshot_json("{")
    other, _, _ = pinned_column(13)
    with pytest.raises(ValueError) as info:
        other.tangent_of_snapshot_json(text)
    assert str(info.value).startswith("staged tangent failed: phasing snapshot / tangent belongs to a model with "
                                      "structural fingerprint 0x")
    with pytest.raises(TypeError):
        m.tangent_of_snapshot_json(b"{}")
    # A hand-edited bar length under the right fingerprint.
    d = json.loads(text)
    d["acc"]["bar_forces"][4]["length"] *= 2.0
    with pytest.raises(ValueError) as info:
        m.tangent_of_snapshot_json(json.dumps(d))
    assert str(info.value).startswith("staged tangent failed: assembly error: unsupported: phasing snapshot: "
                                      "acc.bar_forces[4].length holds ")
    assert str(info.value).endswith(f" m long {DASH} the snapshot is corrupted or belongs to another model")
