"""solve_yaml: a YAML deck read, lowered and solved in one call, against the
same structure built from Python, equilibrium, the error texts of each stage
and thousands of mutated decks."""
import math
import os
import pathlib

import pytest

import tavo

pytestmark = pytest.mark.skipif(not hasattr(tavo, "solve_yaml"), reason="solve_yaml needs the static driver")

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "three_span_viaduct.yaml"
SUPPORTS = {1: "dy", 11: "dx dy", 21: "dy", 31: "dy"}


def node_x(i):
    """Abscissa of node i (1-based): 3 m bars in the side spans, 4 m in the main span."""
    k = i - 1
    return 3.0 * k if k <= 10 else 30.0 + 4.0 * (k - 10) if k <= 20 else 70.0 + 3.0 * (k - 20)


def viaduct_in_python():
    """The viaduct of the example deck, built with the scripting API."""
    m = tavo.Model("plane")
    m.add_material(E=34.0e9, nu=0.2, rho=2500.0, alpha_temp=1.0e-5, name="C35/45")
    box = dict(sx=6.5, sy=2.2, ix=4.1, iy=35.0, iz=3.9)
    pier = dict(sx=7.8, sy=3.1, ix=7.2, iy=38.0, iz=8.6)
    m.add_section(vy=0.85, wy=1.35, name="box 2.2 m", **box)
    m.add_section_var_lin(box, pier, "y", name="haunch towards pier")
    m.add_section_var_lin(pier, box, "y", name="haunch from pier")
    for i in range(1, 32):
        m.add_node(node_x(i), 0.0, 0.0)
    for b in range(1, 31):
        section = 2 if b in (10, 20) else 3 if b in (11, 21) else 1
        m.add_bar(b, b + 1, section, 1)
    for node, dofs in SUPPORTS.items():
        m.support(node, dofs)
    m.load_case("G1 self-weight").self_weight(gx=0.0, gy=-9.81, gz=0.0)
    g2 = m.load_case("G2 surfacing and parapets")
    for b in range(1, 31):
        g2.bar_uniform(b, wy=-52.0e3)
    udl = m.load_case("Q UDL on the main span")
    for b in range(11, 21):
        udl.bar_uniform(b, wy=-27.0e3)
    tandem = m.load_case("Q tandem at midspan 2")
    tandem.bar_concentrated(15, 0.85, fy=-300.0e3)
    tandem.bar_concentrated(16, 0.15, fy=-300.0e3)
    thermal = m.load_case("T linear gradient, top warmer")
    for b in range(1, 31):
        thermal.thermal(b, gy=4.5)
    m.load_case("S settlement of pier 2").support_disp(21, dy=-0.010)
    return m


def test_example_deck_solves_as_the_model_built_in_python():
    from_deck = tavo.solve_yaml(str(EXAMPLE))
    from_script = viaduct_in_python().solve()
    for case in range(6):
        for node in range(1, 32):
            for dof in ("dx", "dy", "rz"):
                a = from_deck.node_disp(node, dof, case)
                b = from_script.node_disp(node, dof, case)
                assert a == pytest.approx(b, rel=1e-12, abs=1e-15), (case, node, dof)
        for node in SUPPORTS:
            assert from_deck.reaction(node, "dy", case) == pytest.approx(
                from_script.reaction(node, "dy", case), rel=1e-12, abs=1e-6)


@pytest.mark.parametrize(
    "case, applied",
    [(1, 52.0e3 * 100.0), (2, 27.0e3 * 40.0), (3, 600.0e3), (4, 0.0), (5, 0.0)],
    ids=["surfacing", "udl", "tandem", "thermal", "settlement"])
def test_example_deck_reactions_balance_the_loads(case, applied):
    res = tavo.solve_yaml(str(EXAMPLE))
    total = sum(res.reaction(node, "dy", case) for node in SUPPORTS)
    assert total == pytest.approx(applied, rel=1e-9, abs=1e-3)


def test_example_deck_settlement_is_imposed():
    res = tavo.solve_yaml(str(EXAMPLE))
    assert res.node_disp(21, "dy", 5) == pytest.approx(-0.010, abs=1e-12)
    assert res.node_disp(11, "dy", 5) == pytest.approx(0.0, abs=1e-12)


