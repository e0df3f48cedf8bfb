"""Bit-for-bit comparison of two builds' phasing and influence-line results,
as the tests obtain them. `dump OUT` runs the phasing, prestress and
influence-line test files with this file as a pytest plugin: every result a
test gets from a phasing run (plain, chained, forked, resumed, cable-aware,
staged, creep phasing) or an influence line or surface is recorded, with
every node displacement and reaction and every bar force and displacement at
five abscissae of every case, the ledgers and what a Phasage reports, or the
refusal text. `compare A B` lists the calls whose records differ (== on every
number, refusal texts included). Tests that a build fails still record what
they obtained before failing. Run by hand, each dump on its build:

    PYTHONPATH=/path/to/main/build/py python bench/phasing_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/phasing_bitwise.py dump mine.pkl
    python bench/phasing_bitwise.py compare main.pkl mine.pkl
"""
import math
import os
import pathlib
import pickle
import subprocess
import sys

FILES = ["test_phasage.py", "test_phasage_activation.py", "test_phasage_builders.py", "test_phasage_cables.py",
         "test_phasage_concrete_age.py", "test_phasage_hereditary.py", "test_phasage_snapshot.py",
         "test_phasage_snapshot_v2.py", "test_phasage_tendons.py", "test_phasage_ledgers.py", "test_phasage_grillage.py",
         "test_phasage_tendon_pieces.py", "test_phasage_tendon_removal.py", "test_phasage_bonded_tendons.py",
         "test_prestress.py",
         "test_concrete.py",
         "test_influence_line.py", "test_influence_extremes.py", "test_influence_placement.py",
         "test_influence_reciprocity.py", "test_influence_surface.py", "test_tangent_state.py",
         "test_traffic_road.py", "test_bar_axial_twist.py"]
WRAPPED = {"solve_phasage", "solve_phasage_chain", "solve_phasage_variants", "resume_phasage",
           "resume_phasage_cables", "solve_phasage_cables", "solve_staged_construction", "solve_creep_phasing",
           "solve_creep_phasing_auto", "influence_line", "influence_line_about", "influence_surface"}
DOFS = ["dx", "dy", "dz", "rx", "ry", "rz"]
COMPS = ["N", "Ty", "Tz", "Mx", "My", "Mz"]
XI = [0.0, 0.25, 0.5, 0.75, 1.0]


def val(f):
    try:
        return f()
    except Exception as e:  # keep the refusal text: it must match too
        return "ERR " + type(e).__name__ + ": " + str(e)


def ids(probe):
    """The ids a result answers for (the builders number from 1)."""
    out, k, misses = [], 1, 0
    while misses < 3 and k < 5000:
        try:
            probe(k)
            out.append(k)
            misses = 0
        except Exception:
            misses += 1
        k += 1
    return out


def kept(read, words):
    """The first of `words` the result reads: a "plane" or "grill" structure
    refuses the components it does not keep."""
    for w in words[:-1]:
        try:
            return read(w)
        except ValueError:
            pass
    return read(words[-1])


def digest_results(r):
    nodes = ids(lambda n: kept(lambda d: r.node_disp(n, d, 0), DOFS))
    bars = ids(lambda b: kept(lambda k: r.bar_force_at(b, k, 0.5, 0), COMPS))
    cases = 0
    while nodes or bars:
        try:
            if nodes:
                kept(lambda d: r.node_disp(nodes[0], d, cases), DOFS)
            else:
                kept(lambda k: r.bar_force_at(bars[0], k, 0.5, cases), COMPS)
        except Exception:
            break
        cases += 1
    out = [cases, nodes, bars]
    for c in range(cases):
        for n in nodes:
            out += [val(lambda: r.node_disp(n, d, c)) for d in DOFS] + [val(lambda: r.reaction(n, d, c)) for d in DOFS]
        for b in bars:
            for x in XI:
                out += [val(lambda: r.bar_force_at(b, k, x, c)) for k in COMPS]
                out += [val(lambda: r.bar_disp_at(b, d, x, c)) for d in DOFS]
    return out


