/*
 * Appends named, timed spans to a vector owned elsewhere while one is installed, with one mutex
 * covering both its replacement and the appends.
 */
#include "tavo/solver/stages.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace tavo {

namespace {
std::atomic<std::vector<StageSpan>*> installed{nullptr};
std::mutex appending;
}  // namespace

// Null stops recording; after this returns, no timer still writes to the previous vector.
void record_stages(std::vector<StageSpan>* record) {
  const std::lock_guard<std::mutex> lock(appending);
  installed.store(record, std::memory_order_release);
}

double stage_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

StageTimer::StageTimer(const char* stage) noexcept : stage_(stage) {
  if (installed.load(std::memory_order_relaxed)) begin_ = stage_clock();
}

StageTimer::~StageTimer() {
  if (!installed.load(std::memory_order_relaxed) || begin_ == 0) return;
  const double end = stage_clock();
  const std::lock_guard<std::mutex> lock(appending);
  // Loaded again under the lock, since the record may have been replaced or removed after the
  // unlocked check.
  if (auto* record = installed.load(std::memory_order_acquire)) record->push_back({stage_, begin_, end});
}

}  // namespace tavo
