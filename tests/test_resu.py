"""RESU presentation tables (DEPLA, PRESS, CONTR) and CONTRG fibre stresses:
table contents against the solved results, render bytes against a formatter
written here from Python's own float formatting, Navier stresses against the
closed form and a finite-element section analysis, the CONTRG weighting
coefficients, refusal texts and argument conversion."""
import math

import pytest

import tavo
from _format_oracle import fv

# The results of a deck explain a case index against the deck's own ids.
COUNTING = ("(a case index counts from 0 in the order of the deck's load_cases, whatever their ids: index 0 is load "
            "case 1, index 2 load case 3)")

# A spatial frame whose ids are signed, unsorted and of every label width:
# a clamped leg 10 -> -3 along X, then -3 -> 7 along Y, then a post up to
# 1234567 ("node 1234567" fills its 12-byte field exactly).
DECK = """option: spatiale
materials: [{id: 1, E: 2.1e11, nu: 0.3}]
sections: [{id: 1, kind: constant, props: {sx: 0.01, ix: 2.0e-5, iy: 8.0e-5, iz: 3.0e-5}}]
nodes:
  - {id: 10, x: 0, y: 0, z: 0}
  - {id: -3, x: 4, y: 0, z: 0}
  - {id: 7, x: 4, y: 3, z: 0}
  - {id: 1234567, x: 4, y: 3, z: 2}
bars:
  - {id: 5, n1: 10, n2: -3, section: 1, material: 1}
  - {id: -2, n1: -3, n2: 7, section: 1, material: 1}
  - {id: 9, n1: 7, n2: 1234567, section: 1, material: 1}
supports: [{node: 10, fixed: [dx, dy, dz, rx, ry, rz]}]
load_cases:
  - {id: 1, loads: [{type: nodal_force, node: 1234567, fx: 1.0e3, fy: -2.0e3, fz: 5.0e3}]}
  - {id: 2, loads: [{type: bar_uniform, bar: 5, fz: -4.0e3}, {type: bar_uniform, bar: -2, fx: 1.5e3, fz: 2.5e3}]}
  - {id: 3, loads: [{type: nodal_force, node: -3, fx: 1.0e5}]}
"""
NODES = [-3, 7, 10, 1234567]  # ascending signed order
BARS = [-2, 5, 9]
DOFS = ["dx", "dy", "dz", "rx", "ry", "rz"]
FORCES = ["N", "Ty", "Tz", "Mx", "My", "Mz"]
CASES = 3


@pytest.fixture(scope="module")
def frame(tmp_path_factory):
    path = tmp_path_factory.mktemp("resu") / "frame.yaml"
    path.write_text(DECK)
    return tavo.solve_yaml(str(path))


def pad(text, width):
    """Right-aligned in a field counted in UTF-8 bytes; a full or over-wide
    cell keeps one blank before it and is never cut."""
    n = len(text.encode())
    return " " * (width - n) + text if n < width else " " + text


def render_oracle(keyword, case, columns, rows):
    out = [f"# RESU {keyword} (case {case})\n", pad("entity", 12), *(pad(c, 16) for c in columns), "\n"]
    for label, values in rows:
        out += [pad(label, 12), *(pad(fv(v), 16) for v in values), "\n"]
    return "".join(out)


# ---------------------------------------------------------------- node families


@pytest.mark.parametrize("word, keyword", [("depla", "DEPLA"), ("DEPLA", "DEPLA"), ("Depla", "DEPLA"),
                                           ("press", "PRESS"), ("PrEsS", "PRESS")])
@pytest.mark.parametrize("case", range(CASES))
def test_node_tables_list_every_node_in_id_order(frame, word, keyword, case):
    t = frame.table(word, case)
    assert t.keyword() == keyword
    assert t.columns() == DOFS
    read = frame.node_disp if keyword == "DEPLA" else frame.reaction
    # Every node, the unsupported ones too (their reactions as the case
    # stores them), ascending as signed integers.
    assert t.rows() == [(f"node {n}", [read(n, d, case) for d in DOFS]) for n in NODES]
    assert t.render() == render_oracle(keyword, case, DOFS, t.rows())
    assert str(t) == t.render()


