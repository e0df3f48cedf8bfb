// The passage of time: creep and shrinkage of the active concrete as
// imposed-strain pseudo-loads (one_shot, volterra or kelvin_chain kernel),
// then the deferred losses of the live tendons, then the clock.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "internal.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;
using namespace detail;

namespace {

// N, My, Mz at xi of the bar's end forces and span loads, with the total of
// its concentrated forces spread evenly: without the kinked moment and the
// axial step of those forces, which point_force_pieces adds.
std::array<double, 3> smooth_forces(const BarState& b, double xi) {
  const auto& f = b.f_local;
  const auto& s = b.span_load;
  const double l = b.length;
  double n = f[6] * xi - f[0] * (1 - xi);
  if (s[0][1] != 0 || s[0][2] != 0) n -= l * ((xi * xi * xi - xi) * s[0][2] / 3 + (xi * xi - xi) * s[0][1] / 2);
  const double m1 = (xi * xi * xi - xi) / 6 - (xi * xi - xi) / 4;
  const double m2 = (xi * xi * xi * xi - xi) / 12 - (xi * xi - xi) / 6;
  double my = -(f[2] + f[8]) * l * xi * (1 - xi) / 2 + f[10] * xi - f[4] * (1 - xi);
  if (s[2][1] != 0 || s[2][2] != 0) my -= l * l * (m1 * s[2][1] + m2 * s[2][2]);
  double mz = (f[1] + f[7]) * l * xi * (1 - xi) / 2 + f[11] * xi - f[5] * (1 - xi);
  if (s[1][1] != 0 || s[1][2] != 0) mz += l * l * (m1 * s[1][1] + m2 * s[1][2]);
  for (const SpanPointForce& p : b.point_forces) {
    // Without its kink and step a concentrated force leaves a smooth
    // field: the straight lines of the end forces less the even spread of
    // its total, and its axial share along the straight line.
    n += p.f[0] * xi;
    my -= p.f[2] * l * xi * (1 - xi) / 2;
    mz += p.f[1] * l * xi * (1 - xi) / 2;
  }
  return {n, my, mz};
}

// The creep strain (eps_x, 0, kappa_y, kappa_z) of the forces against the
// rigidities; a zero rigidity carries nothing and creeps nothing.
Strain4 creep_strain(const std::array<double, 3>& nm, const BarRigidity& rig, double r, double dphi) {
  return Strain4{rig.ea != 0 ? nm[0] * r * dphi / rig.ea : 0.0, 0.0,
                 rig.eiy != 0 ? -nm[1] * r * dphi / rig.eiy : 0.0, rig.eiz != 0 ? nm[2] * r * dphi / rig.eiz : 0.0};
}

// The mean axial stress at mid-length of a bar's end forces (the straight
// line between its end axial forces), MPa, compression positive.
double mid_axial_stress(const std::array<double, 12>& f, double area) {
  return area > 0 ? -(f[6] - f[0]) / 2 / area / kPaPerMPa : 0.0;
}

// The factor of the law's creep options at that stress, loaded at
// `loaded_age`, for a law whose creep depends on the stress.
double step_creep_factor(const TimeDependentConcrete& law, const std::array<double, 12>& total,
                         const BarRigidity& rig, double loaded_age) {
  return hereditary::creep_stress_factor(law, mid_axial_stress(total, rig.area), loaded_age);
}

// The polynomial of the given degree (1 or 2) nearest in the mean square to
// a strain along [lo, hi] of a varying section, as its values at lo,
// mid-stretch and hi. It keeps the strain's mean and first moment over the
// stretch, which are all that the bar's end rotations and axial slip take
// from it, integrated along the section as the element integrates its
// flexibility, so a varying section moves its nodes as under the exact field
// N / (E A), M / (E I).
std::array<Strain4, 3> nearest_polynomial(const SectionKind& kind, double lo, double hi, int degree,
                                          const auto& strain) {
  std::array<Strain4, 3> c{};  // Legendre coefficients, degrees 0 to 2
  integrate_along(kind, lo, hi, [&](double xi, double w) {
    const double s = 2 * (xi - lo) / (hi - lo) - 1, share = w / (hi - lo);
    const double p[3] = {1.0, s, (3 * s * s - 1) / 2};
    const Strain4 e = strain(xi);
    for (int k = 0; k <= degree; ++k)
      for (int q = 0; q < 4; ++q) c[k][q] += (2 * k + 1) * share * e[q] * p[k];
  });
  std::array<Strain4, 3> v{};
  for (int q = 0; q < 4; ++q) {
    v[0][q] = c[0][q] - c[1][q] + c[2][q];
    v[1][q] = c[0][q] - c[2][q] / 2;
    v[2][q] = c[0][q] + c[1][q] + c[2][q];
  }
  return v;
}

// eps_x, kappa_x, kappa_y, kappa_z at xi = 0, 0.5, 1 of the bar's smooth
// forces (smooth_forces). On a constant section they are the strains at the
// three stations; on a varying one the parabola nearest to the strain as
// the section's rigidity shapes it along the bar.
std::array<double, 12> station_strains(const BarState& b, const BarRigidity& rig, double r, double dphi,
                                       double deps) {
  std::array<Strain4, 3> v;
  if (!rig.varying) {
    const double xis[3] = {0.0, 0.5, 1.0};
    for (int k = 0; k < 3; ++k) v[k] = creep_strain(smooth_forces(b, xis[k]), rig, r, dphi);
  } else {
    v = nearest_polynomial(*rig.varying, 0.0, 1.0, 2, [&](double xi) {
      return creep_strain(smooth_forces(b, xi), rigidity_at(rig, xi), r, dphi);
    });
  }
  std::array<double, 12> out{};
  for (int k = 0; k < 3; ++k) {
    out[4 * k] = v[k][0] - deps;
    out[4 * k + 1] = 0.0;
    out[4 * k + 2] = v[k][2];
    out[4 * k + 3] = v[k][3];
  }
  return out;
}

// The rest of each concentrated force inside the bar: its simply supported
// moment, a triangle peaking at the force, and the step of the axial force
// past it, as linear strains on either side of the force. With the parabola
// of the stations the strains follow the forces exactly (on a varying
// section, the nearest straight lines to them).
void point_force_pieces(std::vector<Load>& out, const BarState& b, const BarRigidity& rig, double r,
                        double dphi) {
  const auto piece = [&](double x1, double x2, const auto& strain) {
    if (!(x2 > x1)) return;
    Strain4 e1, e2;
    if (!rig.varying) {
      e1 = strain(x1, rig);
      e2 = strain(x2, rig);
    } else {
      const auto v =
          nearest_polynomial(*rig.varying, x1, x2, 1, [&](double xi) { return strain(xi, rigidity_at(rig, xi)); });
      e1 = v[0];
      e2 = v[2];
    }
    bool zero = true;
    for (int c = 0; c < 4; ++c)
      if (!(e1[c] == 0.0 && e2[c] == 0.0)) zero = false;
    if (!zero) out.push_back(ImposedStrainLinear{b.bar, x1, x2, e1, e2});
  };
  for (const SpanPointForce& p : b.point_forces) {
    const double a = p.xi;
    const double peak = a * (1 - a) * b.length;  // moment under a unit force
    // The triangle rises from the origin to the force, then falls to the
    // extremity; the axial force steps by -f[0] past the force.
    piece(0.0, a, [&](double xi, const BarRigidity& k) {
      const double t = xi == a ? 1.0 : xi / a;
      return creep_strain({0.0, p.f[2] * peak * t, -p.f[1] * peak * t}, k, r, dphi);
    });
    piece(a, 1.0, [&](double xi, const BarRigidity& k) {
      const double t = xi == a ? 1.0 : (1 - xi) / (1 - a);
      return creep_strain({-p.f[0], p.f[2] * peak * t, -p.f[1] * peak * t}, k, r, dphi);
    });
  }
}

std::optional<Load> strain_load(Id bar, const std::array<double, 12>& v) {
  if (all_zero(v)) return std::nullopt;
  ImposedStrainParabolic l;
  l.bar = bar;
  for (int c = 0; c < 4; ++c) {
    l.e0[c] = v[c];
    l.emid[c] = v[4 + c];
    l.e1[c] = v[8 + c];
  }
  return Load{l};
}

bool covered(const PhasingState& st, std::size_t j) {
  return law_covers(*st.law, st.model->bars[j]);
}

double kernel_phi(const PhasingState& st, double t, double tk) {
  if (const auto* k = std::get_if<hereditary::KelvinChainKernel>(&st.kernel))
    return hereditary::kelvin_compliance_increment(k->fit, t, tk);
  return hereditary::creep_coefficient(*st.law, t, tk);
}

// Runs `per_bar(j)` for every model bar on the worker pool and lists the
// loads in bar order, whatever the split.
template <class F>
std::vector<Load> per_bar_loads(std::size_t n, std::size_t grain, F per_bar) {
  std::vector<std::vector<Load>> slots(n);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t j = r.begin(); j != r.end(); ++j) slots[j] = per_bar(j);
    });
  });
  std::vector<Load> loads;
  for (auto& s : slots)
    for (Load& l : s) loads.push_back(std::move(l));
  return loads;
}