def digest(obj):
    if isinstance(obj, (list, tuple)):
        return [digest(o) for o in obj]
    kind = type(obj).__name__
    if kind == "Phasage":
        return [kind, digest_results(obj.results()), val(lambda: digest_results(obj.ledgers())), obj.etat_labels(),
                val(obj.ledger_note), val(obj.regime_stamps), val(obj.placements), val(obj.section_stages),
                val(obj.resumed_from)]
    if kind == "Results":
        return [kind, digest_results(obj)]
    if kind == "InfluenceLine":
        return [kind, obj.x, obj.values]
    if kind == "InfluenceSurface":
        return [kind] + [val(lambda: getattr(obj, a)) for a in dir(obj) if not a.startswith("_")
                         and not callable(getattr(obj, a))]
    return obj if isinstance(obj, (int, float, str, bool, type(None))) else repr(type(obj))


# ---------------------------------------------------------------- pytest plugin


def install_recorder(out, wrapped, digest_of, functions=()):
    """Records into `out` (a pickle, at the end of the session) every call a
    test makes of the Model methods named in `wrapped` and of the module
    functions named in `functions`, digested by `digest_of`, or the refusal
    text. Returns the pytest hooks the plugin module exposes."""
    import pytest
    import tavo

    RECORD, COUNT, CURRENT = {}, {}, ["?"]
    _Model = tavo.Model

    def _recorded(name, f):
        def call(*a, **k):
            key = (CURRENT[0], COUNT.setdefault(CURRENT[0], 0))
            COUNT[CURRENT[0]] += 1
            try:
                res = f(*a, **k)
            except Exception as e:
                RECORD[key] = (name, "ERR " + type(e).__name__ + ": " + str(e))
                raise
            RECORD[key] = (name, digest_of(res))
            return res
        return call

    class Model:
        """The module's Model, its analyses recorded (no tavo entry takes a
        Model as an argument, so a stand-in that forwards is enough)."""

        def __init__(self, *a, **k):
            object.__setattr__(self, "_m", _Model(*a, **k))

        def __getattr__(self, name):
            attr = getattr(self._m, name)
            return _recorded(name, attr) if name in wrapped else attr

    tavo.Model = Model
    for name in functions:
        setattr(tavo, name, _recorded(name, getattr(tavo, name)))

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_setup(item):
        CURRENT[0] = item.nodeid.split("/")[-1]

    def pytest_sessionfinish(session):
        with open(out, "wb") as f:
            pickle.dump(RECORD, f)

    return pytest_runtest_setup, pytest_sessionfinish


if os.environ.get("PHASING_BITWISE_OUT"):
    pytest_runtest_setup, pytest_sessionfinish = install_recorder(os.environ["PHASING_BITWISE_OUT"], WRAPPED, digest)


# ---------------------------------------------------------------- command line


def same(x, y):
    if isinstance(x, float) and isinstance(y, float):
        return (x == y and math.copysign(1, x) == math.copysign(1, y)) or (math.isnan(x) and math.isnan(y))
    if isinstance(x, (list, tuple)) and isinstance(y, (list, tuple)):
        return len(x) == len(y) and all(same(p, q) for p, q in zip(x, y))
    return x == y


def dump(out, variable="PHASING_BITWISE_OUT", plugin="phasing_bitwise", files=FILES):
    """Runs the test `files` with `plugin` recording into `out`."""
    tests = pathlib.Path(__file__).resolve().parent.parent / "tests"
    env = dict(os.environ, **{variable: str(pathlib.Path(out).resolve())},
               PYTHONPATH=os.pathsep.join([str(pathlib.Path(__file__).resolve().parent),
                                           os.environ.get("PYTHONPATH", "")]))
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", plugin] + files,
                   cwd=tests, env=env)


def compare(path_a, path_b):
    with open(path_a, "rb") as fa, open(path_b, "rb") as fb:
        a, b = pickle.load(fa), pickle.load(fb)
    keys = sorted(set(a) | set(b))
    diff = [k for k in keys if k not in a or k not in b or not same(a[k], b[k])]
    print(len(keys), "calls,", len(diff), "differ")
    for k in diff:
        print(k)
        for side in (a, b):
            print("   ", repr(side.get(k))[:200])


if __name__ == "__main__":
    {"dump": dump, "compare": compare}[sys.argv[1]](*sys.argv[2:])
