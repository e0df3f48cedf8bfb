"""A three-span continuous deck, 30-40-30 m, modelled bar by bar."""
import tavo

SPANS = [30.0, 40.0, 30.0]
BARS_PER_SPAN = 10

m = tavo.Model("plane")
concrete = m.add_material(E=35e9, nu=0.2, rho=2500.0, name="C35/45")
deck = m.add_section(sx=6.5, sy=2.2, ix=4.1, iy=3.0, iz=3.9, name="box girder")

x = 0.0
nodes = [m.add_node(x, 0.0, 0.0)]
for span in SPANS:
    for _ in range(BARS_PER_SPAN):
        x += span / BARS_PER_SPAN
        nodes.append(m.add_node(x, 0.0, 0.0))

print(f"three-span deck {'-'.join(f'{s:g}' for s in SPANS)} m: "
      f"{len(nodes)} nodes, material {concrete}, section {deck}")
