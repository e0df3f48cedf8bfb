// Bounded-soil iteration on one factored stiffness.
//
// The fixed point sought is the one of the initial-stress iteration
//   J' = clamp(r(J)) - r(J),   r(J) = r0 + M J,
// where M holds the elastic response of every item to a unit correction of
// every other item. Plain substitution contracts only at about
// k / (k + k_structure) per step, so a stiff spring on a soft structure needs
// thousands of solves, and a Newton step on that fixed point has no merit
// function that guarantees progress. The corrections are instead found by an
// active-set method on the reduced model r0 + M J (columns of M computed once
// per run and only for items that ever clamp), which ends after a finite
// number of active sets; a real solve then confirms the state with the
// substitution's own test (the change J' - J), so the accepted state is the
// same fixed point.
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
  for (CaseResults& c : cases) c.non_superposable = true;
  return results_of_cases(std::move(cases), m);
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
      std::vector<double>& col = cols_[missing[c]];
      f_.responses(block.column(c), none, col);
      col.resize(f_.lo.size());
      if (f_.load_responses) {
        LoadCase unit{0, std::nullopt, {}};
        auto st = f_.add_correction(missing[c], 1.0, unit);
        if (!st) return st;
        f_.load_responses(unit, col);
      }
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

// One face of the active set: the items held at their bound (side +1 at
// lo, -1 at hi), every other correction zero. Either the held corrections
// that balance the face, J_A + r_A(J) = b_A, i.e. (I + M_AA) J_A = b_A - r0_A
// (`point`), or, when the structure with the held items taken out is a
// mechanism (singular face), a direction of the corrections along which the
// held responses do not change (`ray`, in `z`).
enum class Face { Point, Ray };

Result<Face, AnalysisError> face_solution(const ClampedFamily& f, InfluenceColumns& cols,
                                          const std::vector<double>& r0, const std::vector<int>& side,
                                          std::vector<double>& z) {
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < side.size(); ++i)
    if (side[i] != 0) active.push_back(i);
  std::fill(z.begin(), z.end(), 0.0);
  if (active.empty()) return Face::Point;
  TAVO_TRY(auto ok, cols.ensure(active));
  (void)ok;
  const auto c = static_cast<Eigen::Index>(active.size());
  Eigen::MatrixXd a(c, c);
  Eigen::VectorXd b(c);
  for (Eigen::Index p = 0; p < c; ++p) {
    const std::size_t i = active[p];
    for (Eigen::Index q = 0; q < c; ++q) a(p, q) = cols.at(i, active[q]) + (p == q ? 1.0 : 0.0);
    b(p) = (side[i] > 0 ? f.lo[i] : f.hi[i]) - r0[i];
  }
  // Rows scaled to unit size, so that only a true mechanism (not a spread of
  // spring stiffnesses) reads as singular.
  for (Eigen::Index p = 0; p < c; ++p) {
    const double s = a.row(p).cwiseAbs().maxCoeff();
    if (s > 0 && std::isfinite(s)) {
      a.row(p) /= s;
      b(p) /= s;
    }
  }
  // Partial pivoting in the regular case; the rank-revealing factorisation
  // only for a face that is a mechanism, whose direction it gives.
  // A solution of the face is taken only when it balances the held items.
  const auto balances = [&](const Eigen::VectorXd& x) {
    if (!x.allFinite() || !((a * x - b).norm() <= 1e-8 * b.norm())) return false;
    for (Eigen::Index p = 0; p < c; ++p) z[active[p]] = x(p);
    return true;
  };
  Eigen::PartialPivLU<Eigen::MatrixXd> plu(a);
  if (plu.rcond() > 1e-11 && balances(plu.solve(b))) return Face::Point;
  Eigen::FullPivLU<Eigen::MatrixXd> lu(a);
  lu.setThreshold(1e-11);
  if (lu.rank() == c && balances(lu.solve(b))) return Face::Point;
  const Eigen::MatrixXd kernel = lu.kernel();
  if (kernel.cols() == 0 || !kernel.col(0).allFinite()) {
    // Not finite: no usable direction either; an all-zero ray reads as
    // no equilibrium.
    return Face::Ray;
  }
  for (Eigen::Index p = 0; p < c; ++p) z[active[p]] = kernel(p, 0);
  return Face::Ray;
}

enum class ActiveSet { Solved, NoEquilibrium, Cap };

