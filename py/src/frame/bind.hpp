#pragma once
// The binding frame: the one place where C++ meets the interpreter.
//
// Every Python-visible member is one declaration: its text signature (from
// which the parameter names, the required count and the literal defaults are
// read), its documentation and its body. Docstrings, argument parsing, method
// tables and the registration order all derive from that declaration.
//
//   TAVO_FUNCTION("coef_bc(class, nb_lanes)", "Fascicule 61 coefficient bc.",
//                 [](Call& c) { ... return to_py(x); });
//
//   TAVO_CLASS(ThinWallSectionRec, "ThinWallSection", "tavo.ThinWallSection: ...",
//     ctor("ThinWallSection()", [](Call& c) { return c.make_self(ThinWallSectionRec{}); }),
//     method_mut("add_node($self, y, z)", "Adds a node.", [](Call& c) {
//         auto& s = c.self<ThinWallSectionRec>();  ... }),
//     attribute("area", "Area (m2).", [](Call& c) { return to_py(c.self<Props>().area); }));
//
// Bodies return a new reference. A failure is thrown: raise_value_error(...)
// and friends set the Python exception and throw PyErrSet; any other C++
// exception escaping a body is an internal failure and surfaces as the
// module's PanicException.
//
// A body reads its arguments and builds its result holding the interpreter
// lock; the analysis between runs inside released(...), without it, so that
// the script's other threads run meanwhile:
//
//     const auto steps = c.u64(1);
//     auto r = released([&] { return sweep(c.self<Line>(), steps); });
//     return to_py(unwrap(std::move(r)));
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/model/text/range.hpp"

namespace tavo::py {

// ---------------------------------------------------------------- failures

// A Python exception is set; unwind to the entry guard.
struct PyErrSet {};

// A broken internal invariant; becomes PanicException with this text.
struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void raise(PyObject* exc_type, const std::string& msg);
[[noreturn]] void raise_value_error(const std::string& msg);
[[noreturn]] void raise_type_error(const std::string& msg);
// ValueError whose text is prefix + display (prefix ends in " failed: ").
[[noreturn]] void raise_prefixed(std::string_view prefix, const std::string& display);
// Throws PyErrSet if a Python error is pending, else panics: an interpreter
// call reported failure.
[[noreturn]] void throw_current();
[[noreturn]] void panic(const std::string& msg);

// Attaches "while processing '<param>'" to the pending exception.
void add_argument_note(const char* param);
// Adds a note to the pending Python error (none pending: nothing).
void add_error_note(const std::string& note);

// A Result<T, E> from a subsystem: its value, or a ValueError with the display
// text of its error (behind a prefix when one is given). E's display is a
// `to_string(const E&)` found by argument-dependent lookup: an error that is a
// std::variant of records in namespace tavo::xxx_error re-declares it there
// with `using ::tavo::to_string;` (std::string errors are shown as they are).
template <class E>
std::string display_of(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string>)
    return std::string(e);
  else
    return to_string(e);  // found by ADL in the subsystem's namespace
}
// An error that says memory ran out (a `memory_exhausted(const E&)` found by
// argument-dependent lookup answers true) is MemoryError, keeping its text:
// it is no fault of the script's data. A driver's error that holds the error
// of an analysis it ran (a variant alternative with an `error` member) ran
// out of memory when that analysis did.
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};
template <class E>
bool memory_exhausted_error(const E& e) {
  if constexpr (requires { memory_exhausted(e); })
    return memory_exhausted(e);
  else if constexpr (is_variant<E>::value)
    return std::visit(
        [](const auto& alt) {
          if constexpr (requires { alt.error; })
            return memory_exhausted_error(alt.error);
          else
            return false;
        },
        e);
  else
    return false;
}
template <class R>
decltype(auto) unwrap(R&& r, std::string_view prefix = {}) {
  if (!r.ok()) {
    if (memory_exhausted_error(r.error())) raise(PyExc_MemoryError, std::string(prefix) + display_of(r.error()));
    raise_prefixed(prefix, display_of(r.error()));
  }
  return std::forward<R>(r).value();
}

// A record value outside what the structure can have, refused where the
// script gives it: ValueError "<field> must be finite and <range> (got v)".
void refuse_out_of_range(const std::optional<RangeRefusal>& r);

// ---------------------------------------------------------------- the interpreter lock

