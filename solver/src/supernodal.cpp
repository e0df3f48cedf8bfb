// Supernodal left-looking LLT / LDLT. Columns with the same structure below
// the diagonal are grouped (and small groups amalgamated, accepting a few
// stored zeros) into dense column-major blocks, so that the updates between
// blocks and the factorisation of each block run as dense matrix products.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "symbolic.hpp"

namespace tavo {

namespace {

using MatMap = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using ConstMatMap = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using RowBlock = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

inline std::size_t sz(Idx i) { return static_cast<std::size_t>(i); }

// Whether a child supernode may be merged into its parent: always when the
// result is tiny, otherwise when the share of stored zeros stays small
// (widths 4, 16, 48 with zero shares 1.0, 0.8, 0.1, then 0.05).
bool relax_merge(std::size_t ncols, double zeros, double stored) {
  if (ncols <= 4) return true;
  const double z = zeros / stored;
  return (ncols <= 16 && z < 0.8) || (ncols <= 48 && z < 0.1) || z < 0.05;
}

}  // namespace

void build_supernodal(SymbolicAnalysis& s, const SparseMatrix& k, const std::vector<std::size_t>& count) {
  const std::size_t n = s.n;
  // ---- lower triangle of P K P^T by columns, replacing the upper one.
  s.cp.assign(n + 1, 0);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
      const std::size_t r = k.row_idx[p];
      if (r < c) continue;
      ++s.cp[std::min(sz(s.iperm[r]), sz(s.iperm[c])) + 1];
    }
  for (std::size_t c = 0; c < n; ++c) s.cp[c + 1] += s.cp[c];
  {
    std::vector<std::size_t> next(s.cp.begin(), s.cp.end() - 1);
    std::size_t q = 0;
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
        const std::size_t r = k.row_idx[p];
        if (r < c) continue;
        const std::size_t a = sz(s.iperm[r]), b = sz(s.iperm[c]);
        const std::size_t slot = next[std::min(a, b)]++;
        s.ci[slot] = static_cast<Idx>(std::max(a, b));
        s.amap[q++] = slot;
      }
  }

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
  // group's first supernode.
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

  // ---- final supernodes and their parents.
  SupernodalLayout& sn = s.sn;
  sn.start.clear();
  for (std::size_t f = 0; f < nf; ++f)
    if (f == 0 || !joins_next[f - 1]) sn.start.push_back(fstart[f]);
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

  // ---- row structure of each supernode: its columns, then the rows of its
  // columns of K and of its children's structures below its last column.
  sn.row_ptr.assign(1, 0);
  sn.rows.clear();
  std::vector<Idx> mark(n, -1);
  for (std::size_t t = 0; t < ns; ++t) {
    const Idx f = sn.start[t], l = sn.start[t + 1];
    const std::size_t begin = sn.rows.size();
    for (Idx j = f; j < l; ++j) sn.rows.push_back(j);
    auto add = [&](Idx r) {
      if (r >= l && mark[sz(r)] != static_cast<Idx>(t)) {
        mark[sz(r)] = static_cast<Idx>(t);
        sn.rows.push_back(r);
      }
    };
    for (Idx j = f; j < l; ++j)
      for (std::size_t p = s.cp[sz(j)]; p < s.cp[sz(j) + 1]; ++p) add(s.ci[p]);
    for (Idx c = head[t]; c != -1; c = next[sz(c)])
      for (std::size_t p = sn.row_ptr[sz(c)]; p < sn.row_ptr[sz(c) + 1]; ++p) add(sn.rows[p]);
    std::sort(sn.rows.begin() + static_cast<std::ptrdiff_t>(begin) + (l - f), sn.rows.end());
    sn.row_ptr.push_back(sn.rows.size());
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
}

