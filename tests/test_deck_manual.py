"""The deck manual (docs/deck.md) against the deck reader, so the two cannot
drift: the keys each record takes, the load types and the SI units are those
the reader itself lists when it refuses an unknown one, each table of the
manual lists exactly them, the refusal the manual quotes is the reader's, and
every YAML example of the manual solves as the manual says."""
import pathlib
import re

import pytest

import tavo

MANUAL = (pathlib.Path(__file__).resolve().parent.parent / "docs" / "deck.md").read_text()
README = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
BLOCKS = re.findall(r"```yaml\n(.*?)```", MANUAL, re.S)
# A block opening with "# refused" shows a refusal, quoted right after it.
EXAMPLES = [b for b in BLOCKS if not b.startswith("# refused")]
REFUSED = re.findall(r"```yaml\n(# refused.*?)```\s+is refused with \"(.*?)\"\.", MANUAL, re.S)


def section(title):
    """The text under the heading `title`, up to the next heading."""
    match = re.search(r"^#+ " + re.escape(title) + r"\n(.*?)(?=^#|\Z)", MANUAL, re.S | re.M)
    assert match, title
    return match.group(1)


def first_column(text):
    """The backquoted words opening the rows of the tables of a section."""
    return {m for row in re.findall(r"^\| (`[^|]*`) \|", text, re.M) for m in re.findall(r"`([^`]+)`", row)}


def refusal(tmp_path, deck):
    path = tmp_path / "deck.yaml"
    path.write_text(deck)
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(str(path))
    return str(e.value)


def listed(text):
    """The words a refusal lists after "expected one of"."""
    return re.findall(r"`([^`]+)`", text.split("expected one of ", 1)[1])


# Each record with an unknown key `zz` in it, and the manual's section on it.
RECORDS = [
    ("option: plane\nzz: 1\n", "The root"),
    ("option: plane\nmaterials: [{id: 1, E: 1, zz: 1}]\n", "Materials (`materials`)"),
    ("option: plane\nsections: [{id: 1, kind: constant, zz: 1}]\n", "Sections (`sections`)"),
    ("option: plane\nsections: [{id: 1, kind: constant, props: {zz: 1}}]\n", "Sections (`sections`)"),
    ("option: plane\nnodes: [{id: 1, x: 0, y: 0, z: 0, zz: 1}]\n", "Nodes (`nodes`)"),
    ("option: plane\nbars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1, zz: 1}]\n", "Bars (`bars`)"),
    ("option: plane\nsupports: [{node: 1, zz: 1}]\n", "Supports (`supports`)"),
    ("option: plane\ncable_elements: [{id: 1, n1: 1, n2: 2, l0: 1, ea: 1, zz: 1}]\n",
     "Cable elements (`cable_elements`)"),
    ("option: plane\nload_cases: [{id: 1, zz: 1}]\n", "Load cases (`load_cases`)"),
    ("option: plane\nload_cases: [{id: 1, loads: [{type: thermal, zz: 1}]}]\n", "Loads (`loads`)"),
    ("option: plane\nstudy: [{bar: 1, zz: 1}]\n", "Study sections (`study`)"),
    ("option: plane\nunits: {zz: m}\n", "Units: nothing is converted"),
]
UNKNOWN_TYPE = "option: plane\nload_cases: [{id: 1, loads: [{type: zz}]}]\n"


@pytest.fixture(scope="module")
def reader(tmp_path_factory):
    """Per section of the manual, the keys the reader takes there; and the load type words."""
    tmp = tmp_path_factory.mktemp("keys")
    keys = {}
    for deck, title in RECORDS:
        keys.setdefault(title, set()).update(listed(refusal(tmp, deck)))
    return keys, listed(refusal(tmp, UNKNOWN_TYPE))


@pytest.mark.parametrize("title", sorted({title for _, title in RECORDS}))
def test_each_table_lists_exactly_the_keys_the_reader_takes(reader, title):
    keys, types = reader
    assert keys[title], title
    text = section(title)
    if title == "Loads (`loads`)":
        # The key table and the table of load types, keywords and synonyms.
        assert keys[title] <= first_column(text) <= keys[title] | set(types)
        assert set(types) <= set(re.findall(r"`([^`]+)`", text))
    elif title == "Sections (`sections`)":
        # The key tables and the table of section kinds.
        assert first_column(text) == keys[title] | {"constant", "var_lin", "var_para"}
    else:
        assert first_column(text) == keys[title]


def test_every_load_type_is_a_row_of_the_manual(reader):
    _, types = reader
    rows = re.findall(r"^\| `(\w+)` \|([^|]*)\|", section("Loads (`loads`)"), re.M)
    written = {word for name, also in rows for word in [name, *re.findall(r"`(\w+)`", also)]}
    assert len(types) == 19 and set(types) <= written


