// Compiled without contraction (solver/CMakeLists.txt): every fused
// multiply-add here is written out, where the library's kernels make one.
#include "one_column.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "blas.hpp"
#include "crew.hpp"
#include "tavo/solver/dense_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVO_ONE_COLUMN 1
#endif

namespace tavo::one_column {

#ifdef TAVO_ONE_COLUMN

namespace {

using Sz = std::size_t;

// The library's blocking on one thread: the inner dimension of a product
// by blocks of kInner (the last two shared out evenly, in multiples of 16),
// a triangular solve by diagonal blocks of kInner, kRows rows at a time,
// 16 rows solved together. Products with at most kSmall multiply-adds go
// through the small-matrix kernels, a transposed one only when at most
// kTransposedWide values come out and the inner dimension is at least
// kTransposedDeep.
constexpr Sz kInner = 384, kRows = 192, kTogether = 16;
constexpr double kSmall = 1e6;
constexpr Sz kTransposedWide = 1200, kTransposedDeep = 32;

Sz inner_block(Sz rest) {
  if (rest >= 2 * kInner) return kInner;
  if (rest > kInner) return (rest / 2 + kTogether - 1) / kTogether * kTogether;
  return rest;
}

bool small_product(Sz m, Sz k) { return static_cast<double>(m) * static_cast<double>(k) <= kSmall; }
bool small_transposed(Sz m, Sz k) { return small_product(m, k) && m <= kTransposedWide && k >= kTransposedDeep; }

// Rows a member of a team takes at a time when the inner dimension is
// `inner`: about kClaimWork multiply-adds (a microsecond or two), in whole
// groups of kClaimRows, the rows the kernels below keep in flight
// together (fewer would leave each on one chain of fused multiply-adds,
// waiting on the one before).
constexpr Sz kClaimWork = 4096, kClaimRows = 32;
Sz claim_for(Sz inner) {
  const Sz rows = kClaimWork / std::max<Sz>(inner, 1);
  return std::max<Sz>(kClaimRows, (rows + kClaimRows - 1) / kClaimRows * kClaimRows);
}

enum class Into { Set, Add, Sub };

#pragma GCC push_options
#pragma GCC target("avx512f,fma")
// The compiler's own headers fill the lanes a shuffle leaves unset with a
// placeholder it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

inline double fmadd(double a, double b, double c) {
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}

inline __m512d put(__m512d acc, __m512d c, Into into) {
  switch (into) {
    case Into::Set: return acc;
    case Into::Add: return _mm512_add_pd(c, acc);
    case Into::Sub: return _mm512_sub_pd(c, acc);
  }
  return acc;
}

// A chain down the rows of a block steps a whole column at a time, farther
// than the hardware's stride prefetch follows: ask for the values a few
// columns ahead (a hint only: past the block's end it reads nothing).
constexpr Sz kAhead = 8;
inline void ahead(const double* p, Sz lda, Sz rows) {
  const std::uintptr_t q = reinterpret_cast<std::uintptr_t>(p) + kAhead * lda * sizeof(double);
  for (Sz b = 0; b < rows * sizeof(double); b += 64) _mm_prefetch(reinterpret_cast<const char*>(q + b), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(q + rows * sizeof(double) - 1), _MM_HINT_T0);
}

// For the rows i0 .. i1 - 1 of A (column-major, leading dimension lda):
// the chain of fused multiply-adds over k = k0 .. k1 - 1 of A(i, k) x[k],
// from zero, set into, added to or taken from c[i]: the library's kernel
// for a panel against a vector, eight rows a vector register. With `from`,
// each chain goes on from from[i] (where an earlier call left it for the
// terms before k0) instead of zero.
void rows_chain(const double* a, Sz lda, Sz i0, Sz i1, Sz k0, Sz k1, const double* x, double* c, Into into,
                const double* from = nullptr) {
  Sz i = i0;
  for (; i + 32 <= i1; i += 32) {
    __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    if (from) {
      s0 = _mm512_loadu_pd(from + i);
      s1 = _mm512_loadu_pd(from + i + 8);
      s2 = _mm512_loadu_pd(from + i + 16);
      s3 = _mm512_loadu_pd(from + i + 24);
    }
    const double* p = a + k0 * lda + i;
    for (Sz k = k0; k < k1; ++k, p += lda) {
      ahead(p, lda, 32);
      const __m512d xk = _mm512_set1_pd(x[k]);
      s0 = _mm512_fmadd_pd(_mm512_loadu_pd(p), xk, s0);
      s1 = _mm512_fmadd_pd(_mm512_loadu_pd(p + 8), xk, s1);
      s2 = _mm512_fmadd_pd(_mm512_loadu_pd(p + 16), xk, s2);
      s3 = _mm512_fmadd_pd(_mm512_loadu_pd(p + 24), xk, s3);
    }
    _mm512_storeu_pd(c + i, put(s0, _mm512_loadu_pd(c + i), into));
    _mm512_storeu_pd(c + i + 8, put(s1, _mm512_loadu_pd(c + i + 8), into));
    _mm512_storeu_pd(c + i + 16, put(s2, _mm512_loadu_pd(c + i + 16), into));
    _mm512_storeu_pd(c + i + 24, put(s3, _mm512_loadu_pd(c + i + 24), into));
  }
  for (; i < i1; i += 8) {
    const __mmask8 m = i + 8 <= i1 ? __mmask8(0xff) : __mmask8((1u << (i1 - i)) - 1);
    __m512d s = from ? _mm512_maskz_loadu_pd(m, from + i) : _mm512_setzero_pd();
    const double* p = a + k0 * lda + i;
    for (Sz k = k0; k < k1; ++k, p += lda) {
      ahead(p, lda, 8);
      s = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, p), _mm512_set1_pd(x[k]), s);
    }
    _mm512_mask_storeu_pd(c + i, m, put(s, _mm512_maskz_loadu_pd(m, c + i), into));
  }
}

