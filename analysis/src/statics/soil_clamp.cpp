// Bounded-soil iteration on one factored stiffness.
//
// The fixed point sought is the one of the initial-stress iteration
//   J' = clamp(r(J)) - r(J),   r(J) = r0 + M J,
// where M holds the elastic response of every item to a unit correction of
// every other item. Plain substitution contracts only at about
// k / (k + k_structure) per step, so a stiff spring on a soft structure needs
// thousands of solves. Here the step is instead a Newton (active-set) step:
// the items outside their range at the current state are held exactly at
// their violated bound b,
//   J_C + r_C(J) = b_C,   J = 0 elsewhere   (a linear system in I + M_CC),
// with the columns of M computed once per run and only for items that ever
// clamp. The convergence test stays the substitution's (the change J' - J of
// a real solve), so the accepted state is the same fixed point; when a step
// cannot be taken (a singular reduced system: the clamped structure is a
// mechanism) or an active set comes back, the plain substitution step is
// taken instead.
#include "soil_clamp.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::soil_detail {

const char* const kNestedLoopsNote =
    "rejected by design (docs/21 s.5.4 rule 5: nested nonlinear loops; a unified outer Newton is a later item)";

AnalysisError not_converged(std::string subject, std::uint64_t cap) {
  return analysis_error::NotConverged{std::move(subject), cap};
}

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }

Results nonlinear_results(const Model& m, std::vector<CaseResults> cases) {
  Results r;
  r.cases = std::move(cases);
  for (CaseResults& c : r.cases) c.non_superposable = true;
  r.node_index.reserve(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) r.node_index.emplace(m.nodes[i].id, i);
  r.dofs_per_node = 6;
  r.index_bars();
  r.structure = structure_of(m);
  return r;
}

namespace {

// Beyond this many items the influence of every item on every other (n^2
// numbers) is not kept: plain substitution with a solve per step.
constexpr std::size_t kModelLimit = 4000;
constexpr double kRelTol = 1e-10;
constexpr int kMaxHalvings = 30;

// Response of every item to a unit correction of item i, computed on demand
// and kept for the whole run (the factor does not change).
class InfluenceColumns {
 public:
  InfluenceColumns(const StaticSystem& sys, const ClampedFamily& f) : sys_(sys), f_(f), cols_(f.lo.size()) {}

  Status<AnalysisError> ensure(const std::vector<std::size_t>& items) {
    std::vector<std::size_t> missing;
    for (std::size_t i : items)
      if (cols_[i].empty()) missing.push_back(i);
    if (missing.empty()) return Unit{};
    const std::size_t nf = sys_.dof_map.n_free;
    DenseMatrix block = DenseMatrix::zeros(nf, missing.size());
    for (std::size_t c = 0; c < missing.size(); ++c) {
      auto st = f_.unit_rhs(missing[c], block.column(c));
      if (!st) return st;
    }
    solve_llt_in_place(sys_.factor, block);
    const Prescribed none;
    for (std::size_t c = 0; c < missing.size(); ++c) {
      f_.responses(block.column(c), none, cols_[missing[c]]);
      cols_[missing[c]].resize(f_.lo.size());
    }
    return Unit{};
  }
  Status<AnalysisError> ensure_support(const std::vector<double>& j) {
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < j.size(); ++i)
      if (j[i] != 0.0) items.push_back(i);
    return ensure(items);
  }
  // d r_row / d J_col
  double at(std::size_t row, std::size_t col) const { return cols_[col][row]; }
  // r = r0 + M j (every column of j's support present).
  void respond(const std::vector<double>& r0, const std::vector<double>& j, std::vector<double>& r) const {
    r = r0;
    for (std::size_t l = 0; l < j.size(); ++l) {
      if (j[l] == 0.0) continue;
      const std::vector<double>& c = cols_[l];
      for (std::size_t i = 0; i < r.size(); ++i) r[i] += c[i] * j[l];
    }
  }

 private:
  const StaticSystem& sys_;
  const ClampedFamily& f_;
  std::vector<std::vector<double>> cols_;
};

double clamp_to(double r, double lo, double hi) { return std::fmin(hi, std::fmax(lo, r)); }

