"""The calling convention every entry point shares: registration, signatures,
argument parsing texts, conversion notes and borrow conflicts."""
import inspect
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import tavo
from _builders import continuous_spans

# The full registration order: names present in the module must keep it.
REGISTRATION_ORDER = """
Model LoadCase Results ResuTable Report Section ReportRow require_citation DuctilityCheck ResidualCheck
jra_note ductility_demand residual_displacement residual_displacement_settled ductility_check
residual_displacement_check TangentState InfluenceLine InfluenceSurface Carriageway GoverningPlacement
Lm3Placement EnLm1Placement en_notional_lanes ModalResult Spectrum History Concrete Tendon PassageProfile Stage
PhaseLoads Timeline Phasage CablePhaseState FormFindingResults ReglageResults UelmResults CamberResults
uelm_stage1 solve_yaml al_magnitude system_a_intensity coef_majoration_dynamique coef_bc coef_bt bc_truck
bc_convoy bc_truck_wheels br_wheel bt_tandem bt_tandem_wheels mc80 mc120 psi_frequent me80 me120 convoi_d
convoi_e convoi_type special_vehicle_pattern lm71_pattern sw0 sw2 unloaded_train phi2 phi3 dynamic_factor
hslm_a hslm_a_params hslm_b hslm_b_nd hslm_resonance_sweep LM71_ALPHA_CLASSES EXCEPTIONAL_CONVOY_FACTOR
DELTA_CAP_THIRD_CLASS_DECK contrg_coeffs rayleigh_from_damping line_mass_lumped consistent_line_mass_block
eccentric_point_mass nodal_mass_from_lower strain_energy_damping modal_strain_energy rayleigh_modal_ratio srss
cqc combine_ten_percent combine_double_sum combine_directional_srss combine_directional_30pct
courbon_coefficient ec2_relaxation friction_force anchorage_setback anchorage_setback_bounded
anchorage_setback_double_end elastic_shortening_loss deferred_loss CableEndForces CableStaticResults
NonlinearResults SecondOrderResults RuinLoad ArcTrace MaterialNlResults cable_catenary cable_tension_control
cable_k_comb AmbientLaw fiber_law_ec2_parabola_rectangle fiber_law_ec3_bilinear fiber_law_tension_softening
fiber_resultants fiber_solve_axial fiber_m_kappa fiber_interaction ThinWallSection ThinWallProperties
thinwall_resal SteelFireMaterial steel_fire_reinforcing steel_fire_prestressing steel_fire_structural
ExposureCurve exposure_curve_standard exposure_curve_hydrocarbon exposure_curve_modified_hydrocarbon
exposure_curve_external exposure_curve_constant exposure_curve_table protection_layer_resistance BilinearLrb
Hdr bilinear_lrb bilinear_lrb_from_yield hdr_bearing isolation_full_nl_coupling_reject
""".split()


# Kinds of the table's rows: CamelCase names are classes, upper-case names
# constants, these functions take no arguments and the others take them.
NO_ARGUMENT_FUNCTIONS = set("""
jra_note bc_truck bc_truck_wheels br_wheel bt_tandem bt_tandem_wheels mc80 mc120 psi_frequent me80 me120
convoi_d convoi_e sw2 exposure_curve_standard exposure_curve_hydrocarbon exposure_curve_modified_hydrocarbon
exposure_curve_external
""".split())


def _kind(name):
    if name.isupper():
        return "constant"
    if name[0].isupper():
        return "class"
    return "function, no arguments" if name in NO_ARGUMENT_FUNCTIONS else "function"


def test_registration_table_is_complete():
    assert len(REGISTRATION_ORDER) == 138
    assert len(set(REGISTRATION_ORDER)) == 138
    kinds = [_kind(n) for n in REGISTRATION_ORDER]
    assert (kinds.count("class"), kinds.count("function"), kinds.count("function, no arguments"),
            kinds.count("constant")) == (45, 72, 18, 3)


def test_every_registered_name_has_its_kind():
    for name in tavo.__all__:
        obj = getattr(tavo, name)
        kind = _kind(name)
        if kind == "class":
            assert isinstance(obj, type), name
        elif kind == "constant":
            assert not callable(obj), name
        else:
            assert type(obj).__name__ == "builtin_function_or_method", name
            params = _declared_parameters(obj)
            assert (params == "") == (kind == "function, no arguments"), name


