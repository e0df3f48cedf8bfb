"""The two-stage suspension solver: stage 1 against the hand funicular of the
hanger loads, the whole driver against the funicular H and a re-analysis of
the found segment lengths, and the refusals of both entry points."""
import math

import pytest

import tavo

XL, ZL, XR, ZR = 0.0, 0.0, 120.0, 6.0
HX = [30.0, 60.0, 90.0]
HP = [2e5, 3e5, 2e5]
SAG, EA = 12.0, 2e9


def stage1(**kw):
    args = dict(x_left=XL, z_left=ZL, x_right=XR, z_right=ZR, hanger_x=HX, hanger_load=HP, sag_node=1, sag=SAG,
                ea=EA, w=0.0)
    args.update(kw)
    return tavo.uelm_stage1(**args)


def beam_moment(a, w=0.0):
    span = XR - XL
    r = w * span / 2 + sum(p * (XR - x) / span for x, p in zip(HX, HP))
    return r * a - w * a * a / 2 - sum(p * (a - (x - XL)) for x, p in zip(HX, HP) if a > x - XL)


def test_stage1_is_the_funicular_of_the_hanger_loads():
    h, z, l0 = stage1()
    assert h == pytest.approx(beam_moment(60.0) / SAG, rel=1e-15)
    for x, zi in zip(HX, z):
        assert zi == pytest.approx(ZL + (x - XL) * (ZR - ZL) / (XR - XL) - beam_moment(x - XL) / h, rel=1e-14)
    assert z[1] == pytest.approx(3.0 - SAG, rel=1e-14)  # the sag below the anchor chord
    # A weightless segment is straight: its stretched length is the chord.
    px, pz = [XL] + HX + [XR], [ZL] + z + [ZR]
    for j, lj in enumerate(l0):
        dx, dz = px[j + 1] - px[j], pz[j + 1] - pz[j]
        chord = math.hypot(dx, dz)
        assert lj * (1 + h * chord / dx / EA) == pytest.approx(chord, rel=1e-12)


def span_model(w, l0s, z_nodes, load_factor=1.0, hx=HX, hp=HP):
    """Anchors fixed; cable nodes held only by the segments (rotations and the
    out-of-plane translation blocked); hanger loads as nodal forces."""
    m = tavo.Model()
    left, right = m.add_node(XL, 0, ZL), m.add_node(XR, 0, ZR)
    m.support(left, "dx dy dz rx ry rz")
    m.support(right, "dx dy dz rx ry rz")
    nodes = [m.add_node(x, 0, z) for x, z in zip(hx, z_nodes)]
    for n in nodes:
        m.support(n, "dy rx ry rz")
    chain = [left] + nodes + [right]
    segs = [m.add_cable_element(a, b, l0, EA, w) for a, b, l0 in zip(chain, chain[1:], l0s)]
    lc = m.load_case("G")
    for n, p in zip(nodes, hp):
        lc.nodal_force(n, fz=-p * load_factor)
    return m, segs, nodes


def test_weighted_segments_hang_through_the_profile_points():
    """Each segment's L0 is the catenary that spans its chord at the stage-1 H."""
    w = 2000.0
    h, z, l0 = stage1(w=w)
    px, pz = [XL] + HX + [XR], [ZL] + z + [ZR]
    for j, lj in enumerate(l0):
        s = tavo.cable_catenary(px[j + 1] - px[j], pz[j + 1] - pz[j], lj, EA, w)
        assert s.h == pytest.approx(h, rel=1e-9)


def test_weightless_span_matches_its_funicular_at_once():
    h1, z1, l01 = stage1()
    m, segs, nodes = span_model(0.0, l01, [z - 0.3 for z in z1])
    res = m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs, nodes, inner_tol_rel=1e-11)
    assert res.passes == 0 and res.deviation_trace == [res.max_deviation]
    assert res.target_z == z1 and res.segment_l0 == l01 and res.h == h1
    # Horizontal equilibrium of the hanger nodes: one H along the whole cable,
    # H = M_s / sag for the funicular through the sag point.
    hs = [c[3] for c in res.state().cable_forces()]
    assert hs == pytest.approx([h1] * 4, rel=1e-8)


