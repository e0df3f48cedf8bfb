// Declarations, class objects and the entry guards of every member.
#include <algorithm>
#include <map>
#include <memory>

#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"

namespace tavo::py {

// ---------------------------------------------------------------- registries

namespace {
// The registries are function-local statics, so a registration made during static initialization
// finds its vector built, whatever order the source files are initialized in. They hold bare
// pointers, so a declaration must outlive its use here.
std::vector<ClassDecl*>& classes() {
  static std::vector<ClassDecl*> v;
  return v;
}
std::vector<FunctionDecl*>& functions() {
  static std::vector<FunctionDecl*> v;
  return v;
}
struct Extension {
  std::string class_name;
  std::vector<MemberDecl> members;
};
std::vector<Extension>& extensions() {
  static std::vector<Extension> v;
  return v;
}
std::map<std::string, std::vector<std::string>>& member_orders() {
  static std::map<std::string, std::vector<std::string>> m;
  return m;
}
}  // namespace

void register_class(ClassDecl* decl) { classes().push_back(decl); }
void register_function(FunctionDecl* decl) {
  // Runs before the interpreter loads the module: a signature that does not
  // parse is kept and refused at import, rather than aborting the process.
  try {
    decl->sig = parse_signature(decl->sig_text, "");
  } catch (const Panic& e) {
    const std::string_view text = decl->sig_text;
    decl->sig.name = std::string(text.substr(0, text.find('(')));
    decl->sig_error = e.what();
  }
  functions().push_back(decl);
}
// The members are copied, and matched to a class by name only when prepare_members runs for it. An
// extension may thus be registered before its class, but one added after the class object is built
// has no effect.
void register_extension(const char* class_name, std::initializer_list<MemberDecl> members) {
  extensions().push_back({class_name, std::vector<MemberDecl>(members)});
}
void register_member_order(const char* class_name, std::initializer_list<const char*> names) {
  auto& v = member_orders()[class_name];
  for (const char* n : names) v.emplace_back(n);
}

const std::vector<ClassDecl*>& all_classes() { return classes(); }
const std::vector<FunctionDecl*>& all_functions() { return functions(); }
ClassDecl* find_class(std::string_view name) {
  for (ClassDecl* c : classes())
    if (name == c->name) return c;
  return nullptr;
}
FunctionDecl* find_function(std::string_view name) {
  for (FunctionDecl* f : functions())
    if (name == f->sig.name) return f;
  return nullptr;
}

// ---------------------------------------------------------------- entry guards

namespace detail {

// Parses the arguments before borrowing self, so a refused call leaves the borrow counter
// untouched. b is declared after c and is therefore released before the references and borrows
// that c holds. An access other than Exclusive or Shared runs the body with no borrow on self.
PyObject* run_member(const MemberDecl* d, PyObject* self, PyObject* const* args, Py_ssize_t n,
                     PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Call c(&d->sig, self, args, n, kwnames);
    if (d->access == Access::Exclusive) {
      ExclusiveBorrow b(self);
      return d->body(c);
    }
    if (d->access == Access::Shared) {
      SharedBorrow b(self);
      return d->body(c);
    }
    return d->body(c);
  });
}

// Call gets only self, as there is no signature to match against. Unlike in run_member, whatever
// is not Exclusive takes a shared borrow here.
PyObject* run_member_noargs(const MemberDecl* d, PyObject* self) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Call c(self);
    if (d->access == Access::Exclusive) {
      ExclusiveBorrow b(self);
      return d->body(c);
    }
    SharedBorrow b(self);
    return d->body(c);
  });
}

PyObject* run_getter(const MemberDecl* d, PyObject* self) { return run_member_noargs(d, self); }

PyObject* run_ctor(const MemberDecl* d, PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // There is no record to borrow yet; the class being instantiated travels in the self position,
    // where the body can reach it.
    Call c(&d->sig, reinterpret_cast<PyObject*>(cls), args, kwargs);
    return d->body(c);
  });
}

