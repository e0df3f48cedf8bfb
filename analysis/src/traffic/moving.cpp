// Exact worst position of a load travelling along an influence line: every
// position where a point of the load stands on a knot of the line, the limits
// on either side of it, and the stationary points of the block and interval
// integrals in between.
#include "traffic/moving.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tavo/analysis/traffic/extremes.hpp"
#include "traffic/segment.hpp"
#include "traffic/sweep.hpp"

namespace tavo::detail {

namespace {

namespace tr = traffic;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Load points times positions handed to one worker at a time.
constexpr std::uint64_t kPointsPerChunk = 4096;

// The line's nodes and, where loads are counted by sign, the zeros between
// nodes of opposite sign, so that every stretch between two knots keeps one
// sign.
struct Knots {
  std::vector<double> x, v;
};

Knots knots_of(const InfluenceLine& il, bool zeros) {
  Knots k;
  const std::size_t n = il.x.size();
  k.x.reserve(zeros ? 2 * n : n);
  k.v.reserve(zeros ? 2 * n : n);
  for (std::size_t i = 0; i < n; ++i) {
    if (zeros && i > 0) {
      const double c = il.values[i - 1], d = il.values[i];
      if ((c > 0.0 && d < 0.0) || (c < 0.0 && d > 0.0)) {
        k.x.push_back(il.x[i - 1] + c / (c - d) * (il.x[i] - il.x[i - 1]));
        k.v.push_back(0.0);
      }
    }
    k.x.push_back(il.x[i]);
    k.v.push_back(il.values[i]);
  }
  return k;
}

// The number of abscissae smaller than a point that only moves forward: what
// a binary search gives, found by stepping on from the last answer.
class Cursor {
 public:
  Cursor(const std::vector<double>& x, double p)
      : x_(&x), i_(static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), p) - x.begin())) {}
  std::size_t below(double p) {
    const std::vector<double>& x = *x_;
    while (i_ < x.size() && x[i_] < p) ++i_;
    return i_;
  }

 private:
  const std::vector<double>* x_;
  std::size_t i_;
};

// The stretch between two knots on which a point of the load stays while the
// reference runs between two consecutive positions (found at the middle of
// the run, where no point stands on a knot); `on` is false off the line.
struct Stretch {
  bool on = false;
  double xa = 0.0, va = 0.0, slope = 0.0;
  int sign = 0;  // of the ordinates over the stretch
  double at(double p) const { return on ? va + slope * (p - xa) : 0.0; }
  // The positive (sign 1) or negative (sign -1) part of the ordinate.
  double part(double p, int s) const { return sign == s ? at(p) : 0.0; }
};

// `j`: the number of knots below p.
Stretch stretch_at(const Knots& k, std::size_t j, double p) {
  const std::size_t n = k.x.size();
  Stretch s;
  if (n < 2 || !(p > k.x.front() && p < k.x.back())) return s;
  const double xa = k.x[j - 1], xb = k.x[j], va = k.v[j - 1], vb = k.v[j];
  s.on = true;
  s.xa = xa;
  s.va = va;
  s.slope = xb - xa < kTinyWidth ? 0.0 : (vb - va) / (xb - xa);
  s.sign = va + vb > 0.0 ? 1 : (va + vb < 0.0 ? -1 : 0);
  return s;
}

struct Pair {
  double max = 0.0, min = 0.0;
};

// Offsets of the points whose crossing of a knot changes the formula, each
// once, ascending: the axles, the ends of the blocks of positive length and
// of the excluded interval.
std::vector<double> offsets_of(const MovingLoad& load) {
  std::vector<double> o;
  for (const auto& a : load.axles) o.push_back(a.offset);
  for (const auto& b : load.blocks)
    if (b.length > 0.0) {
      o.push_back(b.start);
      o.push_back(b.length + b.start);
    }
  if (load.outside && load.outside->lo < load.outside->hi) {
    o.push_back(load.outside->lo);
    o.push_back(load.outside->hi);
  }
  o.erase(std::remove_if(o.begin(), o.end(), [](double v) { return !std::isfinite(v); }), o.end());
  std::sort(o.begin(), o.end());
  o.erase(std::unique(o.begin(), o.end()), o.end());
  return o;
}

