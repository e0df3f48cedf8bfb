"""Temperature gradients through the depth of bars against the bimetal closed
forms: a bar bows out towards its hotter face. A fibre at (y, z) of the
section lengthens by alpha (dt + gy y + gz z), so the free bar takes the
curvatures v'' = -alpha gy, w'' = -alpha gz: held at both ends it is
compressed on the hotter face, free it rises there by alpha g L^2 / 8 above
its chord. Checked in plane, grillage and space models, on inclined, rolled,
vertical, haunched and shear-flexible bars, through LoadCase.thermal,
Stage.thermal and YAML decks."""
import math

import pytest

import tavo
from _builders import CARRIED, bar_line, bear, continuous_spans

E, NU, ALPHA = 2.0e11, 0.3, 1.2e-5
A, IY, IZ, J = 0.02, 3.0e-5, 8.0e-5, 2.0e-5
MATERIAL = dict(E=E, nu=NU, alpha_temp=ALPHA)
SECTION = dict(sx=A, ix=J, iy=IY, iz=IZ)
DT = 12.0

DOFS = {"plane": ("dx", "dy", "rz"), "grill": ("dz", "rx", "ry"),
        "spatiale": ("dx", "dy", "dz", "rx", "ry", "rz")}
# The origin releases that hinge a bar in every bending plane the option keeps.
HINGE = {"plane": {"rz_or": True}, "grill": {"ry_or": True}, "spatiale": {"ry_or": True, "rz_or": True}}


def close(got, want, scale):
    return abs(got - want) <= 1e-9 * scale


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def bar_axes(d, beta):
    """ex, ey, ez of a bar along d rolled by beta: ez in the vertical plane
    through the chord pointing up (ey = global Y on a vertical bar), then
    turned by beta about ex."""
    ex = unit(d)
    if math.hypot(ex[0], ex[1]) < 1e-9:
        ey0 = (0.0, 1.0, 0.0)
        ez0 = cross(ex, ey0)
    else:
        ez0 = unit(tuple((1.0 if i == 2 else 0.0) - ex[2] * ex[i] for i in range(3)))
        ey0 = cross(ez0, ex)
    c, s = math.cos(beta), math.sin(beta)
    ey = tuple(c * ey0[i] + s * ez0[i] for i in range(3))
    ez = tuple(c * ez0[i] - s * ey0[i] for i in range(3))
    return ex, ey, ez


# option, chord (m), beta (rad), gy, gz (K/m), section
GEOMETRIES = {
    "plane along X": ("plane", (6.0, 0.0, 0.0), 0.0, 10.0, 0.0, "constant"),
    "plane rafter": ("plane", (4.8, 3.6, 0.0), 0.0, -7.0, 0.0, "constant"),
    "plane haunched": ("plane", (6.0, 0.0, 0.0), 0.0, 10.0, 0.0, "haunched"),
    "plane shear-flexible": ("plane", (6.0, 0.0, 0.0), 0.0, 10.0, 0.0, "shear"),
    "grill along Y": ("grill", (0.0, 5.0, 0.0), 0.0, 0.0, 9.0, "constant"),
    "space along X": ("spatiale", (6.0, 0.0, 0.0), 0.0, 8.0, -5.0, "constant"),
    "space rolled": ("spatiale", (6.0, 0.0, 0.0), 0.6, 8.0, -5.0, "constant"),
    "space vertical": ("spatiale", (0.0, 0.0, 6.0), 0.0, 8.0, -5.0, "constant"),
    "space vertical rolled": ("spatiale", (0.0, 0.0, 6.0), -1.1, -4.0, 6.0, "constant"),
    "space skew rolled": ("spatiale", (3.0, -2.0, 4.0), 0.4, 8.0, -5.0, "constant"),
    "space skew haunched": ("spatiale", (3.0, -2.0, 4.0), 0.4, 8.0, -5.0, "haunched"),
}
CONSTANT = [k for k, g in GEOMETRIES.items() if g[5] != "haunched"]


