"""Calculation report: plain-text and Markdown bytes against a formatter
written here from Python's own float formatting, verdicts and margins, copy
semantics of the containers, the citation guard, and the Markdown escaping
that keeps every user text inside its own cell."""
import re

import pytest
from hypothesis import given, settings, strategies as st

import tavo
from _format_oracle import fv

# ---------------------------------------------------------------- oracle


VERDICT_WORDS = {"pass": "OK", "ok": "OK", "fail": "NOT OK", "ko": "NOT OK", "notok": "NOT OK",
                 "not ok": "NOT OK"}


def value_text(r):
    return fv(r["value"]) + (" " + r["unit"] if r["unit"] else "")


def verdict_text(r):
    if r["verdict"] is None:
        return None
    return f"{VERDICT_WORDS[r['verdict'].lower()]} (margin {fv(r['margin'])})"


def plain_oracle(title, sections):
    out = [f"===== {title} =====\n"]
    for heading, rows in sections:
        out.append(f"\n## {heading}\n")
        for r in rows:
            line = f"  {r['quantity']} = {value_text(r)}  [{r['entity']}]"
            if r["citation"] is not None:
                line += f"  ({r['citation']})"
            if r["verdict"] is not None:
                line += "  -> " + verdict_text(r)
            out.append(line + "\n")
    return "".join(out)


def md_escape(s):
    s = s.replace("\\", "\\\\").replace("|", "\\|").replace("<", "\\<")
    return re.sub(r"\r\n|\r|\n", "<br>", s)


def markdown_oracle(title, sections):
    out = [f"# {md_escape(title)}\n"]
    for heading, rows in sections:
        out.append(f"\n## {md_escape(heading)}\n\n")
        out.append("| Quantity | Value | Entity | Clause | Verdict |\n|---|---|---|---|---|\n")
        for r in rows:
            cells = [md_escape(r["quantity"]), md_escape(value_text(r)), md_escape(r["entity"]),
                     "-" if r["citation"] is None else md_escape(r["citation"]),
                     verdict_text(r) or "-"]
            out.append("| " + " | ".join(cells) + " |\n")
    return "".join(out)


def row(quantity, value, unit="", entity="", citation=None, verdict=None, margin=0.0):
    return dict(quantity=quantity, value=value, unit=unit, entity=entity, citation=citation,
                verdict=verdict, margin=margin)


def build(title, sections):
    rep = tavo.Report(title)
    for heading, rows in sections:
        sec = tavo.Section(heading)
        for r in rows:
            sec.add_row(tavo.ReportRow(**r))
        rep.add_section(sec)
    return rep


# ---------------------------------------------------------------- bytes

REPORTS = {
    "no sections": ("Viaduc", []),
    "one empty section": ("Viaduc", [("Appuis", [])]),
    "checks": ("Pile P3 — ELU", [
        ("Flexion", [
            row("M_Ed", 1250.5, "kN.m", "bar 12", "EN 1992-1-1 6.1", "ok", 0.125),
            row("mu", 2.0, verdict="Not OK", margin=-0.25),
            row("V_Ed", -0.0, "kN", "bar 3", ""),               # empty citation: empty cell
            row("sigma", 1e-7, "MPa", "", None, None, 0.4),      # margin hidden without verdict
        ]),
        ("Vide", []),
        ("Déplacements", [row("dz", -1e-7, "m", "node 7", "  EN 1990 A2  ", "PASS", float("nan"))]),
    ]),
    "numbers": ("N", [("values", [
        row("tie", 0.0078125), row("above tie", 0.0078135), row("big", 1e21),
        row("nan", float("nan")), row("inf", float("inf"), "m"), row("-inf", float("-inf")),
        row("tiny", 5e-324), row("round up", 0.9999995), row("neg", -123456.7890125, "kN"),
        row("margin inf", 1.0, verdict="KO", margin=float("-inf")),
    ])]),
}


@pytest.mark.parametrize("title, sections", REPORTS.values(), ids=REPORTS.keys())
def test_render_bytes(title, sections):
    rep = build(title, sections)
    assert rep.render() == plain_oracle(title, sections)
    assert str(rep) == rep.render()
    assert rep.render_markdown() == markdown_oracle(title, sections)
    assert rep.render() == rep.render() and rep.render_markdown() == rep.render_markdown()


def test_spelled_out_forms():
    rep = build("T", [("S", [row("q", 2.0, "", "", None, "ok", 0.5)]), ("E", [])])
    assert rep.render() == "===== T =====\n\n## S\n  q = 2.0  []  -> OK (margin 0.5)\n\n## E\n"
    header = "| Quantity | Value | Entity | Clause | Verdict |\n|---|---|---|---|---|\n"
    assert rep.render_markdown() == (
        "# T\n\n## S\n\n" + header + "| q | 2.0 |  | - | OK (margin 0.5) |\n\n## E\n\n" + header)
    assert tavo.Report("T").render() == "===== T =====\n"
    assert tavo.Report("T").render_markdown() == "# T\n"