def test_example_deck_gradient_is_held_down_on_the_piers():
    # A top warmer than the soffit bows the girder upwards off its piers: they
    # hold it down, the abutments up, and the restraint moments sag all along,
    # constant across the main span that no support touches.
    res = tavo.solve_yaml(str(EXAMPLE))
    piers, abutments = [res.reaction(n, "dy", 4) for n in (11, 21)], [res.reaction(n, "dy", 4) for n in (1, 31)]
    assert piers[0] < 0 and piers[0] == pytest.approx(piers[1], rel=1e-9)
    assert abutments[0] > 0 and abutments[0] == pytest.approx(abutments[1], rel=1e-9)
    over_pier = res.bar_force_at(10, "Mz", 1.0, 4)
    assert over_pier > 0
    for b in range(1, 31):
        for xi in (0.0, 0.5, 1.0):
            assert res.bar_force_at(b, "Mz", xi, 4) >= -1e-9 * over_pier, (b, xi)
    for b in range(11, 21):
        assert res.bar_force_at(b, "Mz", 0.5, 4) == pytest.approx(over_pier, rel=1e-9)


def write(tmp_path, text, name="deck.yaml"):
    p = tmp_path / name
    p.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(p)


PORTAL = """option: plane
materials: [{id: 1, E: 2.1e11}]
sections: [{id: 1, kind: constant, props: {sx: 0.01, sy: 0.005, iz: 1.0e-4}}]
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 5, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: %s, material: 1}]
supports: [{node: 1, fixed: [dx, dy, rz]}]
load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: -1000}]}]
"""


def test_cantilever_tip_deflection(tmp_path):
    # P L^3 / 3 E I plus the shear term P L / G A_s.
    res = tavo.solve_yaml(write(tmp_path, PORTAL % 1))
    e, i, l, p = 2.1e11, 1.0e-4, 5.0, -1000.0
    g = e / (2 * 1.2)
    expected = p * l**3 / (3 * e * i) + p * l / (g * 0.005)
    assert res.node_disp(2, "dy") == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize(
    "deck, message",
    [
        ("option: plain\n", "load failed: model error: option: unknown option 'plain', expected one of `plane`, "
                            "`grill`, `spatiale` at line 1 column 9"),
        ("option: plane\nnodes:\n  - {id: 1.0, x: 0, y: 0, z: 0}\n",
         "load failed: YAML parse error: nodes[0].id: invalid type: floating point `1.0`, expected an integer at line 3 "
         "column 10"),
        ("option: plane\ncombinations: [{}]\n",
         "load failed: model error: combinations: a deck does not combine its load cases: remove the block or leave it "
         "empty, and combine the solved cases in Python with Results.combine and Results.envelope at line 2 column 15"),
        (PORTAL % 42, "analysis failed: model error: bars[0]: bar 1 references missing section 42 at line 5 column 8"),
        (b"option: plane\nmaterials: [{id: 1, E: 1, name: B\xe9ton}]\n",
         "load failed: read error: stream did not contain valid UTF-8"),
    ],
    ids=["option", "yaml", "combinations", "validation", "latin1"])
def test_each_stage_names_itself(tmp_path, deck, message):
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, deck))
    assert str(e.value) == message


HAUNCH = """option: plane
materials: [{id: 1, E: 3.0e10, rho: 2500}]
sections:
  - id: 1
    kind: var_para
    props_or: {sx: 8.0, ix: 4.0, iy: 4.0, iz: %s}
    props_mi: {sx: 4.0, ix: 1.0, iy: 2.0, iz: 1.5}
    props_ex: {sx: 8.0, ix: 4.0, iy: 4.0, iz: 6.0}
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 10, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]
supports: [{node: 1, fixed: [dx, dy]}, {node: 2, fixed: [dy]}]
load_cases: [{id: 1, loads: [{type: self_weight, gy: -9.81}]}]
"""


def test_a_haunch_in_a_deck_weighs_its_own_area_and_is_refused_where_its_law_breaks_down(tmp_path):
    # A 10 m haunch whose area at mid-span is half its ends': it weighs
    # rho 8 m2 x 10 m x ln(1 + sqrt 2) / sqrt 2, the integral of the
    # section's own area; an origin inertia 15 times below mid-span's makes
    # the reciprocal parabola of iz reach zero.
    res = tavo.solve_yaml(write(tmp_path, HAUNCH % "6.0"))
    weight = res.reaction(1, "dy") + res.reaction(2, "dy")
    assert weight == pytest.approx(2500.0 * 9.81 * 80.0 * math.log(1 + math.sqrt(2)) / math.sqrt(2), rel=1e-13)
    with pytest.raises(ValueError) as info:
        tavo.solve_yaml(write(tmp_path, HAUNCH % "0.1"))
    assert str(info.value) == (
        "analysis failed: model error: bars[0]: section 1: iz must stay > 0 along bar 1, but the parabola through "
        "1/iz at or, mi and ex reaches 0 from x/L = 0.579 to 0.978 (a linear taper is add_section_var_lin's) at line "
        "10 column 8")


