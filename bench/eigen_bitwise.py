"""Bit-for-bit comparison of two builds' modal and buckling results. `dump
OUT` writes, for the example viaduct, the frames of bench/modal_eigsh.py,
bench/modal_grillage.py and bench/stability_frame.py, and beams and columns
on both sides of the dense limit (bars with and without density, lumped
masses, a saved tangent), every frequency, mode shape, participation,
effective mass, cumulative ratio, missing mass, response-spectrum result (one
damping ratio, and the same ratio given per mode) and
buckling multiplier; `compare A B` says where two dumps differ (== on every
number, refusal texts included). Run by hand, each dump on its build:

    PYTHONPATH=/path/to/main/build/py python bench/eigen_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/eigen_bitwise.py dump mine.pkl
    python bench/eigen_bitwise.py compare main.pkl mine.pkl
"""
import contextlib
import io
import os
import pickle
import runpy
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_bitwise import main, moves_mass, val  # noqa: E402  (the same comparison)

import tavo  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SPECTRUM = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)


def modal_dump(call):
    """Every number of a ModalResult, or the refusal text."""
    try:
        r = call()
    except Exception as e:
        return "ERR " + type(e).__name__ + ": " + str(e)
    out = {"omegas": r.omegas(), "periods": r.periods(), "frequencies": r.frequencies()}
    for d in range(6):
        if not moves_mass(r, d):
            out[f"total{d}"] = "no mass"
            continue
        out[f"total{d}"] = [r.total_mass(d), r.missing_mass(d)]
        out[f"gamma{d}"] = r.participation(d)
        out[f"meff{d}"] = r.effective_mass(d)
        out[f"cum{d}"] = r.cumulative_ratio(d)
    for d in (0, 1, 2):
        if not moves_mass(r, d):
            continue
        for rule in ("srss", "cqc"):
            v, shears, disp = r.response_spectrum(d, SPECTRUM, 0.05, rule)
            out[f"rs{d}{rule}"] = [v] + list(shears) + list(disp)
        # One ratio for every mode: the per-mode form reduces to the above.
        v, shears, disp = r.response_spectrum_modal_damping(d, SPECTRUM, [0.05] * r.n_modes())
        out[f"rs{d}modal_damping"] = [v] + list(shears) + list(disp)
    out["shapes"] = [x for i in range(r.n_modes()) for x in r.mode_shape(i)]
    return out


def listing(call):
    return val(lambda: list(call()))


def beam(option, n_bars, rho, supports, length=10.0, releases=None):
    """`releases` maps a bar's position to its add_bar release keywords."""
    m = tavo.Model(option)
    mat = m.add_material(210e9, nu=0.3, rho=rho)
    sec = m.add_section(sx=1e-2, iz=1e-5, iy=2e-5, ix=2e-5)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    rel = releases or {}
    bars = [m.add_bar(a, b, sec, mat, **rel.get(i, {})) for i, (a, b) in enumerate(zip(nodes, nodes[1:]))]
    # A support names only the DOFs the option keeps (one on a dropped DOF
    # held nothing, and is refused): the same structure on every build.
    kept = {"plane": "dx dy rz", "grill": "dz rx ry"}.get(option, "dx dy dz rx ry rz").split()
    for i, dofs in supports:
        m.support(nodes[i], " ".join(w for w in dofs.split() if w in kept))
    return m, nodes, bars


def column(n_bars, option="plane", top="dx"):
    m = tavo.Model(option)
    mat = m.add_material(210e9, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=5.38e-3, iz=8.36e-6, iy=6.04e-6, ix=2e-7)
    up = (lambda s: (0.0, s, 0.0)) if option == "plane" else (lambda s: (0.0, 0.0, s))
    nodes = [m.add_node(*up(6.0 * i / n_bars)) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    if option == "plane":
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], top)
        m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    else:
        m.support(nodes[0], "dx dy dz rx ry rz")
        m.load_case("P").nodal_force(nodes[-1], fz=-1.0)
    return m, nodes


