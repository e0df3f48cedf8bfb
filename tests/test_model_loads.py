"""LoadCase handles and PhaseLoads: the thirteen load methods, their
signatures, defaults and argument refusals, and the borrow rules of a handle
that writes into another object."""
import pytest

import tavo

LOAD_SIGNATURES = {
    "nodal_force": "($self, node, fx=0.0, fy=0.0, fz=0.0, mx=0.0, my=0.0, mz=0.0)",
    "bar_uniform": "($self, bar, wx=0.0, wy=0.0, wz=0.0, local=False, projected=False)",
    "thermal": "($self, bar, dt=0.0, gy=0.0, gz=0.0)",
    "self_weight": "($self, gx=None, gy=None, gz=None)",
    "bar_concentrated": "($self, bar, at, fx=0.0, fy=0.0, fz=0.0, local=False, projected=False)",
    "bar_linear": "($self, bar, wx1=0.0, wy1=0.0, wz1=0.0, wx2=0.0, wy2=0.0, wz2=0.0, local=False, projected=False)",
    "bar_parabolic": "($self, bar, wx0=0.0, wy0=0.0, wz0=0.0, wxm=0.0, wym=0.0, wzm=0.0, wx1=0.0, wy1=0.0, "
    "wz1=0.0, local=False, projected=False)",
    "imposed_strain": "($self, bar, eps_x=0.0, kappa_x=0.0, kappa_y=0.0, kappa_z=0.0)",
    "imposed_strain_linear": "($self, bar, x1, x2, e1, e2)",
    "imposed_strain_parabolic": "($self, bar, e0, emid, e1)",
    "dislocation": "($self, bar, at, jump)",
    "shear_dislocation": "($self, bar, at, vy=0.0, vz=0.0)",
    "support_disp": "($self, node, dx=None, dy=None, dz=None, rx=None, ry=None, rz=None)",
}

PHASE_DOCS = {
    "nodal_force": "Nodal force/moment (global frame).",
    "bar_uniform": "Uniformly distributed bar load.",
    "self_weight": "Self-weight of the active bars (needs `rho` on the materials); gravity (gx, gy, gz) as for "
    "LoadCase.self_weight: components not given are 0, none given is gz = -9.81.",
    "bar_concentrated": "Concentrated force at relative abscissa `at` on a bar.",
}


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


@pytest.fixture
def case():
    m = tavo.Model()
    m.add_node(0, 0, 0)
    return m.load_case("dead")


def test_member_tables():
    methods = [n for n in vars(tavo.LoadCase) if not n.startswith("_") and n != "id"]
    assert methods == list(LOAD_SIGNATURES)
    assert "id" in vars(tavo.LoadCase)
    assert [n for n in vars(tavo.PhaseLoads) if not n.startswith("_")] == list(PHASE_DOCS)
    for name, sig in LOAD_SIGNATURES.items():
        assert getattr(tavo.LoadCase, name).__text_signature__ == sig, name
    for name, doc in PHASE_DOCS.items():
        member = getattr(tavo.PhaseLoads, name)
        assert member.__text_signature__ == LOAD_SIGNATURES[name]
        assert member.__doc__ == doc


def test_classes():
    with pytest.raises(TypeError) as e:
        tavo.LoadCase()
    assert str(e.value) == "cannot create 'tavo.LoadCase' instances"
    assert tavo.PhaseLoads.__text_signature__ == "()"
    assert tavo.PhaseLoads.__doc__ == (
        "A load list for ONE `charg` increment (the phasing mirror of `Stage`'s load surface):\n"
        "every load added here is applied SIMULTANEOUSLY as a single increment, which matters for the\n"
        "K = 1 elastic redistribution onto live tendons.")
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        tavo.PhaseLoads(1)


def test_id_getter_is_read_only(case):
    assert case.id == 1
    with pytest.raises(AttributeError):
        case.id = 5
    assert case.id == 1


# Every method with a full set of arguments, by position and by keyword.
CALLS = [
    ("nodal_force", (1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0), {}),
    ("nodal_force", (3,), {"mz": -1}),
    ("bar_uniform", (1, 0.0, 0.0, -1e4, True, True), {}),
    ("bar_uniform", (7,), {"wz": -1e4, "projected": True}),
    ("thermal", (1, 20.0, 0.5, -0.5), {}),
    ("self_weight", (), {}),
    ("self_weight", (0.0, -9.81, 0.0), {}),
    ("bar_concentrated", (1, 0.5, 0.0, 0.0, -1e5, False, True), {}),
    ("bar_linear", (1, 0, 0, -1, 0, 0, -2, True, False), {}),
    ("bar_parabolic", (1,), {"wz0": -1, "wzm": -2, "wz1": -1, "local": True}),
    ("imposed_strain", (1, 1e-4, 0, 1e-5, 0), {}),
    ("imposed_strain_linear", (1, 0.25, 0.75, [1e-4, 0, 0, 0], (2e-4, 0, 0, 0)), {}),
    ("imposed_strain_parabolic", (1,), {"e0": [0] * 4, "emid": range(4), "e1": (1, 2, 3, 4)}),
    ("dislocation", (1, 0.5, [0.0, 0.0, 1e-3, 0.0]), {}),
    ("shear_dislocation", (1, 0.3), {"vz": 0.01}),
    ("support_disp", (1,), {"dz": -0.01, "rx": None}),
    ("support_disp", (1,), {}),
    ("support_disp", (1, 0.0, 0, None, None, None, 1e-3), {}),
]