# ---------------------------------------------------------------- units

UNITS_DECK = PORTAL.replace("option: plane\n", "option: plane\nunits: %s\n", 1) % ("%s", 1)
SI = "decks are read in SI and nothing is converted"


@pytest.mark.parametrize("units", ["~", "", "{}", "[]", "{length: m, force: N, stress: Pa, mass: kg, time: s}",
                                   "{temperature: K, angle: rad, density: kg/m3}", "{temperature: \u00b0C}"])
def test_a_deck_stating_si_solves_as_one_stating_nothing(tmp_path, units):
    plain = tavo.solve_yaml(write(tmp_path, PORTAL % 1, "plain.yaml"))
    stated = tavo.solve_yaml(write(tmp_path, UNITS_DECK % units))
    for dof in ("dx", "dy", "rz"):
        assert stated.node_disp(2, dof) == plain.node_disp(2, dof)
        assert stated.reaction(1, dof) == plain.reaction(1, dof)


@pytest.mark.parametrize(
    "units, key, unit, si, column",
    [("{length: m, force: kN}", "force", "kN", "N", 27),
     ("{stress: MPa}", "stress", "MPa", "Pa", 17),
     ("{length: mm}", "length", "mm", "m", 17),
     ("{length: parsec}", "length", "parsec", "m", 17),
     ("{mass: t}", "mass", "t", "kg", 15),
     ("{temperature: F}", "temperature", "F", "K or \u00b0C", 22)],
    ids=["kN", "MPa", "mm", "parsec", "tonne", "fahrenheit"])
def test_a_deck_in_other_units_is_refused_not_converted(tmp_path, units, key, unit, si, column):
    # Read as SI, a kN deck would carry a thousandth of its loads: refused,
    # naming the key, the unit and where it stands.
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, UNITS_DECK % units))
    first = si.split()[0]
    assert str(e.value) == (
        f"load failed: YAML parse error: units.{key}: unit `{unit}` is refused: {SI} ({key} in {si}); write every "
        f"{key} of the deck in {first} and state `{key}: {first}`, or leave the key out at line 2 column {column}")


def test_a_units_block_names_only_quantities(tmp_path):
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, UNITS_DECK % "{length: m, moment: kN.m}"))
    assert str(e.value) == (
        "load failed: YAML parse error: units: unknown field `moment`, expected one of `length`, `force`, `stress`, "
        "`mass`, `time`, `temperature`, `angle`, `density` at line 2 column 20")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, UNITS_DECK % "kN"))
    assert str(e.value) == (
        "load failed: YAML parse error: units: invalid type: string \"kN\", expected a mapping of quantities to SI "
        "units, such as {length: m, force: N} at line 2 column 8")


# ---------------------------------------------------------------- load types

LOAD_TYPES = ("`nodal_force`, `bar_uniform`, `bar_linear`, `bar_parabolic`, `bar_concentrated`, `self_weight`, "
              "`thermal`, `thermal_uniform`, `thermal_gradient`, `imposed_strain`, `defor`, `defor_uni`, "
              "`imposed_strain_linear`, `defor_lin`, `dislocation`, `defor_con`, `shear_dislocation`, `defor_dy_dz`, "
              "`support_disp`")


def test_an_unknown_load_type_names_its_case_place_and_the_types(tmp_path):
    deck = (PORTAL % 1).replace(
        "load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: -1000}]}]",
        "load_cases:\n  - {id: 1, loads: [{type: nodal_force, node: 2, fy: -1000}]}\n"
        "  - id: 7\n    loads:\n      - {type: bar_uniform, bar: 1, fy: -1000}\n      - {type: bar_unifrom, bar: 1}")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, deck))
    assert str(e.value) == (
        "load failed: model error: load_cases[1].loads[1].type: unsupported load type 'bar_unifrom' in load case 7, "
        f"expected one of {LOAD_TYPES} at line 12 column 16")


