"""A two-span continuous girder, 2 x 30 m, under EN 1991-2 Load Model 1 and
its own weight: the influence line of the bending moment at every tenth of
span 1, loaded by the most adverse LM1 placement on a 7.0 m carriageway
(traffic class 1), then the ULS envelope 1.35 G + 1.35 LM1.

Plane model: x along the deck, y up. Structural model in SI units (m, N,
Pa); the EN 1991-2 helpers take kN and return kN and kN.m.

Sign: an influence line is the effect of a unit force along +y, that is
upwards. The traffic helpers multiply it by positive (downward-meaning)
loads, so the effect of the real, downward traffic is minus what they
return: its largest value is -min and its smallest -max.
"""
import tavo

SPAN, PER_SPAN = 30.0, 30            # m, bars per span (1 m)
WIDTH, TRAFFIC_CLASS = 7.0, 1        # roulable width (m), EN 1991-2 class

m = tavo.Model("plane")
concrete = m.add_material(E=35e9, nu=0.2, rho=2500.0)
deck = m.add_section(sx=5.0, iz=3.5, iy=20.0, ix=6.0)   # m2, m4
nodes = [m.add_node(SPAN * i / PER_SPAN, 0.0, 0.0) for i in range(2 * PER_SPAN + 1)]
bars = [m.add_bar(a, b, deck, concrete) for a, b in zip(nodes, nodes[1:])]
m.support(nodes[0], "dx dy")
m.support(nodes[PER_SPAN], "dy")
m.support(nodes[-1], "dy")

g = m.load_case("G: self weight")
g.self_weight(gy=-9.81, gz=0.0)
dead = m.solve()

n_lanes, lane_w, residual = tavo.en_notional_lanes(WIDTH)
print(f"Carriageway {WIDTH} m: {n_lanes} notional lanes of {lane_w} m, residual {residual} m; class {TRAFFIC_CLASS}")
print(f"{'x (m)':>6} {'M_G':>9} {'LM1 max':>9} {'LM1 min':>9} {'ULS max':>9} {'ULS min':>9}   kN.m, sagging > 0")
for i in range(3, PER_SPAN + 1, 3):
    # The section at node i of span 1, read at the origin of the bar after
    # it (at the extremity of the last bar for the pier).
    bar, xi = (bars[i], 0.0) if i < PER_SPAN else (bars[PER_SPAN - 1], 1.0)
    il = m.influence_line("bar_force", nodes, load_comp=1, bar=bar, xi=xi, force_comp="mz")
    lm1 = il.lm1_en_worst_placement(WIDTH, TRAFFIC_CLASS)
    q_max, q_min = 0.0 - lm1.min, 0.0 - lm1.max   # downward traffic: sign turned, kN.m
    m_g = dead.bar_force_at(bar, "Mz", xi) / 1e3        # N.m -> kN.m
    print(f"{i * SPAN / PER_SPAN:6.1f} {m_g:9.0f} {q_max:9.0f} {q_min:9.0f}"
          f" {1.35 * (m_g + q_max):9.0f} {1.35 * (m_g + q_min):9.0f}")
