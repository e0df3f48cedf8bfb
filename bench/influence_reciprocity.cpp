// Influence surfaces of a 100 x 100 grillage (10,201 load nodes, about
// 30,000 equations): the route behind Model.influence_surface (one dual solve
// by Maxwell-Betti, then a read per load node) against the unit-load sweep it
// replaced (one solve and one recovery per load node), for a displacement, a
// reaction and a bar moment. The runs are interleaved; each prints its
// median and min-max and the ratio of the medians, and checks that the two
// routes agree.
//
//   bench_influence_reciprocity [N] [repetitions] [sweep_repetitions]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tavo/analysis/traffic/influence.hpp"
#include "grillage_deck.hpp"

using namespace tavo;

namespace {

using bench::now;

struct Deck {
  Model m;
  std::vector<std::vector<Id>> grid;
};

Deck grillage(int n) {
  Deck d{bench::grillage(n, n), {}};
  d.grid.resize(n + 1);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) d.grid[j].push_back(bench::grillage_node(n, i, j));
  return d;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  const int sweep_reps = argc > 3 ? std::atoi(argv[3]) : 2;
  const Deck d = grillage(n);
  std::vector<Id> flat;
  for (const auto& row : d.grid) flat.insert(flat.end(), row.begin(), row.end());
  const Id mid = d.grid[n / 2][n / 2];
  struct Case {
    const char* name;
    InfluenceTarget target;
  };
  const Case cases[] = {{"displacement", influence_target::Displacement{mid, 2}},
                        {"reaction", influence_target::Reaction{d.grid[n / 2][0], 2}},
                        {"bar moment", influence_target::BarForce{static_cast<Id>((n / 2) * n + n / 2), 4, 1.0}}};
  std::printf("grillage %d x %d: %zu load nodes\n", n, n, flat.size());
  for (const Case& c : cases) {
    std::vector<double> fast, slow;
    double worst = 0.0;
    for (int r = 0; r < std::max(reps, sweep_reps); ++r) {
      double t0 = now();
      auto s = model_influence_surface(d.m, c.target, d.grid, 2);
      const double t1 = now();
      if (!s.ok()) return std::printf("failed: %s\n", to_string(s.error()).c_str()), 1;
      if (r < reps) fast.push_back(t1 - t0);
      if (r < sweep_reps) {
        t0 = now();
        auto u = influence_line_unit_sweep(d.m, c.target, flat, 2);
        slow.push_back(now() - t0);
        if (!u.ok()) return std::printf("failed: %s\n", to_string(u.error()).c_str()), 1;
        double scale = 0.0;
        for (double v : u->values) scale = std::max(scale, std::fabs(v));
        for (std::size_t k = 0; k < flat.size(); ++k)
          worst = std::max(worst, std::fabs(s->values[k] - u->values[k]) / scale);
      }
    }
    std::printf("%-13s reciprocity %.3f s (%.3f-%.3f), unit-load sweep %.2f s (%.2f-%.2f): %.0f times faster; "
                "largest difference %.1e of the largest ordinate\n",
                c.name, median(fast), *std::min_element(fast.begin(), fast.end()),
                *std::max_element(fast.begin(), fast.end()), median(slow),
                *std::min_element(slow.begin(), slow.end()), *std::max_element(slow.begin(), slow.end()),
                median(slow) / median(fast), worst);
  }
  return 0;
}
