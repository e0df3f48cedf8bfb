// The FLAMBEMENT critical multiplier by inertia bisection: the smallest
// lambda > 0 at which K_e - KG(N_cte) - lambda KG(N_var) loses positive
// definiteness, bracketed by doubling and bisected, each trial a numeric LDLT
// refactorisation on one symbolic analysis whose negative pivots count the
// negative eigenvalues (Sylvester's law of inertia).
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "nonlinear/condensed_pencil.hpp"
#include "tavo/assembly/kept_over_range.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

namespace soe = second_order_error;

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError solver_failure(const SolverError& e) { return solver_failure_of(e); }
SecondOrderError as_second_order(AnalysisError e) { return soe::Analysis{std::move(e)}; }

// The pencil list, the stored KG(N_var) values and the factor kept over every
// trial of one search; with bars' own unknowns, the pencil condensed bar by
// bar instead (condensed_pencil.hpp).
struct Pencil {
  std::vector<Triplet> list;
  std::size_t var_start = 0;
  std::vector<double> var_values;
  std::size_t n = 0;
  std::optional<FixedPatternMatrix> pattern;  // made at the first trial
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
  std::optional<CondensedPencil> condensed;
};

// T(lambda): whether the pencil at lambda is not positive-definite. A zero or
// non-finite pivot (Singular) counts as "not positive-definite".
Result<bool, SecondOrderError> pencil_not_positive_definite(Pencil& p, double lambda) {
  if (p.condensed) {
    auto flipped = p.condensed->not_positive_definite(lambda);
    if (!flipped) return fail(as_second_order(solver_failure(flipped.error())));
    return *flipped;
  }
  for (std::size_t k = 0; k < p.var_values.size(); ++k) p.list[p.var_start + k].value = -lambda * p.var_values[k];
  if (!p.pattern) {
    auto made = FixedPatternMatrix::of(p.n, p.list);
    if (!made) return fail(as_second_order(assembly_failure(assembly_error::SparseBuild{made.error()})));
    p.pattern = std::move(made).value();
  }
  const SparseMatrix& a = p.pattern->refill_tail(p.list, p.var_start);
  if (!p.symbolic || !p.factor) {
    auto s = ldlt_symbolic(a);
    if (!s) return fail(as_second_order(solver_failure(s.error())));
    p.symbolic = std::move(*s);
    auto f = ldlt_numeric(p.symbolic, a);
    if (!f) {
      if (f.error().kind == SolverError::Kind::Singular) return true;
      return fail(as_second_order(solver_failure(f.error())));
    }
    p.factor = std::move(*f);
  } else if (auto st = ldlt_refactor(p.symbolic, *p.factor, a); !st) {
    // The next trial refactors the same storage, so a stopped factor is
    // never read.
    if (st.error().kind == SolverError::Kind::Singular) return true;
    return fail(as_second_order(solver_failure(st.error())));
  }
  const std::vector<double> d = ldlt_pivots(*p.factor);
  return std::any_of(d.begin(), d.end(), [](double x) { return x < 0.0; });
}

// The inertia count is only as good as the signs of the LDLT pivots: when the
// stiffness spans more decades than double precision holds (a member cut into
// hundreds of short bars: the bending terms grow as 1/l^3 while the buckling
// energy does not), rounding decides the pivots' signs within parts in 1e7 or
// 1e6 of the critical load (a pier of 400 bars under its own weight), far
// outside the bracket's tolerance. The result is therefore checked on the
// buckling mode x found by inverse iteration at the lower end of a tight
// bracket:
//  - the rounding of the pencil's entries and of its factor moves the
//    multiplier by up to eps |x|'(|A0| + lambda |G|)|x| / x'Gx, which must stay
//    a small fraction of it;
//  - the Rayleigh quotient x'A0x / x'Gx, its two energies summed bar by bar
//    (the assembled entries round away what a finely cut member's smooth
//    mode stores, as the pivots do) and the mode's own error entering it
//    squared, uses no pivot: it must fall in the bracket within that
//    allowance, and where it falls outside the bracket itself, the pivots
//    did not resolve the critical load and the quotient is the multiplier.
constexpr double kCertifyBracket = 1e-8;  // bracket width behind the shift of the inverse iteration
constexpr double kRoundingLimit = 1e-2;   // largest rounding uncertainty accepted, relative
constexpr double kAgreement = 1e-6;       // quotient to bracket, relative, on top of the rounding allowance
constexpr int kInverseIterations = 30;
constexpr double kEps = 2.220446049250313e-16;

