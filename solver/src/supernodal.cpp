// Supernodal left-looking LLT / LDLT. Columns with the same structure below
// the diagonal are grouped (and small groups amalgamated, accepting a few
// stored zeros) into dense column-major blocks, so that the updates between
// blocks and the factorisation of each block run as dense matrix products.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "blas.hpp"
#include "buckets.hpp"
#include "sweeps.hpp"
#include "symbolic.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

inline std::size_t sz(Idx i) { return static_cast<std::size_t>(i); }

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

// Runs the same units from the roots down: unit(t) does t .. first[t]
// once the unit above it (the one holding parent[t]) is done, so every
// unit finds the units above it finished. Units in separate branches run
// side by side.
template <class Unit>
void run_units_down(const std::vector<Idx>& first, const std::vector<Idx>& parent, Unit&& unit) {
  const std::size_t ns = parent.size();
  std::vector<std::size_t> child_ptr(ns + 1, 0);
  std::vector<Idx> roots;
  for (std::size_t t = 0; t < ns; ++t)
    if (first[t] != -1) {
      if (parent[t] == -1) roots.push_back(static_cast<Idx>(t));
      else ++child_ptr[sz(parent[t]) + 1];
    }
  for (std::size_t t = 0; t < ns; ++t) child_ptr[t + 1] += child_ptr[t];
  std::vector<Idx> children(child_ptr[ns]);
  {
    std::vector<std::size_t> next(child_ptr.begin(), child_ptr.end() - 1);
    for (std::size_t t = 0; t < ns; ++t)
      if (first[t] != -1 && parent[t] != -1) children[next[sz(parent[t])]++] = static_cast<Idx>(t);
  }
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for_each(roots.begin(), roots.end(), [&](Idx item, tbb::feeder<Idx>& feeder) {
        const std::size_t t = sz(item);
        unit(t);
        for (std::size_t q = child_ptr[t]; q < child_ptr[t + 1]; ++q) feeder.add(children[q]);
      });
    });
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
}

namespace {

// Fixed tile sizes: the work of a large supernode is cut the same way
// whatever the number of threads, so every sum has one order.
constexpr std::size_t kPanel = 64;    // columns factored before a block update
constexpr std::size_t kTile = 256;    // column tiles of updates, row tiles of solves
constexpr double kTileWork = 4e6;     // below this a supernode is one task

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

// Unblocked factorisation of the kb x kb diagonal block at a (leading
// dimension lda). Returns the local column of the first refused pivot.
template <bool Cholesky>
std::optional<std::pair<std::size_t, double>> factor_diagonal(double* a, std::size_t lda, std::size_t kb) {
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[j * lda + i]; };
  for (std::size_t j = 0; j < kb; ++j) {
    const double d = at(j, j);
    if constexpr (Cholesky) {
      if (!(d > 0.0) || !std::isfinite(d)) return std::pair{j, d};
      const double ljj = std::sqrt(d);
      at(j, j) = ljj;
      for (std::size_t i = j + 1; i < kb; ++i) at(i, j) /= ljj;
      for (std::size_t c = j + 1; c < kb; ++c) {
        const double lcj = at(c, j);
        for (std::size_t i = c; i < kb; ++i) at(i, c) -= at(i, j) * lcj;
      }
    } else {
      if (d == 0.0 || !std::isfinite(d)) return std::pair{j, d};
      for (std::size_t i = j + 1; i < kb; ++i) at(i, j) /= d;
      for (std::size_t c = j + 1; c < kb; ++c) {
        const double vc = at(c, j) * d;
        for (std::size_t i = c; i < kb; ++i) at(i, c) -= at(i, j) * vc;
      }
    }
  }
  return std::nullopt;
}

