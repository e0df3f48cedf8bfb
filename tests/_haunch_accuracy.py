"""How far a parabolic haunch drawn with add_section_var_para is from the
haunch itself: the end stiffnesses, the carry-over stiffness and the
fixed-end moments under a uniform load of the bars, against the quadrature
of 1 / E I(x) of the haunch's own sections, and the values read between a
bar's ends under its own weight, against the integrals of that weight. The
README and the help of add_section_var_para print these tables; the test
that measures them keeps them from drifting."""
import math

from scipy.integrate import quad, solve_ivp

import tavo

E, RHO, G = 35e9, 2500.0, 9.81
HAUNCH = 15.0  # m, the haunch's length
SHALLOW = 2.5  # m, its depth at the shallow end, where its soffit is level
WIDTH = 6.0  # m, the solid section's width
FLANGE, WEB = 2.5, 0.4  # m2 of each of the box's two flanges, m of each of its two webs

# section -> (area, inertia) of a depth h
SECTIONS = {
    "solid": lambda h: (WIDTH * h, WIDTH * h**3 / 12),
    "box": lambda h: (2 * FLANGE + 2 * WEB * h, FLANGE * h * h / 2 + WEB * h**3 / 6),
}
RATIOS = (1.5, 2.0, 3.0)
CUTS = (1, 2, 4)
# The README's span haunched at both ends, its area at mid-span half its
# ends', clamped at both ends over 20 m.
END = dict(sx=8.0, ix=4.0, iy=4.0, iz=6.0)
SPAN_HAUNCH = (END, dict(sx=4.0, ix=1.0, iy=2.0, iz=1.5), END)


def haunch_depth(ratio, s):
    """Depth at s from the shallow end: a parabolic soffit, level there."""
    return SHALLOW * (1 + (ratio - 1) * (s / HAUNCH) ** 2)


def props(section, h):
    a, i = SECTIONS[section](h)
    return dict(sx=a, ix=i, iy=i, iz=i)


def _quad(f, a, b):
    return quad(f, a, b, epsabs=0.0, epsrel=1e-12, limit=200)[0]


def exact_member(inertia, length, q=1.0):
    """Stiffness at each end, carry-over stiffness and fixed-end moments under
    a uniform load q of a member of inertia(s), s from its first end, by the
    flexibility of the simply supported member."""
    flex = lambda w: _quad(lambda s: w(s) / (E * inertia(s)), 0.0, length)  # noqa: E731
    f11 = flex(lambda s: (1 - s / length) ** 2)
    f22 = flex(lambda s: (s / length) ** 2)
    f12 = flex(lambda s: s / length * (1 - s / length))
    det = f11 * f22 - f12 * f12
    k1, k2, k12 = f22 / det, f11 / det, f12 / det
    m0 = lambda s: q * s * (length - s) / 2  # noqa: E731
    t1 = flex(lambda s: m0(s) * (1 - s / length))
    t2 = flex(lambda s: m0(s) * s / length)
    return dict(k1=k1, k2=k2, k12=k12, m1=k1 * t1 - k12 * t2, m2=k2 * t2 - k12 * t1)


