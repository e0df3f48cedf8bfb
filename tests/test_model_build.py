"""Model builders: bars, soil, supports, cables and load cases. What they
store is read by the analyses; here: signatures, ids, the rules builders
enforce themselves, and their refusals."""
import math
import sys

import pytest

import tavo
from _builders import CLAMP


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


DOF_WORDS = ", expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`"
COMPONENT_WORDS = ", expected one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`"


def frame(option="spatiale"):
    """Two nodes, a section, a material and one bar between them."""
    m = tavo.Model(option)
    m.add_node(0.0, 0.0, 0.0)
    m.add_node(10.0, 0.0, 0.0)
    m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
    m.add_material(33e9)
    m.add_bar(1, 2, 1, 1)
    return m


SIGNATURES = {
    "add_bar": "add_bar($self, n1, n2, section, material, beta=0.0, ry_or=False, rz_or=False, ry_ex=False, "
    "rz_ex=False, ecc_or=None, ecc_ex=None)",
    "bar_soil": "bar_soil($self, bar, kfx=0.0, kfy=0.0, kfz=0.0, kmx=0.0)",
    "bar_soil_zones": "bar_soil_zones($self, bar, zones)",
    "add_cable_element": "add_cable_element($self, n1, n2, l0, ea, w=0.0)",
    "support": "support($self, node, dofs, rot_alpha=None)",
    "elastic_support": "elastic_support($self, node, kx=None, ky=None, kz=None, krx=None, kry=None, krz=None, "
    "rot_alpha=None)",
    "elastic_full_support": "elastic_full_support($self, node, k, rot_alpha=None)",
    "unilateral_support": "unilateral_support($self, node, dofs, sign=1.0)",
    "soil_spring": 'soil_spring($self, node, dof="dz", f_lo=0.0, f_hi=None)',
    "load_case": "load_case($self, name=None)",
    "bar_soil_plastic": 'bar_soil_plastic($self, bar, axis="fz", p_lim=0.0, pos=True, neg=True)',
}


@pytest.mark.parametrize("name,sig", SIGNATURES.items())
def test_docstring_starts_with_the_text_signature(name, sig):
    member = getattr(tavo.Model, name)
    assert name + member.__text_signature__ == sig
    assert len(member.__doc__) > 20


def test_member_table_order():
    names = [n for n in vars(tavo.Model) if not n.startswith("_")]
    expected = ["add_material", "add_section", "add_section_var_lin", "add_section_var_para", "add_node",
                "add_bar", "bar_soil", "bar_soil_zones", "add_cable_element", "support", "elastic_support",
                "elastic_full_support", "unilateral_support", "soil_spring", "load_case", "bar_soil_plastic"]
    assert [n for n in names if n in expected] == expected


@pytest.mark.parametrize("word,option_ok", [("PLANE", True), ("Grill", True), ("spatiale", True),
                                           (" plane", False), ("Spatial", False), ("plain", False), ("", False)])
def test_option_words(word, option_ok):
    if option_ok:
        tavo.Model(word)
    else:
        with pytest.raises(ValueError) as e:
            tavo.Model(word)
        assert str(e.value) == f"unknown option '{word}', expected one of `plane`, `grill`, `spatiale`"


def test_ids_count_per_kind_from_one():
    m = frame()
    assert m.add_bar(2, 1, 1, 1) == 2
    assert m.add_cable_element(1, 2, 10.2, 1e9) == 1  # cable ids apart from bars
    assert m.add_cable_element(1, 2, 10.2, 1e9, w=12.5) == 2
    assert m.load_case().id == 1
    assert m.load_case("dead").id == 2
    # Builders with no record id return None.
    assert m.bar_soil(1, kfz=1e6) is None
    assert m.support(1, "dx dy dz") is None