SecondOrderError rounding_refusal(double lo, double hi, double q, double uncertainty) {
  return as_second_order(solver_failure(SolverError{
      SolverError::Kind::NearSingular,
      "buckling pencil: the LDLT inertia places the critical multiplier in [" + fmt::exp_digits(lo, 6) + ", " +
          fmt::exp_digits(hi, 6) + "], the Rayleigh quotient of its buckling mode is " +
          (std::isfinite(q) ? fmt::exp_digits(q, 6) : std::string("not a positive multiplier")) +
          " and rounding at this stiffness scale leaves it uncertain by " +
          (std::isfinite(uncertainty) ? fmt::exp_digits(uncertainty, 2) : std::string("an unknown amount")) +
          " \xE2\x80\x94 check for bars much shorter than their member or a near-mechanism"}));
}

// y = |A| |x| summed into acc with weight w.
void add_abs_product(const SparseMatrix& a, const std::vector<double>& x, double w, std::vector<double>& acc) {
  for (std::size_t c = 0; c < a.cols; ++c)
    for (std::size_t k = a.col_ptr[c]; k < a.col_ptr[c + 1]; ++k)
      acc[a.row_idx[k]] += w * std::abs(a.values[k]) * std::abs(x[c]);
}

// The buckling mode x of A0 - lambda G nearest the multiplier of the last
// trial, which found the pencil positive-definite, by inverse iteration on
// its factor, and its Rayleigh quotient q = x'A0x / x'Gx (not a number
// where the variable state stiffens x: no buckling mode), until q changes by
// `settled` of itself.
struct BucklingMode {
  std::vector<double> x;
  double q = NAN, xg = NAN;
};
using ModeEnergies =
    std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)>;
constexpr double kQuotientSettled = 1e-12;
// The bracket, relative, below which a search aims at the quotient, and how
// settled the quotient is then.
constexpr double kAimBracket = 1e-3;
constexpr double kQuotientAimed = 1e-15;
BucklingMode inverse_iteration(const Pencil& p, const SparseMatrix& a0, const SparseMatrix& g, double settled) {
  const std::size_t n = p.n;
  DenseMatrix col = DenseMatrix::zeros(n, 1);
  BucklingMode out;
  std::vector<double>& x = out.x;
  x.resize(n);
  // A fixed start with no symmetry, so it is never orthogonal to the mode.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (double& v : x) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    v = 0.5 + static_cast<double>(seed >> 11) * 0x1.0p-53;
  }
  double& q = out.q;
  double& xg = out.xg;
  std::vector<double> gx = sparse_mul_vec(g, x);  // G x of the current iterate, kept for the next solve
  for (int it = 0; it < kInverseIterations; ++it) {
    std::copy(gx.begin(), gx.end(), col.data.begin());
    if (p.condensed) p.condensed->solve(col.data);
    else solve_ldlt_in_place(*p.factor, col);
    double norm = 0;
    for (double v : col.data) norm += v * v;
    norm = std::sqrt(norm);
    if (!(norm > 0.0 && std::isfinite(norm))) break;
    for (std::size_t i = 0; i < n; ++i) x[i] = col.data[i] / norm;
    const std::vector<double> ax = sparse_mul_vec(a0, x);
    gx = sparse_mul_vec(g, x);
    double xa = 0;
    xg = 0;
    for (std::size_t i = 0; i < n; ++i) {
      xa += x[i] * ax[i];
      xg += x[i] * gx[i];
    }
    const double q_prev = q;
    q = xg > 0.0 ? xa / xg : NAN;  // a mode that the variable state stiffens is no buckling mode
    if (!std::isfinite(q) || std::abs(q - q_prev) <= settled * std::abs(q)) break;
  }
  return out;
}

