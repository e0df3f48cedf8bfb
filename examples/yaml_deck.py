"""Solve a YAML model deck and print, case by case, the reactions of its
supports and the bending moment over its intermediate supports: by default the
three-span viaduct of three_span_viaduct.yaml beside this script, or the deck
named on the command line.

    python3 examples/yaml_deck.py [deck.yaml]

The node, bar and load-case ids are read from the deck. Decks are read in SI
(docs/deck.md lists their keys): forces print here in kN, moments in kN.m. Each
load case of the deck is one result case, its index counted from 0 in the
deck's order whatever its id. Vertical is y in a "plane" deck (a hogging
moment Mz is negative there) and z in the other options (My).
"""
import pathlib
import sys

import tavo


def split_flow(text):
    """The items of a YAML flow collection's inside, split at its own commas."""
    items, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch in "[{"
        depth -= ch in "]}"
        if ch == "," and depth == 0:
            items.append(text[start:i].strip())
            start = i + 1
    items.append(text[start:].strip())
    return [s for s in items if s]


def plain(value):
    """A scalar as written, without its anchor and quotes."""
    value = value.strip()
    if value.startswith("&"):
        value = value.partition(" ")[2].strip()
    return value.strip("'\"")


def mapping(text):
    """The keys and plain values of a one-line flow mapping {a: 1, b: x}."""
    text = plain(text)
    return dict((k.strip(), plain(v)) for k, _, v in (s.partition(":") for s in split_flow(text[1:-1])))


def records(deck_text, key):
    """The items of the deck's top-level list `key`, each a dict of its own
    plain values, for items written one flow mapping per line (- {id: 1, ...}),
    as a block mapping (- id: 1 / name: x), or the whole list in flow form."""
    lines = [line.split(" #")[0].rstrip() for line in deck_text.splitlines() if not line.lstrip().startswith("#")]
    out, inside, item, item_indent = [], False, None, 0
    for line in lines:
        if line and not line[0].isspace():
            inside = line.startswith(key + ":")
            rest = line[len(key) + 1:].strip() if inside else ""
            if rest.startswith("["):
                out += [mapping(s) for s in split_flow(rest[1:-1])]
            continue
        body = line.strip()
        if not inside or not body:
            continue
        indent = len(line) - len(line.lstrip())
        if body.startswith("- ") and (item is None or indent <= item_indent - 2):
            entry = body[2:].strip()
            item, item_indent = {}, indent + 2
            out.append(item)
            if plain(entry).startswith("{"):
                item.update(mapping(entry))
                continue
            body, indent = entry, item_indent
        if item is not None and indent == item_indent and ":" in body:
            k, _, v = body.partition(":")
            item[k.strip()] = plain(v)
    return out


deck = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("three_span_viaduct.yaml"))
res = tavo.solve_yaml(str(deck))
text = deck.read_text()

option = next(line.split(":", 1)[1].strip().strip("'\"").lower() for line in text.splitlines()
              if line.startswith("option:"))
up, bending = ("dy", "Mz") if option == "plane" else ("dz", "My")
supports = [int(s["node"], 0) for s in records(text, "supports")]
bars = [(int(b["id"], 0), int(b["n1"], 0), int(b["n2"], 0)) for b in records(text, "bars")]
# Over an intermediate support: the end of the bar that arrives there.
over = [(node, bar) for node in supports for bar, n1, n2 in bars
        if n2 == node and any(m1 == node for _, m1, _ in bars)]
cases = [(c.get("name") or f"case id {c['id']}") for c in records(text, "load_cases")]

print(f"{deck.name}: reactions {up} (kN) at nodes {tuple(supports)}, {bending} over nodes "
      f"{tuple(node for node, _ in over)} (kN.m)")
for case, name in enumerate(cases):
    r = [res.reaction(n, up, case) / 1e3 for n in supports]
    m = [res.bar_force_at(bar, bending, 1.0, case) / 1e3 for _, bar in over]
    print(f"{name:32} " + " ".join(f"{v:8.1f}" for v in r) + f"  sum {sum(r):8.1f}  "
          + " ".join(f"{v:9.1f}" for v in m))
