// Supernodal left-looking LLT / LDLT. Columns with the same structure below
// the diagonal are grouped (and small groups amalgamated, accepting a few
// stored zeros) into dense column-major blocks, so that the updates between
// blocks and the factorisation of each block run as dense matrix products.
// On several threads the factor is a set of tasks taken by priority, the
// work on the tree's longest path first: whole small subtrees, and the
// pieces of the large supernodes above them, whose updates are made as soon
// as each descendant is factored. The solves go by the same subtrees. Every
// entry receives the same operations in the same order, with the same dense
// kernel calls, on any number of threads.
#include <tbb/concurrent_priority_queue.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "blas.hpp"
#include "buckets.hpp"
#include "crew.hpp"
#include "one_column.hpp"
#include "sweeps.hpp"
#include "symbolic.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

inline std::size_t sz(Idx i) { return static_cast<std::size_t>(i); }

// Rows of a supernode taking what its descendants left them in one task of
// the solve.
constexpr std::size_t kTake = 32;

// Supernodes this narrow are solved without BLAS: their work is a few short
// axpys, which a library call per supernode would cost more than it saves
// (and whose buffers lock between concurrent panels).
constexpr std::size_t kSmallSolve = 24;

// Entries of a supernode's block from which the one-column solve through
// it goes side by side (a few microseconds on one thread).
constexpr double kShareSolve = 16384;

// Whether a child supernode may be merged into its parent: always when the
// result is tiny, otherwise when the share of stored zeros stays small
// (widths 4, 16, 48 with zero shares 1.0, 0.8, 0.1, then 0.05).
bool relax_merge(std::size_t ncols, double zeros, double stored) {
  if (ncols <= 4) return true;
  const double z = zeros / stored;
  return (ncols <= 16 && z < 0.8) || (ncols <= 48 && z < 0.1) || z < 0.05;
}

// Units of work on a postordered tree: subtrees no heavier than `grain`,
// each done whole, and every node above them on its own. The unit ending at
// t covers first[t] .. t (a subtree is a contiguous range); first[t] is -1
// where no unit ends.
template <class W>
std::vector<Idx> subtree_units(const std::vector<Idx>& parent, const std::vector<W>& weight, W grain) {
  const std::size_t ns = parent.size();
  std::vector<Idx> first_desc(ns), first(ns, -1);
  std::vector<W> subtree(weight);
  for (std::size_t t = 0; t < ns; ++t) first_desc[t] = static_cast<Idx>(t);
  for (std::size_t t = 0; t < ns; ++t)
    if (parent[t] != -1) {
      const std::size_t p = sz(parent[t]);
      first_desc[p] = std::min(first_desc[p], first_desc[t]);
      subtree[p] += subtree[t];
    }
  for (std::size_t t = 0; t < ns; ++t) {
    const bool above = subtree[t] > grain;
    const bool root_of_small = !above && (parent[t] == -1 || subtree[sz(parent[t])] > grain);
    if (above) first[t] = static_cast<Idx>(t);
    else if (root_of_small) first[t] = first_desc[t];
  }
  return first;
}

// The tree of the units of work first (see subtree_units) on a tree with
// parents `parent`.
SupernodalLayout::UnitTree unit_tree(const std::vector<Idx>& first, const std::vector<Idx>& parent) {
  const std::size_t ns = parent.size();
  SupernodalLayout::UnitTree tree;
  tree.below_ptr.assign(ns + 1, 0);
  tree.last_below.assign(ns, -1);
  for (std::size_t t = 0; t < ns; ++t) {
    if (first[t] == -1) continue;
    if (parent[t] == -1) {
      tree.roots.push_back(static_cast<Idx>(t));
      continue;
    }
    const std::size_t p = sz(parent[t]);
    ++tree.below_ptr[p + 1];
    tree.last_below[p] = std::max(tree.last_below[p], static_cast<Idx>(t));
  }
  for (std::size_t t = 0; t < ns; ++t) tree.below_ptr[t + 1] += tree.below_ptr[t];
  tree.below.resize(tree.below_ptr[ns]);
  std::vector<std::size_t> next(tree.below_ptr.begin(), tree.below_ptr.end() - 1);
  for (std::size_t t = 0; t < ns; ++t)
    if (first[t] != -1 && parent[t] != -1) tree.below[next[sz(parent[t])]++] = static_cast<Idx>(t);
  for (std::size_t t = 0; t < ns; ++t)
    if (first[t] != -1 && tree.below_ptr[t + 1] == tree.below_ptr[t]) tree.leaves.push_back(static_cast<Idx>(t));
  return tree;
}

// Runs the units of work of a postordered tree on the worker pool, each
// once the units below it are done: unit(t) does first[t] .. t and returns
// false to stop there (the units above it then never run).
template <class Unit>
void run_units(const std::vector<Idx>& first, const std::vector<Idx>& parent, Unit&& unit) {
  const std::size_t ns = parent.size();
  std::vector<std::atomic<int>> pending(ns);
  for (std::size_t t = 0; t < ns; ++t) pending[t].store(0, std::memory_order_relaxed);
  for (std::size_t t = 0; t < ns; ++t)
    if (first[t] != -1 && parent[t] != -1) pending[sz(parent[t])].fetch_add(1, std::memory_order_relaxed);
  std::vector<Idx> ready;
  for (std::size_t t = 0; t < ns; ++t)
    if (first[t] != -1 && pending[t].load(std::memory_order_relaxed) == 0) ready.push_back(static_cast<Idx>(t));
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for_each(ready.begin(), ready.end(), [&](Idx item, tbb::feeder<Idx>& feeder) {
        const std::size_t t = sz(item);
        if (!unit(t)) return;
        if (parent[t] != -1 && pending[sz(parent[t])].fetch_sub(1, std::memory_order_acq_rel) == 1)
          feeder.add(parent[t]);
      });
    });
  });
}

// The units of a postordered tree up from the leaves, then down from the
// roots, by a crew: up(t) does first[t] .. t once the units below it are
// done, down(t) does t .. first[t] once the unit above it is done (the
// downs start when every up is done). Of the units that are ready, the one
// with the highest priority runs first: up_priority[t] and
// down_priority[t] for the unit ending at t, the longest way to the root,
// then down, first. A unit with several units right below it has an early
// part too: early(t, c) runs once all of those but the last, c (the
// highest label), are done and c is ready to run, and the unit waits for
// it: it takes what everything below but unit c left the unit while c
// runs.
template <class Early, class Up, class Down>
void run_units_up_and_down(const SupernodalLayout::UnitTree& tree, const std::vector<Idx>& parent,
                           const std::vector<double>& up_priority, const std::vector<double>& down_priority,
                           Crew& crew, Early&& early, Up&& up, Down&& down) {
  const std::size_t ns = parent.size();
  const std::vector<std::size_t>& child_ptr = tree.below_ptr;
  const std::vector<Idx>& below = tree.below;
  const std::vector<Idx>& last_child = tree.last_below;
  const std::vector<Idx>& roots = tree.roots;
  auto children = [&](std::size_t t) { return static_cast<int>(child_ptr[t + 1] - child_ptr[t]); };
  // Every unit but the roots is right below one.
  const std::size_t count = below.size() + roots.size();
  if (count == 0) return;
  // A unit waits for its units below (the last of them and its early part
  // when it has one); an early part for the others and the last one's
  // start.
  std::vector<std::atomic<int>> pending(ns), before_last(ns);
  for (std::size_t t = 0; t < ns; ++t) {
    const int c = children(t);
    pending[t].store(c >= 2 ? 2 : c, std::memory_order_relaxed);
    before_last[t].store(c >= 2 ? c : 0, std::memory_order_relaxed);
  }
  auto is_last = [&](std::size_t t) {
    return parent[t] != -1 && children(sz(parent[t])) >= 2 && last_child[sz(parent[t])] == static_cast<Idx>(t);
  };
  std::atomic<std::size_t> ups_left{count}, downs_left{count};
  // The jobs ready: a unit t up (t), its early part (-t - 1), a unit down
  // (ns + t). Those ready at the start, all listed before the first runs
  // (one listed while its children run would run twice), go in at once.
  using Job = std::pair<double, Idx>;
  std::vector<Job> at_start;
  at_start.reserve(tree.leaves.size());
  for (Idx t : tree.leaves) at_start.push_back({up_priority[sz(t)], t});
  tbb::concurrent_priority_queue<Job> ready(at_start.begin(), at_start.end());
  const Idx down_at = static_cast<Idx>(ns);
  // Unit t is ready to run: if it is the last below its parent, and the
  // others are done, the parent's early part is ready too.
  std::function<void(std::size_t, bool)> push;
  auto last_ready = [&](std::size_t t) {
    if (is_last(t) && before_last[sz(parent[t])].fetch_sub(1, std::memory_order_acq_rel) == 1)
      push(sz(parent[t]), true);
  };
  push = [&](std::size_t t, bool early_part) {
    ready.push({up_priority[t], early_part ? -static_cast<Idx>(t) - 1 : static_cast<Idx>(t)});
    if (!early_part) last_ready(t);
  };
  auto push_down = [&](Idx t) { ready.push({down_priority[sz(t)], down_at + t}); };
  auto below_done = [&](std::size_t p) {
    if (pending[p].fetch_sub(1, std::memory_order_acq_rel) == 1) push(p, false);
  };
  std::function<void(Idx)> run = [&](Idx job) {
    if (job < 0) {
      const std::size_t p = sz(-job - 1);
      early(p, sz(last_child[p]));
      below_done(p);
      return;
    }
    if (job >= down_at) {
      const std::size_t t = sz(job - down_at);
      down(t);
      for (std::size_t q = child_ptr[t]; q < child_ptr[t + 1]; ++q) push_down(below[q]);
      if (downs_left.fetch_sub(1, std::memory_order_acq_rel) == 1) crew.finish();
      return;
    }
    const std::size_t t = sz(job);
    up(t);
    if (parent[t] != -1) {
      const std::size_t p = sz(parent[t]);
      if (children(p) < 2 || is_last(t)) below_done(p);
      else if (before_last[p].fetch_sub(1, std::memory_order_acq_rel) == 1) push(p, true);
    }
    // The thread that ends the way up goes straight on down: it has the
    // end of the root's block, where the way down starts, in its cache.
    if (ups_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      for (std::size_t q = 1; q < roots.size(); ++q) push_down(roots[q]);
      run(down_at + roots[0]);
    }
  };
  for (Idx t : tree.leaves) last_ready(sz(t));
  crew.run([&] {
    std::pair<double, Idx> top;
    if (ready.empty() || !ready.try_pop(top)) return false;
    run(top.second);
    return true;
  });
}

}  // namespace