// Checks the bracket [lo, hi] (T(lo) false, T(hi) true) of the pencil
// A0 - lambda G, A0 = K_e - KG(N_cte), G = KG(N_var), and gives the critical
// multiplier: the bracket's middle where the quotient falls inside the
// bracket narrowed for the check, the quotient where the pivots' rounding
// put that bracket beside it.
Result<double, SecondOrderError> certify_bracket(Pencil& p, double lo, double hi, const SparseMatrix& a0,
                                                 const SparseMatrix& g, const ModeEnergies& energies) {
  const double middle = (hi + lo) * 0.5;
  for (;;) {
    poll_interrupt();
    const double mid = (hi + lo) * 0.5;
    if (!(hi - lo > kCertifyBracket * hi) || lo >= mid || mid >= hi) break;
    TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, mid));
    (flipped ? hi : lo) = mid;
  }
  // The factor of A(lo): positive-definite by the count, nearly singular along
  // the buckling mode, so inverse iteration converges in a step or two.
  TAVO_TRY(const bool flipped_at_lo, pencil_not_positive_definite(p, lo));
  if (flipped_at_lo) return fail(rounding_refusal(lo, hi, NAN, NAN));
  const BucklingMode mode = inverse_iteration(p, a0, g, kQuotientSettled);
  const std::vector<double>& x = mode.x;
  const double xg = mode.xg;
  const std::size_t n = p.n;
  const auto [xa_bars, xg_bars] = energies({x}).front();
  const double q = std::isfinite(mode.q) && xg_bars > 0.0 ? xa_bars / xg_bars : NAN;
  if (!std::isfinite(q)) return fail(rounding_refusal(lo, hi, q, NAN));
  std::vector<double> abs_ax(n, 0.0);
  add_abs_product(a0, x, 1.0, abs_ax);
  add_abs_product(g, x, hi, abs_ax);
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += std::abs(x[i]) * abs_ax[i];
  const double uncertainty = kEps * s / xg;
  if (!(uncertainty <= kRoundingLimit * hi) ||
      !(q >= lo * (1.0 - kAgreement) - uncertainty && q <= hi * (1.0 + kAgreement) + uncertainty))
    return fail(rounding_refusal(lo, hi, q, uncertainty));
  return q >= lo && q <= hi ? middle : q;
}

// Which planes a multiplier of the variable case makes bend on their own,
// beyond those that bend already: a search whose multiplier lies where they
// all add the same planes, and some, is one whose pencil is to be replaced,
// so it ends as soon as its bracket shows it. The sets grow with the
// multiplier, so the same set at both ends of a bracket is that of every
// multiplier inside. So does a search whose bracket lies past what the bent
// planes' interior modes hold.
class PlanesAhead {
 public:
  PlanesAhead(const OwnBending& own, const std::vector<BarPlanes>& bent, const KeptOverRange& kept)
      : own_(own), bent_(bent), kept_(kept) {}
  bool decided(double lo, double hi) const {
    std::vector<BarPlanes> at_lo = bent_, at_hi = bent_;
    return bend_within(own_, lo, kOwnBucklingReach, at_lo) &&
           (bend_within(own_, hi, kOwnBucklingReach, at_hi), at_lo == at_hi);
  }
  bool short_at(double lo) const { return kept_.short_at(lo, bent_); }

 private:
  const OwnBending& own_;
  const std::vector<BarPlanes>& bent_;
  const KeptOverRange& kept_;
};

