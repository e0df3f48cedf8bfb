"""Span-by-span construction of a two-span girder, 2 x 30 m, made
continuous over the pier, then left to creep and shrink for 10,000 days.

Span 1 is cast on falsework and struck 28 days later, at date 28 (the run's
start), carrying its own weight as a simple span; span 2 is cast against it
and struck 30 days after span 1, again 28 days after its own casting, when
the girder becomes continuous. A date is a day on the run's clock; a bar's
concrete is as old at its activation as the run's start date says. Creep then moves the pier moment from its
as-built value towards that of the girder built in one go (the monolithic
value), and the free end of the girder shortens.

Plane model, x along the deck, y up. SI units (m, N, Pa) for the model;
dates in days, concrete law in MPa, mm and percent as its docstring says.
Creep kernel "one_shot": the creep coefficient of each bar's loading age
applied to the forces it carries at each date (dates spread evenly in log
time, ten per decade from a hundredth of a day after the event, so the step
is fine enough).
"""
import tavo

SPAN, PER_SPAN, T_START = 30.0, 10, 28.0   # m, bars per span, days

m = tavo.Model("plane")
concrete = m.add_material(E=35e9, nu=0.2, rho=2500.0)
deck = m.add_section(sx=5.0, iz=3.5, iy=20.0, ix=6.0)
nodes = [m.add_node(SPAN * i / PER_SPAN, 0.0, 0.0) for i in range(2 * PER_SPAN + 1)]
bars = [m.add_bar(a, b, deck, concrete) for a, b in zip(nodes, nodes[1:])]
abutment_a, pier, abutment_b = nodes[0], nodes[PER_SPAN], nodes[-1]
m.support(abutment_a, "dx dy")
m.support(pier, "dy")
m.support(abutment_b, "dy")
span1, span2 = bars[:PER_SPAN], bars[PER_SPAN:]

law = tavo.Concrete("ec2", 40.0, rh=70.0, h0=600.0)   # C40/50, RH 70 %, h0 600 mm



def weight(of_bars):
    """Self weight of the given bars, 25 kN/m3 x 5.0 m2 (N/m, downwards)."""
    pl = tavo.PhaseLoads()
    for b in of_bars:
        pl.bar_uniform(b, wy=-2500.0 * 9.81 * 5.0)
    return pl


t = tavo.Timeline()
t.activate(span1, [abutment_a, pier])      # span 1 struck at date 28
t.charg(weight(span1))                     # its weight on a simple span
t.etat("span 1 struck")
t.date(T_START + 30.0)
t.activate(span2, [abutment_b])            # span 2 struck 30 days later
t.charg(weight(span2))                     # on the continuous girder
t.etat("continuous")
# From a hundredth of a day after the event: creep grows as (t - t0)^0.3, so a
# first date a day or more later would lump a large share of it into one step.
dates = [T_START + 30.0 + 0.01 * 10 ** (k / 10) for k in range(61)]   # up to 10^4 days later
for d in dates:
    t.date(d)
    if d in (dates[40], dates[50], dates[-1]):
        t.etat(f"{d:.0f} d")
run = m.solve_phasage(law, T_START, t, "one_shot")
res, labels = run.results(), run.etat_labels()

# The same girder cast and struck in one go, for the monolithic moment.
one = tavo.Timeline()
one.activate(bars, [abutment_a, pier, abutment_b])
one.charg(weight(bars))
monolithic = m.solve_phasage(law, T_START, one).results().bar_force_at(span1[-1], "Mz", 1.0) / 1e3

print("Pier moment (kN.m, hogging < 0), reactions (kN) and shortening of the girder (mm)")
print(f"{'state':>15} {'M pier':>9} {'R A':>7} {'R pier':>8} {'R B':>7} {'dx end B':>9}")
for case, label in enumerate(labels):
    print(f"{label:>15} {res.bar_force_at(span1[-1], 'Mz', 1.0, case) / 1e3:9.0f}"
          + "".join(f" {res.reaction(n, 'dy', case) / 1e3:{w}.0f}" for n, w in ((abutment_a, 7), (pier, 8), (abutment_b, 7)))
          + f" {res.node_disp(abutment_b, 'dx', case) * 1e3:9.2f}")
print(f"{'monolithic':>15} {monolithic:9.0f}")
