// Worker threads under a capped address space (ulimit -v, RLIMIT_AS).
//
// Each worker reserves address space for its stack, its allocator arena and
// the BLAS work buffer of the dense kernels it runs. Under a tight cap the
// pool would fail to start a thread (the process aborts) or the BLAS would
// wait for ever for its buffer; instead a call runs on as many threads as
// the room left holds (results do not depend on the number of threads) and
// a factorisation with no room for even one buffer is refused as memory
// exhaustion.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>

namespace tavo {

// Address space the BLAS reserves for each thread that runs its kernels
// (its 128 MiB work buffer, with some slack), and what a further worker adds
// to that: 8 MiB of stack and a 64 MiB allocator arena.
inline constexpr std::size_t blas_address_space = std::size_t{136} << 20;
inline constexpr std::size_t worker_address_space = blas_address_space + (std::size_t{72} << 20);

// Bytes left under the process's address-space cap; nullopt when uncapped.
std::optional<std::size_t> address_space_headroom();

// Threads (the calling one included) whose reservations fit in the room
// left, between 1 and `wanted`; `wanted` when uncapped.
std::size_t threads_within_address_space(std::size_t wanted);

// Throws std::bad_alloc when the room left cannot hold one thread's BLAS
// buffer. Called on the calling thread before a factorisation or solve.
void require_blas_room();

// Threads a parallel region started here may use: the calling arena's,
// within the process's limit on parallelism.
std::size_t available_threads();

// True when the process runs under an address-space cap.
bool address_space_capped();

// Runs the parallel region `f` on the calling thread. Every outermost
// parallel region passes here (a nested one runs in its caller's arena),
// the drivers' and the factorisation's alike: under a cap it runs in an arena of no more threads than the
// room left holds, so the pool never starts a thread it cannot (a failed
// start aborts the process). Uncapped it costs one system call.
void within_address_space(const std::function<void()>& f);

// Runs body(i0, i1) over i = 0 .. n - 1 in ranges of about `grain`, side by
// side on the pool (within the address space) when there are several and
// more than one thread, else in one call. For work whose every index is
// done alone: what a range computes must not depend on where it starts.
void in_ranges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace tavo
