"""help() as the manual a new user reads: the module overview, real defaults
and signatures in every entry, constructors shown with their parameters, and
no reference to notes a user of the module cannot see."""
import inspect
import pydoc
import re

import pytest

import tavo


def _render(obj):
    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


def _public():
    return [n for n in tavo.__all__ if callable(getattr(tavo, n))]


# Codes of internal notes and work items (an "ADR-" or "E" number, a
# "docs/" folder)
# and rustdoc links ([`Stage`], [`Results::table`]) mean nothing to a caller.
INTERNAL = re.compile(r"\bADR-?\d+|\bE\d+[a-z]?\b|\bdocs/\d+|\[`[^`\]]+`\]|::")


@pytest.mark.parametrize("name", _public())
def test_help_of_every_public_name_reads_for_the_caller(name):
    text = _render(getattr(tavo, name))
    assert "Ellipsis" not in text and "=..." not in text
    assert "*args, **kwargs" not in text
    found = INTERNAL.findall(text)
    assert not found, found


def test_internal_reference_pattern_catches_what_it_must():
    # Shapes, each # a number, so that no text here cites a note of its own.
    caught = [t.replace("#", "12") for t in ["see ADR-#.", "(E#z form finding)", "Converged E# state", "docs/# s.#.#",
                                             "[`Widget`]'s", "a [`Widget::part`]"]]
    kept = ["EN 1991-2 LM1", "EN1991-2 6.4.5.2", "Fasc. 61 art. 5.22", "C1, C2, D2F1", "sites S0..S3",
            "1e-10", "(K00, K10, ..., K55)", "E = 210e9"]
    assert all(INTERNAL.search(t) for t in caught)
    assert not [t for t in kept if INTERNAL.search(t)]


def test_module_help_opens_with_the_overview_by_family():
    text = _render(tavo)
    doc = tavo.__doc__
    assert doc.splitlines()[0] == "The `tavo` Python module."
    families = ["Model building", "Statics and results", "Stability and nonlinear analysis", "Cables and reglage",
                "Construction phasing", "Dynamics and seismic", "Traffic and influence lines",
                "Fibre sections and fire", "Thin-walled sections", "Code tools"]
    positions = [doc.index("\n" + f + "\n") for f in families]
    assert positions == sorted(positions)
    # The overview comes before the class and function listings of help().
    assert text.index("Model building") < text.index("CLASSES") < text.index("FUNCTIONS")
    # Every public name the overview cites is one the module has.
    for word in re.findall(r"\b[A-Za-z_][A-Za-z0-9_]*\b", doc.split("Entry points by family", 1)[1]):
        if word in tavo.__all__ or "_" in word and word.islower():
            assert word in tavo.__all__ or any(hasattr(getattr(tavo, c), word) for c in tavo.__all__
                                               if isinstance(getattr(tavo, c), type)), word
    # Every public name appears in the overview.
    missing = [n for n in tavo.__all__ if not re.search(rf"\b{n}\b", doc)]
    assert not missing, missing


def _signature_line(obj):
    """The signature help() shows: introspection's, else the docstring's
    first line (entries with a parameter named `class`)."""
    try:
        return obj.__name__ + str(inspect.signature(obj))
    except ValueError:
        return obj.__doc__.splitlines()[0]


@pytest.mark.parametrize("obj, shown", [
    (tavo.LoadCase.self_weight, "self_weight(self, /, gx=None, gy=None, gz=None)"),
    (tavo.Model.soil_spring, "soil_spring(self, /, node, dof='dz', f_lo=0.0, f_hi=None)"),
    (tavo.ModalResult.select_modes_by_ratio, "select_modes_by_ratio(self, /, target, directions=(0, 1, 2))"),
    (tavo.eccentric_point_mass, "eccentric_point_mass(m, d, j=(0.0, 0.0, 0.0))"),
    (tavo.dynamic_factor, "dynamic_factor(l_phi, maintenance='standard')"),
    (tavo.Timeline.activate, "activate(self, /, bars=(), supports=())"),
    (tavo.coef_bc, "coef_bc(class, files)"),
    (tavo.Carriageway.lm3, "lm3(self, il, vehicle, lanes=[0], class=1, clearance=0.0, weights=None, steps=2000)"),
    (tavo.Model.add_carriageway, "add_carriageway(self, bars, chargeable_width, class=1)"),
])
def test_help_shows_the_declared_signature(obj, shown):
    assert _signature_line(obj) == shown
    assert shown in _render(obj)


def test_keyword_named_parameter_is_documented_where_introspection_cannot_read_it():
    # `class` is a Python keyword: no text signature naming it can be parsed
    # by inspect, so the eleven traffic entries carry their signature as the
    # first docstring line, which help() prints on every Python version.
    keyword_entries = []
    for name in tavo.__all__:
        obj = getattr(tavo, name)
        members = [getattr(obj, k) for k in vars(obj) if not k.startswith("_")] if isinstance(obj, type) else [obj]
        for m in members:
            if callable(m) and getattr(m, "__text_signature__", "x") is None:
                keyword_entries.append(m.__qualname__)
                assert re.search(r"\bclass\b", m.__doc__.splitlines()[0])
                assert "`class` is a Python keyword: give it by position." in m.__doc__
    assert len(keyword_entries) == 11, keyword_entries


@pytest.mark.parametrize("name", [n for n in tavo.__all__ if isinstance(getattr(tavo, n), type)])
def test_constructor_shown_only_where_there_is_one(name):
    cls = getattr(tavo, name)
    text = _render(cls)
    if cls.__text_signature__ is None:
        assert "__new__" not in text
        with pytest.raises(TypeError, match=rf"^cannot create 'tavo.{name}' instances$"):
            cls()
    else:
        params = str(inspect.signature(cls))[1:-1]
        assert f"__new__(cls, /{', ' + params if params else ''})" in text
