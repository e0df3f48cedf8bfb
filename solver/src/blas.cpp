#include "blas.hpp"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavo/solver/workers.hpp"

namespace tavo::blas {

namespace {

using Gemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                      const int*, const double*, const int*, const double*, double*, const int*);
using Syrk = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                      const double*, double*, const int*);
using Trsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                      const double*, const int*, double*, const int*);
using Syevd = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*,
                       int*, const int*, int*);
using SetThreads = void (*)(int);

struct Kernels {
  Gemm gemm;
  Syrk syrk;
  Trsm trsm;
  Syevd syevd;
};

// The library is opened on first use rather than linked: when loaded, it
// starts a pool of server threads, one per CPU it sees, each reserving a
// large work buffer. We never use that pool (our kernels run one thread each
// inside our own tasks), and under a capped address space its threads spin
// failing to get their buffers and block the process's exit. It sizes the
// pool from the loading thread's CPU set, so that thread is narrowed to one
// CPU while the library loads: no pool.
void* load(const char* name) {
  cpu_set_t mask;
  const bool narrowed = sched_getaffinity(0, sizeof mask, &mask) == 0 && [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &mask)) {
        CPU_SET(c, &one);
        break;
      }
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }();
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (narrowed) sched_setaffinity(0, sizeof mask, &mask);
  if (!h) {
    const std::string why = dlerror();
    // Under an address-space cap the loader may find no room to map it.
    if (why.find("failed to map") != std::string::npos || why.find("allocate memory") != std::string::npos)
      throw std::bad_alloc();
    throw std::runtime_error("cannot load the BLAS library: " + why);
  }
  return h;
}

// The kernels of the widest vector extension this CPU has, by the
// library's name for them; null when it has neither AVX-512 nor AVX2 with
// fused multiply-adds.
const char* host_kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return "SkylakeX";
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "Haswell";
#endif
  return nullptr;
}

// The library picks its kernels for the CPU it recognises. A CPU newer than
// its tables gets the generic x86-64 ones ("Prescott": two doubles a vector,
// no fused multiply-add), several times slower at the dense products of a
// large factor than the CPU's own vector units. It is then loaded again
// with the kernels of the CPU's widest extension, the variable the library
// reads for that being set for that load alone (unless the user set it).
// Already loaded by someone else, it is used as it is, one thread per call.
void* open_library() {
  const char* name = "libopenblas.so.0";
  if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) return h;
  void* h = load(name);
  using CoreName = char* (*)();
  const auto core = reinterpret_cast<CoreName>(dlsym(h, "openblas_get_corename"));
  const char* wider = host_kernels();
  if (!core || !wider || std::getenv("OPENBLAS_CORETYPE") || std::strcmp(core(), "Prescott") != 0) return h;
  dlclose(h);
  setenv("OPENBLAS_CORETYPE", wider, 0);
  try {
    h = load(name);
  } catch (...) {
    unsetenv("OPENBLAS_CORETYPE");
    throw;
  }
  unsetenv("OPENBLAS_CORETYPE");
  return h;
}

const Kernels& kernels() {
  static const Kernels k = [] {
    void* h = open_library();
    auto sym = [h](const char* name) {
      void* p = dlsym(h, name);
      if (!p) throw std::runtime_error(std::string("the BLAS library lacks ") + name);
      return p;
    };
    if (auto set = reinterpret_cast<SetThreads>(dlsym(h, "openblas_set_num_threads"))) set(1);
    return Kernels{reinterpret_cast<Gemm>(sym("dgemm_")), reinterpret_cast<Syrk>(sym("dsyrk_")),
                   reinterpret_cast<Trsm>(sym("dtrsm_")), reinterpret_cast<Syevd>(sym("dsyevd_"))};
  }();
  return k;
}

int i(std::size_t v) { return static_cast<int>(v); }
// The next of a fixed sequence of pseudo-random values in [-0.5, 0.5), for
// the checks of the library's blocking.
double check_value(std::uint64_t& z) {
  z = z * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
}
// Leading dimensions of empty blocks still have to be at least 1.
int ld(std::size_t v) { return static_cast<int>(v > 0 ? v : 1); }
}  // namespace

std::string kernel_family() {
  kernels();
  void* h = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  const auto core = h ? reinterpret_cast<char* (*)()>(dlsym(h, "openblas_get_corename")) : nullptr;
  std::string name = core ? core() : "";
  if (h) dlclose(h);  // the reference NOLOAD took
  return name;
}

VectorWidth host_vector_width() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return VectorWidth::Avx512;
  if (__builtin_cpu_supports("avx2")) return VectorWidth::Avx2;
#endif
  return VectorWidth::Baseline;
}

