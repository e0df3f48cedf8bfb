"""Modes and longitudinal response spectrum of a three-span viaduct,
30 + 40 + 30 m, whose deck is built into two 12 m piers and slides on the
abutments.

Plane model, x along the deck, y up. SI units: m, N, Pa, kg; periods in s,
frequencies in Hz (ModalResult.frequencies) or rad/s (ModalResult.omegas,
Model.modal_frequencies). The bars carry the consistent mass of their
material's density; the superimposed dead load is added as lumped nodal
masses. Spectrum: EN 1998-1 design spectrum, type 1, ground type B (S 1.2,
TB 0.15 s, TC 0.5 s, TD 2.0 s), ag = 2.0 m/s2, q = 1.5.
"""
import math

import tavo

SPANS, BAR_LENGTH, PIER_H, PIER_BARS = (30.0, 40.0, 30.0), 2.5, 12.0, 6
SDL = 60e3                                   # N/m superimposed dead load

m = tavo.Model("plane")
concrete = m.add_material(E=35e9, nu=0.2, rho=2500.0)
deck_sec = m.add_section(sx=6.0, iz=4.0, iy=30.0, ix=8.0)
pier_sec = m.add_section(sx=4.0, iz=0.8, iy=5.0, ix=2.0)

length = sum(SPANS)
n_bars = round(length / BAR_LENGTH)
deck = [m.add_node(BAR_LENGTH * i, 0.0, 0.0) for i in range(n_bars + 1)]
for a, b in zip(deck, deck[1:]):
    m.add_bar(a, b, deck_sec, concrete)
m.support(deck[0], "dy")
m.support(deck[-1], "dy")
for pier_x in (SPANS[0], SPANS[0] + SPANS[1]):
    column = [deck[round(pier_x / BAR_LENGTH)]]
    column += [m.add_node(pier_x, -PIER_H * k / PIER_BARS, 0.0) for k in range(1, PIER_BARS + 1)]
    for a, b in zip(column, column[1:]):
        m.add_bar(a, b, pier_sec, concrete)
    m.support(column[-1], "dx dy rz")

# The superimposed dead load as masses (kg) at the deck nodes, translations only.
lumped = [(n, [SDL / 9.81 * BAR_LENGTH * (0.5 if n in (deck[0], deck[-1]) else 1.0)] * 3 + [0.0] * 3) for n in deck]

modes = m.modal_analysis(lumped)
omegas = m.modal_frequencies()              # rad/s, bars' own mass only
X = 0                                       # direction dx
ratio = modes.mass_ratio(X)
freqs, omegas_m, periods = modes.frequencies(), modes.omegas(), modes.periods()
spectrum = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)

print(f"Total mass along x {modes.total_mass(X) / 1e3:.0f} t; {modes.n_modes()} modes")
print(f"{'mode':>4} {'f (Hz)':>8} {'omega (rad/s)':>14} {'T (s)':>7} {'mass x':>7} {'Sa (m/s2)':>10} {'V (kN)':>8}")
for i in range(6):
    f, w, t = freqs[i], omegas_m[i], periods[i]
    v = modes.effective_mass(X)[i] * spectrum.sa(t)
    print(f"{i + 1:4d} {f:8.3f} {w:14.3f} {t:7.3f} {ratio[i]:7.1%} {spectrum.sa(t):10.3f} {v / 1e3:8.0f}")
base_shear, modal_shears, _ = modes.response_spectrum(X, spectrum, rule="srss")
print(f"Base shear along x (SRSS of every mode): {base_shear / 1e3:.0f} kN")
print(f"Without the superimposed mass, mode 1: {omegas[0]:.3f} rad/s = {omegas[0] / (2 * math.pi):.3f} Hz")
