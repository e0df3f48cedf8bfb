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
#include <set>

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
  return r;
}

namespace {

// Above this many clamped items the dense reduced system costs more than the
// substitution steps it saves.
constexpr std::size_t kDenseLimit = 3000;
constexpr double kRelTol = 1e-10;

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
  // d r_row / d J_col
  double at(std::size_t row, std::size_t col) const { return cols_[col][row]; }

 private:
  const StaticSystem& sys_;
  const ClampedFamily& f_;
  std::vector<std::vector<double>> cols_;
};

double clamp_to(double r, double lo, double hi) { return std::fmin(hi, std::fmax(lo, r)); }

// Active-set bookkeeping of one case: the sets already stepped from, and
// the one of the previous step (repeating it is a refinement, not a cycle).
struct StepHistory {
  std::set<std::vector<std::size_t>> seen;
  std::vector<std::size_t> last;
  int repeats = 0;
};

// One Newton step from the current corrections j and their responses r:
// fills `next` and returns true, or returns false when no step can be taken.
// The step is written as an increment from the current state, so the
// rounding of the influence columns only slows the last digits down instead
// of moving the fixed point.
Result<bool, AnalysisError> newton_step(const ClampedFamily& f, InfluenceColumns& cols, const std::vector<double>& j,
                                        const std::vector<double>& r, StepHistory& h, std::vector<double>& next) {
  const std::size_t n = r.size();
  std::vector<std::size_t> active, released, signature;
  std::vector<double> bound;
  for (std::size_t i = 0; i < n; ++i) {
    if (r[i] < f.lo[i]) {
      active.push_back(i);
      bound.push_back(f.lo[i]);
      signature.push_back(2 * i);
    } else if (r[i] > f.hi[i]) {
      active.push_back(i);
      bound.push_back(f.hi[i]);
      signature.push_back(2 * i + 1);
    } else if (j[i] != 0.0) {
      released.push_back(i);
    }
  }
  if (active.size() > kDenseLimit) return false;
  if (signature == h.last) {
    if (++h.repeats > 8) return false;
  } else {
    // Coming back to an earlier set means the steps cycle.
    if (!h.seen.insert(signature).second) return false;
    h.last = signature;
    h.repeats = 0;
  }
  std::fill(next.begin(), next.end(), 0.0);
  if (active.empty()) return true;
  TAVO_TRY(auto ok, cols.ensure(active));
  (void)ok;
  TAVO_TRY(ok, cols.ensure(released));
  const auto c = static_cast<Eigen::Index>(active.size());
  Eigen::MatrixXd a(c, c);
  Eigen::VectorXd b(c);
  for (Eigen::Index p = 0; p < c; ++p) {
    const std::size_t i = active[p];
    for (Eigen::Index q = 0; q < c; ++q) a(p, q) = cols.at(i, active[q]) + (p == q ? 1.0 : 0.0);
    // Released items drop their correction: their change acts on the others.
    double rhs = bound[p] - r[i] - j[i];
    for (std::size_t l : released) rhs += cols.at(i, l) * j[l];
    b(p) = rhs;
  }
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(a);
  Eigen::VectorXd x = lu.solve(b);
  if (!x.allFinite()) return false;
  const double res = (a * x - b).norm();
  if (!(res <= 1e-8 * b.norm())) return false;
  for (Eigen::Index p = 0; p < c; ++p) next[active[p]] = j[active[p]] + x(p);
  return true;
}

}  // namespace

Result<std::vector<CaseResults>, AnalysisError> solve_clamped_cases(const StaticSystem& sys, const Model& m,
                                                                    const ClampedFamily& f,
                                                                    std::uint64_t max_iterations,
                                                                    std::vector<std::uint64_t>* iterations) {
  const std::size_t n = f.lo.size();
  InfluenceColumns cols(sys, f);
  std::vector<CaseResults> out;
  out.reserve(m.load_cases.size());
  if (iterations) iterations->clear();
  std::vector<double> j(n), jp(n), r(n), next(n);
  for (const LoadCase& lc : m.load_cases) {
    std::fill(j.begin(), j.end(), 0.0);
    double scale = 1.0;
    bool substitute = false;  // Newton steps given up for this case
    StepHistory history;
    std::vector<double> original_full;
    for (std::uint64_t it = 0;; ++it) {
      if (it >= max_iterations) return fail(not_converged(f.subject, max_iterations));
      LoadCase copy{lc.id, lc.name, lc.loads};
      for (std::size_t i = 0; i < n; ++i)
        if (j[i] != 0.0) {  // a NaN is not 0 either
          TAVO_TRY(auto ok, f.add_correction(i, j[i], copy));
          (void)ok;
        }
      TAVO_TRY(SolvedCase solved, solve_case_on_system(sys, copy));
      f.responses(solved.solution.data(), solved.loads.prescribed, r);
      if (it == 0) {
        for (double x : r)
          if (std::abs(x) > scale) scale = std::abs(x);  // NaN leaves the scale
        original_full = solved.loads.full;
      }
      double w = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        jp[i] = clamp_to(r[i], f.lo[i], f.hi[i]) - r[i];
        const double change = std::abs(jp[i] - j[i]);
        if (change > w) w = change;  // a NaN change is ignored
      }
      if (w <= kRelTol * scale) {
        if (iterations) iterations->push_back(it + 1);
        // The corrections are the bounded part of the soil's own force: give
        // them back to the reactions instead of counting them as loads.
        const std::vector<double> copy_full = solved.loads.full;
        TAVO_TRY(CaseResults cr, solve_case_results(sys, m, copy, std::move(solved)));
        const std::size_t len = std::min({cr.reactions.size(), copy_full.size(), original_full.size()});
        for (std::size_t k = 0; k < len; ++k) cr.reactions[k] += copy_full[k] - original_full[k];
        cr.non_superposable = true;
        out.push_back(std::move(cr));
        break;
      }
      bool stepped = false;
      if (!substitute) {
        TAVO_TRY(stepped, newton_step(f, cols, j, r, history, next));
        if (!stepped) substitute = true;
      }
      if (stepped)
        j.swap(next);
      else
        j = jp;
    }
  }
  return out;
}

}  // namespace tavo::soil_detail