// Eight terms k .. k + 7 of the chains of the eight columns at p (leading
// dimension lda) into s, in order of k: the 8 x 8 block read by columns
// and turned.
inline __m512d eight_terms(const double* p, Sz lda, Sz k, const double* x, __m512d s) {
  const __m512d r0 = _mm512_loadu_pd(p + k), r1 = _mm512_loadu_pd(p + lda + k);
  const __m512d r2 = _mm512_loadu_pd(p + 2 * lda + k), r3 = _mm512_loadu_pd(p + 3 * lda + k);
  const __m512d r4 = _mm512_loadu_pd(p + 4 * lda + k), r5 = _mm512_loadu_pd(p + 5 * lda + k);
  const __m512d r6 = _mm512_loadu_pd(p + 6 * lda + k), r7 = _mm512_loadu_pd(p + 7 * lda + k);
  const __m512d t0 = _mm512_unpacklo_pd(r0, r1), t1 = _mm512_unpackhi_pd(r0, r1);
  const __m512d t2 = _mm512_unpacklo_pd(r2, r3), t3 = _mm512_unpackhi_pd(r2, r3);
  const __m512d t4 = _mm512_unpacklo_pd(r4, r5), t5 = _mm512_unpackhi_pd(r4, r5);
  const __m512d t6 = _mm512_unpacklo_pd(r6, r7), t7 = _mm512_unpackhi_pd(r6, r7);
  const __m512d u0 = _mm512_shuffle_f64x2(t0, t2, 0x88), u1 = _mm512_shuffle_f64x2(t1, t3, 0x88);
  const __m512d u2 = _mm512_shuffle_f64x2(t0, t2, 0xdd), u3 = _mm512_shuffle_f64x2(t1, t3, 0xdd);
  const __m512d u4 = _mm512_shuffle_f64x2(t4, t6, 0x88), u5 = _mm512_shuffle_f64x2(t5, t7, 0x88);
  const __m512d u6 = _mm512_shuffle_f64x2(t4, t6, 0xdd), u7 = _mm512_shuffle_f64x2(t5, t7, 0xdd);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u0, u4, 0x88), _mm512_set1_pd(x[k]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u1, u5, 0x88), _mm512_set1_pd(x[k + 1]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u2, u6, 0x88), _mm512_set1_pd(x[k + 2]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u3, u7, 0x88), _mm512_set1_pd(x[k + 3]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u0, u4, 0xdd), _mm512_set1_pd(x[k + 4]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u1, u5, 0xdd), _mm512_set1_pd(x[k + 5]), s);
  s = _mm512_fmadd_pd(_mm512_shuffle_f64x2(u2, u6, 0xdd), _mm512_set1_pd(x[k + 6]), s);
  return _mm512_fmadd_pd(_mm512_shuffle_f64x2(u3, u7, 0xdd), _mm512_set1_pd(x[k + 7]), s);
}
// One term k of the same chains.
inline __m512d one_term(const double* p, Sz lda, Sz k, const double* x, __m512d s) {
  const __m512d col = _mm512_set_pd(p[7 * lda + k], p[6 * lda + k], p[5 * lda + k], p[4 * lda + k], p[3 * lda + k],
                                    p[2 * lda + k], p[lda + k], p[k]);
  return _mm512_fmadd_pd(col, _mm512_set1_pd(x[k]), s);
}

