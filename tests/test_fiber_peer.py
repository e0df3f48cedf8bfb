"""Cross-check of the fibre section engine against concreteproperties on a
doubly reinforced rectangle with the same laws: EC2 parabola-rectangle
concrete without tension and elastic-perfectly-plastic steel.

concreteproperties integrates a piecewise-linear law exactly over polygons
(compression positive, N mm MPa); the fibres here are a fine grid in m, N, Pa
with the bar holes left out, so both agree within the grid's resolution."""
import math
import warnings

import pytest

import tavo

cp_pre = pytest.importorskip("concreteproperties.pre")
from concreteproperties.concrete_section import ConcreteSection  # noqa: E402
from concreteproperties.material import Concrete, SteelBar  # noqa: E402
import concreteproperties.stress_strain_profile as ssp  # noqa: E402
from sectionproperties.pre.library import rectangular_section  # noqa: E402

B, H = 300.0, 500.0  # mm
FCD, FYD, ES = 20.0, 435.0, 200e3  # MPa
BARS = [(50, 50, 600.0), (150, 50, 600.0), (250, 50, 600.0), (75, 450, 300.0), (225, 450, 300.0)]  # x, y, mm2


@pytest.fixture(scope="module")
def cp_section():
    warnings.simplefilter("ignore")
    ult = ssp.EurocodeParabolicUltimate(FCD, 0.002, 0.0035, 2.0, n_points=20)
    svc = ssp.ConcreteServiceProfile(strains=list(ult.strains), stresses=list(ult.stresses), ultimate_strain=0.0035)
    conc = Concrete("concrete", 2.4e-6, svc, "lightgrey", ult, 0.0)
    steel = SteelBar("steel", 7.85e-6, ssp.SteelElasticPlastic(FYD, ES, 1.0), "grey")
    geom = rectangular_section(d=H, b=B, material=conc)
    for x, y, a in BARS:
        geom = cp_pre.add_bar(geom, area=a, material=steel, x=x, y=y, n=24)
    return ConcreteSection(geom)


def fibres(ny, nz):
    """Tavo axes: y_t = -(y - H/2), z_t = x - B/2 (m), so that alpha equals the
    neutral-axis angle theta of concreteproperties, Mz = m_x and My = -m_y."""
    radius = [math.sqrt(a / math.pi) for _, _, a in BARS]
    out = []
    for i in range(ny):
        for j in range(nz):
            y = (i + 0.5) * H / ny
            x = (j + 0.5) * B / nz
            if any(math.hypot(x - bx, y - by) < r for (bx, by, _), r in zip(BARS, radius)):
                continue
            out.append((-(y - H / 2) * 1e-3, (x - B / 2) * 1e-3, H / ny * B / nz * 1e-6, 0))
    out += [(-(y - H / 2) * 1e-3, (x - B / 2) * 1e-3, a * 1e-6, 1) for x, y, a in BARS]
    return out


LAWS = [tavo.fiber_law_ec2_parabola_rectangle(30e6, FCD * 1e6), tavo.fiber_law_ec3_bilinear(ES * 1e6, FYD * 1e6)]


def test_moment_curvature_under_axial_compression(cp_section):
    mk = cp_section.moment_curvature_analysis(theta=0.0, n=300e3, kappa_inc=5e-7, progress_bar=False)
    # the last point is the failure search, beyond which the models part
    # (crushing drops the stress here, concreteproperties keeps the plateau)
    kappas, moments = mk.kappa[:-1], mk.m_x[:-1]
    assert len(kappas) > 8
    out = tavo.fiber_m_kappa(fibres(250, 60), LAWS, -300e3, [(0.0, k * 1e3) for k in kappas])
    m_max = max(abs(m) for m in moments) * 1e-6
    for k, m_cp, row in zip(kappas, moments, out):
        assert row[1] == k * 1e3
        assert row[3] == pytest.approx(-300e3, rel=1e-6)
        assert row[4] * 1e-3 == pytest.approx(m_cp * 1e-6, abs=1e-3 * m_max), k


@pytest.mark.parametrize("n_kn", [0.0, 1500.0])
def test_interaction_diagram(cp_section, n_kn):
    thetas = [0.0, math.pi / 4, math.pi / 2, 3 * math.pi / 4, math.pi, -math.pi / 3]
    pts = tavo.fiber_interaction(fibres(160, 96), LAWS, -n_kn * 1e3, thetas)
    for theta, p in zip(thetas, pts):
        r = cp_section.ultimate_bending_capacity(theta=theta, n=n_kn * 1e3)
        m_cp = (r.m_x * 1e-6, -r.m_y * 1e-6)  # kN m in tavo axes
        m_t = (p[4] * 1e-3, p[5] * 1e-3)
        err = math.hypot(m_t[0] - m_cp[0], m_t[1] - m_cp[1])
        assert err <= 0.01 * math.hypot(*m_cp), (theta, m_t, m_cp)
        assert p[3] == pytest.approx(-n_kn * 1e3, abs=2e3)