def test_all_follows_registration_order():
    names = tavo.__all__
    assert isinstance(names, list)
    assert len(set(names)) == len(names)
    positions = [REGISTRATION_ORDER.index(n) for n in names]
    assert positions == sorted(positions)
    for n in names:
        assert hasattr(tavo, n)


def test_module_docstring_and_constants():
    assert tavo.__doc__.splitlines()[0] == "The `tavo` Python module."
    assert type(tavo.LM71_ALPHA_CLASSES) is list
    assert tavo.LM71_ALPHA_CLASSES == [0.75, 0.83, 0.91, 1.0, 1.1, 1.21, 1.33, 1.46]
    assert type(tavo.EXCEPTIONAL_CONVOY_FACTOR) is float and tavo.EXCEPTIONAL_CONVOY_FACTOR == 1.1
    assert type(tavo.DELTA_CAP_THIRD_CLASS_DECK) is float and tavo.DELTA_CAP_THIRD_CLASS_DECK == 1.4


def _classes():
    return [getattr(tavo, n) for n in tavo.__all__ if isinstance(getattr(tavo, n), type)]


def _functions():
    return [getattr(tavo, n) for n in tavo.__all__ if callable(getattr(tavo, n)) and not isinstance(getattr(tavo, n), type)]


def _declared_parameters(obj):
    """The parameter list as declared: the text signature, or for the traffic
    entries whose parameter is named `class` (a Python keyword, which
    introspection cannot parse) the signature line their docstring opens with."""
    if obj.__text_signature__ is not None:
        return obj.__text_signature__.strip("()")
    line = obj.__doc__.splitlines()[0]
    assert line.startswith(obj.__name__ + "(") and line.endswith(")"), line
    return line[len(obj.__name__) + 1:-1]


def _signature(obj):
    """inspect.signature, or None for the entries with a parameter named `class`."""
    names = [p.strip().split("=")[0] for p in _declared_parameters(obj).split(",")]
    if "class" in names:
        assert obj.__text_signature__ is None
        return None
    return inspect.signature(obj)


def test_classes_report_tavo_module():
    # help(), reprs, pickling errors and documentation tools find the class
    # under the module that defines it.
    for cls in _classes():
        assert cls.__module__ == "tavo"
        assert cls.__qualname__ == cls.__name__
        assert getattr(tavo, cls.__name__) is cls
        assert cls.__doc__
    assert repr(tavo.Model()).startswith("<tavo.Model object at ")
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.Phasage' instances$"):
        tavo.Phasage()


def test_functions_report_tavo_module():
    for fn in _functions():
        assert fn.__module__ == "tavo"
        _signature(fn)  # the text signature parses


def test_every_member_has_a_signature():
    for cls in _classes():
        for name, member in vars(cls).items():
            if callable(member) and not name.startswith("__"):
                member = getattr(cls, name)
                assert _declared_parameters(member).lstrip("$").startswith("self") or isinstance(
                    vars(cls)[name], staticmethod), name
                _signature(member)