// `__new__` as a class attribute of a class with a constructor. The
// interpreter's own wrapper documents every constructor as (*args, **kwargs);
// this one carries the constructor's signature. Called as X.__new__(X, ...),
// it builds the object exactly as X(...) does.
PyObject* run_new_attribute(const MemberDecl* d, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyTypeObject* defining = d->owner->type;
    const std::string owner = d->owner->name;
    if (PyTuple_Size(args) < 1) raise_type_error(owner + ".__new__(): not enough arguments");
    PyObject* cls = PyTuple_GetItem(args, 0);
    if (!PyType_Check(cls)) raise_type_error(owner + ".__new__(X): X is not a type object");
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    // Without this test X.__new__(int) would go on to call int and return an int.
    if (!PyType_IsSubtype(type, defining))
      raise_type_error(owner + ".__new__(" + qualname_of_type(type) + "): " + qualname_of_type(type) +
                       " is not a subtype of " + owner);
    // The class is cut off the front, so X.__new__(X, 1, a=2) becomes X(1, a=2). rest is released
    // before the result is tested, so success and failure both drop it.
    PyObject* rest = checked(PyTuple_GetSlice(args, 1, PyTuple_Size(args)));
    PyObject* made = PyObject_Call(cls, rest, kwargs);
    Py_DECREF(rest);
    if (!made) throw PyErrSet{};
    return made;
  });
}

// The sequence slot passes a C integer where the mapping slot passes an object, so the index is
// boxed and sent to the same body. Call only borrows its positional arguments, hence the release
// here. A failed boxing returns null with the interpreter's error already set.
PyObject* run_item_index(const MemberDecl* d, PyObject* self, Py_ssize_t i) {
  PyObject* key = PyLong_FromSsize_t(i);
  if (!key) return nullptr;
  PyObject* r = run_member(d, self, &key, 1, nullptr);
  Py_DECREF(key);
  return r;
}

// The comparison operator travels as a second argument, so the signature of a Compare member needs
// two parameters: the other operand and the operator's number, for example 2 for Py_EQ.
PyObject* run_compare(const MemberDecl* d, PyObject* self, PyObject* other, int op) {
  PyObject* code = PyLong_FromLong(op);
  if (!code) return nullptr;
  PyObject* args[2] = {other, code};
  PyObject* r = run_member(d, self, args, 2, nullptr);
  Py_DECREF(code);
  return r;
}

int run_buffer(PyObject* self, Py_buffer* view, int flags, BufferFill fill) {
  return guarded<int>(-1, [&]() -> int {
    fill(self, view, flags);
    return 0;
  });
}

Py_ssize_t run_len(const MemberDecl* d, PyObject* self) {
  return guarded<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    Call c(self);
    SharedBorrow b(self);
    PyObject* r = d->body(c);
    Py_ssize_t n = PyLong_AsSsize_t(r);
    Py_DECREF(r);
    // PyLong_AsSsize_t returns -1 on failure, so a pending exception is what marks an error; r is
    // no longer needed on either path.
    if (n == -1 && PyErr_Occurred()) throw PyErrSet{};
    return n;
  });
}

PyObject* run_function(const FunctionDecl* d, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Call c(&d->sig, nullptr, args, n, kwnames);
    return d->body(c);
  });
}

PyObject* run_function_noargs(const FunctionDecl* d) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Call c(nullptr);
    return d->body(c);
  });
}

}  // namespace detail

// ---------------------------------------------------------------- class objects

