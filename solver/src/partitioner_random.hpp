#pragma once
// The random numbers of the nested-dissection partitioner. Its support
// library draws them from the C library's rand/srand: one sequence for the
// whole process, so two dissections at once would take each other's draws
// and neither would repeat. This file gives each thread a sequence of its
// own, number for number the one the C library produces from the same seed,
// so that a dissection is the same whether it runs alone or beside others.
#include <cstdint>

namespace tavo {

// The C library's default generator (additive feedback, 31 words, lag 3),
// seeded as `srand` seeds it and drawn as `rand` draws.
class CRandomSequence {
 public:
  explicit CRandomSequence(std::uint32_t seed = 1) { reseed(seed); }

  void reseed(std::uint32_t seed) {
    if (seed == 0) seed = 1;
    state_[0] = static_cast<std::int32_t>(seed);
    // Lehmer's 16807 * x mod (2^31 - 1), in the C library's arithmetic: a
    // 32-bit signed word, so a seed from 2^31 up starts negative.
    std::int32_t word = state_[0];
    for (int i = 1; i < kDegree; ++i) {
      const std::int64_t hi = word / 127773, lo = word % 127773;
      word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
      if (word < 0) word += 2147483647;
      state_[i] = word;
    }
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < 10 * kDegree; ++i) next();
  }

  // A number in [0, 2^31).
  std::int32_t next() {
    const std::uint32_t sum = static_cast<std::uint32_t>(state_[front_]) + static_cast<std::uint32_t>(state_[rear_]);
    state_[front_] = static_cast<std::int32_t>(sum);
    if (++front_ == kDegree) {
      front_ = 0;
      ++rear_;
    } else if (++rear_ == kDegree) {
      rear_ = 0;
    }
    return static_cast<std::int32_t>(sum >> 1);
  }

 private:
  static constexpr int kDegree = 31, kSeparation = 3;
  std::int32_t state_[kDegree];
  int front_ = kSeparation, rear_ = 0;
};

// Whether the partitioner's draws come from this thread's own sequence (the
// library found the hooks of partitioner_random.cpp), found out once by a
// dissection of a tiny graph. Otherwise dissections must run one at a time.
bool partitioner_draws_per_thread();

// Held around every call of the partitioner: see partitioner_random.cpp.
struct PartitionerSignals {
  PartitionerSignals();
  ~PartitionerSignals();
  PartitionerSignals(const PartitionerSignals&) = delete;
  PartitionerSignals& operator=(const PartitionerSignals&) = delete;
};

}  // namespace tavo
