#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "crew.hpp"

namespace tavo {
namespace {

// Jobs that share out blocks of rows, several at once (more of them than
// the crew has teams): every block runs once and only once, whoever takes
// it, and the crew stops once the last job calls it done.
TEST(Crew, EveryBlockOfEveryJobRunsOnce) {
  constexpr int kJobs = 40, kAdvances = 25;
  const std::vector<std::size_t> sizes{1, 2, 7, 64, 300};
  for (const int threads : {1, 2, 8}) {
    tbb::task_arena arena(threads);
    std::vector<std::atomic<int>> runs(kJobs * kAdvances * 300);
    for (auto& r : runs) r.store(0);
    std::atomic<int> next{0}, finished{0};
    Crew crew;
    arena.execute([&] {
      crew.run([&] {
        const int job = next.fetch_add(1);
        if (job >= kJobs) return false;
        for (int a = 0; a < kAdvances; ++a) {
          const std::size_t n = sizes[static_cast<std::size_t>(job + a) % sizes.size()];
          crew.share(n, [&, job, a](std::size_t q) { runs[(static_cast<std::size_t>(job) * kAdvances + a) * 300 + q]++; });
        }
        if (finished.fetch_add(1) + 1 == kJobs) crew.finish();
        return true;
      });
    });
    for (int job = 0; job < kJobs; ++job)
      for (int a = 0; a < kAdvances; ++a) {
        const std::size_t n = sizes[static_cast<std::size_t>(job + a) % sizes.size()];
        for (std::size_t q = 0; q < 300; ++q)
          ASSERT_EQ(runs[(static_cast<std::size_t>(job) * kAdvances + a) * 300 + q].load(), q < n ? 1 : 0)
              << "job " << job << ", advance " << a << ", block " << q << ", threads " << threads;
      }
  }
}

// More blocks than one posting counts go in turns, each block still once.
TEST(Crew, MoreBlocksThanOnePostingCountsRunOnce) {
  constexpr std::size_t kBlocks = (std::size_t{1} << 20) + 3;
  tbb::task_arena arena(4);
  std::vector<std::atomic<unsigned char>> runs(kBlocks);
  for (auto& r : runs) r.store(0);
  std::atomic<bool> taken{false};
  Crew crew;
  arena.execute([&] {
    crew.run([&] {
      if (taken.exchange(true)) return false;
      crew.share(kBlocks, [&](std::size_t q) { runs[q]++; });
      crew.finish();
      return true;
    });
  });
  std::size_t wrong = 0;
  for (const auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0u);
}

// A job that throws (a refused step, Ctrl-C) stops the crew: the threads
// waiting for more work leave, the others finish what they hold, and the
// caller gets the exception.
TEST(Crew, AJobThatThrowsStopsTheCrewAndReachesTheCaller) {
  for (const int threads : {1, 2, 8}) {
    tbb::task_arena arena(threads);
    std::atomic<int> next{0};
    Crew crew;
    EXPECT_THROW(arena.execute([&] {
                   crew.run([&] {
                     const int job = next.fetch_add(1);
                     if (job == 3) throw std::runtime_error("stop");
                     crew.share(16, [](std::size_t) {});
                     return true;  // never done otherwise: only the throw ends the crew
                   });
                 }),
                 std::runtime_error)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace tavo