void build_supernodal(SymbolicAnalysis& s, const std::vector<std::size_t>& count) {
  const std::size_t n = s.n;
  // ---- fundamental supernodes: a column joins its predecessor when it is its
  // only child and its structure is the predecessor's minus the diagonal.
  std::vector<Idx> nchild(n, 0);
  for (std::size_t j = 0; j < n; ++j)
    if (s.parent[j] != -1) ++nchild[sz(s.parent[j])];
  std::vector<Idx> fstart{0};
  for (std::size_t j = 1; j < n; ++j) {
    const bool chain = s.parent[j - 1] == static_cast<Idx>(j) && count[j - 1] == count[j] + 1 && nchild[j] == 1;
    if (!chain) fstart.push_back(static_cast<Idx>(j));
  }
  const std::size_t nf = fstart.size();
  fstart.push_back(static_cast<Idx>(n));
  std::vector<Idx> fsuper(n);
  for (std::size_t f = 0; f < nf; ++f)
    for (Idx j = fstart[f]; j < fstart[f + 1]; ++j) fsuper[sz(j)] = static_cast<Idx>(f);
  std::vector<Idx> fparent(nf, -1);
  for (std::size_t f = 0; f < nf; ++f) {
    const Idx last = fstart[f + 1] - 1;
    if (s.parent[sz(last)] != -1) fparent[f] = fsuper[sz(s.parent[sz(last)])];
  }

  // ---- relaxed amalgamation, from the last supernode down: a supernode whose
  // parent is the next one may be merged into it. Group data live at the
  // group's first supernode. A child's rows below its columns are among its
  // parent's (the parent's first column is the child's last one's parent),
  // so a group's rows are its columns and those of the group above it.
  std::vector<std::size_t> gcols(nf), grows(nf);
  std::vector<double> gzeros(nf, 0.0);
  std::vector<bool> joins_next(nf, false);
  for (std::size_t f = 0; f < nf; ++f) {
    gcols[f] = sz(fstart[f + 1] - fstart[f]);
    grows[f] = count[sz(fstart[f])] + 1;
  }
  for (std::size_t f = nf - 1; f-- > 0;) {
    if (fparent[f] != static_cast<Idx>(f + 1)) continue;
    const std::size_t p = f + 1;
    const std::size_t ncols = gcols[f] + gcols[p];
    const std::size_t nrows = gcols[f] + grows[p];
    const double added = static_cast<double>(gcols[f]) * static_cast<double>(nrows - grows[f]);
    const double zeros = gzeros[f] + gzeros[p] + added;
    const double stored =
        static_cast<double>(ncols) * static_cast<double>(nrows) - 0.5 * static_cast<double>(ncols) * (ncols - 1.0);
    if (!relax_merge(ncols, zeros, stored)) continue;
    joins_next[f] = true;
    gcols[f] = ncols;
    grows[f] = nrows;
    gzeros[f] = zeros;
  }

  // ---- final supernodes, their parents and their sizes.
  SupernodalLayout& sn = s.sn;
  sn.start.clear();
  sn.row_ptr.assign(1, 0);
  for (std::size_t f = 0; f < nf; ++f)
    if (f == 0 || !joins_next[f - 1]) {
      sn.start.push_back(fstart[f]);
      sn.row_ptr.push_back(sn.row_ptr.back() + grows[f]);
    }
  const std::size_t ns = sn.start.size();
  sn.start.push_back(static_cast<Idx>(n));
  sn.col_super.assign(n, 0);
  for (std::size_t t = 0; t < ns; ++t)
    for (Idx j = sn.start[t]; j < sn.start[t + 1]; ++j) sn.col_super[sz(j)] = static_cast<Idx>(t);
  std::vector<Idx> sparent(ns, -1), head(ns, -1), next(ns, -1);
  for (std::size_t t = 0; t < ns; ++t) {
    const Idx last = sn.start[t + 1] - 1;
    if (s.parent[sz(last)] != -1) sparent[t] = sn.col_super[sz(s.parent[sz(last)])];
  }
  for (std::size_t t = ns; t-- > 0;)
    if (sparent[t] != -1) {
      next[t] = head[sz(sparent[t])];
      head[sz(sparent[t])] = static_cast<Idx>(t);
    }
  sn.value_ptr.assign(1, 0);
  s.factor_entries = 0;
  sn.max_rows = sn.max_cols = 0;
  for (std::size_t t = 0; t < ns; ++t) {
    const std::size_t nc = sz(sn.start[t + 1] - sn.start[t]), nr = sn.row_ptr[t + 1] - sn.row_ptr[t];
    sn.value_ptr.push_back(sn.value_ptr.back() + nr * nc);
    s.factor_entries += nr * nc - nc * (nc - 1) / 2;
    sn.max_rows = std::max(sn.max_rows, nr);
    sn.max_cols = std::max(sn.max_cols, nc);
  }
  s.value_length = sn.value_ptr.back();
  sn.parent = std::move(sparent);

  // ---- row structure of each supernode: its columns, then the rows of its
  // columns of K and of its children's structures below its last column.
  // Its size is known, so supernodes are filled side by side, each after
  // its children, by subtrees of about equal reading.
  sn.rows.resize(sn.row_ptr[ns]);
  {
    std::vector<std::size_t> reads(ns);
    std::size_t total = 0;
    for (std::size_t t = 0; t < ns; ++t) {
      reads[t] = 2 * (sn.row_ptr[t + 1] - sn.row_ptr[t]) + s.cp[sz(sn.start[t + 1])] - s.cp[sz(sn.start[t])];
      total += reads[t];
    }
    constexpr std::size_t kReadsPerUnit = 16384;
    const std::vector<Idx> units = subtree_units(sn.parent, reads, std::max(kReadsPerUnit, total / 256));
    tbb::enumerable_thread_specific<std::vector<Idx>> marks;
    auto rows_of = [&](std::size_t t, std::vector<Idx>& mark) {
      const Idx f = sn.start[t], l = sn.start[t + 1];
      Idx* out = &sn.rows[sn.row_ptr[t]];
      const std::size_t room = sn.row_ptr[t + 1] - sn.row_ptr[t];
      std::size_t len = 0;
      for (Idx j = f; j < l; ++j) out[len++] = j;
      auto add = [&](Idx r) {
        if (r >= l && mark[sz(r)] != static_cast<Idx>(t)) {
          if (len == room) throw std::logic_error("supernodal analysis: a supernode has more rows than counted");
          mark[sz(r)] = static_cast<Idx>(t);
          out[len++] = r;
        }
      };
      for (Idx j = f; j < l; ++j)
        for (std::size_t p = s.cp[sz(j)]; p < s.cp[sz(j) + 1]; ++p) add(s.ci[p]);
      for (Idx c = head[t]; c != -1; c = next[sz(c)]) {
        const Idx* rc = &sn.rows[sn.row_ptr[sz(c)]];
        const Idx* end = &sn.rows[0] + sn.row_ptr[sz(c) + 1];
        for (const Idx* r = std::lower_bound(rc, end, l); r != end; ++r) add(*r);
      }
      if (len != room) throw std::logic_error("supernodal analysis: a supernode has fewer rows than counted");
      std::sort(out + (l - f), out + len);
    };
    run_units(units, sn.parent, [&](std::size_t t) {
      std::vector<Idx>& mark = marks.local();
      if (mark.empty()) mark.assign(n, -1);
      for (std::size_t j = sz(units[t]); j <= t; ++j) rows_of(j, mark);
      return true;
    });
  }

  // ---- the updates each supernode receives: every run of a descendant's
  // rows that falls in its columns, descendants ascending.
  auto runs = [&](std::size_t d, auto&& visit) {
    const std::size_t ncd = sz(sn.start[d + 1] - sn.start[d]);
    const Idx* rd = &sn.rows[sn.row_ptr[d]];
    const std::size_t nrd = sn.row_ptr[d + 1] - sn.row_ptr[d];
    for (std::size_t p = ncd; p < nrd;) {
      const Idx target = sn.col_super[sz(rd[p])];
      const Idx last = sn.start[sz(target) + 1];
      std::size_t q = p;
      while (q < nrd && rd[q] < last) ++q;
      visit(sz(target), p, q);
      p = q;
    }
  };
  // Operations of each supernode: the updates it receives, descendants
  // ascending, then its own dense factorisation.
  UnclearedVector<double> update_work;
  constexpr std::size_t kRowsPerRange = 16384;
  sn.upd_ptr = stable_buckets(
      cut_evenly(sn.row_ptr, ranges_for(sn.row_ptr[ns], kRowsPerRange)), ns,
      [&](std::size_t d0, std::size_t d1, auto&& bump) {
        for (std::size_t d = d0; d < d1; ++d) runs(d, [&](std::size_t t, std::size_t, std::size_t) { bump(t); });
      },
      [&](std::size_t total) {
        sn.upd_src.resize(total);
        sn.upd_row.resize(total);
        update_work.resize(total);
      },
      [&](std::size_t d0, std::size_t d1, auto&& slot) {
        for (std::size_t d = d0; d < d1; ++d) {
          const double ncd = static_cast<double>(sn.start[d + 1] - sn.start[d]);
          const double nrd = static_cast<double>(sn.row_ptr[d + 1] - sn.row_ptr[d]);
          runs(d, [&](std::size_t t, std::size_t p, std::size_t q) {
            const std::size_t u = slot(t);
            sn.upd_src[u] = static_cast<Idx>(d);
            sn.upd_row[u] = p;
            update_work[u] = 2.0 * ncd * (nrd - static_cast<double>(p)) * static_cast<double>(q - p);
          });
        }
      });
  sn.work.resize(ns);
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      constexpr std::size_t kSupernodes = 4096;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ns, kSupernodes),
                        [&](const tbb::blocked_range<std::size_t>& ts) {
                          for (std::size_t t = ts.begin(); t < ts.end(); ++t) {
                            double w = 0.0;
                            for (std::size_t u = sn.upd_ptr[t]; u < sn.upd_ptr[t + 1]; ++u) w += update_work[u];
                            const double nc = static_cast<double>(sn.start[t + 1] - sn.start[t]);
                            const double nr = static_cast<double>(sn.row_ptr[t + 1] - sn.row_ptr[t]);
                            sn.work[t] = w + (nc * nc * (nr - nc) + nc * nc * nc / 3.0);
                          }
                        });
    });
  });

  // ---- units of work of the numeric step.
  double total = 0.0;
  for (double w : sn.work) total += w;
  sn.first = subtree_units(sn.parent, sn.work, std::max(2e6, total / 512.0));

  // ---- the order of the solve's units side by side.
  sn.solve_up.assign(ns, 0.0);
  sn.solve_down.assign(ns, 0.0);
  {
    for (std::size_t t = ns; t-- > 0;) {
      if (sn.first[t] == -1) continue;
      const double own = static_cast<double>(sn.value_ptr[t + 1] - sn.value_ptr[sz(sn.first[t])]);
      sn.solve_up[t] = own + (sn.parent[t] == -1 ? 0.0 : sn.solve_up[sz(sn.parent[t])]);
    }
    std::vector<double> below(ns, 0.0);
    for (std::size_t t = 0; t < ns; ++t) {
      if (sn.first[t] == -1) continue;
      sn.solve_down[t] = static_cast<double>(sn.value_ptr[t + 1] - sn.value_ptr[sz(sn.first[t])]) + below[t];
      if (sn.parent[t] != -1) below[sz(sn.parent[t])] = std::max(below[sz(sn.parent[t])], sn.solve_down[t]);
    }
  }

  sn.unit_tree = unit_tree(sn.first, sn.parent);

  // ---- what the forward solve of each supernode leaves for later: its rows
  // outside its unit of work (past `reach`); a wide one keeps their
  // differences in storage of its own.
  sn.reach.resize(ns);
  sn.later_ptr.assign(ns + 1, 0);
  for (std::size_t t = 0; t < ns; ++t) {
    if (sn.first[t] == -1) continue;
    const Idx end = sn.start[t + 1];
    for (std::size_t d = sz(sn.first[t]); d <= t; ++d) {
      const Idx* rd = &sn.rows[sn.row_ptr[d]];
      const Idx* rd_end = &sn.rows[0] + sn.row_ptr[d + 1];
      sn.reach[d] = static_cast<std::size_t>(std::lower_bound(rd, rd_end, end) - rd);
    }
  }
  for (std::size_t t = 0; t < ns; ++t) {
    const bool wide = sz(sn.start[t + 1] - sn.start[t]) > kSmallSolve;
    sn.later_ptr[t + 1] = sn.later_ptr[t] + (wide ? sn.row_ptr[t + 1] - sn.row_ptr[t] - sn.reach[t] : 0);
  }
  // ---- and where a supernode that is a unit of its own finds them: every
  // descendant's rows in its columns, cut at its blocks of kTake rows.
  sn.take_block.assign(ns + 1, 0);
  for (std::size_t t = 0; t < ns; ++t)
    sn.take_block[t + 1] =
        sn.take_block[t] + (sn.first[t] == static_cast<Idx>(t) ? (sz(sn.start[t + 1] - sn.start[t]) + kTake - 1) / kTake : 0);
  auto each_run = [&](auto&& visit) {  // visit(block, descendant, begin, end)
    for (std::size_t t = 0; t < ns; ++t) {
      if (sn.first[t] != static_cast<Idx>(t)) continue;
      const Idx f = sn.start[t], l = sn.start[t + 1];
      for (std::size_t u = sn.upd_ptr[t]; u < sn.upd_ptr[t + 1]; ++u) {
        const std::size_t d = sz(sn.upd_src[u]);
        const Idx* rd = &sn.rows[sn.row_ptr[d]];
        const std::size_t nrd = sn.row_ptr[d + 1] - sn.row_ptr[d];
        for (std::size_t p = sn.upd_row[u]; p < nrd && rd[p] < l;) {
          const std::size_t b = sz(rd[p] - f) / kTake;
          const Idx block_end = std::min(l, f + static_cast<Idx>((b + 1) * kTake));
          std::size_t q = p;
          while (q < nrd && rd[q] < block_end) ++q;
          visit(sn.take_block[t] + b, d, p, q);
          p = q;
        }
      }
    }
  };
  sn.take_ptr.assign(sn.take_block[ns] + 1, 0);
  each_run([&](std::size_t b, std::size_t, std::size_t, std::size_t) { ++sn.take_ptr[b + 1]; });
  for (std::size_t b = 0; b < sn.take_block[ns]; ++b) sn.take_ptr[b + 1] += sn.take_ptr[b];
  sn.take_runs.resize(sn.take_ptr.back());
  {
    std::vector<std::size_t> next(sn.take_ptr.begin(), sn.take_ptr.end() - 1);
    each_run([&](std::size_t b, std::size_t d, std::size_t p, std::size_t q) {
      sn.take_runs[next[b]++] = {static_cast<Idx>(d), static_cast<Idx>(p), static_cast<Idx>(q)};
    });
  }
}

