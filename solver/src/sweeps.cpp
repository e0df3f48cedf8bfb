// Compiled without contraction of a * b + c into fused multiply-adds (see
// solver/CMakeLists.txt), which would round differently on hosts that have
// them.
#include "sweeps.hpp"

#include "tavo/solver/dense_kernels.hpp"

namespace tavo::sweeps {

namespace {

using Idx = std::int32_t;

template <bool Cholesky>
[[gnu::always_inline]] inline void forward_body(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,
                                                double* x, std::size_t f, std::size_t w) {
  for (std::size_t j = 0; j < ncol; ++j) {
    const double* lj = l + j * nrow;
    double* xj = x + (f + j) * w;
    if constexpr (Cholesky) {
      const double d = lj[j];
      for (std::size_t c = 0; c < w; ++c) xj[c] /= d;
    }
    for (std::size_t i = j + 1; i < ncol; ++i) {
      const double li = lj[i];
      double* xi = x + (f + i) * w;
      for (std::size_t c = 0; c < w; ++c) xi[c] -= li * xj[c];
    }
    for (std::size_t i = ncol; i < nrow; ++i) {
      const double li = lj[i];
      double* xi = x + static_cast<std::size_t>(rs[i]) * w;
      for (std::size_t c = 0; c < w; ++c) xi[c] -= li * xj[c];
    }
  }
}

template <bool Cholesky>
[[gnu::always_inline]] inline void backward_body(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,
                                                 double* x, std::size_t f, std::size_t w) {
  for (std::size_t j = ncol; j-- > 0;) {
    const double* lj = l + j * nrow;
    double* xj = x + (f + j) * w;
    for (std::size_t i = j + 1; i < ncol; ++i) {
      const double li = lj[i];
      const double* xi = x + (f + i) * w;
      for (std::size_t c = 0; c < w; ++c) xj[c] -= li * xi[c];
    }
    for (std::size_t i = ncol; i < nrow; ++i) {
      const double li = lj[i];
      const double* xi = x + static_cast<std::size_t>(rs[i]) * w;
      for (std::size_t c = 0; c < w; ++c) xj[c] -= li * xi[c];
    }
    if constexpr (Cholesky) {
      const double d = lj[j];
      for (std::size_t c = 0; c < w; ++c) xj[c] /= d;
    }
  }
}

#define TAVO_SWEEPS(attr, suffix)                                                                                  \
  attr void forward_##suffix(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,  \
                             double* x, std::size_t f, std::size_t w) {                                           \
    if (cholesky) forward_body<true>(l, ncol, nrow, rs, x, f, w);                                                 \
    else forward_body<false>(l, ncol, nrow, rs, x, f, w);                                                         \
  }                                                                                                               \
  attr void backward_##suffix(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, \
                              double* x, std::size_t f, std::size_t w) {                                          \
    if (cholesky) backward_body<true>(l, ncol, nrow, rs, x, f, w);                                                \
    else backward_body<false>(l, ncol, nrow, rs, x, f, w);                                                        \
  }

TAVO_SWEEPS(, base)
#if defined(__x86_64__) && defined(__GNUC__)
TAVO_SWEEPS([[gnu::target("avx2")]], avx2)
TAVO_SWEEPS([[gnu::target("avx512f")]], avx512)
#endif
#undef TAVO_SWEEPS

struct Table {
  decltype(&forward_base) forward;
  decltype(&backward_base) backward;
  const char* name;
};

const Table& table() {
  static const Table t = [] {
    switch (blas::host_vector_width()) {
#if defined(__x86_64__) && defined(__GNUC__)
      case blas::VectorWidth::Avx512: return Table{forward_avx512, backward_avx512, "avx512"};
      case blas::VectorWidth::Avx2: return Table{forward_avx2, backward_avx2, "avx2"};
#endif
      default: return Table{forward_base, backward_base, "baseline"};
    }
  }();
  return t;
}

}  // namespace

void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
             std::size_t f, std::size_t w) {
  table().forward(cholesky, l, ncol, nrow, rs, x, f, w);
}

void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
              std::size_t f, std::size_t w) {
  table().backward(cholesky, l, ncol, nrow, rs, x, f, w);
}

const char* width() { return table().name; }

namespace baseline {
void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
             std::size_t f, std::size_t w) {
  forward_base(cholesky, l, ncol, nrow, rs, x, f, w);
}
void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
              std::size_t f, std::size_t w) {
  backward_base(cholesky, l, ncol, nrow, rs, x, f, w);
}
}  // namespace baseline

}  // namespace tavo::sweeps
