"""Linear buckling of a 3D Warren truss bridge whose members are pinned at
both ends: drawn one bar per member (its released bars' rotations and
bending modes unknowns of the pencil) against the same truss with every
member cut into two bars (released at the joints), and against scipy's
eigsh on that cut truss's pencil assembled here in numpy (two cubic bars a
member, each member's end rotations its own).

The bridge: two Warren trusses 4.5 m deep, 5 m panels, 6 m apart; floor
beams at the bottom joints, struts at the top ones, one bracing diagonal a
panel in the deck plane, in the top plane and across the section; 13 panels
- 2 members a panel. The joints are held against rotation (no bar holds
them); bearings at the four bottom corners; a vertical load on every bottom
joint. Its lowest multipliers are those of the top chords near mid-span,
pairs of equal loads a few parts in 1e5 apart: a dense cluster.

Interleaved, several repetitions; median (min, max) of each, warm (the
first round apart); the ratios one bar / cut in two and eigsh / cut in two;
the first multipliers of each. tavo's times include the static solve of
the reference case and the assembly; eigsh's its solve alone, its matrices
ready and its shift (a share of its first multiplier, the faster of two)
given. Run by hand:

    PYTHONPATH=build/py python bench/truss_buckling.py [reps] [panels ...]
"""
import math
import statistics
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import tavo

E, NU, RHO = 2.1e11, 0.3, 7850.0
G = E / (2 * (1 + NU))
PANEL, DEPTH, WIDTH, LOAD = 5.0, 4.5, 6.0, 1e5
SECTIONS = {
    "chord": dict(sx=1.2e-2, iy=2.0e-4, iz=1.5e-4, ix=1e-5),
    "diagonal": dict(sx=6e-3, iy=6e-5, iz=5e-5, ix=3e-6),
    "beam": dict(sx=1.0e-2, iy=3e-4, iz=2e-5, ix=1e-5),
    "brace": dict(sx=2e-3, iy=4e-6, iz=4e-6, ix=1e-6),
}


def members(panels):
    """(origin, extremity, section name) of every member."""
    out = []
    for y in (0.0, WIDTH):
        bottom = [(PANEL * i, y, 0.0) for i in range(panels + 1)]
        top = [(PANEL * i + PANEL / 2, y, DEPTH) for i in range(panels)]
        out += [(bottom[i], bottom[i + 1], "chord") for i in range(panels)]
        out += [(top[i], top[i + 1], "chord") for i in range(panels - 1)]
        for i in range(panels):
            out += [(bottom[i], top[i], "diagonal"), (top[i], bottom[i + 1], "diagonal")]
    for i in range(panels + 1):
        out.append(((PANEL * i, 0.0, 0.0), (PANEL * i, WIDTH, 0.0), "beam"))
    for i in range(panels):
        x = PANEL * i + PANEL / 2
        out.append(((x, 0.0, DEPTH), (x, WIDTH, DEPTH), "beam"))
        out.append(((PANEL * i, 0.0, 0.0), (PANEL * (i + 1), WIDTH, 0.0), "brace"))
        side = WIDTH if i % 2 else 0.0
        out.append(((PANEL * i, side, 0.0), (x, WIDTH - side, DEPTH), "brace"))
    for i in range(panels - 1):
        a = (PANEL * i + PANEL / 2, 0.0 if i % 2 == 0 else WIDTH, DEPTH)
        b = (PANEL * (i + 1) + PANEL / 2, WIDTH if i % 2 == 0 else 0.0, DEPTH)
        out.append((a, b, "brace"))
    return out


def bearings(panels):
    """Translations held at the bottom corners: a pin, and rollers that
    leave the truss free to expand but hold its rigid motions."""
    span = PANEL * panels
    return {(0.0, 0.0, 0.0): "dx dy dz", (0.0, WIDTH, 0.0): "dx dz", (span, 0.0, 0.0): "dy dz", (span, WIDTH, 0.0): "dz"}