def bar_model(geometry, pieces=1, extremity_dofs=(), releases=None):
    """A bar from the origin along the chord, cut into `pieces` bars, clamped
    at the origin; returns (model, bars, first node, last node, L, axes)."""
    option, d, beta, _, _, section = GEOMETRIES[geometry]
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, alpha_temp=ALPHA)
    props = dict(sx=A, ix=J, iy=IY, iz=IZ)
    if section == "shear":
        sec = m.add_section(sy=2e-4, sz=2e-4, **props)  # phi of about 10: shear flexibility must not matter
    elif section == "haunched":
        sec = m.add_section_var_lin(dict(sx=2 * A, ix=4 * J, iy=8 * IY, iz=8 * IZ), props, "z")
    else:
        sec = m.add_section(**props)
    nodes = [m.add_node(*(c * i / pieces for c in d)) for i in range(pieces + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat, beta=beta, **(releases or {})) for i in range(pieces)]
    m.support(nodes[0], " ".join(DOFS[option]))
    if extremity_dofs:
        m.support(nodes[-1], " ".join(extremity_dofs))
    return m, bars, nodes[0], nodes[-1], math.sqrt(sum(c * c for c in d)), bar_axes(d, beta)


@pytest.mark.parametrize("geometry", GEOMETRIES)
def test_hinged_bar_rises_towards_its_hotter_face(geometry):
    option, _, _, gy, gz, _ = GEOMETRIES[geometry]
    translations = [d for d in DOFS[option] if d.startswith("d")]
    # Clamped node, bar hinged to it in bending (torsion held), and a pin.
    (m, (bar,), _, _, L, _) = bar_model(geometry, extremity_dofs=translations, releases=HINGE[option])
    m.load_case("T").thermal(bar, gy=gy, gz=gz)
    r = m.solve()
    # The bending planes the option keeps (a bar drawn in its plane: the
    # local components go as the global ones).
    kept = DOFS[option]
    for xi in (0.25, 0.5):
        sag = ALPHA * L * L * xi * (1 - xi) / 2  # alpha g L^2 / 8 at midspan
        scale = ALPHA * L * L * (abs(gy) + abs(gz))
        for dof, g in (("dy", gy), ("dz", gz)):
            if dof in kept:
                assert close(r.bar_disp_at(bar, dof, xi), sag * g, scale), xi
    # End rotations: the origin turns towards the hotter face.
    for dof, turn in (("rz", ALPHA * gy * L / 2), ("ry", -ALPHA * gz * L / 2)):
        if dof in kept:
            assert close(r.bar_disp_at(bar, dof, 0.0), turn, ALPHA * L * (abs(gy) + abs(gz)))


@pytest.mark.parametrize("geometry", GEOMETRIES)
def test_free_cantilever_curls_away_from_its_hotter_face(geometry):
    # The tip of a bar clamped at its origin moves by -alpha L^2 / 2 along the
    # gradient (g = gy ey + gz ez in global axes) and turns by alpha L g x ex;
    # a determinate bar carries nothing.
    option, _, _, gy, gz, _ = GEOMETRIES[geometry]
    m, (bar,), n1, n2, L, (ex, ey, ez) = bar_model(geometry)
    m.load_case("T").thermal(bar, gy=gy, gz=gz)
    r = m.solve()
    g = tuple(gy * ey[i] + gz * ez[i] for i in range(3))
    turn = cross(g, ex)
    want = {"dx": -ALPHA * L * L / 2 * g[0], "dy": -ALPHA * L * L / 2 * g[1], "dz": -ALPHA * L * L / 2 * g[2],
            "rx": ALPHA * L * turn[0], "ry": ALPHA * L * turn[1], "rz": ALPHA * L * turn[2]}
    for dof in DOFS[option]:
        scale = ALPHA * L * L * (abs(gy) + abs(gz))
        assert close(r.node_disp(n2, dof), want[dof], scale), dof
        assert abs(r.reaction(n1, dof)) <= 1e-6 * E * IZ * ALPHA * (abs(gy) + abs(gz)), dof


