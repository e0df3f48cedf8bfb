// Interruption of long analyses by the caller (Ctrl-C in an interpreter).
//
// An interruption is not an outcome of the analysis: it unwinds to the
// caller, which discards the driver's working copies, so the model and
// every result built before stay as they were. Drivers poll between load
// steps, substeps, time steps, dates and sweep chunks, always on the calling
// thread and never inside a parallel region.
#pragma once

namespace tavo {

// Thrown by poll_interrupt when the caller asked to stop.
struct Interrupted {};

// Asks the caller whether to stop; true means stop. Installed for the
// calling thread only, for the duration of one call from the caller.
using InterruptPoll = bool (*)();

// Installs `poll` for this thread and returns the one it replaces.
InterruptPoll set_interrupt_poll(InterruptPoll poll) noexcept;

// Throws Interrupted when this thread's poll says stop; without a poll (a
// worker thread, a native test) it does nothing.
void poll_interrupt();

}  // namespace tavo