def truss(panels, per):
    """The tavo model, every member drawn as `per` bars released about both
    bending axes at the joints. (model, bar ids, member of each bar)."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = {k: m.add_section(**v) for k, v in SECTIONS.items()}
    joints = {}

    def joint(p):
        if p not in joints:
            joints[p] = m.add_node(*p)
        return joints[p]

    bars, member_of = [], []
    for j, (p, q, s) in enumerate(members(panels)):
        chain = [joint(p)] + [m.add_node(*[p[c] + (q[c] - p[c]) * k / per for c in range(3)])
                              for k in range(1, per)] + [joint(q)]
        for k in range(per):
            kw = {}
            if k == 0:
                kw.update(ry_or=True, rz_or=True)
            if k == per - 1:
                kw.update(ry_ex=True, rz_ex=True)
            bars.append(m.add_bar(chain[k], chain[k + 1], sec[s], mat, **kw))
            member_of.append(j)
    held = bearings(panels)
    for p, n in joints.items():
        m.support(n, ("rx ry rz " + held.get(p, "")).strip())
    lc = m.load_case("deck")
    for p, n in joints.items():
        if p[2] == 0.0:
            lc.nodal_force(n, fz=-LOAD)
    return m, bars, member_of


def local_axes(p, q):
    """ex along the chord, ez in the vertical plane through it pointing up
    (no member here is vertical), ey = ez x ex."""
    ex = np.subtract(q, p) / np.linalg.norm(np.subtract(q, p))
    ez = np.array([0.0, 0.0, 1.0]) - ex[2] * ex
    ez /= np.linalg.norm(ez)
    return ex, np.cross(ez, ex), ez


def frame_matrices(s, length, n):
    """The Euler-Bernoulli bar's stiffness and geometric stiffness (axial
    force n, tension positive), local axes (u, v, w, rx, ry, rz at each end)."""
    k, g = np.zeros((12, 12)), np.zeros((12, 12))
    L = length
    for a, b, c in ((0, 6, E * s["sx"] / L), (3, 9, G * s["ix"] / L)):
        k[np.ix_([a, b], [a, b])] += c * np.array([[1, -1], [-1, 1]])
    for dofs, ei, sgn in (([1, 5, 7, 11], E * s["iz"], 1.0), ([2, 4, 8, 10], E * s["iy"], -1.0)):
        kb = ei / L**3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                   [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
        gb = n / (30 * L) * np.array([[36, 3 * L, -36, 3 * L], [3 * L, 4 * L * L, -3 * L, -L * L],
                                      [-36, -3 * L, 36, -3 * L], [3 * L, -L * L, -3 * L, 4 * L * L]])
        t = np.diag([1.0, sgn, 1.0, sgn])
        k[np.ix_(dofs, dofs)] += t @ kb @ t
        g[np.ix_(dofs, dofs)] += t @ gb @ t
    return k, g


def cut_pencil(panels, forces):
    """K and KG (compression positive) of the truss with every member two
    cubic bars: the joints' translations, each member's mid-span node (six
    DOFs in its own axes) and its end rotations about its local y and z
    (pinned there), `forces` the axial force of each half (tension
    positive, member by member)."""
    mem = members(panels)
    held = bearings(panels)
    index = {}

    def dof(key):
        if key not in index:
            index[key] = len(index)
        return index[key]

    rows, cols, kv, gv = [], [], [], []
    for j, (p, q, s) in enumerate(mem):
        ex, ey, ez = local_axes(p, q)
        r = np.array([ex, ey, ez])
        half = np.linalg.norm(np.subtract(q, p)) / 2
        mid = [dof(("mid", j, c)) for c in range(6)]
        for h, (end, rot) in enumerate(((p, 0), (q, 1))):
            k, g = frame_matrices(SECTIONS[s], half, forces[j][h])
            # The end at the joint: its translations the joint's (global),
            # its twist held by the joint, its turns about y and z its own.
            trans = [None if c in held.get(end, "") else dof(("joint", end, c)) for c in ("dx", "dy", "dz")]
            own = [None, dof(("end", j, rot, 1)), dof(("end", j, rot, 2))]
            j_end, m_end = (0, 6) if h == 0 else (6, 0)  # this half's joint end, its mid-span end
            t = np.zeros((12, 12))
            t[j_end:j_end + 3, j_end:j_end + 3] = r  # local = R global
            t[j_end + 3:j_end + 6, j_end + 3:j_end + 6] = np.eye(3)
            t[m_end:m_end + 6, m_end:m_end + 6] = np.eye(6)
            eq = [None] * 12
            eq[j_end:j_end + 3] = trans
            eq[j_end + 3:j_end + 6] = own
            eq[m_end:m_end + 6] = mid
            kt, gt = t.T @ k @ t, t.T @ g @ t
            live = [i for i in range(12) if eq[i] is not None]
            for a in live:
                for b in live:
                    rows.append(eq[a])
                    cols.append(eq[b])
                    kv.append(kt[a, b])
                    gv.append(-gt[a, b])
    n = len(index)
    kk = sp.csc_matrix((kv, (rows, cols)), shape=(n, n))
    kg = sp.csc_matrix((gv, (rows, cols)), shape=(n, n))
    return kk, kg


def spread(times):
    return f"{statistics.median(times):7.3f} s ({min(times):.3f}, {max(times):.3f})"


def run(panels, reps):
    one, _, _ = truss(panels, 1)
    cut, bars, member_of = truss(panels, 2)
    r = cut.solve()
    forces = {}
    for b, j in zip(bars, member_of):
        forces.setdefault(j, []).append(r.bar_force_at(b, "N", 0.5))
    kk, kg = cut_pencil(panels, forces)
    n_members = len(members(panels))
    times = {"one bar": [], "cut in two": [], "eigsh": []}
    firsts = {}

    def eigsh(share):
        t = time.perf_counter()
        mu = sla.eigsh(kk, k=24, M=kg, sigma=share * firsts["cut in two"], mode="buckling",
                       return_eigenvectors=False)
        firsts["eigsh"] = float(np.min(mu[mu > 0]))
        return time.perf_counter() - t

    best = None
    for rep in range(reps + 1):
        for label, m in (("one bar", one), ("cut in two", cut)):
            t = time.perf_counter()
            lam = m.buckling_loads()
            dt = time.perf_counter() - t
            firsts[label] = lam[0]
            if rep:
                times[label].append(dt)
        if best is None:
            # The cold round picks eigsh's faster shift, a share of the first
            # multiplier: half of it, or close under it.
            best = min((0.5, 0.95), key=eigsh)
        else:
            times["eigsh"].append(eigsh(best))
    cut_median = statistics.median(times["cut in two"])
    print(f"{panels} panels, {n_members} members ({kk.shape[0]} equations in the numpy pencil):")
    for label in ("one bar", "cut in two", "eigsh"):
        ratio = statistics.median(times[label]) / cut_median
        extra = f" (shift {best} of the first)" if label == "eigsh" else ""
        print(f"  {label:11s} {spread(times[label])}  x{ratio:5.2f} of cut in two   first {firsts[label]:.12g}{extra}")


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    sizes = [int(a) for a in sys.argv[2:]] or [20, 50, 100, 200, 250]
    for panels in sizes:
        run(panels, reps)


if __name__ == "__main__":
    main()
