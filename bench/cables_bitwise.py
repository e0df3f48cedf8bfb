"""Bit-for-bit comparison of two builds' cable results, as the tests obtain
them: every cable statics (plain and about a state), deck camber, form
finding, two-stage suspension solve and cable tuning the cable test files
run, with every node displacement and reaction and every bar force and
displacement at five abscissae, every cable's end forces, the found values
and deviation traces, or the refusal text; and every call of the catenary
tools (cable_catenary, cable_tension_control, cable_k_comb). Usage as
phasing_bitwise.py, whose recorder and comparison it shares:

    PYTHONPATH=/path/to/main/build/py python bench/cables_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/cables_bitwise.py dump mine.pkl
    python bench/cables_bitwise.py compare main.pkl mine.pkl
"""
import os
import sys

import phasing_bitwise as pb

FILES = ["test_cable_static.py", "test_cable_about.py", "test_cable_catenary.py", "test_camber.py",
         "test_form_finding.py", "test_uelm.py", "test_reglage_cable.py", "test_phasage_cables.py"]
WRAPPED = {"solve_cable_static", "solve_cable_static_about", "solve_deck_camber", "solve_initial_state",
           "solve_uelm", "solve_reglage", "tangent_of_cable_state", "linearized_increment_about",
           "cable_influence_about"}
FUNCTIONS = ("cable_catenary", "cable_tension_control", "cable_k_comb")
FIELDS = ("camber", "deviations", "deviation_trace", "max_deviation", "span_scale", "iterations", "values",
          "sigma_ratio", "segment_l0", "target_z", "h", "passes", "factors", "state_kind")


def digest(obj):
    if isinstance(obj, (list, tuple)):
        return [digest(o) for o in obj]
    out = [type(obj).__name__]
    for name in FIELDS:
        if hasattr(obj, name):
            out.append((name, pb.val(lambda: digest(getattr(obj, name)))))
    for name in ("results", "state", "cable_forces"):
        if callable(getattr(obj, name, None)):
            out.append((name, pb.val(lambda: digest(getattr(obj, name)()))))
    if type(obj).__name__ == "Results":
        out.append(pb.digest_results(obj))
    if isinstance(obj, (int, float, str, bool, type(None))):
        return obj
    if type(obj).__name__ == "CableEndForces":
        out += [pb.val(lambda: getattr(obj, a)) for a in dir(obj) if not a.startswith("_")
                and not callable(getattr(obj, a))]
    return out


if os.environ.get("CABLES_BITWISE_OUT"):
    pytest_runtest_setup, pytest_sessionfinish = pb.install_recorder(os.environ["CABLES_BITWISE_OUT"], WRAPPED,
                                                                     digest, FUNCTIONS)


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        pb.dump(sys.argv[2], "CABLES_BITWISE_OUT", "cables_bitwise", FILES)
    else:
        pb.compare(*sys.argv[2:])