@pytest.mark.parametrize("end, xi", [("origin", 0.0), ("O", 0.0), ("or", 0.0),
                                     ("extremity", 1.0), ("EX", 1.0), ("e", 1.0)])
@pytest.mark.parametrize("case", range(CASES))
def test_contr_table_is_the_internal_force_at_the_end(frame, end, xi, case):
    t = frame.table("contr", case, end)
    assert t.keyword() == "CONTR" and t.columns() == FORCES
    assert [label for label, _ in t.rows()] == [f"bar {b}" for b in BARS]
    for (_, values), bar in zip(t.rows(), BARS):
        expected = [frame.bar_force_at(bar, comp, xi, case) for comp in FORCES]
        assert values == pytest.approx(expected, rel=1e-9, abs=1e-6)
    assert t.render() == render_oracle("CONTR", case, FORCES, t.rows())


def test_contr_tension_is_positive_at_both_ends(frame):
    # Case 3 pulls node -3 along bar 5's axis: pure tension of 1e5 N.
    for end in ("origin", "extremity"):
        n = dict(frame.table("contr", 2, end).rows())["bar 5"][0]
        assert n == pytest.approx(1e5, rel=1e-12)


def test_listed_entities_are_sorted_and_unique(frame):
    t = frame.table("depla", nodes=[7, -3, 7])
    assert [label for label, _ in t.rows()] == ["node -3", "node 7"]
    assert frame.table("press", 1, nodes=[1234567]).rows() == [
        ("node 1234567", [frame.reaction(1234567, d, 1) for d in DOFS])]
    t = frame.table("contr", 1, "ex", bars=[9, 9, -2])
    assert t.rows() == [r for r in frame.table("contr", 1, "ex").rows() if r[0] != "bar 5"]
    # Node families ignore `bars`, the bar family ignores `nodes`.
    assert frame.table("depla", bars=[999]).rows() == frame.table("depla").rows()
    assert frame.table("contr", nodes=[999]).rows() == frame.table("contr").rows()


@pytest.mark.parametrize("family, kwargs", [("depla", dict(nodes=[])), ("press", dict(nodes=())),
                                            ("contr", dict(bars=[]))])
def test_empty_lists_give_the_header_alone(frame, family, kwargs):
    t = frame.table(family, **kwargs)
    assert t.rows() == []
    assert t.render().count("\n") == 2 and t.render().endswith("\n")
    assert t.render() == render_oracle(t.keyword(), 0, t.columns(), [])