// The load with its blocks no longer than tol as point loads.
MovingLoad with_point_blocks(MovingLoad m, double tol) {
  tr::ConvoyPattern p = tr::with_short_blocks_as_axles({std::move(m.axles), std::move(m.blocks)}, tol);
  m.axles = std::move(p.axles);
  m.blocks = std::move(p.segments);
  return m;
}

class Run {
 public:
  Run(const InfluenceLine& il, const MovingLoad& load)
      : il_(il),
        load_(load),
        table_(build_area_prefix_table(il)),
        knots_(knots_of(il, load.axles_by_sign || load.outside.has_value())) {
    for (const auto& b : load.blocks)
      if (b.length > 0.0) blocks_.push_back(b);
    excludes_ = load.outside && load.outside->lo < load.outside->hi;
    quadratic_ = !blocks_.empty() || excludes_;
  }

  std::vector<double> offsets() const { return offsets_of(load_); }

  const std::vector<double>& knots() const { return knots_.x; }
  void set_tolerance(double tol) { tol_ = tol; }
  // Whether the effect is quadratic between positions rather than linear.
  bool quadratic() const { return quadratic_; }

  // The positions at which an axle's ordinate jumps: an axle on an end of
  // the line whose ordinate there is not 0, or on a step drawn as two nodes
  // at one abscissa. Elsewhere the linear pieces meet, and a position's own
  // effect is the limit on either side of it.
  std::vector<double> jumps() const {
    const auto& x = il_.x;
    const auto& v = il_.values;
    const std::size_t n = x.size();
    std::vector<double> at;
    for (std::size_t i = 0; i < n; ++i) {
      const bool end = (i == 0 || i + 1 == n) && v[i] != 0.0;
      const bool step = (i > 0 && x[i] - x[i - 1] < kTinyWidth) || (i + 1 < n && x[i + 1] - x[i] < kTinyWidth);
      if (!end && !step) continue;
      for (const auto& a : load_.axles)
        if (std::isfinite(a.offset)) at.push_back(x[i] - a.offset);
    }
    std::sort(at.begin(), at.end());
    return at;
  }

  // Cursors of every point of the load with the reference at r and beyond:
  // over the nodes for the axles' ordinates and for the areas to the block
  // and interval ends, over the knots for the stretches of the axles, of
  // the block ends and of the interval ends.
  struct Cursors {
    std::vector<Cursor> node, axle, block_start, block_end;
    std::vector<Cursor> interval;  // lo, hi
    std::vector<Cursor> area_start, area_end, area_interval;
  };
  Cursors cursors(double r) const {
    Cursors c;
    for (const auto& a : load_.axles) {
      c.node.emplace_back(il_.x, r + a.offset);
      c.axle.emplace_back(knots_.x, r + a.offset);
    }
    for (const auto& b : blocks_) {
      c.block_start.emplace_back(knots_.x, b.start + r);
      c.block_end.emplace_back(knots_.x, b.length + b.start + r);
      c.area_start.emplace_back(il_.x, b.start + r);
      c.area_end.emplace_back(il_.x, b.length + (b.start + r));
    }
    if (excludes_) {
      c.interval.emplace_back(knots_.x, r + load_.outside->lo);
      c.interval.emplace_back(knots_.x, r + load_.outside->hi);
      c.area_interval.emplace_back(il_.x, r + load_.outside->lo);
      c.area_interval.emplace_back(il_.x, r + load_.outside->hi);
    }
    return c;
  }