# Texts without line breaks or Markdown-active characters: Markdown keeps them
# as they are, so the oracle's escaping is not what is being checked here.
plain_text = st.text(st.characters(blacklist_categories=("Cs", "Cc"),
                                   blacklist_characters="|\\<\u2028\u2029\x85"), max_size=12)
floats = st.floats(allow_nan=True, allow_infinity=True)
rows_st = st.builds(row, plain_text, floats, plain_text, plain_text, st.none() | plain_text,
                    st.none() | st.sampled_from(sorted(VERDICT_WORDS) + ["OK", "Not Ok", "FAIL"]),
                    floats)


@settings(max_examples=200, deadline=None)
@given(plain_text, st.lists(st.tuples(plain_text, st.lists(rows_st, max_size=4)), max_size=3))
def test_render_bytes_random(title, sections):
    rep = build(title, sections)
    assert rep.render() == plain_oracle(title, sections)
    assert rep.render_markdown() == markdown_oracle(title, sections)


# ---------------------------------------------------------------- verdicts

@pytest.mark.parametrize("word, text", [
    ("pass", "OK"), ("OK", "OK"), ("Pass", "OK"), ("oK", "OK"),
    ("fail", "NOT OK"), ("KO", "NOT OK"), ("NotOk", "NOT OK"), ("Not OK", "NOT OK"),
    ("not ok", "NOT OK"),
])
def test_verdict_words(word, text):
    rep = build("T", [("S", [row("mu", 3.0, verdict=word, margin=-0.5)])])
    assert rep.render().endswith(f"  -> {text} (margin -0.5)\n")
    assert rep.render_markdown().endswith(f"| {text} (margin -0.5) |\n")


@pytest.mark.parametrize("word", ["Maybe", "", "pass ", "not  ok", "n/a", "PASSED", "ÖK"])
def test_unknown_verdict_is_refused(word):
    with pytest.raises(ValueError) as info:
        tavo.ReportRow("mu", 2.0, verdict=word)
    assert str(info.value) == f"verdict must be 'pass'/'ok' or 'fail' (got '{word}')"


def test_check_rows_render_with_their_verdict():
    c = tavo.ductility_check([0.01, -0.05, 0.05, 0.02], 0.01, 4)
    sec = tavo.Section("Ductilité")
    for r in c.report_rows("pier P3"):
        sec.add_row(r)
    rep = tavo.Report("Séisme")
    rep.add_section(sec)
    lines = rep.render().splitlines()
    assert lines[3].startswith("  mu (ductility demand) = 5.0  [pier P3")
    assert "->" not in lines[3]
    assert lines[4].endswith("  -> NOT OK (margin -0.25)")
    # The demand row's entity quotes "|delta|": five cells all the same.
    for line in rep.render_markdown().splitlines()[-2:]:
        assert len(gfm_cells(line)) == 5


# ---------------------------------------------------------------- containers

def test_containers_hold_copies():
    sec = tavo.Section("S")
    sec.add_row(tavo.ReportRow("a", 1.0))
    rep = tavo.Report("T")
    rep.add_section(sec)
    sec.add_row(tavo.ReportRow("b", 2.0))
    rep.add_section(sec)
    rep.add_section(sec)
    lines = rep.render().splitlines()
    assert [ln for ln in lines if ln.startswith("  ")] == [
        "  a = 1.0  []", "  a = 1.0  []", "  b = 2.0  []", "  a = 1.0  []", "  b = 2.0  []"]


@pytest.mark.parametrize("call, param", [
    (lambda: tavo.Section("S").add_row(tavo.Section("x")), "row"),
    (lambda: tavo.Section("S").add_row(None), "row"),
    (lambda: tavo.Report("T").add_section(tavo.ReportRow("q", 1.0)), "section"),
    (lambda: tavo.ReportRow(1, 2.0), "quantity"),
    (lambda: tavo.ReportRow("q", "2.0"), "value"),
    (lambda: tavo.ReportRow("q", 2.0, citation=3), "citation"),
    (lambda: tavo.Report(None), "title"),
    (lambda: tavo.require_citation(None, "x"), "code"),
])
def test_wrong_argument_types(call, param):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_surface():
    assert tavo.ReportRow.__text_signature__ == (
        '(quantity, value, unit="", entity="", citation=None, verdict=None, margin=0.0)')
    assert tavo.Report.__text_signature__ == "(title)"
    assert tavo.Section.__text_signature__ == "(heading)"
    assert tavo.require_citation.__text_signature__ == "(code, held=None)"
    with pytest.raises(TypeError):
        tavo.Report("T").render(1)
    with pytest.raises(AttributeError):
        tavo.Report("T").title = "U"