// The substitution update jp = clamp(r) - r and the largest change |jp - j|
// (a NaN change ignored).
double substitution(const ClampedFamily& f, const std::vector<double>& r, const std::vector<double>& j,
                    std::vector<double>& jp) {
  double w = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    jp[i] = clamp_to(r[i], f.lo[i], f.hi[i]) - r[i];
    const double change = std::abs(jp[i] - j[i]);
    if (change > w) w = change;
  }
  return w;
}

// The change that counts as converged: 1e-10 of the largest elastic
// response of the first solve, plus the rounding of the numbers it is the
// difference of. A spring much stiffer than the structure needs corrections
// of k times its lift-off, far above the reactions; against the reactions
// alone the test would ask for digits below the rounding of the
// corrections. The allowance stays within the accuracy the linear solve
// itself accepts (1e-4).
double tolerance(double scale, const std::vector<double>& r, const std::vector<double>& j,
                 const std::vector<double>& jp) {
  double big = 0.0;
  for (std::size_t i = 0; i < j.size(); ++i)
    big = std::fmax(big, std::fmax(std::abs(r[i]), std::fmax(std::abs(j[i]), std::abs(jp[i]))));
  const double rounding = 64 * std::numeric_limits<double>::epsilon() * big;
  return kRelTol * scale + std::fmin(rounding, 1e-4 * scale);
}

double half_square(const std::vector<double>& jp, const std::vector<double>& j) {
  double s = 0.0;
  for (std::size_t i = 0; i < j.size(); ++i) s += (jp[i] - j[i]) * (jp[i] - j[i]);
  return 0.5 * s;
}

// The Newton point from the current corrections j and their responses r:
// every item outside its range held exactly at the violated bound, the
// others released. Written as an increment from the current state. Returns
// false when the reduced system is singular (the clamped structure is a
// mechanism) or not finite.
Result<bool, AnalysisError> newton_point(const ClampedFamily& f, InfluenceColumns& cols, const std::vector<double>& j,
                                         const std::vector<double>& r, std::vector<double>& next) {
  const std::size_t n = r.size();
  std::vector<std::size_t> active, released;
  std::vector<double> bound;
  for (std::size_t i = 0; i < n; ++i) {
    if (r[i] < f.lo[i]) {
      active.push_back(i);
      bound.push_back(f.lo[i]);
    } else if (r[i] > f.hi[i]) {
      active.push_back(i);
      bound.push_back(f.hi[i]);
    } else if (j[i] != 0.0) {
      released.push_back(i);
    }
  }
  std::fill(next.begin(), next.end(), 0.0);
  if (active.empty()) return true;
  TAVO_TRY(auto ok, cols.ensure(active));
  (void)ok;
  const auto c = static_cast<Eigen::Index>(active.size());
  Eigen::MatrixXd a(c, c);
  Eigen::VectorXd b(c);
  for (Eigen::Index p = 0; p < c; ++p) {
    const std::size_t i = active[p];
    for (Eigen::Index q = 0; q < c; ++q) a(p, q) = cols.at(i, active[q]) + (p == q ? 1.0 : 0.0);
    // Released items drop their correction: that change acts on the others.
    double rhs = bound[p] - r[i] - j[i];
    for (std::size_t l : released) rhs += cols.at(i, l) * j[l];
    b(p) = rhs;
  }
  // Rows scaled to unit size, so that only a true mechanism of the clamped
  // structure (not a spread of spring stiffnesses) reads as singular.
  for (Eigen::Index p = 0; p < c; ++p) {
    const double s = a.row(p).cwiseAbs().maxCoeff();
    if (!(s > 0) || !std::isfinite(s)) return false;
    a.row(p) /= s;
    b(p) /= s;
  }
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(a);
  if (!(lu.rcond() >= 1e-13)) return false;
  Eigen::VectorXd x = lu.solve(b);
  if (!x.allFinite()) return false;
  if (!((a * x - b).norm() <= 1e-8 * b.norm())) return false;
  for (Eigen::Index p = 0; p < c; ++p) next[active[p]] = j[active[p]] + x(p);
  return true;
}

}  // namespace

