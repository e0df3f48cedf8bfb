// Times the sparse Cholesky of a symmetric Matrix Market file (the lower
// triangle, as bench_fecore_assembly_factor writes it): analysis and
// numeric factor together, cold (the first of the process, the thread
// pool's start-up counted with it) and warm (a second, the first one
// released), then one solve, and the memory the cold factor took (peak
// resident size less the resident size once the matrix was read).
// The node runs of the equations are read from <file>.nodes when present.
// Prints one JSON line; bench/sparse_solvers.py drives it.
//
//   bench_sparse_factor <file.mtx> [threads]
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tavo/solver/factor.hpp"

using namespace tavo;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// kB of a line of /proc/self/status ("VmRSS", "VmHWM").
double status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1));
  return 0;
}

SparseMatrix read_mtx(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  while (f.peek() == '%') std::getline(f, line);
  std::size_t n = 0, m = 0, nnz = 0;
  f >> n >> m >> nnz;
  std::vector<Triplet> t;
  t.reserve(2 * nnz);
  for (std::size_t q = 0; q < nnz; ++q) {
    std::size_t r, c;
    double v;
    f >> r >> c >> v;
    t.push_back({r - 1, c - 1, v});
    if (r != c) t.push_back({c - 1, r - 1, v});
  }
  SparseMatrix k = build_csc(n, m, t).value();
  // The node runs written beside the matrix, when there are some.
  std::ifstream nodes(path.substr(0, path.size() - 4) + ".nodes");
  for (std::size_t e; nodes >> e;) k.node_ptr.push_back(e);
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file.mtx> [threads]\n", argv[0]);
    return 2;
  }
  const std::size_t threads = argc > 2 ? std::stoul(argv[2]) : 0;
  std::unique_ptr<tbb::global_control> gc;
  if (threads) gc = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  const SparseMatrix k = read_mtx(argv[1]);
  const double rss0 = status_kb("VmRSS");
  double t0 = now();
  double t_fact = 0, peak = 0;
  {
    const auto cold = factor_llt(k);
    t_fact = now() - t0;
    if (!cold.ok()) {
      std::printf("{\"error\": \"%s\"}\n", to_string(cold.error()).c_str());
      return 1;
    }
    peak = status_kb("VmHWM");
  }
  t0 = now();
  auto f = factor_llt(k);
  const double t_warm = now() - t0;
  if (!f.ok()) {
    std::printf("{\"error\": \"%s\"}\n", to_string(f.error()).c_str());
    return 1;
  }
  DenseMatrix b = DenseMatrix::zeros(k.rows, 1);
  for (std::size_t i = 0; i < k.rows; ++i) b(i, 0) = 1.0;
  t0 = now();
  solve_llt_in_place(*f, b);
  const double t_solve = now() - t0;
  const std::vector<double> kx = sparse_mul_vec(k, std::span<const double>(b.data.data(), k.rows));
  double rn = 0;
  for (std::size_t i = 0; i < k.rows; ++i) rn += (kx[i] - 1.0) * (kx[i] - 1.0);
  std::ostringstream x;
  x.precision(17);
  for (std::size_t i = 0; i < k.rows; i += std::max<std::size_t>(1, k.rows / 64)) x << (i ? "," : "") << b(i, 0);
  std::printf("{\"n\": %zu, \"factor_entries\": %zu, \"factor_s\": %.4f, \"factor_warm_s\": %.4f, "
              "\"solve_s\": %.4f, \"mem_mb\": %.1f, \"residual\": %.3e, \"probe\": [%s]}\n",
              k.rows, symbolic_factor_entries(*f->symbolic), t_fact, t_warm, t_solve, (peak - rss0) / 1024.0,
              std::sqrt(rn / static_cast<double>(k.rows)), x.str().c_str());
  return 0;
}
