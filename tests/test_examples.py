"""The scripts of examples/ run as a user runs them, against the module under
test, and their key printed numbers agree with closed forms and equilibrium
computed here independently of the engine."""
import math
import os
import pathlib
import re
import runpy
import subprocess
import sys

import pytest

import tavo

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:e[-+]?\d+)?")


def run(script, *args):
    """Runs one example in a fresh interpreter that imports this very module
    (its folder first on the path), and returns its printed lines."""
    env = dict(os.environ)
    origin = pathlib.Path(tavo.__file__).resolve()
    here = str(origin.parent.parent if origin.stem == "__init__" else origin.parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (here, env.get("PYTHONPATH")) if p)
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *args], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def numbers(line):
    return [float(v) for v in NUMBER.findall(line)]


def rows(lines, first_word):
    """The numbers of every line whose first field is a number (table rows),
    after the header line that starts with `first_word`."""
    start = next(i for i, s in enumerate(lines) if s.split() and s.split()[0] == first_word)
    out = []
    for s in lines[start + 1:]:
        if not s.split() or not NUMBER.fullmatch(s.split()[0]):
            break
        out.append(numbers(s))
    return out


def close(a, b, rel=0.0, abs_=0.0):
    return abs(a - b) <= max(rel * max(abs(a), abs(b)), abs_)


def test_continuous_girder_under_lm1():
    lines = run("traffic_girder.py")
    table = rows(lines, "x")
    span, w_g = 30.0, 2500.0 * 9.81 * 5.0 / 1e3           # m, kN/m
    # Class 1 on 7.0 m: two 3 m notional lanes and 1 m residual. UDL
    # 1.0 x 9 x 3 + 1.2 x 2.5 x 3 + 1.2 x 2.5 x 1 kN/m, tandem axles 300 + 200 kN.
    udl, axle = 27.0 + 9.0 + 3.0, 500.0

    def pier_il(a):
        """Pier moment of a two-span girder per unit load at a in span 1 (m)."""
        return a * (span ** 2 - a ** 2) / (4.0 * span ** 2)

    tandem = max(pier_il(a) + pier_il(a + 1.2) for a in (k * 1e-3 for k in range(int((span - 1.2) * 1e3) + 1)))
    hogging = udl * span ** 2 / 8.0 + axle * tandem
    for x, m_g, q_max, q_min, uls_max, uls_min in table:
        # Self weight: M(x) = w x (3 L - 4 x) / 8 on span 1 of two equal spans.
        assert close(m_g, w_g * x * (3 * span - 4 * x) / 8.0, abs_=0.6), x
        assert q_max >= 0.0 >= q_min
        assert close(uls_max, 1.35 * (m_g + q_max), abs_=2.0) and close(uls_min, 1.35 * (m_g + q_min), abs_=2.0)
    pier = table[-1]
    assert pier[0] == span and pier[2] == 0.0        # the pier moment's line has one sign
    assert close(-pier[3], hogging, rel=2e-3)
    assert all(r[2] > 0 for r in table[:-1])        # sagging under traffic in every span section


def test_staged_construction_creeps_towards_the_monolithic_girder():
    lines = run("staged_creep.py")
    header = next(i for i, s in enumerate(lines) if s.split()[0] == "state")
    states = [numbers(s)[-5:] for s in lines[header + 1:] if not s.strip().startswith("monolithic")]
    monolithic = numbers(lines[-1])[0]
    span, w = 30.0, 2500.0 * 9.81 * 5.0 / 1e3
    assert close(monolithic, -w * span ** 2 / 8.0, abs_=0.6)
    struck, continuous, *dated = states
    # Span 1 alone, a simple span; span 2 not yet there.
    assert struck[0] == 0.0 and close(struck[1], w * span / 2, abs_=0.6) and struck[1] == struck[2]
    assert struck[3] == 0.0
    # Span 2's weight alone on the two-span girder: M = -w L^2 / 16.
    assert close(continuous[0], -w * span ** 2 / 16.0, abs_=0.6)
    for m_pier, ra, rp, rb, dx in [continuous] + dated:
        # Equilibrium of two equal spans under equal weights.
        assert close(ra + rp + rb, 2 * w * span, abs_=2.0)
        assert close(ra, w * span / 2 + m_pier / span, abs_=1.0) and close(rb, ra, abs_=1.0)
    moments = [s[0] for s in [continuous] + dated]
    assert all(a > b for a, b in zip(moments, moments[1:]))     # more hogging as it creeps...
    assert monolithic < moments[-1]                             # ...never beyond the monolithic girder
    shortening = [s[4] for s in dated]
    assert continuous[4] == 0.0 and all(a > b for a, b in zip([0.0] + shortening, shortening))


