"""A cable-stayed footbridge deck, 2 x 40 m, hung from a 30 m pylon by six
stays, tuned to its profile: the unstrained lengths of the stays are found
so that, under the deck's dead load, every anchorage sits exactly at its
design level (the deck's straight profile, z = 0).

Space model, z up (the cables' weight acts along -z); x along the deck.
SI units: m, N, Pa; cable EA in N, weight in N/m.
"""
import math

import tavo

DEAD = 60e3                          # N/m: deck, surfacing and parapets
PYLON_TOP = (40.0, 0.0, 30.0)
STAY_X = (10.0, 20.0, 30.0, 50.0, 60.0, 70.0)
STAY_EA, STAY_W = 4.0e8, 300.0       # N, N/m


def chord(x):
    """Straight distance from the pylon top to the deck anchorage at x (m)."""
    return math.hypot(x - PYLON_TOP[0], PYLON_TOP[2])


def build(l0_change=(0.0,) * len(STAY_X), deck_z=None):
    """The bridge with each stay's unstrained length set to its chord plus
    `l0_change` (m), its deck nodes at the levels `deck_z` (m, by x; 0 where
    not given) and each stay anchored where its deck node lies. Returns
    (model, deck nodes by x, stay ids, ends and foot)."""
    deck_z = deck_z or {}
    m = tavo.Model("spatiale")
    concrete = m.add_material(E=35e9, nu=0.2)
    deck_sec = m.add_section(sx=3.0, ix=1.0, iy=0.8, iz=30.0)    # iy: vertical bending (z up)
    pylon_sec = m.add_section(sx=4.0, ix=2.0, iy=1.5, iz=1.5)
    deck = {x: m.add_node(x, 0.0, deck_z.get(x, 0.0)) for x in range(0, 81, 10)}
    xs = sorted(deck)
    bars = [m.add_bar(deck[a], deck[b], deck_sec, concrete) for a, b in zip(xs, xs[1:])]
    foot, top = m.add_node(40.0, 0.0, -15.0), m.add_node(*PYLON_TOP)
    m.add_bar(foot, top, pylon_sec, concrete)
    m.support(foot, "dx dy dz rx ry rz")
    m.support(deck[0], "dx dy dz rx")
    m.support(deck[80], "dy dz rx")
    stays = [m.add_cable_element(top, deck[x], chord(x) + d, STAY_EA, STAY_W)
             for x, d in zip(STAY_X, l0_change)]
    dead = m.load_case("G: dead load")
    for b in bars:
        dead.bar_uniform(b, wz=-DEAD)
    return m, deck, stays, (deck[0], deck[80], foot)


m, deck, stays, supports = build()
before = m.solve_cable_static().results()
tuned = m.solve_reglage([("cable_l0", s, 1.0, -math.inf, math.inf) for s in stays],
                        [("disp", deck[x], 2, 0, 0.0, 0.0) for x in STAY_X])   # dz = 0 at each anchorage
state = tuned.state()
after = state.results()

print(f"Stays tuned in {tuned.iterations} passes (deck levels in mm, lengths in mm, tensions in kN)")
print(f"{'x (m)':>6} {'level before':>13} {'l0 change':>10} {'level after':>12} {'H':>7} {'T deck':>7}")
for x, dl, forces in zip(STAY_X, tuned.factors, state.cable_forces()):
    h, t_deck = forces[3], forces[5]
    print(f"{x:6.0f} {before.node_disp(deck[x], 'dz') * 1e3:13.1f} {dl * 1e3:10.1f}"
          f" {after.node_disp(deck[x], 'dz') * 1e3:12.3f} {h / 1e3:7.0f} {t_deck / 1e3:7.0f}")
weight = DEAD * 80.0 + STAY_W * sum(chord(x) + dl for x, dl in zip(STAY_X, tuned.factors))
support_z = sum(after.reaction(n, "dz") for n in supports)
print(f"Vertical reactions {support_z / 1e3:.1f} kN for a weight of {weight / 1e3:.1f} kN (deck and stays)")