  // Blocks and the uniform load outside the interval: continuous in r. The
  // areas to their ends are read where the cursors `c` have got to (the
  // positions of a sweep only increase), else found by a search.
  Pair continuous(double r, Cursors* c = nullptr) const {
    const auto below = [&](Cursor* cur, double p) { return cur ? cur->below(p) : count_below(il_.x, p); };
    double s = 0.0;
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
      const auto& b = blocks_[j];
      const double a = b.start + r, e = b.length + a;
      const std::size_t below_e = below(c ? &c->area_end[j] : nullptr, e);
      const std::size_t below_a = below(c ? &c->area_start[j] : nullptr, a);
      s += (b.total / b.length) * (cumulative_areas_given_below(table_, below_e, e).signed_area -
                                   cumulative_areas_given_below(table_, below_a, a).signed_area);
    }
    if (!load_.outside) return {s, s};
    const auto& o = *load_.outside;
    const double lo = r + o.lo, hi = r + o.hi;
    const bool moving = c && excludes_;
    const std::size_t below_lo = below(moving ? &c->area_interval[0] : nullptr, lo);
    const std::size_t below_hi = below(moving ? &c->area_interval[1] : nullptr, hi);
    const Extremes u = uniform_load_extremes(areas_outside_given_below(table_, lo, below_lo, hi, below_hi), o.q);
    return {s + u.max, s + u.min};
  }

  // The point loads with the reference at r, a point within the tolerance of
  // a node standing on it (read as the line reads that node).
  Pair axles_at(double r, Cursors& c) const {
    const auto& x = il_.x;
    Pair p;
    for (std::size_t j = 0; j < load_.axles.size(); ++j) {
      const auto& a = load_.axles[j];
      double at = r + a.offset;
      std::size_t below = c.node[j].below(at);
      if (below < x.size() && x[below] - at <= tol_) {
        at = x[below];
      } else if (below > 0 && at - x[below - 1] <= tol_) {
        at = x[--below];
        while (below > 0 && x[below - 1] == at) --below;
      }
      const double e = a.load * ordinate_given_below(il_, below, at);
      if (!load_.axles_by_sign) {
        p.max += e;
        p.min += e;
      } else {
        (e > 0.0 ? p.max : p.min) += e;
      }
    }
    return p;
  }

  // Candidates of the open run (a, b): its limits at both ends and, where
  // blocks or an excluded interval make it quadratic, its stationary points.
  // `at_a` and `at_b` are continuous(a) and continuous(b).
  void between(double a, double b, const Pair& at_a, const Pair& at_b, Cursors& c, RunningExtremes& acc) const {
    const double mid = a + 0.5 * (b - a);
    auto stretch = [&](Cursor& cur, double offset) {
      const double p = mid + offset;
      return stretch_at(knots_, cur.below(p), p);
    };
    Pair left, right, slope;
    for (std::size_t j = 0; j < load_.axles.size(); ++j) {
      const auto& ax = load_.axles[j];
      const Stretch s = stretch(c.axle[j], ax.offset);
      if (!s.on) continue;
      const double l = ax.load * s.at(a + ax.offset), r = ax.load * s.at(b + ax.offset), d = ax.load * s.slope;
      const double signed_load = ax.load * s.sign;
      if (!load_.axles_by_sign || signed_load > 0.0) {
        left.max += l;
        right.max += r;
        slope.max += d;
      }
      if (!load_.axles_by_sign || signed_load < 0.0) {
        left.min += l;
        right.min += r;
        slope.min += d;
      }
    }
    acc.take(left.max + at_a.max, left.min + at_a.min);
    acc.take(right.max + at_b.max, right.min + at_b.min);
    if (!quadratic_) return;

    // Slopes of the maximum and of the minimum just after a and just before b.
    Pair da = slope, db = slope;
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
      const auto& bl = blocks_[j];
      const double s0 = bl.start, s1 = bl.length + bl.start, q = bl.total / bl.length;
      const Stretch e0 = stretch(c.block_start[j], s0), e1 = stretch(c.block_end[j], s1);
      const double ga = q * (e1.at(a + s1) - e0.at(a + s0)), gb = q * (e1.at(b + s1) - e0.at(b + s0));
      da.max += ga;
      da.min += ga;
      db.max += gb;
      db.min += gb;
    }
    if (excludes_) {
      // q A+ outside the interval loses q times the positive ordinate at its
      // front end and gains it at its back end as the interval moves on; q
      // >= 0 gives the maximum q A+ and the minimum q A-, q < 0 the reverse.
      const auto& o = *load_.outside;
      const Stretch e0 = stretch(c.interval[0], o.lo), e1 = stretch(c.interval[1], o.hi);
      const int to_max = o.q >= 0.0 ? 1 : -1;
      auto moved = [&](double r, int sign) { return -o.q * (e1.part(r + o.hi, sign) - e0.part(r + o.lo, sign)); };
      da.max += moved(a, to_max);
      db.max += moved(b, to_max);
      da.min += moved(a, -to_max);
      db.min += moved(b, -to_max);
    }
    auto root = [&](double sa, double sb) { return a + (b - a) * (sa / (sa - sb)); };
    if (da.max > 0.0 && db.max < 0.0) {
      const double r = root(da.max, db.max);
      if (r > a && r < b) acc.take(left.max + slope.max * (r - a) + continuous(r).max, kInf);
    }
    if (da.min < 0.0 && db.min > 0.0) {
      const double r = root(da.min, db.min);
      if (r > a && r < b) acc.take(-kInf, left.min + slope.min * (r - a) + continuous(r).min);
    }
  }

 private:
  const InfluenceLine& il_;
  const MovingLoad& load_;
  AreaPrefixTable table_;
  Knots knots_;
  std::vector<tr::ConvoySegment> blocks_;
  bool excludes_ = false, quadratic_ = false;
  double tol_ = 0.0;
};

}  // namespace