// For the columns j0 .. j1 - 1 of A: c[j] -= the chain over k = k0 .. k1
// - 1 of A(k, j) x[k], from zero: a transposed panel against a vector
// (eight columns a vector register, sixteen side by side).
void columns_chain(const double* a, Sz lda, Sz j0, Sz j1, Sz k0, Sz k1, const double* x, double* c) {
  Sz j = j0;
  for (; j + 16 <= j1; j += 16) {
    const double *p = a + j * lda, *q = p + 8 * lda;
    __m512d s = _mm512_setzero_pd(), t = s;
    Sz k = k0;
    for (; k + 8 <= k1; k += 8) {
      s = eight_terms(p, lda, k, x, s);
      t = eight_terms(q, lda, k, x, t);
    }
    for (; k < k1; ++k) {
      s = one_term(p, lda, k, x, s);
      t = one_term(q, lda, k, x, t);
    }
    _mm512_storeu_pd(c + j, _mm512_sub_pd(_mm512_loadu_pd(c + j), s));
    _mm512_storeu_pd(c + j + 8, _mm512_sub_pd(_mm512_loadu_pd(c + j + 8), t));
  }
  for (; j + 8 <= j1; j += 8) {
    const double* p = a + j * lda;
    __m512d s = _mm512_setzero_pd();
    Sz k = k0;
    for (; k + 8 <= k1; k += 8) s = eight_terms(p, lda, k, x, s);
    for (; k < k1; ++k) s = one_term(p, lda, k, x, s);
    _mm512_storeu_pd(c + j, _mm512_sub_pd(_mm512_loadu_pd(c + j), s));
  }
  for (; j < j1; ++j) {
    const double* p = a + j * lda;
    double s = 0.0;
    for (Sz k = k0; k < k1; ++k) s = fmadd(p[k], x[k], s);
    c[j] = c[j] - s;
  }
}