// The smallest multiplier past which the pencil over the unknowns x is not
// positive-definite, bracketed by doubling, bisected and certified (found);
// or, where the bracket shows that planes join the pencil whatever it is, a
// multiplier of that bracket (not found). `top` is the bracket's top once a
// trial flipped: a multiplier at which the pencil is not positive-definite,
// nor is any pencil that holds it.
struct Search {
  double multiplier = 0.0;
  bool found = false;
  std::optional<double> top;
};
Result<Search, SecondOrderError> critical_multiplier(
    const StaticSystem& sys, const ReleasedUnknowns& x, const std::vector<BarGeometricForces>* n_cte,
    std::span<const BarGeometricForces> n_var, std::optional<std::uint64_t> cte_case,
    const SecondOrderOptions& opts, const PlanesAhead& ahead) {
  if (x.size() == 0) return fail(as_second_order(no_free_dof_refusal("lambda-bisection", kBucklingModeWords)));
  const auto kg_of = [&](std::span<const BarGeometricForces> n) -> Result<SparseMatrix, SecondOrderError> {
    auto kg = assemble_geometric_stiffness(sys.elements, sys.dof_map, n, sys.support_transforms, x);
    if (!kg) return fail(as_second_order(assembly_failure(kg.error())));
    return std::move(kg).value();
  };
  auto k = with_released_stiffness(sys.k, sys.elements, sys.dof_map, sys.support_transforms, x);
  if (!k) return fail(as_second_order(assembly_failure(k.error())));
  std::optional<SparseMatrix> kg_cte;
  if (n_cte) {
    TAVO_TRY(SparseMatrix made, kg_of(*n_cte));
    kg_cte = std::move(made);
  }
  TAVO_TRY(const SparseMatrix kg_var, kg_of(n_var));
  // A0 = K_e - KG(N_cte): the blocks of the pencil that lambda does not scale.
  const auto a0_of = [&](std::span<const Triplet> list) -> Result<SparseMatrix, SecondOrderError> {
    auto a0 = build_csc(x.size(), x.size(), list);
    if (!a0) return fail(as_second_order(assembly_failure(sparse_build_failure(a0.error()))));
    return std::move(a0).value();
  };
  Pencil p;
  p.n = x.size();
  std::optional<SparseMatrix> a0;
  if (x.count > 0) {
    if (kg_cte) {
      std::vector<Triplet> list = scaled_triplets(*k, 1.0);
      const std::vector<Triplet> minus = scaled_triplets(*kg_cte, -1.0);
      list.insert(list.end(), minus.begin(), minus.end());
      TAVO_TRY(SparseMatrix made, a0_of(list));
      a0 = std::move(made);
    } else {
      a0 = std::move(*k);
    }
    p.condensed = CondensedPencil::of(*a0, kg_var, x.first, x.nodes);
  }
  if (!p.condensed) {
    p.list = scaled_triplets(a0 ? *a0 : *k, 1.0);
    if (kg_cte && !a0) {
      const std::vector<Triplet> block = scaled_triplets(*kg_cte, -1.0);
      p.list.insert(p.list.end(), block.begin(), block.end());
    }
    p.var_start = p.list.size();
    for (Triplet t : scaled_triplets(kg_var, 1.0)) {
      p.var_values.push_back(t.value);
      t.value = 0.0;
      p.list.push_back(t);
    }
    if (!a0) {
      TAVO_TRY(SparseMatrix made, a0_of(std::span<const Triplet>(p.list.data(), p.var_start)));
      a0 = std::move(made);
    }
  }

  TAVO_TRY(const bool unstable_at_zero, pencil_not_positive_definite(p, 0.0));
  if (unstable_at_zero) return fail(SecondOrderError{soe::NotPositiveDefiniteAtZero{cte_case}});
  double lo = 0.0, hi = 1.0;
  for (;;) {
    poll_interrupt();
    TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, hi));
    if (flipped) break;
    lo = hi;
    hi = 2.0 * hi;
    // Before a flip the search ends between lo and lambda_max (no flip).
    if (ahead.decided(lo, opts.lambda_max)) return Search{lo, false, std::nullopt};
    if (hi > opts.lambda_max) return fail(SecondOrderError{soe::NoInertiaFlip{opts.lambda_max}});
  }
  bool aimed = false;
  for (;;) {
    poll_interrupt();
    if (ahead.decided(lo, hi) || ahead.short_at(lo)) return Search{lo, false, hi};
    const double mid = (hi + lo) * 0.5;
    if (!(hi - lo > opts.lambda_tol_rel * hi) || lo >= mid || mid >= hi) {
      const ModeEnergies energies = released_mode_energies(sys.elements, sys.dof_map, sys.spring_triplets,
                                                           sys.support_transforms, n_var,
                                                           n_cte ? std::span<const BarGeometricForces>(*n_cte)
                                                                 : std::span<const BarGeometricForces>(),
                                                           x);
      TAVO_TRY(const double multiplier, certify_bracket(p, lo, hi, *a0, kg_var, energies));
      return Search{multiplier, true, std::max(hi, multiplier)};
    }
    if (p.condensed && !aimed && hi - lo <= kAimBracket * hi) {
      // Once the bracket is narrow, the buckling mode by inverse iteration
      // at lo gives the multiplier to about the square of the bracket: two
      // trials just past and just short of its quotient close the bracket
      // to the tolerance where bisecting takes some thirty. Either trial
      // narrows the bracket whatever it shows, so the bisection goes on from
      // there if the quotient falls short.
      aimed = true;
      TAVO_TRY(const bool flipped_at_lo, pencil_not_positive_definite(p, lo));
      if (!flipped_at_lo) {
        const double q = inverse_iteration(p, *a0, kg_var, kQuotientAimed).q;
        for (const double t : {q * (1.0 + 0.25 * opts.lambda_tol_rel), q * (1.0 - 0.5 * opts.lambda_tol_rel)}) {
          if (!(t > lo && t < hi)) continue;
          TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, t));
          (flipped ? hi : lo) = t;
        }
        continue;
      }
    }
    TAVO_TRY(const bool flipped, pencil_not_positive_definite(p, mid));
    (flipped ? hi : lo) = mid;
  }
}

}  // namespace