@pytest.mark.parametrize("geometry", CONSTANT)
def test_clamped_bar_is_compressed_on_its_hotter_face(geometry):
    # Held at both ends, the bar keeps the free strain out: the section stress
    # is -E alpha (dt + gy y + gz z), hence N = -E A alpha dt, Mz = E Iz alpha gy
    # (sagging: compression at +y) and My = -E Iy alpha gz (compression at +z).
    option, _, _, gy, gz, _ = GEOMETRIES[geometry]
    dt = 0.0 if option == "grill" else DT  # a grillage keeps no axial strain
    m, bars, n1, n2, L, _ = bar_model(geometry, pieces=2, extremity_dofs=DOFS[option])
    lc = m.load_case("T")
    for b in bars:
        lc.thermal(b, dt=dt, gy=gy, gz=gz)
    r = m.solve()
    force = E * A * ALPHA * DT
    moment = E * max(IY, IZ) * ALPHA * (abs(gy) + abs(gz))
    carried = CARRIED[option]
    for b in bars:
        for xi in (0.0, 0.5, 1.0):
            for comp, want, size in (("N", -E * A * ALPHA * dt, force), ("Mz", E * IZ * ALPHA * gy, moment),
                                     ("My", -E * IY * ALPHA * gz, moment)):
                if comp in carried:
                    assert close(r.bar_force_at(b, comp, xi), want, size)
    fibres = [("hot top", 0.4, 0.0), ("cold bottom", -0.4, 0.0), ("side", 0.0, 0.3), ("corner", -0.25, -0.2)]
    # A term of a force the bar does not carry is dropped by a property of 0
    # (another value is refused).
    props = tuple(p if comp in carried else 0.0 for p, comp in ((A, "N"), (IY, "My"), (IZ, "Mz")))
    for end in ("origin", "extremity"):
        rows = r.contrg_table(fibres, {b: props for b in bars}, 0, end).rows()
        assert [bar for bar, _ in rows] == [f"bar {b}" for b in bars]
        for _, stresses in rows:
            for (label, y, z), got in zip(fibres, stresses):
                want = -E * ALPHA * (dt + gy * y + gz * z)
                assert close(got, want, E * ALPHA * (DT + abs(gy) + abs(gz))), (end, label)
    for dof in DOFS[option]:
        assert abs(r.reaction(n1, dof) + r.reaction(n2, dof)) <= 1e-9 * max(force, moment), dof


def test_gradient_moment_sags_like_a_downward_load():
    # Mz > 0 is the sagging moment of a span under gravity: the restrained
    # bar with a hotter top carries one of the same sign.
    m, bars, _, _, L, _ = bar_model("plane along X", pieces=2, extremity_dofs=("dx", "dy", "rz"))
    t, q = m.load_case("T"), m.load_case("Q")
    for b in bars:
        t.thermal(b, gy=10.0)
        q.bar_uniform(b, wy=-10e3)
    r = m.solve()
    assert r.bar_force_at(bars[0], "Mz", 1.0, 0) > 0.0
    assert r.bar_force_at(bars[0], "Mz", 1.0, 1) > 0.0  # q L^2 / 24 at midspan of the clamped span


# ---------------------------------------------------------------- two spans

# Two equal spans L on three supports, a gradient g on both. Without the
# middle support the 2L bar would rise there by alpha g (2L)^2 / 8; a force R
# at midspan of a simple 2L span moves it by R (2L)^3 / (48 E I), so the
# middle support pulls down with R = 3 E I alpha g / L, each end support
# pushes up with R / 2, and the moment over the middle support is the sagging
# R L / 2 = 3/2 E I alpha g. The deck builders below all give this structure.
SPAN = 7.5