@pytest.mark.parametrize("name,args,kwargs", CALLS)
def test_load_methods_return_none(case, name, args, kwargs):
    assert getattr(case, name)(*args, **kwargs) is None
    if name in PHASE_DOCS:
        assert getattr(tavo.PhaseLoads(), name)(*args, **kwargs) is None


@pytest.mark.parametrize(
    "name,args,kwargs,exc,text,param",
    [
        ("thermal", (1,), {"dt": None}, TypeError, None, "dt"),
        ("self_weight", (), {"gz": "-9.81"}, TypeError, None, "gz"),
        ("nodal_force", (1.5,), {}, TypeError, None, "node"),
        ("nodal_force", (2**64,), {}, OverflowError, None, "node"),
        ("bar_uniform", (1,), {"local": 1}, TypeError, "'int' object is not an instance of 'bool'", "local"),
        ("bar_concentrated", (1, None), {}, TypeError, None, "at"),
        ("dislocation", (1, 0.5, [0, 0, 1]), {}, ValueError, "expected a sequence of length 4 (got 3)", "jump"),
        ("imposed_strain_linear", (1, 0, 1, [0] * 4, [0] * 5), {}, ValueError,
         "expected a sequence of length 4 (got 5)", "e2"),
        ("imposed_strain_parabolic", (1, 5, [0] * 4, [0] * 4), {}, TypeError, None, "e0"),
        ("support_disp", (1,), {"ry": "0"}, TypeError, None, "ry"),
    ],
)
def test_conversion_errors(case, name, args, kwargs, exc, text, param):
    with pytest.raises(exc) as e:
        getattr(case, name)(*args, **kwargs)
    if text:
        assert str(e.value) == text
    assert notes(e) == [f"while processing '{param}'"]


@pytest.mark.parametrize(
    "call,text",
    [
        (lambda c: c.imposed_strain_linear(1, 0.0),
         "LoadCase.imposed_strain_linear() missing 3 required positional arguments: 'x2', 'e1' and 'e2'"),
        (lambda c: c.bar_concentrated(1), "LoadCase.bar_concentrated() missing 1 required positional argument: 'at'"),
        (lambda c: c.nodal_force(1, 0, 0, 0, 0, 0, 0, 0),
         "LoadCase.nodal_force() takes from 1 to 7 positional arguments but 8 were given"),
        (lambda c: c.thermal(1, dT=3.0), "LoadCase.thermal() got an unexpected keyword argument 'dT'"),
        (lambda c: tavo.PhaseLoads().self_weight(0, gx=1),
         "PhaseLoads.self_weight() got multiple values for argument 'gx'"),
    ],
)
def test_parsing_errors(case, call, text):
    with pytest.raises(TypeError) as e:
        call(case)
    assert str(e.value) == text


class Hook:
    """A number whose conversion calls back into the module."""

    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 0.0


class TestBorrows:
    @pytest.mark.parametrize("reach, text", [
        (lambda lc: lc.nodal_force(1, fz=-1.0), "Already borrowed"),
        (lambda lc: lc.id, "Already mutably borrowed"),
    ], ids=["write", "read"])
    def test_handle_on_a_borrowed_model_is_refused(self, reach, text):
        # The model's builder holds it (as a solve on another thread would):
        # the handle is refused as the model's own methods are, not taken
        # for an internal failure.
        m = tavo.Model()
        lc = m.load_case()
        with pytest.raises(RuntimeError) as e:
            m.add_node(Hook(lambda: reach(lc)), 0, 0)
        assert str(e.value) == text
        assert m.add_node(0, 0, 0) == 1
        assert lc.id == 1

    def test_the_model_is_free_while_a_handle_converts(self):
        m = tavo.Model()
        lc = m.load_case()
        # The handle borrows its model only to append, after its conversions.
        lc.nodal_force(1, fx=Hook(lambda: m.add_node(0, 0, 0)))
        assert m.add_node(1, 0, 0) == 2

    def test_handle_reentered_through_itself(self):
        m = tavo.Model()
        lc = m.load_case()
        lc.nodal_force(1, fx=Hook(lambda: lc.self_weight()))  # shared borrows of the handle coexist

    def test_phase_loads_reentered_is_an_ordinary_error(self):
        p = tavo.PhaseLoads()
        with pytest.raises(RuntimeError) as e:
            p.nodal_force(1, fx=Hook(lambda: p.self_weight()))
        assert str(e.value) == "Already borrowed"
        assert notes(e) == ["while processing 'fx'"]