def dump_all(path):
    res = {}
    with contextlib.redirect_stdout(io.StringIO()):
        ex = runpy.run_path(os.path.join(HERE, "..", "examples", "viaduct_modes.py"))
    viaduct, lumped = ex["m"], ex["lumped"]
    res["viaduct lumped"] = modal_dump(lambda: viaduct.modal_analysis(lumped))
    res["viaduct bare"] = {"omegas": listing(viaduct.modal_frequencies)}

    # Beams on both sides of the dense limit, with and without nodal masses.
    for n_bars, option in ((6, "plane"), (48, "plane"), (100, "spatiale"), (400, "plane")):
        m, nodes, _ = beam(option, n_bars, 7850.0, [(0, "dx dy dz rx"), (n_bars, "dy dz")])
        masses = [(nodes[n_bars // 3], [500.0, 500.0, 500.0, 0.0, 0.0, 20.0])]
        res[f"beam {option} {n_bars}"] = modal_dump(lambda: m.modal_analysis(masses))
        res[f"beam {option} {n_bars} bare"] = {"omegas": listing(m.modal_frequencies)}
        res[f"beam {option} {n_bars} blocks"] = modal_dump(lambda: m.modal_analysis_full())
    # About a saved tangent: a compressed column, dense and sparse.
    for n_bars in (24, 400):
        m, nodes = column(n_bars)
        t = m.tangent_of_case(m.solve(), 0)
        res[f"column {n_bars} on state"] = modal_dump(lambda: m.modal_analysis_on_state(t))
        res[f"column {n_bars} on state bare"] = {"omegas": listing(lambda: m.modal_frequencies_on_state(t))}
        res[f"column {n_bars} buckling"] = {"lambda": listing(m.buckling_loads)}
        add = tavo.PhaseLoads()
        add.nodal_force(nodes[-1], fy=-0.5)
        res[f"column {n_bars} on state buckling"] = {"lambda": listing(lambda: m.buckling_on_state(t, add))}
    m, _ = column(200, "spatiale")
    res["spatial column 200 buckling"] = {"lambda": listing(m.buckling_loads)}
    # Bars with end releases: a three-span deck hinged over its first pier
    # and, Gerber-like, in its last span, in compression along itself.
    for option, moments in (("plane", ("rz",)), ("spatiale", ("ry", "rz"))):
        rel = {7: {f"{r}_ex": True for r in moments}, 18: {f"{r}_or": True for r in moments}}
        m, nodes, _ = beam(option, 24, 7850.0, [(0, "dx dy dz rx"), (8, "dy dz"), (16, "dy dz rx"), (24, "dy dz")],
                           length=30.0, releases=rel)
        m.load_case("P").nodal_force(nodes[-1], fx=-1e5)
        res[f"hinged deck {option}"] = modal_dump(m.modal_analysis)
        res[f"hinged deck {option} bare"] = {"omegas": listing(m.modal_frequencies)}
        res[f"hinged deck {option} buckling"] = {"lambda": listing(m.buckling_loads)}
        t = m.tangent_of_case(m.solve(), 0)
        res[f"hinged deck {option} on state"] = modal_dump(lambda: m.modal_analysis_on_state(t))
    # Masses on a few DOFs of massless bars past the dense limit: point masses
    # on a beam, a rank-1 nodal block on a frame (the pencil condensed onto
    # the equations with mass).
    m, nodes, _ = beam("plane", 400, 0.0, [(0, "dx dy"), (400, "dy")])
    res["beam 400 point masses"] = modal_dump(
        lambda: m.modal_analysis([(nodes[k], [800.0, 800.0, 0.0, 0.0, 0.0, 0.0]) for k in (100, 200, 300)]))
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9, nu=0.2)
    sec = m.add_section(sx=2.0, iz=0.5, iy=0.5, ix=0.5)
    grid = {(i, j): m.add_node(6.0 * i, 3.5 * j, 0.0) for i in range(17) for j in range(22)}
    for (i, j), a in grid.items():
        for b in (grid.get((i + 1, j)) if j else None, grid.get((i, j + 1))):
            if b:
                m.add_bar(a, b, sec, mat)
        if j == 0:
            m.support(a, "dx dy rz")
    g = [1.0, 0.4, 0.0, 0.0, 0.0, 2.0]
    rank1 = [[5e4 * a * b for b in g] for a in g]
    res["frame rank-1 block"] = modal_dump(lambda: m.modal_analysis_full([(grid[16, 21], rank1)]))
    # Without any mass: the refusals.
    m, nodes, _ = beam("plane", 4, None, [(0, "dx dy"), (4, "dy")])
    res["massless"] = modal_dump(m.modal_analysis)
    res["massless bare"] = {"omegas": listing(m.modal_frequencies)}

    # The benchmarks' own models, at their default sizes.
    import modal_eigsh
    import stability_frame

    frame, _ = modal_eigsh.build_tavo(40, 163)
    res["modal_eigsh frame"] = modal_dump(frame.modal_analysis)
    g = runpy.run_path(os.path.join(HERE, "modal_grillage.py"))
    res["modal_grillage"] = {"omegas": val(lambda: g["run_tavo"]("all")[1])}
    for dims in ((20, 20, 10), (12, 10, 7), (6, 5, 4)):
        res[f"stability_frame {dims}"] = {"lambda": listing(stability_frame.frame(*dims).buckling_loads)}
    with open(path, "wb") as f:
        pickle.dump(res, f)


if __name__ == "__main__":
    main(dump_all, __doc__)
