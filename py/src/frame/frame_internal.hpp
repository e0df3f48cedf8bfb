#pragma once
// Frame internals shared between the frame's own files.
#include <cxxabi.h>

#include <new>
#include <stdexcept>

#include "frame/bind.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/services/out_of_memory.hpp"

namespace tavo::py {

PyObject* panic_exception_type();
void set_panic(const char* what);
[[noreturn]] void abort_uncaught();

// Records the thread that runs the interpreter's signal handlers (the main
// thread), whose calls Ctrl-C stops; run at every import of the module.
void note_main_thread();

// Where Ctrl-C raises KeyboardInterrupt, puts a handler before the
// interpreter's own SIGINT handler that also asks the running call to stop
// (request_interrupt); a handler the script installs later replaces both,
// and polling alone then answers Ctrl-C. Run at every import of the module:
// a re-import finds ours in front and changes nothing, or finds another
// library's there and puts ours before it, each handler still running once
// per signal.
void chain_sigint();

// For the duration of one call from Python on the main thread: drivers
// polling for an interruption reach the interpreter's signal handlers
// (taking the interpreter lock back for a moment when the call gave it up),
// and the workers of the call's parallel regions are stopped with it. A call
// on another thread polls nothing: the interpreter raises KeyboardInterrupt
// on the main thread only, and the call runs to its end.
class InterruptScope {
 public:
  InterruptScope() noexcept;
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope();

 private:
  bool main_ = false;
  InterruptPoll previous_ = nullptr;
};

// Lets the script's other threads take the interpreter lock for a moment,
// as the interpreter's own loops do, between the items of a long sequence
// read on the main thread (the thread a timer interrupts).
void let_other_threads_run();

// True once the shutting-down interpreter ended a thread as it asked for
// the lock back: the objects its call still holds are left untouched.
bool interpreter_lost();

// The entry guard: runs `f`, turning every failure into a set Python
// exception and `fail_value` as the slot's failure marker. An interruption
// leaves the exception the signal handler raised (KeyboardInterrupt); memory
// exhaustion is MemoryError. Only the interpreter's own ending of a thread
// (a daemon thread at shutdown) passes through, as it must.
template <class R, class F>
R guarded(R fail_value, F&& f) {
  try {
    InterruptScope interruptible;
    try {
      return f();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (const Interrupted&) {
      // A worker may have stopped first: the interpreter's pending handler
      // runs now, rather than raise a second time after this call.
      if (!PyErr_Occurred() && PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const PyErrSet&) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    } catch (const OutOfMemory& e) {
      // Memory exhausted while a named part of the analysis was built:
      // MemoryError saying which.
      PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
      // Memory exhausted: the interpreter's own exception, which a caller's
      // `except Exception` or `except MemoryError` catches.
      PyErr_NoMemory();
    } catch (const std::length_error& e) {
      // A container asked to hold more than any address space can: memory
      // exhausted too, as the interpreter says of a list that large.
      PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::exception& e) {
      set_panic(e.what());
    } catch (...) {
      set_panic("native code panicked");
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    abort_uncaught();
  }
  return fail_value;
}

const std::vector<ClassDecl*>& all_classes();
const std::vector<FunctionDecl*>& all_functions();
ClassDecl* find_class(std::string_view name);
FunctionDecl* find_function(std::string_view name);
std::string qualname_of_type(PyTypeObject* t);

}  // namespace tavo::py
