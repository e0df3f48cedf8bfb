// Interruption of long analyses by the caller (Ctrl-C in an interpreter).
//
// An interruption is not an outcome of the analysis: it unwinds to the
// caller, which discards the driver's working copies, so the model and
// every result built before stay as they were. Drivers poll between load
// steps, substeps, time steps, dates and sweep chunks; the factorisation and
// the solves poll between supernodes and blocks of right-hand sides, inside
// their parallel regions too. Polling changes no number.
//
// Several calls may run at once, each on its own caller's thread; only one
// thread receives the caller's interruptions (the interpreter's main thread,
// where Ctrl-C is raised). Its calls, and the workers running their parallel
// regions, stop when asked; calls on the other threads run to their end.
#pragma once

namespace tavo {

// Thrown by poll_interrupt when the caller asked to stop.
struct Interrupted {};

// Asks the caller whether to stop; true means stop. Installed for the
// calling thread only, for the duration of one call from the caller (it may
// run the caller's code, so no other thread ever calls it).
using InterruptPoll = bool (*)();

// Installs `poll` for this thread, the one that receives interruptions, and
// returns the one it replaces; a stop asked for before is forgotten.
InterruptPoll set_interrupt_poll(InterruptPoll poll) noexcept;

// Asks the running call of the thread that receives interruptions to stop,
// from a signal handler (async-signal-safe): that thread's next
// poll_interrupt throws, and so does that of every worker serving its call
// (see serve_interruptible_call), so a parallel region ends within one task
// even while the calling thread waits for its workers.
void request_interrupt() noexcept;

// Whether a stop was asked for the running call and not yet forgotten: a
// poll that asks the caller only now and then asks at once when it is.
bool interrupt_requested() noexcept;

// Marks this worker thread as running the tasks of the call that receives
// interruptions (true) or of any other call (false, the default): set as a
// worker joins and leaves that call's pool of tasks.
void serve_interruptible_call(bool serving) noexcept;

// Throws Interrupted once the caller asked to stop. On the thread that has a
// poll it asks that poll; on a worker serving the interruptible call it only
// reads whether that call was told to stop, so the workers leave their tasks
// soon after it. Anywhere else (a call on another thread, a native test) it
// does nothing. The caller's poll may wait for the interpreter, which another
// thread may hold while it waits in turn: never poll while holding a lock
// another call may wait for.
void poll_interrupt();

}  // namespace tavo