namespace {

// Fixed tile sizes: the work of a large supernode is cut the same way
// whatever the number of threads, so every sum has one order.
constexpr std::size_t kPanel = 64;    // columns factored before a block update
constexpr std::size_t kTile = 256;    // column tiles of updates, row tiles of solves
constexpr double kTileWork = 4e6;     // below this a supernode is one task
constexpr double kPanelUrgency = 4;   // how much more a panel's work weighs
constexpr std::size_t kPanelRows = 64;  // a path-bound panel's row tiles

std::vector<double>& grow(std::vector<double>& buf, std::size_t need) {
  if (buf.size() < need) buf.resize(need);
  return buf;
}

struct TileWork {
  std::vector<double> upd, w;
};

// Runs body(i) for i in 0 .. count - 1, in parallel when the work is worth
// it. Isolated, so that a thread waiting here only takes these tiles and
// never another supernode that would reuse its buffers.
template <class Body>
void tiles(std::size_t count, double work, Body&& body) {
  if (count <= 1 || work < kTileWork) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // A supernode worth tiling can take seconds: the tiles poll too.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
      poll_interrupt();
      body(i);
    });
  });
}

// A product of `rows` rows (n columns, inner dimension k) made by body(r0,
// r1, c0, c1) for its rows r0 .. r1 - 1 and columns c0 .. c1 - 1, with
// beside(0) .. beside(besides - 1) (work that writes elsewhere, beside_work
// multiply-adds in all) run with it: when the work is worth it and there
// are several threads, the rows go side by side cut where the library's
// own product cuts them and, when the factor is `path_bound`, each row
// piece's columns too, at multiples of the library's column groups, in
// pieces of about kPieceWork multiply-adds (the same bits); the `besides`
// are more pieces among them. A path-bound factor waits on these steps:
// their work weighs as a panel's in the choice to go side by side.
constexpr double kPieceWork = 1e6;
template <class Beside, class Body>
void by_library_blocks(std::size_t rows, std::size_t n, std::size_t k, bool path_bound, std::size_t besides,
                       double beside_work, Beside&& beside, Body&& body) {
  const std::size_t block = available_threads() > 1 ? blas::gemm_row_block() : 0;
  const double urgency = path_bound ? kPanelUrgency : 1.0;
  const double work = static_cast<double>(rows) * static_cast<double>(n) * static_cast<double>(k);
  struct Piece {
    std::size_t r0, r1, c0, c1;
  };
  std::vector<Piece> pieces;
  if (block != 0 && urgency * work >= kTileWork && blas::gemm_cut_allowed(rows, n, k)) {
    // Rows: every piece but the last a whole block, the last the rest.
    std::vector<std::size_t> row_cuts{0};
    if (blas::gemm_cut_allowed(block, n, k) && rows >= 2 * block)
      for (std::size_t r = block; r + block <= rows; r += block) row_cuts.push_back(r);
    row_cuts.push_back(rows);
    const std::size_t group = path_bound ? blas::gemm_column_block() : 0;
    for (std::size_t q = 0; q + 1 < row_cuts.size(); ++q) {
      const std::size_t r0 = row_cuts[q], r1 = row_cuts[q + 1];
      // Columns: the narrowest multiple of the group worth a piece and
      // above the small-matrix limit, the last piece the rest (never
      // narrower).
      std::size_t width = n;
      if (group != 0) {
        const double per_column = static_cast<double>(r1 - r0) * static_cast<double>(k);
        const auto groups = static_cast<std::size_t>(std::ceil(kPieceWork / per_column / static_cast<double>(group)));
        width = std::max<std::size_t>(1, groups) * group;
        while (width < n && !blas::gemm_cut_allowed(r1 - r0, width, k)) width += group;
        width = std::min(width, n);
      }
      const std::size_t count = n / width;
      for (std::size_t c = 0; c < count; ++c)
        pieces.push_back({r0, r1, c * width, c + 1 == count ? n : (c + 1) * width});
    }
  }
  if (pieces.empty() && rows > 0) pieces.push_back({0, rows, 0, n});
  tiles(pieces.size() + besides, urgency * (work + beside_work), [&](std::size_t q) {
    if (q >= pieces.size()) beside(q - pieces.size());
    else body(pieces[q].r0, pieces[q].r1, pieces[q].c0, pieces[q].c1);
  });
}

// Unblocked factorisation of the kb x kb diagonal block at a (leading
// dimension lda), through the sweeps' vector widths. Returns the local
// column of the first refused pivot, with its value.
template <bool Cholesky>
std::optional<std::pair<std::size_t, double>> factor_diagonal(double* a, std::size_t lda, std::size_t kb) {
  const std::size_t j = sweeps::factor_diagonal(Cholesky, a, lda, kb);
  if (j == kb) return std::nullopt;
  return std::pair{j, a[j * lda + j]};
}

// A refused pivot: its column in the block and its value.
using BlockFailure = std::optional<std::pair<std::size_t, double>>;

// The dense factorisation of one supernode block (nrow x ncol,
// column-major, the diagonal block on top), right-looking by panels: the
// panel's diagonal block, the rows below it by a triangular solve, then the
// columns to its right by block products, in fixed tiles.
template <bool Cholesky>
struct DenseSteps {
  double* a;
  std::size_t nrow, ncol;
  tbb::enumerable_thread_specific<TileWork>* tw;
  // The factor waits on the tree's longest path more than on its threads:
  // the steps the next panel waits for go in more pieces side by side.
  bool path_bound = false;