// Dense factorisation of one supernode block (nrow x ncol, column-major, the
// diagonal block on top), right-looking by panels: the panel's diagonal
// block, the rows below it by a triangular solve, then the columns to its
// right by block products, in fixed tiles.
template <bool Cholesky>
std::optional<std::pair<std::size_t, double>> factor_block(double* a, std::size_t nrow, std::size_t ncol,
                                                           tbb::enumerable_thread_specific<TileWork>& tw) {
  const std::size_t npanel = (ncol + kPanel - 1) / kPanel;
  auto first_col = [&](std::size_t p) { return p * kPanel; };
  auto end_col = [&](std::size_t p) { return std::min(ncol, (p + 1) * kPanel); };
  auto update_tiles = [&](std::size_t p) { return (ncol - end_col(p) + kTile - 1) / kTile; };
  // Panel p's diagonal block and the rows below it: L21 = A21 L11^-T (D^-1).
  auto panel = [&](std::size_t p) -> std::optional<std::pair<std::size_t, double>> {
    const std::size_t k0 = first_col(p), k1 = end_col(p), kb = k1 - k0;
    double* diag = a + k0 * nrow + k0;
    if (auto bad = factor_diagonal<Cholesky>(diag, nrow, kb)) return std::pair{k0 + bad->first, bad->second};
    const std::size_t below = nrow - k1;
    const std::size_t row_tiles = (below + kTile - 1) / kTile;
    tiles(row_tiles, static_cast<double>(below) * static_cast<double>(kb * kb), [&](std::size_t i) {
      const std::size_t r0 = k1 + i * kTile, r1 = std::min(nrow, r0 + kTile);
      double* b = a + k0 * nrow + r0;
      blas::trsm(true, true, !Cholesky, r1 - r0, kb, diag, nrow, b, nrow);
      if constexpr (!Cholesky)
        for (std::size_t j = 0; j < kb; ++j) {
          const double d = diag[j * nrow + j];
          for (std::size_t r = 0; r < r1 - r0; ++r) b[j * nrow + r] /= d;
        }
    });
    return std::nullopt;
  };
  // Column tile i of panel p's update: columns c0 .. c1 from row c0 down,
  // T -= L D L^T.
  auto update = [&](std::size_t p, std::size_t i) {
    const std::size_t k0 = first_col(p), kb = end_col(p) - k0;
    const std::size_t c0 = end_col(p) + i * kTile, c1 = std::min(ncol, c0 + kTile), w = c1 - c0;
    const double* lc = a + k0 * nrow + c0;  // rows c0 .. c1 of the panel
    double* t = a + c0 * nrow + c0;
    if constexpr (Cholesky) {
      blas::syrk(w, kb, -1.0, lc, nrow, 1.0, t, nrow);
      blas::gemm(false, true, nrow - c1, w, kb, -1.0, lc + w, nrow, lc, nrow, 1.0, t + w, nrow);
    } else {
      TileWork& b = tw.local();
      double* wd = grow(b.w, w * kb).data();  // W = L D, w x kb
      for (std::size_t j = 0; j < kb; ++j) {
        const double d = a[(k0 + j) * nrow + k0 + j];
        for (std::size_t r = 0; r < w; ++r) wd[j * w + r] = lc[j * nrow + r] * d;
      }
      double* sq = grow(b.upd, w * w).data();
      blas::gemm(false, true, w, w, kb, 1.0, lc, nrow, wd, w, 0.0, sq, w);
      for (std::size_t j = 0; j < w; ++j)
        for (std::size_t r = j; r < w; ++r) t[j * nrow + r] -= sq[j * w + r];
      blas::gemm(false, true, nrow - c1, w, kb, -1.0, lc + w, nrow, wd, w, 1.0, t + w, nrow);
    }
  };

  const double work = static_cast<double>(nrow) * static_cast<double>(ncol) * static_cast<double>(ncol);
  if (npanel <= 1 || work < kTileWork) {
    for (std::size_t p = 0; p < npanel; ++p) {
      if (auto bad = panel(p)) return bad;
      for (std::size_t i = 0, n = update_tiles(p); i < n; ++i) update(p, i);
    }
    return std::nullopt;
  }

  // Large blocks: each panel and each update tile is a task that starts as
  // soon as what it reads is final, so the next panel is factored while the
  // tiles of the current update still run (look-ahead), and the narrow
  // updates of the last panels overlap. Each entry still receives its
  // updates in panel order, with the same tiles: the same sums, in the same
  // order, as panel after panel.
  //   panel p       waits for update tile 0 of panel p - 1 (its columns);
  //   tile (p, i)   waits for panel p and the tiles i, i + 1 of panel p - 1
  //                 (those that wrote its columns before).
  std::vector<std::size_t> base(npanel + 1, 0);  // task ids: panel p, then its tiles
  for (std::size_t p = 0; p < npanel; ++p) base[p + 1] = base[p] + 1 + update_tiles(p);
  std::vector<std::atomic<int>> pending(base[npanel]);
  for (std::size_t p = 0; p < npanel; ++p) {
    pending[base[p]].store(p > 0 ? 1 : 0, std::memory_order_relaxed);
    for (std::size_t i = 0, n = update_tiles(p); i < n; ++i)
      pending[base[p] + 1 + i].store(1 + (p > 0 ? 1 + (i + 1 < update_tiles(p - 1) ? 1 : 0) : 0),
                                     std::memory_order_relaxed);
  }
  std::optional<std::pair<std::size_t, double>> failed;  // panels run in order: at most one fails
  tbb::task_group group;
  std::function<void(std::size_t)> run = [&](std::size_t id) {
    poll_interrupt();
    const std::size_t p = static_cast<std::size_t>(std::upper_bound(base.begin(), base.end(), id) - base.begin()) - 1;
    std::vector<std::size_t> next;
    auto done = [&](std::size_t succ) {
      if (pending[succ].fetch_sub(1, std::memory_order_acq_rel) == 1) next.push_back(succ);
    };
    if (id == base[p]) {
      if (auto bad = panel(p)) {
        failed = bad;
        return;  // nothing after it runs
      }
      for (std::size_t i = update_tiles(p); i-- > 0;) done(base[p] + 1 + i);
    } else {
      const std::size_t i = id - base[p] - 1;
      update(p, i);
      if (p + 1 < npanel) {
        const std::size_t n1 = update_tiles(p + 1);
        if (i < n1) done(base[p + 1] + 1 + i);
        if (i > 0 && i - 1 < n1) done(base[p + 1] + 1 + i - 1);
        if (i == 0) done(base[p + 1]);  // the next panel last: this thread runs it first
      }
    }
    for (std::size_t succ : next) group.run([&run, succ] { run(succ); });
  };
  // Isolated: a thread waiting here only takes this block's tasks.
  tbb::this_task_arena::isolate([&] {
    group.run([&run] { run(0); });
    group.wait();
  });
  return failed;
}

