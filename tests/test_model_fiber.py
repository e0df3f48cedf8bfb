"""Fibre bars are stored by the builders as given; refusals are conversion errors."""
import pytest

import tavo


@pytest.fixture
def law():
    return tavo.fiber_law_ec3_bilinear(210e9, 355e6)


def test_fiber_builders_accept_what_the_analysis_checks_later(law):
    m = tavo.Model()
    fibres = [(0.0, 0.1, 1e-4, 0), (0.0, -0.1, 1e-4, 0)]
    assert m.add_fiber_bar(1, fibres, [law]) is None
    assert m.add_fiber_bar(1, fibres, [law], 0) is None  # refused by the analysis, not here
    assert m.add_fiber_hinge(bar=2, fibers=fibres, laws=(law,), hinge_length=0.4, xi=1.0) is None


@pytest.mark.parametrize(
    "kwargs, exc, text, param",
    [
        ({"points": -1}, OverflowError, None, "points"),
        ({"fibers": [[0.0, 0.0, 1e-4, 0]]}, TypeError, "'list' object is not an instance of 'tuple'", "fibers"),
        ({"fibers": [(0.0, 0.0, 1e-4)]}, ValueError, "expected tuple of length 4, but got tuple of length 3", "fibers"),
        ({"fibers": "abc"}, TypeError, "Can't extract `str` to `Vec`", "fibers"),
        ({"laws": [1.0]}, TypeError, "'float' object is not an instance of 'AmbientLaw'", "laws"),
        ({"bar": 2 ** 63}, OverflowError, None, "bar"),
    ],
)
def test_fiber_bar_refusals(law, kwargs, exc, text, param):
    args = {"bar": 1, "fibers": [(0.0, 0.0, 1e-4, 0)], "laws": [law]}
    args.update(kwargs)
    with pytest.raises(exc) as info:
        tavo.Model().add_fiber_bar(**args)
    if text:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_fiber_hinge_requires_its_length(law):
    with pytest.raises(TypeError) as info:
        tavo.Model().add_fiber_hinge(1, [], [law])
    assert str(info.value) == "Model.add_fiber_hinge() missing 1 required positional argument: 'hinge_length'"
