"""Influence surface of a 100 x 40 grillage (4,141 deck nodes, 8,140 bars,
about 12,000 DOF): Model.influence_surface (one factor, the unit cases solved
in column blocks on the worker pool, one effect read per column) against the
baseline a script would write without it: the same 4,141 unit load cases as
load cases, Model.solve, and the ordinate read from each case. Full results of
every bar for 4,141 cases would not fit in memory, so the baseline runs in
batches of BATCH cases, one model per batch. Then wheel patterns placed on the
surface. Run by hand:

    python bench/influence_surface.py            # all cores
    taskset -c 0 python bench/influence_surface.py --no-baseline   # one core
"""
import sys
import time

import tavo

NX, NY, DX, DY = 100, 40, 0.5, 0.3
BATCH = 100
E, NU = 35e9, 0.2


def build(unit_nodes=()):
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=NU)
    girder = m.add_section(sx=0.6, ix=0.02, iy=0.05, iz=0.3)
    slab = m.add_section(sx=0.2, ix=0.004, iy=0.002, iz=0.05)
    rows = [[m.add_node(DX * i, DY * j, 0.0) for i in range(NX + 1)] for j in range(NY + 1)]
    for row in rows:
        for i in range(NX):
            m.add_bar(row[i], row[i + 1], girder, mat)
    for j in range(NY):
        for i in range(NX + 1):
            m.add_bar(rows[j][i], rows[j + 1][i], slab, mat)
    for j, row in enumerate(rows):
        m.support(row[0], "dz rx" if j == 0 else "dz")
        m.support(row[-1], "dz")
    flat = [n for row in rows for n in row]
    for k in unit_nodes:
        m.load_case().nodal_force(flat[k], fz=1.0)
    return m, rows


def timed(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


def main():
    m, rows = build()
    target = rows[NY // 2][NX // 2]
    mid_bar = (NY // 2) * NX + NX // 2  # girder bar ending at the target node
    n = (NX + 1) * (NY + 1)
    print(f"grillage {NX} x {NY}: {n} deck nodes")

    t_disp, s_disp = timed(lambda: m.influence_surface("displacement", rows, node=target))
    t_mom, s_mom = timed(lambda: m.influence_surface("bar_force", rows, bar=mid_bar, xi=1.0))
    print(f"influence_surface displacement: {t_disp:.2f} s")
    print(f"influence_surface bar moment:   {t_mom:.2f} s")

    if "--no-baseline" not in sys.argv:
        t_build = t_solve = t_read = 0.0
        ords = []
        for first in range(0, n, BATCH):
            batch = range(first, min(n, first + BATCH))
            dt, (mb, _) = timed(lambda: build(batch))
            t_build += dt
            dt, r = timed(mb.solve)
            t_solve += dt
            dt, o = timed(lambda: [r.bar_force_at(mid_bar, "My", 1.0, case=k) for k in range(len(batch))])
            t_read += dt
            ords += o
        base = t_solve + t_read
        print(f"baseline Model.solve of {n} unit cases in batches of {BATCH}: {t_solve:.2f} s, reading "
              f"ordinates {t_read:.2f} s (building the models {t_build:.2f} s)")
        print(f"ratio baseline / influence_surface (bar moment): {base / t_mom:.1f}x")
        flat = [(DX * i, DY * j) for j in range(NY + 1) for i in range(NX + 1)]
        worst = max(abs(s_mom.at(x, y) - o) for (x, y), o in zip(flat, ords))
        print(f"largest difference of the ordinates: {worst:.3e}")

    wheels = tavo.bc_truck_wheels()
    t_pp, pp = timed(lambda: s_mom.place_pattern(wheels))
    t_cv, cv = timed(lambda: s_mom.convoy(wheels))
    # every position with a wheel on a grid line in each direction
    print(f"place_pattern Bc, exact:            {t_pp * 1e3:.2f} ms -> {pp}")
    print(f"convoy Bc both ways, exact:         {t_cv * 1e3:.2f} ms -> {cv}")


if __name__ == "__main__":
    main()