// Refuses (PanicException) to touch a Python object on a thread that gave the
// interpreter lock up: native work inside released() must not.
void require_interpreter();

void run_released(void (*body)(void*), void* context);

// Runs `f`, native work on values the call has already read, with the
// interpreter lock given up: the script's other threads run meanwhile, and
// Ctrl-C on the main thread still stops `f` at its next poll. `f` touches no
// Python object: it reads no argument, raises nothing through raise_* and
// makes no Python value (the frame refuses argument reads, raises and new
// objects there with PanicException). The records it reads are those the
// call borrowed (its self, its ref arguments), which no other call can
// change until this one ends, since a conflicting borrow is refused. Its
// result, or its exception, comes back with the lock taken again.
template <class F>
auto released(F&& f) -> decltype(f()) {
  using R = decltype(f());
  static_assert(!std::is_reference_v<R>, "released work returns a value");
  if constexpr (std::is_void_v<R>) {
    run_released([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
  } else {
    std::optional<R> out;
    auto fill = [&] { out.emplace(f()); };
    run_released([](void* p) { (*static_cast<decltype(fill)*>(p))(); }, &fill);
    return std::move(*out);
  }
}

// ---------------------------------------------------------------- objects

// Every instance: interpreter header, borrow counter, then the record.
struct ObjHeader {
  PyObject ob_base;
  std::atomic<std::int64_t> borrow;  // 0 free, n>0 shared, -1 exclusive
};
template <class T>
struct Obj : ObjHeader {
  T rec;
};

struct ClassDecl;
template <class T>
struct ClassOf {
  static inline ClassDecl* decl = nullptr;
};

// Class object of a declared class, created on first use; panics when the
// interpreter refuses to create it.
PyTypeObject* type_object(ClassDecl& decl);
template <class T>
PyTypeObject* type_of() {
  if (!ClassOf<T>::decl) throw Panic("class not declared for record type");
  return type_object(*ClassOf<T>::decl);
}
bool is_instance_of(PyObject* o, PyTypeObject* t);

// New instance of class `t` owning `rec`.
template <class T>
PyObject* new_instance(PyTypeObject* t, T&& rec) {
  require_interpreter();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
  PyObject* o = alloc(t, 0);
  if (!o) throw PyErrSet{};
  auto* obj = reinterpret_cast<Obj<std::decay_t<T>>*>(o);
  new (&obj->borrow) std::atomic<std::int64_t>(0);
  new (&obj->rec) std::decay_t<T>(std::forward<T>(rec));
  return o;
}
// New object of the class declared for the record type.
template <class T>
PyObject* new_object(T&& rec) {
  return new_instance(type_of<std::decay_t<T>>(), std::forward<T>(rec));
}
template <class T>
T& record_of(PyObject* o) {
  return reinterpret_cast<Obj<T>*>(o)->rec;
}

// Borrow guards. Failures raise RuntimeError "Already borrowed" /
// "Already mutably borrowed" (PyErrSet thrown).
class SharedBorrow {
 public:
  SharedBorrow() = default;
  explicit SharedBorrow(PyObject* o);  // takes a reference and a shared borrow
  SharedBorrow(SharedBorrow&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&& other) noexcept;
  ~SharedBorrow();
  PyObject* get() const { return o_; }

 private:
  PyObject* o_ = nullptr;
};
class ExclusiveBorrow {
 public:
  ExclusiveBorrow() = default;
  explicit ExclusiveBorrow(PyObject* o);
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  ExclusiveBorrow& operator=(ExclusiveBorrow&& other) noexcept;
  ~ExclusiveBorrow();
  PyObject* get() const { return o_; }

 private:
  PyObject* o_ = nullptr;
};

// ---------------------------------------------------------------- signature

// A literal default as the text signature writes it. Every optional parameter
// shows its real value (a computed default is written None and documented), so
// that help() and introspection tell the caller what an omitted argument means.
struct NoneDefault {};
// A tuple of scalars, "(0, 1, 2)", or a list, "[0]": the frame hands the body
// a new one when the argument is omitted, so the value shown is the value
// used. A one-item default is written as a list: introspection drops the
// comma of "(0,)" and would show the bare item.
struct TupleDefault {
  std::vector<std::variant<bool, std::int64_t, double, std::string>> items;
  bool list = false;
};
using Default = std::variant<std::monostate /*required*/, NoneDefault, bool, std::int64_t, double,
                             std::string, TupleDefault>;

struct Param {
  std::string name;
  Default def;
};

struct Signature {
  std::string name;         // callable name ("add_node", "__new__" for ctors)
  std::string owner;        // class name, empty for module functions
  std::string text;         // the signature line as declared
  std::vector<Param> params;  // $self excluded
  std::size_t required = 0;
  bool has_self = false;
  std::string display_name() const;  // "Model.add_node()" / "coef_bc()"
};
// Parses "name($self, a, b=1.0, c=\"x\", d=None, e=(0, 1))".
Signature parse_signature(std::string_view text, std::string_view owner);
// The docstring: the signature line, "\n--\n\n" and the prose, from which
// the interpreter derives __text_signature__ and __doc__.
std::string docstring(const Signature& sig, std::string_view doc);

// ---------------------------------------------------------------- calls

// One call's parsed arguments, borrows and conversions. Conversion failures
// carry the note naming the parameter; every borrow is released when the
// Call ends.
class Call {
 public:
  Call(const Signature* sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
       PyObject* kwnames);
  Call(const Signature* sig, PyObject* self, PyObject* args_tuple, PyObject* kwargs);  // tp_new
  explicit Call(PyObject* self) : self_(self) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  // The record of self (borrowed by the frame as the member declares).
  template <class T>
  T& self() {
    return record_of<T>(self_);
  }
  PyObject* self_object() const { return self_; }

  // Creates an instance of the class this constructor was called on.
  template <class T>
  PyObject* make_self(T&& rec) {
    return new_instance(reinterpret_cast<PyTypeObject*>(self_), std::forward<T>(rec));
  }

  std::size_t size() const { return nslots_; }
  PyObject* raw(std::size_t i) const { return slots_[i]; }  // null when empty
  bool empty(std::size_t i) const { return slots_[i] == nullptr; }
  // Filled with something other than None.
  bool given(std::size_t i) const { return slots_[i] && slots_[i] != Py_None; }
  const char* param_name(std::size_t i) const { return sig_->params[i].name.c_str(); }
  // The name of the method or function called ("node_disp").
  const char* name() const { return sig_->name.c_str(); }

  // Plain values. An empty slot takes the signature's literal default; a
  // parameter whose default is "..." needs the *_or form.
  double f64(std::size_t i);
  double f64_or(std::size_t i, double fallback);
  // A finite engineering value: NaN and infinities are refused with a
  // ValueError "<param> must be finite (got v)"; `at_least` also refuses
  // values below a law's domain ("<param> must be >= lo (got v)").
  double finite(std::size_t i);
  double finite(std::size_t i, double at_least);
  // A finite value above zero, for quantities with no meaning at zero (a
  // loading age): "<param> must be finite and > 0 (got v)".
  double finite_positive(std::size_t i);
  std::optional<double> opt_f64(std::size_t i);
  std::int64_t i64(std::size_t i);
  std::optional<std::int64_t> opt_i64(std::size_t i);
  std::uint64_t u64(std::size_t i);
  std::optional<std::uint64_t> opt_u64(std::size_t i);
  std::uint8_t u8(std::size_t i);
  std::int8_t i8(std::size_t i);
  bool boolean(std::size_t i);
  std::string str(std::size_t i);
  std::optional<std::string> opt_str(std::size_t i);
  // A keyword argument: a str, or nothing when omitted or None. Any other
  // object is a TypeError naming the parameter and the words it takes,
  // "<param> must be a word: <words> (got <repr>)".
  std::optional<std::string> opt_word(std::size_t i, std::string_view words);
  // A file system path: a str, bytes or os.PathLike object, as the bytes
  // the operating system takes (a str in the file system encoding).
  std::string path(std::size_t i);
  char char1(std::size_t i);
  template <std::size_t N>
  std::array<double, N> f64_group(std::size_t i);
  std::vector<std::pair<std::string, double>> dict_f64(std::size_t i);  // iteration order

  // Sequence of items converted by `conv(PyObject*)` (which throws with the
  // interpreter's error set); the note naming the parameter is added here.
  template <class F>
  auto seq(std::size_t i, F conv) -> std::vector<decltype(conv(std::declval<PyObject*>()))>;
  std::vector<double> f64_seq(std::size_t i);
  std::vector<std::int64_t> i64_seq(std::size_t i);
  std::vector<std::uint64_t> u64_seq(std::size_t i);

  // Object of a declared class, class-checked and share-borrowed for the call.
  template <class T>
  const T& ref(std::size_t i);
  template <class T>
  const T* opt_ref(std::size_t i);
  // An item of a sequence argument that must be an instance of T (a
  // TypeError naming the class otherwise), borrowed for the call as ref
  // borrows an argument.
  template <class T>
  const T& item_ref(PyObject* o);

  // Runs `f` converting slot i; a failure gets the parameter note.
  template <class F>
  decltype(auto) convert(std::size_t i, F&& f);

 private:
  const Default& def(std::size_t i) const { return sig_->params[i].def; }
  [[noreturn]] void missing_default(std::size_t i) const;
  // After parsing: None given for a parameter whose default is None counts as
  // omitted; an omitted sequence default is filled with that sequence.
  void settle_defaults();

  const Signature* sig_ = nullptr;
  PyObject* self_ = nullptr;
  static constexpr std::size_t kMaxParams = 32;
  std::array<PyObject*, kMaxParams> slots_{};  // borrowed references, null when empty
  std::size_t nslots_ = 0;
  std::vector<SharedBorrow> borrows_;
  std::vector<PyObject*> owned_;  // default sequences placed in slots
};

// ---------------------------------------------------------------- item conversions
// Single-object conversions that throw PyErrSet with the interpreter's error
// set (no note); used by Call and by seq() converters.
double as_f64(PyObject* o);
std::int64_t as_i64(PyObject* o);
std::uint64_t as_u64(PyObject* o);
std::uint8_t as_u8(PyObject* o);
std::int8_t as_i8(PyObject* o);
bool as_bool(PyObject* o);
std::string as_str(PyObject* o);
std::string as_path(PyObject* o);
// Checks that o is a tuple of exactly n items; returns its items (borrowed).
std::vector<PyObject*> as_tuple(PyObject* o, std::size_t n);
// Fixed-length group read by index.
void as_f64_group(PyObject* o, double* out, std::size_t n);
// Type error "'<qualname>' object is not an instance of '<expected>'".
[[noreturn]] void raise_not_instance(PyObject* o, const char* expected);
// Iterates any sequence except str; calls f(item) for each (borrowed item).
void for_each_in_sequence(PyObject* o, const std::function<void(PyObject*)>& f,
                          std::size_t* size_hint = nullptr);

// ---------------------------------------------------------------- results

PyObject* to_py(double v);
PyObject* to_py(std::int64_t v);
PyObject* to_py(int v);
PyObject* to_py(std::uint64_t v);
PyObject* to_py(unsigned v);
PyObject* to_py(long long v);
PyObject* to_py(unsigned long long v);
PyObject* to_py(bool v);
PyObject* to_py(const std::string& v);
PyObject* to_py(std::string_view v);
PyObject* to_py(const char* v);
PyObject* none();
template <class T>
PyObject* to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}
template <class T>
PyObject* to_py(const std::vector<T>& v);
template <class... Ts>
PyObject* to_py(const std::tuple<Ts...>& t);
template <class A, class B>
PyObject* to_py(const std::pair<A, B>& p) {
  return to_py(std::tuple<A, B>(p.first, p.second));
}
template <class T, std::size_t N>
PyObject* to_py(const std::array<T, N>& a);
// Counts one item read from a Python sequence or made into a Python object,
// and every few thousand items answers Ctrl-C (throws Interrupted).
void count_converted_item();
// A new list from any range, converting items with `conv`.
template <class R, class F>
PyObject* list_of(const R& range, F conv);
// A new tuple (steals the given references; throws PyErrSet on null).
PyObject* tuple_steal(std::initializer_list<PyObject*> items);
// Steals a reference returned by an interpreter call; a null (the
// interpreter ran out of memory) throws PyErrSet with its error set.
PyObject* checked(PyObject* o);

// ---------------------------------------------------------------- declarations

enum class Kind {
  Method,        // method with arguments
  MethodNoArgs,  // method without arguments
  Static,        // static method with arguments
  Getter,
  Ctor,
  Str,
  Len,
  Item,     // __getitem__ (mapping and sequence slots: indexing, slicing, iteration)
  Compare,  // rich comparison (==, !=, <, ...)
  Buffer,   // the buffer protocol (numpy reads the record in place)
};
enum class Access { Shared, Exclusive, None };

using Body = PyObject* (*)(Call&);

struct MemberDecl {
  Kind kind;
  Access access;
  const char* sig_text;  // text signature; the name for getters and slots
  const char* doc;
  Body body;
  void* cfunc;           // trampoline for this member
  const MemberDecl** cell;  // where the trampoline finds this declaration
  Signature sig;         // parsed at registration
  void* new_attribute = nullptr;       // constructors: the class's __new__ attribute
  const ClassDecl* owner = nullptr;    // set when the class object is built
  void* index_cfunc = nullptr;         // __getitem__: the sequence slot (integer index), for iteration
};

struct ClassDecl {
  const char* name;
  const char* doc;
  std::size_t basicsize;
  void (*dealloc)(PyObject*);
  std::vector<MemberDecl> members;
  PyTypeObject* type = nullptr;  // the class cell
  // storage kept alive for the interpreter's class description
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
  std::string full_doc;
  std::string new_doc;
  std::string spec_name;
};

struct FunctionDecl {
  bool noargs;
  const char* sig_text;
  const char* doc;
  Body body;
  void* cfunc;
  const FunctionDecl** cell;
  Signature sig;
  std::string full_doc;
  PyMethodDef def{};
  std::string sig_error;  // a signature that does not parse, reported at import
};

// Registration of declarations (run from static initialisers).
void register_class(ClassDecl* decl);
void register_function(FunctionDecl* decl);
// Members of a class declared in another file (a subsystem adding its solvers
// to Model). Merged into the class when its class object is created.
void register_extension(const char* class_name, std::initializer_list<MemberDecl> members);
// The order of a class's member table when its members come from several
// files: members are sorted by their position in `names` (others keep their
// relative order, after the listed ones).
void register_member_order(const char* class_name, std::initializer_list<const char*> names);

namespace detail {
PyObject* run_member(const MemberDecl* d, PyObject* self, PyObject* const* args, Py_ssize_t n,
                     PyObject* kwnames);
PyObject* run_member_noargs(const MemberDecl* d, PyObject* self);
PyObject* run_getter(const MemberDecl* d, PyObject* self);
PyObject* run_ctor(const MemberDecl* d, PyTypeObject* cls, PyObject* args, PyObject* kwargs);
PyObject* run_new_attribute(const MemberDecl* d, PyObject* args, PyObject* kwargs);
Py_ssize_t run_len(const MemberDecl* d, PyObject* self);
PyObject* run_item_index(const MemberDecl* d, PyObject* self, Py_ssize_t i);
PyObject* run_compare(const MemberDecl* d, PyObject* self, PyObject* other, int op);
using BufferFill = void (*)(PyObject* self, Py_buffer* view, int flags);
int run_buffer(PyObject* self, Py_buffer* view, int flags, BufferFill fill);
PyObject* run_function(const FunctionDecl* d, PyObject* const* args, Py_ssize_t n,
                       PyObject* kwnames);
PyObject* run_function_noargs(const FunctionDecl* d);

template <class L>
struct Cell {
  static inline const MemberDecl* member = nullptr;
  static inline const FunctionDecl* function = nullptr;
};
template <class L>
PyObject* member_tramp(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return run_member(Cell<L>::member, self, args, n, kw);
}
template <class L>
PyObject* member_tramp_noargs(PyObject* self, PyObject*) {
  return run_member_noargs(Cell<L>::member, self);
}
template <class L>
PyObject* static_tramp(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return run_member(Cell<L>::member, nullptr, args, n, kw);
}
template <class L>
PyObject* getter_tramp(PyObject* self, void*) {
  return run_getter(Cell<L>::member, self);
}
template <class L>
PyObject* ctor_tramp(PyTypeObject* cls, PyObject* args, PyObject* kw) {
  return run_ctor(Cell<L>::member, cls, args, kw);
}
template <class L>
PyObject* new_attribute_tramp(PyObject*, PyObject* args, PyObject* kw) {
  return run_new_attribute(Cell<L>::member, args, kw);
}
template <class L>
PyObject* str_tramp(PyObject* self) {
  return run_member_noargs(Cell<L>::member, self);
}
template <class L>
Py_ssize_t len_tramp(PyObject* self) {
  return run_len(Cell<L>::member, self);
}
template <class L>
PyObject* item_tramp(PyObject* self, PyObject* key) {
  return run_member(Cell<L>::member, self, &key, 1, nullptr);
}
template <class L>
PyObject* index_tramp(PyObject* self, Py_ssize_t i) {
  return run_item_index(Cell<L>::member, self, i);
}
template <class L>
PyObject* compare_tramp(PyObject* self, PyObject* other, int op) {
  return run_compare(Cell<L>::member, self, other, op);
}
template <class L>
void buffer_fill(PyObject* self, Py_buffer* view, int flags) {
  L{}(self, view, flags);
}
template <class L>
int buffer_tramp(PyObject* self, Py_buffer* view, int flags) {
  return run_buffer(self, view, flags, &buffer_fill<L>);
}
template <class L>
PyObject* fn_tramp(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return run_function(Cell<L>::function, args, n, kw);
}
template <class L>
PyObject* fn_tramp_noargs(PyObject*, PyObject*) {
  return run_function_noargs(Cell<L>::function);
}
template <class L>
PyObject* call_body(Call& c) {
  return L{}(c);
}

template <class L>
MemberDecl make_member(Kind kind, Access access, const char* sig, const char* doc) {
  void* f = nullptr;
  switch (kind) {
    case Kind::Method: f = reinterpret_cast<void*>(&member_tramp<L>); break;
    case Kind::MethodNoArgs: f = reinterpret_cast<void*>(&member_tramp_noargs<L>); break;
    case Kind::Static: f = reinterpret_cast<void*>(&static_tramp<L>); break;
    case Kind::Getter: f = reinterpret_cast<void*>(&getter_tramp<L>); break;
    case Kind::Ctor: f = reinterpret_cast<void*>(&ctor_tramp<L>); break;
    case Kind::Str: f = reinterpret_cast<void*>(&str_tramp<L>); break;
    case Kind::Len: f = reinterpret_cast<void*>(&len_tramp<L>); break;
    case Kind::Item: f = reinterpret_cast<void*>(&item_tramp<L>); break;
    case Kind::Compare: f = reinterpret_cast<void*>(&compare_tramp<L>); break;
    case Kind::Buffer: break;  // buffer_slot
  }
  MemberDecl m{kind, access, sig, doc, &call_body<L>, f, &Cell<L>::member, {}};
  if (kind == Kind::Ctor) m.new_attribute = reinterpret_cast<void*>(&new_attribute_tramp<L>);
  if (kind == Kind::Item) m.index_cfunc = reinterpret_cast<void*>(&index_tramp<L>);
  return m;
}
}  // namespace detail

// Member declarations. `L` is a captureless lambda `PyObject*(Call&)`; the
// `__len__` body returns an int object holding the length.
template <class L> MemberDecl method(const char* sig, const char* doc, L) {
  return detail::make_member<L>(Kind::Method, Access::Shared, sig, doc);
}
template <class L> MemberDecl method_mut(const char* sig, const char* doc, L) {
  return detail::make_member<L>(Kind::Method, Access::Exclusive, sig, doc);
}
template <class L> MemberDecl method_noargs(const char* sig, const char* doc, L) {
  return detail::make_member<L>(Kind::MethodNoArgs, Access::Shared, sig, doc);
}
template <class L> MemberDecl method_noargs_mut(const char* sig, const char* doc, L) {
  return detail::make_member<L>(Kind::MethodNoArgs, Access::Exclusive, sig, doc);
}
template <class L> MemberDecl static_method(const char* sig, const char* doc, L) {
  return detail::make_member<L>(Kind::Static, Access::None, sig, doc);
}
template <class L> MemberDecl attribute(const char* name, const char* doc, L) {
  return detail::make_member<L>(Kind::Getter, Access::Shared, name, doc);
}
template <class L> MemberDecl ctor(const char* sig, L) {
  return detail::make_member<L>(Kind::Ctor, Access::None, sig, "");
}
template <class L> MemberDecl str_slot(L) {
  return detail::make_member<L>(Kind::Str, Access::Shared, "__str__", "");
}
template <class L> MemberDecl len_slot(L) {
  return detail::make_member<L>(Kind::Len, Access::Shared, "__len__", "");
}
// `obj[key]`: the body reads the key as argument 0 (an int or a slice). The
// class is then a sequence too: iteration calls the body with 0, 1, ...
// until it raises IndexError.
template <class L> MemberDecl item_slot(L) {
  return detail::make_member<L>(Kind::Item, Access::Shared, "__getitem__($self, key)", "");
}
// Rich comparison: the body reads the other operand as argument 0 and the
// operator (Py_EQ, Py_NE, ...) as argument 1, and may return NotImplemented.
template <class L> MemberDecl compare_slot(L) {
  return detail::make_member<L>(Kind::Compare, Access::Shared, "__richcmp__($self, other, op)", "");
}
// The buffer protocol: `L` is a captureless lambda void(PyObject* self,
// Py_buffer* view, int flags) that fills the view (it keeps the record
// alive through view->obj) or throws with an exception set.
template <class L> MemberDecl buffer_slot(L) {
  return MemberDecl{Kind::Buffer, Access::None, "__buffer__", "", nullptr,
                    reinterpret_cast<void*>(&detail::buffer_tramp<L>), &detail::Cell<L>::member, {}};
}

void write_unraisable_panic(PyObject* o, const char* what);

// Deallocation: release the record and everything it owns, free the memory,
// drop the instance's reference to its class. Never raises.
template <class T>
void dealloc_record(PyObject* o) {
  try {
    reinterpret_cast<Obj<T>*>(o)->rec.~T();
  } catch (const std::exception& e) {
    write_unraisable_panic(o, e.what());
  } catch (...) {
    write_unraisable_panic(o, "native code panicked");
  }
  PyTypeObject* t = Py_TYPE(o);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
  free_fn(o);
  Py_DECREF(reinterpret_cast<PyObject*>(t));
}

template <class T>
struct ClassRegistrar {
  ClassDecl decl;
  ClassRegistrar(const char* name, const char* doc, std::initializer_list<MemberDecl> members)
      : decl{name, doc, sizeof(Obj<T>), &dealloc_record<T>, members} {
    ClassOf<T>::decl = &decl;
    register_class(&decl);
  }
};

template <class L>
struct FunctionRegistrar {
  FunctionDecl decl;
  FunctionRegistrar(bool noargs, const char* sig, const char* doc)
      : decl{noargs, sig, doc, &detail::call_body<L>,
             noargs ? reinterpret_cast<void*>(&detail::fn_tramp_noargs<L>)
                    : reinterpret_cast<void*>(&detail::fn_tramp<L>),
             &detail::Cell<L>::function, {}, {}, {}} {
    register_function(&decl);
  }
};
template <class L>
FunctionRegistrar<L> make_function(bool noargs, const char* sig, const char* doc, L) {
  return FunctionRegistrar<L>(noargs, sig, doc);
}

}  // namespace tavo::py