def two_span_script(option, gy, gz, via):
    vertical = "dz" if option == "grill" else "dy" if option == "plane" else "dy dz"
    held = {"plane": "dx dy", "grill": "dz rx", "spatiale": "dx dy dz rx"}[option]
    m, _, bars, sup = continuous_spans(option, MATERIAL, SECTION, SPAN, 2, 2, held, vertical)
    if via == "stage":
        s = tavo.Stage()
        s.activate_bars(bars)
        s.activate_supports(sup)
        for b in bars:
            s.thermal(b, gy=gy, gz=gz)
        return m.solve_staged_construction([s]), bars, sup
    lc = m.load_case("T")
    for b in bars:
        lc.thermal(b, gy=gy, gz=gz)
    return m.solve(), bars, sup


def two_span_deck(option, gy, gz, tmp_path, keyword):
    held = {"plane": "[dx, dy]", "grill": "[dz, rx]", "spatiale": "[dx, dy, dz, rx]"}[option]
    vertical = {"plane": "[dy]", "grill": "[dz]", "spatiale": "[dy, dz]"}[option]
    nodes = "\n".join(f"  - {{id: {i + 1}, x: {SPAN * i / 2}, y: 0, z: 0}}" for i in range(5))
    bars = "\n".join(f"  - {{id: {i + 1}, n1: {i + 1}, n2: {i + 2}, section: 1, material: 1}}" for i in range(4))
    loads = "\n".join(f"      - {{type: {keyword}, bar: {i + 1}, gy: {gy}, gz: {gz}}}" for i in range(4))
    deck = tmp_path / "two_spans.yaml"
    deck.write_text(f"""option: {option}
materials: [{{id: 1, E: {E}, nu: {NU}, alpha_temp: {ALPHA}}}]
sections: [{{id: 1, kind: constant, props: {{sx: {A}, ix: {J}, iy: {IY}, iz: {IZ}}}}}]
nodes:
{nodes}
bars:
{bars}
supports:
  - {{node: 1, fixed: {held}}}
  - {{node: 3, fixed: {vertical}}}
  - {{node: 5, fixed: {vertical}}}
load_cases:
  - id: 1
    name: top warmer
    loads:
{loads}
""")
    return tavo.solve_yaml(str(deck)), [1, 2, 3, 4], [1, 3, 5]


@pytest.mark.parametrize("via", ["load case", "stage", "deck thermal", "deck thermal_gradient"])
@pytest.mark.parametrize("option, gy, gz", [("plane", 10.0, 0.0), ("grill", 0.0, 10.0),
                                            ("spatiale", 10.0, 0.0), ("spatiale", 0.0, -6.0)])
def test_two_spans_hold_the_rising_bar_down(option, gy, gz, via, tmp_path):
    if via.startswith("deck"):
        r, bars, sup = two_span_deck(option, gy, gz, tmp_path, via.split()[1])
    else:
        r, bars, sup = two_span_script(option, gy, gz, via)
    # Local y is global Y and local z global Z on these bars along X.
    dof, inertia, g, moment = ("dy", IZ, gy, "Mz") if gy else ("dz", IY, gz, "My")
    R = 3 * E * inertia * ALPHA * g / SPAN
    assert close(r.reaction(sup[1], dof), -R, abs(R))
    assert close(r.reaction(sup[0], dof), R / 2, abs(R))
    assert close(r.reaction(sup[2], dof), R / 2, abs(R))
    # Sagging over the middle support: Mz > 0, or My < 0 (compression at +z).
    sagging = 1.5 * E * inertia * ALPHA * g * (1 if moment == "Mz" else -1)
    for b, xi in ((bars[1], 1.0), (bars[2], 0.0)):
        assert close(r.bar_force_at(b, moment, xi), sagging, abs(sagging))
    assert close(r.bar_force_at(bars[0], moment, 0.0), 0.0, abs(sagging))


# ---------------------------------------------------------------- rigid offsets