  std::size_t panels() const { return (ncol + kPanel - 1) / kPanel; }
  std::size_t first_col(std::size_t p) const { return p * kPanel; }
  std::size_t end_col(std::size_t p) const { return std::min(ncol, (p + 1) * kPanel); }
  std::size_t update_tiles(std::size_t p) const { return (ncol - end_col(p) + kTile - 1) / kTile; }
  // Worth its tasks: several panels and enough work.
  bool large() const {
    return panels() > 1 &&
           static_cast<double>(nrow) * static_cast<double>(ncol) * static_cast<double>(ncol) >= kTileWork;
  }

  // Panel p's diagonal block and the rows below it: L21 = A21 L11^-T (D^-1).
  BlockFailure panel(std::size_t p) const {
    const std::size_t k0 = first_col(p), k1 = end_col(p), kb = k1 - k0;
    double* diag = a + k0 * nrow + k0;
    if (auto bad = factor_diagonal<Cholesky>(diag, nrow, kb)) return std::pair{k0 + bad->first, bad->second};
    const std::size_t below = nrow - k1;
    // When the factor is path bound, the panel is the step all the others
    // wait for: its rows go in smaller tiles, where the library solves them
    // the same way.
    const std::size_t group = path_bound && available_threads() > 1 ? blas::trsm_row_group() : 0;
    const std::size_t rows = group != 0 && kPanelRows % group == 0 ? kPanelRows : kTile;
    const std::size_t row_tiles = (below + rows - 1) / rows;
    // Every later step of the block waits for its panels: their tiles go
    // side by side from a smaller size than other work's.
    tiles(row_tiles, kPanelUrgency * static_cast<double>(below) * static_cast<double>(kb * kb), [&](std::size_t i) {
      const std::size_t r0 = k1 + i * rows, r1 = std::min(nrow, r0 + rows);
      double* b = a + k0 * nrow + r0;
      blas::trsm(true, true, !Cholesky, r1 - r0, kb, diag, nrow, b, nrow);
      if constexpr (!Cholesky)
        for (std::size_t j = 0; j < kb; ++j) {
          const double d = diag[j * nrow + j];
          for (std::size_t r = 0; r < r1 - r0; ++r) b[j * nrow + r] /= d;
        }
    });
    return std::nullopt;
  }

  // Column tile i of panel p's update: columns c0 .. c1 from row c0 down,
  // T -= L D L^T.
  void update(std::size_t p, std::size_t i) const {
    const std::size_t k0 = first_col(p), kb = end_col(p) - k0;
    const std::size_t c0 = end_col(p) + i * kTile, c1 = std::min(ncol, c0 + kTile), w = c1 - c0;
    const double* lc = a + k0 * nrow + c0;  // rows c0 .. c1 of the panel
    double* t = a + c0 * nrow + c0;
    if constexpr (Cholesky) {
      // When the factor is path bound, the diagonal block goes in strips
      // side by side where the library makes the same bits that way.
      const std::size_t strip = path_bound && available_threads() > 1 ? blas::syrk_strip() : 0;
      const bool strips = strip != 0 && kb == kPanel && w % strip == 0 && w <= 4 * strip;
      below(i, nrow - c1, w, kb, strips ? w / strip : 1, [&](std::size_t j) {
              if (!strips) return blas::syrk(w, kb, -1.0, lc, nrow, 1.0, t, nrow);
              blas::syrk_strip_update(w, strip, j * strip, kb, lc, nrow, t, nrow);
            },
            [&](std::size_t r0, std::size_t r1, std::size_t j0, std::size_t j1) {
              blas::gemm(false, true, r1 - r0, j1 - j0, kb, -1.0, lc + w + r0, nrow, lc + j0, nrow, 1.0,
                         t + j0 * nrow + w + r0, nrow);
            });
    } else {
      double* wd = grow(tw->local().w, w * kb).data();  // W = L D, w x kb
      for (std::size_t j = 0; j < kb; ++j) {
        const double d = a[(k0 + j) * nrow + k0 + j];
        for (std::size_t r = 0; r < w; ++r) wd[j * w + r] = lc[j * nrow + r] * d;
      }
      auto diagonal = [&](std::size_t) {
        double* sq = grow(tw->local().upd, w * w).data();  // on the thread that runs it
        blas::gemm(false, true, w, w, kb, 1.0, lc, nrow, wd, w, 0.0, sq, w);
        for (std::size_t j = 0; j < w; ++j)
          for (std::size_t r = j; r < w; ++r) t[j * nrow + r] -= sq[j * w + r];
      };
      below(i, nrow - c1, w, kb, 1, diagonal, [&](std::size_t r0, std::size_t r1, std::size_t j0, std::size_t j1) {
        blas::gemm(false, true, r1 - r0, j1 - j0, kb, -1.0, lc + w + r0, nrow, wd + j0, w, 1.0,
                   t + j0 * nrow + w + r0, nrow);
      });
    }
  }

  // Update tile i: its diagonal block by `diagonal`, then the product with
  // the `rows` rows below it by body(r0, r1, c0, c1) for its rows r0 .. r1 - 1
  // and columns c0 .. c1 - 1. The first tile is what the next panel waits
  // for, on the longest path through the block: its rows go side by side,
  // cut where the library's own product cuts them (the same bits). When the
  // factor is path bound, every tile is on that path (the next panel's
  // tiles wait for two of this one's) with few other steps to run beside
  // it: each tile's product goes in pieces by rows and columns, the
  // diagonal block beside them.
  template <class Diagonal, class Body>
  void below(std::size_t i, std::size_t rows, std::size_t w, std::size_t kb, std::size_t diagonals,
             Diagonal&& diagonal, Body&& body) const {
    const double diagonal_work = 0.5 * static_cast<double>(w) * static_cast<double>(w) * static_cast<double>(kb);
    if (path_bound) {
      by_library_blocks(rows, w, kb, true, diagonals, diagonal_work, diagonal, body);
    } else if (i != 0) {
      for (std::size_t j = 0; j < diagonals; ++j) diagonal(j);
      body(std::size_t{0}, rows, std::size_t{0}, w);
    } else {
      for (std::size_t j = 0; j < diagonals; ++j) diagonal(j);
      by_library_blocks(rows, w, kb, false, 0, 0.0, [](std::size_t) {}, body);
    }
  }

  // Operations on the longest chain of the block's steps: each panel's
  // diagonal block and one tile of the rows below it, then the update tile
  // the next panel waits for.
  double chain_work() const {
    double w = 0.0;
    for (std::size_t p = 0, n = panels(); p < n; ++p) {
      const double kb = static_cast<double>(end_col(p) - first_col(p));
      w += kb * kb * kb / 3.0 + static_cast<double>(std::min(kTile, nrow - end_col(p))) * kb * kb;
      if (p + 1 < n) {
        const std::size_t c0 = end_col(p), c1 = std::min(ncol, c0 + kTile);
        w += 2.0 * static_cast<double>(nrow - c0) * static_cast<double>(c1 - c0) * kb;
      }
    }
    return w;
  }

  // Panel after panel, each update tile after tile.
  BlockFailure in_order() const {
    for (std::size_t p = 0, n = panels(); p < n; ++p) {
      if (auto bad = panel(p)) return bad;
      for (std::size_t i = 0, m = update_tiles(p); i < m; ++i) update(p, i);
    }
    return std::nullopt;
  }
};