@pytest.mark.parametrize(
    "call,exc,text,param",
    [
        (lambda m: m.add_bar(1, 2, 1, 1, ecc_or=[0.0, 0.5]), ValueError, "expected a sequence of length 3 (got 2)",
         "ecc_or"),
        (lambda m: m.add_bar(1, 2, 1, 1, ecc_ex=(0, 0, 0, 1)), ValueError, "expected a sequence of length 3 (got 4)",
         "ecc_ex"),
        (lambda m: m.add_bar(1, 2, 1, 1, rz_ex=1), TypeError, "'int' object is not an instance of 'bool'", "rz_ex"),
        (lambda m: m.add_bar(1, 2.0, 1, 1), TypeError, None, "n2"),
        (lambda m: m.add_bar(1, 2, 1, 2**63), OverflowError, None, "material"),
        (lambda m: m.add_bar(1, 2, 1, 1, beta=None), TypeError, None, "beta"),
        (lambda m: m.bar_soil(1, kmx="x"), TypeError, None, "kmx"),
        (lambda m: m.bar_soil_zones(1, "zones"), TypeError, None, "zones"),
        (lambda m: m.bar_soil_zones(1, 5), TypeError, "'int' object is not an instance of 'Sequence'", "zones"),
        (lambda m: m.bar_soil_zones(1, [(0, 0, 1e6, 0, 5), (0, 0, 1e6, 10)]), ValueError,
         "expected a sequence of length 5 (got 4)", "zones"),
        (lambda m: m.bar_soil_zones(1, (z for z in [])), TypeError,
         "'generator' object is not an instance of 'Sequence'", "zones"),
        (lambda m: m.elastic_full_support(1, [1.0] * 20), ValueError, "expected a sequence of length 21 (got 20)",
         "k"),
        (lambda m: m.elastic_support(1, kz="stiff"), TypeError, None, "kz"),
        (lambda m: m.support(1, None), TypeError, "'None' is not an instance of 'str'", "dofs"),
        (lambda m: m.unilateral_support(1, "dz", sign=None), TypeError, None, "sign"),
        (lambda m: m.soil_spring(1, f_hi="high"), TypeError, None, "f_hi"),
        (lambda m: m.bar_soil_plastic(1, pos=0), TypeError, "'int' object is not an instance of 'bool'", "pos"),
        (lambda m: m.add_cable_element(1, 2, 10.0, None), TypeError, None, "ea"),
        (lambda m: m.load_case(name=3), TypeError, "'int' object is not an instance of 'str'", "name"),
    ],
)
def test_conversion_errors_name_the_parameter_and_change_nothing(call, exc, text, param):
    m = frame()
    with pytest.raises(exc) as e:
        call(m)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == [f"while processing '{param}'"]
    # Nothing was used: the next records get the next ids.
    assert m.add_bar(1, 2, 1, 1) == 2
    assert m.add_cable_element(1, 2, 10.2, 1e9) == 1
    assert m.load_case().id == 1


@pytest.mark.parametrize(
    "call,text",
    [
        (lambda m: m.bar_soil(7), "unknown bar 7"),
        (lambda m: m.bar_soil(0, kfz=1.0), "unknown bar 0"),
        (lambda m: m.bar_soil_zones(-2, []), "unknown bar -2"),
        (lambda m: m.bar_soil_plastic(1, axis="fq"), "unknown soil axis 'fq' (expected fx/fy/fz/mx)"),
        (lambda m: m.bar_soil_plastic(1, axis="F Z"), "unknown soil axis 'F Z' (expected fx/fy/fz/mx)"),
        (lambda m: m.support(1, "dx,dy"), "unknown DOF 'dx,dy'" + DOF_WORDS),
        (lambda m: m.support(1, "dx RZZ"), "unknown DOF 'RZZ'" + DOF_WORDS),
        (lambda m: m.unilateral_support(2, "dz tz"), "unknown DOF 'tz'" + DOF_WORDS),
        (lambda m: m.soil_spring(1, " dz"), "unknown DOF ' dz'" + DOF_WORDS),
        (lambda m: m.soil_spring(1, "dx dy"), "unknown DOF 'dx dy'" + DOF_WORDS),
        (lambda m: m.soil_spring(1, ""), "unknown DOF ''" + DOF_WORDS),
    ],
)
def test_builder_refusals(call, text):
    m = frame()
    with pytest.raises(ValueError) as e:
        call(m)
    assert str(e.value) == text
    assert notes(e) == []  # the builder's own error, not a conversion's


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.bar_soil(1, 1.0, 2.0, 3.0, 4.0),
        lambda m: m.bar_soil_zones(1, [(0, 0, 1e6, 0, 4.0), [0, 0, 2e6, 0, 10.0]]),
        lambda m: m.bar_soil_zones(1, ()),
        lambda m: m.bar_soil_plastic(999, axis="FZ", p_lim=5e4, pos=True, neg=False),  # bar not looked up
        lambda m: m.bar_soil_plastic(1, "Mx"),
        lambda m: m.support(2, "  DX   dz\trz\n"),
        lambda m: m.support(2, ""),
        lambda m: m.unilateral_support(2, "dz", sign=-1.0),
        lambda m: m.soil_spring(1, "DZ"),
        lambda m: m.soil_spring(1, "rx", -1e3, 1e3),
        lambda m: m.elastic_support(1, kz=1e6),
        lambda m: m.elastic_full_support(1, range(21)),
        lambda m: m.add_bar(1, 2, 1, 1, 0.5, True, False, False, True, [0, 0, 0.5], (0.0, 0.1, 0.0)),
        lambda m: m.add_bar(1, 1, 9, 9),  # references and length are checked by the analyses
        lambda m: m.add_cable_element(1, 1, -1.0, 0.0),
    ],
)
def test_builders_accept_what_validation_judges(call):
    m = frame()
    call(m)


