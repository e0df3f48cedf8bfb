// Hand-run timing of the reglage optimiser: the fast route (dual active-set
// QP, simplex on the dual program) against the dense reference route (primal
// active set from a simplex start, simplex on the full encoding) on the same
// problems, interleaved, with the objective difference of the two answers.
//
// Problem: a simply supported beam (span 1, EI = 1) under a uniform dead
// load, tuned by N point-load templates (Maxwell's closed-form deflection
// influence), with deflection windows at T points over the middle 60 % of
// the span (two inequality rows each), four deflection equalities, and
// bounds on every second factor.
//
// Run: build/analysis/bench_reglage_optim [N T REPEAT]   (default 64 256 3;
// the caps are 256 1024, where the dense route takes minutes per solve)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "reglage/optim/optim.hpp"

using namespace tavo;
using namespace tavo::reglage;
using K = ReglageConstraintLabel::Kind;

namespace {

double influence(double x, double a) {
  if (x > a) return influence(1 - x, 1 - a);
  const double b = 1 - a;
  return -b * x * (1 - b * b - x * x) / 6;
}

double dead(double x) { return -x * (1 - 2 * x * x + x * x * x) / 24; }

Problem beam(std::size_t n, std::size_t nt) {
  Problem p;
  p.n = n;
  for (std::size_t j = 0; j < n; ++j) p.weights.push_back(0.5 + static_cast<double>((j * 7) % 5) * 0.3);
  const auto row_at = [&](double x) {
    std::vector<double> a(n);
    for (std::size_t j = 0; j < n; ++j) a[j] = influence(x, (static_cast<double>(j) + 0.5) / static_cast<double>(n));
    return a;
  };
  std::uint64_t t = 0;
  for (double x : {0.3, 0.45, 0.55, 0.7}) p.eq_rows.push_back({{K::TargetEquality, t++}, row_at(x), -0.004 - dead(x)});
  for (std::size_t i = 0; i < nt; ++i, ++t) {
    const double x = 0.2 + 0.6 * (static_cast<double>(i) + 1) / static_cast<double>(nt + 1);
    std::vector<double> a = row_at(x), neg(a);
    for (double& v : neg) v = -v;
    p.ineq_rows.push_back({{K::TargetUpper, t}, a, -0.003 - dead(x)});
    p.ineq_rows.push_back({{K::TargetLower, t}, neg, dead(x) + 0.010});
  }
  for (std::size_t j = 0; j < n; j += 2) {
    std::vector<double> e(n, 0.0);
    e[j] = 1.0;
    p.ineq_rows.push_back({{K::UnknownUpper, j}, e, 0.3});
    e[j] = -1.0;
    p.ineq_rows.push_back({{K::UnknownLower, j}, e, 0.3});
  }
  return p;
}

struct Stat {
  double med, lo, hi;
};

Stat stat(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t nt = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
  const Problem p = beam(n, nt);
  std::printf("reglage optimiser: %zu unknowns, %zu windows (%zu inequality rows with the bounds), %zu equalities, "
              "repeat %d\n",
              n, nt, p.ineq_rows.size(), p.eq_rows.size(), repeat);
  const std::pair<ReglageObjective, const char*> objectives[] = {
      {ReglageObjective::L2, "l2"}, {ReglageObjective::L1, "l1"}, {ReglageObjective::Linf, "linf"}};
  for (const auto& [o, name] : objectives) {
    std::vector<double> tf, td, ratio;
    double of = 0, od = 0;
    bool ok = true;
    for (int r = 0; r < repeat && ok; ++r) {
      for (OptimRoute route : {OptimRoute::Fast, OptimRoute::Dense}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto s = optimize(p, o, route);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!s) {
          std::printf("  %4s: %s route failed: %s\n", name, route == OptimRoute::Fast ? "fast" : "dense",
                      to_string(s.error()).c_str());
          ok = false;
          break;
        }
        (route == OptimRoute::Fast ? tf : td).push_back(dt);
        (route == OptimRoute::Fast ? of : od) = s->objective;
      }
      if (ok) ratio.push_back(td.back() / tf.back());
    }
    if (!ok) continue;
    const Stat f = stat(tf), d = stat(td), q = stat(ratio);
    std::printf("  %4s: fast %9.4f s [%.4f-%.4f]   dense %9.4f s [%.4f-%.4f]   dense/fast %7.1f [%.1f-%.1f]   "
                "objective fast vs dense %+.1e\n",
                name, f.med, f.lo, f.hi, d.med, d.lo, d.hi, q.med, q.lo, q.hi, (of - od) / std::fabs(od));
  }
}