struct NodeWork {
  std::vector<Idx> relmap;
};

// Factor of supernode t: by fixed column tiles, its entries of K and the
// updates of its descendants (ascending), then its dense block.
template <bool Cholesky>
std::optional<PivotFailure> factor_supernode(const SymbolicAnalysis& s, const SparseMatrix& k,
                                             FactorValues& values, std::size_t t, NodeWork& nw,
                                             tbb::enumerable_thread_specific<TileWork>& tw) {
  const SupernodalLayout& sn = s.sn;
  const Idx f = sn.start[t], l = sn.start[t + 1];
  const std::size_t ncol = sz(l - f);
  const Idx* rs = &sn.rows[sn.row_ptr[t]];
  const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
  double* a = &values[sn.value_ptr[t]];
  if (nw.relmap.size() < s.n) nw.relmap.assign(s.n, 0);
  Idx* relmap = nw.relmap.data();
  for (std::size_t i = 0; i < nrow; ++i) relmap[sz(rs[i])] = static_cast<Idx>(i);

  const std::size_t u0 = sn.upd_ptr[t], u1 = sn.upd_ptr[t + 1];
  const std::size_t col_tiles = (ncol + kTile - 1) / kTile;
  tiles(col_tiles, sn.work[t], [&](std::size_t ti) {
    const Idx c0 = f + static_cast<Idx>(ti * kTile), c1 = std::min(l, c0 + static_cast<Idx>(kTile));
    // The tile's own columns start from K's entries: cleared and filled by
    // the tile (the first touch of a large block's memory is shared too).
    std::fill(a + sz(c0 - f) * nrow, a + sz(c1 - f) * nrow, 0.0);
    for (Idx j = c0; j < c1; ++j)
      for (std::size_t p = s.cp[sz(j)]; p < s.cp[sz(j) + 1]; ++p)
        a[sz(j - f) * nrow + sz(relmap[sz(s.ci[p])])] += k.values[s.kpos[p]];
    // The tile's updates, descendants ascending: the rows q1 .. q2 of
    // descendant d fall in its columns.
    struct Piece {
      std::size_t d, q1, q2;
    };
    std::vector<Piece> pieces;
    for (std::size_t u = u0; u < u1; ++u) {
      const std::size_t d = sz(sn.upd_src[u]);
      const Idx* rd = &sn.rows[sn.row_ptr[d]];
      const std::size_t nrd = sn.row_ptr[d + 1] - sn.row_ptr[d];
      std::size_t q1 = sn.upd_row[u];
      while (q1 < nrd && rd[q1] < c0) ++q1;
      std::size_t q2 = q1;
      while (q2 < nrd && rd[q2] < c1) ++q2;
      if (q2 > q1) pieces.push_back({d, q1, q2});
    }
    auto rows_of = [&](const Piece& pc) { return sn.row_ptr[pc.d + 1] - sn.row_ptr[pc.d] - pc.q1; };
    // The product of a piece: L_d(q1 .., :) (D) L_d(q1 .. q2, :)^T into upd.
    auto product = [&](const Piece& pc, std::vector<double>& upd_buf, std::vector<double>& w_buf) {
      const std::size_t d = pc.d, q1 = pc.q1;
      const std::size_t nrd = sn.row_ptr[d + 1] - sn.row_ptr[d];
      const std::size_t ncd = sz(sn.start[d + 1] - sn.start[d]);
      const double* ld = &values[sn.value_ptr[d]];
      const std::size_t m = nrd - q1, kk = pc.q2 - q1;
      const double* w = ld + q1;
      std::size_t ldw = nrd;
      if constexpr (!Cholesky) {
        double* wd = grow(w_buf, kk * ncd).data();
        for (std::size_t c = 0; c < ncd; ++c) {
          const double dc = ld[c * nrd + c];
          for (std::size_t r = 0; r < kk; ++r) wd[c * kk + r] = ld[c * nrd + q1 + r] * dc;
        }
        w = wd;
        ldw = kk;
      }
      double* upd = grow(upd_buf, m * kk).data();
      blas::gemm(false, true, m, kk, ncd, 1.0, ld + q1, nrd, w, ldw, 0.0, upd, m);
      return upd;
    };
    // Its subtraction from the tile's columns, lower triangle.
    auto subtract = [&](const Piece& pc, const double* upd) {
      const Idx* rd = &sn.rows[sn.row_ptr[pc.d]];
      const std::size_t m = rows_of(pc), kk = pc.q2 - pc.q1;
      for (std::size_t jj = 0; jj < kk; ++jj) {
        double* col = a + sz(rd[pc.q1 + jj] - f) * nrow;
        const double* uc = upd + jj * m;
        for (std::size_t ii = jj; ii < m; ++ii) col[sz(relmap[sz(rd[pc.q1 + ii])])] -= uc[ii];
      }
    };
    if (sn.work[t] < kTileWork) {
      TileWork& b = tw.local();
      for (const Piece& pc : pieces) subtract(pc, product(pc, b.upd, b.w));
      return;
    }
    // A large supernode: the products of consecutive pieces are made side
    // by side, then subtracted one after the other in descendant order, so
    // every entry receives the same differences in the same order.
    constexpr std::size_t kWindowEntries = std::size_t{1} << 20;
    std::vector<std::vector<double>> slots, slot_w;
    std::vector<const double*> made;
    for (std::size_t i0 = 0; i0 < pieces.size();) {
      std::size_t i1 = i0, entries = 0;
      while (i1 < pieces.size() && (i1 == i0 || entries + rows_of(pieces[i1]) * (pieces[i1].q2 - pieces[i1].q1) <=
                                                    kWindowEntries)) {
        entries += rows_of(pieces[i1]) * (pieces[i1].q2 - pieces[i1].q1);
        ++i1;
      }
      const std::size_t n = i1 - i0;
      if (slots.size() < n) {
        slots.resize(n);
        slot_w.resize(n);
      }
      made.assign(n, nullptr);
      // Isolated: a thread waiting here never takes up another supernode,
      // which would remap the rows this one's relative map holds.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, n,
                          [&](std::size_t i) { made[i] = product(pieces[i0 + i], slots[i], slot_w[i]); });
      });
      // Cancelled (an interrupt or a failure elsewhere in the factor, which
      // the caller then raises), some products were never made.
      if (std::find(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(n), nullptr) !=
          made.begin() + static_cast<std::ptrdiff_t>(n))
        return;
      for (std::size_t i = 0; i < n; ++i) subtract(pieces[i0 + i], made[i]);
      i0 = i1;
    }
  });

  if (auto bad = factor_block<Cholesky>(a, nrow, ncol, tw)) return PivotFailure{sz(f) + bad->first, bad->second};
  return std::nullopt;
}

}  // namespace

