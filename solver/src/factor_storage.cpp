// Storage of factor values, handed out as it comes: the numeric step
// clears and fills every column of every block before it reads one, so
// clearing the storage first only delays it (on a 7k-DOF lattice a
// calloc's clearing of recycled heap storage, on the calling thread, was a
// sixth of the factor's time on 8 threads). A large block is mapped
// directly: the system makes each page when it is first touched, by the
// threads of the numeric step that fill it. No large pages are asked for:
// on a busy machine their direct compaction costs more than it saves.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "tavo/solver/factor.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {
constexpr std::size_t kMapped = std::size_t{64} << 20;  // below this, the ordinary heap
}

void* factor_storage_allocate(std::size_t bytes) {
  if (bytes < kMapped) {
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

bool factor_storage_mapped(std::size_t bytes) noexcept { return bytes >= kMapped; }

void factor_storage_map_ahead(void* p, std::size_t bytes) noexcept {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t kFewPages = 16;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end < begin + kFewPages * page) return;
  // Older systems refuse the request (or their headers lack it): their
  // faults then make the pages.
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

void factor_storage_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMapped) {
    std::free(p);
    return;
  }
  // Giving a large factor's pages back is the system's work, page by page:
  // 10 ms for a 46k-DOF lattice's factor of 170 MB, 29 ms for 640 MB, on
  // the thread that drops it, before the results are made. It is split into
  // pieces given back side by side, then the emptied range is unmapped
  // (3 and 8 ms on eight threads).
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  try {
    in_ranges(bytes / kPiece, 1, [&](std::size_t q0, std::size_t q1) {
      madvise(static_cast<char*>(p) + q0 * kPiece, (q1 - q0) * kPiece, MADV_DONTNEED);
    });
  } catch (...) {  // the pages left go with the range
  }
  munmap(p, bytes);
}

}  // namespace tavo
