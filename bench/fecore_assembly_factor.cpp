// Times element matrices, stiffness assembly and the sparse Cholesky of two
// structures: a 100 x 40 grillage and a building frame of about 200,000
// free DOFs. Writes each stiffness once as Matrix Market (lower triangle,
// symmetric) so that bench/fecore_factor.py can time a bare scipy
// factorisation of the very same matrix.
//
//   bench_fecore_assembly_factor <out_dir> [grillage|frame|all|NX,NY,NZ|gNX,NY] [threads]
// (NX,NY,NZ: a building of that many columns per row, rows and floors;
// gNX,NY: a grillage of NX by NY bays.)
#include <tbb/global_control.h>

#include <cmath>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <string>

#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"
#include "grillage_deck.hpp"

using namespace tavo;

namespace {

using bench::now;
using bench::props;

// Adds one load case to the unloaded deck: self weight on the whole model and a uniform load on
// every seventh bar. A 100 x 40 deck has 41 * 100 + 40 * 101 = 8140 bars, so 1163 of them carry
// the second load.
Model grillage(int nx, int ny) {
  Model m = bench::grillage(nx, ny);
  const Id bars = static_cast<Id>(m.bars.size());
  LoadCase lc{1, "traffic", {}};
  lc.loads.push_back(SelfWeight{0, 0, -9.81});
  // The deck numbers its bars from 1 without gaps, so the bar count is also the last valid id.
  for (Id k = 1; k <= bars; k += 7) lc.loads.push_back(BarUniform{k, {0, 0, -1e4}, LoadFrame::Global});
  m.load_cases.push_back(lc);
  return m;
}

// A building frame: nx x ny columns per floor, nz floors, beams both ways.
Model building(int nx, int ny, int nz) {
  Model m;
  m.option = ModelOption::Spatiale;
  m.materials.push_back({1, "S355", 2.1e11, 0.3, 7850.0, 9.81, 1.2e-5});
  m.sections.push_back({1, "column", SectionConstant{props(0.02, 1e-5, 2e-4, 2e-4)}});
  m.sections.push_back({2, "beam", SectionConstant{props(0.012, 5e-6, 3e-5, 2e-4)}});
  // Ids start at 1 and run fastest along i, then j, then k: with nx = ny = 20, node (1, 2, 3) is
  // (3 * 20 + 2) * 20 + 1 + 1 = 1242.
  auto id = [&](int i, int j, int k) { return static_cast<Id>((k * ny + j) * nx + i + 1); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) m.nodes.push_back({id(i, j, k), {6.0 * i, 5.0 * j, 3.5 * k}});
  // One counter runs through columns and beams alike, which keeps the bar ids unique and
  // consecutive.
  Id b = 1;
  for (int k = 0; k + 1 < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) m.bars.push_back({b++, id(i, j, k), id(i, j, k + 1), 1, 1});
  // Beams start at level 1 because the nodes of level 0 are fully fixed below. nz therefore counts
  // node levels, base included, and gives nz - 1 storeys.
  for (int k = 1; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (i + 1 < nx) m.bars.push_back({b++, id(i, j, k), id(i + 1, j, k), 2, 1});
        if (j + 1 < ny) m.bars.push_back({b++, id(i, j, k), id(i, j + 1, k), 2, 1, 1.5707963267948966});
      }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) m.supports.push_back({id(i, j, 0), {true, true, true, true, true, true}, SupportRigid{}});
  LoadCase lc{1, "gravity", {}};
  lc.loads.push_back(SelfWeight{0, 0, -9.81});
  m.load_cases.push_back(lc);
  return m;
}

// Maps each id to its position in the model's vectors, so the maps hold only while those vectors
// keep their order.
IdMaps maps_of(const Model& m) {
  IdMaps maps;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) maps.nodes.insert(m.nodes[i].id, i);
  for (std::size_t i = 0; i < m.sections.size(); ++i) maps.sections.insert(m.sections[i].id, i);
  for (std::size_t i = 0; i < m.materials.size(); ++i) maps.materials.insert(m.materials[i].id, i);
  for (std::size_t i = 0; i < m.bars.size(); ++i) maps.bars.insert(m.bars[i].id, i);
  return maps;
}

// Goes through the matrix twice, since the header must state the number of entries before the
// first one is written. Both passes need the same test, row >= column, or the header would
// disagree with the body.
void write_mtx(const SparseMatrix& k, const std::string& path) {
  std::ofstream f(path);
  std::size_t lower = 0;
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) lower += k.row_idx[p] >= c;
  f << "%%MatrixMarket matrix coordinate real symmetric\n" << k.rows << " " << k.cols << " " << lower << "\n";
  // 17 significant digits are enough to read back exactly the same double.
  f << std::setprecision(17);
  // Matrix Market indices start at 1, those of the matrix at 0, hence the + 1 on row and column.
  for (std::size_t c = 0; c < k.cols; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] >= c) f << k.row_idx[p] + 1 << " " << c + 1 << " " << k.values[p] << "\n";
}