// Storage handed from one task to another and kept for the next: fresh
// pages for every product would cost their first touch and, given back to
// the system, stall every thread of the process.
class Buffers {
 public:
  UnclearedVector<double> take(std::size_t n) {
    UnclearedVector<double> b;
    {
      const std::lock_guard<std::mutex> lock(m_);
      // The smallest that holds n, else the largest (it grows).
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        const bool holds = it->size() >= n;
        if (best == free_.end() || (holds && (best->size() < n || it->size() < best->size())) ||
            (!holds && best->size() < n && it->size() > best->size()))
          best = it;
      }
      if (best != free_.end()) {
        b = std::move(*best);
        free_.erase(best);
      }
    }
    if (b.size() < n) b.resize(n);
    return b;
  }
  void give(UnclearedVector<double>&& b) {
    const std::lock_guard<std::mutex> lock(m_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex m_;
  std::vector<UnclearedVector<double>> free_;
};

// The place of each of supernode t's rows among them, at relmap[row - from]
// (every row is past `from`).
void map_rows(const SupernodalLayout& sn, std::size_t t, Idx* relmap, std::size_t from) {
  const Idx* rs = &sn.rows[sn.row_ptr[t]];
  for (std::size_t i = 0, nrow = sn.row_ptr[t + 1] - sn.row_ptr[t]; i < nrow; ++i)
    relmap[sz(rs[i]) - from] = static_cast<Idx>(i);
}

// The rows q1 .. q2 of descendant d that fall in a tile's columns: its
// update of the tile is L_d(q1 .., :) (D) L_d(q1 .. q2, :)^T.
struct Piece {
  std::size_t d, q1, q2;
};

// The assembly of supernode t's block by fixed column tiles of kTile
// columns: its entries of K, then the updates of its descendants,
// ascending. `relmap` holds the places of its rows (map_rows, from
// `mapped_from`).
template <bool Cholesky>
struct Assembly {
  const SymbolicAnalysis* s;
  const SparseMatrix* k;
  FactorValues* values;
  std::size_t t;
  const Idx* relmap;
  std::size_t mapped_from;
  tbb::enumerable_thread_specific<TileWork>* tw;
  bool path_bound = false;  // as the dense steps'
  bool map_ahead = false;   // the block's storage is fresh: its pages made by tiles

  const SupernodalLayout& sn() const { return s->sn; }
  std::size_t nrow() const { return sn().row_ptr[t + 1] - sn().row_ptr[t]; }
  std::size_t count() const { return (sz(sn().start[t + 1] - sn().start[t]) + kTile - 1) / kTile; }
  // The first column of tile ti in the block, and the one past it.
  std::size_t tile_begin(std::size_t ti) const { return ti * kTile; }
  std::size_t tile_end(std::size_t ti) const {
    return std::min(sz(sn().start[t + 1] - sn().start[t]), (ti + 1) * kTile);
  }
  double* block() const { return &(*values)[sn().value_ptr[t]]; }
  // The place of row r in the block.
  std::size_t place(Idx r) const { return sz(relmap[sz(r) - mapped_from]); }
  std::size_t rows_of(const Piece& pc) const { return sn().row_ptr[pc.d + 1] - sn().row_ptr[pc.d] - pc.q1; }
  std::size_t entries(const Piece& pc) const { return rows_of(pc) * (pc.q2 - pc.q1); }
  // Multiply-adds of its product.
  double work(const Piece& pc) const {
    return static_cast<double>(entries(pc)) * static_cast<double>(sn().start[pc.d + 1] - sn().start[pc.d]);
  }

  // The tile's own columns start from K's entries: cleared and filled by
  // the tile (the first touch of a large block's memory is shared too).
  void fill(std::size_t ti) const {
    const std::size_t nr = nrow(), j0 = tile_begin(ti), j1 = tile_end(ti);
    const std::size_t f = sz(sn().start[t]);
    double* a = block();
    if (map_ahead) factor_storage_map_ahead(a + j0 * nr, (j1 - j0) * nr * sizeof(double));
    std::fill(a + j0 * nr, a + j1 * nr, 0.0);
    for (std::size_t j = f + j0; j < f + j1; ++j)
      for (std::size_t p = s->cp[j]; p < s->cp[j + 1]; ++p)
        a[(j - f) * nr + place(s->ci[p])] += k->values[s->kpos[p]];
  }

  // The tile's updates, descendants ascending.
  std::vector<Piece> pieces(std::size_t ti) const {
    const Idx f = sn().start[t];
    const Idx c0 = f + static_cast<Idx>(tile_begin(ti)), c1 = f + static_cast<Idx>(tile_end(ti));
    std::vector<Piece> out;
    for (std::size_t u = sn().upd_ptr[t]; u < sn().upd_ptr[t + 1]; ++u) {
      const std::size_t d = sz(sn().upd_src[u]);
      const Idx* rd = &sn().rows[sn().row_ptr[d]];
      const std::size_t nrd = sn().row_ptr[d + 1] - sn().row_ptr[d];
      std::size_t q1 = sn().upd_row[u];
      while (q1 < nrd && rd[q1] < c0) ++q1;
      std::size_t q2 = q1;
      while (q2 < nrd && rd[q2] < c1) ++q2;
      if (q2 > q1) out.push_back({d, q1, q2});
    }
    return out;
  }

  // The product of a piece into upd (rows_of x q2 - q1, column-major).
  void product(const Piece& pc, double* upd) const {
    const std::size_t d = pc.d, q1 = pc.q1;
    const std::size_t nrd = sn().row_ptr[d + 1] - sn().row_ptr[d];
    const std::size_t ncd = sz(sn().start[d + 1] - sn().start[d]);
    const double* ld = &(*values)[sn().value_ptr[d]];
    const std::size_t m = nrd - q1, kk = pc.q2 - q1;
    const double* w = ld + q1;
    std::size_t ldw = nrd;
    if constexpr (!Cholesky) {
      double* wd = grow(tw->local().w, kk * ncd).data();
      for (std::size_t c = 0; c < ncd; ++c) {
        const double dc = ld[c * nrd + c];
        for (std::size_t r = 0; r < kk; ++r) wd[c * kk + r] = ld[c * nrd + q1 + r] * dc;
      }
      w = wd;
      ldw = kk;
    }
    // The first tile's products hold up the block's first panel, and with
    // it every step of the block (on the tree's longest path, the next
    // supernode's whole factor); the other tiles' hold up the first panels'
    // update tiles. When the factor is path bound, a long one goes in pieces
    // by rows and columns side by side.
    if (!path_bound) {
      blas::gemm(false, true, m, kk, ncd, 1.0, ld + q1, nrd, w, ldw, 0.0, upd, m);
      return;
    }
    auto piece = [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
      blas::gemm(false, true, r1 - r0, c1 - c0, ncd, 1.0, ld + q1 + r0, nrd, w + c0, ldw, 0.0, upd + c0 * m + r0, m);
    };
    by_library_blocks(m, kk, ncd, true, 0, 0.0, [](std::size_t) {}, piece);
  }

  // Its subtraction from the tile's columns, lower triangle, in the rows
  // r0 .. r1 of the block.
  void subtract(const Piece& pc, const double* upd, std::size_t r0, std::size_t r1) const {
    const std::size_t nr = nrow();
    const Idx f = sn().start[t];
    double* a = block();
    const Idx* rp = &sn().rows[sn().row_ptr[pc.d]] + pc.q1;
    const std::size_t m = rows_of(pc), kk = pc.q2 - pc.q1;
    // The piece's rows ascend, and so do their places in the block.
    const std::size_t lo =
        static_cast<std::size_t>(std::partition_point(rp, rp + m, [&](Idx r) { return place(r) < r0; }) - rp);
    const std::size_t hi = static_cast<std::size_t>(
        std::partition_point(rp + lo, rp + m, [&](Idx r) { return place(r) < r1; }) - rp);
    for (std::size_t jj = 0; jj < kk; ++jj) {
      double* col = a + sz(rp[jj] - f) * nr;
      const double* uc = upd + jj * m;
      for (std::size_t ii = std::max(jj, lo); ii < hi; ++ii) col[place(rp[ii])] -= uc[ii];
    }
  }

  // The whole tile on this thread.
  void in_order(std::size_t ti) const {
    fill(ti);
    TileWork& b = tw->local();
    for (const Piece& pc : pieces(ti)) {
      double* upd = grow(b.upd, entries(pc)).data();
      product(pc, upd);
      subtract(pc, upd, 0, nrow());
    }
  }
};

// The updates of one tile of a large block, in the order they must be
// subtracted: consecutive pieces in groups, each group's products made by
// one task into storage of its own once the group's sources are factored,
// the groups' tasks side by side (at most kInFlight values of products
// waiting at a time, the group subtracted next always let through, so that
// a long product is made beside the next ones rather than after them, and
// those of the sources factored first while the others still are); each
// group is subtracted once the tile holds its entries of K and the group
// and all the groups before it are made, in order, so every entry receives
// the same differences in the same order as piece after piece.
template <bool Cholesky>
class TileUpdates {
 public:
  TileUpdates(const Assembly<Cholesky>& as, std::size_t ti, Buffers& buffers)
      : as_(as), ti_(ti), buffers_(buffers), pieces_(as.pieces(ti)) {
    for (std::size_t i = 0; i < pieces_.size();) {
      std::size_t entries = 0;
      do entries += as_.entries(pieces_[i++]);
      while (i < pieces_.size() && entries + as_.entries(pieces_[i]) <= kGroupEntries);
      end_.push_back(i);
      entries_.push_back(entries);
    }
    const std::size_t n = entries_.size();
    made_.resize(n);
    state_.assign(n, Waiting);
    unsourced_.assign(n, 0);
  }
  std::size_t groups() const { return entries_.size(); }
  // The descendants whose factor group g reads.
  template <class Visit>
  void sources(std::size_t g, Visit&& visit) const {
    for (std::size_t i = begin(g); i < end_[g]; ++i) visit(pieces_[i].d);
  }
  // Before any event: group g waits for `count` sources to be factored.
  void wait_for(std::size_t g, std::size_t count) { unsourced_[g] = count; }

  // Events, each appending the groups that may be made now; true once the
  // last group is subtracted (for exactly one event).
  // The tile holds its entries of K.
  bool filled(std::vector<std::size_t>& go) {
    std::unique_lock<std::mutex> lock(m_);
    filled_ = true;
    launch(go);
    return drain(lock, go);
  }
  // One of group g's sources is factored.
  bool sourced(std::size_t g, std::vector<std::size_t>& go) {
    const std::lock_guard<std::mutex> lock(m_);
    --unsourced_[g];
    launch(go);
    return false;
  }
  // Makes group g, then subtracts the made groups whose turn has come.
  // When the factor is path bound, the group's products (each into its
  // own place) go side by side.
  bool make(std::size_t g, std::vector<std::size_t>& go) {
    made_[g] = buffers_.take(entries_[g]);
    double* out = made_[g].data();
    if (as_.path_bound) {
      const std::size_t b = begin(g), count = end_[g] - b;
      std::vector<std::size_t> at(count + 1, 0);
      double work = 0.0;
      for (std::size_t j = 0; j < count; ++j) {
        at[j + 1] = at[j] + as_.entries(pieces_[b + j]);
        work += as_.work(pieces_[b + j]);
      }
      tiles(count, work, [&](std::size_t j) { as_.product(pieces_[b + j], out + at[j]); });
    } else {
      for (std::size_t i = begin(g); i < end_[g]; ++i) {
        as_.product(pieces_[i], out);
        out += as_.entries(pieces_[i]);
      }
    }
    std::unique_lock<std::mutex> lock(m_);
    state_[g] = Made;
    return drain(lock, go);
  }

 private:
  enum State : char { Waiting, Launched, Made };
  static constexpr std::size_t kGroupEntries = std::size_t{1} << 16;     // products made by one task
  static constexpr std::size_t kInFlight = std::size_t{1} << 20;         // values waiting at a time
  static constexpr std::size_t kSubtractEntries = std::size_t{1} << 15;  // below this, on one thread

  std::size_t begin(std::size_t g) const { return g == 0 ? 0 : end_[g - 1]; }

  // Under the lock: the sourced groups that may start now.
  void launch(std::vector<std::size_t>& go) {
    for (std::size_t g = subtracted_; g < entries_.size() && in_flight_ < kInFlight; ++g)
      if (state_[g] == Waiting && unsourced_[g] == 0 && (g == subtracted_ || in_flight_ + entries_[g] <= kInFlight)) {
        state_[g] = Launched;
        in_flight_ += entries_[g];
        go.push_back(g);
      }
  }

  // Under the lock: subtracts the made groups in order, unless another
  // thread is at it.
  bool drain(std::unique_lock<std::mutex>& lock, std::vector<std::size_t>& go) {
    if (subtracting_ || !filled_) return false;
    subtracting_ = true;
    while (subtracted_ < entries_.size() && state_[subtracted_] == Made) {
      const std::size_t g = subtracted_;
      lock.unlock();
      subtract(g);
      buffers_.give(std::move(made_[g]));
      lock.lock();
      in_flight_ -= entries_[g];
      ++subtracted_;
      launch(go);
    }
    subtracting_ = false;
    if (subtracted_ < entries_.size() || complete_) return false;
    complete_ = true;
    return true;
  }

  // By blocks of the block's rows side by side, each block taking the
  // group's pieces in order.
  void subtract(std::size_t g) {
    const std::size_t nrow = as_.nrow(), from_row = as_.tile_begin(ti_);
    const std::size_t row_blocks =
        entries_[g] < kSubtractEntries || available_threads() == 1 ? 1 : (nrow - from_row + kTile - 1) / kTile;
    auto rows = [&](std::size_t rb) {
      const std::size_t r0 = row_blocks == 1 ? 0 : from_row + rb * kTile;
      const std::size_t r1 = row_blocks == 1 ? nrow : std::min(nrow, r0 + kTile);
      const double* from = made_[g].data();
      for (std::size_t i = begin(g); i < end_[g]; ++i) {
        as_.subtract(pieces_[i], from, r0, r1);
        from += as_.entries(pieces_[i]);
      }
    };
    if (row_blocks == 1) rows(0);
    else tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, row_blocks, rows); });
  }

  Assembly<Cholesky> as_;
  std::size_t ti_;
  Buffers& buffers_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> end_, entries_;  // each group: the piece past its last, its values
  std::vector<UnclearedVector<double>> made_;
  std::mutex m_;
  std::vector<State> state_;
  std::vector<std::size_t> unsourced_;
  std::size_t subtracted_ = 0, in_flight_ = 0;
  bool filled_ = false, subtracting_ = false, complete_ = false;
};

