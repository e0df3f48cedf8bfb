"""No number that tavo reads or writes depends on the process locale: a deck,
the RESU tables, the report and a save point's JSON read and render the
same bytes under a comma-decimal LC_NUMERIC as under the C locale."""
import locale
import pathlib

import pytest

import tavo

DECK = pathlib.Path(__file__).resolve().parent.parent / "examples" / "three_span_viaduct.yaml"


def comma_locale():
    for name in ("de_DE.UTF-8", "fr_FR.UTF-8"):
        try:
            locale.setlocale(locale.LC_NUMERIC, name)
            return name
        except locale.Error:
            continue
    return None


def renders():
    r = tavo.solve_yaml(str(DECK))
    out = [r.table(fam).render() for fam in ("depla", "press", "contr")]
    report = tavo.Report("Viaduct")
    sec = tavo.Section("Reactions")
    sec.add_row(tavo.ReportRow("R", 1234.5678, "kN", "support 1"))
    report.add_section(sec)
    out += [report.render(), report.render_markdown()]

    m = tavo.Model("plane")
    mat = m.add_material(30e9)
    s = m.add_section(sx=0.5, ix=0.01, iy=0.04, iz=0.04)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(12.5, 0.0, 0.0)
    bar = m.add_bar(a, b, s, mat)
    m.support(a, "dx dy rz")
    loads = tavo.PhaseLoads()
    loads.bar_uniform(bar, wy=-1.25e4)
    t = tavo.Timeline()
    t.activate([bar], [a])
    t.charg(loads)
    t.sauver("S")
    out.append(m.solve_phasage(tavo.Concrete("ec2", 35.0, rh=70.0, material=mat), 28.0, t).snapshot_json("S"))
    return out


def test_reading_and_rendering_ignore_a_comma_decimal_locale():
    plain = renders()
    saved = locale.setlocale(locale.LC_NUMERIC)
    name = comma_locale()
    if name is None:
        pytest.skip("no comma-decimal locale installed")
    try:
        assert locale.localeconv()["decimal_point"] == ","
        assert renders() == plain
    finally:
        locale.setlocale(locale.LC_NUMERIC, saved)