MovingLoad run_over(const InfluenceLine& il, const tr::PatternExtent& ext) {
  MovingLoad m;
  m.first = il.x.front() - ext.hi;
  m.last = il.x.back() - ext.lo;
  return m;
}

Extremes moving_load_extremes(const InfluenceLine& il, const MovingLoad& given) {
  if (!std::isfinite(given.first) || !std::isfinite(given.last) || il.x.empty()) return {-kInf, kInf};
  double scale = std::max({1.0, std::fabs(il.x.front()), std::fabs(il.x.back())});
  for (double o : offsets_of(given)) scale = std::max(scale, std::fabs(o));
  const double tol = tr::kOnLineRelTol * scale;
  const MovingLoad load = with_point_blocks(given, tol);
  Run run(il, load);
  const std::vector<double> offsets = run.offsets();
  const std::vector<double>& knots = run.knots();
  run.set_tolerance(tol);

  // Every position in the run with a point on a knot, the run's ends, and
  // the positions just beyond them where the load stands wholly off the line
  // (no knot lies between: every point is then before the first abscissa,
  // or past the last); positions closer than the tolerance are one. Each
  // point gives an ascending row of positions; the rows are merged pairwise.
  const double off = 2.0 * tol;
  std::vector<double> at;
  at.reserve(offsets.size() * knots.size() + 4);
  std::vector<std::size_t> rows{0};
  at.push_back(load.first - off);
  at.push_back(load.first);
  rows.push_back(at.size());
  for (double o : offsets) {
    for (double x : knots) {
      const double r = x - o;
      if (r > load.first && r < load.last) at.push_back(r);
    }
    rows.push_back(at.size());
  }
  at.push_back(load.last);
  at.push_back(load.last + off);
  rows.push_back(at.size());
  while (rows.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 2 < rows.size(); i += 2) {
      std::inplace_merge(at.begin() + rows[i], at.begin() + rows[i + 1], at.begin() + rows[i + 2]);
      merged.push_back(rows[i + 2]);
    }
    if (rows.size() % 2 == 0) merged.push_back(rows.back());
    rows = std::move(merged);
  }
  std::size_t kept = 0;
  for (double r : at)
    if (kept == 0 || r - at[kept - 1] > tol) at[kept++] = r;
  at.resize(kept);

  // A linear effect that does not jump at either end of a stretch between
  // positions takes its extremes over the stretch at those ends.
  const std::vector<double> jumps = run.jumps();
  auto jumps_near = [&](double r) {
    const auto it = std::lower_bound(jumps.begin(), jumps.end(), r - tol);
    return it != jumps.end() && *it <= r + tol;
  };

  // Each chunk of positions runs in ascending order, its load points
  // stepping along the line from where the first position puts them.
  const std::size_t per_chunk = std::max<std::size_t>(1, kPointsPerChunk / (offsets.size() + 1));
  const std::uint64_t chunks = (at.size() + per_chunk - 1) / per_chunk;
  return to_extremes(sweep_positions(chunks - 1, 1, [&](std::uint64_t c) {
    const std::size_t k0 = c * per_chunk, k1 = std::min(at.size(), k0 + per_chunk);
    auto cursors = run.cursors(at[k0]);
    RunningExtremes acc;
    Pair cont = run.continuous(at[k0], &cursors);
    for (std::size_t k = k0; k < k1; ++k) {
      const double a = at[k];
      const Pair axles = run.axles_at(a, cursors);
      acc.take(axles.max + cont.max, axles.min + cont.min);
      if (k + 1 == at.size()) break;
      const Pair next = run.continuous(at[k + 1], &cursors);
      if (run.quadratic() || jumps_near(a) || jumps_near(at[k + 1])) run.between(a, at[k + 1], cont, next, cursors, acc);
      cont = next;
    }
    return std::pair<double, double>(acc.max, acc.min);
  }));
}

}  // namespace tavo::detail