template <bool Cholesky>
std::optional<PivotFailure> supernodal_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                               FactorValues& values) {
  blas::single_threaded();
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  // A supernode is factored once all its children are. The units of work
  // are whole small subtrees (done in postorder on one thread) and single
  // supernodes above them; a unit waits for the units below it.
  std::vector<std::optional<PivotFailure>> failed(ns);
  tbb::enumerable_thread_specific<NodeWork> node_work;
  tbb::enumerable_thread_specific<TileWork> tile_work;
  // Under an address-space cap, only as many threads as hold a BLAS buffer
  // each (measured with the factor stored): the library waits for ever for a
  // buffer it cannot get.
  run_units(sn.first, sn.parent, [&](std::size_t t) {
    NodeWork& nw = node_work.local();
    for (std::size_t j = sz(sn.first[t]); j <= t; ++j) {
      poll_interrupt();  // between supernodes, on every thread
      if (auto bad = factor_supernode<Cholesky>(s, k, values, j, nw, tile_work)) {
        failed[j] = bad;
        return false;  // its ancestors never become ready
      }
    }
    return true;
  });
  // The first refused pivot in elimination order: the one a sequential
  // factorisation stops at, whatever the schedule.
  for (std::size_t t = 0; t < ns; ++t)
    if (failed[t]) return failed[t];
  return std::nullopt;
}

