"""Bit-for-bit comparison of two builds' time-dependent concrete laws. `dump
OUT` writes, for every code, cement class and a grid of strengths,
humidities, notional sizes and autogenous origins (the B3 law with its
mix), the strength, modulus, shrinkage, creep coefficient (linear and
under a stress of 0.6 fc(t0)), compliance and creep strain increment at
loading ages from 3 days to a year and observation ages to 10,000 days,
and the refusal text of each law that is no concrete; `compare A B` says
where two dumps differ (== on every number, refusal texts included). Same
usage as results_bitwise.py:

    PYTHONPATH=/path/to/main/build/py python bench/concrete_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/concrete_bitwise.py dump mine.pkl
    python bench/concrete_bitwise.py compare main.pkl mine.pkl
"""
import itertools
import os
import pickle
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_bitwise import main, val  # noqa: E402  (the same comparison)

import tavo  # noqa: E402

CODES = ["ec2", "bpel91", "ceb90", "bpel_bl", "fib2010", "aci_b3", "bhp1", "bhp2", "ec2_bhp1", "ec2_bhp2"]
B3_MIX = dict(w=175.0, c=350.0, ag=1850.0)


def law_values(c):
    out = []
    for t0 in (3.0, 7.0, 28.0, 365.0):
        for t in (t0 + 1.0, t0 + 100.0, 10000.0):
            out += [val(lambda: c.creep_coefficient(t, t0)), val(lambda: c.compliance(t, t0)),
                    val(lambda: c.creep_coefficient_nl(t, t0, 0.6 * c.strength(t0))),
                    val(lambda: c.creep_strain_increment(t0 + 1.0, t, t0, 5.0))]
        out += [val(lambda: c.modulus(t0)), val(lambda: c.strength(t0)), val(lambda: c.shrinkage(10.0 * t0))]
    return out


def dump_all(path):
    res = {}
    grid = itertools.product(CODES, (25.0, 40.0, 60.0, 90.0), (50.0, 80.0), (100.0, 400.0), (0.0, 2.0),
                             ("slow", "normal", "rapid"))
    for code, fck, rh, h0, jb, cement in grid:
        kw = dict(rh=rh, h0=h0, jb=jb, cement=cement, rho_s=0.01, **(B3_MIX if code == "aci_b3" else {}))
        key = f"{code} fck={fck} rh={rh} h0={h0} jb={jb} {cement}"
        law = val(lambda: tavo.Concrete(code, fck, **kw))
        res[key] = {"values": law_values(law)} if not isinstance(law, str) else law
    # Laws that are no concrete in the law's units: their refusals.
    for field, value in (("fck", 40e6), ("h0", 0.72), ("rh", 0.7), ("w", 1e300), ("km", 5e-324)):
        law = val(lambda: tavo.Concrete("aci_b3", **{"fck": 40.0, **B3_MIX, field: value}))
        res[f"refused {field}={value}"] = law if isinstance(law, str) else "accepted"
    with open(path, "wb") as f:
        pickle.dump(res, f)
    print(len(res), "laws")


if __name__ == "__main__":
    main(dump_all, __doc__)