void load_ahead() noexcept {
  try {
    kernels();
    // On several threads, the checks of the library's blocking the factor
    // cuts its products by are made here too, beside the analysis, rather
    // than in the first factor.
    if (available_threads() > 1) {
      gemm_row_block();
      gemm_column_block();
      syrk_strip();
      trsm_row_group();
    }
  } catch (...) {
  }
}

void single_threaded() {
  kernels();  // the library's own mapping first: what is left must hold a buffer
  require_blas_room();
}

void gemm(bool ta, bool tb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
          std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
  if (m == 0 || n == 0) return;
  const int mm = i(m), nn = i(n), kk = i(k), la = ld(lda), lb = ld(ldb), lc = ld(ldc);
  kernels().gemm(ta ? "T" : "N", tb ? "T" : "N", &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc);
}

bool gemm_cut_allowed(std::size_t rows, std::size_t n, std::size_t k) {
  // Above this many multiply-adds the library takes its blocked product.
  return static_cast<double>(rows) * static_cast<double>(n) * static_cast<double>(k) > 1e6;
}

std::size_t gemm_row_block() {
  static const std::size_t block = []() -> std::size_t {
    constexpr std::size_t kBlock = 192;
    if (kernel_family() != "SkylakeX") return 0;
    // The whole product and the same cut in pieces, on fixed values.
    constexpr std::size_t m = 1000, n = 100, k = 64;
    std::vector<double> a(m * k), b(n * k), whole(m * n);
    std::uint64_t z = 7;
    auto next = [&z] { return check_value(z); };
    for (double& v : a) v = next();
    for (double& v : b) v = next();
    for (double& v : whole) v = next();
    // Both forms the factor cuts: C -= A B^T, and C = A B^T into new storage.
    for (const double beta : {1.0, 0.0}) {
      const double alpha = beta == 0.0 ? 1.0 : -1.0;
      std::vector<double> c = whole, cut = whole;
      gemm(false, true, m, n, k, alpha, a.data(), m, b.data(), n, beta, c.data(), m);
      std::size_t r = 0;
      for (; r + 2 * kBlock <= m; r += kBlock)
        gemm(false, true, kBlock, n, k, alpha, a.data() + r, m, b.data(), n, beta, cut.data() + r, m);
      gemm(false, true, m - r, n, k, alpha, a.data() + r, m, b.data(), n, beta, cut.data() + r, m);
      if (std::memcmp(c.data(), cut.data(), c.size() * sizeof(double)) != 0) return 0;
    }
    return kBlock;
  }();
  return block;
}

std::size_t gemm_column_block() {
  static const std::size_t block = []() -> std::size_t {
    constexpr std::size_t kBlock = 12;
    const std::size_t rows = gemm_row_block();
    if (rows == 0) return 0;
    // Rows whose last block ends in every narrower row group (431 = 192 +
    // 128 + 6 x 16 + 8 + 4 + 2 + 1, 239 = 128 + 111), columns that end in a
    // group narrower than twelve, cut at odd and even multiples of twelve,
    // with and without the row cuts, every piece above the small-matrix
    // limit: with an inner dimension of one block in both forms the factor
    // cuts (a panel's update, C -= A B^T, and a descendant's product into
    // new storage, C = A B^T), then of two blocks in the second form.
    struct Case {
      std::size_t m, n, k;
      std::vector<std::size_t> cuts;
      double beta;
    };
    const Case cases[] = {{431, 262, 64, {0, 84, 180, 262}, 1.0},
                          {431, 262, 64, {0, 84, 180, 262}, 0.0},
                          {239, 58, 400, {0, 12, 36, 58}, 0.0}};
    std::uint64_t z = 11;
    for (const Case& cs : cases) {
      const std::size_t m = cs.m, n = cs.n, k = cs.k;
      const double beta = cs.beta, alpha = beta == 0.0 ? 1.0 : -1.0;
      std::vector<double> a(m * k), b(n * k), start(m * n);
      for (double& v : a) v = check_value(z);
      for (double& v : b) v = check_value(z);
      for (double& v : start) v = check_value(z);
      std::vector<double> whole = start;
      gemm(false, true, m, n, k, alpha, a.data(), m, b.data(), n, beta, whole.data(), m);
      for (const bool by_rows : {false, true}) {
        std::vector<std::size_t> row_cuts{0};
        if (by_rows)
          for (std::size_t r = rows; r + rows <= m; r += rows) row_cuts.push_back(r);
        row_cuts.push_back(m);
        if (by_rows && row_cuts.size() == 2) continue;
        std::vector<double> cut = start;
        for (std::size_t ri = 0; ri + 1 < row_cuts.size(); ++ri)
          for (std::size_t ci = 0; ci + 1 < cs.cuts.size(); ++ci) {
            const std::size_t r0 = row_cuts[ri], r1 = row_cuts[ri + 1], c0 = cs.cuts[ci], c1 = cs.cuts[ci + 1];
            gemm(false, true, r1 - r0, c1 - c0, k, alpha, a.data() + r0, m, b.data() + c0, n, beta,
                 cut.data() + c0 * m + r0, m);
          }
        if (std::memcmp(whole.data(), cut.data(), whole.size() * sizeof(double)) != 0) return 0;
      }
    }
    return kBlock;
  }();
  return block;
}

