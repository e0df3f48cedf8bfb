// Interruption of long analyses by the caller (Ctrl-C in an interpreter).
//
// An interruption is not an outcome of the analysis: it unwinds to the
// caller, which discards the driver's working copies, so the model and
// every result built before stay as they were. Drivers poll between load
// steps, substeps, time steps, dates and sweep chunks; the factorisation and
// the solves poll between supernodes and blocks of right-hand sides, inside
// their parallel regions too. Polling changes no number.
#pragma once

namespace tavo {

// Thrown by poll_interrupt when the caller asked to stop.
struct Interrupted {};

// Asks the caller whether to stop; true means stop. Installed for the
// calling thread only, for the duration of one call from the caller (it may
// run the caller's code, so no other thread ever calls it).
using InterruptPoll = bool (*)();

// Installs `poll` for this thread and returns the one it replaces; a stop
// asked for before is forgotten.
InterruptPoll set_interrupt_poll(InterruptPoll poll) noexcept;

// Asks the running call to stop, from a signal handler (async-signal-safe):
// every thread's next poll_interrupt throws, so a parallel region ends
// within one task even while the calling thread waits for its workers.
void request_interrupt() noexcept;

// Throws Interrupted once the caller asked to stop. On the thread that has a
// poll it asks that poll; on any other thread (a worker of a parallel
// region) it only reads whether the calling thread was told to stop, so the
// workers leave their tasks soon after it. Without a poll anywhere (a
// native test) it does nothing.
void poll_interrupt();

}  // namespace tavo
