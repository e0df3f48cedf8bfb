"""Bit-for-bit comparison of two builds' static results. `dump OUT` writes,
for frames loaded by every load kind (constant, shear-flexible, tapered and
haunched sections, with and without hinges, rigid offsets and a Winkler
bed), bars many wave lengths long on a stiff bed (runs of like or varying
stretches, loads beside their ends; first and second order), grillages under self-weight and temperature cases (a spatial model
and a "grill" one) and the YAML decks of examples/ and docs/, every node
displacement and reaction, every bar force and local displacement at nine
abscissae, combinations, a combination of a combination, envelopes and the
result tables; `compare A B` says where two dumps differ (== on every
number, refusal texts included). Run by hand, each dump on its build:

    PYTHONPATH=/path/to/main/build/py python bench/results_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/results_bitwise.py dump mine.pkl
    PYTHONPATH=build/py python bench/results_bitwise.py compare main.pkl mine.pkl
"""
import math
import pathlib
import pickle
import re
import sys
import tempfile

import tavo

XI = [0.0, 0.1, 0.25, 1 / 3, 0.5, 0.6, 0.75, 0.9, 1.0]
COMPS = ["N", "Ty", "Tz", "Mx", "My", "Mz"]
DOFS = ["dx", "dy", "dz", "rx", "ry", "rz"]
TAPER = (dict(sx=0.8, ix=0.05, iy=0.09, iz=0.16), dict(sx=0.3, ix=0.01, iy=0.03, iz=0.05))
MID = dict(sx=0.5, ix=0.02, iy=0.05, iz=0.08)


def val(f):
    try:
        return f()
    except Exception as e:  # keep the refusal text: it must match too
        return "ERR " + type(e).__name__ + ": " + str(e)


def dump(r, nodes, bars, ncases, xis=XI):
    out = []
    for c in range(ncases):
        for n in nodes:
            for d in DOFS:
                out.append(val(lambda: r.node_disp(n, d, c)))
                out.append(val(lambda: r.reaction(n, d, c)))
        for b in bars:
            for x in xis:
                for k in COMPS:
                    out.append(val(lambda: r.bar_force_at(b, k, x, c)))
                for d in DOFS:
                    out.append(val(lambda: r.bar_disp_at(b, d, x, c)))
    return out


def every_kind(lc, b, scale=1.0):
    s = scale
    lc.bar_uniform(b, wx=1e3 * s, wy=-2e3 * s, wz=-5e3 * s)
    lc.bar_uniform(b, wz=-3e3 * s, local=True)
    lc.bar_uniform(b, wz=-4e3 * s, projected=True)
    lc.bar_linear(b, wy1=-1e3 * s, wz1=2e3 * s, wx2=5e2 * s, wy2=-4e3 * s, wz2=-3e3 * s)
    lc.bar_parabolic(b, wx0=1e2 * s, wz0=-1e3 * s, wym=3e3 * s, wzm=-5e3 * s, wy1=-2e3 * s, wz1=-2e3 * s, local=True)
    lc.bar_concentrated(b, 0.3, fx=1e3 * s, fy=-2e4 * s, fz=-3e4 * s)
    lc.bar_concentrated(b, 0.8, fz=-1e4 * s, local=True)
    lc.thermal(b, dt=20 * s, gy=5 * s, gz=-3 * s)
    lc.imposed_strain(b, eps_x=1e-4 * s, kappa_x=1e-5 * s, kappa_y=2e-5 * s, kappa_z=-1e-5 * s)
    lc.imposed_strain_linear(b, 0.2, 0.7, [1e-4 * s, 0, 2e-5 * s, 0], [-1e-4 * s, 1e-5 * s, 0, 3e-5 * s])
    lc.imposed_strain_parabolic(b, [1e-4 * s, 0, 1e-5 * s, 0], [0, 1e-5 * s, 0, 2e-5 * s], [2e-4 * s, 0, -1e-5 * s, 1e-5 * s])
    lc.dislocation(b, 0.4, [1e-3 * s, 2e-4 * s, 3e-4 * s, -1e-4 * s])
    lc.shear_dislocation(b, 0.6, vy=1e-3 * s, vz=-2e-3 * s)