def test_each_unit_is_the_one_the_reader_takes(tmp_path, reader):
    # The refusal of a wrong unit says which one is taken: the manual's row.
    keys, _ = reader
    rows = dict(re.findall(r"^\| `(\w+)` \| (.*) \|$", section("Units: nothing is converted"), re.M))
    for key in keys["Units: nothing is converted"]:
        text = refusal(tmp_path, f"option: plane\nunits: {{{key}: furlong}}\n")
        taken = re.search(rf"\({key} in (.*?)\);", text).group(1).split(" or ")
        assert re.findall(r"`([^`]+)`", rows[key]) == taken, key


def test_the_refusal_the_manual_quotes_is_the_readers(tmp_path):
    units = re.search(r"second\s+line is `(units: [^`]*)`", MANUAL).group(1)
    quoted = " ".join(re.search(r'is refused with "(load failed: .*?)"\.', MANUAL, re.S).group(1).split())
    assert refusal(tmp_path, f"option: plane\n{units}\n") == quoted


def test_every_refused_example_is_refused_as_the_manual_quotes(tmp_path):
    assert REFUSED and len(REFUSED) == len(BLOCKS) - len(EXAMPLES)
    for deck, quoted in REFUSED:
        assert refusal(tmp_path, deck) == " ".join(quoted.split())


def reads(tmp_path, record):
    """The keys the reader says a record reads, from its refusal of one it does not."""
    text = refusal(tmp_path, record)
    return re.findall(r"`([^`]+)`", text.split("which reads ", 1)[1].split(" at line")[0])


def test_each_load_type_reads_the_keys_its_row_lists(tmp_path, reader):
    # Both ways: the row's target and keys are those the reader takes for the
    # type, and no other.
    _, types = reader
    rows = {name: (also, target, keys) for name, also, target, keys in
            re.findall(r"^\| `(\w+)` \|([^|]*)\|([^|]*)\|([^|]*)\|[^|]*\|$", section("Loads (`loads`)"), re.M)}
    for word in types:
        name = next(n for n, (also, _, _) in rows.items() if word == n or f"`{word}`" in also)
        _, target, keys = rows[name]
        stray = "eps_x: 0" if name == "bar_parabolic" else "wmid: ~"
        taken = reads(tmp_path, f"option: spatiale\nload_cases: [{{id: 1, loads: [{{type: {word}, {stray}}}]}}]\n")
        assert taken == re.findall(r"`(\w+)`", target) + re.findall(r"`(\w+)`", keys), word


def test_each_section_kind_reads_the_keys_its_row_lists(tmp_path):
    rows = re.findall(r"^\| `(\w+)` \| ((?:`\w+`(?:, )?)+) \|$", section("Sections (`sections`)"), re.M)
    assert [kind for kind, _ in rows] == ["constant", "var_lin", "var_para"]
    for kind, keys in rows:
        stray = "props_mi" if kind != "var_para" else "props"
        taken = reads(tmp_path, f"option: plane\nsections: [{{id: 1, kind: {kind}, {stray}: {{}}}}]\n")
        assert taken == re.findall(r"`(\w+)`", keys), kind


def test_the_manual_holds_examples():
    assert len(EXAMPLES) >= 1 and all(e.startswith("#") or e.startswith("option") for e in EXAMPLES)


@pytest.mark.parametrize("k", range(len(EXAMPLES)))
def test_every_example_of_the_manual_solves(tmp_path, k):
    path = tmp_path / "example.yaml"
    path.write_text(EXAMPLES[k])
    res = tavo.solve_yaml(str(path))
    assert res.node_disp(1, "dx", 0) is not None


def test_result_cases_follow_the_deck_order_not_its_ids(tmp_path):
    # The manual's example: ids 10, 20, 30, 40; case 3 is the settlement of
    # node 2 (id 40), and an index past the last case is refused.
    path = tmp_path / "girder.yaml"
    path.write_text(EXAMPLES[0])
    res = tavo.solve_yaml(str(path))
    assert res.node_disp(2, "dy", 3) == pytest.approx(-0.01, abs=1e-12)
    for case in (0, 1, 2):
        assert res.node_disp(2, "dy", case) == 0.0
    # Self weight (id 10, case 0) and the loads of id 20 (case 1) both bear down on the girder.
    assert res.reaction(2, "dy", 0) > 0 and res.reaction(2, "dy", 1) > 0
    with pytest.raises(ValueError) as e:
        res.node_disp(2, "dy", 4)
    quoted = " ".join(re.search(r'against the deck\'s ids \("(case index 4 .*?)"\)', MANUAL, re.S).group(1).split())
    assert str(e.value) == quoted


def test_the_readme_points_to_the_manual_and_lists_the_fixed_units():
    assert "(docs/deck.md)" in README
    text = " ".join(README.split())
    assert "Decks are read as written, without any conversion" in text
    assert "README (Units)" in MANUAL and "### Units" in README
