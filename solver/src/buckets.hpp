#pragma once
// Stable distribution of items into buckets on the worker pool: what one
// pass over the sources would lay out (each bucket holding its items in
// source order) made by consecutive ranges of sources side by side. Each
// range counts its items per bucket, a bucket's slots are handed out to the
// ranges in range order, then each range places its items. The layout is
// the serial one whatever the number of ranges, so it never depends on the
// number of threads.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

// Ranges to cut `weight` units of work into on the calling arena: one per
// thread, none lighter than `grain`; 1 on one thread.
inline std::size_t ranges_for(std::size_t weight, std::size_t grain) {
  return std::max<std::size_t>(1, std::min(available_threads(), weight / grain));
}

// Bounds of `ranges` consecutive ranges of the items 0 .. prefix.size() - 2
// of about equal weight, prefix[i] being the weight of the items before i.
inline std::vector<std::size_t> cut_evenly(const std::vector<std::size_t>& prefix, std::size_t ranges) {
  const std::size_t items = prefix.size() - 1, total = prefix.back() - prefix.front();
  std::vector<std::size_t> bounds(ranges + 1, items);
  bounds[0] = 0;
  for (std::size_t r = 1; r < ranges; ++r) {
    const std::size_t target = prefix.front() + total / ranges * r;
    const auto it = std::lower_bound(prefix.begin(), prefix.end() - 1, target);
    bounds[r] = std::max(bounds[r - 1], static_cast<std::size_t>(it - prefix.begin()));
  }
  return bounds;
}

// Items per bucket of the sources 0 .. bounds.back() - 1, and for each
// range of sources the first of its slots in each bucket, counted from the
// bucket's start. A bucket holds fewer than 2^32 items (a column of a
// triangle at most n, a supernode's updates fewer than the supernodes).
struct BucketTally {
  std::vector<std::size_t> bounds;
  std::vector<std::size_t> items;
  std::vector<std::vector<std::uint32_t>> offset;  // per range; none for one range
};

// count(s0, s1, bump) calls bump(b) for each item of the sources s0 .. s1 - 1.
template <class Count>
BucketTally tally_buckets(std::vector<std::size_t> bounds, std::size_t buckets, Count&& count) {
  BucketTally t;
  t.bounds = std::move(bounds);
  t.items.assign(buckets, 0);
  const std::size_t ranges = t.bounds.size() - 1;
  if (ranges == 1) {
    std::size_t* items = t.items.data();
    count(t.bounds[0], t.bounds[1], [items](std::size_t b) { ++items[b]; });
    return t;
  }
  t.offset.resize(ranges);
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
        t.offset[r].assign(buckets, 0);
        std::uint32_t* cnt = t.offset[r].data();
        count(t.bounds[r], t.bounds[r + 1], [cnt](std::size_t b) { ++cnt[b]; });
      });
      constexpr std::size_t kBuckets = 4096;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, kBuckets),
                        [&](const tbb::blocked_range<std::size_t>& bs) {
                          for (std::size_t b = bs.begin(); b < bs.end(); ++b) {
                            std::uint32_t sum = 0;
                            for (std::size_t r = 0; r < ranges; ++r) {
                              const std::uint32_t c = t.offset[r][b];
                              t.offset[r][b] = sum;
                              sum += c;
                            }
                            t.items[b] = sum;
                          }
                        });
    });
  });
  return t;
}

// Places the tallied items and returns the bucket pointers (one more than
// the buckets, the first 0). Bucket j of the layout is the tallied bucket
// from[j] (`from` empty: itself), the same items under another label.
// size(total) makes room for the items; place(s0, s1, slot) goes over the
// items of the sources s0 .. s1 - 1 in the order they were counted and
// stores each at slot(j).
template <class Size, class Place>
std::vector<std::size_t> place_buckets(BucketTally& t, const std::vector<Idx>& from, Size&& size, Place&& place) {
  const std::size_t buckets = t.items.size(), ranges = t.bounds.size() - 1;
  auto tallied = [&](std::size_t j) { return from.empty() ? j : static_cast<std::size_t>(from[j]); };
  std::vector<std::size_t> ptr(buckets + 1, 0);
  for (std::size_t j = 0; j < buckets; ++j) ptr[j + 1] = ptr[j] + t.items[tallied(j)];
  size(ptr[buckets]);
  if (ranges == 1) {
    std::vector<std::size_t> next(ptr.begin(), ptr.end() - 1);
    place(t.bounds[0], t.bounds[1], [&](std::size_t j) { return next[j]++; });
    return ptr;
  }
  within_address_space([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
        std::uint32_t* off = t.offset[r].data();
        place(t.bounds[r], t.bounds[r + 1], [&](std::size_t j) { return ptr[j] + off[tallied(j)]++; });
      });
    });
  });
  return ptr;
}

// Tally and placement in one go, with the buckets as counted.
template <class Count, class Size, class Place>
std::vector<std::size_t> stable_buckets(std::vector<std::size_t> bounds, std::size_t buckets, Count&& count,
                                        Size&& size, Place&& place) {
  BucketTally t = tally_buckets(std::move(bounds), buckets, count);
  return place_buckets(t, {}, size, place);
}

}  // namespace tavo