// A change of a bar's end forces within the accuracy of the solves that
// produced it is no change. A solved increment carries noise in proportion
// to the whole structure's forces (a creep increment of a long continuous
// girder that should leave its forces alone moves them by some 1e-11 of the
// largest force at every Date), so a force (N, Ty, Tz) is measured against
// the structure's largest force and a moment against its largest moment,
// and against the bar's own forces as well, so that a lightly loaded member
// keeps every change that matters to it. Recording noise as steps would grow
// every history at every Date while the forces stay put. Nothing is lost:
// the change stays pending against the last recorded forces and joins the
// step in which the bar's forces really move, so its creep is at most
// misdated, by less than the solves resolve.
constexpr double kStructureNoise = 1e-9;
constexpr double kBarNoise = 1e-6;

// The largest end force and end moment of the given end forces.
std::array<double, 2> force_scale(const std::array<double, 12>& f) {
  std::array<double, 2> s{};
  for (int c = 0; c < 12; ++c) s[(c % 6) / 3] = std::max(s[(c % 6) / 3], std::abs(f[c]));
  return s;
}

bool forces_changed(const std::array<double, 12>& f, const std::array<double, 12>& last,
                    const std::array<double, 2>& structure) {
  const auto now = force_scale(f), before = force_scale(last);
  for (int c = 0; c < 12; ++c) {
    const int g = (c % 6) / 3;
    const double tol = std::min(kStructureNoise * structure[g], kBarNoise * std::max(now[g], before[g]));
    if (!(std::abs(f[c] - last[c]) <= tol)) return true;  // a NaN changes
  }
  return false;
}

