"""The type stubs shipped beside the module (py/tavo.pyi) against the module
itself: every public name has a stub, and every callable's parameters (names,
kinds, defaults) agree with what introspection of the module reports. After a
signature change, regenerate them with scripts/gen-stubs."""
import ast
import inspect
import pathlib

import pytest

import tavo

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB = ROOT / "py" / "tavo.pyi"
REGENERATE = "stubs out of date: run PYTHONPATH=build/py python3 scripts/gen-stubs"

POS_ONLY, POS_OR_KW = inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD


def _stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def _stub_defs(body):
    """name -> ast node of the functions and classes of a stub body."""
    return {n.name: n for n in body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}


def _stub_params(fn):
    """(name, kind, default) of a stub function, self excluded."""
    a = fn.args
    assert not (a.vararg or a.kwarg or a.kwonlyargs), fn.name
    params = [(p.arg, POS_ONLY) for p in a.posonlyargs] + [(p.arg, POS_OR_KW) for p in a.args]
    defaults = [inspect.Parameter.empty] * (len(params) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    out = [(n, k, d) for (n, k), d in zip(params, defaults)]
    return [p for p in out if p[0] not in ("self", "cls")]


def _module_params(obj):
    """(name, kind, default) as the module reports them. An entry with a
    parameter named `class` (a Python keyword) has no text signature: its
    docstring opens with the declared line, and the stub spells the parameter
    class_, positional-only together with those before it."""
    try:
        sig = inspect.signature(obj)
    except ValueError:
        line = obj.__doc__.splitlines()[0]
        assert obj.__text_signature__ is None and line.startswith(obj.__name__ + "("), line
        fn = ast.parse(f"def f{line[len(obj.__name__):].replace('class', 'class_')}: pass").body[0]
        names = [p.arg for p in fn.args.args]
        last = names.index("class_")
        defaults = [inspect.Parameter.empty] * (len(names) - len(fn.args.defaults)) + [
            ast.literal_eval(d) for d in fn.args.defaults]
        out = [(n, POS_ONLY if k <= last else POS_OR_KW, d) for k, (n, d) in enumerate(zip(names, defaults))]
        return [p for p in out if p[0] != "self"]
    return [(p.name, p.kind, p.default) for p in sig.parameters.values() if p.name != "self"]


def _public():
    return [(n, getattr(tavo, n)) for n in tavo.__all__]


def test_stub_is_installed_beside_the_module():
    # Editors find the stubs next to the extension they describe.
    built = pathlib.Path(tavo.__file__).with_name("tavo.pyi")
    assert built.is_file()
    assert built.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8"), REGENERATE


def test_every_public_name_has_a_stub():
    tree = _stub_tree()
    defs = _stub_defs(tree.body)
    annotated = {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    for name, obj in _public():
        if isinstance(obj, type):
            assert isinstance(defs.get(name), ast.ClassDef), f"{name}: {REGENERATE}"
        elif callable(obj):
            assert isinstance(defs.get(name), ast.FunctionDef), f"{name}: {REGENERATE}"
        else:
            assert name in annotated, f"{name}: {REGENERATE}"
    stubbed = set(defs) | annotated
    assert stubbed <= set(tavo.__all__), f"stubs of names the module lacks: {sorted(stubbed - set(tavo.__all__))}"
    (all_node,) = [n for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "__all__"]
    assert ast.literal_eval(all_node.value) == tavo.__all__, REGENERATE


@pytest.mark.parametrize("name", [n for n, o in _public() if callable(o) and not isinstance(o, type)])
def test_function_stub_matches_the_module(name):
    fn = _stub_defs(_stub_tree().body)[name]
    assert _stub_params(fn) == _module_params(getattr(tavo, name)), REGENERATE


@pytest.mark.parametrize("name", [n for n, o in _public() if isinstance(o, type)])
def test_class_stub_matches_the_module(name):
    cls = getattr(tavo, name)
    node = _stub_defs(_stub_tree().body)[name]
    members = _stub_defs(node.body)
    # A constructor is stubbed as __new__, with the class's own signature;
    # a class built only by the module's operations has none.
    if cls.__text_signature__ is None:
        assert "__new__" not in members
    else:
        assert _stub_params(members["__new__"]) == _module_params(cls), REGENERATE
    expected = set()
    for attr, member in vars(cls).items():
        if attr in ("__len__", "__str__", "__getitem__"):
            assert attr in members, f"{name}.{attr}: {REGENERATE}"
            expected.add(attr)
            continue
        if attr.startswith("__"):
            continue
        expected.add(attr)
        stub = members.get(attr)
        assert stub is not None, f"{name}.{attr}: {REGENERATE}"
        decorators = [d.id for d in stub.decorator_list if isinstance(d, ast.Name)]
        if type(member).__name__ == "getset_descriptor":
            assert decorators == ["property"], f"{name}.{attr}"
            continue
        assert ("staticmethod" in decorators) == isinstance(member, staticmethod), f"{name}.{attr}"
        assert _stub_params(stub) == _module_params(getattr(cls, attr)), f"{name}.{attr}: {REGENERATE}"
    assert set(members) - {"__new__"} == expected, REGENERATE


def test_keyword_named_parameter_is_positional_in_the_stub():
    # `class` cannot be written as a keyword argument; the stub's class_ must
    # not suggest that it can.
    fn = _stub_defs(_stub_tree().body)["coef_bc"]
    assert [p.arg for p in fn.args.posonlyargs] == ["class_"]
    lm3 = _stub_defs(_stub_defs(_stub_tree().body)["Carriageway"].body)["lm3"]
    assert [p.arg for p in lm3.args.posonlyargs] == ["self", "il", "vehicle", "lanes", "class_"]
    assert tavo.coef_bc(1, 2) == tavo.coef_bc(*[1], **{"files": 2})


def test_mypy_stubtest_agrees_where_mypy_is_installed(tmp_path):
    # mypy's own stub checker, an independent reading of the same question;
    # optional like the other peers: skipped where mypy is not installed.
    pytest.importorskip("mypy.stubtest")
    import os
    import subprocess
    import sys
    here = str(pathlib.Path(tavo.__file__).parent)
    env = dict(os.environ, MYPYPATH=here, PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tavo", "--mypy-config-file", os.devnull],
                         capture_output=True, text=True, cwd=tmp_path, env=env)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-2000:]
