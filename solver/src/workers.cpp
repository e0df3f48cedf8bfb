#include "tavo/solver/workers.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace tavo {

namespace {
// Address space the process holds now (the first field of statm, in pages).
std::optional<std::size_t> address_space_in_use() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return std::nullopt;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return std::nullopt;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The process's address-space cap (ulimit -v); nullopt when uncapped.
std::optional<std::size_t> address_space_cap() {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(lim.rlim_cur);
}
}  // namespace

std::optional<std::size_t> address_space_headroom() {
  const auto cap = address_space_cap();
  if (!cap) return std::nullopt;
  const auto used = address_space_in_use();
  if (!used) return std::nullopt;
  return *cap > *used ? *cap - *used : 0;
}

std::size_t threads_within_address_space(std::size_t wanted) {
  const auto room = address_space_headroom();
  if (!room || wanted <= 1) return wanted;
  // A quarter of the room is left to the analysis's own data, which grows
  // after the threads start; of the rest, the calling thread's own buffer
  // comes first and each further thread needs a worker's reservation.
  const std::size_t usable = *room - *room / 4;
  const std::size_t extra = usable > blas_address_space ? (usable - blas_address_space) / worker_address_space : 0;
  return extra + 1 < wanted ? extra + 1 : wanted;
}

void require_blas_room() {
  const auto room = address_space_headroom();
  if (room && *room < blas_address_space) throw std::bad_alloc();
}

std::size_t available_threads() {
  return std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

bool address_space_capped() { return address_space_cap().has_value(); }

void within_address_space(const std::function<void()>& f) {
  if (!address_space_capped()) {
    f();
    return;
  }
  const auto all = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t n = threads_within_address_space(all);
  if (n >= all) {
    f();
    return;
  }
  tbb::task_arena arena(static_cast<int>(n));
  arena.execute(f);
}

void in_ranges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  grain = std::max<std::size_t>(grain, 1);
  if (n <= grain || available_threads() == 1) {
    if (n > 0) body(0, n);
    return;
  }
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                        [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
    });
  });
}

}  // namespace tavo
