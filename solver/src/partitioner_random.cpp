// The partitioner's random numbers, one sequence per thread (see
// partitioner_random.hpp), and its signal handlers kept in order while
// several dissections run.
//
// The partitioner's support library draws only through three functions of
// its own, which it calls through its symbol table: defined here (and left
// visible), they are the ones it finds, since the module and the programs
// that link the solver are searched before the library itself. Whether that
// held is not assumed but found out once, by a dissection of a tiny graph.
#include "partitioner_random.hpp"

#include <metis.h>

#include <csignal>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tavo {
namespace {

thread_local CRandomSequence t_sequence;
thread_local std::uint64_t t_hook_calls = 0;

}  // namespace
}  // namespace tavo

// The support library's seeding and drawing, as it declares them: seeding
// takes the low 32 bits as `srand` does, a 64-bit number is two draws, the
// first in the high half.
extern "C" {
__attribute__((visibility("default"))) void gk_randinit(std::uint64_t seed) {
  ++tavo::t_hook_calls;
  tavo::t_sequence.reseed(static_cast<std::uint32_t>(seed));
}
__attribute__((visibility("default"))) std::uint32_t gk_randint32(void) {
  ++tavo::t_hook_calls;
  return static_cast<std::uint32_t>(tavo::t_sequence.next());
}
__attribute__((visibility("default"))) std::uint64_t gk_randint64(void) {
  ++tavo::t_hook_calls;
  const auto hi = static_cast<std::uint64_t>(tavo::t_sequence.next());
  return hi << 32 | static_cast<std::uint64_t>(tavo::t_sequence.next());
}
}

namespace tavo {

bool partitioner_draws_per_thread() {
  static const bool per_thread = [] {
    // A 20 x 20 grid is large enough to be bisected, so the partitioner
    // seeds and draws.
    constexpr idx_t side = 20;
    idx_t nv = side * side;
    std::vector<idx_t> ptr{0}, adj;
    for (idx_t y = 0; y < side; ++y)
      for (idx_t x = 0; x < side; ++x) {
        const idx_t v = y * side + x;
        if (y > 0) adj.push_back(v - side);
        if (x > 0) adj.push_back(v - 1);
        if (x + 1 < side) adj.push_back(v + 1);
        if (y + 1 < side) adj.push_back(v + side);
        ptr.push_back(static_cast<idx_t>(adj.size()));
      }
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    std::vector<idx_t> perm(static_cast<std::size_t>(nv)), iperm(static_cast<std::size_t>(nv));
    const std::uint64_t before = t_hook_calls;
    const PartitionerSignals keep;
    const int st = METIS_NodeND(&nv, ptr.data(), adj.data(), nullptr, options, perm.data(), iperm.data());
    return st == METIS_OK && t_hook_calls > before;
  }();
  return per_thread;
}

// The partitioner points the abort and termination signals at a handler of
// its own for the length of each call and puts back what it found: with two
// calls overlapping, the one that ends last would put back the other's
// handler for good. The first of overlapping sections notes the handlers
// and the last puts them back.
namespace {
std::mutex g_signals;
int g_sections = 0;
struct sigaction g_abort, g_terminate;
}  // namespace

PartitionerSignals::PartitionerSignals() {
  const std::lock_guard<std::mutex> lock(g_signals);
  if (g_sections++ == 0) {
    sigaction(SIGABRT, nullptr, &g_abort);
    sigaction(SIGTERM, nullptr, &g_terminate);
  }
}

PartitionerSignals::~PartitionerSignals() {
  const std::lock_guard<std::mutex> lock(g_signals);
  if (--g_sections == 0) {
    sigaction(SIGABRT, &g_abort, nullptr);
    sigaction(SIGTERM, &g_terminate, nullptr);
  }
}

}  // namespace tavo
