#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tavo::py {

void raise(PyObject* exc_type, const std::string& msg) {
  require_interpreter();
  // Sized: a message that quotes a user's text keeps every byte of it, an
  // embedded NUL included (a C string would end the message there).
  PyObject* text = PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace");
  if (!text) throw PyErrSet{};
  PyErr_SetObject(exc_type, text);
  Py_DECREF(text);
  throw PyErrSet{};
}
void raise_value_error(const std::string& msg) { raise(PyExc_ValueError, msg); }
void raise_type_error(const std::string& msg) { raise(PyExc_TypeError, msg); }
void refuse_out_of_range(const std::optional<RangeRefusal>& r) {
  if (r) raise_value_error(to_string(*r));
}
void raise_prefixed(std::string_view prefix, const std::string& display) {
  std::string text;
  text.reserve(prefix.size() + display.size());
  text.append(prefix);
  text.append(display);
  raise(PyExc_ValueError, text);
}
void throw_current() {
  require_interpreter();
  if (PyErr_Occurred()) throw PyErrSet{};
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  throw PyErrSet{};
}
void panic(const std::string& msg) { throw Panic(msg); }

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "tavo.PanicException",
        "A broken internal invariant of tavo's native code. Derived from BaseException so "
        "that `except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void set_panic(const char* what) {
  PyObject* t = panic_exception_type();
  if (!t) return;  // the interpreter's error from creating the class is set
  PyErr_SetString(t, what);
}

void write_unraisable_panic(PyObject* o, const char* what) {
  set_panic(what);
  PyErr_WriteUnraisable(o);
}

namespace {
// The SIGINT handlers found in front of ours each time ours was put in
// front, oldest first: on the first import, and on a later import of the
// module (a test runner's or a reloader's) that found another library's
// handler there. The library is loaded once per process, so this record
// outlives every re-import.
//
// A library that puts its handler in front of ours usually forwards to the
// one it found, ours: were ours simply to forward to it in turn, the two
// would call each other until the stack overflows. So one signal walks the
// record from its newest entry down, one entry per entry into our handler:
// the first entry forwards to the newest, an entry that comes back through
// that handler forwards to the one before it, and so on, down to the oldest
// (the interpreter's own). Each recorded handler runs at most once per
// signal, whatever forwards to whatever.
constexpr std::size_t kMaxChained = 16;
struct sigaction chained[kMaxChained];
std::atomic<std::size_t> chained_count{0};
std::atomic<std::size_t> chain_depth{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read from a signal handler");

void forward(const struct sigaction& h, int sig, siginfo_t* info, void* context) {
  if (h.sa_flags & SA_SIGINFO)
    h.sa_sigaction(sig, info, context);
  else if (h.sa_handler != SIG_DFL && h.sa_handler != SIG_IGN)
    h.sa_handler(sig);
}

// Ctrl-C reaches the interpreter's own handler (and those of other
// libraries) as before, and also stops the running call at once: only the
// calling thread may ask the interpreter about signals, and while it waits
// for its workers it does not ask.
//
// The interpreter's handler runs first. The signal may arrive on a worker
// thread, and the calling thread, once told to stop, asks the interpreter
// for the KeyboardInterrupt its handler raises: told before the interpreter
// knew, it would raise one of its own, and the interpreter's would follow in
// the caller's `except` clause as a second one.
void on_sigint(int sig, siginfo_t* info, void* context) {
  const std::size_t depth = chain_depth.fetch_add(1);
  const std::size_t n = chained_count.load();
  if (depth < n) forward(chained[n - 1 - depth], sig, info, context);
  chain_depth.fetch_sub(1);
  if (depth == 0) request_interrupt();
}

bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  const bool info = a.sa_flags & SA_SIGINFO;
  if (info != static_cast<bool>(b.sa_flags & SA_SIGINFO)) return false;
  return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

// True when Ctrl-C raises KeyboardInterrupt in this interpreter: a script's
// own handler (one that only notes the request, say) is left to decide.
bool sigint_raises() {
  PyObject* signal = PyImport_ImportModule("signal");
  if (!signal) {
    PyErr_Clear();
    return false;
  }
  PyObject* current = PyObject_CallMethod(signal, "getsignal", "i", SIGINT);
  PyObject* standard = PyObject_GetAttrString(signal, "default_int_handler");
  const bool raises = current && standard && current == standard;
  Py_XDECREF(current);
  Py_XDECREF(standard);
  Py_DECREF(signal);
  PyErr_Clear();
  return raises;
}

// Records `front` as the handler ours forwards to first; false when the
// record is full.
bool record_front(const struct sigaction& front) {
  const std::size_t n = chained_count.load();
  for (std::size_t k = 0; k < n; ++k)
    if (same_handler(chained[k], front)) {
      // A handler recorded before is in front again (a script gave the
      // interpreter's back its place): those recorded after it no longer
      // stand behind it.
      chained_count.store(k + 1);
      return true;
    }
  if (n == kMaxChained) return false;
  chained[n] = front;
  chained_count.store(n + 1);
  return true;
}
}  // namespace

void chain_sigint() {
  if (!sigint_raises()) return;
  struct sigaction now{};
  if (sigaction(SIGINT, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &on_sigint) return;  // already in front
  if (!(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN))
    return;  // the interpreter does not handle Ctrl-C here
  // Not while a Ctrl-C on this thread walks the record.
  sigset_t sigint, previous;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint, &previous);
  if (record_front(now)) {
    struct sigaction mine = now;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = &on_sigint;
    sigaction(SIGINT, &mine, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void add_error_note(const std::string& note) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  if (value) {
    PyObject* r = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (r)
      Py_DECREF(r);
    else
      PyErr_Clear();  // a failed note must not replace the real error
  }
  PyErr_Restore(type, value, tb);
}

void add_argument_note(const char* param) { add_error_note(std::string("while processing '") + param + "'"); }

[[noreturn]] void abort_uncaught() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

}  // namespace tavo::py