@pytest.mark.parametrize("kwargs, message", [
    (dict(family="contrg"),
     "table: unknown RESU family 'contrg' (use 'depla', 'contr', 'press', or contrg_table for fibre stresses)"),
    (dict(family="Stress"),
     "table: unknown RESU family 'Stress' (use 'depla', 'contr', 'press', or contrg_table for fibre stresses)"),
    # The end word is parsed first, whatever the family.
    (dict(family="depla", end="middle"), "end must be 'origin' or 'extremity' (got 'middle')"),
    (dict(family="contrg", end="MID"), "end must be 'origin' or 'extremity' (got 'MID')"),
    (dict(family="contr", case=3), "RESU: case index 3 is out of range: these results hold 3 cases, indices 0 to 2 " + COUNTING),
    (dict(family="depla", case=3, nodes=[999]), "RESU: case index 3 is out of range: these results hold 3 cases, indices 0 to 2 " + COUNTING),
    (dict(family="press", nodes=[10, 99, 98]), "RESU: unknown node 99"),
    (dict(family="contr", bars=[5, -77, 78]), "RESU: unknown bar -77"),
])
def test_table_refusals(frame, kwargs, message):
    with pytest.raises(ValueError) as e:
        frame.table(**kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("kwargs, error, param", [
    (dict(family=1), TypeError, "family"),
    (dict(family="depla", case=-1), OverflowError, "case"),
    (dict(family="depla", end=None), TypeError, "end"),
    (dict(family="depla", nodes="10"), TypeError, "nodes"),
    (dict(family="contr", bars=[1.5]), TypeError, "bars"),
])
def test_table_argument_conversion(frame, kwargs, error, param):
    with pytest.raises(error) as e:
        frame.table(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_results_without_cases_refuse_every_family():
    m = tavo.Model("plane")
    mat = m.add_material(2.1e11)
    sec = m.add_section(sx=0.01, iz=1e-4)
    a, b = m.add_node(0, 0, 0), m.add_node(3, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    r = m.solve()
    for family in ("depla", "press", "contr"):
        with pytest.raises(ValueError) as e:
            r.table(family)
        assert str(e.value) == "RESU: case index 0 is out of range: these results hold no case"
    with pytest.raises(ValueError) as e:
        r.contrg_table([], {})
    assert str(e.value) == "RESU: case index 0 is out of range: these results hold no case"


def test_table_object_surface(frame, tmp_path):
    with pytest.raises(TypeError):
        tavo.ResuTable()
    assert tavo.ResuTable.__doc__ == (
        "A RESU / LISTER presentation table (`tavo.ResuTable`) \u2014 see `Results.table` / "
        "`Results.contrg_table`.\nLossless view over the solved results; `render()` is byte-identical on a re-run.")
    assert tavo.ResuTable.keyword.__doc__ == (
        'The RESU keyword this table presents (`"DEPLA"`/`"CONTR"`/`"CONTRG"`/`"PRESS"`).')
    assert tavo.Results.table.__text_signature__ == '($self, family, case=0, end="origin", nodes=None, bars=None)'
    assert tavo.Results.contrg_table.__text_signature__ == '($self, fibres, props_by_bar, case=0, end="origin")'
    assert tavo.contrg_coeffs.__text_signature__ == "(xi, or_, ex=None, mi=None)"
    t = frame.table("depla")
    rows, cols = t.rows(), t.columns()
    rows.clear()
    cols.append("x")
    assert len(t.rows()) == len(NODES) and t.columns() == DOFS  # fresh lists each call
    # Byte-identical on a re-run of the same deck.
    path = tmp_path / "again.yaml"
    path.write_text(DECK)
    again = tavo.solve_yaml(str(path))
    for case in range(CASES):
        for family in ("depla", "press", "contr"):
            assert again.table(family, case).render() == frame.table(family, case).render()


# ---------------------------------------------------------------- CONTRG


FIBRES = [("centre", 0.0, 0.0), ("top", 0.0, 0.3), ("right", -0.2, 0.0), ("corner", 0.15, -0.25),
          ("top", 0.0, 0.3)]  # a repeated label keeps its own column
PROPS = {-2: (0.012, 9e-5, 4e-5), 5: (0.01, 8e-5, 3e-5), 9: (0.02, 2e-4, 1e-4), 42: (1.0, 1.0, 1.0)}


def navier(forces, props, y, z):
    n, my, mz = forces[0], forces[4], forces[5]
    sx, iy, iz = props
    return n / sx + my * z / iy - mz * y / iz


@pytest.mark.parametrize("end", ["origin", "extremity"])
@pytest.mark.parametrize("case", range(CASES))
def test_contrg_is_navier_at_every_fibre(frame, case, end):
    t = frame.contrg_table(FIBRES, PROPS, case, end)
    assert t.keyword() == "CONTRG"
    assert t.columns() == [f[0] for f in FIBRES]
    forces = dict(frame.table("contr", case, end).rows())
    assert [label for label, _ in t.rows()] == [f"bar {b}" for b in BARS]  # bar 42 is not in the case
    for label, values in t.rows():
        bar = int(label.split()[1])
        expected = [navier(forces[label], PROPS[bar], y, z) for _, y, z in FIBRES]
        assert values == pytest.approx(expected, rel=1e-12, abs=1e-6)
    assert t.render() == render_oracle("CONTRG", case, t.columns(), t.rows())


def test_contrg_signs_of_the_bending_terms(frame):
    # Bar 5 at the clamp under case 1: My and Mz both non-zero.
    _, _, _, _, my, mz = dict(frame.table("contr", 0).rows())["bar 5"]
    assert abs(my) > 1e3 and abs(mz) > 1e3
    fibres = [("z+", 0.0, 1.0), ("y+", 1.0, 0.0)]
    (_, (sz, sy)), = [r for r in frame.contrg_table(fibres, {b: (0.0, 1.0, 1.0) for b in BARS}).rows()
                      if r[0] == "bar 5"]
    assert sz == pytest.approx(my, rel=1e-15)   # +z under +My: tension
    assert sy == pytest.approx(-mz, rel=1e-15)  # +y under +Mz: compression


def test_contrg_matches_the_generalized_stress_with_navier_weights(frame):
    # contrg_coeffs' first six values and its last go to generalized_stress_at:
    # the weights 1/Sx, z/Iy, -y/Iz reproduce the fibre stress.
    sx, iy, iz = PROPS[-2]
    y, z = 0.15, -0.25
    w = tavo.contrg_coeffs(0.0, [1 / sx, 0.0, 0.0, 0.0, z / iy, -y / iz, 0.0])
    for case in range(CASES):
        for end, xi in (("origin", 0.0), ("extremity", 1.0)):
            sigma = dict(frame.contrg_table([("p", y, z)], PROPS, case, end).rows())["bar -2"][0]
            g = frame.generalized_stress_at(-2, w[:6], w[6], xi, case)
            assert g == pytest.approx(sigma, rel=1e-9, abs=1e-3)


def test_contrg_terms_drop_and_special_values_render(frame):
    props = {-2: (0.0, 0.0, 0.0),            # every term dropped: 0.0 everywhere
             5: (math.nan, 1.0, 1.0),        # a NaN property counts as given
             9: (1e-20, 0.0, 5e-324)}        # huge axial term, infinite bending term
    t = frame.contrg_table([("c", 0.0, 0.0), ("y", 1.0, 0.0), ("y-", -1.0, 0.0)], props, 0, "origin")
    rows = dict(t.rows())
    assert rows["bar -2"] == [0.0, 0.0, 0.0]
    assert all(math.isnan(v) for v in rows["bar 5"])
    assert rows["bar 9"][0] == pytest.approx(5000.0 / 1e-20, rel=1e-9)
    assert math.isinf(rows["bar 9"][1]) and rows["bar 9"][1] == -rows["bar 9"][2]
    text = t.render()
    assert text == render_oracle("CONTRG", 0, t.columns(), t.rows())
    assert "NaN" in text and "+inf" in text and "-inf" in text
    # Over-wide: one blank before the whole text, never cut.
    assert len(fv(rows["bar 9"][0])) > 16
    assert text.split("\n")[-2].startswith("       bar 9 " + fv(rows["bar 9"][0]) + " ")
    assert text == frame.contrg_table([("c", 0.0, 0.0), ("y", 1.0, 0.0), ("y-", -1.0, 0.0)], props).render()


def test_contrg_labels_of_every_width(frame):
    labels = ["abcdefghijklmnop", "abcdefghijklmnopq", "\u03c3_sup", ""]
    t = frame.contrg_table([(lbl, 0.0, 0.0) for lbl in labels], {b: (1.0, 1.0, 1.0) for b in BARS})
    header = t.render().split("\n")[1]
    # Widths count UTF-8 bytes: the sigma takes two.
    assert header == ("      entity" + " abcdefghijklmnop" + " abcdefghijklmnopq" + " " * 10 + "\u03c3_sup"
                      + " " * 16)
    assert t.render() == render_oracle("CONTRG", 0, labels, t.rows())


def test_contrg_without_fibres_or_bars(frame):
    t = frame.contrg_table([], {b: (1.0, 1.0, 1.0) for b in BARS})
    assert t.columns() == [] and t.rows() == [(f"bar {b}", []) for b in BARS]
    assert t.render() == "# RESU CONTRG (case 0)\n      entity\n      bar -2\n       bar 5\n       bar 9\n"


class PropsDict(dict):
    pass


NO_PROPS = " has no entry in props_by_bar (the table lists every bar of the case: give each its (sx, iy, iz))"


@pytest.mark.parametrize("props, kwargs, message", [
    # A bar of the model without properties is named as such, the smallest id first.
    ({}, {}, "RESU: bar -2" + NO_PROPS),
    ({-2: (1.0, 1.0, 1.0), 5: (1.0, 1.0, 1.0)}, {}, "RESU: bar 9" + NO_PROPS),
    ({}, dict(case=3), "RESU: case index 3 is out of range: these results hold 3 cases, indices 0 to 2 " + COUNTING),
    # The end word is checked before anything else.
    ({}, dict(case=99, end="mid"), "end must be 'origin' or 'extremity' (got 'mid')"),
])
def test_contrg_refusals(frame, props, kwargs, message):
    with pytest.raises(ValueError) as e:
        frame.contrg_table(FIBRES, props, **kwargs)
    assert str(e.value) == message


def test_contrg_accepts_a_dict_subclass(frame):
    props = PropsDict({b: (1.0, 1.0, 1.0) for b in BARS})
    assert frame.contrg_table(FIBRES, props).rows() == frame.contrg_table(FIBRES, dict(props)).rows()


@pytest.mark.parametrize("fibres, props, error, param, text", [
    ("abc", {}, TypeError, "fibres", None),
    ([["a", 0.0, 0.0]], {}, TypeError, "fibres", None),
    ([("a", 0.0)], {}, ValueError, "fibres", "expected tuple of length 3, but got tuple of length 2"),
    ([(1, 0.0, 0.0)], {}, TypeError, "fibres", None),
    ([("a", 0.0, 0.0)], [(5, (1.0, 1.0, 1.0))], TypeError, "props_by_bar", None),
    ([("a", 0.0, 0.0)], {5: [1.0, 1.0, 1.0]}, TypeError, "props_by_bar", None),
    ([("a", 0.0, 0.0)], {5: (1.0, 1.0, 1.0, 1.0)}, ValueError, "props_by_bar",
     "expected tuple of length 3, but got tuple of length 4"),
    ([("a", 0.0, 0.0)], {"5": (1.0, 1.0, 1.0)}, TypeError, "props_by_bar", None),
])
def test_contrg_argument_conversion(frame, fibres, props, error, param, text):
    with pytest.raises(error) as e:
        frame.contrg_table(fibres, props)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if text:
        assert str(e.value) == text


def test_contrg_against_a_finite_element_section_analysis(frame):
    # An I girder meshed by sectionproperties: its own area and inertias feed
    # the table, and its own stress recovery at the same points must agree.
    # Axes: tavo local (y, z) are the peer's (x, y), so My is its Mxx and Mz
    # its Myy.
    pytest.importorskip("sectionproperties")
    import warnings

    from sectionproperties.analysis.section import Section
    from sectionproperties.pre.library import i_section

    warnings.simplefilter("ignore")
    geom = i_section(d=0.6, b=0.3, t_f=0.02, t_w=0.012, r=0.0, n_r=1)
    geom.create_mesh(mesh_sizes=[2e-4])
    sec = Section(geom)
    sec.calculate_geometric_properties()
    ixx, iyy, _ = sec.get_ic()
    cx, cy = sec.get_c()
    points = [("flange tip", 0.1, 0.29), ("web", 0.005, -0.1), ("bottom", -0.14, -0.295)]
    props = {b: (sec.get_area(), ixx, iyy) for b in BARS}
    for case in range(CASES):
        t = frame.contrg_table(points, props, case, "origin")
        for label, values in t.rows():
            n, _, _, _, my, mz = dict(frame.table("contr", case).rows())[label]
            peer = sec.get_stress_at_points([(cx + y, cy + z) for _, y, z in points], n=n, mxx=my, myy=mz)
            scale = abs(n) / sec.get_area() + abs(my) * 0.3 / ixx + abs(mz) * 0.15 / iyy
            for v, p in zip(values, peer):
                assert v == pytest.approx(p[0], abs=1e-9 * scale + 1e-9)


# ---------------------------------------------------------------- coefficients

OR = [1.0, -2.0, 3.0, 0.0, 5.0, -6.0, 7.0]
MI = [2.0, 0.0, 3.0, 1.0, -5.0, -6.0, 8.0]
EX = [4.0, 2.0, 3.0, -1.0, 5.0, 6.0, 10.0]


def parabola(xi):
    # Lagrange through (0, OR), (0.5, MI), (1, EX).
    return [o * (2 * xi - 1) * (xi - 1) + m * 4 * xi * (1 - xi) + e * xi * (2 * xi - 1)
            for o, m, e in zip(OR, MI, EX)]


@pytest.mark.parametrize("xi", [-5.0, 0.0, 0.3, 1.0, 12.0, math.inf, math.nan])
def test_constant_coefficients_ignore_xi(xi):
    assert tavo.contrg_coeffs(xi, OR) == OR


@pytest.mark.parametrize("xi, expected", [
    (-1.0, OR), (0.0, OR), (0.25, [o + 0.25 * (e - o) for o, e in zip(OR, EX)]), (1.0, EX), (3.0, EX)])
def test_linear_coefficients(xi, expected):
    assert tavo.contrg_coeffs(xi, OR, ex=EX) == pytest.approx(expected, rel=1e-15, abs=1e-15)


@pytest.mark.parametrize("xi", [-0.5, 0.0, 0.3, 0.5, 0.8, 1.0, 2.0])
def test_parabolic_coefficients(xi):
    got = tavo.contrg_coeffs(xi, OR, EX, MI)
    assert got == pytest.approx(parabola(min(1.0, max(0.0, xi))), rel=1e-14, abs=1e-14)


def test_coefficients_at_a_nan_abscissa_are_nan():
    assert all(math.isnan(v) for v in tavo.contrg_coeffs(math.nan, OR, ex=EX))


@pytest.mark.parametrize("xi", [0.0, 0.5, math.nan])
def test_parabola_without_its_extremity_is_refused(xi):
    with pytest.raises(ValueError) as e:
        tavo.contrg_coeffs(xi, OR, mi=MI)
    assert str(e.value) == "contrg_coeffs: PARA needs both 'mi' and 'ex'"


@pytest.mark.parametrize("kwargs, error, param, text", [
    (dict(xi=0.5, or_=OR[:6]), ValueError, "or_", "expected a sequence of length 7 (got 6)"),
    (dict(xi=0.5, or_=OR, ex=OR + [1.0]), ValueError, "ex", "expected a sequence of length 7 (got 8)"),
    (dict(xi=0.5, or_=OR, ex=EX, mi=[]), ValueError, "mi", "expected a sequence of length 7 (got 0)"),
    (dict(xi="0.5", or_=OR), TypeError, "xi", None),
    (dict(xi=0.5, or_=OR[:6] + ["x"]), TypeError, "or_", None),
])
def test_coefficient_argument_conversion(kwargs, error, param, text):
    with pytest.raises(error) as e:
        tavo.contrg_coeffs(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if text:
        assert str(e.value) == text