def frame(kind, releases, offsets, soil):
    m = tavo.Model("spatiale")
    mat = m.add_material(30e9, nu=0.2, rho=2500, alpha_temp=1e-5)
    if kind == "constant":
        sec = m.add_section(sx=0.5, ix=0.02, iy=0.05, iz=0.08, sy=0.4, sz=0.35)
    elif kind == "plain":
        sec = m.add_section(sx=0.5, ix=0.02, iy=0.05, iz=0.08)
    elif kind == "lin":
        sec = m.add_section_var_lin(*TAPER, "y")
    else:
        sec = m.add_section_var_para(TAPER[0], MID, TAPER[1])
    sec2 = m.add_section(sx=0.3, ix=0.01, iy=0.03, iz=0.04)
    pts = [(0, 0, 0), (0, 0, 6), (8, 1, 6.5), (14, 0, 6), (14, 0, 0), (8, 6, 6)]
    n = [m.add_node(*p) for p in pts]
    kw = dict(ecc_or=(0.0, 0.2, 0.4), ecc_ex=(0.1, 0.0, -0.3)) if offsets else {}
    rel = dict(rz_ex=True, ry_ex=True) if releases else {}
    bars = [m.add_bar(n[0], n[1], sec2, mat), m.add_bar(n[1], n[2], sec, mat, beta=0.3, **kw),
            m.add_bar(n[2], n[3], sec, mat, **rel), m.add_bar(n[3], n[4], sec2, mat),
            m.add_bar(n[2], n[5], sec, mat, beta=-0.2)]
    m.support(n[0], "dx dy dz rx ry rz")
    m.support(n[4], "dx dy dz rx ry rz")
    m.support(n[5], "dx dy dz")
    if soil:
        m.bar_soil(bars[2], kfx=5e6, kfy=1e7, kfz=2e7, kmx=1e5)
    c0 = m.load_case()
    every_kind(c0, bars[1])
    every_kind(c0, bars[2], -0.7)
    every_kind(c0, bars[4], 0.4)
    c1 = m.load_case()
    c1.self_weight()
    c2 = m.load_case()
    c2.self_weight(gx=1.0, gy=-2.0, gz=-9.0)
    c2.bar_uniform(bars[2], wz=-1e4)
    c2.nodal_force(n[2], fx=1e4, mz=3e3)
    c2.self_weight(gz=-1.0)
    c3 = m.load_case()
    for b in bars:
        c3.thermal(b, dt=15, gz=4)
    c4 = m.load_case()
    c4.nodal_force(n[3], fy=2e4, my=-1e3)
    c4.support_disp(n[5], dz=-0.01)
    c5 = m.load_case()
    c5.bar_concentrated(bars[2], 0.5, fz=-1e4)
    c5.bar_concentrated(bars[2], 0.5, fz=-1e4)
    c5.thermal(bars[1], dt=-10)
    c5.self_weight()
    return m, n, bars, 6


def long_bed(kind, axial_bed):
    """A 200 m bar on a stiff bed, constant or tapered, a load just inside
    either end beside the long stretch between them, with a bed along and
    about its axis (N varying) or without (N constant), and a stub beyond."""
    m = tavo.Model("spatiale")
    mat = m.add_material(35e9, nu=0.2, rho=2500.0, alpha_temp=1e-5)
    a = dict(sx=0.5, ix=0.01, iy=0.02, iz=0.03, sy=0.4, sz=0.4)
    b = dict(a, sx=0.3, iy=0.012, iz=0.02, sy=0.25, sz=0.25)
    sec = m.add_section(**a) if kind == "constant" else m.add_section_var_lin(a, b, "y")
    n = [m.add_node(0.0, 0.0, 0.0), m.add_node(200.0, 0.0, 0.0), m.add_node(205.0, 0.0, 0.0)]
    bars = [m.add_bar(n[0], n[1], sec, mat), m.add_bar(n[1], n[2], sec, mat)]
    m.bar_soil(bars[0], kfx=2e10 if axial_bed else 0.0, kfy=3e9, kfz=5e9, kmx=1e8)
    m.support(n[2], "dy dz rx" if axial_bed else "dx dy dz rx")
    lc = m.load_case()
    lc.bar_uniform(bars[0], wz=-2e4, wy=1e3)
    lc.bar_concentrated(bars[0], 0.0005, fz=-3e5, fy=2e4, fx=1e4 if axial_bed else 0.0)
    lc.bar_concentrated(bars[0], 0.5, fz=-1e5)
    lc.bar_concentrated(bars[0], 0.9996, fy=-1e5, fz=2e4)
    lc.thermal(bars[0], dt=10, gz=3)
    lc.nodal_force(n[2], fx=-2e6, fz=-1e4)
    return m, n, bars


LONG_XI = XI + [0.0001, 0.0003, 0.0005, 0.001, 0.003, 0.02, 0.4999, 0.5001, 0.98, 0.9995, 0.9997, 0.9999]


def run_long_bed(kind, axial_bed):
    m, n, bars = long_bed(kind, axial_bed)
    out = {"cases": dump(m.solve(), n, bars, 1, LONG_XI)}
    out["second order"] = val(lambda: dump(m.solve_second_order(0).results(), n, bars, 1, LONG_XI))
    return out


def run_one(build):
    m, n, bars, nc = build()
    r = m.solve()
    out = {"cases": dump(r, n, bars, nc)}
    comb = r.combine([(0, 1.35), (1, 1.5), (3, -0.8), (5, 1.0)])
    out["combo"] = dump(comb, n, bars, 1)
    out["combo2"] = val(lambda: dump(comb.combine([(0, 2.0)]), n, bars, 1))
    env = val(lambda: r.envelope([[(0, 1.0)], [(1, 1.35), (2, 1.5)], [(3, -1.0), (5, 0.8)]]))
    out["envelope"] = env if isinstance(env, str) else dump(env, n, bars, 2)
    out["tables"] = [val(lambda: str(r.table(f, c))) for f in ("depla", "contr", "press") for c in range(nc)]
    return out


