// The kernels' bodies are written once, with a fixed number of accumulator
// lanes, and instantiated per target: the compiler maps the lanes onto
// whatever registers the target has without changing the order of the
// sums. This file is compiled without contraction of a * b + c into fused
// multiply-adds (see analysis/CMakeLists.txt), which would round
// differently on hosts that have them.
#include "reglage/optim/kernels.hpp"

#include "tavo/solver/dense_kernels.hpp"

#include <cstring>

// The wide vector types never cross a call: every helper is inlined into
// the kernel compiled for its target, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavo::reglage::kernels {

namespace {

// Each dot product runs on eight partial sums (lane k takes the entries
// i = k mod 8), added pairwise at the end. The lanes are held in P native
// vectors of W = 8 / P doubles (four SSE2, two AVX2 or one AVX-512
// register), with the same sums in every lane whatever the split; Cols
// vectors are taken together, as many as the registers hold, so that x is
// read once for all of them.
constexpr std::size_t kLanes = 8;

template <std::size_t W>
struct NativeOf;
template <>
struct NativeOf<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct NativeOf<4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct NativeOf<8> {
  typedef double type __attribute__((vector_size(64)));
};

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <std::size_t W, std::size_t Cols>
[[gnu::always_inline]] inline void dots_body(const double* a, std::size_t lda, std::size_t m, const double* x,
                                             std::size_t n, double* out) {
  using V = typename NativeOf<W>::type;
  constexpr std::size_t P = kLanes / W;
  const std::size_t rest = n % kLanes, body = n - rest;
  // The last n mod 8 entries padded with zeros to a full set of lanes (a
  // padded lane adds +0 to its sum).
  double xt[kLanes] = {}, at[kLanes] = {};
  std::memcpy(xt, x + body, rest * sizeof(double));
  std::size_t j = 0;
  for (; j + Cols <= m; j += Cols) {
    V s[Cols][P] = {};
    for (std::size_t i = 0; i < body; i += kLanes) {
#pragma GCC unroll 8
      for (std::size_t p = 0; p < P; ++p) {
        const V xv = load<V>(x + i + p * W);
#pragma GCC unroll 8
        for (std::size_t c = 0; c < Cols; ++c) s[c][p] += load<V>(a + (j + c) * lda + i + p * W) * xv;
      }
    }
#pragma GCC unroll 8
    for (std::size_t c = 0; c < Cols; ++c) {
      if (rest) {
        std::memcpy(at, a + (j + c) * lda + body, rest * sizeof(double));
#pragma GCC unroll 8
        for (std::size_t p = 0; p < P; ++p) s[c][p] += load<V>(at + p * W) * load<V>(xt + p * W);
      }
      double t[kLanes];
      std::memcpy(t, s[c], sizeof t);
      for (std::size_t h = kLanes / 2; h > 0; h /= 2)
        for (std::size_t k = 0; k < h; ++k) t[k] += t[k + h];
      out[j + c] = t[0];
    }
  }
  if constexpr (Cols > 1)
    if (j < m) dots_body<W, 1>(a + j * lda, lda, m - j, x, n, out + j);
}

[[gnu::always_inline]] inline void axpy_body(double c, const double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += c * x[i];
}

[[gnu::always_inline]] inline void rank_one_body(double* y, std::size_t ldy, std::size_t m, const double* c,
                                                 const double* x, std::size_t n, std::size_t skip) {
  for (std::size_t r = 0; r < m; ++r)
    if (r != skip && c[r] != 0.0) axpy_body(-c[r], x, y + r * ldy, n);
}

[[gnu::always_inline]] inline void combine_body(const double* a, std::size_t lda, std::size_t m, const double* c,
                                                std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
  for (std::size_t r = 0; r < m; ++r)
    if (c[r] != 0.0) axpy_body(c[r], a + r * lda, out, n);
}

#define TAVO_KERNELS(attr, suffix, width, cols)                                                                              \
  attr void dots_##suffix(const double* a, std::size_t lda, std::size_t m, const double* x, std::size_t n,     \
                          double* out) {                                                                        \
    dots_body<width, cols>(a, lda, m, x, n, out);                                                                            \
  }                                                                                                             \
  attr void rank_one_##suffix(double* y, std::size_t ldy, std::size_t m, const double* c, const double* x,     \
                              std::size_t n, std::size_t skip) {                                                \
    rank_one_body(y, ldy, m, c, x, n, skip);                                                                    \
  }                                                                                                             \
  attr void combine_##suffix(const double* a, std::size_t lda, std::size_t m, const double* c, std::size_t n,  \
                             double* out) {                                                                     \
    combine_body(a, lda, m, c, n, out);                                                                         \
  }

TAVO_KERNELS(, base, 2, 2)
#if defined(__x86_64__) && defined(__GNUC__)
TAVO_KERNELS([[gnu::target("avx2")]], avx2, 4, 2)
TAVO_KERNELS([[gnu::target("avx512f")]], avx512, 8, 4)
#endif
#undef TAVO_KERNELS

struct Table {
  decltype(&dots_base) dots;
  decltype(&rank_one_base) rank_one;
  decltype(&combine_base) combine;
  const char* name;
};

const Table& table() {
  static const Table t = [] {
    switch (blas::host_vector_width()) {
#if defined(__x86_64__) && defined(__GNUC__)
      case blas::VectorWidth::Avx512: return Table{dots_avx512, rank_one_avx512, combine_avx512, "avx512"};
      case blas::VectorWidth::Avx2: return Table{dots_avx2, rank_one_avx2, combine_avx2, "avx2"};
#endif
      default: return Table{dots_base, rank_one_base, combine_base, "baseline"};
    }
  }();
  return t;
}

}  // namespace

void dots(const double* a, std::size_t lda, std::size_t m, const double* x, std::size_t n, double* out) {
  table().dots(a, lda, m, x, n, out);
}

void rank_one_update(double* y, std::size_t ldy, std::size_t m, const double* c, const double* x, std::size_t n,
                     std::size_t skip) {
  table().rank_one(y, ldy, m, c, x, n, skip);
}

void combine(const double* a, std::size_t lda, std::size_t m, const double* c, std::size_t n, double* out) {
  table().combine(a, lda, m, c, n, out);
}

const char* width() { return table().name; }

namespace baseline {
void dots(const double* a, std::size_t lda, std::size_t m, const double* x, std::size_t n, double* out) {
  dots_base(a, lda, m, x, n, out);
}
void rank_one_update(double* y, std::size_t ldy, std::size_t m, const double* c, const double* x, std::size_t n,
                     std::size_t skip) {
  rank_one_base(y, ldy, m, c, x, n, skip);
}
void combine(const double* a, std::size_t lda, std::size_t m, const double* c, std::size_t n, double* out) {
  combine_base(a, lda, m, c, n, out);
}
}  // namespace baseline

}  // namespace tavo::reglage::kernels