// The small kernels' dot products: eight lanes, lane q taking the terms
// k = q mod 8 in a chain (the last, partial step on zeros past the end),
// then summed in pairs of neighbours (`pairs`, groups of four values) or
// halves first (one value alone).
inline double lanes_sum(const double* l, bool pairs) {
  if (pairs) return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  return ((l[4] + l[0]) + (l[6] + l[2])) + ((l[5] + l[1]) + (l[7] + l[3]));
}
// Contiguous terms: a[k] x[k], k < n.
double dot_lanes(const double* a, Sz n, const double* x, bool pairs) {
  __m512d s = _mm512_setzero_pd();
  Sz k = 0;
  for (; k + 8 <= n; k += 8) s = _mm512_fmadd_pd(_mm512_loadu_pd(a + k), _mm512_loadu_pd(x + k), s);
  if (k < n) {
    const __mmask8 m = __mmask8((1u << (n - k)) - 1);
    s = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, a + k), _mm512_maskz_loadu_pd(m, x + k), s);
  }
  alignas(64) double l[8];
  _mm512_store_pd(l, s);
  return lanes_sum(l, pairs);
}
// The same for the four columns at a, a + lda, a + 2 lda, a + 3 lda side
// by side, into sum[0 .. 3] (pairs[q]: column q's sum in pairs).
void dot_lanes4(const double* a, Sz lda, Sz n, const double* x, const bool* pairs, double* sum) {
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  Sz k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d xk = _mm512_loadu_pd(x + k);
    s0 = _mm512_fmadd_pd(_mm512_loadu_pd(a + k), xk, s0);
    s1 = _mm512_fmadd_pd(_mm512_loadu_pd(a + lda + k), xk, s1);
    s2 = _mm512_fmadd_pd(_mm512_loadu_pd(a + 2 * lda + k), xk, s2);
    s3 = _mm512_fmadd_pd(_mm512_loadu_pd(a + 3 * lda + k), xk, s3);
  }
  if (k < n) {
    const __mmask8 m = __mmask8((1u << (n - k)) - 1);
    const __m512d xk = _mm512_maskz_loadu_pd(m, x + k);
    s0 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, a + k), xk, s0);
    s1 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, a + lda + k), xk, s1);
    s2 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, a + 2 * lda + k), xk, s2);
    s3 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(m, a + 3 * lda + k), xk, s3);
  }
  alignas(64) double l[4][8];
  _mm512_store_pd(l[0], s0);
  _mm512_store_pd(l[1], s1);
  _mm512_store_pd(l[2], s2);
  _mm512_store_pd(l[3], s3);
  for (Sz q = 0; q < 4; ++q) sum[q] = lanes_sum(l[q], pairs[q]);
}
// Terms a[k * stride] x[k], k < n.
double dot_lanes_strided(const double* a, Sz stride, Sz n, const double* x, bool pairs) {
  double l[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Sz k = 0;
  for (; k + 8 <= n; k += 8)
    for (Sz q = 0; q < 8; ++q) l[q] = fmadd(a[(k + q) * stride], x[k + q], l[q]);
  if (k < n)
    for (Sz q = 0; q < 8; ++q) l[q] = k + q < n ? fmadd(a[(k + q) * stride], x[k + q], l[q]) : fmadd(0.0, 0.0, l[q]);
  return lanes_sum(l, pairs);
}

// Rows i0 .. i1 - 1 of c = A x, A m x k.
void gemm_n_rows(Sz m, Sz k, const double* a, Sz lda, const double* x, double* c, Sz i0, Sz i1) {
  if (small_product(m, k)) {
    // Blocks of 8 rows and a last partial one by chains, unless it has at
    // most 4 rows (and k is not short): those by dot products, 4 together.
    const Sz m8 = m & ~Sz{7}, rest = m - m8;
    const bool dots = rest > 0 && rest <= 4 && k >= 16;
    const Sz chained = dots ? m8 : m;
    if (i0 < chained) rows_chain(a, lda, i0, std::min(i1, chained), 0, k, x, c, Into::Set);
    for (Sz i = std::max(i0, chained); i < i1; ++i) c[i] = dot_lanes_strided(a + i, lda, k, x, rest == 4);
    return;
  }
  for (Sz i = i0; i < i1; ++i) c[i] = 0.0;
  for (Sz ls = 0; ls < k;) {
    const Sz ml = inner_block(k - ls);
    rows_chain(a, lda, i0, i1, ls, ls + ml, x, c, Into::Add);
    ls += ml;
  }
}

// Values j0 .. j1 - 1 of c -= A^T x, A k x m.
void gemm_t_values(Sz m, Sz k, const double* a, Sz lda, const double* x, double* c, Sz j0, Sz j1) {
  if (small_transposed(m, k)) {
    const Sz m4 = m & ~Sz{3};
    Sz j = j0;
    for (; j + 4 <= j1; j += 4) {
      const bool pairs[4] = {j < m4, j + 1 < m4, j + 2 < m4, j + 3 < m4};
      double sum[4];
      dot_lanes4(a + j * lda, lda, k, x, pairs, sum);
      for (Sz q = 0; q < 4; ++q) c[j + q] = c[j + q] - sum[q];
    }
    for (; j < j1; ++j) c[j] = c[j] - dot_lanes(a + j * lda, k, x, j < m4);
    return;
  }
  for (Sz ls = 0; ls < k;) {
    const Sz ml = inner_block(k - ls);
    columns_chain(a, lda, j0, j1, ls, ls + ml, x, c);
    ls += ml;
  }
}

inline double reciprocal(bool unit, double d) { return unit ? 1.0 : 1.0 / d; }

// Forward: rows r .. r + h of a diagonal block starting at ls, the rows
// ls .. r - 1 solved: their terms as one chain, then the rows in turn.
// With `part`, the chains already cover ls .. k0 - 1 and go on from there.
void forward_together(bool unit, const double* l, Sz lda, double* b, Sz ls, Sz r, Sz h, Sz k0 = 0,
                      const double* part = nullptr) {
  if (r > ls) rows_chain(l, lda, r, r + h, part ? k0 : ls, r, b, b, Into::Sub, part);
  for (Sz i = r; i < r + h; ++i) {
    const double bi = b[i] * reciprocal(unit, l[i * lda + i]);
    b[i] = bi;
    for (Sz q = i + 1; q < r + h; ++q) b[q] = fmadd(-bi, l[i * lda + q], b[q]);
  }
}

// The groups of rows a diagonal block ls .. end - 1 is solved by, in turn,
// as the library does: chunks of kRows rows, kTogether rows at a time, then
// the odd rows (8, 4, 2, 1); group(r, h) solves the rows r .. r + h - 1.
template <class Group>
void forward_groups(Sz ls, Sz end, Group&& group) {
  for (Sz is = ls; is < end; is += kRows) {
    const Sz mi = std::min(kRows, end - is);
    Sz r = is;
    for (Sz t = mi / kTogether; t > 0; --t, r += kTogether) group(r, kTogether);
    for (Sz h = kTogether / 2; h > 0; h /= 2)
      if (mi & h) {
        group(r, h);
        r += h;
      }
  }
}

// Runs body(i0, i1) over the rows 0 .. n - 1, by the team when there is
// one, `claim` at a time.
template <class Body>
void by_claims(Team* team, Sz n, Body&& body, Sz claim) {
  if (!team || n <= claim) {
    if (n > 0) body(Sz{0}, n);
    return;
  }
  team->advance((n + claim - 1) / claim, [&](Sz q) { body(q * claim, std::min(n, (q + 1) * claim)); });
}

// While the holder of a team waits for its helpers, it reads into its own
// cache the lower triangle of the diagonal block it solves next (columns
// j0 .. j1 - 1 of l, each from its diagonal to row n - 1), a few lines at a
// time: that block's groups of rows, one after another on this thread,
// then read it from there rather than from the shared cache.
class ReadAhead {
 public:
  ReadAhead(const double* l, Sz lda, Sz n, Sz j0, Sz j1) {
    at_ = {l, lda, n, j0, j0, j1};
    while_waiting() = step;
  }
  ~ReadAhead() { while_waiting() = nullptr; }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

 private:
  struct At {
    const double* l;
    Sz lda, n, j, i, j1;
  };
  static inline thread_local At at_{};
  static bool step() {
    constexpr int kLines = 8;
    for (int q = 0; q < kLines; ++q) {
      if (at_.j >= at_.j1) return false;
      _mm_prefetch(reinterpret_cast<const char*>(at_.l + at_.j * at_.lda + at_.i), _MM_HINT_T1);
      at_.i += 64 / sizeof(double);
      if (at_.i >= at_.n) at_.i = ++at_.j;
    }
    return true;
  }
};

// trsm_n with the chains of the rows still to solve carried along as the
// rows before them are solved. Every chain over k = ls .. r - 1 is a plain
// sequence of fused multiply-adds from zero, so it may stop at any k and go
// on later from where it stopped: each time another kPiece rows of a
// diagonal block are solved, the team advances the chains of all the rows
// below them (in the block and under it) over those rows, and the rows
// solved next only finish theirs. The operations and their order stay
// those of trsm_n; only the rows solved one after another wait on less.
constexpr Sz kPiece = 96;

void trsm_n_carried(bool unit, Sz n, const double* l, Sz lda, double* b, Team* team) {
  std::vector<double> part(n);
  for (Sz ls = 0; ls < n; ls += kInner) {
    const Sz ml = std::min(kInner, n - ls), end = ls + ml;
    std::fill(part.begin() + static_cast<std::ptrdiff_t>(ls), part.end(), 0.0);
    Sz done = ls;  // the chains of the rows from `done` on cover ls .. done - 1
    // Rows r .. r + h, the rows before r solved: their chains finished, then
    // the rows in turn.
    forward_groups(ls, end, [&](Sz r, Sz h) {
      forward_together(unit, l, lda, b, ls, r, h, done, part.data());
      const Sz upto = r + h;
      if (upto < end && upto - done < kPiece) return;
      // The rows below advance over done .. upto - 1; those under the block
      // take their finished chains at its end.
      const Sz rows = n - upto, k0 = done;
      const bool last = upto == end;
      auto advance = [&](Sz i0, Sz i1) {
        const Sz in_block = std::min(i1, std::max(i0, end));
        if (i0 < in_block) rows_chain(l, lda, i0, in_block, k0, upto, b, part.data(), Into::Set, part.data());
        if (in_block < i1)
          rows_chain(l, lda, in_block, i1, k0, upto, b, last ? b : part.data(), last ? Into::Sub : Into::Set,
                     part.data());
      };
      by_claims(team, rows, [&](Sz i0, Sz i1) { advance(upto + i0, upto + i1); }, claim_for(kPiece));
      done = upto;
    });
  }
}

void trsm_n_spread(bool unit, Sz n, const double* l, Sz lda, double* b, Team* team = nullptr) {
  for (Sz ls = 0; ls < n; ls += kInner) {
    const Sz ml = std::min(kInner, n - ls), end = ls + ml;
    forward_groups(ls, end, [&](Sz r, Sz h) { forward_together(unit, l, lda, b, ls, r, h); });
    // The rows below take the block's terms as one chain.
    by_claims(team, n - end, [&](Sz i0, Sz i1) { rows_chain(l, lda, end + i0, end + i1, ls, end, b, b, Into::Sub); },
              claim_for(ml));
  }
}

// Backward: rows r .. r + h of a diagonal block ending at ls, the rows
// r + h .. ls - 1 solved: their terms as one chain, then the rows from
// the last.
void backward_together(bool unit, const double* l, Sz lda, double* b, Sz ls, Sz r, Sz h) {
  if (r + h < ls) columns_chain(l, lda, r, r + h, r + h, ls, b, b);
  for (Sz i = r + h; i-- > r;) {
    const double bi = b[i] * reciprocal(unit, l[i * lda + i]);
    b[i] = bi;
    for (Sz q = r; q < i; ++q) b[q] = fmadd(-bi, l[q * lda + i], b[q]);
  }
}

// With a team, the rows above each diagonal block are shared out by it.
void trsm_t_spread(bool unit, Sz n, const double* l, Sz lda, double* b, Team* team = nullptr) {
  for (Sz ls = n; ls > 0;) {
    const Sz ml = std::min(ls, kInner), q0 = ls - ml;
    Sz start = q0;
    while (start + kRows < ls) start += kRows;
    // Chunks of kRows rows from the last; in each, the odd rows at its end
    // first (1, 2, 4, 8), then blocks of 16 from its end.
    for (Sz is = start + kRows;;) {
      is -= kRows;
      const Sz mi = std::min(kRows, ls - is);
      for (Sz h = 1; h < kTogether; h *= 2)
        if (mi & h) backward_together(unit, l, lda, b, ls, is + (mi & ~(h - 1)) - h, h);
      for (Sz r = is + (mi & ~(kTogether - 1)); r > is;) {
        r -= kTogether;
        backward_together(unit, l, lda, b, ls, r, kTogether);
      }
      if (is < q0 + kRows) break;
    }
    // The rows above take the block's terms as one chain, the next block
    // read ahead meanwhile.
    auto above = [&](Sz j0, Sz j1) { columns_chain(l, lda, j0, j1, q0, ls, b, b); };
    std::optional<ReadAhead> next;
    if (team && q0 > 0) next.emplace(l, lda, q0, q0 - std::min(q0, kInner), q0);
    by_claims(team, q0, above, claim_for(ml));
    ls = q0;
  }
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// A block of fixed pseudo-random values in [-0.5, 0.5), none zero.
std::vector<double> check_values(Sz count, std::uint64_t seed) {
  std::vector<double> v(count);
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ULL;
  for (double& e : v) {
    z = z * 6364136223846793005ULL + 1442695040888963407ULL;
    e = static_cast<double>((z >> 11) | 1) * 0x1.0p-53 - 0.5;
  }
  return v;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The steps against the library on blocks that take every path above:
// products short and long (one, two and three inner blocks), their last
// rows by chains and by dot products (4, 3 and 1 of them), transposed ones
// by dot products and by chains (too wide, too shallow, too long), and
// triangular solves over several diagonal blocks with every partial block
// of rows, with and without a unit diagonal.
bool agrees_with_library() {
  constexpr Sz lda = 1030;
  using Shape = std::pair<Sz, Sz>;
  const std::vector<double> a = check_values(lda * 1000, 1), x = check_values(1300, 2);
  for (const auto& [m, k] : std::initializer_list<Shape>{{45, 29}, {44, 20}, {43, 17}, {41, 20}, {13, 9}, {1030, 980},
                                                          {1030, 1000}}) {
    std::vector<double> mine(m), lib(m);
    gemm_n(m, k, a.data(), lda, x.data(), mine.data());
    blas::gemm(false, false, m, 1, k, 1.0, a.data(), lda, x.data(), k, 0.0, lib.data(), m);
    if (!same(mine, lib)) return false;
  }
  // A^T x with A k x m: leading dimension lda, or k where m is too wide.
  for (const auto& [m, k] :
       std::initializer_list<Shape>{{37, 40}, {30, 20}, {999, 1000}, {1000, 1030}, {1201, 50}, {500, 1000}}) {
    const Sz ld = m <= 1000 ? lda : k;
    std::vector<double> mine = check_values(m, 3), lib = mine;
    gemm_t(m, k, a.data(), ld, x.data(), mine.data());
    blas::gemm(true, false, m, 1, k, -1.0, a.data(), ld, x.data(), k, 1.0, lib.data(), m);
    if (!same(mine, lib)) return false;
  }
  constexpr Sz n = 813;
  std::vector<double> l = check_values(n * n, 4);
  for (Sz j = 0; j < n; ++j) l[j * n + j] += 1.5;
  for (Sz size : {n, Sz{200}})
    for (bool unit : {false, true})
      for (bool transposed : {false, true}) {
        std::vector<double> mine = check_values(size, 5), lib = mine;
        if (transposed) trsm_t(unit, size, l.data(), n, mine.data());
        else trsm_n(unit, size, l.data(), n, mine.data());
        blas::trsm(false, transposed, unit, size, 1, l.data(), n, lib.data(), size);
        if (!same(mine, lib)) return false;
      }
  return true;
}

}  // namespace

bool available() {
  static const bool ok = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("fma")) return false;
    if (blas::kernel_family() != "SkylakeX") return false;
    return agrees_with_library();
  }();
  return ok;
}