namespace {

std::string member_doc(const MemberDecl& m) { return docstring(m.sig, m.doc); }

// "Model(option=...)" -> "__new__(cls, /, option=...)".
std::string new_doc(const ClassDecl& decl, const MemberDecl& ctor) {
  // "Model()" leaves ")" after the cut and gives "__new__(cls, /)"; "Model(a=1)" leaves "a=1)" and
  // gives "__new__(cls, /, a=1)". The "--" line marks the end of the signature, which the
  // interpreter splits off from the help text.
  const std::string& text = ctor.sig.text;
  std::string params = text.substr(text.find('(') + 1);  // "option=...)"
  return "__new__(cls, /" + (params == ")" ? params : ", " + params) + "\n--\n\nCreates a " + decl.name +
         " as " + decl.name + "(...) does; see help(" + decl.name + ").";
}

std::string member_name(const MemberDecl& m) {
  if (m.kind == Kind::Getter || m.kind == Kind::Str || m.kind == Kind::Len || m.kind == Kind::Buffer)
    return m.sig_text;
  return m.sig.name;
}

void prepare_members(ClassDecl& decl) {
  for (Extension& e : extensions())
    if (e.class_name == decl.name)
      for (MemberDecl& m : e.members) decl.members.push_back(m);
  for (MemberDecl& m : decl.members) {
    if (m.kind == Kind::Method || m.kind == Kind::MethodNoArgs || m.kind == Kind::Static ||
        m.kind == Kind::Ctor || m.kind == Kind::Item || m.kind == Kind::Compare) {
      m.sig = parse_signature(m.sig_text, decl.name);
      if (m.kind == Kind::Ctor) m.sig.name = "__new__";
    }
  }
  auto it = member_orders().find(decl.name);
  if (it != member_orders().end()) {
    const auto& order = it->second;
    auto rank = [&](const MemberDecl& m) {
      // A name missing from the list ranks at order.size(), after all listed ones, and the stable
      // sort keeps such members in declaration order. With the order {a, b}, members c, b, a, d
      // rank 2, 1, 0, 2 and come out as a, b, c, d.
      auto p = std::find(order.begin(), order.end(), member_name(m));
      return static_cast<std::size_t>(p - order.begin());
    };
    std::stable_sort(decl.members.begin(), decl.members.end(),
                     [&](const MemberDecl& a, const MemberDecl& b) { return rank(a) < rank(b); });
  }
  // The cells receive addresses of vector elements, so this must follow the last push_back and the
  // sort. Adding or moving members later would leave the cells pointing at the wrong member or at
  // freed memory.
  for (MemberDecl& m : decl.members) {
    *m.cell = &m;
    m.owner = &decl;
  }
}

PyTypeObject* build_type(ClassDecl& decl) {
  prepare_members(decl);
  decl.methods.clear();
  decl.getsets.clear();
  decl.slots.clear();
  const MemberDecl* ctor_decl = nullptr;
  const MemberDecl* len_decl = nullptr;
  bool item = false;
  for (const MemberDecl& m : decl.members) {
    switch (m.kind) {
      case Kind::Method:
        decl.methods.push_back({m.sig.name.c_str(), reinterpret_cast<PyCFunction>(m.cfunc),
                                METH_FASTCALL | METH_KEYWORDS, nullptr});
        break;
      case Kind::MethodNoArgs:
        decl.methods.push_back({m.sig.name.c_str(), reinterpret_cast<PyCFunction>(m.cfunc), METH_NOARGS, nullptr});
        break;
      case Kind::Static:
        decl.methods.push_back({m.sig.name.c_str(), reinterpret_cast<PyCFunction>(m.cfunc),
                                METH_FASTCALL | METH_KEYWORDS | METH_STATIC, nullptr});
        break;
      case Kind::Getter:
        decl.getsets.push_back({m.sig_text, reinterpret_cast<::getter>(m.cfunc), nullptr, m.doc, nullptr});
        break;
      case Kind::Ctor: ctor_decl = &m; break;
      case Kind::Str: decl.slots.push_back({Py_tp_str, m.cfunc}); break;
      case Kind::Len:
        decl.slots.push_back({Py_mp_length, m.cfunc});
        len_decl = &m;
        break;
      case Kind::Item:
        decl.slots.push_back({Py_mp_subscript, m.cfunc});
        // The sequence slot takes an integer index and also lets iter() walk the object by
        // position, as no iterator slot is set.
        decl.slots.push_back({Py_sq_item, m.index_cfunc});
        item = true;
        break;
      case Kind::Compare: decl.slots.push_back({Py_tp_richcompare, m.cfunc}); break;
      case Kind::Buffer: decl.slots.push_back({Py_bf_getbuffer, m.cfunc}); break;
    }
  }
  // A sequence's length serves the sequence protocol too (negative indices
  // through the sequence slot, iteration's length hint).
  if (item && len_decl) decl.slots.push_back({Py_sq_length, len_decl->cfunc});
  // Docstrings are kept in stable storage: the method table points at them.
  static std::vector<std::unique_ptr<std::string>> docs;
  // k counts method entries only. The loop above pushed the same three kinds in the same order, so
  // methods[k] belongs to this member.
  std::size_t k = 0;
  for (const MemberDecl& m : decl.members) {
    if (m.kind == Kind::Method || m.kind == Kind::MethodNoArgs || m.kind == Kind::Static) {
      // docs grows with every class built; the unique_ptr keeps each string at its address when
      // the vector reallocates.
      docs.push_back(std::make_unique<std::string>(member_doc(m)));
      decl.methods[k++].ml_doc = docs.back()->c_str();
    }
  }
  if (ctor_decl) {
    decl.new_doc = new_doc(decl, *ctor_decl);
    // METH_COEXIST lets this entry replace the wrapper the interpreter makes for Py_tp_new, which
    // would otherwise keep the name. METH_STATIC makes the class arrive as an ordinary first
    // argument, as run_new_attribute expects.
    decl.methods.push_back({"__new__", reinterpret_cast<PyCFunction>(ctor_decl->new_attribute),
                            METH_VARARGS | METH_KEYWORDS | METH_STATIC | METH_COEXIST, decl.new_doc.c_str()});
  }
  // The null entries tell the interpreter where the tables end. They also give an empty table a
  // size of 1, hence the tests against 1 below. data() is taken only after the last push_back,
  // since growth would move the table.
  decl.methods.push_back({nullptr, nullptr, 0, nullptr});
  decl.getsets.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

  decl.full_doc = ctor_decl ? docstring(ctor_decl->sig, decl.doc) : std::string(decl.doc);
  decl.spec_name = std::string("tavo.") + decl.name;
  decl.slots.push_back({Py_tp_doc, const_cast<char*>(decl.full_doc.c_str())});
  decl.slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(decl.dealloc)});
  // A class without a constructor refuses instantiation itself ("cannot
  // create 'tavo.X' instances") and shows no misleading __new__ in help().
  if (ctor_decl) decl.slots.push_back({Py_tp_new, ctor_decl->cfunc});
  if (decl.methods.size() > 1) decl.slots.push_back({Py_tp_methods, decl.methods.data()});
  if (decl.getsets.size() > 1) decl.slots.push_back({Py_tp_getset, decl.getsets.data()});
  decl.slots.push_back({0, nullptr});

  const unsigned flags = Py_TPFLAGS_DEFAULT | (ctor_decl ? 0u : Py_TPFLAGS_DISALLOW_INSTANTIATION);
  PyType_Spec spec{decl.spec_name.c_str(), static_cast<int>(decl.basicsize), 0, flags, decl.slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace

// Returns the class object, creating it on first use; on failure a
// RuntimeError naming the class is set (its cause the interpreter's error)
// and null is returned.
PyTypeObject* try_type_object(ClassDecl& decl) {
  if (decl.type) return decl.type;
  PyTypeObject* t = build_type(decl);
  if (!t) {
    // The interpreter's error is taken out before the RuntimeError is set, which would otherwise
    // overwrite it. Both are normalized because PyException_SetCause needs real exception
    // instances.
    PyObject *et, *ev, *etb;
    PyErr_Fetch(&et, &ev, &etb);
    PyErr_NormalizeException(&et, &ev, &etb);
    std::string msg = std::string("An error occurred while initializing class ") + decl.name;
    PyErr_SetString(PyExc_RuntimeError, msg.c_str());
    if (ev) {
      PyObject *nt, *nv, *ntb;
      PyErr_Fetch(&nt, &nv, &ntb);
      PyErr_NormalizeException(&nt, &nv, &ntb);
      PyException_SetCause(nv, ev);  // steals ev
      PyErr_Restore(nt, nv, ntb);
    }
    Py_XDECREF(et);
    Py_XDECREF(etb);
    return nullptr;
  }
  decl.type = t;
  return t;
}

PyTypeObject* type_object(ClassDecl& decl) {
  PyTypeObject* t = try_type_object(decl);
  if (!t) {
    PyErr_WriteUnraisable(nullptr);
    throw Panic(std::string("failed to create type object for `") + decl.name + "`");
  }
  return t;
}

bool is_instance_of(PyObject* o, PyTypeObject* t) {
  PyTypeObject* ot = Py_TYPE(o);
  // Looks at the real type, not at a __class__ attribute, so a Python proxy object cannot pass for
  // an instance whose memory holds the record.
  return ot == t || PyType_IsSubtype(ot, t);
}

}  // namespace tavo::py
