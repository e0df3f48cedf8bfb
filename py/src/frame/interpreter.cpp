// The interpreter lock: given up while a call's native work runs, so that the
// script's other threads run meanwhile (a pool solving several models, a
// timer that will interrupt the call), and taken back briefly, now and then,
// to answer Ctrl-C.
#include <cxxabi.h>
#include <time.h>

#include <atomic>

#include <tbb/task_scheduler_observer.h>

#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"

namespace tavo::py {

namespace {
// This thread's state while it has given the interpreter up; null while it
// holds it (and on the pool's workers, which never hold it).
thread_local PyThreadState* given_up = nullptr;
// Set once the interpreter, shutting down, ended a thread as it asked for
// the lock back: the objects that thread's call still holds are left as
// they are, since no Python object may be touched without the lock (and
// from then on nothing is given back: the process is ending).
std::atomic<bool> interpreter_gone{false};

// The thread that runs the interpreter's signal handlers; known from the
// module's import on.
unsigned long main_thread = 0;

// The workers of the main thread's calls. Each thread that starts parallel
// work has a pool of tasks of its own: a worker joining the main thread's
// pool serves the call that Ctrl-C stops, and is marked so while it stays.
class MainCallWorkers final : public tbb::task_scheduler_observer {
 public:
  MainCallWorkers() { observe(true); }  // the pool of the constructing thread

  void on_scheduler_entry(bool worker) override {
    if (worker) serve_interruptible_call(true);
  }
  void on_scheduler_exit(bool worker) override {
    if (worker) serve_interruptible_call(false);
  }
};

// A call running without the lock asks the interpreter about its signals at
// most this often, unless Ctrl-C already told it (the module's own handler):
// each time it waits for the lock, up to the interpreter's switch interval
// when another thread runs Python code.
constexpr long kSignalCheckNanoseconds = 50'000'000;

// The coarse clock is read in a few nanoseconds: it is read at every poll.
long long coarse_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}
long long next_signal_check = 0;  // main thread only

// Takes the interpreter back; the shutting-down interpreter may end the
// thread here instead (a daemon thread), by an unwinding no frame may stop.
void take_back() {
  PyThreadState* s = std::exchange(given_up, nullptr);
  try {
    PyEval_RestoreThread(s);
  } catch (abi::__forced_unwind&) {
    interpreter_gone.store(true, std::memory_order_relaxed);
    throw;
  }
}

// The main thread's poll, with or without the lock. Ctrl-C from the
// terminal is known at once (the module's handler raised the stop); a
// signal raised inside the process, by a timer thread say, only by asking
// the interpreter, which takes the lock.
bool main_thread_poll() {
  if (!given_up) return PyErr_CheckSignals() != 0;
  const long long now = coarse_now();
  if (!interrupt_requested() && now < next_signal_check) return false;
  next_signal_check = now + kSignalCheckNanoseconds;
  // The handler may run any Python code, tavo's own calls included: the
  // lock is held as in any call meanwhile.
  PyEval_RestoreThread(std::exchange(given_up, nullptr));
  const bool raised = PyErr_CheckSignals() != 0;
  given_up = PyEval_SaveThread();
  return raised;
}
}  // namespace

void note_main_thread() {
  main_thread = PyThread_get_thread_ident();  // the importing thread, unless told otherwise
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
  if (ident && PyLong_Check(ident)) {
    const unsigned long v = PyLong_AsUnsignedLong(ident);
    if (!PyErr_Occurred()) main_thread = v;
  }
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  PyErr_Clear();
}

InterruptScope::InterruptScope() noexcept : main_(PyThread_get_thread_ident() == main_thread) {
  if (!main_) return;
  // Made by the main thread, on its first call: it watches that thread's
  // pool. Without it (no memory for it) the workers of a stopped call end
  // with their region, the calling thread's poll still stopping the call.
  try {
    static MainCallWorkers* const workers = new MainCallWorkers();
    (void)workers;
  } catch (...) {
  }
  previous_ = set_interrupt_poll(&main_thread_poll);
}

InterruptScope::~InterruptScope() {
  if (main_) set_interrupt_poll(previous_);
}

void run_released(void (*body)(void*), void* context) {
  if (given_up) {  // inside native work already
    body(context);
    return;
  }
  given_up = PyEval_SaveThread();
  try {
    body(context);
  } catch (...) {
    take_back();
    throw;
  }
  take_back();
}

void let_other_threads_run() {
  // Only on the main thread: the interpreter never ends it while it asks
  // for the lock back, so the conversions around need no unwinding plan.
  if (given_up || PyThread_get_thread_ident() != main_thread) return;
  PyEval_RestoreThread(PyEval_SaveThread());
}

void require_interpreter() {
  if (given_up) throw Panic("a Python object was touched while the interpreter lock was given up");
}

bool interpreter_lost() { return interpreter_gone.load(std::memory_order_relaxed); }

}  // namespace tavo::py