// Items held at a bound and released, on the reduced model r = r0 + M J, by
// a primal active-set method (Lawson-Hanson). Written in the corrections, the
// bounded-soil problem is the minimum of the convex piecewise-quadratic
//   phi(J) = 1/2 J'HJ + sum_i (r0_i - b_i(J_i)) J_i / D_i,  H = D^-1 (I + M),
// where D holds the items' own stiffnesses and H, the compliance of the
// structure with the items taken out, is symmetric positive semi-definite.
// Each face is solved exactly; a step that would turn a held correction's
// sign is cut where it reaches zero and that item is released; an item is
// held only once the held ones are in balance. Every step lowers phi, so no
// active set comes back and the method ends after a finite number of faces,
// whatever the ratio of spring to structure stiffness. A face that leaves a
// mechanism is crossed along the mechanism, downhill, until a held correction
// reaches zero; when none does, the soil cannot carry the load within its
// bounds. `violation` is the response's allowed excess over a bound.
Result<ActiveSet, AnalysisError> active_set(const ClampedFamily& f, InfluenceColumns& cols,
                                            const std::vector<double>& r0, double violation, std::vector<double>& j,
                                            std::uint64_t& it, std::uint64_t max_iterations) {
  const std::size_t n = j.size();
  // +1 held at lo (J > 0), -1 held at hi (J < 0), 0 released (J = 0).
  std::vector<int> side(n, 0);
  for (std::size_t i = 0; i < n; ++i) side[i] = j[i] > 0 ? 1 : (j[i] < 0 ? -1 : 0);
  std::vector<double> r(n), z(n);
  auto bound = [&](std::size_t i) { return side[i] > 0 ? f.lo[i] : f.hi[i]; };
  auto responses = [&]() -> Status<AnalysisError> {
    TAVO_TRY(auto ok, cols.ensure_support(j));
    (void)ok;
    cols.respond(r0, j, r);
    return Unit{};
  };
  for (;;) {
    TAVO_TRY(auto ok, responses());
    (void)ok;
    // Released items out of range, by their excess.
    std::vector<std::pair<double, std::size_t>> out;
    for (std::size_t i = 0; i < n; ++i) {
      if (side[i] != 0) continue;
      if (r[i] < f.lo[i] - violation) out.emplace_back(f.lo[i] - r[i], i);
      else if (r[i] > f.hi[i] + violation) out.emplace_back(r[i] - f.hi[i], i);
    }
    if (out.empty()) return ActiveSet::Solved;
    // First the semi-smooth Newton step: every item out of range held at its
    // bound, every other one released, all at once, and the corrections
    // that face solution turns the wrong way released again. It settles a
    // whole lift-off zone in a few steps where the method below holds items
    // a few at a time; it is kept only when it lowers phi.
    Face face = Face::Point;
    bool newton = false;
    {
      std::vector<int> trial(n, 0);
      for (std::size_t i = 0; i < n; ++i)
        trial[i] = r[i] < f.lo[i] - violation ? 1 : (r[i] > f.hi[i] + violation ? -1 : 0);
      if (++it >= max_iterations) return ActiveSet::Cap;
      TAVO_TRY(Face tf, face_solution(f, cols, r0, trial, z));
      if (tf == Face::Point) {
        std::vector<double> jt(n, 0.0), rt;
        for (std::size_t i = 0; i < n; ++i)
          if (trial[i] * z[i] > 0.0) jt[i] = z[i];
        cols.respond(r0, jt, rt);
        auto phi = [&](const std::vector<double>& x, const std::vector<double>& rx) {
          double sum = 0.0;
          for (std::size_t i = 0; i < n; ++i)
            if (x[i] != 0.0)
              sum += x[i] / f.stiffness[i] * (0.5 * (x[i] + rx[i] + r0[i]) - (x[i] > 0 ? f.lo[i] : f.hi[i]));
          return sum;
        };
        const double now = phi(j, r);
        if (phi(jt, rt) < now - 1e-14 * std::fabs(now)) {
          j = std::move(jt);
          for (std::size_t i = 0; i < n; ++i) side[i] = j[i] > 0 ? 1 : (j[i] < 0 ? -1 : 0);
          r = std::move(rt);
          newton = true;
          // On to the balance of the face it holds.
          if (++it >= max_iterations) return ActiveSet::Cap;
          TAVO_TRY(face, face_solution(f, cols, r0, side, z));
        }
      }
    }
    if (!newton) {
      // All at once first. Newly held items that the face solution turns
      // the wrong way are let go again and the face solved anew, as long as
      // some remain; when none do, or the face is a mechanism, only the worst
      // one, which then moves the right way from the balance of the held ones.
      std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
      const std::vector<int> before = side;
      std::vector<std::size_t> batch;
      for (const auto& o : out) batch.push_back(o.second);
      for (;;) {
        side = before;
        for (std::size_t i : batch) side[i] = r[i] < f.lo[i] ? 1 : -1;
        if (++it >= max_iterations) return ActiveSet::Cap;
        TAVO_TRY(face, face_solution(f, cols, r0, side, z));
        if (batch.size() == 1) break;
        if (face == Face::Ray) {
          batch.resize(1);
          continue;
        }
        std::vector<std::size_t> kept;
        for (std::size_t i : batch)
          if (side[i] * z[i] > 0.0) kept.push_back(i);
        if (kept.size() == batch.size()) break;
        batch = kept.empty() ? std::vector<std::size_t>{out.front().second} : std::move(kept);
      }
    }
    // Step towards the face's point (or along its mechanism), cut where a
    // held correction reaches zero, release that item and solve the smaller
    // face, until a face's point is reached.
    for (;;) {
      if (face == Face::Ray) {
        // Downhill along the mechanism: the slope of phi along z is
        // sum (r + J - b) z / D over the held items.
        double slope = 0.0, size = 0.0;
        for (std::size_t i = 0; i < n; ++i)
          if (side[i] != 0) {
            slope += (r[i] + j[i] - bound(i)) * z[i] / f.stiffness[i];
            size += std::abs((r[i] + j[i] - bound(i)) * z[i] / f.stiffness[i]);
          }
        if (!(std::abs(slope) > 1e-12 * size)) return ActiveSet::NoEquilibrium;
        if (slope > 0)
          for (double& x : z) x = -x;
        double t = INFINITY;
        std::size_t hit = n;
        for (std::size_t i = 0; i < n; ++i)
          if (side[i] != 0 && side[i] * z[i] < 0.0 && side[i] * j[i] >= 0.0) {
            const double ti = -j[i] / z[i];
            if (ti < t) {
              t = ti;
              hit = i;
            }
          }
        if (hit == n) return ActiveSet::NoEquilibrium;
        for (std::size_t i = 0; i < n; ++i)
          if (side[i] != 0) j[i] += t * z[i];
        j[hit] = 0.0;
        side[hit] = 0;
      } else {
        // The fraction of the way at which the first held correction
        // reaches zero (a newly held one sits at zero: no step).
        std::vector<double> reach(n, 2.0);
        double t = 1.0;
        for (std::size_t i = 0; i < n; ++i)
          if (side[i] != 0 && side[i] * z[i] <= 0.0) {
            reach[i] = side[i] * j[i] > 0.0 ? j[i] / (j[i] - z[i]) : 0.0;
            t = std::fmin(t, reach[i]);
          }
        if (t >= 1.0) {
          for (std::size_t i = 0; i < n; ++i)
            if (side[i] != 0) j[i] = z[i];
          break;
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (side[i] == 0) continue;
          j[i] += t * (z[i] - j[i]);
          if (reach[i] <= t) {
            j[i] = 0.0;
            side[i] = 0;
          }
        }
      }
      if (++it >= max_iterations) return ActiveSet::Cap;
      TAVO_TRY(auto ok2, responses());
      (void)ok2;
      TAVO_TRY(face, face_solution(f, cols, r0, side, z));
    }
  }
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
  std::vector<double> j(n), jp(n), r(n), r0(n);
  for (const LoadCase& lc : m.load_cases) {
    std::fill(j.begin(), j.end(), 0.0);
    double scale = 1.0;
    std::vector<double> original_full;
    std::optional<SolvedCase> solved;  // the real solve at the current j
    LoadCase copy;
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
      if (f.load_responses) f.load_responses(copy, r);
      solved = std::move(s);
      return Unit{};
    };

    for (std::uint64_t it = 0;; ++it) {
      if (it >= max_iterations) return fail(not_converged(f.subject, max_iterations));
      TAVO_TRY(auto ok, solve_at());
      (void)ok;
      if (it == 0) {
        for (double x : r)
          if (std::abs(x) > scale) scale = std::abs(x);  // NaN leaves the scale
        original_full = solved->loads.full;
      }
      const double w = substitution(f, r, j, jp);
      const double tol = tolerance(scale, r, j, jp);
      if (w <= tol) {
        if (iterations) iterations->push_back(it + 1);
        // The corrections are the bounded part of the soil's own force: a
        // spring's goes back to its support's reaction instead of counting
        // as a load; a bed's stays along its bar.
        const std::vector<double> copy_full = solved->loads.full;
        TAVO_TRY(CaseResults cr, solve_case_results(sys, m, copy, std::move(*solved)));
        if (f.corrections_at_supports) {
          const std::size_t len = std::min({cr.reactions.size(), copy_full.size(), original_full.size()});
          for (std::size_t k = 0; k < len; ++k) cr.reactions[k] += copy_full[k] - original_full[k];
        }
        cr.non_superposable = true;
        out.push_back(std::move(cr));
        break;
      }
      if (!reduced) {
        j = jp;
        continue;
      }
      // The reduced model anchored at this real solve, so that the rounding
      // of the influence columns cannot accumulate; the active set is then
      // settled on it and confirmed by the next real solve.
      TAVO_TRY(ok, cols.ensure_support(j));
      std::vector<double> mj;
      cols.respond(std::vector<double>(n, 0.0), j, mj);
      for (std::size_t i = 0; i < n; ++i) r0[i] = r[i] - mj[i];
      TAVO_TRY(ActiveSet state, active_set(f, cols, r0, 0.5 * tol, j, it, max_iterations));
      // No equilibrium within the bounds (the load drives a mechanism of
      // the structure with the held items taken out): the soil cannot carry
      // the load.
      if (state != ActiveSet::Solved) return fail(not_converged(f.subject, max_iterations));
    }
  }
  return out;
}

}  // namespace tavo::soil_detail