Result<std::vector<CaseResults>, AnalysisError> solve_clamped_cases(const StaticSystem& sys, const Model& m,
                                                                    const ClampedFamily& f,
                                                                    std::uint64_t max_iterations,
                                                                    std::vector<std::uint64_t>* iterations) {
  const std::size_t n = f.lo.size();
  const bool reduced = n <= kModelLimit;
  InfluenceColumns cols(sys, f);
  std::vector<CaseResults> out;
  out.reserve(m.load_cases.size());
  if (iterations) iterations->clear();
  std::vector<double> j(n), jp(n), r(n), r0(n), jn(n), jt(n), rt(n), jpt(n);
  for (const LoadCase& lc : m.load_cases) {
    std::fill(j.begin(), j.end(), 0.0);
    double scale = 1.0;
    bool newton = reduced;  // Newton steps not given up for this case
    std::vector<double> original_full;
    std::optional<SolvedCase> solved;  // the last real solve, at the current j when `exact`
    LoadCase copy;
    bool exact = false;
    // A real solve at the current corrections: the case with the
    // corrections as loads, on the factored system.
    auto solve_at = [&]() -> Status<AnalysisError> {
      copy = LoadCase{lc.id, lc.name, lc.loads};
      for (std::size_t i = 0; i < n; ++i)
        if (j[i] != 0.0) {  // a NaN is not 0 either
          TAVO_TRY(auto ok, f.add_correction(i, j[i], copy));
          (void)ok;
        }
      TAVO_TRY(SolvedCase s, solve_case_on_system(sys, copy));
      f.responses(s.solution.data(), s.loads.prescribed, r);
      solved = std::move(s);
      exact = true;
      return Unit{};
    };

    for (std::uint64_t it = 0;; ++it) {
      if (it >= max_iterations) return fail(not_converged(f.subject, max_iterations));
      if (it == 0 || !reduced) {
        TAVO_TRY(auto ok, solve_at());
        (void)ok;
      } else {
        // Responses of the reduced model r0 + M j: the influence columns are
        // exact up to rounding, so a solve is only needed to confirm.
        TAVO_TRY(auto ok, cols.ensure_support(j));
        (void)ok;
        cols.respond(r0, j, r);
        exact = false;
      }
      if (it == 0) {
        for (double x : r)
          if (std::abs(x) > scale) scale = std::abs(x);  // NaN leaves the scale
        r0 = r;
        original_full = solved->loads.full;
      }
      double w = substitution(f, r, j, jp);
      if (w <= tolerance(scale, r, j, jp) && !exact) {
        // Converged on the reduced model: confirm with a real solve, and
        // re-anchor the model there so that rounding cannot accumulate.
        if (++it >= max_iterations) return fail(not_converged(f.subject, max_iterations));
        TAVO_TRY(auto ok, solve_at());
        (void)ok;
        TAVO_TRY(ok, cols.ensure_support(j));
        std::vector<double> mj;
        cols.respond(std::vector<double>(n, 0.0), j, mj);
        for (std::size_t i = 0; i < n; ++i) r0[i] = r[i] - mj[i];
        w = substitution(f, r, j, jp);
      }
      if (w <= tolerance(scale, r, j, jp)) {
        if (iterations) iterations->push_back(it + 1);
        // The corrections are the bounded part of the soil's own force: give
        // them back to the reactions instead of counting them as loads.
        const std::vector<double> copy_full = solved->loads.full;
        TAVO_TRY(CaseResults cr, solve_case_results(sys, m, copy, std::move(*solved)));
        const std::size_t len = std::min({cr.reactions.size(), copy_full.size(), original_full.size()});
        for (std::size_t k = 0; k < len; ++k) cr.reactions[k] += copy_full[k] - original_full[k];
        cr.non_superposable = true;
        out.push_back(std::move(cr));
        break;
      }
      if (newton) {
        // Newton step with a backtracking line search on |jp - j|^2 of the
        // reduced model; without descent, fall back to substitution.
        TAVO_TRY(bool ok, newton_point(f, cols, j, r, jn));
        bool accepted = false;
        if (ok) {
          const double phi = half_square(jp, j);
          double t = 1.0;
          for (int h = 0; h <= kMaxHalvings && !accepted; ++h, t *= 0.5) {
            for (std::size_t i = 0; i < n; ++i) jt[i] = j[i] + t * (jn[i] - j[i]);
            TAVO_TRY(auto ens, cols.ensure_support(jt));
            (void)ens;
            cols.respond(r0, jt, rt);
            substitution(f, rt, jt, jpt);
            if (half_square(jpt, jt) <= (1.0 - 1e-4 * t) * phi) accepted = true;
          }
        }
        if (accepted) {
          j.swap(jt);
          continue;
        }
        newton = false;
      }
      j = jp;
    }
  }
  return out;
}

}  // namespace tavo::soil_detail