void gemm_n(std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* x, double* c) {
  gemm_n_rows(m, k, a, lda, x, c, 0, m);
}

void gemm_t(std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* x, double* c) {
  gemm_t_values(m, k, a, lda, x, c, 0, m);
}

void trsm_n(bool unit, std::size_t n, const double* l, std::size_t lda, double* b) {
  trsm_n_spread(unit, n, l, lda, b);
}

void trsm_t(bool unit, std::size_t n, const double* l, std::size_t lda, double* b) {
  trsm_t_spread(unit, n, l, lda, b);
}

// A diagonal block of several row chunks is solved with the chains of the
// rows below carried along, so that the team has work while its rows are
// solved one group after another.
void forward(bool unit, std::size_t ncol, std::size_t nrow, const double* l, double* x, double* below, Team* team) {
  const Sz m = nrow - ncol;
  if (team && ncol > kRows) {
    // A root: the thread that solves it forward goes straight on to solve
    // it backward, from its last diagonal block, read ahead meanwhile.
    std::optional<ReadAhead> last;
    if (m == 0) last.emplace(l, nrow, ncol, ncol - std::min(ncol, kInner), ncol);
    trsm_n_carried(unit, ncol, l, nrow, x, team);
  } else {
    trsm_n_spread(unit, ncol, l, nrow, x, team);
  }
  by_claims(team, m, [&](Sz i0, Sz i1) { gemm_n_rows(m, ncol, l + ncol, nrow, x, below, i0, i1); },
            claim_for(ncol));
}

void backward(bool unit, std::size_t ncol, std::size_t nrow, const double* l, double* x, const double* below,
              Team* team) {
  const Sz m = nrow - ncol;
  if (m > 0)
    by_claims(team, ncol, [&](Sz j0, Sz j1) { gemm_t_values(ncol, m, l + ncol, nrow, below, x, j0, j1); },
              claim_for(m));
  trsm_t_spread(unit, ncol, l, nrow, x, team);
}

#else

bool available() { return false; }
[[noreturn]] void unavailable() { throw std::logic_error("the one-column solve steps are not built for this host"); }
void gemm_n(std::size_t, std::size_t, const double*, std::size_t, const double*, double*) { unavailable(); }
void gemm_t(std::size_t, std::size_t, const double*, std::size_t, const double*, double*) { unavailable(); }
void trsm_n(bool, std::size_t, const double*, std::size_t, double*) { unavailable(); }
void trsm_t(bool, std::size_t, const double*, std::size_t, double*) { unavailable(); }
void forward(bool, std::size_t, std::size_t, const double*, double*, double*, Team*) { unavailable(); }
void backward(bool, std::size_t, std::size_t, const double*, double*, const double*, Team*) { unavailable(); }

#endif

}  // namespace tavo::one_column