@pytest.mark.parametrize("option", ["plane", "spatiale"])
def test_offset_member_bows_between_its_rigid_arms(option):
    # Arms a at the origin and b at the extremity along the chord: only the
    # member Lm between them bows. Clamped at the origin node, the tip node
    # turns by -alpha g Lm and moves by -alpha g Lm (Lm / 2 + b) along the
    # gradient. Pinned at the tip node too, the member is a propped
    # cantilever whose prop stands b beyond its end: with Lt = Lm + b, the
    # moment at its origin is 3 E I alpha g Lt (Lt Lm - Lm^2 / 2) / (Lt^3 - b^3)
    # (3/2 E I alpha g without the arm) and falls linearly to nothing at the
    # prop.
    a, b, lm = 0.5, 1.0, 4.0
    lt = lm + b
    gy, gz = (10.0, 0.0) if option == "plane" else (10.0, -6.0)
    for propped in (False, True):
        m = tavo.Model(option)
        mat = m.add_material(E, nu=NU, alpha_temp=ALPHA)
        sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
        n1, n2 = m.add_node(0.0, 0.0, 0.0), m.add_node(a + lt, 0.0, 0.0)
        bar = m.add_bar(n1, n2, sec, mat, ecc_or=(a, 0.0, 0.0), ecc_ex=(-b, 0.0, 0.0))
        m.support(n1, " ".join(DOFS[option]))
        if propped:
            m.support(n2, " ".join(d for d in DOFS[option] if d.startswith("d")))
        m.load_case("T").thermal(bar, dt=DT, gy=gy, gz=gz)
        r = m.solve()
        if not propped:
            scale = ALPHA * lm * lt * 10.0
            assert close(r.node_disp(n2, "dy"), -ALPHA * gy * lm * (lm / 2 + b), scale)
            assert close(r.node_disp(n2, "rz"), -ALPHA * gy * lm, scale)
            assert close(r.node_disp(n2, "dx"), ALPHA * DT * lm, scale)
            if option == "spatiale":
                assert close(r.node_disp(n2, "dz"), -ALPHA * gz * lm * (lm / 2 + b), scale)
                assert close(r.node_disp(n2, "ry"), ALPHA * gz * lm, scale)
            continue
        k = 3 * lt * (lt * lm - lm * lm / 2) / (lt ** 3 - b ** 3)
        moment = E * IZ * ALPHA * 10.0
        for xi, share in ((0.0, 1.0), (1.0, b / lt)):
            assert close(r.bar_force_at(bar, "Mz", xi), share * k * E * IZ * ALPHA * gy, moment), xi
            if option == "spatiale":
                assert close(r.bar_force_at(bar, "My", xi), -share * k * E * IY * ALPHA * gz, moment), xi
        assert close(r.bar_force_at(bar, "N", 0.5), -E * A * ALPHA * DT, E * A * ALPHA * DT)


# ---------------------------------------------------------------- second order

def pinned_column(load, held=False, pieces=16, length=8.0):
    """A plane column along x on pins, cut into `pieces` bars, its top held
    against the axial movement too when `held`; `load(case, bars, nodes)`
    fills its one load case."""
    m, nodes, bars, _ = continuous_spans("plane", MATERIAL, SECTION, length, pieces, 1,
                                         "dx dy", "dx dy" if held else "dy")
    load(m.load_case(), bars, nodes)
    return m, bars, nodes


