#include "tavo/model/services/interrupt.hpp"

#include <atomic>

namespace tavo {

namespace {
// Per thread: worker threads never have a poll, so no task run by a worker
// can reach the interpreter.
thread_local InterruptPoll current_poll = nullptr;
// Per worker: whether its tasks are those of the interruptible call. Other
// calls' workers never read the stop below, so a stop meant for one call
// cannot end a call running beside it.
thread_local bool serving_interruptible = false;
// Raised when the interruptible call was told to stop; read by its workers.
// One call at a time receives interruptions (the calls of one thread).
std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

// Release and acquire: whatever the signal handler did before asking (the
// interpreter's handler noting the signal) is seen by the thread told to
// stop.
void request_interrupt() noexcept { stop_asked.store(true, std::memory_order_release); }

bool interrupt_requested() noexcept { return stop_asked.load(std::memory_order_acquire); }

void serve_interruptible_call(bool serving) noexcept { serving_interruptible = serving; }

InterruptPoll set_interrupt_poll(InterruptPoll poll) noexcept {
  InterruptPoll previous = current_poll;
  current_poll = poll;
  stop_asked.store(false, std::memory_order_relaxed);
  return previous;
}

void poll_interrupt() {
  if (current_poll) {
    // The poll runs the caller's handlers even when a stop was requested,
    // so that the caller's own exception is the one raised.
    if (!current_poll() && !stop_asked.load(std::memory_order_acquire)) return;
    stop_asked.store(true, std::memory_order_relaxed);
    throw Interrupted{};
  }
  if (serving_interruptible && stop_asked.load(std::memory_order_relaxed)) throw Interrupted{};
}

}  // namespace tavo