def test_model_signature():
    assert str(inspect.signature(tavo.Model)) == "(option='spatiale')"
    assert tavo.Model.__text_signature__ == '(option="spatiale")'
    assert str(inspect.signature(tavo.Model.add_node)) == "(self, /, x, y, z)"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda m: m.add_node(1.0, 2.0), TypeError, "Model.add_node() missing 1 required positional argument: 'z'"),
        (lambda m: m.add_node(1.0), TypeError, "Model.add_node() missing 2 required positional arguments: 'y' and 'z'"),
        (lambda m: m.add_node(), TypeError, "Model.add_node() missing 3 required positional arguments: 'x', 'y' and 'z'"),
        (lambda m: m.add_node(z=1.0), TypeError, "Model.add_node() missing 2 required positional arguments: 'x' and 'y'"),
        (lambda m: m.add_node(1, 2, 3, 4), TypeError, "Model.add_node() takes 3 positional arguments but 4 were given"),
        (lambda m: m.add_material(1, 2, 3, 4, 5, 6, 7), TypeError,
         "Model.add_material() takes from 1 to 6 positional arguments but 7 were given"),
        (lambda m: m.add_node(1, 2, 3, 4, w=1), TypeError, "Model.add_node() takes 3 positional arguments but 4 were given"),
        (lambda m: m.add_node(1, 2, 3, w=1), TypeError, "Model.add_node() got an unexpected keyword argument 'w'"),
        (lambda m: m.add_node(1, 2, 3, x=1), TypeError, "Model.add_node() got multiple values for argument 'x'"),
        (lambda m: m.add_node(1, 2, "a", x=1), TypeError, "Model.add_node() got multiple values for argument 'x'"),
        (lambda m: tavo.Model("plane", "x"), TypeError, "Model.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda m: tavo.Model(opt="plane"), TypeError, "Model.__new__() got an unexpected keyword argument 'opt'"),
        (lambda m: m.add_section(**{"sx": 1.0, "bogus": 2.0}), TypeError,
         "Model.add_section() got an unexpected keyword argument 'bogus'"),
    ],
)
def test_parsing_texts(call, exc, text):
    m = tavo.Model()
    with pytest.raises(exc) as info:
        call(m)
    assert str(info.value) == text
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize(
    "call, exc, text, param",
    [
        (lambda m: m.add_node(0, 0, "a"), TypeError, None, "z"),
        (lambda m: m.add_node(0, None, 0), TypeError, None, "y"),
        (lambda m: m.add_node(10 ** 400, 0, 0), OverflowError, None, "x"),
        (lambda m: m.add_section(sx=None), TypeError, None, "sx"),
        (lambda m: m.add_material(1.0, name=3), TypeError, "'int' object is not an instance of 'str'", "name"),
        (lambda m: m.add_section_var_lin({}, {}, "yz"), ValueError, "expected a string of length 1", "axis"),
        (lambda m: m.add_section_var_lin({}, {}, ""), ValueError, "expected a string of length 1", "axis"),
        (lambda m: m.add_section_var_lin([], {}, "y"), TypeError, "'list' object is not an instance of 'dict'", "origin"),
        (lambda m: m.add_section_var_lin({}, None, "y"), TypeError, "'None' is not an instance of 'dict'", "extremity"),
        (lambda m: m.add_section_var_para({}, {"sx": "a"}, {}), TypeError, None, "mid"),
        (lambda m: m.add_section_var_para({}, {}, {1: 2.0}), TypeError, "'int' object is not an instance of 'str'", "extremity"),
        (lambda m: tavo.Model(None), TypeError, "'None' is not an instance of 'str'", "option"),
    ],
)
def test_conversion_failures_carry_the_parameter_note(call, exc, text, param):
    m = tavo.Model()
    with pytest.raises(exc) as info:
        call(m)
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("word, option_ok", [("plane", True), ("PLANE", True), ("Grill", True),
                                             ("spatiale", True), ("spatial", False), (" plane", False), ("", False)])
def test_option_words(word, option_ok):
    if option_ok:
        tavo.Model(word)
    else:
        with pytest.raises(ValueError) as info:
            tavo.Model(word)
        assert str(info.value) == f"unknown option '{word}', expected one of `plane`, `grill`, `spatiale`"


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.Model("pl\x00ane"), "unknown option 'pl\x00ane', expected one of `plane`, `grill`, `spatiale`"),
        (lambda: tavo.Model().support(1, "dx\x00dy"), "unknown DOF 'dx\x00dy', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, "
                                                        "`rz`"),
        (lambda: tavo.Model().soil_spring(1, "d\u00e9"), "unknown DOF 'd\u00e9', expected one of `dx`, `dy`, `dz`, `rx`, "
                                                        "`ry`, `rz`"),
    ],
)
def test_refusals_quote_the_whole_word(call, text):
    # Every byte of the user's text reaches the message, an embedded NUL
    # and non-ASCII letters included.
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_ids_count_per_kind_and_failed_calls_use_none():
    m = tavo.Model()
    assert m.add_node(0, 0, 0) == 1
    assert m.add_node(x=1, y=0, z=0) == 2
    assert m.add_material(30e9) == 1
    with pytest.raises(TypeError):
        m.add_material(30e9, name=1)
    assert m.add_material(E=30e9, nu=0.2, rho=2500.0, name="C30") == 2
    assert m.add_section() == 1
    assert m.add_section(sy=None, name="s") == 2
    with pytest.raises(ValueError):
        m.add_section_var_lin({"sx": 1.0}, {"sx": 2.0}, "yz")
    assert m.add_section_var_lin({"sx": 1.0, "SX": 5.0, "vy": 0.3}, {"sx": 2.0}, "x") == 3
    assert m.add_section_var_para({}, {}, {}, name=None) == 4
    assert m.add_node(True, 2, 3.5) == 3


