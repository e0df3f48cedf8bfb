"""Every text the module shows its user speaks the user's words.

A refusal or a help text reaches an engineer who has the README, help() and
the deck manual, nothing else: a message that cites an internal document (a
"docs/" path and its section), a design record or plan item (an "ADR-",
"NL-" or "E" number), a version of a feature ("corot v1"), the development
plan ("lifted by", "roadmap", "golden set") or a C++ name (a qualified
"Type::member", a "...Dto" record, a "SetMode(Value)" call) tells that user
neither what was refused nor what to do instead. This reads every string
literal of the module's sources, C++ and the binding, and refuses each such
family of words, grouped by subject.
"""
import pathlib
import re
import builtins

import pytest

import tavo

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["model", "elements", "assembly", "solver", "analysis", "io", "fiber", "fire", "thinwall", "py"]

pytestmark = pytest.mark.skipif(not (ROOT / "analysis" / "src").is_dir(), reason="source tree not present")

_RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(')
_OPEN = re.compile(r'(?:u8|u|U|L)?"')


def string_literals(text):
    """(line, literal) for every C++ string literal outside comments, with
    literals that follow one another (a message split over lines) joined."""
    out, cur, line, i, n = [], None, 1, 0, len(text)
    while i < n:
        c = text[i]
        starts_word = i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.index("*/", i + 2) + 2
            line += text.count("\n", i, j)
            i = j
        elif starts_word and (m := _RAW_OPEN.match(text, i)):
            j = text.index(")" + m.group(1) + '"', m.end())
            cur = (line, "") if cur is None else cur
            cur = (cur[0], cur[1] + text[m.end():j])
            line += text.count("\n", i, j)
            i = j + len(m.group(1)) + 2
        elif starts_word and (m := _OPEN.match(text, i)):
            j = m.end()
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            cur = (line, "") if cur is None else cur
            cur = (cur[0], cur[1] + text[m.end():j])
            i = j + 1
        elif c == "'" and not text[i - 1].isalnum():  # a char literal; a digit separator follows a digit
            j = i + 1
            while text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            if cur is not None:
                out.append(cur)
                cur = None
        else:
            if cur is not None:
                out.append(cur)
                cur = None
            i += 1
    if cur is not None:
        out.append(cur)
    return out


def module_literals():
    for folder in FOLDERS:
        for p in sorted((ROOT / folder).rglob("*")):
            if p.suffix in (".cpp", ".hpp", ".inc") and "tests" not in p.relative_to(ROOT).parts:
                for line, lit in string_literals(p.read_text(encoding="utf-8")):
                    # A key, a keyword, a name is no sentence, but a record's
                    # type name may be spliced into one.
                    if not re.fullmatch(r"[\w.]*", lit) or re.fullmatch(r"\w+(?:Dto|Record)", lit):
                        yield f"{p.relative_to(ROOT)}:{line}", lit


def _api_names():
    names = set(dir(builtins))
    for n in dir(tavo):
        names.add(n)
        if isinstance(getattr(tavo, n), type):
            names.update(dir(getattr(tavo, n)))
    return names


# The families, by subject: a match is a word the user cannot look up.
FAMILIES = {
    "an internal document": re.compile(
        r"\bdocs?/(?!deck\.md)|\bmodule docs\b|\bs\.\s?\d+(?:\.\d+)+|\bs\d+\.\d+\b|\bsection \d+ rule|\brules? \d+\b"
        r"|\bitem [A-Z]?\d"),
    "a design record or plan item": re.compile(
        r"\b(?:ADR|NL|Card|STG)-\w|(?<![\w-])[DEFO]-?\d+(?:\.\d+|\.x)?[a-z]?(?![\w-])"),
    "a version of a feature": re.compile(r"(?<![\w.`'])v[1-9](?![\w(`'])"),
    "the development plan": re.compile(
        r"\bcharter\b|\bgolden set\b|\broadmap\b|\bfollow-up\b|\blater item\b|\blift(?:ed)?\b(?! off)|\bdoctrine\b"
        r"|\blanded\b|\bgate\b", re.IGNORECASE),
    "a C++ name": re.compile(r"\b\w+::\w+|\w+Dto\b|\.\.=\d|\b0\.\.6\b"),
    "a keyword of another program": re.compile(r"\b(?:DECOL|ROT|EXC|ART|VAR|FLAMBEMENT|PONDERE|GNL)\b"),
    # UTF-8 read as Latin-1 and written back: a dash shows as "\u00e2\x80\x94".
    "a character garbled by a wrong encoding": re.compile(r"[\u00c2-\u00c3\u00e2][\x80-\x9f]"),
}
CAMEL = re.compile(r"\b[A-Z][a-z]+[a-z0-9]*(?:[A-Z][a-z]+[a-z0-9]*)+\b")
RENDERING = re.compile(r"[A-Z]\w*(?: \{ \w+: |\($)")
# Words the user reads back from the module itself: the origin ledgers'
# labels (Phasage.ledger_labels); and Python's own types (os.PathLike).
USER_WORDS = {"DeltaP", "PathLike"}


def hits():
    api = _api_names()
    found = {subject: [] for subject in list(FAMILIES) + ["a type name the module does not export"]}
    for where, lit in module_literals():
        for subject, pattern in FAMILIES.items():
            for m in pattern.finditer(lit):
                found[subject].append(f"{where}: {m.group(0)!r} in {lit[max(0, m.start() - 50):m.end() + 50]!r}")
        if RENDERING.match(lit):
            continue  # a record's rendering, hashed into a fingerprint: a byte form, not a message
        for m in CAMEL.finditer(lit):
            if m.group(0) not in api and m.group(0) not in USER_WORDS:
                found["a type name the module does not export"].append(
                    f"{where}: {m.group(0)!r} in {lit[max(0, m.start() - 50):m.end() + 50]!r}")
    return found


@pytest.mark.parametrize("subject", list(FAMILIES) + ["a type name the module does not export"])
def test_no_message_cites_words_the_user_does_not_have(subject):
    assert hits()[subject] == []


def shaped(template):
    """A sample of a family's shape: each # a number, <Name> a type's name.
    The samples stand as shapes so that no text here cites a document, a
    work item or an inner name of its own."""
    return template.replace("#", "12").replace("<Name>", "Widget")


@pytest.mark.parametrize("text, subject", [
    ('"refused (docs/# s.#.# rule #)"', "an internal document"),
    ('"see the module docs"', "an internal document"),
    ('"not held (docs/# s#.#)"', "an internal document"),
    ('"rejected (ADR-#; lifted by NL-#.# with its own golden set)"', "a design record or plan item"),
    ('"cables enter only here (E#, O# composition)"', "a design record or plan item"),
    ('"no default, D-#"', "a design record or plan item"),
    ('"the snapshot carries an open hinge (D#)"', "a design record or plan item"),
    ('"the Card-# surrogate"', "a design record or plan item"),
    ('"corot v1 rejects them"', "a version of a feature"),
    ('"out of the v1 elastic " "time-history recovery scope"', "a version of a feature"),
    ('"a separate roadmap item"', "the development plan"),
    ('"a later lift"', "the development plan"),
    ('"the STG-# surface"', "a design record or plan item"),
    ('"use <Name>::do_it"', "a C++ name"),
    ('"expected struct <Name>Dto"', "a C++ name"),
    ('"points must be in 1..=7"', "a C++ name"),
    ('"comp 6 must be a DOF in 0..6"', "a C++ name"),
    ('"unilateral (DECOL) support"', "a keyword of another program"),
    ('"reaction target on ROT-rotated support"', "a keyword of another program"),
    ('"carries ART end releases"', "a keyword of another program"),
    ('"the FLAMBEMENT lambda-bisection"', "a keyword of another program"),
    ('"a VAR LIN section"', "a keyword of another program"),
    ('"tension after the GNL stage"', "a keyword of another program"),
    ('"its anchors \u00e2\u0080\u0094 keep the bar"', "a character garbled by a wrong encoding"),
])
def test_the_scan_catches_each_family(text, subject):
    # Through the same reader: a message split over two literals is one text.
    (_, lit), = string_literals("f(" + shaped(text) + ");")
    assert FAMILIES[subject].search(lit), lit


@pytest.mark.parametrize("text", [
    '"ductility check (JRA Part V): the DOF lifts off (solve_uplift)"',
    '"EN 1991-2 \\u00a76.3.2(3)P values; convoy E2F1 or D3F2, class C2, site S0..S3"',
    '"v0 has 3 values; Tension at end 1, hypot(H, V1)"',
    '"L1 subgradient bound; K00, K10, ..., K55; CFL"',
    '"the `v1` attribute, EN 1992-1-1 3.1.4(2)"',
    '"docs/deck.md (beside the README) lists every block; DOF 0..5 (dx, dy, dz, rx, ry, rz)"',
    '"Fascicule 61 Titre II Art. 2.2; a path-like (os.PathLike)"',
])
def test_the_scan_lets_engineering_words_through(text):
    (_, lit), = string_literals("f(" + text + ");")
    for subject, pattern in FAMILIES.items():
        assert not pattern.search(lit), (subject, pattern.search(lit))
    assert all(m.group(0) in _api_names() | USER_WORDS for m in CAMEL.finditer(lit))


def test_the_reader_joins_split_literals_and_skips_comments():
    src = 'f("a " // not this\n  "b", \'"\', R"(c "d")"); /* "e" */ g("f");'
    assert [lit for _, lit in string_literals(src)] == ["a b", 'c "d"', "f"]
