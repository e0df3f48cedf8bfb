#include "blas.hpp"

#include <mutex>

extern "C" {
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void openblas_set_num_threads(int);
}

namespace tavo::blas {

namespace {
int i(std::size_t v) { return static_cast<int>(v); }
// Leading dimensions of empty blocks still have to be at least 1.
int ld(std::size_t v) { return static_cast<int>(v > 0 ? v : 1); }
}  // namespace

void single_threaded() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void gemm(bool ta, bool tb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
          std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
  if (m == 0 || n == 0) return;
  const int mm = i(m), nn = i(n), kk = i(k), la = ld(lda), lb = ld(ldb), lc = ld(ldc);
  dgemm_(ta ? "T" : "N", tb ? "T" : "N", &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc);
}

void syrk(std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda, double beta, double* c,
          std::size_t ldc) {
  if (n == 0) return;
  const int nn = i(n), kk = i(k), la = ld(lda), lc = ld(ldc);
  dsyrk_("L", "N", &nn, &kk, &alpha, a, &la, &beta, c, &lc);
}

void trsm(bool right, bool trans, bool unit, std::size_t m, std::size_t n, const double* l, std::size_t ldl,
          double* b, std::size_t ldb) {
  if (m == 0 || n == 0) return;
  const int mm = i(m), nn = i(n), ll = ld(ldl), lb = ld(ldb);
  const double one = 1.0;
  dtrsm_(right ? "R" : "L", "L", trans ? "T" : "N", unit ? "U" : "N", &mm, &nn, &one, l, &ll, b, &lb);
}

}  // namespace tavo::blas
