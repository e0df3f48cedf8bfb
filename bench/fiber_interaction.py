"""N-My-Mz interaction of a 10,000-fibre reinforced rectangle in 72
directions, against concreteproperties' biaxial bending diagram of the same
section and laws (EC2 parabola-rectangle concrete, elastic-plastic steel).

concreteproperties splits the section at the breakpoints of a piecewise-linear
law (its default 10 chords of the parabola here) and integrates exactly; the
fibres are a 100 x 100 grid plus the bars, directions run on the worker pool.
The moment difference reflects the chords, the bar holes (not cut from the
fibre grid) and the corner fibre centres standing inside the corners.

Run by hand: PYTHONPATH=build/py python bench/fiber_interaction.py
Prints both times, the ratio and the largest moment difference."""
import math
import time
import warnings

import tavo

B, H = 400.0, 600.0  # mm
FCD, FYD, ES = 20.0, 435.0, 200e3  # MPa
N_KN = 800.0  # axial compression
NY, NZ = 100, 100  # concrete fibres
CORNER, EDGE = 50.0, 45.0
BARS = [(x, y, 490.0) for x in (CORNER, B / 2, B - CORNER) for y in (EDGE, H - EDGE)] + [
    (x, H / 2, 314.0) for x in (CORNER, B - CORNER)
]
N_DIRS = 72


def fibres():
    # tavo axes: y_t = -(y - H/2), z_t = x - B/2 (m): alpha equals the
    # neutral-axis angle of concreteproperties, Mz = m_x and My = -m_y
    out = [
        (-(((i + 0.5) * H / NY) - H / 2) * 1e-3, (((j + 0.5) * B / NZ) - B / 2) * 1e-3, H / NY * B / NZ * 1e-6, 0)
        for i in range(NY)
        for j in range(NZ)
    ]
    out += [(-(y - H / 2) * 1e-3, (x - B / 2) * 1e-3, a * 1e-6, 1) for x, y, a in BARS]
    return out


def run_tavo(alphas):
    laws = [tavo.fiber_law_ec2_parabola_rectangle(30e6, FCD * 1e6), tavo.fiber_law_ec3_bilinear(ES * 1e6, FYD * 1e6)]
    fib = fibres()
    t0 = time.perf_counter()
    pts = tavo.fiber_interaction(fib, laws, -N_KN * 1e3, alphas)
    return time.perf_counter() - t0, [(p[4] * 1e-3, p[5] * 1e-3) for p in pts], len(fib)


def run_cp():
    from concreteproperties.concrete_section import ConcreteSection
    from concreteproperties.material import Concrete, SteelBar
    from concreteproperties.pre import add_bar
    import concreteproperties.stress_strain_profile as ssp
    from sectionproperties.pre.library import rectangular_section

    warnings.simplefilter("ignore")
    ult = ssp.EurocodeParabolicUltimate(FCD, 0.002, 0.0035, 2.0, n_points=10)
    svc = ssp.ConcreteServiceProfile(strains=list(ult.strains), stresses=list(ult.stresses), ultimate_strain=0.0035)
    conc = Concrete("concrete", 2.4e-6, svc, "lightgrey", ult, 0.0)
    steel = SteelBar("steel", 7.85e-6, ssp.SteelElasticPlastic(FYD, ES, 1.0), "grey")
    geom = rectangular_section(d=H, b=B, material=conc)
    for x, y, a in BARS:
        geom = add_bar(geom, area=a, material=steel, x=x, y=y, n=12)
    sec = ConcreteSection(geom)
    t0 = time.perf_counter()
    res = sec.biaxial_bending_diagram(n=N_KN * 1e3, n_points=N_DIRS, progress_bar=False)
    dt = time.perf_counter() - t0
    thetas = [r.theta for r in res.results[:-1]]
    return dt, thetas, [(r.m_x * 1e-6, -r.m_y * 1e-6) for r in res.results[:-1]]


def main():
    try:
        t_cp, thetas, m_cp = run_cp()
    except ImportError:
        thetas, t_cp, m_cp = [-math.pi + k * 2 * math.pi / N_DIRS for k in range(N_DIRS)], None, None
    t_tavo, m_tavo, n_fib = run_tavo(thetas)
    print(f"tavo fiber_interaction, {n_fib} fibres, {len(thetas)} directions: {t_tavo:.2f} s")
    if t_cp is None:
        print("concreteproperties not installed: no ratio")
        return
    print(f"concreteproperties biaxial_bending_diagram, same section: {t_cp:.2f} s")
    print(f"ratio concreteproperties / tavo: {t_cp / t_tavo:.2f}")
    worst = max(math.hypot(a[0] - b[0], a[1] - b[1]) / math.hypot(*b) for a, b in zip(m_tavo, m_cp))
    print(f"largest moment difference: {100 * worst:.2f} % of |M|")


if __name__ == "__main__":
    main()
