"""Thin-walled section properties against the finite-element peer
sectionproperties: the values side by side and the time of both, for open,
single-cell and multi-cell sections up to a 200-branch multi-cell deck.

Run by hand: PYTHONPATH=build/py python bench/thinwall_sectionproperties.py
(sectionproperties must be installed; tavo is timed alone without it)."""
import math
import time

import tavo


def i_section(b=0.4, h=1.0, tf=0.03, tw=0.015):
    nodes = [(-b / 2, -h / 2), (0, -h / 2), (b / 2, -h / 2), (-b / 2, h / 2), (0, h / 2), (b / 2, h / 2)]
    return dict(nodes=nodes, branches=[(0, 1, tf), (1, 2, tf), (3, 4, tf), (4, 5, tf), (1, 4, tw)],
                cells=[])


def channel(b=0.3, h=0.8, t=0.012):
    nodes = [(b, h / 2), (0, h / 2), (0, -h / 2), (b, -h / 2)]
    return dict(nodes=nodes, branches=[(0, 1, t), (1, 2, t), (2, 3, t)], cells=[])


def box(b=2.0, h=1.0, tf=0.04, tl=0.02, tr=0.03):
    nodes = [(0, 0), (b, 0), (b, h), (0, h)]
    return dict(nodes=nodes, branches=[(0, 1, tf), (1, 2, tr), (2, 3, tf), (3, 0, tl)],
                cells=[[(0, 1), (1, 1), (2, 1), (3, 1)]])


def deck(ncell=6, k=12, m=6, width=4.0, height=2.5, cant=3.0, nc=10):
    """Multi-cell deck: ncell cells, flanges cut into k walls, webs into m,
    cantilevers of nc walls on both sides; 2*ncell*k + (ncell+1)*m + 2*nc branches."""
    nodes, branches, cells = [], [], []

    def node(y, z):
        nodes.append((y, z))
        return len(nodes) - 1

    nb = ncell * k
    bottom = [node(i * width / k, 0.0) for i in range(nb + 1)]
    top = [node(i * width / k, height) for i in range(nb + 1)]
    bot_br = [len(branches) + i for i in range(nb)]
    branches += [(bottom[i], bottom[i + 1], 0.22) for i in range(nb)]
    top_br = [len(branches) + i for i in range(nb)]
    branches += [(top[i], top[i + 1], 0.25) for i in range(nb)]
    webs = []
    for w in range(ncell + 1):
        col = [bottom[w * k]] + [node(w * width, height * j / m) for j in range(1, m)] + [top[w * k]]
        webs.append([len(branches) + j for j in range(m)])
        branches += [(col[j], col[j + 1], 0.4 if w in (0, ncell) else 0.3) for j in range(m)]
    for side, anchor in ((-1, top[0]), (1, top[-1])):
        prev = anchor
        y0 = nodes[anchor][0]
        for j in range(1, nc + 1):
            nxt = node(y0 + side * cant * j / nc, height - 0.02 * j)
            branches.append((prev, nxt, 0.25))
            prev = nxt
    for c in range(ncell):
        edges = [(bot_br[c * k + i], 1) for i in range(k)]
        edges += [(b, 1) for b in webs[c + 1]]
        edges += [(top_br[c * k + i], -1) for i in reversed(range(k))]
        edges += [(b, -1) for b in reversed(webs[c])]
        cells.append(edges)
    return dict(nodes=nodes, branches=branches, cells=cells)


def build(sec):
    s = tavo.ThinWallSection()
    for y, z in sec["nodes"]:
        s.add_node(y, z)
    for a, b, t in sec["branches"]:
        s.add_branch(a, b, t)
    for c in sec["cells"]:
        s.add_cell(c)
    return s


def time_tavo(sec, reps=2000):
    s = build(sec)
    s.compute()
    samples = []
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(reps):
            p = s.compute()
        samples.append((time.perf_counter() - t0) / reps)
    return p, min(samples)


def time_peer(sec):
    from shapely.geometry import Polygon
    from shapely.ops import unary_union
    from sectionproperties.analysis.section import Section
    from sectionproperties.pre.geometry import Geometry

    t0 = time.perf_counter()
    plates = []
    for a, b, t in sec["branches"]:
        (y1, z1), (y2, z2) = sec["nodes"][a], sec["nodes"][b]
        length = math.hypot(y2 - y1, z2 - z1)
        ny, nz = -(z2 - z1) / length * t / 2, (y2 - y1) / length * t / 2
        plates.append(Polygon([(y1 - ny, z1 - nz), (y2 - ny, z2 - nz), (y2 + ny, z2 + nz),
                               (y1 + ny, z1 + nz)]))
    # Collinear joints of the wall plates only slow the mesher down.
    geom = Geometry(geom=unary_union(plates).simplify(1e-6))
    geom.create_mesh(mesh_sizes=[max(t for *_, t in sec["branches"]) ** 2])
    ana = Section(geometry=geom)
    ana.calculate_geometric_properties()
    ana.calculate_warping_properties()
    elapsed = time.perf_counter() - t0
    ixx, iyy, _ = ana.get_ic()
    x_sc, y_sc = ana.get_sc()
    a_sx, a_sy = ana.get_as()
    return dict(area=ana.get_area(), iy=ixx, iz=iyy, j=ana.get_j(), sc=(x_sc, y_sc),
                i_w=ana.get_gamma(), a_sy=a_sx, a_sz=a_sy), elapsed


def main():
    try:
        import sectionproperties  # noqa: F401
        have_peer = True
    except ImportError:
        have_peer = False
        print("sectionproperties not installed: tavo timings only")
    cases = [("I-section", i_section()), ("channel", channel()), ("unequal box", box()),
             ("3-cell deck", deck(ncell=3, k=2, m=1, nc=1)), ("200-branch deck", deck())]
    print(f"{'section':16} {'branches':>8} {'tavo us':>9} {'peer s':>8} {'ratio':>9}")
    rows = []
    for name, sec in cases:
        p, t_tavo = time_tavo(sec, reps=200 if len(sec["branches"]) > 50 else 2000)
        if have_peer:
            ref, t_peer = time_peer(sec)
            print(f"{name:16} {len(sec['branches']):8d} {t_tavo * 1e6:9.1f} {t_peer:8.3f} "
                  f"{t_peer / t_tavo:9.0f}")
            rows.append((name, p, ref))
        else:
            print(f"{name:16} {len(sec['branches']):8d} {t_tavo * 1e6:9.1f}")
    if not have_peer:
        return
    print("\nvalues (tavo mid-line strips / peer solid plates, relative difference):")
    for name, p, ref in rows:
        sc = (p.centroid[0] + p.shear_centre[0], p.centroid[1] + p.shear_centre[1])
        pairs = [("area", p.area, ref["area"]), ("iy", p.iy, ref["iy"]), ("iz", p.iz, ref["iz"]),
                 ("j", p.j, ref["j"]), ("i_w", p.warping_constant, ref["i_w"]),
                 ("a_sy", p.a_sy, ref["a_sy"]), ("a_sz", p.a_sz, ref["a_sz"])]
        text = "  ".join(f"{k} {100 * (a / b - 1):+.1f}%" for k, a, b in pairs)
        print(f"  {name:16} {text}  shear centre ({sc[0]:.4f}, {sc[1]:.4f}) vs "
              f"({ref['sc'][0]:.4f}, {ref['sc'][1]:.4f})")


if __name__ == "__main__":
    main()
