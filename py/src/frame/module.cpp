// Module start-up: one execution step adds the public names in the fixed order
// of the registration table, each also appended to __all__.
#include <set>

#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"
#include "frame/registry.hpp"
#include "tavo/analysis/traffic_f61.hpp"
#include "tavo/analysis/traffic_rail.hpp"
#include "tavo/analysis/traffic_vehicles.hpp"

namespace tavo::py {

PyTypeObject* try_type_object(ClassDecl& decl);

namespace {

// Appends the name to __all__ (created on first use), then sets the attribute.
// Returns false with the interpreter's error set.
bool add_to_module(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) throw Panic("could not create __all__");
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return false;
    }
  }
  if (!PyList_Check(all)) {
    Py_DECREF(all);
    PyErr_SetString(PyExc_TypeError, "'__all__' of the module is not a list");
    return false;
  }
  PyObject* name_obj = checked(PyUnicode_FromString(name));
  int rc = PyList_Append(all, name_obj);
  Py_DECREF(name_obj);
  Py_DECREF(all);
  if (rc < 0) throw Panic("could not append __name__ to __all__");
  return PyObject_SetAttrString(module, name, value) == 0;
}

// Declarations must name a row of the table with their own kind: a
// declaration outside the table would never be reachable.
bool check_declarations() {
  const auto& rows = registry_rows();
  auto row_kind = [&](std::string_view name, RowKind& kind) {
    for (const auto& r : rows)
      if (name == r.name) {
        kind = r.kind;
        return true;
      }
    return false;
  };
  std::set<std::string> seen;
  for (ClassDecl* c : all_classes()) {
    RowKind k;
    if (!row_kind(c->name, k) || k != RowKind::Class || !seen.insert(c->name).second) {
      PyErr_Format(PyExc_SystemError, "class declaration '%s' does not match the registration table", c->name);
      return false;
    }
  }
  for (FunctionDecl* f : all_functions()) {
    RowKind k;
    RowKind want = f->noargs ? RowKind::FunctionNoArgs : RowKind::Function;
    if (!row_kind(f->sig.name, k) || k != want || !seen.insert(f->sig.name).second) {
      PyErr_Format(PyExc_SystemError, "function declaration '%s' does not match the registration table",
                   f->sig.name.c_str());
      return false;
    }
  }
  return true;
}

bool populate_module(PyObject* module) {
  if (!check_declarations()) return false;
  PyObject* modname = PyModule_GetNameObject(module);
  if (!modname) return false;
  struct DropName {
    PyObject* o;
    ~DropName() { Py_DECREF(o); }
  } drop{modname};

  for (const RegistryRow& row : registry_rows()) {
    switch (row.kind) {
      case RowKind::Class: {
        ClassDecl* c = find_class(row.name);
        if (!c) continue;
        PyTypeObject* t = try_type_object(*c);
        if (!t) return false;
        if (!add_to_module(module, row.name, reinterpret_cast<PyObject*>(t))) return false;
        break;
      }
      case RowKind::Function:
      case RowKind::FunctionNoArgs: {
        FunctionDecl* f = find_function(row.name);
        if (!f) continue;
        *f->cell = f;
        f->full_doc = f->sig.text + "\n--\n\n" + f->doc;
        f->def = PyMethodDef{f->sig.name.c_str(), reinterpret_cast<PyCFunction>(f->cfunc),
                             f->noargs ? (METH_NOARGS | METH_STATIC)
                                       : (METH_FASTCALL | METH_KEYWORDS | METH_STATIC),
                             f->full_doc.c_str()};
        PyObject* fn = PyCMethod_New(&f->def, module, modname, nullptr);
        if (!fn) return false;
        bool ok = add_to_module(module, row.name, fn);
        Py_DECREF(fn);
        if (!ok) return false;
        break;
      }
      case RowKind::Constant: {
        PyObject* value = nullptr;
        std::string_view name = row.name;
        if (name == "LM71_ALPHA_CLASSES")
          value = to_py(std::vector<double>(traffic::kLm71AlphaClasses.begin(), traffic::kLm71AlphaClasses.end()));
        else if (name == "EXCEPTIONAL_CONVOY_FACTOR")
          value = to_py(traffic::kExceptionalConvoyFactor);
        else
          value = to_py(traffic::kDeltaCapThirdClassDeck);
        bool ok = add_to_module(module, row.name, value);
        Py_DECREF(value);
        if (!ok) return false;
        break;
      }
    }
  }
  return true;
}

int module_exec(PyObject* module) {
  return guarded<int>(-1, [&]() -> int {
    if (!module) throw_current();
    if (!PyModule_Check(module))
      raise_type_error("'" + qualname_of_type(Py_TYPE(module)) + "' object is not an instance of 'module'");
    if (!populate_module(module)) return -1;
    chain_sigint();
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavo",
    "The `tavo` Python module.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tavo::py

PyMODINIT_FUNC PyInit_tavo(void) { return PyModuleDef_Init(&tavo::py::module_def); }