// A task of a large block: the start of an assembly tile (its entries of
// K), the products of a group of its updates, or a dense step.
struct BlockJob {
  enum Kind : std::uint8_t { Tile, Group, Dense } kind;
  std::size_t tile, index;  // Group: tile and group; Dense: the step's id
};

// A large block as a graph of tasks: each assembly tile, each group of its
// updates, each panel and each update tile is a task that starts as soon
// as what it reads is final, so the first panels are factored while the
// last columns are still being assembled, the next panel while the tiles of
// the current update still run (look-ahead), and the narrow updates of the
// last panels overlap. Each entry still receives its assembly, then its
// updates in panel order, with the same tiles: the same sums, in the same
// order, as tile after tile and panel after panel.
//   panel 0       waits for the assembly of its columns;
//   tile (0, i)   waits for panel 0 and the assembly of its columns;
//   panel p       waits for update tile 0 of panel p - 1 (its columns);
//   tile (p, i)   waits for panel p and the tiles i, i + 1 of panel p - 1
//                 (those that wrote its columns before).
// The tiles of panel 0 cover every column right of it, and every later step
// reads columns they wrote: all wait for the assembly.
template <bool Cholesky>
class LargeBlock {
 public:
  LargeBlock(const Assembly<Cholesky>& as, const DenseSteps<Cholesky>& steps, Buffers& buffers)
      : as_(as), steps_(steps) {
    for (std::size_t ti = 0, n = as.count(); ti < n; ++ti)
      tiles_.push_back(std::make_unique<TileUpdates<Cholesky>>(as, ti, buffers));
    const std::size_t npanel = steps_.panels();
    base_.assign(npanel + 1, 0);  // dense ids: panel p, then its tiles
    for (std::size_t p = 0; p < npanel; ++p) base_[p + 1] = base_[p] + 1 + steps_.update_tiles(p);
    pending_ = std::vector<std::atomic<int>>(base_[npanel]);
    for (std::size_t p = 0; p < npanel; ++p) {
      pending_[base_[p]].store(p > 0 ? 1 : 0, std::memory_order_relaxed);
      for (std::size_t i = 0, n = steps_.update_tiles(p); i < n; ++i)
        pending_[base_[p] + 1 + i].store(1 + (p > 0 ? 1 + (i + 1 < steps_.update_tiles(p - 1) ? 1 : 0) : 0),
                                         std::memory_order_relaxed);
    }
    // The steps of panel 0 each assembly tile lets go: a step waits for
    // every assembly tile its columns overlap.
    assembled_for_.resize(tiles_.size());
    auto needs_columns = [&](std::size_t id, std::size_t c0, std::size_t c1) {
      for (std::size_t ti = c0 / kTile; ti < tiles_.size() && ti * kTile < c1; ++ti) {
        assembled_for_[ti].push_back(id);
        pending_[id].fetch_add(1, std::memory_order_relaxed);
      }
    };
    needs_columns(base_[0], steps_.first_col(0), steps_.end_col(0));
    for (std::size_t i = 0, n = steps_.update_tiles(0); i < n; ++i) {
      const std::size_t c0 = steps_.end_col(0) + i * kTile;
      needs_columns(base_[0] + 1 + i, c0, std::min(steps_.ncol, c0 + kTile));
    }
    left_.store(base_[npanel] + tiles_.size(), std::memory_order_relaxed);
  }

  TileUpdates<Cholesky>& tile(std::size_t ti) { return *tiles_[ti]; }
  // The tasks ready at the start: the assembly tiles, the first last.
  void starting(std::vector<BlockJob>& ready) const {
    for (std::size_t ti = tiles_.size(); ti-- > 0;) ready.push_back({BlockJob::Tile, ti, 0});
  }
  // The first panel that cannot start before the job is done (the earliest
  // of the steps that read what it writes, through the chain of panels):
  // the order in which the block needs its tasks.
  std::size_t needed_by(const BlockJob& job) const {
    if (job.kind != BlockJob::Dense) return job.tile * (kTile / kPanel);
    const std::size_t p = panel_of(job.index);
    return job.index == base_[p] ? p : p + 1 + (job.index - base_[p] - 1) * (kTile / kPanel);
  }
  // Runs the job and appends the jobs it makes ready, the one to run first
  // last. True once the block is factored (for exactly one job); after a
  // refused pivot nothing more is made ready.
  bool run(const BlockJob& job, std::vector<BlockJob>& ready) {
    std::vector<std::size_t> go;
    switch (job.kind) {
      case BlockJob::Tile: {
        as_.fill(job.tile);
        const bool all = tiles_[job.tile]->filled(go);
        return made_ready(job.tile, go, all, ready);
      }
      case BlockJob::Group: {
        const bool all = tiles_[job.tile]->make(job.index, go);
        return made_ready(job.tile, go, all, ready);
      }
      case BlockJob::Dense: break;
    }
    const std::size_t id = job.index, p = panel_of(id);
    if (id == base_[p]) {
      if (auto bad = steps_.panel(p)) {
        failed_ = bad;  // panels run in order: at most one fails
        return false;
      }
      for (std::size_t i = steps_.update_tiles(p); i-- > 0;) done(base_[p] + 1 + i, ready);
      return finished();
    }
    const std::size_t i = id - base_[p] - 1;
    steps_.update(p, i);
    if (p + 1 < steps_.panels()) {
      const std::size_t n1 = steps_.update_tiles(p + 1);
      if (i < n1) done(base_[p + 1] + 1 + i, ready);
      if (i > 0 && i - 1 < n1) done(base_[p + 1] + 1 + i - 1, ready);
      if (i == 0) done(base_[p + 1], ready);  // the next panel last: run first
    }
    return finished();
  }
  // One of the sources of group g of tile ti is factored.
  bool sourced(std::size_t ti, std::size_t g, std::vector<BlockJob>& ready) {
    std::vector<std::size_t> go;
    tiles_[ti]->sourced(g, go);
    return made_ready(ti, go, false, ready);
  }
  const BlockFailure& failed() const { return failed_; }

 private:
  std::size_t panel_of(std::size_t id) const {
    return static_cast<std::size_t>(std::upper_bound(base_.begin(), base_.end(), id) - base_.begin()) - 1;
  }
  void done(std::size_t id, std::vector<BlockJob>& ready) {
    if (pending_[id].fetch_sub(1, std::memory_order_acq_rel) == 1) ready.push_back({BlockJob::Dense, 0, id});
  }
  bool made_ready(std::size_t ti, const std::vector<std::size_t>& go, bool assembled, std::vector<BlockJob>& ready) {
    for (std::size_t i = go.size(); i-- > 0;) ready.push_back({BlockJob::Group, ti, go[i]});
    if (!assembled) return false;
    for (std::size_t id : assembled_for_[ti]) done(id, ready);
    return finished();
  }
  bool finished() { return left_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  Assembly<Cholesky> as_;
  DenseSteps<Cholesky> steps_;
  std::vector<std::unique_ptr<TileUpdates<Cholesky>>> tiles_;
  std::vector<std::size_t> base_;
  std::vector<std::atomic<int>> pending_;
  std::vector<std::vector<std::size_t>> assembled_for_;
  std::atomic<std::size_t> left_{0};  // dense steps and assembly tiles not yet done
  BlockFailure failed_;
};

// Runs a large block's tasks on the worker pool, isolated: a thread waiting
// here only takes this block's tasks.
template <bool Cholesky>
BlockFailure run_block(LargeBlock<Cholesky>& block) {
  tbb::task_group group;
  std::function<void(BlockJob)> run = [&](BlockJob job) {
    poll_interrupt();
    std::vector<BlockJob> next;
    block.run(job, next);
    for (const BlockJob& j : next) group.run([&run, j] { run(j); });
  };
  std::vector<BlockJob> start;
  block.starting(start);
  tbb::this_task_arena::isolate([&] {
    for (const BlockJob& j : start) group.run([&run, j] { run(j); });
    group.wait();
  });
  return block.failed();
}

struct NodeWork {
  std::vector<Idx> relmap;
};

// Factor of supernode t on the calling thread (with the pool's help for a
// large block): its assembly, then its dense block.
template <bool Cholesky>
std::optional<PivotFailure> factor_supernode(const SymbolicAnalysis& s, const SparseMatrix& k,
                                             FactorValues& values, std::size_t t, NodeWork& nw,
                                             tbb::enumerable_thread_specific<TileWork>& tw, Buffers& buffers,
                                             bool path_bound) {
  const SupernodalLayout& sn = s.sn;
  const std::size_t ncol = sz(sn.start[t + 1] - sn.start[t]), nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
  if (nw.relmap.size() < s.n) nw.relmap.assign(s.n, 0);
  map_rows(sn, t, nw.relmap.data(), 0);
  const Assembly<Cholesky> as{&s, &k, &values, t, nw.relmap.data(), 0, &tw, path_bound};
  const DenseSteps<Cholesky> steps{as.block(), nrow, ncol, &tw, path_bound};
  BlockFailure bad;
  if (steps.large()) {
    LargeBlock<Cholesky> block(as, steps, buffers);
    bad = run_block(block);
  } else {
    tiles(as.count(), sn.work[t], [&](std::size_t ti) { as.in_order(ti); });
    bad = steps.in_order();
  }
  if (bad) return PivotFailure{sz(sn.start[t]) + bad->first, bad->second};
  return std::nullopt;
}

// A supernode above the units whose block is large, factored by its tasks
// on the scheduler's queue; the places of its rows kept with it (rows past
// its first column only).
template <bool Cholesky>
struct LargeNode {
  UnclearedVector<Idx> relmap;
  std::optional<LargeBlock<Cholesky>> block;
};

}  // namespace