def drawn_member(stations_of, length, cut, q=1.0):
    """The same numbers of the member drawn as `cut` haunched bars, each with
    its stations read off the member at its ends and its middle: the end
    moments the clamps take under a unit rotation of each end and under q."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2, rho=RHO)
    nodes = [m.add_node(length * i / cut, 0.0, 0.0) for i in range(cut + 1)]
    bars = []
    for i in range(cut):
        sec = m.add_section_var_para(*(stations_of(length * x / cut) for x in (i, i + 0.5, i + 1)))
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat))
    first, last = nodes[0], nodes[-1]
    m.support(first, "dx dy rz")
    m.support(last, "dx dy rz")
    m.load_case("turn 1").support_disp(first, rz=1.0)
    m.load_case("turn 2").support_disp(last, rz=1.0)
    lc = m.load_case("q")
    for b in bars:
        lc.bar_uniform(b, wy=-q)
    r = m.solve()
    return dict(k1=r.reaction(first, "rz", 0), k2=r.reaction(last, "rz", 1), k12=r.reaction(last, "rz", 0),
                m1=r.reaction(first, "rz", 2), m2=-r.reaction(last, "rz", 2))


def worst(exact, drawn):
    """The largest relative error over the stiffnesses and fixed-end moments."""
    return max(abs(drawn[k] / exact[k] - 1) for k in exact)


def haunch_errors(cuts=CUTS):
    """section -> ratio -> [error with each count of bars per haunch]."""
    out = {}
    for section in SECTIONS:
        out[section] = {}
        for ratio in RATIOS:
            depth = lambda s: haunch_depth(ratio, s)  # noqa: E731
            exact = exact_member(lambda s: SECTIONS[section](depth(s))[1], HAUNCH)
            out[section][ratio] = [worst(exact, drawn_member(lambda s: props(section, depth(s)), HAUNCH, cut))
                                   for cut in cuts]
    return out


def weight_errors(cuts=(1, 2)):
    """The largest error over the sections and ratios of the haunch's weight
    drawn with each count of bars, against the integral of its own area."""
    out = []
    for cut in cuts:
        most = 0.0
        for section in SECTIONS:
            for ratio in RATIOS:
                area = lambda s: SECTIONS[section](haunch_depth(ratio, s))[0]  # noqa: E731
                m = tavo.Model("plane")
                mat = m.add_material(E, nu=0.2, rho=RHO)
                nodes = [m.add_node(HAUNCH * i / cut, 0.0, 0.0) for i in range(cut + 1)]
                for i in range(cut):
                    st = [props(section, haunch_depth(ratio, HAUNCH * x / cut)) for x in (i, i + 0.5, i + 1)]
                    m.add_bar(nodes[i], nodes[i + 1], m.add_section_var_para(*st), mat)
                m.support(nodes[0], "dx dy rz")
                m.support(nodes[-1], "dx dy rz")
                m.load_case("G").self_weight(gx=0.0, gy=-G, gz=0.0)
                r = m.solve()
                weight = r.reaction(nodes[0], "dy") + r.reaction(nodes[-1], "dy")
                most = max(most, abs(weight / (RHO * G * _quad(area, 0.0, HAUNCH)) - 1))
        out.append(most)
    return out


def span_depth(ratio, s, span=40.0):
    """A span haunched at both ends: deep over its supports, a 15 m haunch
    each side, level between them."""
    d = min(s, span - s)
    return SHALLOW * (1 + (ratio - 1) * ((HAUNCH - d) / HAUNCH) ** 2) if d < HAUNCH else SHALLOW


def span_errors(ratio=1.5, span=40.0):
    """section -> error of the span drawn as one haunched bar (its stations
    over the supports and at mid-span)."""
    out = {}
    for section in SECTIONS:
        depth = lambda s: span_depth(ratio, s, span)  # noqa: E731
        exact = exact_member(lambda s: SECTIONS[section](depth(s))[1], span)
        out[section] = worst(exact, drawn_member(lambda s: props(section, depth(s)), span, 1))
    return out


def self_weight_errors(stations, length, points=64):
    """The bar drawn once with `stations` (origin, mid, extremity), clamped at
    both ends under its own weight: the largest error between its ends of
    the shear, the moment and the deflection it reads, each against the
    largest value along it, the weight being that of the bar's own area
    law (the reciprocal of the parabola through its stations')."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2, rho=RHO)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
    bar = m.add_bar(a, b, m.add_section_var_para(*stations), mat)
    m.support(a, "dx dy rz")
    m.support(b, "dx dy rz")
    m.load_case("G").self_weight(gx=0.0, gy=-G, gz=0.0)
    r = m.solve()

    def law(key, s):
        x = s / length
        o, mi, e = (1 / st[key] for st in stations)
        return 1 / (o * (1 - x) * (1 - 2 * x) + mi * 4 * x * (1 - x) + e * x * (2 * x - 1))

    # Along the bar from its clamped origin: Ty' = w, Mz' = -Ty, the slope'
    # = Mz / E I and the deflection' = the slope, from the end forces the
    # bar reads at its origin (exact: the force method integrates its own
    # weight and flexibility).
    def grow(s, y):
        return [RHO * G * law("sx", s), -y[0], y[1] / (E * law("iz", s)), y[2]]

    start = [r.bar_force_at(bar, "Ty", 0.0), r.bar_force_at(bar, "Mz", 0.0), 0.0, 0.0]
    xs = [length * k / points for k in range(points + 1)]
    field = solve_ivp(grow, (0.0, length), start, method="DOP853", t_eval=xs, rtol=1e-12, atol=1e-30).y
    out = {}
    for row, key in ((0, "Ty"), (1, "Mz"), (3, "dy")):
        read = r.bar_disp_at if key == "dy" else r.bar_force_at
        got = [read(bar, key, s / length) for s in xs]
        want = field[row]
        out[key] = max(abs(g - w) for g, w in zip(got, want)) / max(abs(w) for w in want)
    return out


def percent(x):
    """A relative error as the tables print it: two significant digits."""
    return f"{100 * x:.2g} %"


def haunch_table(errors):
    """The markdown table of haunch_errors()."""
    lines = ["| depth ratio | box, 1 bar | 2 bars | 4 bars | solid, 1 bar | 2 bars | 4 bars |",
             "|---|---|---|---|---|---|---|"]
    for ratio in RATIOS:
        cells = [percent(x) for section in ("box", "solid") for x in errors[section][ratio]]
        lines.append(f"| {ratio:g} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def fragments():
    """The texts the README and the help of add_section_var_para print, each
    from what is measured here."""
    haunch = haunch_errors()
    span = span_errors()
    weight = weight_errors()
    readme = self_weight_errors(SPAN_HAUNCH, 20.0)
    single = {k: 0.0 for k in readme}
    for section in SECTIONS:
        for ratio in RATIOS:
            stations = [props(section, haunch_depth(ratio, s)) for s in (0.0, HAUNCH / 2, HAUNCH)]
            for k, v in self_weight_errors(stations, HAUNCH).items():
                single[k] = max(single[k], v)
    return {
        "table": haunch_table(haunch),
        "weight": f"within {percent(weight[0])} as one bar, {percent(weight[1])} as two",
        "span": f"off by {percent(span['box'])} (box) and {percent(span['solid'])} (solid)",
        "along": (f"shears are off by up to {percent(readme['Ty'])}, moments by {percent(readme['Mz'])} of their "
                  f"largest value along the bar and deflections by {percent(readme['dy'])} of theirs"),
        "along one haunch": (f"{percent(single['Ty'])}, {percent(single['Mz'])} and {percent(single['dy'])}"),
    }
