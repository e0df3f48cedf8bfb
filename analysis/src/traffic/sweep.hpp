#pragma once
// Extremes over a row of load positions evaluated on the worker pool.
//
// Position k = 0 .. last gives a candidate for the maximum and one for the
// minimum; NaN candidates are skipped and the earliest position wins a tie.
// Picking the earliest extreme is associative and involves no arithmetic, so
// however the pool splits the positions the pair is the one a single pass in
// position order gives, bit for bit, whatever the number of workers. Nothing
// is stored per position: a sweep of any length runs in constant memory.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::detail {

struct RunningExtremes {
  double max = -std::numeric_limits<double>::infinity();
  double min = std::numeric_limits<double>::infinity();

  void take(double cand_max, double cand_min) {
    if (cand_max > max) max = cand_max;
    if (cand_min < min) min = cand_min;
  }
  // `later` covers positions after this one's.
  void join(const RunningExtremes& later) { take(later.max, later.min); }
};

// f(k) -> std::pair<double, double> (candidate max, candidate min) for
// k = 0 .. last inclusive. Positions are grouped in chunks of `grain`; a
// sweep of fewer than two chunks runs on the calling thread.
template <class F>
RunningExtremes sweep_positions(std::uint64_t last, std::uint64_t grain, const F& f) {
  auto run = [&](std::uint64_t first, std::uint64_t end_inclusive, RunningExtremes& acc) {
    for (std::uint64_t k = first;; ++k) {
      const auto [hi, lo] = f(k);
      acc.take(hi, lo);
      if (k == end_inclusive) break;
    }
  };
  const std::uint64_t chunks = last / grain + 1;  // no overflow for last = UINT64_MAX
  RunningExtremes out;
  if (chunks < 2) {
    run(0, last, out);
    return out;
  }
  // Chunks go to the pool in fixed batches, and the caller may interrupt
  // between two batches; the earliest-wins join keeps the result that of one
  // pass in position order, however the batches and the pool split the work.
  constexpr std::uint64_t kBatch = 256;
  for (std::uint64_t b0 = 0; b0 < chunks; b0 += std::min(kBatch, chunks - b0)) {
    poll_interrupt();
    const std::uint64_t b1 = b0 + std::min(kBatch, chunks - b0);
    within_address_space([&] {
      out.join(tbb::parallel_reduce(
          tbb::blocked_range<std::uint64_t>(b0, b1, 1), RunningExtremes{},
          [&](const tbb::blocked_range<std::uint64_t>& r, RunningExtremes acc) {
            for (std::uint64_t c = r.begin(); c != r.end(); ++c) {
              const std::uint64_t first = c * grain;
              const std::uint64_t end = (last - first < grain) ? last : first + grain - 1;
              run(first, end, acc);
            }
            return acc;
          },
          [](RunningExtremes a, const RunningExtremes& b) {
            a.join(b);
            return a;
          }));
    });
  }
  return out;
}

inline Extremes to_extremes(const RunningExtremes& r) { return {r.max, r.min}; }

}  // namespace tavo::detail