template <bool Cholesky>
std::optional<PivotFailure> supernodal_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                               FactorValues& values) {
  blas::single_threaded();
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  // A supernode is factored once all its descendants are. The units of
  // work are whole small subtrees (done in postorder on one thread) and
  // single supernodes above them; a unit waits for the units below it. A
  // single supernode with a large block is a graph of tasks instead, its
  // updates from each descendant made as soon as that one is factored.
  std::vector<std::optional<PivotFailure>> failed(ns);
  tbb::enumerable_thread_specific<NodeWork> node_work;
  tbb::enumerable_thread_specific<TileWork> tile_work;
  Buffers buffers;
  std::vector<std::unique_ptr<LargeNode<Cholesky>>> large(ns);
  // The groups of the large blocks' updates each supernode's factor feeds.
  struct Feed {
    std::size_t node, tile, group;
  };
  std::vector<std::vector<Feed>> feeds(ns);
  // On one thread there are no idle threads to make updates ahead with: every
  // supernode is factored in turn, its updates made as it needs them.
  const double threads = static_cast<double>(available_threads());
  std::vector<bool> is_large(ns, false);
  for (std::size_t t = 0; t < ns && threads > 1; ++t) {
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t], ncol = sz(sn.start[t + 1] - sn.start[t]);
    is_large[t] = sn.first[t] == static_cast<Idx>(t) && DenseSteps<Cholesky>{nullptr, nrow, ncol, nullptr}.large();
  }
  // Every task waiting to run goes by priority: first the time on the
  // longest way to the root (a unit's and that of the units above it), then,
  // within a block, the task its panels need first. The units and blocks on
  // the tree's longest path then start and go on as soon as they can, the
  // rest filling in around them; the order of the tasks changes no sum. A
  // unit's time is its work, done on one thread; a large block's, its work
  // shared by the threads or, if longer, the chain of its steps.
  std::vector<double> to_root(ns, 0.0);
  for (std::size_t t = ns; t-- > 0;) {
    if (sn.first[t] == -1) continue;
    double own = 0.0;
    for (std::size_t j = sz(sn.first[t]); j <= t; ++j) own += sn.work[j];
    if (is_large[t]) {
      const DenseSteps<Cholesky> steps{nullptr, sn.row_ptr[t + 1] - sn.row_ptr[t], sz(sn.start[t + 1] - sn.start[t]),
                                       nullptr};
      own = std::max(own / threads, steps.chain_work());
    }
    to_root[t] = own + (sn.parent[t] == -1 ? 0.0 : to_root[sz(sn.parent[t])]);
  }
  // Where the longest path outweighs the threads' shares of the work by
  // half again (a small structure whose tree is a chain of separators under
  // a large root), the steps on it go in more pieces side by side; else the
  // pieces would only cost the other work they run beside. The choice
  // reads the analysis alone and changes no bit.
  double longest = 0.0, total = 0.0;
  for (std::size_t t = 0; t < ns; ++t) {
    longest = std::max(longest, to_root[t]);
    total += sn.work[t];
  }
  const bool path_bound = threads > 1 && longest > 1.5 * total / threads;
  // Fresh storage's pages are made by each unit and tile before it writes
  // them, side by side.
  const bool map_ahead = factor_storage_mapped(values.size() * sizeof(double));
  for (std::size_t t = 0; t < ns; ++t) {
    if (!is_large[t]) continue;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t], ncol = sz(sn.start[t + 1] - sn.start[t]);
    auto node = std::make_unique<LargeNode<Cholesky>>();
    const std::size_t f = sz(sn.start[t]);
    node->relmap.resize(s.n - f);
    map_rows(sn, t, node->relmap.data(), f);
    // A root's panels are the factor's tail: once its last updates are
    // subtracted nothing else is left to run beside them, and the chain of
    // its panels sets the end. Its dense steps go in the path-bound pieces
    // whatever the rest of the factor does (the same bits).
    const bool tail = path_bound || sn.parent[t] == -1;
    const Assembly<Cholesky> as{&s, &k, &values, t, node->relmap.data(), f, &tile_work, path_bound, map_ahead};
    node->block.emplace(as, DenseSteps<Cholesky>{as.block(), nrow, ncol, &tile_work, tail}, buffers);
    for (std::size_t ti = 0, nt = as.count(); ti < nt; ++ti) {
      TileUpdates<Cholesky>& tile = node->block->tile(ti);
      for (std::size_t g = 0; g < tile.groups(); ++g) {
        std::size_t count = 0;
        tile.sources(g, [&](std::size_t d) {
          feeds[d].push_back({t, ti, g});
          ++count;
        });
        tile.wait_for(g, count);
      }
    }
    large[t] = std::move(node);
  }
  struct Job {
    double to_root = 0.0;
    std::size_t needed_by = 0, order = 0;  // within a block: its first panel that waits for it, then the group
    std::size_t unit = 0;
    bool whole = true;  // the whole unit, else a task of its block
    BlockJob task{};
    bool operator<(const Job& o) const {
      if (to_root != o.to_root) return to_root < o.to_root;
      if (needed_by != o.needed_by) return needed_by > o.needed_by;
      return order > o.order;
    }
  };
  // The units that are not large blocks start once the units below them
  // are done.
  std::vector<std::atomic<int>> pending(ns);
  for (std::size_t t = 0; t < ns; ++t) pending[t].store(0, std::memory_order_relaxed);
  for (std::size_t t = 0; t < ns; ++t)
    if (sn.first[t] != -1 && sn.parent[t] != -1) pending[sz(sn.parent[t])].fetch_add(1, std::memory_order_relaxed);
  // One pool task per job queued; each runs whichever job comes first by
  // priority (there is always one: as many pool tasks as jobs).
  tbb::concurrent_priority_queue<Job> queue;
  tbb::task_group group;
  std::function<void()> take;
  auto push = [&](const Job& job) {
    queue.push(job);
    group.run([&take] { take(); });
  };
  auto push_tasks = [&](std::size_t t, const std::vector<BlockJob>& jobs) {
    const LargeBlock<Cholesky>& block = *large[t]->block;
    for (const BlockJob& j : jobs)
      push({to_root[t], block.needed_by(j), j.kind == BlockJob::Group ? j.index : 0, t, false, j});
  };
  // Supernode j is factored: the large blocks it feeds may make its updates.
  auto factored = [&](std::size_t j) {
    for (const Feed& fd : feeds[j]) {
      std::vector<BlockJob> ready;
      large[fd.node]->block->sourced(fd.tile, fd.group, ready);
      push_tasks(fd.node, ready);
    }
  };
  // The unit ending at t is done.
  auto finished = [&](std::size_t t) {
    if (sn.parent[t] == -1) return;
    const std::size_t p = sz(sn.parent[t]);
    if (pending[p].fetch_sub(1, std::memory_order_acq_rel) == 1 && !large[p]) push({to_root[p], 0, 0, p, true, {}});
  };
  take = [&] {
    Job job;
    if (!queue.try_pop(job)) return;
    poll_interrupt();  // between supernodes and tasks, on every thread
    const std::size_t t = job.unit;
    if (job.whole) {
      if (map_ahead) {
        const std::size_t v0 = sn.value_ptr[sz(sn.first[t])];
        factor_storage_map_ahead(&values[v0], (sn.value_ptr[t + 1] - v0) * sizeof(double));
      }
      NodeWork& nw = node_work.local();
      for (std::size_t j = sz(sn.first[t]); j <= t; ++j) {
        if (j > sz(sn.first[t])) poll_interrupt();
        if (auto bad = factor_supernode<Cholesky>(s, k, values, j, nw, tile_work, buffers, path_bound)) {
          failed[j] = bad;
          return;  // its ancestors never become ready
        }
      }
      for (std::size_t j = sz(sn.first[t]); j <= t; ++j) factored(j);
      finished(t);
      return;
    }
    LargeNode<Cholesky>& node = *large[t];
    std::vector<BlockJob> ready;
    const bool done = node.block->run(job.task, ready);
    push_tasks(t, ready);
    if (done) {
      node.relmap = {};
      factored(t);
      finished(t);
    }
  };
  // The jobs ready at the start, all listed before the first runs: a unit
  // listed while its children run would run twice.
  std::vector<std::size_t> leaves;
  for (std::size_t t = 0; t < ns; ++t)
    if (large[t] || (sn.first[t] != -1 && pending[t].load(std::memory_order_relaxed) == 0)) leaves.push_back(t);
  // Under an address-space cap, only as many threads as hold a BLAS buffer
  // each (measured with the factor stored): the library waits for ever for a
  // buffer it cannot get.
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      for (std::size_t t : leaves) {
        if (!large[t]) {
          push({to_root[t], 0, 0, t, true, {}});
          continue;
        }
        std::vector<BlockJob> ready;
        large[t]->block->starting(ready);
        push_tasks(t, ready);
      }
      group.wait();
    });
  });
  for (std::size_t t = 0; t < ns; ++t)
    if (large[t] && large[t]->block->failed())
      failed[t] = PivotFailure{sz(sn.start[t]) + large[t]->block->failed()->first, large[t]->block->failed()->second};
  // The first refused pivot in elimination order: the one a sequential
  // factorisation stops at, whatever the schedule.
  for (std::size_t t = 0; t < ns; ++t)
    if (failed[t]) return failed[t];
  return std::nullopt;
}

// The rows f .. f + ncol - 1 of the row-major block x (w columns) into
// the column-major ncol x w block y, and back.
void rows_to_columns(const double* x, std::size_t f, std::size_t ncol, std::size_t w, double* y) {
  for (std::size_t i = 0; i < ncol; ++i)
    for (std::size_t c = 0; c < w; ++c) y[c * ncol + i] = x[(f + i) * w + c];
}
void columns_to_rows(const double* y, std::size_t f, std::size_t ncol, std::size_t w, double* x) {
  for (std::size_t i = 0; i < ncol; ++i)
    for (std::size_t c = 0; c < w; ++c) x[(f + i) * w + c] = y[c * ncol + i];
}

// One column goes through a wide supernode by the one-column steps where
// they give the library's bits, several by the library itself.
static bool one_column_steps(std::size_t w) { return w == 1 && one_column::available(); }