class ReentrantFloat:
    """A number whose conversion calls back into the model being built."""

    def __init__(self, model, method):
        self.model, self.method = model, method

    def __float__(self):
        getattr(self.model, self.method)(0.0, 0.0, 0.0)
        return 1.0


def test_builder_reentered_during_conversion_is_refused():
    m = tavo.Model()
    with pytest.raises(RuntimeError) as info:
        m.add_node(ReentrantFloat(m, "add_node"), 0, 0)
    assert str(info.value) == "Already borrowed"
    assert info.value.__notes__ == ["while processing 'x'"]
    # The borrow was released: the model works again and no id was used.
    assert m.add_node(0, 0, 0) == 1


def test_reading_method_during_a_builder_is_refused():
    m = tavo.Model()

    class Reads:
        def __float__(self):
            m.solve()  # a shared borrow while add_node holds the exclusive one
            return 0.0

    with pytest.raises(RuntimeError) as info:
        m.add_node(Reads(), 0, 0)
    assert str(info.value) == "Already mutably borrowed"
    assert info.value.__notes__ == ["while processing 'x'"]
    assert m.add_node(0, 0, 0) == 1


@pytest.mark.parametrize(
    "call, exc, text, param",
    [
        (lambda: tavo.coef_bc(256, 1), OverflowError, "out of range integral type conversion attempted", "class"),
        (lambda: tavo.coef_bc(-1, 1), OverflowError, "out of range integral type conversion attempted", "class"),
        (lambda: tavo.coef_bc(1, -1), OverflowError, None, "files"),
        (lambda: tavo.coef_bc(1.0, 1), TypeError, None, "class"),
    ],
)
def test_small_and_unsigned_integer_conversions(call, exc, text, param):
    with pytest.raises(exc) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