def solved_cantilever():
    m = frame()
    m.support(1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(2, fz=-1e3)
    return m, m.solve()


MISSPELT_DECK = """option: spatiale
materials: [{id: 1, E: 33.0e9}]
sections: [{id: 1, kind: constant, props: {sx: 0.5, ix: 0.01, iy: 0.02, iz: 0.04}}]
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 10, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]
supports: [{node: 1, fixed: [dx, %s]}]
"""


@pytest.mark.parametrize(
    "call, word, words",
    [
        (lambda m, r: m.support(1, "dx dyy"), "dyy", DOF_WORDS),
        (lambda m, r: m.support(1, "dx DYY"), "DYY", DOF_WORDS),
        (lambda m, r: r.node_disp(2, "uy"), "uy", DOF_WORDS),
        (lambda m, r: r.reaction(1, "Uz"), "Uz", DOF_WORDS),
        (lambda m, r: r.bar_disp_at(1, "Dzz", 0.5), "Dzz", DOF_WORDS),
        (lambda m, r: tavo.Timeline().jack(1, "DQ", 0.1, "x"), "DQ", DOF_WORDS),
        # The component word was lower-cased: "unknown component 'm'".
        (lambda m, r: r.bar_force_at(1, "M", 0.5), "M", COMPONENT_WORDS),
        (lambda m, r: r.bar_force_at(1, "FX", 0.5), "FX", COMPONENT_WORDS),
        (lambda m, r: m.influence_line("bar_force", [1, 2], bar=1, force_comp="Mq"), "Mq", COMPONENT_WORDS),
    ],
)
def test_a_misspelt_word_is_quoted_as_spelt_with_the_words_accepted(call, word, words):
    m, r = solved_cantilever()
    with pytest.raises(ValueError) as e:
        call(m, r)
    kind = "component" if words == COMPONENT_WORDS else "DOF"
    assert str(e.value) == f"unknown {kind} '{word}'" + words


@pytest.mark.parametrize("word", ["dyy", "DYY", "uy"])
def test_a_script_and_a_deck_refuse_a_misspelt_dof_in_the_same_words(tmp_path, word):
    path = tmp_path / "cantilever.yaml"
    path.write_text(MISSPELT_DECK % word)
    with pytest.raises(ValueError) as deck:
        tavo.solve_yaml(path)
    with pytest.raises(ValueError) as script:
        frame().support(1, "dx " + word)
    assert f": {script.value} at line " in str(deck.value)


class TestSupportFrame:
    def test_conflict_names_node_and_both_angles(self):
        m = frame()
        m.support(2, "dz", rot_alpha=0.3)
        with pytest.raises(ValueError) as e:
            m.elastic_support(2, kz=1.0, rot_alpha=0.5)
        assert str(e.value) == ("node 2: conflicting support rot_alpha (0.3 vs 0.5); a node has a single support "
                                "frame")

    @pytest.mark.parametrize("alpha", [0.3, 0.0, -0.0, None])
    def test_same_zero_or_absent_angle_is_accepted(self, alpha):
        m = frame()
        m.support(2, "dz", rot_alpha=0.3)
        m.elastic_full_support(2, [0.0] * 21, rot_alpha=alpha)
        m.support(2, "dx", rot_alpha=alpha)

    def test_frame_rule_runs_before_the_dof_words(self):
        m = frame()
        m.support(2, "dz", rot_alpha=0.3)
        with pytest.raises(ValueError, match="conflicting support rot_alpha"):
            m.support(2, "dx dq", rot_alpha=0.4)
        with pytest.raises(ValueError, match="unknown DOF 'dq'"):
            m.support(2, "dx dq", rot_alpha=0.3)

    def test_refused_support_sets_no_frame(self):
        m = frame()
        with pytest.raises(ValueError):
            m.support(2, "dq", rot_alpha=0.3)
        m.support(2, "dz", rot_alpha=0.4)  # the refused call left no frame behind

    def test_nan_never_matches(self):
        m = frame()
        m.support(2, "dz", rot_alpha=math.nan)
        with pytest.raises(ValueError) as e:
            m.support(2, "dx", rot_alpha=math.nan)
        assert str(e.value) == ("node 2: conflicting support rot_alpha (NaN vs NaN); a node has a single support "
                                "frame")

    def test_frames_are_per_node_and_unilateral_has_none(self):
        m = frame()
        m.support(1, "dx dy dz", rot_alpha=0.1)
        m.support(2, "dz", rot_alpha=-0.7)
        m.unilateral_support(2, "dz")
        with pytest.raises(ValueError, match=r"\(-0.7 vs 0.1\)"):
            m.elastic_support(2, kx=1.0, rot_alpha=0.1)


class TestBorrows:
    class Hook:
        """A number whose conversion calls back into the module."""

        def __init__(self, action):
            self.action = action

        def __float__(self):
            self.action()
            return 1.0

    def test_builder_reentered_from_a_conversion(self):
        m = frame()
        with pytest.raises(RuntimeError) as e:
            m.add_node(self.Hook(lambda: m.add_node(0, 0, 0)), 0, 0)
        assert str(e.value) == "Already borrowed"
        assert notes(e) == ["while processing 'x'"]
        assert m.add_node(1, 1, 1) == 3  # neither call added a node

    def test_load_case_meets_a_held_borrow_as_a_refusal(self):
        m = frame()
        with pytest.raises(RuntimeError) as e:
            m.add_node(self.Hook(lambda: m.load_case()), 0, 0)
        assert str(e.value) == "Already borrowed"
        assert m.load_case().id == 1

    def test_load_case_name_is_converted_before_the_borrow(self):
        m = frame()

        class Name(str):
            pass

        assert m.load_case(Name("live")).id == 1


class TestLoadCaseHandle:
    def test_handle_keeps_its_model_alive(self):
        m = frame()
        base = sys.getrefcount(m)
        a = m.load_case()
        b = m.load_case()
        assert sys.getrefcount(m) == base + 2
        del a
        assert sys.getrefcount(m) == base + 1
        del m
        assert b.id == 2  # the model lives on through the handle
        b.nodal_force(1, fz=-1e3)

    def test_handles_write_into_their_own_case(self):
        m = frame()
        first = m.load_case("g")
        second = m.load_case("q")
        first.self_weight()
        second.nodal_force(2, fz=-1.0)
        assert (first.id, second.id) == (1, 2)


class TestValidationGuards:
    """Builders store what they are given; the first analysis refuses what it
    cannot use with one model-error text, instead of a NaN result or a
    misleading solver failure."""

    @staticmethod
    def fixed_frame(option):
        m = frame(option)
        m.support(1, CLAMP[option])
        return m

    @pytest.mark.parametrize(
        "option,build,text",
        [
            ("spatiale", lambda m: m.add_node(math.nan, 0.0, 0.0), "node 3: x must be finite (got NaN)"),
            ("spatiale", lambda m: m.support(2, "dz", rot_alpha=math.inf),
             "support on node 2: rot_alpha must be finite (got inf)"),
            ("spatiale", lambda m: m.elastic_support(2, kz=math.nan), "support on node 2: kz must be finite (got NaN)"),
            ("spatiale", lambda m: m.elastic_full_support(2, [0.0] * 20 + [-math.inf]),
             "support on node 2: k[20] must be finite (got -inf)"),
            ("spatiale", lambda m: m.unilateral_support(2, "dz", sign=0.5),
             "support on node 2: sign on dz must be 1 or -1 (got 0.5)"),
            ("spatiale", lambda m: m.unilateral_support(2, "dx dz", sign=0.0),
             "support on node 2: sign on dx must be 1 or -1 (got 0)"),
            ("spatiale", lambda m: m.load_case().bar_uniform(1, wz=math.inf),
             "load case 1: bar_uniform on bar 1: wz must be finite (got inf)"),
            ("spatiale", lambda m: m.load_case().nodal_force(2, mx=math.nan),
             "load case 1: nodal_force on node 2: mx must be finite (got NaN)"),
            ("plane", lambda m: m.load_case().self_weight(),
             "unsupported feature: self weight (case 1) has a non-zero gz component (-9.81), which is inactive "
             "under Plane: a plane frame bends in X-Y with Y up, give its gravity as gy alone (gy = -9.81); "
             "self_weight() without a component is gz = -9.81, which a plane frame drops"),
            ("plane", lambda m: (m.add_section(sx=0.5, ix=0.01, iz=0.04), m.add_bar(1, 2, 2, 1, beta=0.3)),
             "section 2: iy must be > 0 for bar 2 (got 0): under Plane only a bar in the global XY plane with its "
             "local z axis along global Z (beta a multiple of pi) may leave it at zero"),
        ],
    )
    def test_refused_before_the_solve(self, option, build, text):
        m = self.fixed_frame(option)
        build(m)
        with pytest.raises(ValueError) as e:
            m.solve()
        assert str(e.value) == "analysis failed: model error: " + text

    @pytest.mark.parametrize("gravity", [{"gy": -9.81}, {"gy": -9.81, "gz": 0.0}, {"gz": 0.0}])
    def test_plane_self_weight_in_the_plane_is_accepted(self, gravity):
        m = tavo.Model("plane")
        m.add_node(0.0, 0.0, 0.0)
        m.add_node(10.0, 0.0, 0.0)
        m.add_bar(1, 2, m.add_section(sx=0.5, iz=0.04), m.add_material(33e9, rho=2500.0))
        m.support(1, "dx dy rz")
        m.load_case().self_weight(**gravity)
        m.solve()

    @pytest.mark.parametrize("option,ix,beta,dof", [("plane", 0.0, 0.0, "dy"), ("plane", 0.0, 0.3, "dy"),
                                                   ("plane", 0.01, 0.3, "dy"), ("grill", 0.01, 0.3, "dz")])
    def test_rolled_bar_keeps_its_axis_actions_out_of_the_plane(self, option, ix, beta, dof):
        # A 10 m cantilever with iy = iz: rolling it changes no bending
        # stiffness, and its torsion (plane) or axial force (grill) stays out
        # of the active DOFs, so a zero ix or sx is harmless. Tip deflection
        # P L^3 / (3 E I).
        m = tavo.Model(option)
        m.add_node(0.0, 0.0, 0.0)
        m.add_node(10.0, 0.0, 0.0)
        m.add_section(sx=0.5 if option == "plane" else 0.0, ix=ix, iy=0.04, iz=0.04)
        m.add_material(30e9)
        m.add_bar(1, 2, 1, 1, beta=beta)
        m.support(1, CLAMP[option])
        m.load_case().nodal_force(2, **{"f" + dof[1]: -1e3})
        assert m.solve().node_disp(2, dof) == pytest.approx(-1e3 * 10.0 ** 3 / (3 * 30e9 * 0.04), rel=1e-12)


class TestLoadsTheOptionDrops:
    """A plane or grillage model keeps three DOFs a node: a bar load with a
    part along a dropped translation, or a strain, gradient, jump or support
    movement with a part along a dropped DOF, would act on nothing. It is
    refused as the same nodal force is; what is given in local axes turns
    with its bar first."""

    @staticmethod
    def bent(option):
        # Bar 1 along X (beta 0), bar 2 along Y rolled by 0.3 rad, bar 3 along
        # X rolled by exactly pi or pi/2 (the frame's rounding leaves a 1e-16
        # out-of-plane part on a roll of pi).
        m = tavo.Model(option)
        m.add_material(30e9, nu=0.2, alpha_temp=1e-5)
        m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
        for xyz in [(0, 0, 0), (4, 0, 0), (4, 3, 0), (9, 3, 0)]:
            m.add_node(*xyz)
        m.add_bar(1, 2, 1, 1)
        m.add_bar(2, 3, 1, 1, beta=0.3)
        m.add_bar(3, 4, 1, 1, beta=math.pi if option == "plane" else math.pi / 2)
        m.support(1, "dx dy rz" if option == "plane" else "dz rx ry")
        m.support(4, "dx dy" if option == "plane" else "dz")
        return m

    @pytest.mark.parametrize(
        "option,load,part,fix",
        [
            ("plane", lambda c: c.bar_uniform(1, wy=-2.0, wz=-5.0), "bar_uniform on bar 1 (case 1) has a non-zero wz "
                                                                    "component (-5)", 'as wy'),
            ("plane", lambda c: c.bar_uniform(1, wz=-5.0, projected=True), "bar_uniform on bar 1 (case 1) has a "
                                                                           "non-zero wz component (-5)", 'as wy'),
            ("plane", lambda c: c.bar_linear(1, wy1=1.0, wz2=2.0), "bar_linear on bar 1 (case 1) has a non-zero wz2 "
                                                                   "component (2)", 'as wy2'),
            ("plane", lambda c: c.bar_parabolic(1, wzm=3.0), "bar_parabolic on bar 1 (case 1) has a non-zero wzm "
                                                             "component (3)", 'as wym'),
            ("plane", lambda c: c.bar_concentrated(1, 0.5, fz=7.0), "bar_concentrated on bar 1 (case 1) has a "
                                                                    "non-zero fz component (7)", 'as fy'),
            ("plane", lambda c: c.bar_uniform(1, wz=-5.0, local=True), "bar_uniform on bar 1 (case 1) has a non-zero "
                                                                       "global wz component (-5)", "along the bar's local y, as wy"),
            # Local y of the rolled bar leans out of the plane by sin(0.3).
            ("plane", lambda c: c.bar_uniform(2, wy=2.0, local=True), "bar_uniform on bar 2 (case 1) has a non-zero "
                                                                      f"global wz component ({2 * math.sin(0.3)!r})", 'in global axes, as wy'),
            ("grill", lambda c: c.bar_uniform(1, wx=1.0, wz=-3.0), "bar_uniform on bar 1 (case 1) has a non-zero wx "
                                                                   "component (1)", 'as wz'),
            ("grill", lambda c: c.bar_concentrated(2, 0.25, fy=-4.0), "bar_concentrated on bar 2 (case 1) has a "
                                                                      "non-zero fy component (-4)", 'as fz'),
            ("grill", lambda c: c.bar_uniform(1, wy=2.0, local=True), "bar_uniform on bar 1 (case 1) has a non-zero "
                                                                      "global wy component (2)", "along the bar's local z, as wz"),
            ("grill", lambda c: c.bar_linear(1, wx2=6.0, local=True), "bar_linear on bar 1 (case 1) has a non-zero "
                                                                      "global wx2 component (6)", "along the bar's local z, as wz2"),
            # Local z of the rolled bar leans into the grillage's plane by sin(0.3).
            ("grill", lambda c: c.bar_uniform(2, wz=-5.0, local=True), "bar_uniform on bar 2 (case 1) has a non-zero "
                                                                       f"global wx component ({-5 * math.sin(0.3)!r})", 'in global axes, as wz'),
            # Strains, gradients and jumps turn the sections about the vector
            # kx ex - ky ey + kz ez (kappa_y is w'', a turn about -ey) and
            # stretch along ex: named by the global DOF they would move, as a
            # nodal force is.
            ("plane", lambda c: c.imposed_strain(1, eps_x=1e-4, kappa_y=1e-3), "imposed_strain on bar 1 (case 1) "
                                                                                "has a non-zero ry component (-0.001)", None),
            ("plane", lambda c: c.imposed_strain_linear(1, 0.0, 1.0, [0, 0, 0, 0], [0, 0, 2e-3, 1e-3]),
             "imposed_strain_linear on bar 1 (case 1) has a non-zero e2 ry component (-0.002)", None),
            ("plane", lambda c: c.imposed_strain_parabolic(1, [0, 0, 0, 1e-3], [0, 1e-4, 0, 0], [0, 0, 0, 0]),
             "imposed_strain_parabolic on bar 1 (case 1) has a non-zero emid rx component (0.0001)", None),
            ("plane", lambda c: c.dislocation(1, 0.5, [0.0, 1e-3, 0.0, 0.0]), "dislocation on bar 1 (case 1) has a "
                                                                              "non-zero rx component (0.001)", None),
            # A turn about local z of the rolled bar: its axis leans off global Z by 0.3 rad.
            ("plane", lambda c: c.dislocation(2, 0.5, [0.0, 0.0, 0.0, 1e-3]), "dislocation on bar 2 (case 1) has a "
                                                                              "non-zero rx component "
                                                                              f"({math.sin(0.3) * 1e-3!r})", None),
            ("plane", lambda c: c.shear_dislocation(1, 0.5, vy=1e-3, vz=2e-3), "shear_dislocation on bar 1 (case 1) "
                                                                               "has a non-zero global vz component "
                                                                               "(0.002)", "along the bar's local y, as vy"),
            ("plane", lambda c: c.support_disp(1, dy=-0.01, dz=-0.01), "support_disp on node 1 (case 1) has a "
                                                                       "non-zero dz component (-0.01)", 'as dy'),
            ("grill", lambda c: c.thermal(1, dt=20.0), "thermal on bar 1 (case 1) has a non-zero dx component (0.0002)", None),
            ("grill", lambda c: c.support_disp(4, dz=-0.01, rz=1e-3), "support_disp on node 4 (case 1) has a "
                                                                      "non-zero rz component (0.001)", 'as rx or ry'),
        ],
    )
    def test_a_part_off_the_option_is_refused(self, option, load, part, fix):
        # The refusal says which component to give instead, where one does.
        m = self.bent(option)
        load(m.load_case())
        with pytest.raises(ValueError) as e:
            m.solve()
        kept = {"plane": "a plane frame keeps dx, dy and rz only", "grill": "a grillage keeps dz, rx and ry only"}
        assert str(e.value) == ("analysis failed: model error: unsupported feature: " + part +
                                f", which is inactive under {option.capitalize()}" +
                                (f": {kept[option]}: give it {fix}" if fix else ""))

    @pytest.mark.parametrize(
        "option,bar,gradient,given,axis,instead,instead_axis",
        [("plane", 1, dict(dt=10.0, gz=5.0), "gz (5)", "y", "gy", "z"),
         ("plane", 3, dict(gz=-2.5), "gz (-2.5)", "y", "gy", "z"),     # rolled by pi
         ("grill", 1, dict(gy=5.0), "gy (5)", "z", "gz", "y"),
         ("grill", 3, dict(gz=4.0), "gz (4)", "y", "gy", "z")],      # rolled by pi/2: local y is +Z
        ids=["plane", "plane_rolled", "grill", "grill_rolled"])
    def test_a_gradient_off_the_option_is_named_by_its_key(self, option, bar, gradient, given, axis, instead,
                                                           instead_axis):
        m = self.bent(option)
        m.load_case().thermal(bar, **gradient)
        with pytest.raises(ValueError) as e:
            m.solve()
        assert str(e.value) == (
            f"analysis failed: model error: unsupported feature: thermal on bar {bar} (case 1) has a non-zero "
            f"{given}, which bends the bar about its local {axis} axis, inactive under {option.capitalize()}: give "
            f"this gradient as {instead}, which bends it about its local {instead_axis} axis")

    @pytest.mark.parametrize("option, up, refused, taken", [("plane", "dy", "gz", "gy"), ("grill", "dz", "gy", "gz")])
    def test_the_gradient_named_instead_bends_the_bar(self, option, up, refused, taken):
        # A free cantilever takes the curvature -alpha g: a hotter top (g > 0)
        # bows it down towards its tip, by alpha g L^2 / 2.
        L, alpha, g = 4.0, 1e-5, 5.0

        def cantilever(key):
            m = tavo.Model(option)
            m.add_material(30e9, nu=0.2, alpha_temp=alpha)
            m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
            m.add_node(0, 0, 0)
            m.add_node(L, 0, 0)
            m.add_bar(1, 2, 1, 1)
            m.support(1, "dx dy rz" if option == "plane" else "dz rx ry")
            m.load_case().thermal(1, **{key: g})
            return m

        with pytest.raises(ValueError, match=f"non-zero {refused} .*: give this gradient as {taken},"):
            cantilever(refused).solve()
        tip = cantilever(taken).solve().node_disp(2, up)
        assert tip < 0 and tip == pytest.approx(-alpha * g * L ** 2 / 2, rel=1e-9)

    # (option, load, the global direction the load acts along, its total)
    @pytest.mark.parametrize(
        "option,load,dof,total",
        [
            ("plane", lambda c: c.bar_uniform(1, wx=1.5, wy=-2.0), "dy", -8.0),
            ("plane", lambda c: c.bar_uniform(1, wz=0.0, wy=-2.0, projected=True), "dy", -8.0),
            ("plane", lambda c: c.bar_uniform(3, wy=-2.0, local=True), "dy", 10.0),  # rolled by pi: y is -Y
            ("plane", lambda c: c.bar_concentrated(2, 0.5, fx=3.0, local=True), "dy", 3.0),  # along the bar
            ("grill", lambda c: c.bar_uniform(2, wz=-5.0), "dz", -15.0),
            ("grill", lambda c: c.bar_uniform(3, wy=1.0, local=True), "dz", 5.0),  # rolled by pi/2: y is Z
            ("grill", lambda c: c.bar_parabolic(1, wz0=1.0, wzm=1.0, wz1=1.0), "dz", 4.0),
        ],
    )
    def test_a_load_within_the_option_acts_whole(self, option, load, dof, total):
        # Equilibrium: the supports return the whole load along its direction.
        m = self.bent(option)
        load(m.load_case())
        r = m.solve()
        assert sum(r.reaction(n, dof) for n in (1, 4)) == pytest.approx(-total, rel=1e-12)

    # (option, strain, a node and DOF it moves)
    @pytest.mark.parametrize(
        "option,load,node,dof",
        [
            ("plane", lambda c: c.imposed_strain(1, eps_x=1e-4, kappa_z=1e-3), 2, "rz"),
            ("plane", lambda c: c.thermal(1, dt=10.0, gy=5.0), 2, "dy"),
            ("plane", lambda c: c.dislocation(1, 0.5, [1e-3, 0.0, 0.0, 1e-3]), 2, "dy"),
            ("plane", lambda c: c.support_disp(4, dy=-0.01, dz=0.0), 3, "dy"),  # zero moves nothing
            ("grill", lambda c: c.thermal(1, gz=5.0), 2, "dz"),
            ("grill", lambda c: c.imposed_strain(3, kappa_z=1e-3), 3, "dz"),  # rolled by pi/2: ez is -Y
            ("grill", lambda c: c.shear_dislocation(1, 0.5, vz=2e-3), 2, "dz"),
        ],
    )
    def test_a_strain_within_the_option_moves_the_structure(self, option, load, node, dof):
        m = self.bent(option)
        load(m.load_case())
        assert abs(m.solve().node_disp(node, dof)) > 1e-7


class TestSectionStations:
    """A station dict is read by its exact lower-case keys: sx, ix, iy, iz
    (0.0 when missing), sy, sz, ipol (absent when missing); anything else is
    ignored. Equal stations must give the constant section's response."""

    STATION = {"sx": 0.5, "sy": 0.4, "sz": 0.35, "ix": 0.01, "iy": 0.02, "iz": 0.04}

    @staticmethod
    def tip(add_section):
        m = tavo.Model()
        m.add_node(0.0, 0.0, 0.0)
        m.add_node(10.0, 0.0, 0.0)
        sec = add_section(m)
        m.add_material(30e9)
        m.add_bar(1, 2, sec, 1)
        m.support(1, "dx dy dz rx ry rz")
        m.load_case().nodal_force(2, fx=1e3, fy=-1e3, fz=-2e3, mx=1e2)
        r = m.solve()
        return [r.node_disp(2, d) for d in ("dx", "dy", "dz", "rx")]

    def test_only_the_lower_case_keys_count(self):
        noisy = dict(self.STATION, SX=5.0, IZ=1e-9, vy=0.3, wz=9.0, ipol=0.05, other=1.0)
        ref = self.tip(lambda m: m.add_section(**self.STATION))
        assert self.tip(lambda m: m.add_section_var_lin(noisy, noisy, "z")) == pytest.approx(ref, rel=1e-9)
        assert self.tip(lambda m: m.add_section_var_para(noisy, noisy, noisy)) == pytest.approx(ref, rel=1e-9)

    @pytest.mark.parametrize("missing", ["sx", "ix", "iy", "iz"])
    def test_a_missing_rigidity_is_zero(self, missing):
        station = {k: v for k, v in self.STATION.items() if k != missing}
        with pytest.raises(ValueError) as e:
            self.tip(lambda m: m.add_section_var_lin(self.STATION, station, "y"))
        assert str(e.value) == f"analysis failed: model error: section 1: ex {missing} must be > 0 for this option (got 0)"


class TestSoilReplacement:
    """A free 10 m beam floating on its Winkler bed under a uniform load
    translates rigidly by q / k: the settlement tells which bed the bar kept."""

    Q = 2e4

    @classmethod
    def settlement(cls, *beds):
        m = tavo.Model("plane")
        m.add_node(0.0, 0.0, 0.0)
        m.add_node(10.0, 0.0, 0.0)
        m.add_section(sx=0.5, iz=0.04)
        m.add_material(30e9)
        m.add_bar(1, 2, 1, 1)
        for bed in beds:
            if isinstance(bed, list):
                m.bar_soil_zones(1, [(k, k, 0.0, 0.0, x) for k, x in bed])
            else:
                m.bar_soil(1, kfx=bed, kfy=bed)
        m.load_case().bar_uniform(1, wy=-cls.Q)
        return m.solve().node_disp(2, "dy")

    @pytest.mark.parametrize(
        "beds,k",
        [
            ((1e7,), 1e7),
            (([(4e7, 10.0)],), 4e7),
            (([(4e7, 5.0), (4e7, 10.0)], 1e7), 1e7),  # the uniform bed replaces the zones
            ((1e7, [(4e7, 10.0)]), 4e7),  # zones added later take precedence
            ((1e7, [(4e7, 10.0)], []), 1e7),  # an empty list removes the zones, the bed stays
            ((3e7, 1e7), 1e7),
        ],
    )
    def test_the_bed_in_force(self, beds, k):
        assert self.settlement(*beds) == pytest.approx(-self.Q / k, rel=1e-9)