// A wide supernode's step through the dense kernels, on a column-major
// copy of its own rows. Forward: L11 x1 = b1, then b2 -= L21 x1; backward:
// L11^T x1 = b1 - L21^T x2. The forward differences of the rows past
// `reach` (positions in the supernode's rows) are left in `later`, by rows,
// for the supernodes that hold those rows to take.
template <bool Cholesky>
void wide_step(const SupernodalLayout& sn, const FactorValues& values, std::size_t t, bool forward, double* x,
               std::size_t w, std::size_t reach, double* later, std::vector<double>& own_buf,
               std::vector<double>& tmp_buf, Team* team) {
  const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
  const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t], m = nrow - ncol;
  const Idx* rs = &sn.rows[sn.row_ptr[t]];
  const double* l11 = &values[sn.value_ptr[t]];
  double* tmp = grow(tmp_buf, m * w).data();
  // One column: its rows of the supernode lie together, and the library's
  // steps are made where they lie (side by side by the `team`, if any).
  const bool one = one_column_steps(w);
  double* own = one ? x + f : grow(own_buf, ncol * w).data();
  if (!one) rows_to_columns(x, f, ncol, w, own);
  if (forward) {
    if (one) {
      one_column::forward(!Cholesky, ncol, nrow, l11, own, tmp, team);
    } else {
      blas::trsm(false, false, !Cholesky, ncol, w, l11, nrow, own, ncol);
      columns_to_rows(own, f, ncol, w, x);
      if (m > 0) blas::gemm(false, false, m, w, ncol, 1.0, l11 + ncol, nrow, own, ncol, 0.0, tmp, m);
    }
    if (m == 0) return;
    for (std::size_t i = 0; i < reach - ncol; ++i) {
      double* xr = x + sz(rs[ncol + i]) * w;
      for (std::size_t c = 0; c < w; ++c) xr[c] -= tmp[c * m + i];
    }
    for (std::size_t i = reach - ncol; i < m; ++i) {
      double* lr = later + (ncol + i - reach) * w;
      for (std::size_t c = 0; c < w; ++c) lr[c] = tmp[c * m + i];
    }
    return;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const double* xr = x + sz(rs[ncol + i]) * w;
    for (std::size_t c = 0; c < w; ++c) tmp[c * m + i] = xr[c];
  }
  if (one) {
    one_column::backward(!Cholesky, ncol, nrow, l11, own, tmp, team);
    return;
  }
  if (m > 0) blas::gemm(true, false, ncol, w, m, -1.0, l11 + ncol, nrow, tmp, m, 1.0, own, ncol);
  blas::trsm(false, true, !Cholesky, ncol, w, l11, nrow, own, ncol);
  columns_to_rows(own, f, ncol, w, x);
}

struct SolveWork {
  std::vector<double> own, tmp;
};

template <bool Cholesky>
void supernodal_solve(const SymbolicAnalysis& s, const FactorValues& values, double* x, std::size_t w,
                      bool side_by_side) {
  blas::single_threaded();
  // x holds w columns in the factor's row order, by rows. A wide supernode
  // goes through the dense kernels on a column-major copy of its own rows,
  // the narrow ones (most of them) are swept where they lie.
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  auto wide = [&](std::size_t t) { return sz(sn.start[t + 1] - sn.start[t]) > kSmallSolve; };
  // A solve side by side has a crew from its start to its end. The rows of
  // a supernode worth a few microseconds on one thread go side by side by
  // it: the ones at the top of the tree, that every other unit waits on.
  // (Several columns go through the library's kernels, on one thread each.)
  Crew crew;
  const bool by_one_column = one_column_steps(w);
  auto step = [&](std::size_t t, auto&& work) {
    const bool shared = side_by_side && by_one_column &&
                        static_cast<double>(sn.start[t + 1] - sn.start[t]) *
                                static_cast<double>(sn.row_ptr[t + 1] - sn.row_ptr[t]) >= kShareSolve;
    if (shared) crew.with_team(work);
    else work(nullptr);
  };
  // Forward: each supernode subtracts from the rows of its ancestors, in
  // elimination order, those past `reach` left in `later` (see take_later).
  auto forward_step = [&](std::size_t t, std::size_t reach, double* later, SolveWork& work) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const double* l11 = &values[sn.value_ptr[t]];
    if (!wide(t)) {
      sweeps::forward(Cholesky, l11, ncol, nrow, rs, x, f, w, reach);
      return;
    }
    poll_interrupt();  // before each supernode worth a dense kernel
    step(t, [&](Team* team) { wide_step<Cholesky>(sn, values, t, true, x, w, reach, later, work.own, work.tmp, team); });
  };
  // Backward: each supernode reads only the finished rows of its ancestors
  // and writes its own; LDLT's pivots divide its rows first (they are no
  // longer read by the forward sweep).
  auto backward_step = [&](std::size_t t, SolveWork& work) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const double* l11 = &values[sn.value_ptr[t]];
    if constexpr (!Cholesky)
      for (std::size_t j = 0; j < ncol; ++j) {
        const double d = l11[j * nrow + j];
        for (std::size_t c = 0; c < w; ++c) x[(f + j) * w + c] /= d;
      }
    if (!wide(t)) {
      sweeps::backward(Cholesky, l11, ncol, nrow, rs, x, f, w);
      return;
    }
    poll_interrupt();
    step(t, [&](Team* team) { wide_step<Cholesky>(sn, values, t, false, x, w, nrow, nullptr, work.own, work.tmp, team); });
  };
  if (!side_by_side) {
    SolveWork work;
    for (std::size_t t = 0; t < ns; ++t) forward_step(t, sn.row_ptr[t + 1] - sn.row_ptr[t], nullptr, work);
    for (std::size_t t = ns; t-- > 0;) backward_step(t, work);
    return;
  }
  // Side by side, by the units of work of the tree: within a unit the
  // forward sweep goes as above, but its differences for rows outside the
  // unit (those of the single supernodes above it) wait, so that units side
  // by side never write the same row. A supernode above the units takes
  // them itself before its step, descendants ascending: every row receives
  // the same differences in the same order as in the sequential sweep.
  UnclearedVector<double> later(sn.later_ptr[ns] * w);
  // What the units below left the rows of block b, from the descendants
  // lo .. hi - 1, ascending.
  auto take_block = [&](std::size_t b, Idx lo, Idx hi) {
    using Run = SupernodalLayout::TakeRun;
    const Run* r1 = sn.take_runs.data() + sn.take_ptr[b + 1];
    const Run* r0 = std::partition_point(sn.take_runs.data() + sn.take_ptr[b], r1, [&](const Run& r) { return r.src < lo; });
    r1 = std::partition_point(r0, r1, [&](const Run& r) { return r.src < hi; });
    for (const Run* run = r0; run != r1; ++run) {
      const std::size_t d = sz(run->src), p = sz(run->begin), q = sz(run->end);
      const Idx* rd = &sn.rows[sn.row_ptr[d]];
      if (!wide(d)) {
        const std::size_t fd = sz(sn.start[d]), ncd = sz(sn.start[d + 1]) - fd;
        sweeps::forward_rows(&values[sn.value_ptr[d]], ncd, sn.row_ptr[d + 1] - sn.row_ptr[d], rd, x, fd, w, p, q);
        continue;
      }
      const double* from = later.data() + (sn.later_ptr[d] + p - sn.reach[d]) * w;
      for (std::size_t i = p; i < q; ++i, from += w) {
        double* xr = x + sz(rd[i]) * w;
        for (std::size_t c = 0; c < w; ++c) xr[c] -= from[c];
      }
    }
  };
  // All of them, the blocks side by side: every row still receives its
  // differences in the same order. Only a supernode that is a unit of its
  // own has any: a unit of a whole subtree holds every descendant of its
  // supernodes.
  auto take_later = [&](std::size_t t, Idx lo, Idx hi) {
    const std::size_t b0 = sn.take_block[t], b1 = sn.take_block[t + 1];
    crew.share(b1 - b0, [&](std::size_t q) { take_block(b0 + q, lo, hi); });
  };
  // A unit with several units right below takes early what all the
  // supernodes below but the last of those units left it: those before
  // its first supernode (postorder: the last unit below ends right below).
  std::vector<Idx> split(ns, 0);
  tbb::enumerable_thread_specific<SolveWork> works;
  constexpr Idx kAll = std::numeric_limits<Idx>::max();
  auto early = [&](std::size_t t, std::size_t last) {
    split[t] = sn.first[last];
    take_later(t, 0, split[t]);
  };
  // Up by the units, then down: the branches of the tree side by side,
  // every value the one of the sequential sweeps.
  run_units_up_and_down(
      sn.unit_tree, sn.parent, sn.solve_up, sn.solve_down, crew, early,
      [&](std::size_t t) {
        SolveWork& mine = works.local();
        for (std::size_t j = sz(sn.first[t]); j <= t; ++j) {
          take_later(j, split[j], kAll);
          forward_step(j, sn.reach[j], later.data() + sn.later_ptr[j] * w, mine);
        }
      },
      [&](std::size_t t) {
        SolveWork& mine = works.local();
        for (std::size_t j = t + 1; j-- > sz(sn.first[t]);) backward_step(j, mine);
      });
}

void supernodal_pivots(const SymbolicAnalysis& s, const FactorValues& values, std::vector<double>& d) {
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  // A line of the factor read for each pivot: side by side when they are
  // many (milliseconds on one thread for a factor of hundreds of megabytes).
  auto pivots = [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
      const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
      const double* a = &values[sn.value_ptr[t]];
      for (std::size_t j = 0; j < ncol; ++j) d[f + j] = a[j * nrow + j];
    }
  };
  constexpr std::size_t kPivots = 4096;  // about this many columns a range
  in_ranges(ns, s.n > 0 ? ns * kPivots / s.n : ns, pivots);
}

template std::optional<PivotFailure> supernodal_numeric<true>(const SymbolicAnalysis&, const SparseMatrix&,
                                                              FactorValues&);
template std::optional<PivotFailure> supernodal_numeric<false>(const SymbolicAnalysis&, const SparseMatrix&,
                                                               FactorValues&);
template void supernodal_solve<true>(const SymbolicAnalysis&, const FactorValues&, double*, std::size_t, bool);
template void supernodal_solve<false>(const SymbolicAnalysis&, const FactorValues&, double*, std::size_t, bool);

}  // namespace tavo