class Zones:
    """A sequence of soil zones whose __len__ says whatever it is told."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return self.length

    def __getitem__(self, k):
        return self.items[k]


def _bar_on_zones(zones):
    """A plane bar held only by its Winkler zones, loaded at its tip."""
    m = tavo.Model("plane")
    m.add_node(0, 0, 0)
    m.add_node(10, 0, 0)
    m.add_section(sx=1.0, iz=1.0)
    m.add_material(30e9)
    m.add_bar(1, 2, 1, 1)
    m.bar_soil_zones(1, zones)
    m.load_case().nodal_force(2, fy=-1e3)
    return m.solve().node_disp(2, "dy")


@pytest.mark.parametrize("length", [sys.maxsize, 0, 1, ValueError("no length")])
def test_a_lying_length_sizes_nothing(length):
    # The hint pre-sizes the native vector at most to a small cap; the items
    # are taken by iteration, so a hostile __len__ neither exhausts memory
    # nor drops or invents zones (a dropped zone fails validation).
    zones = [(1e6, 1e6, 0, 0, 4.0), (1e6, 2e6, 0, 0, 10.0)]
    assert _bar_on_zones(Zones(zones, length)) == _bar_on_zones(zones)


def test_instances_are_plain_identity_objects():
    a, b = tavo.Model(), tavo.Model()
    assert a != b and a == a
    with pytest.raises(AttributeError):
        a.extra = 1
    with pytest.raises(TypeError):
        class Derived(tavo.Model):
            pass


def test_no_argument_method_refuses_arguments():
    for fn in _functions():
        sig = _signature(fn)
        if sig is not None and not sig.parameters:
            with pytest.raises(TypeError):
                fn(1)


def test_readme_first_example_runs_as_written():
    # The first thing a new user runs: the README's example, byte for byte.
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    code = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    # Two equal spans of 6 m under 10 kN/m: 10/8 q L on the middle support
    # and q L^2 / 8 of hogging moment over it.
    assert float(lines[0]) == pytest.approx(1.25 * 10e3 * 6.0, rel=1e-12)
    assert abs(float(lines[1])) == pytest.approx(10e3 * 6.0**2 / 8, rel=1e-12)
    assert "DEPLA" in out


def test_help_reads_as_a_manual():
    text = pydoc.render_doc(tavo, renderer=pydoc.plaintext)
    assert "class Model(builtins.object)" in text and "Model(option='spatiale')" in text
    model = pydoc.render_doc(tavo.Model, renderer=pydoc.plaintext)
    assert "Model(option=" in model and "solve(self" in model
    assert "PyResults" not in text and "PyStage" not in text


def _two_span(weight_gz=None):
    """The README's two-span steel beam as a grillage (z up) under its self
    weight."""
    m, (_, b, _), _, _ = continuous_spans("grill", dict(E=210e9, nu=0.3, rho=7850.0),
                                          dict(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7), 6.0, 1, 2, "dz rx", "dz")
    case = m.load_case("G")
    if weight_gz is None:
        case.self_weight()
    else:
        case.self_weight(gz=weight_gz)
    return m, b


@pytest.mark.parametrize("omitted, explicit, other", [
    # A sequence default is handed to the body as shown ...
    (lambda: tavo.eccentric_point_mass(100.0, (1.0, 0.5, 0.2)),
     lambda: tavo.eccentric_point_mass(100.0, (1.0, 0.5, 0.2), (0.0, 0.0, 0.0)),
     lambda: tavo.eccentric_point_mass(100.0, (1.0, 0.5, 0.2), (1.0, 0.0, 0.0))),
    (lambda: tavo.consistent_line_mass_block("uni", [10.0], 2.0),
     lambda: tavo.consistent_line_mass_block("uni", [10.0], 2.0, "uni", [0.0], "uni", [0.0], "uni", [0.0]),
     lambda: tavo.consistent_line_mass_block("uni", [10.0], 2.0, "uni", [1.0])),
    # ... and so is a literal one.
    (lambda: tavo.dynamic_factor(8.0), lambda: tavo.dynamic_factor(8.0, "standard"),
     lambda: tavo.dynamic_factor(8.0, "careful")),
    (lambda: _two_span()[0].solve().reaction(2, "dz"), lambda: _two_span(-9.81)[0].solve().reaction(2, "dz"),
     lambda: _two_span(-9.0)[0].solve().reaction(2, "dz")),
])
def test_default_shown_is_the_value_used(omitted, explicit, other):
    assert omitted() == explicit()
    assert omitted() != other()  # the comparison can fail


def test_none_for_a_none_default_means_omitted():
    # soil_spring's f_hi=None: no upper clamp, as when omitted.
    m = tavo.Model("grill")
    m.add_material(E=210e9, nu=0.3, rho=7850.0)
    m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)
    m.add_node(0.0, 0.0, 0.0)
    m.add_node(6.0, 0.0, 0.0)
    m.add_bar(1, 2, 1, 1)
    m.support(1, "dz rx ry")
    m.elastic_support(2, kz=1e7)
    m.soil_spring(2, "dz", -1e9, None)
    m.load_case("P").nodal_force(2, fz=-1e5)
    assert m.solve_plastic_soil().node_disp(2, "dz") == pytest.approx(m.solve().node_disp(2, "dz"), rel=1e-12)
    # ... whereas a default that is not None still refuses None.
    with pytest.raises(TypeError) as info:
        tavo.dynamic_factor(8.0, None)
    assert info.value.__notes__ == ["while processing 'maintenance'"]


@pytest.mark.parametrize("call, text", [
    (lambda: tavo.Model.__new__(), "Model.__new__(): not enough arguments"),
    (lambda: tavo.Model.__new__("plane"), "Model.__new__(X): X is not a type object"),
    (lambda: tavo.Model.__new__(tavo.Stage), "Model.__new__(Stage): Stage is not a subtype of Model"),
    (lambda: tavo.Model.__new__(tavo.Model, "plane", "x"),
     "Model.__new__() takes from 0 to 1 positional arguments but 2 were given"),
])
def test_new_attribute_refusals(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


def test_new_attribute_builds_as_the_class_does():
    m = tavo.Model.__new__(tavo.Model, option="plane")
    assert type(m) is tavo.Model
    # A plane model refuses a vertical self weight along z, as Model("plane") does.
    for model in (m, tavo.Model("plane")):
        model.load_case("G").self_weight()
        with pytest.raises(ValueError, match="inactive under Plane"):
            model.solve()
    assert type(tavo.Report.__new__(tavo.Report, "Note")) is tavo.Report
