"""A three-span continuous box-girder deck, 30-40-30 m, under self weight,
a uniform traffic load on the central span and a settlement of one pier.
Plane model: x along the deck, y up."""
import tavo

SPANS = [30.0, 40.0, 30.0]
BARS_PER_SPAN = 10

m = tavo.Model("plane")
concrete = m.add_material(E=36e9, nu=0.2, rho=2500.0, name="C40/50")
deck = m.add_section(sx=6.5, sy=2.4, ix=8.2, iy=40.0, iz=4.6, name="box girder")

x = 0.0
nodes = [m.add_node(x, 0.0, 0.0)]
supports = [nodes[0]]
span_bars = []
for span in SPANS:
    bars = []
    for _ in range(BARS_PER_SPAN):
        x += span / BARS_PER_SPAN
        nodes.append(m.add_node(x, 0.0, 0.0))
        bars.append(m.add_bar(nodes[-2], nodes[-1], deck, concrete))
    span_bars.append(bars)
    supports.append(nodes[-1])

m.support(supports[0], "dx dy")
for s in supports[1:]:
    m.support(s, "dy")

dead = m.load_case("G: self weight")
dead.self_weight(gy=-9.81, gz=0.0)
traffic = m.load_case("Q: 9 kN/m2 x 10 m on span 2")
for b in span_bars[1]:
    traffic.bar_uniform(b, wy=-90e3)
settlement = m.load_case("S: 20 mm settlement of pier 1")
settlement.support_disp(supports[1], dy=-0.020)

r = m.solve()
uls = r.combine([(0, 1.35), (1, 1.5), (2, 1.0)])

names = ["G", "Q", "S", "1.35G+1.5Q+S"]
cases = [(r, 0), (r, 1), (r, 2), (uls, 0)]
mid = nodes[BARS_PER_SPAN + BARS_PER_SPAN // 2]

print(f"Three-span deck {'-'.join(f'{s:g}' for s in SPANS)} m, {len(nodes) - 1} bars")
print(f"{'':>14}" + "".join(f"{n:>16}" for n in names))
for i, s in enumerate(supports):
    print(f"{'R support ' + str(i):>14}" + "".join(f"{res.reaction(s, 'dy', c) / 1e3:>13.1f} kN" for res, c in cases))
for i, bars in enumerate(span_bars[:2]):
    print(f"{'M pier ' + str(i + 1):>14}" +
          "".join(f"{res.bar_force_at(bars[-1], 'Mz', 1.0, c) / 1e6:>12.2f} MN.m" for res, c in cases))
print(f"{'v mid span 2':>14}" + "".join(f"{res.node_disp(mid, 'dy', c) * 1e3:>13.2f} mm" for res, c in cases))
