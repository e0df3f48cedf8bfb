#include "tavo/model/interrupt.hpp"

namespace tavo {

namespace {
// Per thread: worker threads never have a poll, so a driver that polls
// from a parallel task by mistake cannot reach the interpreter.
thread_local InterruptPoll current_poll = nullptr;
}  // namespace

InterruptPoll set_interrupt_poll(InterruptPoll poll) noexcept {
  InterruptPoll previous = current_poll;
  current_poll = poll;
  return previous;
}

void poll_interrupt() {
  if (current_poll && current_poll()) throw Interrupted{};
}

}  // namespace tavo