def test_correction_passes_bring_a_heavier_deck_onto_the_profile():
    """The model's hanger loads are 5 % above the stage-1 input: the cable
    stretches and sags more, and the profile correction takes it back."""
    h1, z1, l01 = stage1()
    m, segs, nodes = span_model(0.0, l01, z1, load_factor=1.05)
    tol = 1e-6
    res = m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs, nodes, tol_dev_rel=tol, inner_tol_rel=1e-11)
    assert res.passes >= 1 and len(res.deviation_trace) == res.passes + 1
    assert res.deviation_trace[0] > 50 * tol * res.span_scale >= 50 * res.max_deviation
    assert res.target_z == z1 and len(res.deviations) == 4
    # Re-analysis of the found lengths from another starting geometry.
    start = [z - 0.5 for z in z1]
    x, _, nodes2 = span_model(0.0, res.segment_l0, start, load_factor=1.05)
    r = x.solve_cable_static(tol_rel=1e-11).results()
    for n, z0, zt, d in zip(nodes2, start, z1, res.deviations):
        assert z0 + r.node_disp(n, "dz") - zt == pytest.approx(d, abs=1e-9)
    assert r.node_disp(nodes2[1], "dx") == pytest.approx(res.deviations[3], abs=1e-9)
    # The heavier deck needs a higher horizontal force than stage 1 alone.
    assert res.state().cable_forces()[0][3] > h1


FIFTEEN = [XL + (XR - XL) * (i + 1) / 16 for i in range(15)]


@pytest.mark.parametrize(
    "w, load_factor, hx, hp, sag_node",
    [(2000.0, 1.0, HX, HP, 1), (2000.0, 1.05, HX, HP, 1), (8000.0, 1.0, HX, HP, 1),
     (8000.0, 1.05, FIFTEEN, [1e5] * 15, 7)],
)
def test_weighted_cable_with_sliding_hanger_nodes_reaches_the_profile(w, load_factor, hx, hp, sag_node):
    """A heavy cable whose hanger nodes are free horizontally: every change of
    one segment moves all the nodes along the cable, and the default options
    must still bring the nodes onto the target profile. Oracle: the
    closed-form catenary of every found segment between the displaced nodes,
    which must share one horizontal force (the nodes slide freely) and whose
    vertical forces must balance each hanger load."""
    h1, z1, l01 = stage1(w=w, hanger_x=hx, hanger_load=hp, sag_node=sag_node)
    m, segs, nodes = span_model(w, l01, z1, load_factor=load_factor, hx=hx, hp=hp)
    res = m.solve_uelm(XL, ZL, XR, ZR, hx, hp, sag_node, SAG, EA, w, segs, nodes)
    assert res.max_deviation <= 1e-9 * res.span_scale
    assert len(res.deviation_trace) == res.passes + 1
    r = res.state().results()
    px = [XL] + [x + r.node_disp(n, "dx") for x, n in zip(hx, nodes)] + [XR]
    pz = [ZL] + [z + r.node_disp(n, "dz") for z, n in zip(z1, nodes)] + [ZR]
    for zt, z in zip(res.target_z, pz[1:-1]):
        assert z == pytest.approx(zt, abs=1e-9 * res.span_scale)
    assert px[sag_node + 1] == pytest.approx(hx[sag_node], abs=1e-9 * res.span_scale)  # the sag node stays put
    cats = [tavo.cable_catenary(px[j + 1] - px[j], pz[j + 1] - pz[j], l0, EA, w) for j, l0 in enumerate(res.segment_l0)]
    for left, right, p in zip(cats, cats[1:], hp):
        assert right.h == pytest.approx(left.h, rel=1e-8)
        assert right.v1 - left.v2 == pytest.approx(p * load_factor, rel=1e-7)


def test_one_hanger():
    h, z, l0 = tavo.uelm_stage1(0.0, 0.0, 40.0, 0.0, [10.0], [1e5], 0, 4.0, 1e9, 0.0)
    assert h == pytest.approx(1e5 * 30 / 40 * 10 / 4.0)
    assert z == [-4.0] and len(l0) == 2
    m = tavo.Model()
    a, b = m.add_node(0, 0, 0), m.add_node(40, 0, 0)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz rx ry rz")
    c = m.add_node(10, 0, -4)
    m.support(c, "dy rx ry rz")
    s1, s2 = m.add_cable_element(a, c, l0[0], 1e9, 0.0), m.add_cable_element(c, b, l0[1], 1e9, 0.0)
    m.load_case("G").nodal_force(c, fz=-1e5)
    res = m.solve_uelm(0.0, 0.0, 40.0, 0.0, [10.0], [1e5], 0, 4.0, 1e9, 0.0, [s1, s2], [c])
    assert len(res.deviations) == 2
    assert res.passes == 0 and len(res.deviation_trace) == 1