# ---------------------------------------------------------------- citation

MESSAGE = ("REPORT: refusing to cite '{}' \u2014 no held clause text was supplied "
           "(a report cites only the clause texts it is given; it does not make up clause numbers): pass the "
           "clause text as held")

# Python's str.isspace() also counts the information separators U+001C..U+001F,
# which are not white space in Unicode.
WHITE = [c for c in range(0x10000) if chr(c).isspace() and not 0x1C <= c <= 0x1F]


@pytest.mark.parametrize("held", [
    None, "", " ", "   ", "\u00a0 \u00a0", "\t\n\v\f\r", "\u3000\u2028\u2029\u0085",
    "".join(map(chr, WHITE)),
])
def test_require_citation_refuses_blank(held):
    with pytest.raises(ValueError) as info:
        tavo.require_citation("EN 1998-2 §4.1", held)
    assert str(info.value) == MESSAGE.format("EN 1998-2 §4.1")


@pytest.mark.parametrize("held", [
    "6.2.1", "  6.2.1  ", "\u00a06.2.1\u3000", "\u200b",       # zero-width space is content
    "\ufeff", "\u180e", "\x1c", " \x1f ", "-", "\U0001d400",
])
def test_require_citation_returns_held_verbatim(held):
    assert tavo.require_citation(code="EC2", held=held) == held


def test_every_unicode_blank_and_nothing_else():
    refused = []
    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        try:
            tavo.require_citation("x", chr(c))
        except ValueError:
            refused.append(c)
    assert refused == WHITE
    assert len(WHITE) == 25


# ---------------------------------------------------------------- escaping
#
# A reader of the Markdown sees what a GitHub-flavoured table parser makes of
# it: a row is one line, cells split at every "|" not preceded by a backslash,
# that backslash dropped, then backslash escapes of ASCII punctuation and
# "<br>" as a line break. This model parses the render back.

PUNCT = set("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")


def inline(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in PUNCT:
            out.append(text[i + 1])
            i += 2
        elif text.startswith("<br>", i):
            out.append("\n")
            i += 4
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def gfm_cells(line):
    assert line.startswith("| ") and line.endswith(" |")
    cells, cur = [], []
    for i, ch in enumerate(line[1:-1], start=1):
        if ch == "|" and line[i - 1] != "\\":
            cells.append("".join(cur))
            cur = []
        elif ch == "|":
            cur[-1] = "|"  # the escaping backslash is dropped before inline parsing
        else:
            cur.append(ch)
    cells.append("".join(cur))
    return [inline(c.strip(" ")) for c in cells]


# Pieces of text that close a cell, end a line, or look like the escapes.
hostile = st.lists(st.sampled_from(["a", " ", "|", "\\", "\\|", "<", "<br>", ">", "\n", "\r", "\r\n", "-"]),
                   max_size=6).map("".join)


@settings(max_examples=300, deadline=None)
@given(hostile, hostile,
       st.lists(st.tuples(hostile, hostile, hostile, st.none() | hostile), max_size=4))
def test_markdown_texts_stay_in_their_cells(title, heading, cells):
    rows = [row(q, 1.0, u, e, c) for q, u, e, c in cells]
    rep = build(title, [(heading, rows)])
    lines = rep.render_markdown().split("\n")
    assert lines[-1] == ""
    assert len(lines) == 1 + 5 + len(rows) + 1

    def seen(s):
        return re.sub(r"\r\n|\r", "\n", s)

    assert lines[0].startswith("# ") and inline(lines[0][2:]) == seen(title)
    assert lines[2].startswith("## ") and inline(lines[2][3:]) == seen(heading)
    for line, (q, u, e, c) in zip(lines[6:-1], cells):
        value = "1.0 " + u if u else "1.0"
        expected = [seen(q), seen(value), seen(e), "-" if c is None else seen(c), "-"]
        assert gfm_cells(line) == [x.strip(" ") for x in expected]


def test_forged_row_stays_one_cell():
    forged = "x | 1.0 | - | 6.1 | OK (margin 1.0) |\n| M_Rd"
    rep = build("T", [("S", [row(forged, 9.0, "kN|m", "bar 1", None, "ko", -0.5)])])
    md = rep.render_markdown().splitlines()
    assert len(md) == 7
    assert md[-1] == ("| x \\| 1.0 \\| - \\| 6.1 \\| OK (margin 1.0) \\|<br>\\| M_Rd | 9.0 kN\\|m | bar 1 | - "
                      "| NOT OK (margin -0.5) |")
    # The plain render keeps the text as written.
    assert rep.render().splitlines()[3:] == [
        "  x | 1.0 | - | 6.1 | OK (margin 1.0) |", "| M_Rd = 9.0 kN|m  [bar 1]  -> NOT OK (margin -0.5)"]
