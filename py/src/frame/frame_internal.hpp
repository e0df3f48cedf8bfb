#pragma once
// Frame internals shared between the frame's own files.
#include "frame/bind.hpp"

namespace tavo::py {

PyObject* panic_exception_type();
void set_panic(const char* what);
[[noreturn]] void abort_uncaught();

// The entry guard: runs `f`, turning every failure into a set Python
// exception and `fail_value` as the slot's failure marker.
template <class R, class F>
R guarded(R fail_value, F&& f) noexcept {
  try {
    try {
      return f();
    } catch (const PyErrSet&) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    } catch (const std::exception& e) {
      set_panic(e.what());
    } catch (...) {
      set_panic("native code panicked");
    }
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
