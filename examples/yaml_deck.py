"""Solve a YAML model deck and print its reactions and pier moments: by
default the three-span viaduct of three_span_viaduct.yaml beside this
script, or the deck named on the command line.

    python3 examples/yaml_deck.py [deck.yaml]

The deck states its units (here m, N, Pa, K) and its structure option (here
"plane": x along the deck, y up, so a hogging moment Mz is negative). Each
load case of the deck is one result case, in the deck's order.
"""
import pathlib
import sys

import tavo

deck = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("three_span_viaduct.yaml"))
res = tavo.solve_yaml(str(deck))

# The case names, read from the deck's `load_cases` list (one `name:` each).
names, in_cases = [], False
for line in deck.read_text().splitlines():
    if not line.startswith(" "):
        in_cases = line.startswith("load_cases:")
    elif in_cases and line.strip().startswith("name:"):
        names.append(line.split(":", 1)[1].strip())

SUPPORTS, PIER_BARS = (1, 11, 21, 31), (10, 20)   # node and bar ids of this deck
print(f"{deck.name}: reactions dy (kN) at nodes {SUPPORTS}, Mz over the piers (kN.m)")
for case, name in enumerate(names):
    r = [res.reaction(n, "dy", case) / 1e3 for n in SUPPORTS]
    mz = [res.bar_force_at(b, "Mz", 1.0, case) / 1e3 for b in PIER_BARS]
    print(f"{name:32} " + " ".join(f"{v:8.1f}" for v in r) + f"  sum {sum(r):8.1f}  "
          + " ".join(f"{v:9.1f}" for v in mz))
