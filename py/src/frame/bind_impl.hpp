/*
 * Turns the argument slots of a call into C++ values, and C++ results into Python objects.
 * Call::convert wraps the reading of one argument, so f64_group and seq share its interpreter
 * check and the error note that names the parameter. ref and item_ref convert nothing: they record
 * a borrow in borrows_ and return a reference into the object's own record. The to_py and list_of
 * templates build a new list or tuple, and drop it if an element fails to convert.
 */
#pragma once
// Template parts of the binding frame; included by bind.hpp only.

namespace tavo::py {

template <class F>
decltype(auto) Call::convert(std::size_t i, F&& f) {
  require_interpreter();
  try {
    return f(slots_[i]);
  } catch (const PyErrSet&) {
    add_argument_note(param_name(i));
    throw;
  }
}

template <std::size_t N>
std::array<double, N> Call::f64_group(std::size_t i) {
  return convert(i, [](PyObject* o) {
    std::array<double, N> a{};
    as_f64_group(o, a.data(), N);
    return a;
  });
}

template <class F>
auto Call::seq(std::size_t i, F conv) -> std::vector<decltype(conv(std::declval<PyObject*>()))> {
  using V = decltype(conv(std::declval<PyObject*>()));
  return convert(i, [&](PyObject* o) {
    std::vector<V> out;
    std::size_t hint = 0;
    // The length hint only pre-sizes the vector, capped so that a lying
    // __len__ cannot exhaust memory before a single item is read.
    for_each_in_sequence(
        o,
        [&](PyObject* item) {
          if (out.empty() && hint) out.reserve(hint < 4096 ? hint : 4096);
          out.push_back(conv(item));
        },
        &hint);
    return out;
  });
}

template <class T>
const T& Call::ref(std::size_t i) {
  PyObject* o = slots_[i];
  PyTypeObject* t = type_of<T>();
  try {
    if (!o || !is_instance_of(o, t)) raise_not_instance(o ? o : Py_None, ClassOf<T>::decl->name);
    // The borrow comes after the type check because it reads the counter through ObjHeader, which
    // an object of a foreign type does not have.
    borrows_.emplace_back(o);
  } catch (const PyErrSet&) {
    add_argument_note(param_name(i));
    throw;
  }
  return record_of<T>(o);
}

template <class T>
const T* Call::opt_ref(std::size_t i) {
  if (!given(i)) return nullptr;
  return &ref<T>(i);
}

template <class T>
const T& Call::item_ref(PyObject* o) {
  // Adds no note of its own; called from a seq conversion, its error passes through convert, which
  // names the parameter.
  if (!is_instance_of(o, type_of<T>())) raise_not_instance(o, ClassOf<T>::decl->name);
  borrows_.emplace_back(o);
  return record_of<T>(o);
}

template <class T>
PyObject* to_py(const std::vector<T>& v) {
  return list_of(v, [](const T& x) { return to_py(x); });
}

template <class R, class F>
PyObject* list_of(const R& range, F conv) {
  Py_ssize_t n = static_cast<Py_ssize_t>(std::size(range));
  PyObject* list = checked(PyList_New(n));
  Py_ssize_t k = 0;
  try {
    for (const auto& x : range) {
      count_converted_item();
      PyObject* item = conv(x);
      PyList_SetItem(list, k++, item);  // steals
    }
  } catch (...) {
    Py_DECREF(list);
    throw;
  }
  return list;
}

template <class... Ts>
PyObject* to_py(const std::tuple<Ts...>& t) {
  PyObject* tup = checked(PyTuple_New(sizeof...(Ts)));
  try {
    std::apply(
        [&](const auto&... xs) {
          // The comma fold runs left to right, so k matches each element's position.
          Py_ssize_t k = 0;
          (PyTuple_SetItem(tup, k++, to_py(xs)), ...);
        },
        t);
  } catch (...) {
    Py_DECREF(tup);
    throw;
  }
  return tup;
}

template <class T, std::size_t N>
PyObject* to_py(const std::array<T, N>& a) {
  PyObject* tup = checked(PyTuple_New(N));
  try {
    for (std::size_t k = 0; k < N; ++k) PyTuple_SetItem(tup, k, to_py(a[k]));
  } catch (...) {
    Py_DECREF(tup);
    throw;
  }
  return tup;
}

}  // namespace tavo::py