namespace {

// Work buffers live in std::vector (whose growth is exception-safe) and are
// seen through maps: an Eigen-owned matrix that fails to grow on exhausted
// memory would be left holding freed storage.
MatMap view(std::vector<double>& buf, Eigen::Index rows, Eigen::Index cols) {
  const auto need = static_cast<std::size_t>(rows * cols);
  if (buf.size() < need) buf.resize(need);
  return MatMap(buf.data(), rows, cols, Eigen::OuterStride<>(std::max<Eigen::Index>(rows, 1)));
}

// Dense factorisation of one supernode block (nrow x ncol, column-major, the
// diagonal block on top): panels of columns factored one column at a time,
// the columns to their right updated by a block product. Returns the local
// column of the first refused pivot.
template <bool Cholesky>
std::optional<std::pair<std::size_t, double>> factor_block(double* a, std::size_t nrow, std::size_t ncol,
                                                           std::vector<double>& wbuf) {
  constexpr std::size_t kPanel = 48;
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[j * nrow + i]; };
  for (std::size_t k0 = 0; k0 < ncol; k0 += kPanel) {
    const std::size_t k1 = std::min(ncol, k0 + kPanel);
    for (std::size_t j = k0; j < k1; ++j) {
      const double d = at(j, j);
      if constexpr (Cholesky) {
        if (!(d > 0.0) || !std::isfinite(d)) return std::pair{j, d};
        const double ljj = std::sqrt(d);
        at(j, j) = ljj;
        for (std::size_t i = j + 1; i < nrow; ++i) at(i, j) /= ljj;
        for (std::size_t c = j + 1; c < k1; ++c) {
          const double lcj = at(c, j);
          for (std::size_t i = c; i < nrow; ++i) at(i, c) -= at(i, j) * lcj;
        }
      } else {
        if (d == 0.0 || !std::isfinite(d)) return std::pair{j, d};
        for (std::size_t i = j + 1; i < nrow; ++i) at(i, j) /= d;
        for (std::size_t c = j + 1; c < k1; ++c) {
          const double vc = at(c, j) * d;
          for (std::size_t i = c; i < nrow; ++i) at(i, c) -= at(i, j) * vc;
        }
      }
    }
    if (k1 == ncol) break;
    // Columns k1.. ncol - 1, rows from k1 down: T -= P W^T.
    const auto kb = static_cast<Eigen::Index>(k1 - k0);
    const auto mt = static_cast<Eigen::Index>(ncol - k1), mb = static_cast<Eigen::Index>(nrow - ncol);
    const Eigen::OuterStride<> ld(static_cast<Eigen::Index>(nrow));
    ConstMatMap pt(a + k0 * nrow + k1, mt, kb, ld);
    MatMap w = view(wbuf, mt, kb);
    w = pt;
    if constexpr (!Cholesky)
      for (Eigen::Index c = 0; c < kb; ++c) w.col(c) *= at(k0 + static_cast<std::size_t>(c), k0 + static_cast<std::size_t>(c));
    MatMap top(a + k1 * nrow + k1, mt, mt, ld);
    top.triangularView<Eigen::Lower>() -= pt * w.transpose();
    if (mb > 0) {
      ConstMatMap pb(a + k0 * nrow + ncol, mb, kb, ld);
      MatMap bottom(a + k1 * nrow + ncol, mb, mt, ld);
      bottom.noalias() -= pb * w.transpose();
    }
  }
  return std::nullopt;
}

}  // namespace

template <bool Cholesky>
std::optional<PivotFailure> supernodal_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                               std::vector<double>& values) {
  const SupernodalLayout& sn = s.sn;
  const std::size_t n = s.n, ns = sn.start.size() - 1;
  std::fill(values.begin(), values.end(), 0.0);
  std::vector<double> cx(s.ci.size());
  {
    std::size_t q = 0;
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
        if (k.row_idx[p] >= c) cx[s.amap[q++]] = k.values[p];
  }
  std::vector<Idx> relmap(n, 0), head(ns, -1), next(ns, -1);
  std::vector<std::size_t> dpos(ns, 0);
  std::vector<double> upd_buf, w_buf;
  for (std::size_t t = 0; t < ns; ++t) {
    const Idx f = sn.start[t], l = sn.start[t + 1];
    const std::size_t ncol = sz(l - f);
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    double* a = &values[sn.value_ptr[t]];
    for (std::size_t i = 0; i < nrow; ++i) relmap[sz(rs[i])] = static_cast<Idx>(i);
    for (Idx j = f; j < l; ++j)
      for (std::size_t p = s.cp[sz(j)]; p < s.cp[sz(j) + 1]; ++p)
        a[sz(j - f) * nrow + sz(relmap[sz(s.ci[p])])] += cx[p];

    // Updates from every earlier supernode with rows in this one's columns.
    for (Idx d = head[t]; d != -1;) {
      const Idx dnext = next[sz(d)];
      const Idx* rd = &sn.rows[sn.row_ptr[sz(d)]];
      const std::size_t nrd = sn.row_ptr[sz(d) + 1] - sn.row_ptr[sz(d)];
      const std::size_t ncd = sz(sn.start[sz(d) + 1] - sn.start[sz(d)]);
      const double* ld = &values[sn.value_ptr[sz(d)]];
      const std::size_t p1 = dpos[sz(d)];
      std::size_t p2 = p1;
      while (p2 < nrd && rd[p2] < l) ++p2;
      const auto m = static_cast<Eigen::Index>(nrd - p1), kk = static_cast<Eigen::Index>(p2 - p1);
      const Eigen::OuterStride<> stride(static_cast<Eigen::Index>(nrd));
      ConstMatMap pmat(ld + p1, m, static_cast<Eigen::Index>(ncd), stride);
      MatMap w = view(w_buf, kk, static_cast<Eigen::Index>(ncd));
      w = pmat.topRows(kk);
      if constexpr (!Cholesky)
        for (std::size_t c = 0; c < ncd; ++c) w.col(static_cast<Eigen::Index>(c)) *= ld[c * nrd + c];
      MatMap upd = view(upd_buf, m, kk);
      upd.noalias() = pmat * w.transpose();
      for (Eigen::Index jj = 0; jj < kk; ++jj) {
        double* col = a + sz(rd[p1 + static_cast<std::size_t>(jj)] - f) * nrow;
        for (Eigen::Index ii = jj; ii < m; ++ii) col[sz(relmap[sz(rd[p1 + static_cast<std::size_t>(ii)])])] -= upd(ii, jj);
      }
      dpos[sz(d)] = p2;
      if (p2 < nrd) {
        const Idx target = sn.col_super[sz(rd[p2])];
        next[sz(d)] = head[sz(target)];
        head[sz(target)] = d;
      }
      d = dnext;
    }

    if (auto bad = factor_block<Cholesky>(a, nrow, ncol, w_buf))
      return PivotFailure{sz(f) + bad->first, bad->second};
    if (nrow > ncol) {
      dpos[t] = ncol;
      const Idx target = sn.col_super[sz(rs[ncol])];
      next[t] = head[sz(target)];
      head[sz(target)] = static_cast<Idx>(t);
    }
  }
  return std::nullopt;
}