def grillage(kind, option="spatiale"):
    m = tavo.Model(option)
    mat = m.add_material(35e9, nu=0.2, rho=2500.0, alpha_temp=1e-5)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    NX, NY = 12, 5
    ids = {(i, j): m.add_node(2.0 * i, 1.5 * j, 0.0) for i in range(NX + 1) for j in range(NY + 1)}
    bars = [m.add_bar(ids[i, j], ids[i + 1, j], sec, mat) for i in range(NX) for j in range(NY + 1)]
    bars += [m.add_bar(ids[i, j], ids[i, j + 1], sec, mat) for i in range(NX + 1) for j in range(NY)]
    for j in range(NY + 1):
        m.support(ids[0, j], "dx dy dz rx ry rz" if option == "spatiale" else "dz rx ry")
        m.support(ids[NX, j], "dz")
    for c in range(12):
        lc = m.load_case()
        if kind == "selfweight":
            lc.self_weight(gx=0.01 * (c % 7), gy=-0.02 * (c % 5), gz=-9.81 + 0.001 * c)
        else:
            for b in bars:
                # A grill keeps no axial DOF: its bars take the gradient alone.
                lc.thermal(b, dt=10.0 + 0.1 * c if option == "spatiale" else 0.0, gz=2.0 + 0.01 * c)
    return m, list(ids.values()), bars, 12


ROOT = pathlib.Path(__file__).resolve().parent.parent


def deck(text, nodes, bars, ncases):
    """A deck solved by solve_yaml, read as a model's results are."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "deck.yaml"
        path.write_text(text)
        r = tavo.solve_yaml(str(path))
    out = {"cases": dump(r, nodes, bars, ncases)}
    out["tables"] = [val(lambda: str(r.table(f, c))) for f in ("depla", "contr", "press") for c in range(ncases)]
    return out


def dump_all(path):
    res = {}
    for kind in ("selfweight", "thermal"):
        res["grillage " + kind] = val(lambda: run_one(lambda: grillage(kind)))
    res["grill thermal"] = val(lambda: run_one(lambda: grillage("thermal", "grill")))
    viaduct = (ROOT / "examples" / "three_span_viaduct.yaml").read_text()
    res["deck viaduct"] = val(lambda: deck(viaduct, range(1, 32), range(1, 31), 6))
    manual = re.findall(r"```yaml\n(.*?)```", (ROOT / "docs" / "deck.md").read_text(), re.S)[0]
    res["deck manual"] = val(lambda: deck(manual, range(1, 4), range(1, 3), 4))
    for kind in ("constant", "plain", "lin", "para"):
        for rel in (False, True):
            for off in (False, True):
                for soil in (False, True):
                    key = f"{kind} rel={rel} off={off} soil={soil}"
                    res[key] = val(lambda: run_one(lambda: frame(kind, rel, off, soil)))
    for kind in ("constant", "tapered"):
        for axial_bed in (False, True):
            res[f"long bed {kind} axial_bed={axial_bed}"] = val(lambda: run_long_bed(kind, axial_bed))
    with open(path, "wb") as f:
        pickle.dump(res, f)
    print(len(res), "models;", sum(len(v["cases"]) for v in res.values() if isinstance(v, dict)), "case values")


def moves_mass(mr, d):
    """Whether ground motion along direction d moves any mass of a modal
    result: none along a direction a "plane" or "grill" structure drops,
    whose queries are refused (and read 0 on a build that did not refuse
    them), so the dumps of both record the direction alike."""
    t = val(lambda: mr.total_mass(d))
    return not isinstance(t, str) and t != 0.0


def same(x, y):
    if isinstance(x, float) and isinstance(y, float):
        return x == y or (math.isnan(x) and math.isnan(y))
    return x == y


def compare(path_a, path_b):
    with open(path_a, "rb") as f:
        a = pickle.load(f)
    with open(path_b, "rb") as f:
        b = pickle.load(f)
    bad = n = 0
    for k in a:
        va, vb = a[k], b.get(k)
        if not isinstance(va, dict) or not isinstance(vb, dict):
            if va != vb:
                print("DIFF model", k, str(va)[:200], str(vb)[:200])
                bad += 1
            continue
        for part in va:
            xa, xb = va[part], vb.get(part)
            if isinstance(xa, str) or isinstance(xb, str) or len(xa) != len(xb):
                if xa != xb:
                    print("DIFF", k, part, str(xa)[:100], str(xb)[:100])
                    bad += 1
                continue
            n += len(xa)
            for i, (x, y) in enumerate(zip(xa, xb)):
                if not same(x, y):
                    bad += 1
                    if bad < 20:
                        print("DIFF", k, part, i, repr(x)[:80], repr(y)[:80])
    print(f"{n} values compared, {bad} differences")
    return bad


def main(dump_all, usage):
    """The command line of a dump script: `dump OUT` or `compare A B`."""
    if len(sys.argv) == 3 and sys.argv[1] == "dump":
        dump_all(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(1 if compare(sys.argv[2], sys.argv[3]) else 0)
    else:
        print(usage)
        sys.exit(2)


if __name__ == "__main__":
    main(dump_all, __doc__)