def test_cable_stayed_deck_tuned_to_its_profile():
    lines = run("cable_stayed_reglage.py")
    table = rows(lines, "x")
    assert [r[0] for r in table] == [10, 20, 30, 50, 60, 70]
    for x, before, dl0, after, h, t_deck in table:
        assert before < -10.0                    # stays at their chord length let the deck hang
        assert dl0 < 0.0                         # each stay shortened to lift it
        assert abs(after) <= 5e-4                # back to the profile, to the printed 0.001 mm
        assert t_deck > h > 0.0
    for a, b in zip(table, reversed(table)):     # a symmetric bridge: symmetric answers
        assert close(a[2], b[2], rel=1e-2) and close(a[4], b[4], rel=1e-2)
    reactions, weight = numbers(lines[-1])
    assert close(reactions, weight, abs_=0.15)


def test_the_readme_cable_examples_continue_the_stayed_footbridge(capsys):
    """The code of the README's section on cables continues the footbridge of
    examples/cable_stayed_reglage.py, as `python3 -i` on it would, and checks
    itself: form finding against the tuning, the sign of a stay's pull, the
    first mode about the tuned state."""
    readme = (EXAMPLES.parent / "README.md").read_text(encoding="utf-8")
    section = readme.split("### Cables and cable-stayed bridges", 1)[1].split("\n### ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 2
    names = runpy.run_path(str(EXAMPLES / "cable_stayed_reglage.py"))
    for code in blocks:
        exec(compile(code, "README", "exec"), names)


def test_viaduct_modes_and_response_spectrum():
    lines = run("viaduct_modes.py")
    total = numbers(lines[0])[0]
    # Deck 100 m x 6 m2, superimposed 60 kN/m, two piers of 12 m x 4 m2: the
    # whole structure, the share of the bars at the clamped feet included
    # (printed in whole tonnes).
    deck, sdl, piers = 100 * 6.0 * 2.5, 60e3 / 9.81 * 100 / 1e3, 2 * 12 * 4.0 * 2.5
    assert abs(total - (deck + sdl + piers)) <= 0.5
    table = rows(lines, "mode")

    def sa(t):                                    # EN 1998-1 design spectrum, q = 1.5
        ag, s, tb, tc, td, q = 2.0, 1.2, 0.15, 0.5, 2.0, 1.5
        if t <= tb:
            return ag * s * (2.0 / 3.0 + t / tb * (2.5 / q - 2.0 / 3.0))
        if t <= tc:
            return ag * s * 2.5 / q
        return max(ag * s * 2.5 / q * (tc / t if t <= td else tc * td / t ** 2), 0.2 * ag)

    for mode, f, omega, t, ratio, s_a, v in table:
        assert close(omega, 2 * math.pi * f, rel=2e-4)
        assert close(t, 1 / f, rel=2e-3, abs_=6e-4)
        assert close(s_a, sa(1 / f), rel=2e-3)
        assert close(v, ratio / 100 * total * s_a, rel=2e-3, abs_=total * s_a * 6e-4)
    assert table[0][4] > 90.0                     # the piers' sway mode carries the deck along x
    base = numbers(next(s for s in lines if s.startswith("Base shear")))[0]
    listed = math.sqrt(sum(r[6] ** 2 for r in table))
    # Six modes hold less than all of them; every shear is printed to the kN,
    # within half of one (the SRSS of the rounded ones within half a kN a row).
    assert listed <= base + 0.5 * (1 + math.sqrt(len(table))) and close(base, listed, rel=5e-3)
    omega_bare, f_bare = numbers(lines[-1])[1:]
    assert close(omega_bare, 2 * math.pi * f_bare, rel=1e-3)
    assert f_bare > table[0][1]                   # the superimposed mass lowers the frequency


def test_yaml_deck_balances_its_loads():
    lines = run("yaml_deck.py")
    cases = {s[:32].strip(): numbers(s[32:]) for s in lines[1:]}
    applied = {"G2 surfacing and parapets": 52.0 * 100, "Q UDL on the main span": 27.0 * 40,
               "Q tandem at midspan 2": 600.0, "T linear gradient, top warmer": 0.0,
               "S settlement of pier 2": 0.0}
    for name, total in applied.items():
        r = cases[name][:4]
        assert close(sum(r), total, abs_=0.3), name
        assert close(cases[name][4], sum(r), abs_=0.15)
    for name in ("G1 self-weight", "G2 surfacing and parapets", "Q UDL on the main span",
                 "T linear gradient, top warmer"):
        ra, r1, r2, rb, _, m1, m2 = cases[name]
        assert ra == rb and r1 == r2 and m1 == m2, name          # a symmetric deck
    # A restrained gradient: the piers hold the deck against its bow, so a
    # pier reaction and the moment over it have opposite signs.
    _, r1, _, _, _, m1, _ = cases["T linear gradient, top warmer"]
    assert r1 * m1 < 0


# A two-span girder (2 x 10 m) written in block style, with ids of its own and
# its load cases out of id order: the example reads them from the deck.
BLOCK_DECK = """option: plane
units:
  length: m
  force: N
materials:
  - id: 3
    E: 2.1e11
sections:
  - id: 5
    kind: constant
    props: {sx: 0.01, iz: 1.0e-4}
nodes:
  - {id: 70, x: 0, y: 0, z: 0}
  - {id: 80, x: 10, y: 0, z: 0}   # the middle support
  - {id: 90, x: 20, y: 0, z: 0}
bars:
  - id: 7
    n1: 70
    n2: 80
    section: 5
    material: 3
  - {id: 8, n1: 80, n2: 90, section: 5, material: 3}
supports:
  - node: 70
    fixed: [dx, dy]
  - {node: 80, fixed: [dy]}
  - {node: 90, fixed: [dy]}
load_cases:
  - id: 20
    loads:
      - {type: bar_uniform, bar: 7, fy: -12.0e3}
      - {type: bar_uniform, bar: 8, fy: -12.0e3}
  - id: 10
    name: point load mid span 2
    loads: [{type: bar_concentrated, bar: 8, at: 0.5, fy: -40.0e3}]
"""


def test_yaml_deck_reads_the_ids_of_any_deck(tmp_path):
    deck = tmp_path / "girder.yaml"
    deck.write_text(BLOCK_DECK)
    lines = run("yaml_deck.py", str(deck))
    assert "at nodes (70, 80, 90)" in lines[0] and "Mz over nodes (80,)" in lines[0]
    cases = {s[:32].strip(): numbers(s[32:]) for s in lines[1:]}
    assert list(cases) == ["case id 20", "point load mid span 2"]
    # Two equal spans: under q, 3qL/8, 10qL/8, 3qL/8 and -qL^2/8 over the
    # middle; under P at mid span 2, M = -3PL/32 there, R_A = M/L.
    q, p, span = 12.0, 40.0, 10.0
    m = -3 * p * span / 32
    expected = {"case id 20": [3 * q * span / 8, 10 * q * span / 8, 3 * q * span / 8, 2 * q * span, -q * span ** 2 / 8],
                "point load mid span 2": [m / span, p - (p / 2 + m / span) - m / span, p / 2 + m / span, p, m]}
    for name, values in expected.items():
        assert len(cases[name]) == 5
        for got, want in zip(cases[name], values):
            assert close(got, want, abs_=0.06), (name, got, want)


def test_bridge_example_balances_its_loads():
    lines = run("bridge.py")
    reactions = [numbers(s.split("R support", 1)[1])[1:] for s in lines if "R support" in s]
    g, q, s = (sum(r[k] for r in reactions) for k in range(3))
    assert close(q, 90.0 * 40.0, abs_=0.3) and close(s, 0.0, abs_=0.3)
    assert close(g, 2500.0 * 9.81 * 6.5 * 100.0 / 1e3, abs_=0.3)