double age_shift(const PhasingState& st, Id bar);

// Records the change of every bar's end forces since its last step as a
// step loaded at the old clock, with the factor of the law's creep options
// at the stress the step leaves the bar in.
void history_step(const PhasingState& st, HereditaryState& h, const CaseState& acc, double t_old) {
  if (h.last_points.size() < h.history.size()) h.last_points.resize(h.history.size());
  std::array<double, 2> structure{};
  for (const BarState& b : acc.bar_forces) {
    const auto s = force_scale(b.f_local);
    structure = {std::max(structure[0], s[0]), std::max(structure[1], s[1])};
  }
  for (std::size_t i = 0; i < acc.bar_forces.size() && i < h.history.size(); ++i) {
    const auto& f = acc.bar_forces[i].f_local;
    auto& last = h.last_forces[i];
    // The change of the concentrated forces inside the bar.
    std::vector<SpanPointForce> dpoints = acc.bar_forces[i].point_forces;
    add_point_forces(dpoints, h.last_points[i], -1.0);
    if (dpoints.empty() && !forces_changed(f, last, structure)) continue;
    ForceStep s;
    for (int c = 0; c < 12; ++c) s.df[c] = f[c] - last[c];
    s.date = t_old;
    s.dpoints = std::move(dpoints);
    if (hereditary::stress_dependent_creep(*st.law) && i < st.model->bars.size())
      s.creep_factor = step_creep_factor(*st.law, f, bar_section_state(st, i), t_old - age_shift(st, st.model->bars[i].id));
    h.history[i].push_back(std::move(s));
    last = f;
    h.last_points[i] = acc.bar_forces[i].point_forces;
    if (h.step_dates.empty() || !(h.step_dates.back() == t_old)) h.step_dates.push_back(t_old);
  }
}

// The creep-function increments kernel_phi(t, d) - kernel_phi(t_old, d) of
// the steps loaded at the dates d of the history, on the concrete clock of
// bars cast `shift` days after the run's start (age_shift): the kernel reads
// ages, so every date moves back by the shift. All bars load their steps at
// the clocks of the earlier Dates, so each date is evaluated once per Date
// and clock instead of once per step.
class StepWeights {
 public:
  StepWeights(const PhasingState& st, const std::vector<double>& dates, double t_old, double t, double shift)
      : st_(st), dates_(dates), t_old_(t_old - shift), t_(t - shift), shift_(shift) {
    w_.reserve(dates.size());
    for (double d : dates) w_.push_back(direct(d));
  }

