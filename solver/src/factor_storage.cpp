// Storage of factor values, always handed out zeroed. A large block is
// mapped directly: the system zeroes each page when it is first touched, so
// a gigabyte-sized factor is not cleared on one thread before a parallel
// numeric step writes it all again (on a 200k-DOF frame that clearing was
// a fifth of the factor's time on 8 threads). No large pages are asked
// for: on a busy machine their direct compaction costs more than it saves.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "tavo/solver/factor.hpp"

namespace tavo {

namespace {
constexpr std::size_t kMapped = std::size_t{64} << 20;  // below this, the ordinary heap
}

void* factor_storage_allocate(std::size_t bytes) {
  if (bytes < kMapped) {
    void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void factor_storage_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMapped) std::free(p);
  else munmap(p, bytes);
}

}  // namespace tavo