std::size_t syrk_strip() {
  static const std::size_t strip = []() -> std::size_t {
    constexpr std::size_t kStrip = 64, k = 64;
    if (kernel_family() != "SkylakeX") return 0;
    for (const std::size_t n : {std::size_t{64}, std::size_t{128}, std::size_t{192}, std::size_t{256}}) {
      std::vector<double> a(n * k), whole(n * n);
      std::uint64_t z = 13 + n;
      auto next = [&z] { return check_value(z); };
      for (double& v : a) v = next();
      for (double& v : whole) v = next();
      std::vector<double> cut = whole;
      syrk(n, k, -1.0, a.data(), n, 1.0, whole.data(), n);
      for (std::size_t s0 = 0; s0 < n; s0 += kStrip) syrk_strip_update(n, kStrip, s0, k, a.data(), n, cut.data(), n);
      if (std::memcmp(whole.data(), cut.data(), whole.size() * sizeof(double)) != 0) return 0;
    }
    return kStrip;
  }();
  return strip;
}

std::size_t trsm_row_group() {
  static const std::size_t group = []() -> std::size_t {
    constexpr std::size_t kGroup = 16;
    if (kernel_family() != "SkylakeX") return 0;
    std::uint64_t z = 17;
    auto next = [&z] { return check_value(z); };
    // A full panel and a last, narrower one; whole blocks of sixteen rows
    // and a rest in every narrower kernel, cut at odd and even multiples
    // of sixteen; with and without a unit diagonal.
    for (const std::size_t n : {std::size_t{64}, std::size_t{37}}) {
      std::vector<double> l(n * n);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) l[j * n + i] = i < j ? 0.0 : i == j ? 4.0 + next() : next();
      for (const std::size_t m : {std::size_t{256}, std::size_t{223}})
        for (const std::size_t step : {std::size_t{48}, std::size_t{64}})
          for (const bool unit : {false, true}) {
            std::vector<double> whole(m * n);
            for (double& v : whole) v = next();
            std::vector<double> cut = whole;
            trsm(true, true, unit, m, n, l.data(), n, whole.data(), m);
            for (std::size_t r = 0; r < m; r += step)
              trsm(true, true, unit, std::min(step, m - r), n, l.data(), n, cut.data() + r, m);
            if (std::memcmp(whole.data(), cut.data(), whole.size() * sizeof(double)) != 0) return 0;
          }
    }
    return kGroup;
  }();
  return group;
}

void syrk(std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda, double beta, double* c,
          std::size_t ldc) {
  if (n == 0) return;
  const int nn = i(n), kk = i(k), la = ld(lda), lc = ld(ldc);
  kernels().syrk("L", "N", &nn, &kk, &alpha, a, &la, &beta, c, &lc);
}

void trsm(bool right, bool trans, bool unit, std::size_t m, std::size_t n, const double* l, std::size_t ldl,
          double* b, std::size_t ldb) {
  if (m == 0 || n == 0) return;
  const int mm = i(m), nn = i(n), ll = ld(ldl), lb = ld(ldb);
  const double one = 1.0;
  kernels().trsm(right ? "R" : "L", "L", trans ? "T" : "N", unit ? "U" : "N", &mm, &nn, &one, l, &ll, b, &lb);
}

void syrk_strip_update(std::size_t n, std::size_t strip, std::size_t s0, std::size_t k, const double* a,
                       std::size_t lda, double* c, std::size_t ldc) {
  syrk(strip, k, -1.0, a + s0, lda, 1.0, c + s0 * ldc + s0, ldc);
  gemm(false, true, n - s0 - strip, strip, k, -1.0, a + s0 + strip, lda, a + s0, lda, 1.0, c + s0 * ldc + s0 + strip,
       ldc);
}

bool syevd(std::size_t n, double* a, std::size_t lda, double* w) {
  if (n == 0) return true;
  const int nn = i(n), la = ld(lda);
  int info = 0, lwork = -1, liwork = -1, iwork_size = 0;
  double work_size = 0.0;
  kernels().syevd("V", "L", &nn, a, &la, w, &work_size, &lwork, &iwork_size, &liwork, &info);
  if (info != 0) return false;
  lwork = static_cast<int>(work_size) + 1;
  liwork = iwork_size;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
  kernels().syevd("V", "L", &nn, a, &la, w, work.data(), &lwork, iwork.data(), &liwork, &info);
  return info == 0;
}

}  // namespace tavo::blas
