#pragma once
// Threads that stay with one solve from its start to its end.
//
// A one-column solve is a few hundred microseconds of steps of a few
// microseconds each, most of them waiting on the one before. A worker of
// the pool that has slept for fifty microseconds takes longer than such a
// step to come back, so work handed to the pool step by step arrives after
// the step is over. A crew is woken once, at the start: each member takes
// the solve's next job when there is one, and otherwise helps whichever
// jobs have shared out blocks of rows, until the solve is done. Who runs a
// block never changes what it computes: every value's operations are fixed
// by its place, so the numbers are the same on any number of threads.
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "tavo/solver/workers.hpp"

namespace tavo {

// A short wait in a spin loop (the processor's hint where it has one).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// What the calling thread does while it waits for the helpers of an
// advance it posted: one short piece of reading ahead per call, false when
// there is none (set and cleared by the thread itself).
inline bool (*&while_waiting())() {
  static thread_local bool (*hook)() = nullptr;
  return hook;
}

// Blocks of one piece of work at a time, posted by one thread (its
// holder) and claimed by whichever threads look: the holder claims too,
// so an advance ends even if nobody helps, and a helper that never comes
// costs nothing.
class Team {
 public:
  // Runs body(q) for q = 0 .. blocks - 1 and returns once all have run.
  template <class Body>
  void advance(std::size_t blocks, Body&& body) {
    // The word counts fewer blocks than that: more go in turns.
    for (std::size_t from = 0; from < blocks; from += kIndex) {
      const auto part = [&](std::size_t q) { body(from + q); };
      post(std::min<std::size_t>(kIndex, blocks - from), part);
    }
  }
  // Takes and runs a block of the advance posted now, if one is left;
  // false when there is none.
  bool help() { return claim(word_.load(std::memory_order_acquire) & kEpoch); }

 private:
  // The advance's number (bits 40 on), its count of blocks (20 on) and the
  // next block to take, in one word: a block is taken from the advance
  // whose count it was checked against.
  using Word = std::uint64_t;
  static constexpr Word kIndex = (Word{1} << 20) - 1, kEpoch = ~((Word{1} << 40) - 1);
  template <class Body>
  void post(std::size_t blocks, const Body& body) {
    body_ = [](const void* b, std::size_t q) { (*static_cast<const Body*>(b))(q); };
    arg_ = &body;
    finished_.store(0, std::memory_order_relaxed);
    epoch_ = (epoch_ + (Word{1} << 40)) & kEpoch;
    word_.store(epoch_ | static_cast<Word>(blocks) << 20, std::memory_order_release);
    while (claim(epoch_)) {
    }
    while (finished_.load(std::memory_order_acquire) != blocks)
      if (bool (*read_ahead)() = while_waiting(); !read_ahead || !read_ahead()) spin_pause();
  }
  // Takes and runs the next block of the advance `epoch` if it has one left.
  bool claim(Word epoch) {
    Word w = word_.load(std::memory_order_acquire);
    if ((w & kEpoch) != epoch || (w & kIndex) >= ((w >> 20) & kIndex)) return false;
    if (!word_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel)) return true;  // look again
    // The advance cannot end, nor the next be posted, while this block runs.
    body_(arg_, static_cast<std::size_t>(w & kIndex));
    finished_.fetch_add(1, std::memory_order_release);
    return true;
  }
  alignas(64) std::atomic<Word> word_{0};
  alignas(64) std::atomic<std::size_t> finished_{0};
  Word epoch_ = 0;
  void (*body_)(const void*, std::size_t) = nullptr;
  const void* arg_ = nullptr;
};

// A few teams, each held by one job at a time, and the threads serving
// them and the solve's jobs.
class Crew {
 public:
  // A team no other job holds, or null when all are held (the job then
  // runs its blocks alone). Give it back with release.
  Team* hold() {
    unsigned used = used_.load(std::memory_order_relaxed);
    for (;;) {
      const unsigned free = ~used & ((1u << kTeams) - 1);
      if (free == 0) return nullptr;
      const unsigned bit = free & (~free + 1);
      if (used_.compare_exchange_weak(used, used | bit, std::memory_order_acquire)) return &teams_[std::countr_zero(bit)];
    }
  }
  void release(Team* team) {
    used_.fetch_and(~(1u << static_cast<unsigned>(team - teams_)), std::memory_order_release);
  }
  // Runs work(team) with a team held for it, or null when none is free.
  template <class Work>
  void with_team(Work&& work) {
    Team* team = hold();
    try {
      work(team);
    } catch (...) {
      if (team) release(team);
      throw;
    }
    if (team) release(team);
  }
  // Runs body(q) for q = 0 .. blocks - 1 with whoever helps.
  template <class Body>
  void share(std::size_t blocks, Body&& body) {
    Team* team = blocks > 1 ? hold() : nullptr;
    if (!team) {
      for (std::size_t q = 0; q < blocks; ++q) body(q);
      return;
    }
    team->advance(blocks, body);  // the body only computes: it does not throw
    release(team);
  }
  // Until the solve is done (finish, or a job threw): runs job() (false
  // when it found nothing to do) and helps the teams. Idle, a member lets
  // other threads have its processor now and then: on a crowded machine
  // one of them may be the thread the others wait on.
  template <class Job>
  void serve(Job&& job) {
    try {
      for (unsigned idle = 0; !done_.load(std::memory_order_acquire);) {
        bool busy = job();
        for (Team& t : teams_) busy = t.help() || busy;
        if (busy) idle = 0;
        else if (++idle % 64 == 0) std::this_thread::yield();
        else spin_pause();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      finish();
    }
  }
  void finish() { done_.store(true, std::memory_order_release); }
  // Runs serve(job) on the calling thread and on up to every other thread
  // of the arena; returns once all have stopped, rethrowing what a job
  // threw.
  template <class Job>
  void run(Job&& job) {
    within_address_space([&] {
      tbb::this_task_arena::isolate([&] {
        tbb::task_group members;
        const int others = std::max(1, tbb::this_task_arena::max_concurrency()) - 1;
        for (int q = 0; q < others; ++q) members.run([&] { serve(job); });
        serve(job);
        members.wait();
      });
    });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr unsigned kTeams = 4;
  Team teams_[kTeams];
  alignas(64) std::atomic<unsigned> used_{0};
  alignas(64) std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace tavo
