// Borrow counting: guards a record against a conflicting use while a call
// that holds it runs (re-entrance through Python callbacks, an argument that
// is the object itself, a call on another thread while this one runs without
// the interpreter lock). The counter's atomic operations also order the
// record's memory between threads: what a call wrote under its exclusive
// borrow is seen by the next call that borrows the record.
#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"

namespace tavo::py {

namespace {
std::atomic<std::int64_t>& flag(PyObject* o) { return reinterpret_cast<ObjHeader*>(o)->borrow; }

void take_shared(PyObject* o) {
  auto& f = flag(o);
  std::int64_t cur = f.load();
  while (true) {
    if (cur == -1) raise(PyExc_RuntimeError, "Already mutably borrowed");
    if (f.compare_exchange_weak(cur, cur + 1)) return;
  }
}
bool take_exclusive(PyObject* o) {
  std::int64_t expected = 0;
  return flag(o).compare_exchange_strong(expected, -1);
}
}  // namespace

SharedBorrow::SharedBorrow(PyObject* o) {
  take_shared(o);
  Py_INCREF(o);
  o_ = o;
}
SharedBorrow& SharedBorrow::operator=(SharedBorrow&& other) noexcept {
  if (this != &other) {
    this->~SharedBorrow();
    o_ = std::exchange(other.o_, nullptr);
  }
  return *this;
}
SharedBorrow::~SharedBorrow() {
  if (o_) {
    flag(o_).fetch_sub(1);
    if (!interpreter_lost()) Py_DECREF(o_);
  }
}

ExclusiveBorrow::ExclusiveBorrow(PyObject* o) {
  if (!take_exclusive(o)) raise(PyExc_RuntimeError, "Already borrowed");
  Py_INCREF(o);
  o_ = o;
}
ExclusiveBorrow& ExclusiveBorrow::operator=(ExclusiveBorrow&& other) noexcept {
  if (this != &other) {
    this->~ExclusiveBorrow();
    o_ = std::exchange(other.o_, nullptr);
  }
  return *this;
}
ExclusiveBorrow::~ExclusiveBorrow() {
  if (o_) {
    flag(o_).store(0);
    if (!interpreter_lost()) Py_DECREF(o_);
  }
}

}  // namespace tavo::py