def test_missing_file_names_the_path(tmp_path):
    path = str(tmp_path / "absent.yaml")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(path)
    assert str(e.value) == f"load failed: read error: {path}: No such file or directory (os error 2)"


@pytest.mark.parametrize("kind", ["device", "pipe"])
def test_only_a_regular_file_is_read(tmp_path, kind):
    # A device has no end (read until memory runs out) and a pipe can block
    # for ever: both are refused before reading.
    path = {"device": "/dev/zero", "pipe": str(tmp_path / "deck.fifo")}[kind]
    if kind == "pipe":
        os.mkfifo(path)
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(path)
    assert str(e.value) == f"load failed: read error: {path}: not a regular file"


def test_path_is_any_path_like(tmp_path):
    text = write(tmp_path, PORTAL % 1)
    tip = tavo.solve_yaml(text).node_disp(2, "dy")
    for path in (pathlib.Path(text), os.fsencode(text)):
        assert tavo.solve_yaml(path).node_disp(2, "dy") == tip
    with pytest.raises(TypeError) as e:
        tavo.solve_yaml(7)
    assert "while processing 'path'" in "".join(getattr(e.value, "__notes__", []))


def test_help_points_to_the_manual():
    assert "docs/deck.md" in tavo.solve_yaml.__doc__


def test_path_by_keyword_and_relative_to_the_working_directory(tmp_path, monkeypatch):
    write(tmp_path, PORTAL % 1, "rel.yaml")
    monkeypatch.chdir(tmp_path)
    assert tavo.solve_yaml(path="rel.yaml").node_disp(2, "dy") < 0


# ---------------------------------------------------------------- keys a load's type does not read

# A 30 m span in two bars of 15 m, simply supported; the trial's loads, each
# first as written then as meant, against the reactions by hand.
SPAN = """option: plane
materials: [{id: 1, E: 34.0e9}]
sections: [{id: 1, kind: constant, props: {sx: 6.8, ix: 4.1, iy: 35.0, iz: 3.0}}]
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 15, y: 0, z: 0}, {id: 3, x: 30, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}, {id: 2, n1: 2, n2: 3, section: 1, material: 1}]
supports: [{node: 1, fixed: [dx, dy]}, {node: 3, fixed: [dy]}]
load_cases:
  - id: 1
    loads:
%s"""
Q, W = 300.0e3, 31.0e3


@pytest.mark.parametrize(
    "written, refused, meant, reactions",
    [
        # Read as an empty load, reactions 0 and 0.
        ("{type: bar_linear, bar: 1, fy: -31.0e3}", "loads[0].fy: key `fy` is not read by a load of type `bar_linear`",
         "{type: bar_linear, bar: %d, w1: [0, -31.0e3, 0], w2: [0, -31.0e3, 0]}", (W * 15, W * 15)),
        ("{type: bar_uniform, bar: 1, w1: [0, -31.0e3, 0], w2: [0, -31.0e3, 0]}",
         "loads[0].w1: key `w1` is not read by a load of type `bar_uniform`",
         "{type: bar_uniform, bar: %d, fy: -31.0e3}", (W * 15, W * 15)),
        ("{type: nodal_force, node: 2, gy: -300.0e3}", "loads[0].gy: key `gy` is not read by a load of type `nodal_force`",
         "{type: nodal_force, node: 2, fy: -300.0e3}", (Q / 2, Q / 2)),
        # Read as the whole span loaded, 465/465 kN.
        ("{type: bar_uniform, bar: 1, fy: -31.0e3, x1: 0, x2: 0.5}",
         "loads[0].x1: key `x1` is not read by a load of type `bar_uniform`",
         "{type: bar_uniform, bar: 1, fy: -31.0e3}", (W * 15 * 0.75, W * 15 * 0.25)),
        # Read at the bar's origin: the axle moved onto the bearing.
        ("{type: bar_concentrated, bar: 1, fy: -300.0e3}", "loads[0]: bar_concentrated requires 'at'",
         "{type: bar_concentrated, bar: 1, at: 0.5, fy: -300.0e3}", (Q * 0.75, Q * 0.25)),
    ],
    ids=["bar_linear-fy", "bar_uniform-w1-w2", "nodal_force-gy", "bar_uniform-x1-x2", "bar_concentrated-at"])
