#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tavo::py {

void raise(PyObject* exc_type, const std::string& msg) {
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

bool python_signal_poll() { return PyErr_CheckSignals() != 0; }

namespace {
struct sigaction interpreter_sigint{};

// Ctrl-C reaches the interpreter's own handler as before, and also stops
// the running call at once: only the calling thread may ask the interpreter
// about signals, and while it waits for its workers it does not ask.
void on_sigint(int sig, siginfo_t* info, void* context) {
  request_interrupt();
  if (interpreter_sigint.sa_flags & SA_SIGINFO)
    interpreter_sigint.sa_sigaction(sig, info, context);
  else if (interpreter_sigint.sa_handler != SIG_DFL && interpreter_sigint.sa_handler != SIG_IGN)
    interpreter_sigint.sa_handler(sig);
}
}  // namespace

namespace {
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
}  // namespace

void chain_sigint() {
  if (!sigint_raises()) return;
  struct sigaction now{};
  if (sigaction(SIGINT, nullptr, &now) != 0) return;
  if (now.sa_flags & SA_SIGINFO) {
    if (now.sa_sigaction == &on_sigint) return;  // already chained
  } else if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) {
    return;  // the interpreter does not handle Ctrl-C here
  }
  interpreter_sigint = now;
  struct sigaction mine = now;
  mine.sa_flags |= SA_SIGINFO;
  mine.sa_sigaction = &on_sigint;
  sigaction(SIGINT, &mine, nullptr);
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