Result<double, SecondOrderError> buckling_lambda_bisection(const Model& m, std::optional<std::uint64_t> cte_case,
                                                           std::uint64_t var_case, const SecondOrderOptions& opts) {
  if (auto fault = second_order_options_fault(opts)) return fail(SecondOrderError{soe::BadOptions{*fault}});
  if (!m.cables.empty())
    return fail(as_second_order(cable_model_rejected(
        "the buckling bisection (buckling_lambda_bisection)",
        "draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a buckling analysis")));
  auto maps = validate_model(m);
  if (!maps) return fail(as_second_order(model_failure(maps.error())));
  // A buckling pencil keeps a bed on the cubic, with the geometric stiffness.
  auto sys = build_static_system(m, std::move(*maps), BedModel::Interpolated);
  if (!sys) return fail(as_second_order(std::move(sys).error()));
  auto cases = solve_cases(*sys, m, m.load_cases);
  if (!cases) return fail(as_second_order(std::move(cases).error()));
  const std::uint64_t count = m.load_cases.size();
  if (var_case >= cases->size()) return fail(SecondOrderError{soe::CaseOutOfRange{var_case, count, "variable"}});
  const std::vector<BarGeometricForces> n_var = case_axial_forces(sys->elements, (*cases)[var_case]);
  if (all_exactly_zero(n_var)) return fail(SecondOrderError{soe::ZeroAxialVariable{var_case}});

  // A released end turns on its own as the structure buckles: its rotation
  // is an unknown of the pencil, not the follower of its elastic bar. A
  // member near a buckling load of its own (under the constant case at its
  // own load, under the variable one at the multiplier found) bends on its
  // own between its ends too, released or not: the search is made again
  // with those planes until none is added. A search stops as soon as its
  // bracket decides those planes, since its multiplier is thrown away. A
  // bent plane keeps the interior modes its member needs up to the top of
  // the bracket (kept_over_range.hpp): a richer pencil flips wherever this
  // one did, so the next search ends below that top.
  std::optional<std::vector<BarGeometricForces>> n_cte;
  if (cte_case) {
    if (*cte_case >= cases->size()) return fail(SecondOrderError{soe::CaseOutOfRange{*cte_case, count, "constant"}});
    n_cte = case_axial_forces(sys->elements, (*cases)[*cte_case]);
  }
  const OwnBending own_var = own_bending(sys->elements, m.option, n_var);
  std::optional<OwnBending> own_cte;
  if (n_cte) own_cte = own_bending(sys->elements, m.option, *n_cte);
  std::vector<BarPlanes> bent;
  bend_within(own_var, 0.0, kOwnBucklingReach, bent);
  if (own_cte) bend_within(*own_cte, 1.0, kOwnBucklingReach, bent);
  KeptOverRange kept(own_var, own_cte ? &*own_cte : nullptr);
  for (;;) {
    kept.up_to(0.0, bent);
    const ReleasedUnknowns x = released_unknowns(sys->elements, sys->dof_map, {}, bent, {}, kept.kept());
    if (x.size() == 0) {
      const bool constant = own_cte && bend_between_held_nodes(*own_cte, bent);
      if (bend_between_held_nodes(own_var, bent) || constant) continue;
    }
    auto found = critical_multiplier(*sys, x, n_cte ? &*n_cte : nullptr, n_var, cte_case, opts,
                                     PlanesAhead(own_var, bent, kept));
    if (found && !found->found) {
      bend_within(own_var, found->multiplier, kOwnBucklingReach, bent);
      // Before a flip nothing bounds the next multiplier: the counts grow
      // with the multipliers the searches pass.
      kept.up_to(found->top.value_or(found->multiplier), bent);
      continue;
    }
    // No flip below lambda_max may be a member held at its ends that only
    // its own bending lets buckle.
    const bool no_flip = !found && std::holds_alternative<soe::NoInertiaFlip>(found.error());
    if (!found && !no_flip) return fail(std::move(found).error());
    // The multiplier stands once no plane joins at it and the bent planes
    // keep every interior mode the top of its bracket needs.
    const bool joined = bend_within(own_var, found ? found->multiplier : opts.lambda_max, kOwnBucklingReach, bent);
    const bool grew = kept.up_to(found ? *found->top : opts.lambda_max, bent);
    if (!joined && !grew) {
      if (!found) return fail(std::move(found).error());
      return found->multiplier;
    }
  }
}

}  // namespace tavo