def test_second_order_bow_and_thermal_thrust():
    # Bow: v'' + k^2 v = -alpha g with k^2 = P / (E I) rises at midspan by
    # alpha g / k^2 (sec(k L / 2) - 1). Thrust: a column held at both ends
    # and warmed by dt carries P = E A alpha dt, with the P-Delta and the
    # buckling multiplier of the same end force.
    length = 8.0
    pcr = math.pi ** 2 * E * IZ / length ** 2
    p, g = 0.4 * pcr, 10.0

    def bowed(lc, bars, nodes):
        for b in bars:
            lc.thermal(b, gy=g)
        lc.nodal_force(nodes[-1], fx=-p)

    m, _, nodes = pinned_column(bowed)
    k = math.sqrt(p / (E * IZ))
    want = ALPHA * g / k ** 2 * (1 / math.cos(k * length / 2) - 1)
    got = m.solve_second_order().results().node_disp(nodes[8], "dy")
    assert got == pytest.approx(want, rel=1e-5) and got > ALPHA * g * length ** 2 / 8

    def warmed(lc, bars, nodes):
        for b in bars:
            lc.thermal(b, dt=p / (E * A * ALPHA))
        lc.nodal_force(nodes[8], fy=1e3)

    def pushed(lc, bars, nodes):
        lc.nodal_force(nodes[-1], fx=-p)
        lc.nodal_force(nodes[8], fy=1e3)

    (mt, bt, nt), (mp, bp, np_) = pinned_column(warmed, held=True), pinned_column(pushed)
    rt, rp = mt.solve_second_order().results(), mp.solve_second_order().results()
    assert rt.node_disp(nt[8], "dy") == pytest.approx(rp.node_disp(np_[8], "dy"), rel=1e-9)
    assert rt.bar_force_at(bt[3], "N", 0.5) == pytest.approx(-p, rel=1e-9)
    assert mt.buckling_loads()[0] == pytest.approx(mp.buckling_loads()[0], rel=1e-9)
    assert mt.buckling_loads()[0] == pytest.approx(pcr / p, rel=1e-5)


# ---------------------------------------------------------------- staged removal

@pytest.mark.parametrize("offsets", [False, True])
def test_removing_a_warmed_strut_leaves_the_structure_it_propped(offsets):
    # Two spans warmed at the top, propped by a strut that is itself warmed
    # and bent by a gradient. Once the strut is removed, what it carried
    # springs back: the girder is the two-span girder under its own gradient
    # alone, and the strut's temperature leaves no trace.
    def girder(with_strut):
        m, nodes, bars, mat, sec = bar_line("plane", MATERIAL, SECTION, SPAN, 2, spans=2)
        bear(m, nodes, (0, 2, 4), "dx dy", "dy")
        if not with_strut:
            return m, nodes, bars, None, None
        ground = m.add_node(SPAN / 2, -3.0, 0.0)
        arms = dict(ecc_or=(0.3, 0.2, 0.0), ecc_ex=(0.0, -0.2, 0.0)) if offsets else {}
        strut = m.add_bar(ground, nodes[1], sec, mat, **arms)
        m.support(ground, "dx dy rz")
        return m, nodes, bars, strut, ground

    m, nodes, bars, strut, ground = girder(True)
    s1, s2 = tavo.Stage(), tavo.Stage()
    s1.activate_bars(bars + [strut])
    s1.activate_supports([nodes[0], nodes[2], nodes[4], ground])
    for b in bars:
        s1.thermal(b, gy=10.0)
    s1.thermal(strut, dt=25.0, gy=-8.0)
    s2.deactivate_bars([strut])
    staged = m.solve_staged_construction([s1, s2])
    assert abs(staged.bar_force_at(strut, "N", 0.5, 0)) > 1e3  # the strut did prop the girder
    m0, nodes0, bars0, _, _ = girder(False)
    lc = m0.load_case()
    for b in bars0:
        lc.thermal(b, gy=10.0)
    once = m0.solve()
    moment = E * IZ * ALPHA * 10.0
    for b, b0 in zip(bars, bars0):
        for c in ("N", "Ty", "Mz"):
            for xi in (0.0, 0.5, 1.0):
                assert close(staged.bar_force_at(b, c, xi, 1), once.bar_force_at(b0, c, xi), moment), (b, c, xi)
    for n, n0 in zip(nodes, nodes0):
        for d in ("dx", "dy", "rz"):
            assert close(staged.node_disp(n, d, 1), once.node_disp(n0, d), ALPHA * SPAN * SPAN * 10.0), (n, d)
        assert close(staged.reaction(n, "dy", 1), once.reaction(n0, "dy"), moment / SPAN)
    assert close(staged.reaction(ground, "dy", 1), 0.0, moment / SPAN)