template <bool Cholesky>
void supernodal_solve(const SymbolicAnalysis& s, const std::vector<double>& values, double* wbuf, std::size_t nr) {
  const SupernodalLayout& sn = s.sn;
  const std::size_t ns = sn.start.size() - 1;
  const auto nrc = static_cast<Eigen::Index>(nr);
  std::vector<double> tmp_buf;
  for (std::size_t t = 0; t < ns; ++t) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const Eigen::OuterStride<> ld(static_cast<Eigen::Index>(nrow));
    ConstMatMap l11(&values[sn.value_ptr[t]], static_cast<Eigen::Index>(ncol), static_cast<Eigen::Index>(ncol), ld);
    RowBlock x(wbuf + f * nr, static_cast<Eigen::Index>(ncol), nrc);
    if constexpr (Cholesky) l11.triangularView<Eigen::Lower>().solveInPlace(x);
    else l11.triangularView<Eigen::UnitLower>().solveInPlace(x);
    if (nrow > ncol) {
      const auto m = static_cast<Eigen::Index>(nrow - ncol);
      ConstMatMap l21(&values[sn.value_ptr[t]] + ncol, m, static_cast<Eigen::Index>(ncol), ld);
      MatMap tmp = view(tmp_buf, m, nrc);
      tmp.noalias() = l21 * x;
      for (Eigen::Index i = 0; i < m; ++i) {
        double* wi = wbuf + sz(rs[ncol + static_cast<std::size_t>(i)]) * nr;
        for (Eigen::Index c = 0; c < nrc; ++c) wi[c] -= tmp(i, c);
      }
    }
  }
  if constexpr (!Cholesky) {
    for (std::size_t t = 0; t < ns; ++t) {
      const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
      const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
      const double* a = &values[sn.value_ptr[t]];
      for (std::size_t j = 0; j < ncol; ++j) {
        const double d = a[j * nrow + j];
        for (std::size_t c = 0; c < nr; ++c) wbuf[(f + j) * nr + c] /= d;
      }
    }
  }
  for (std::size_t t = ns; t-- > 0;) {
    const std::size_t f = sz(sn.start[t]), ncol = sz(sn.start[t + 1]) - f;
    const std::size_t nrow = sn.row_ptr[t + 1] - sn.row_ptr[t];
    const Idx* rs = &sn.rows[sn.row_ptr[t]];
    const Eigen::OuterStride<> ld(static_cast<Eigen::Index>(nrow));
    ConstMatMap l11(&values[sn.value_ptr[t]], static_cast<Eigen::Index>(ncol), static_cast<Eigen::Index>(ncol), ld);
    RowBlock x(wbuf + f * nr, static_cast<Eigen::Index>(ncol), nrc);
    if (nrow > ncol) {
      const auto m = static_cast<Eigen::Index>(nrow - ncol);
      ConstMatMap l21(&values[sn.value_ptr[t]] + ncol, m, static_cast<Eigen::Index>(ncol), ld);
      MatMap tmp = view(tmp_buf, m, nrc);
      for (Eigen::Index i = 0; i < m; ++i) {
        const double* wi = wbuf + sz(rs[ncol + static_cast<std::size_t>(i)]) * nr;
        for (Eigen::Index c = 0; c < nrc; ++c) tmp(i, c) = wi[c];
      }
      x.noalias() -= l21.transpose() * tmp;
    }
    if constexpr (Cholesky) l11.transpose().triangularView<Eigen::Upper>().solveInPlace(x);
    else l11.transpose().triangularView<Eigen::UnitUpper>().solveInPlace(x);
  }
}

void supernodal_pivots(const SymbolicAnalysis& s, const std::vector<double>& values, std::vector<double>& d) {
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
                                                              std::vector<double>&);
template std::optional<PivotFailure> supernodal_numeric<false>(const SymbolicAnalysis&, const SparseMatrix&,
                                                               std::vector<double>&);
template void supernodal_solve<true>(const SymbolicAnalysis&, const std::vector<double>&, double*, std::size_t);
template void supernodal_solve<false>(const SymbolicAnalysis&, const std::vector<double>&, double*, std::size_t);

}  // namespace tavo