@pytest.mark.parametrize(
    "kw,text",
    [
        ({"hanger_x": [], "hanger_load": []}, "bad UELM layout: no hanger points"),
        ({"hanger_load": [1e5, 1e5]}, "bad UELM layout: hanger_load length != hanger_x length"),
        ({"x_right": 0.0}, "bad UELM layout: x_right must exceed x_left"),
        ({"x_right": math.nan}, "bad UELM layout: x_right must exceed x_left"),
        ({"hanger_x": [0.0, 60.0, 90.0]}, "bad UELM layout: hanger abscissa outside the open span"),
        ({"hanger_x": [30.0, math.nan, 90.0]}, "bad UELM layout: hanger abscissa outside the open span"),
        ({"hanger_x": [30.0, 30.0, 90.0]}, "bad UELM layout: hanger abscissae must be strictly increasing"),
        ({"hanger_load": [1e5, math.inf, 1e5]}, "bad UELM layout: non-finite hanger load"),
        ({"sag_node": 3, "sag": -1.0}, "bad UELM layout: sag_node out of range"),
        ({"sag": 0.0}, "bad UELM layout: sag must be finite and > 0"),
        ({"w": -1.0}, "bad UELM layout: w must be finite and >= 0"),
        ({"w": math.inf}, "bad UELM layout: w must be finite and >= 0"),
        ({"hanger_load": [-1e5, -1e5, -1e5]},
         "bad UELM layout: simple-beam moment at the sag node must be > 0 (downward net load)"),
        ({"ea": 0.0}, "UELM stage-1 segment 0: cable EA must be > 0 (got 0)"),
    ],
)
def test_stage1_refusals(kw, text):
    with pytest.raises(ValueError) as e:
        stage1(**kw)
    assert str(e.value) == "UELM stage 1 failed: " + text


def test_negative_zero_weight_is_accepted():
    assert stage1(w=-0.0) == stage1(w=0.0)


def layout_model():
    h, z, l0 = stage1()
    return span_model(0.0, l0, z)


@pytest.mark.parametrize(
    "segs,nodes,kw,text",
    [
        (None, None, {"max_passes": 0}, "bad form-finding options: max_iterations must be >= 1"),
        (None, None, {"tol_dev_rel": 0.0}, "bad form-finding options: tol_dev_rel must be finite and > 0"),
        ([1, 2, 3], None, {}, "bad UELM layout: segment_cables must have hanger_x.len() + 1 entries"),
        (None, [3, 4], {}, "bad UELM layout: cable_nodes must have hanger_x.len() entries"),
        ([1, 2, 9, 2], None, {}, "unknown references missing cable element 9"),
        ([1, 2, 2, 9], None, {}, "bad UELM layout: duplicate cable id in segment_cables"),
        (None, [3, 4, 99], {}, "target references missing node 99"),
    ],
)
def test_solve_uelm_refusals(segs, nodes, kw, text):
    m, s0, n0 = layout_model()
    with pytest.raises(ValueError) as e:
        m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs or s0, nodes or n0, **kw)
    assert str(e.value) == "UELM form finding failed: " + text


def test_span_off_the_xz_plane_is_refused():
    h, z, l0 = stage1()
    m, segs, nodes = span_model(0.0, l0, z)
    off = m.add_node(60.0, 1e-9, -6.0)
    with pytest.raises(ValueError) as e:
        m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs, [nodes[0], off, nodes[2]])
    assert str(e.value) == ("UELM form finding failed: bad UELM layout: UELM span must lie in the global X-Z plane "
                            "(y = 0); use solve_initial_state for spatial problems")


def test_no_convergence_names_max_passes():
    h, z, l0 = stage1()
    m, segs, nodes = span_model(0.0, l0, z, load_factor=1.05)
    with pytest.raises(ValueError) as e:
        m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs, nodes, max_passes=2, tol_dev_rel=1e-300,
                     inner_tol_rel=1e-11)
    assert str(e.value).startswith("UELM form finding failed: form finding: no convergence after 2 iterations (max "
                                   "deviation ")


def test_model_load_cases_reach_the_cable_statics():
    m, segs, nodes = layout_model()
    m.load_case("Q")
    with pytest.raises(ValueError) as e:
        m.solve_uelm(XL, ZL, XR, ZR, HX, HP, 1, SAG, EA, 0.0, segs, nodes)
    assert str(e.value) == ("UELM form finding failed: equilibrium solve failed: cable statics is nonlinear: exactly "
                            "one combined load case is required (got 2; no superposition)")