  // The increment of a step loaded at `date`; `cursor` walks the dates along
  // one ascending list of steps (a date off the list is evaluated as such).
  double at(double date, std::size_t& cursor) const {
    while (cursor < dates_.size() && dates_[cursor] < date) ++cursor;
    return cursor < dates_.size() && dates_[cursor] == date ? w_[cursor] : direct(date);
  }

 private:
  double direct(double d) const {
    const double age = d - shift_;
    return kernel_phi(st_, t_, age) - kernel_phi(st_, t_old_, age);
  }

  const PhasingState& st_;
  const std::vector<double>& dates_;
  double t_old_, t_, shift_;  // the interval as ages
  std::vector<double> w_;
};

// How many days a bar's concrete clock lags the calendar: a bar cast at
// date d is at date t as old as a bar cast at the run's start t0 is at
// t - (d - t0). Creep and shrinkage read that age, so a segment cast years
// into the erection creeps and shrinks as young concrete. 0 for the bars
// cast at the start (and those without a clock), whose ages are the dates.
double age_shift(const PhasingState& st, Id bar) {
  auto c = st.ev.bar_t0.find(bar);
  return c != st.ev.bar_t0.end() ? c->second - st.t0_start : 0.0;
}

// A Date's interval [t_old, t] on the concrete clock of one casting: the
// free shrinkage over it and, under a hereditary kernel, the creep weights
// of the recorded steps.
struct AgeClock {
  double deps = 0.0;
  std::optional<StepWeights> weights;
};

// The clocks of the active bars over one Date, keyed by their shift, built
// before the parallel per-bar step reads them. The start's clock keeps the
// run's shrinkage increment `deps` (from shr_prev), the others read the law
// at their own ages.
class AgeClocks {
 public:
  AgeClocks(const PhasingState& st, double t_old, double t, double deps, const std::vector<double>* step_dates) {
    const auto add = [&](double shift) {
      auto [it, fresh] = clocks_.try_emplace(shift);
      if (!fresh) return;
      it->second.deps = shift == 0.0 ? deps
                                     : hereditary::shrinkage(*st.law, t - shift) -
                                           hereditary::shrinkage(*st.law, t_old - shift);
      if (step_dates) it->second.weights.emplace(st, *step_dates, t_old, t, shift);
    };
    add(0.0);
    for (Id id : st.ev.active_bars) add(age_shift(st, id));
  }

  // The clock of an active bar (or of the start).
  const AgeClock& at(double shift) const { return clocks_.at(shift); }

 private:
  std::map<double, AgeClock> clocks_;
};

// The concentrated forces of a bar's steps, each weighted by its own creep
// increment: they creep as one set of forces.
std::vector<SpanPointForce> weighted_kinks(const std::vector<ForceStep>& steps, const StepWeights& w) {
  std::vector<SpanPointForce> out;
  std::size_t cursor = 0;
  for (const ForceStep& s : steps) {
    if (s.dpoints.empty()) continue;
    const double dphi = w.at(s.date, cursor) * s.creep_factor;
    if (dphi != 0.0) add_point_forces(out, s.dpoints, dphi);
  }
  return out;
}

// Advances the Kelvin internal variables over [t_old, t]; per bar the change
// of the creep-weighted end forces, which is the hereditary sum of the bar's
// steps over the interval with the fitted creep function. The folded steps
// leave the history, but for those whose concentrated forces still have to
// creep as kinks: a bar's state stays a few variables however long the run.
std::vector<std::array<double, 12>> rate_bank_step(const PhasingState& st, HereditaryState& h,
                                                   const hereditary::KelvinChainFit& fit, double t_old, double t) {
  KelvinRateBank& bank = *h.rate_bank;
  std::vector<std::array<double, 12>> out(h.history.size(), std::array<double, 12>{});
  std::vector<double> decay(fit.taus.size());
  for (std::size_t j = 0; j < fit.taus.size(); ++j) decay[j] = std::exp(-(t - t_old) / fit.taus[j]);
  std::optional<double> a_age;  // the loading age of the coefficient row `a`
  std::vector<double> a;
  for (std::size_t i = 0; i < h.history.size(); ++i) {
    auto& targets = bank.targets[i];
    auto& steps = h.history[i];
    // The decays depend on durations only; the coefficients on the age at
    // loading, counted from the bar's own casting.
    const double shift = i < st.model->bars.size() ? age_shift(st, st.model->bars[i].id) : 0.0;
    for (std::size_t k = bank.cursors[i]; k < steps.size(); ++k) {
      const ForceStep& s = steps[k];
      const double age = s.date - shift;
      if (!(a_age && *a_age == age)) {
        a = hereditary::interpolate_log_time(fit, age);
        a_age = age;
      }
      for (std::size_t j = 0; j < a.size() && j < targets.size(); ++j) {
        const double aj = a[j] * s.creep_factor;
        for (int c = 0; c < 12; ++c) targets[j][c] += aj * s.df[c];
      }
    }
    std::erase_if(steps, [](const ForceStep& s) { return s.dpoints.empty(); });
    bank.cursors[i] = steps.size();
    auto& gamma = bank.gamma[i];
    const std::size_t m = std::min({gamma.size(), targets.size(), fit.taus.size()});
    for (std::size_t j = 0; j < m; ++j) {
      const double e = decay[j];
      for (int c = 0; c < 12; ++c) {
        const double g = targets[j][c] + (gamma[j][c] - targets[j][c]) * e;
        out[i][c] += g - gamma[j][c];
        gamma[j][c] = g;
      }
    }
  }
  return out;
}