// Takes one model through the whole chain, restarting t0 before each timed stage, then writes the
// matrix files and one line of results. A failed factorisation prints its error and returns before
// any file is written.
void run(const char* name, const Model& m, const std::string& out_dir) {
  const IdMaps maps = maps_of(m);
  // The element time also covers the DOF numbering and the support transforms, but not the id maps
  // built above.
  double t0 = now();
  const DofMap map = number_dofs(m, maps).value();
  const SupportTransforms tr = support_node_transforms(m, maps);
  const auto els = element_matrices(m, maps, tr).value();
  const double t_elem = now() - t0;
  t0 = now();
  const auto springs = support_spring_triplets(m, maps).value();
  const SparseMatrix k = assemble_stiffness(els, map, springs).value();
  const double t_asm = now() - t0;
  t0 = now();
  // Only the first load case is used, so the model must have at least one.
  const auto lv = assemble_load_vector(m.load_cases[0], maps, els, map, tr).value();
  const double t_load = now() - t0;
  t0 = now();
  // This analysis gives the symbolic time and the factor entry count; factor_llt below receives
  // only the matrix.
  const auto sym = ldlt_symbolic(k).value();
  const double t_sym = now() - t0;
  t0 = now();
  double t_fact = 0;
  {
    // Cold: the first numeric factor of the process; warm: a second.
    const auto cold = factor_llt(k);
    // Read inside the block, so that destroying the factor is not counted.
    t_fact = now() - t0;
    if (!cold.ok()) {
      std::printf("%s: %s\n", name, to_string(cold.error()).c_str());
      return;
    }
  }
  // The cold factor is already destroyed here, so the two factors are never held together.
  t0 = now();
  const auto f = factor_llt(k);
  const double t_warm = now() - t0;
  if (!f.ok()) {
    std::printf("%s: %s\n", name, to_string(f.error()).c_str());
    return;
  }
  // The solve overwrites b with the solution, so the load is copied and lv.rhs stays intact for
  // the residual.
  DenseMatrix b = DenseMatrix::zeros(map.n_free, 1);
  for (std::size_t i = 0; i < map.n_free; ++i) b(i, 0) = lv.rhs[i];
  t0 = now();
  solve_llt_in_place(*f, b);
  const double t_solve = now() - t0;
  // Relative residual of the solve, as a sanity check of the timing.
  const std::vector<double> kx = sparse_mul_vec(k, std::span<const double>(b.data.data(), map.n_free));
  // The printed residual is |K x - f| / |f| in the Euclidean norm, which needs a load that is not
  // zero on the free DOFs.
  double rn = 0, bn = 0;
  for (std::size_t i = 0; i < map.n_free; ++i) {
    rn += (kx[i] - lv.rhs[i]) * (kx[i] - lv.rhs[i]);
    bn += lv.rhs[i] * lv.rhs[i];
  }
  // Files are written after the last timing, so disk access does not enter any figure. The name
  // becomes part of the file name: a second run with the same name and directory overwrites the
  // first.
  const std::string path = out_dir + "/" + name + ".mtx";
  write_mtx(k, path);
  {
    // The node runs of the equations, for bench_sparse_factor.
    std::ofstream nodes(out_dir + "/" + name + ".nodes");
    for (std::size_t e : k.node_ptr) nodes << e << "\n";
  }
  std::printf(
      "{\"name\": \"%s\", \"n\": %zu, \"nnz\": %zu, \"bars\": %zu, \"factor_entries\": %zu, "
      "\"elements_s\": %.4f, \"assembly_s\": %.4f, \"load_s\": %.4f, \"symbolic_s\": %.4f, \"factor_s\": %.4f, "
      "\"factor_warm_s\": %.4f, \"solve_s\": %.4f, \"residual\": %.3e, \"mtx\": \"%s\"}\n",
      name, map.n_free, k.nnz(), m.bars.size(), symbolic_factor_entries(*sym), t_elem, t_asm, t_load, t_sym, t_fact,
      t_warm, t_solve, std::sqrt(rn / bn), path.c_str());
  // Pushes the line out before the next, possibly long, run even when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out_dir> [grillage|frame|all|NX,NY,NZ|gNX,NY] [threads]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const std::string which = argc > 2 ? argv[2] : "all";
  const std::size_t threads = argc > 3 ? std::stoul(argv[3]) : 0;
  // The thread limit lasts only as long as the global_control object, so the pointer lives in
  // main's scope; it stays empty when threads is 0 or not given, leaving TBB's default.
  std::unique_ptr<tbb::global_control> gc;
  if (threads) gc = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  if (which == "grillage" || which == "all") run("grillage_100x40", grillage(100, 40), out);
  // 20 x 20 columns on 84 levels leave 83 * 400 free nodes, that is 199,200 free DOFs.
  if (which == "frame" || which == "all") run("frame_200k", building(20, 20, 84), out);
  // The number of converted fields selects the form: "20,20,10" yields 3 and runs a building,
  // "g60,30" yields 0 here and 2 in the next test. The words yield 0 in both, since "grillage" has
  // no digit after its g.
  int nx = 0, ny = 0, nz = 0;
  if (std::sscanf(which.c_str(), "%d,%d,%d", &nx, &ny, &nz) == 3) run("building", building(nx, ny, nz), out);
  else if (std::sscanf(which.c_str(), "g%d,%d", &nx, &ny) == 2) run("grillage", grillage(nx, ny), out);
  return 0;
}