// Supernodes this narrow are solved without BLAS: their work is a few short
// axpys, which a library call per supernode would cost more than it saves
// (and whose buffers lock between concurrent panels).
constexpr std::size_t kSmallSolve = 24;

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

// A wide supernode's step through the dense kernels, on a column-major
// copy of its own rows. Forward: L11 x1 = b1, then b2 -= L21 x1; backward:
// L11^T x1 = b1 - L21^T x2.
template <bool Cholesky>
void wide_step(const SupernodalLayout& sn, const FactorValues& values, std::size_t t, bool forward, double* x,
               std::size_t w, std::vector<double>& own_buf, std::vector<double>& tmp_buf) {
  const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
  const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t], m = nrow - ncol;
  const Idx* rs = &sn.rows[sn.row_ptr[t]];
  const double* l11 = &values[sn.value_ptr[t]];
  double* own = grow(own_buf, ncol * w).data();
  double* tmp = grow(tmp_buf, m * w).data();
  rows_to_columns(x, f, ncol, w, own);
  if (forward) {
    blas::trsm(false, false, !Cholesky, ncol, w, l11, nrow, own, ncol);
    columns_to_rows(own, f, ncol, w, x);
    if (m == 0) return;
    blas::gemm(false, false, m, w, ncol, 1.0, l11 + ncol, nrow, own, ncol, 0.0, tmp, m);
    for (std::size_t i = 0; i < m; ++i) {
      double* xr = x + sz(rs[ncol + i]) * w;
      for (std::size_t c = 0; c < w; ++c) xr[c] -= tmp[c * m + i];
    }
    return;
  }
  if (m > 0) {
    for (std::size_t i = 0; i < m; ++i) {
      const double* xr = x + sz(rs[ncol + i]) * w;
      for (std::size_t c = 0; c < w; ++c) tmp[c * m + i] = xr[c];
    }
    blas::gemm(true, false, ncol, w, m, -1.0, l11 + ncol, nrow, tmp, m, 1.0, own, ncol);
  }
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
  auto one_step = [&](std::size_t t, bool forward, SolveWork& work) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const double* l11 = &values[sn.value_ptr[t]];
    if (ncol <= kSmallSolve) {
      if (forward) sweeps::forward(Cholesky, l11, ncol, nrow, rs, x, f, w);
      else sweeps::backward(Cholesky, l11, ncol, nrow, rs, x, f, w);
      return;
    }
    poll_interrupt();  // before each supernode worth a dense kernel
    wide_step<Cholesky>(sn, values, t, forward, x, w, work.own, work.tmp);
  };
  SolveWork work;
  // Forward: each supernode subtracts from the rows of its ancestors, in
  // elimination order.
  for (std::size_t t = 0; t < ns; ++t) one_step(t, true, work);
  if constexpr (!Cholesky) {
    for (std::size_t t = 0; t < ns; ++t) {
      const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
      const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
      const double* a = &values[sn.value_ptr[t]];
      for (std::size_t j = 0; j < ncol; ++j) {
        const double d = a[j * nrow + j];
        for (std::size_t c = 0; c < w; ++c) x[(f + j) * w + c] /= d;
      }
    }
  }
  // Backward: each supernode reads only the finished rows of its ancestors
  // and writes its own, so the branches of the tree may run side by side
  // from the root down; every value is the one of the sequential sweep.
  if (!side_by_side) {
    for (std::size_t t = ns; t-- > 0;) one_step(t, false, work);
    return;
  }
  tbb::enumerable_thread_specific<SolveWork> works;
  run_units_down(sn.first, sn.parent, [&](std::size_t t) {
    SolveWork& mine = works.local();
    for (std::size_t j = t + 1; j-- > sz(sn.first[t]);) one_step(j, false, mine);
  });
}

void supernodal_pivots(const SymbolicAnalysis& s, const FactorValues& values, std::vector<double>& d) {
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  for (std::size_t t = 0; t < ns; ++t) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const double* a = &values[sn.value_ptr[t]];
    for (std::size_t j = 0; j < ncol; ++j) d[f + j] = a[j * nrow + j];
  }
}

template std::optional<PivotFailure> supernodal_numeric<true>(const SymbolicAnalysis&, const SparseMatrix&,
                                                              FactorValues&);
template std::optional<PivotFailure> supernodal_numeric<false>(const SymbolicAnalysis&, const SparseMatrix&,
                                                               FactorValues&);
template void supernodal_solve<true>(const SymbolicAnalysis&, const FactorValues&, double*, std::size_t, bool);
template void supernodal_solve<false>(const SymbolicAnalysis&, const FactorValues&, double*, std::size_t, bool);

}  // namespace tavo