#define TAVO_PY_CAT2(a, b) a##b
#define TAVO_PY_CAT(a, b) TAVO_PY_CAT2(a, b)

// TAVO_CLASS(RecordType, "Name", "doc", members...)
#define TAVO_CLASS(T, name, doc, ...)                                           \
  static ::tavo::py::ClassRegistrar<T> TAVO_PY_CAT(tavo_class_, __LINE__){     \
      name, doc, {__VA_ARGS__}}

// TAVO_EXTEND("Model", method(...), ...): members added to a class declared
// in another file.
#define TAVO_EXTEND(class_name, ...)                                            \
  static const bool TAVO_PY_CAT(tavo_ext_, __LINE__) =                          \
      (::tavo::py::register_extension(class_name, {__VA_ARGS__}), true)

// TAVO_FUNCTION("name(a, b=1.0)", "doc", [](Call& c) { ... })
#define TAVO_FUNCTION(sig, doc, ...)                                            \
  static auto TAVO_PY_CAT(tavo_fn_, __LINE__) =                                 \
      ::tavo::py::make_function(false, sig, doc, __VA_ARGS__)
// TAVO_FUNCTION_NOARGS("name()", "doc", [](Call&) { ... })
#define TAVO_FUNCTION_NOARGS(sig, doc, ...)                                     \
  static auto TAVO_PY_CAT(tavo_fn_, __LINE__) =                                 \
      ::tavo::py::make_function(true, sig, doc, __VA_ARGS__)

#include "frame/bind_impl.hpp"
