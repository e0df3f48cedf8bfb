// The pencil a modal analysis solves, for a peer to solve the very same one:
// reads a YAML deck, builds the stiffness and the mass over the modal
// unknowns as Model.modal_analysis builds them (the nodes' free DOFs, then
// the released bars' own unknowns) and writes each as compressed columns in
// <prefix>.<k|m>.ptr (int64), .idx (int32) and .val (float64), every stored
// entry of both triangles. Run by bench/truss_modes.py.
//
//   bench_modal_pencil <deck.yaml> <prefix>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/io/deck.hpp"

using namespace tavo;

namespace {

void write_csc(const SparseMatrix& a, const std::string& prefix) {
  std::vector<std::int64_t> ptr(a.col_ptr.begin(), a.col_ptr.end());
  std::vector<std::int32_t> idx(a.row_idx.begin(), a.row_idx.end());
  std::ofstream(prefix + ".ptr", std::ios::binary).write(reinterpret_cast<const char*>(ptr.data()), 8 * ptr.size());
  std::ofstream(prefix + ".idx", std::ios::binary).write(reinterpret_cast<const char*>(idx.data()), 4 * idx.size());
  std::ofstream(prefix + ".val", std::ios::binary)
      .write(reinterpret_cast<const char*>(a.values.data()), 8 * a.values.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_modal_pencil <deck.yaml> <prefix>\n");
    return 2;
  }
  auto model = load_deck_file(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", to_string(model.error()).c_str());
    return 1;
  }
  auto sys = analysis::build_modal_system(*model);
  if (!sys) {
    std::fprintf(stderr, "%s\n", to_string(sys.error()).c_str());
    return 1;
  }
  write_csc(sys->k, std::string(argv[2]) + ".k");
  write_csc(sys->m, std::string(argv[2]) + ".m");
  std::printf("%zu\n", sys->k.rows);
  return 0;
}