// The creep pseudo-loads of bar j over the Date's interval under a
// hereditary kernel: from the bar's sum in the rate bank `bank` when there
// is one, else from its recorded steps.
std::vector<Load> hereditary_bar_loads(const PhasingState& st, const HereditaryState& h, std::size_t j,
                                       const std::vector<std::array<double, 12>>& bank, const StepWeights& w,
                                       double r, double deps) {
  BarState step;
  step.bar = st.model->bars[j].id;
  step.length = st.ev.acc.bar_forces[j].length;
  if (h.rate_bank) {
    step.f_local = bank[j];
  } else {
    // The creep strains are linear in the forces: the steps weighted by
    // their own creep increments make one set of forces.
    std::size_t cursor = 0;
    for (const ForceStep& s : h.history[j]) {
      const double dphi = w.at(s.date, cursor) * s.creep_factor;
      if (dphi == 0.0) continue;
      for (int c = 0; c < 12; ++c) step.f_local[c] += dphi * s.df[c];
    }
  }
  step.point_forces = weighted_kinks(h.history[j], w);
  return creep_loads_within_option(*st.model, st.id_maps, j,
                                   bar_station_forces(step, bar_section_state(st, j), r, 1.0, deps));
}

Status<AnalysisError> date_second_order(PhasingState& st, double t, double t_old, double deps, double r) {
  HereditaryState& h = *st.ev.hereditary;
  history_step(st, h, st.ev.acc, t_old);
  const auto& fit = std::get<hereditary::KelvinChainKernel>(st.kernel).fit;
  const auto bank = rate_bank_step(st, h, fit, t_old, t);
  const AgeClocks clocks(st, t_old, t, deps, &h.step_dates);
  std::vector<Load> loads;
  for (std::size_t j = 0; j < st.model->bars.size(); ++j) {
    const Id id = st.model->bars[j].id;
    if (!st.ev.active_bars.count(id) || !covered(st, j)) continue;
    const AgeClock& c = clocks.at(age_shift(st, id));
    std::vector<Load> own = hereditary_bar_loads(st, h, j, bank, *c.weights, r, c.deps);
    loads.insert(loads.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  if (!loads.empty()) {
    const AnalysisRegime regime = st.ev.regime;
    TAVO_TRY(CaseState inc, gnl_stage_increment(st, regime, std::move(loads)));
    book(st, st.ev.ledger_g, inc, {});
    invalidate_ledgers_by_regime(st, "date creep", regime, t);
    st.ev.regime_stamps.push_back({"date-creep", regime});
  }
  st.ev.date = t;
  st.ev.shr_prev = hereditary::shrinkage(*st.law, t);
  return Unit{};
}

}  // namespace

BarRigidity bar_rigidity(const SectionKind& kind, double e) {
  const Props p = props_at(kind, 0.5);
  BarRigidity rig{e * p.sx, e * p.iy, e * p.iz};
  rig.area = p.sx;
  if (!std::holds_alternative<SectionConstant>(kind)) {
    rig.varying = &kind;
    rig.e = e;
  }
  return rig;
}

std::vector<Load> bar_station_forces(const BarState& b, const BarRigidity& rig, double r, double dphi,
                                     double deps_cs) {
  std::vector<Load> out;
  if (auto l = strain_load(b.bar, station_strains(b, rig, r, dphi, deps_cs))) out.push_back(std::move(*l));
  point_force_pieces(out, b, rig, r, dphi);
  return out;
}

Result<double, AnalysisError> bar_creep_stress_factor(const TimeDependentConcrete& law, const BarState& b,
                                                      const BarRigidity& rig, double loaded_age) {
  if (!hereditary::stress_dependent_creep(law)) return 1.0;
  // A moment counts against the axial force by the strains each gives: the
  // bending strain at the section's radius of gyration, M / sqrt(EI EA),
  // against N / EA; a moment within 1e-9 of that is the solves' rounding.
  double axial = 0.0;
  struct Bending {
    const char* comp;
    double value, xi, strain;
  };
  std::optional<Bending> worst;
  for (double xi : {0.0, 0.5, 1.0}) {
    const auto f = smooth_forces(b, xi);
    if (rig.ea > 0) axial = std::max(axial, std::fabs(f[0]) / rig.ea);
    const double eis[2] = {rig.eiy, rig.eiz};
    const char* const names[2] = {"My", "Mz"};
    for (int k = 0; k < 2; ++k) {
      // Without an area (a grillage may leave it at zero) any moment bends.
      const double m = std::fabs(f[1 + k]);
      const double strain = !(eis[k] > 0) || m == 0.0 ? 0.0 : rig.ea > 0 ? m / std::sqrt(eis[k] * rig.ea) : INFINITY;
      if (!worst || strain > worst->strain) worst = Bending{names[k], f[1 + k], xi, strain};
    }
  }
  for (const SpanPointForce& p : b.point_forces)
    if (p.f[1] != 0.0 || p.f[2] != 0.0) {
      worst = Bending{p.f[1] != 0.0 ? "Mz" : "My", 0.0, p.xi, INFINITY};
      break;
    }
  if (worst && worst->strain > 1e-9 * axial) {
    std::string flags = !law.linear_creep ? "linear_creep=False" : "";
    if (!law.tensile_creep) flags += std::string(flags.empty() ? "" : " and ") + "tensile_creep=False";
    std::string where = worst->value != 0.0
                            ? worst->comp + std::string(" = ") + fmt::shortest(worst->value) + " N.m at x/L = " +
                                  fmt::shortest(worst->xi)
                            : std::string("a force across it at x/L = ") + fmt::shortest(worst->xi);
    return fail(AnalysisError(ae::ModelFailure{ModelError(model_error::Unsupported{
        "creep of bar " + std::to_string(b.bar) + " under the concrete law's " + flags + ": the bar bends (" + where +
        "), so its fibres stand at other stresses than its mean one, on one side in tension, and the law's creep "
        "options act on the stress of each fibre, which a bar's creep strains follow only under an axial force "
        "alone; keep the law linear (linear_creep=True, tensile_creep=True) for a structure whose bars bend"})}));
  }
  return step_creep_factor(law, b.f_local, rig, loaded_age);
}

std::vector<Load> creep_loads_within_option(const Model& m, const IdMaps& maps, std::size_t j,
                                            std::vector<Load> loads) {
  if (m.option == ModelOption::Spatiale || loads.empty()) return loads;
  const Bar& b = m.bars[j];
  const auto n1 = maps.nodes.find(b.n1), n2 = maps.nodes.find(b.n2);
  if (!n1 || !n2) return loads;
  const auto axes = bar_axes(member_chord(m.nodes[*n1].pos, m.nodes[*n2].pos, b), b.beta);
  if (!axes) return loads;
  const auto keep = [&](Strain4& e) {
    e = strain_within_option(m.option, *axes, e);
    return std::any_of(e.begin(), e.end(), [](double c) { return c != 0.0; });
  };
  std::vector<Load> out;
  out.reserve(loads.size());
  for (Load& l : loads) {
    bool strained = true;
    if (auto* p = std::get_if<ImposedStrainParabolic>(&l)) {
      strained = keep(p->e0) | keep(p->emid) | keep(p->e1);
    } else if (auto* q = std::get_if<ImposedStrainLinear>(&l)) {
      strained = keep(q->e1) | keep(q->e2);
    }
    if (strained) out.push_back(std::move(l));
  }
  return out;
}

namespace detail {

BarRigidity rigidity_at(const BarRigidity& rig, double xi) {
  if (!rig.varying) return rig;
  const Props p = props_at(*rig.varying, xi);
  return {rig.e * p.sx, rig.e * p.iy, rig.e * p.iz};
}

Status<AnalysisError> apply_date(PhasingState& st, double t) {
  EvolvingState& ev = st.ev;
  const TimeDependentConcrete& law = *st.law;
  const double t_old = ev.date;
  if (t_old > t) return fail(AnalysisError(ae::DateGoesBackward{t, t_old}));
  if (!ev.active_cables.empty())
    return fail(AnalysisError(ae::CableEventRejected{
        "date(" + date_text(t) +
        ") with ACTIVE cable elements: creep with cables active is not available \xE2\x80\x94 advance the clock "
        "before activating cables, or keep the cable stages date-free"}));
  const std::size_t nb = st.model->bars.size();
  const auto creeps = [&](std::size_t j) { return ev.active_bars.count(st.model->bars[j].id) && covered(st, j); };
  if (auto aged = check_loading_age(*st.model, law, st.t0_start, creeps); !aged) return fail(std::move(aged).error());
  const double deps = hereditary::shrinkage(law, t) - ev.shr_prev;
  const double r = hereditary::creep_strain_ratio(law).first;
  // The law's creep options, per bar at its forces (one_shot creeps them
  // loaded at the run's start on the bar's clock); the hereditary kernels
  // take them step by step, but refuse a bending bar alike.
  const bool creep_options = hereditary::stress_dependent_creep(law);
  std::vector<double> stress_factor;
  if (creep_options) {
    stress_factor.assign(nb, 1.0);
    for (std::size_t j = 0; j < nb; ++j) {
      if (!ev.active_bars.count(st.model->bars[j].id) || !covered(st, j)) continue;
      TAVO_TRY(stress_factor[j],
               bar_creep_stress_factor(law, ev.acc.bar_forces[j], bar_section_state(st, j), st.t0_start));
    }
  }
  if (ev.regime != AnalysisRegime::Linear) return date_second_order(st, t, t_old, deps, r);

  std::vector<Load> loads;
  std::optional<AgeClocks> clocks;
  if (!ev.hereditary) {
    const AgeClocks& ck = clocks.emplace(st, t_old, t, deps, nullptr);
    loads = per_bar_loads(nb, 64, [&](std::size_t j) -> std::vector<Load> {
      const Bar& bar = st.model->bars[j];
      if (!ev.active_bars.count(bar.id) || !covered(st, j)) return {};
      // Every bar is loaded at the age the run starts at, on its own clock.
      const double s = age_shift(st, bar.id);
      double dphi = hereditary::creep_coefficient(law, t - s, st.t0_start) -
                    hereditary::creep_coefficient(law, t_old - s, st.t0_start);
      if (creep_options) dphi *= stress_factor[j];
      return creep_loads_within_option(
          *st.model, st.id_maps, j,
          bar_station_forces(ev.acc.bar_forces[j], bar_section_state(st, j), r, dphi, ck.at(s).deps));
    });
  } else {
    HereditaryState& h = *ev.hereditary;
    history_step(st, h, ev.acc, t_old);
    // Under kelvin_chain the rate bank holds each bar's hereditary sum; under
    // volterra it is summed over the recorded steps with the law itself.
    std::vector<std::array<double, 12>> bank;
    if (h.rate_bank) bank = rate_bank_step(st, h, std::get<hereditary::KelvinChainKernel>(st.kernel).fit, t_old, t);
    const AgeClocks& ck = clocks.emplace(st, t_old, t, deps, &h.step_dates);
    loads = per_bar_loads(nb, 16, [&](std::size_t j) -> std::vector<Load> {
      const Bar& bar = st.model->bars[j];
      if (!ev.active_bars.count(bar.id) || !covered(st, j)) return {};
      const AgeClock& c = ck.at(age_shift(st, bar.id));
      return hereditary_bar_loads(st, h, j, bank, *c.weights, r, c.deps);
    });
  }
  if (!loads.empty()) {
    TAVO_TRY(CaseState inc, linear_increment(st, std::move(loads)));
    book(st, ev.ledger_g, inc, "date-creep");
  }

  // Deferred losses on the state that already holds this interval's creep.
  if (ev.hereditary && ev.hereditary->tendon_history.size() < ev.live_tendons.size())
    ev.hereditary->tendon_history.resize(ev.live_tendons.size());
  std::vector<Load> losses;
  for (std::size_t p = 0; p < ev.live_tendons.size(); ++p) {
    LiveTendon& tdn = ev.live_tendons[p];
    const TendonLosses& ls = tdn.losses;
    if (!(ls.ap > 0)) continue;
    auto j = st.id_maps.bars.find(tdn.bar);
    if (!j) continue;
    if (!ev.active_bars.count(tdn.bar)) return fail(AnalysisError(ae::DateOnDeactivatedTendonBar{t, tdn.bar}));
    const bool cov = covered(st, *j);
    const double e = st.bar_modulus[*j];
    const BarRigidity rig = bar_section_state(st, *j);
    const Along sigma_c = redistribution_values(e, rig, ev.acc.bar_forces[*j], tdn.e_start, tdn.e_mid, tdn.e_end,
                                                ls.bonded);
    // The concrete around the tendon creeps and shrinks on its bar's clock.
    const double shift = age_shift(st, tdn.bar);
    const AgeClock& clock = clocks->at(shift);
    Along creep_stress;  // creep-weighted concrete stress at the tendon, Pa
    if (ev.hereditary) {
      TendonStressHistory& th = ev.hereditary->tendon_history[p];
      if (th.steps.empty())
        th.steps.emplace_back(tdn.t0, sigma_c);
      else if (!(sigma_c == th.last))
        th.steps.emplace_back(
            t_old, Along{sigma_c.start - th.last.start, sigma_c.mean - th.last.mean, sigma_c.end - th.last.end});
      th.last = sigma_c;
      for (auto at : {&Along::start, &Along::mean, &Along::end}) {
        double& cs = creep_stress.*at;
        std::size_t cursor = 0;
        double total = 0.0;  // the concrete stress at the tendon after each step
        if (cov)
          for (const auto& [dk, ds] : th.steps) {
            double w = clock.weights->at(dk, cursor);
            total += ds.*at;
            if (creep_options) w *= hereditary::creep_stress_factor(law, -total / kPaPerMPa, dk - shift);
            cs += ds.*at * w;
          }
      }
    } else {
      const double loaded = tdn.t0 - shift;  // the concrete's age at tensioning
      const double dphi_t = cov ? hereditary::creep_coefficient(law, t - shift, loaded) -
                                      hereditary::creep_coefficient(law, t_old - shift, loaded)
                                : 0.0;
      for (auto at : {&Along::start, &Along::mean, &Along::end}) {
        creep_stress.*at = dphi_t * sigma_c.*at;
        if (creep_options)
          creep_stress.*at *= hereditary::creep_stress_factor(law, -(sigma_c.*at) / kPaPerMPa, loaded);
      }
    }
    const double shr = cov ? clock.deps : 0.0;
    // Relaxation, MPa, from the initial stress where the tendon is bonded:
    // at the bar's ends and its mean along the bar, where that stress runs
    // as the force locked off did; an unbonded one relaxes at its mean.
    Along dsr;
    if (ls.relaxation) {
      auto rho = [&](double tau, double sigma_pi) {
        return prestress::ec2_relaxation(*ls.relaxation, (tau - tdn.t0) * 24.0, sigma_pi, ls.fpk);
      };
      auto step = [&](double sigma_pi) { return 5.0 / 6.0 * (rho(t, sigma_pi) - rho(t_old, sigma_pi)); };
      const Along sp = tdn.sigma_pi_along();
      dsr.mean = step(sp.mean);
      dsr.start = dsr.end = dsr.mean;
      if (ls.bonded && !(sp.start == sp.mean && sp.end == sp.mean)) {
        dsr.start = step(sp.start);
        dsr.end = step(sp.end);
        dsr.mean = along_mean(sp, step);
      }
    }
    const double ec = e / r;
    // Steel stress loss in MPa (ep in MPa times strains), then N.
    Along dp;
    for (auto at : {&Along::start, &Along::mean, &Along::end}) {
      const double dsigma = ls.ep * shr + (ec > 0 ? (ls.ep / ec) * (-(creep_stress.*at)) : 0.0) + dsr.*at;
      dp.*at = ls.ap * dsigma * kPaPerMPa;
    }
    if (dp == Along{}) continue;
    TAVO_TRY(auto eq, lose_force(st, tdn, *j, dp, &TendonAnchors::dp,
                                 "the deferred losses (shrinkage, creep and relaxation) from the date " +
                                     date_text(t_old) + " to " + date_text(t) + " would"));
    losses.insert(losses.end(), eq.begin(), eq.end());
  }
  if (!losses.empty()) {
    TAVO_TRY(CaseState inc, linear_increment(st, std::move(losses)));
    book(st, ev.ledger_dp, inc, "date-losses");
  }
  ev.date = t;
  ev.shr_prev = hereditary::shrinkage(law, t);
  return Unit{};
}

}  // namespace detail

}  // namespace tavo::phasing