def test_a_load_is_refused_at_a_key_its_type_does_not_read(tmp_path, written, refused, meant, reactions):
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, SPAN % f"      - {written}\n"))
    assert str(e.value).startswith("load failed: model error: load_cases[0]." + refused), str(e.value)
    # At the key refused, else at the load: the load's mapping opens in column 9.
    key = refused.split("`")[1] if "`" in refused else None
    assert str(e.value).endswith(f" at line 10 column {9 + (written.index(key + ':') if key else 0)}")
    loads = "".join(f"      - {meant % b}\n" for b in (1, 2)) if "%d" in meant else f"      - {meant}\n"
    r = tavo.solve_yaml(write(tmp_path, SPAN % loads))
    assert r.reaction(1, "dy", 0) == pytest.approx(reactions[0], rel=1e-9)
    assert r.reaction(3, "dy", 0) == pytest.approx(reactions[1], rel=1e-9)


# ---------------------------------------------------------------- where a refusal points


@pytest.mark.parametrize("second_case, message", [
    # A validation fault names the load, its line and column.
    ("  - id: 2\n    loads:\n      - {type: bar_uniform, bar: 99}\n",
     "analysis failed: model error: load_cases[1].loads[0]: load case 2 references missing bar 99 at line 13 column 9"),
    # A load case id names one case.
    ("  - {id: 1}\n",
     "load failed: model error: load_cases[1]: duplicate load case id 1 (load_cases[0] has it too): give each load "
     "case its own id at line 11 column 5"),
], ids=["missing bar", "load case id twice"])
def test_a_refusal_names_the_record_its_line_and_column(tmp_path, second_case, message):
    deck = SPAN % ("      - {type: nodal_force, node: 2, fy: -1}\n" + second_case)
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(write(tmp_path, deck))
    assert str(e.value) == message


def test_a_case_index_is_explained_against_the_decks_ids(tmp_path):
    deck = (SPAN % "      - {type: nodal_force, node: 2, fy: -1}\n  - {id: 40}\n").replace("  - id: 1\n", "  - id: 10\n")
    r = tavo.solve_yaml(write(tmp_path, deck))
    with pytest.raises(ValueError) as e:
        r.node_disp(2, "dy", 2)
    assert str(e.value) == ("case index 2 is out of range: these results hold 2 cases, indices 0 to 1 (a case index "
                            "counts from 0 in the order of the deck's load_cases, whatever their ids: index 0 is load "
                            "case 10, index 1 load case 40)")


# ---------------------------------------------------------------- mutated decks

hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies

FRAGMENTS = ["&a ", "*a", "[", "]", "{", "}", ": ", "- ", "\n", "  ", ",", "!!int ", "!!float ", "!!null ", "!x ",
             "~", "0x", ".inf", "1e400", "99999999999999999999", "'", '"', "|-\n  ", "---\n", "? ", "#", "\t",
             "type: ", "id: ", "option: grill\n", "[" * 200, "]" * 50]


@st.composite
def mutated_deck(draw):
    text = bytearray(draw(st.sampled_from([EXAMPLE.read_bytes(), (PORTAL % 1).encode()])))
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(text)))
        kind = draw(st.integers(0, 4))
        if kind == 0 and text:
            text[min(at, len(text) - 1)] = draw(st.integers(0, 255))
        elif kind == 1:
            text[at:at] = draw(st.sampled_from(FRAGMENTS)).encode()
        elif kind == 2:
            del text[at:at + draw(st.integers(0, 64))]
        elif kind == 3:
            n = draw(st.integers(0, 200))
            text[draw(st.integers(0, len(text))):0] = text[at:at + n]
        else:
            text[at:at] = draw(st.binary(max_size=16))
    return bytes(text)


@hypothesis.settings(max_examples=2000, deadline=None,
                     suppress_health_check=[hypothesis.HealthCheck.too_slow, hypothesis.HealthCheck.data_too_large])
@hypothesis.given(deck=mutated_deck())
def test_mutated_decks_solve_or_raise_value_error(tmp_path_factory, deck):
    path = tmp_path_factory.mktemp("mut") / "deck.yaml"
    path.write_bytes(deck)
    try:
        res = tavo.solve_yaml(str(path))
    except ValueError as e:
        text = str(e)
        assert text.startswith(("load failed: read error: ", "load failed: YAML parse error: ",
                                "load failed: model error: ", "analysis failed: ")), text
    else:
        assert type(res).__name__ == "Results"
