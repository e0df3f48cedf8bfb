// Argument parsing and the conversions of plain values, both ways.
#include <cmath>
#include <cstring>

#include "frame/bind.hpp"
#include "frame/frame_internal.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::py {

// ---------------------------------------------------------------- helpers

std::string qualname_of_type(PyTypeObject* t) {
  PyObject* q = PyType_GetQualName(t);
  if (!q) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(q, &n);
  std::string out = s ? std::string(s, static_cast<std::size_t>(n)) : "<failed to extract type name>";
  if (!s) PyErr_Clear();
  Py_DECREF(q);
  return out;
}

void raise_not_instance(PyObject* o, const char* expected) {
  if (o == Py_None) raise_type_error(std::string("'None' is not an instance of '") + expected + "'");
  raise_type_error("'" + qualname_of_type(Py_TYPE(o)) + "' object is not an instance of '" +
                   expected + "'");
}

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += (k + 1 == names.size()) ? " and " : ", ";
    out += "'" + names[k] + "'";
  }
  return out;
}

[[noreturn]] void too_many(const Signature& sig, std::size_t given) {
  std::size_t n = sig.params.size();
  std::string was = given == 1 ? "was" : "were";
  // With every parameter required the count is exact: two arguments for one parameter give "takes
  // 1 positional argument but 2 were given". With one required of three, four arguments give
  // "takes from 1 to 3 positional arguments but 4 were given".
  if (sig.required == n)
    raise_type_error(sig.display_name() + " takes " + plural(n, "positional argument", "positional arguments") +
                     " but " + std::to_string(given) + " " + was + " given");
  raise_type_error(sig.display_name() + " takes from " + std::to_string(sig.required) + " to " +
                   std::to_string(n) + " positional arguments but " + std::to_string(given) + " " +
                   was + " given");
}

std::string key_text(PyObject* key) {
  PyObject* s = PyObject_Str(key);
  if (!s) throw PyErrSet{};
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(s, &n);
  std::string out = u ? std::string(u, static_cast<std::size_t>(n)) : std::string();
  Py_DECREF(s);
  if (!u) throw PyErrSet{};
  return out;
}

// Index of the parameter that `key` names, or -1.
long find_param(const Signature& sig, PyObject* key) {
  // A key that is not a str, or that has no UTF-8 form, such as a lone surrogate, counts as an
  // unknown name. The encoding error is cleared so that place_keyword decides what to raise.
  if (!PyUnicode_Check(key)) return -1;
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(key, &n);
  if (!u) {
    PyErr_Clear();
    return -1;
  }
  for (std::size_t k = 0; k < sig.params.size(); ++k) {
    const std::string& p = sig.params[k].name;
    if (p.size() == static_cast<std::size_t>(n) && std::memcmp(p.data(), u, p.size()) == 0)
      return static_cast<long>(k);
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- parsing

namespace {
template <class Slots>
void place_keyword(const Signature& sig, Slots& slots, PyObject* key, PyObject* value) {
  long k = find_param(sig, key);
  if (k < 0)
    raise_type_error(sig.display_name() + " got an unexpected keyword argument '" + key_text(key) + "'");
  // A filled slot means the argument already came by position or by an earlier keyword. This works
  // only because the constructors place positional arguments first.
  if (slots[k])
    raise_type_error(sig.display_name() + " got multiple values for argument '" + sig.params[k].name + "'");
  slots[k] = value;
}

template <class Slots>
void check_missing(const Signature& sig, const Slots& slots, std::size_t nargs) {
  // Required parameters come first in the signature, so enough positional arguments fill them all.
  // Otherwise keywords may have done so: for f(a, b, c=0) called as f(1, c=2), a is filled, b is
  // reported, and c is not looked at.
  if (nargs >= sig.required) return;
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < sig.required; ++k)
    if (!slots[k]) missing.push_back(sig.params[k].name);
  if (missing.empty()) return;
  raise_type_error(sig.display_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                   (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
}
}  // namespace

// Reads the interpreter's fastcall layout: args holds nargs positional values, then the keyword
// values in the order of the names in kwnames. With nargs 2, the second keyword's value is
// args[3]. Null kwnames means no keywords. The slots hold borrowed references, so the caller must
// keep the arguments alive during the call.
Call::Call(const Signature* sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames)
    : sig_(sig), self_(self), nslots_(sig->params.size()) {
  if (nslots_ > kMaxParams) throw Panic("too many parameters in " + sig->text);
  std::size_t n = static_cast<std::size_t>(nargs);
  std::size_t take = n < nslots_ ? n : nslots_;
  for (std::size_t k = 0; k < take; ++k) slots_[k] = args[k];
  if (n > nslots_) too_many(*sig, n);
  if (kwnames) {
    Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k)
      place_keyword(*sig, slots_, PyTuple_GetItem(kwnames, k), args[nargs + k]);
  }
  check_missing(*sig, slots_, n);
  settle_defaults();
}

// Does the same from the tuple and dict that a constructor receives, where null stands for no
// arguments. The steps keep this order because keywords must find the positional slots filled, and
// what is missing is known only after the keywords are placed.
Call::Call(const Signature* sig, PyObject* self, PyObject* args_tuple, PyObject* kwargs)
    : sig_(sig), self_(self), nslots_(sig->params.size()) {
  if (nslots_ > kMaxParams) throw Panic("too many parameters in " + sig->text);
  std::size_t n = args_tuple ? static_cast<std::size_t>(PyTuple_Size(args_tuple)) : 0;
  std::size_t take = n < nslots_ ? n : nslots_;
  for (std::size_t k = 0; k < take; ++k)
    slots_[k] = PyTuple_GetItem(args_tuple, static_cast<Py_ssize_t>(k));
  if (n > nslots_) too_many(*sig, n);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(*sig, slots_, key, value);
  }
  check_missing(*sig, slots_, n);
  settle_defaults();
}

Call::~Call() {
  if (interpreter_lost()) return;
  for (PyObject* o : owned_) Py_DECREF(o);
}

namespace {
PyObject* scalar_to_py(const std::variant<bool, std::int64_t, double, std::string>& v) {
  return std::visit([](const auto& x) { return to_py(x); }, v);
}
}  // namespace

// Runs last in both constructors. An explicit None where the default is None becomes an empty
// slot, so later code treats it as not passed; None anywhere else stays and meets the ordinary
// conversion. Tuple and list defaults become Python objects, read by the same code as passed
// arguments, while scalar defaults leave the slot empty for the typed readers to look up.
void Call::settle_defaults() {
  for (std::size_t k = 0; k < nslots_; ++k) {
    const Default& d = def(k);
    if (slots_[k] == Py_None && std::holds_alternative<NoneDefault>(d)) slots_[k] = nullptr;
    if (slots_[k]) continue;
    if (auto t = std::get_if<TupleDefault>(&d)) {
      const auto n = static_cast<Py_ssize_t>(t->items.size());
      PyObject* seq = checked(t->list ? PyList_New(n) : PyTuple_New(n));
      // slots_ only borrows, so owned_ keeps the new reference until ~Call. A list default is
      // built anew for each call, so no call sees another's changes.
      owned_.push_back(seq);
      for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* item = scalar_to_py(t->items[static_cast<std::size_t>(j)]);
        if (t->list) PyList_SetItem(seq, j, item);
        else PyTuple_SetItem(seq, j, item);
      }
      slots_[k] = seq;
    }
  }
}

void Call::missing_default(std::size_t i) const {
  // Throws a Panic rather than a Python exception because the declaration is at fault, having
  // paired a reader with a default of another type, not the script's argument.
  throw Panic("parameter '" + sig_->params[i].name + "' of " + sig_->text +
              " has no literal default for this conversion");
}

// ---------------------------------------------------------------- item conversions

double as_f64(PyObject* o) {
  // -1.0 is both a valid value and the error result, so the pending exception decides.
  // PyFloat_AsDouble also takes ints and objects with __float__ or __index__, but not strings.
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw PyErrSet{};
  return v;
}

namespace {
// Runs `f` on the integer value of o (an int directly, else through __index__).
template <class F>
auto with_index(PyObject* o, F f) {
  if (PyLong_Check(o)) return f(o);
  // A float has no __index__, so 3.0 is refused with a TypeError instead of being truncated, while
  // NumPy integers pass. The result is a new reference, released as soon as f is done, so f must
  // return a plain value that does not need idx.
  PyObject* idx = PyNumber_Index(o);
  if (!idx) throw PyErrSet{};
  try {
    auto v = f(idx);
    Py_DECREF(idx);
    return v;
  } catch (...) {
    Py_DECREF(idx);
    throw;
  }
}
}  // namespace

std::int64_t as_i64(PyObject* o) {
  return with_index(o, [](PyObject* i) {
    long long v = PyLong_AsLongLong(i);
    if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
    return static_cast<std::int64_t>(v);
  });
}

std::uint64_t as_u64(PyObject* o) {
  return with_index(o, [](PyObject* i) {
    unsigned long long v = PyLong_AsUnsignedLongLong(i);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrSet{};
    return static_cast<std::uint64_t>(v);
  });
}

namespace {
long as_c_long(PyObject* o) {
  return with_index(o, [](PyObject* i) {
    long v = PyLong_AsLong(i);
    if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
    return v;
  });
}
}  // namespace

std::uint8_t as_u8(PyObject* o) {
  // 300 fits a long and is refused by the range test below; 2**70 does not, and PyLong_AsLong has
  // by then raised its own OverflowError.
  long v = as_c_long(o);
  if (v < 0 || v > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::uint8_t>(v);
}

std::int8_t as_i8(PyObject* o) {
  long v = as_c_long(o);
  if (v < -128 || v > 127) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::int8_t>(v);
}

namespace {
// NumPy's boolean scalar (numpy.bool_ / numpy.bool) is a bool to an engineer.
bool is_numpy_bool(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  // The type is recognized by its names, so NumPy need not be imported or linked. Errors during
  // the lookup are cleared and count as no, which lets as_bool raise its usual message.
  PyObject* mod = PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__");
  if (!mod) {
    PyErr_Clear();
    return false;
  }
  bool numpy = false;
  if (PyUnicode_Check(mod)) {
    const char* m = PyUnicode_AsUTF8AndSize(mod, nullptr);
    numpy = m && std::strcmp(m, "numpy") == 0;
    if (!m) PyErr_Clear();
  }
  Py_DECREF(mod);
  if (!numpy) return false;
  std::string name = qualname_of_type(t);
  return name == "bool_" || name == "bool";
}
}  // namespace

bool as_bool(PyObject* o) {
  // Truthiness is not enough: 1, 0 or "yes" ends in the TypeError at the bottom.
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  if (is_numpy_bool(o)) {
    int r = PyObject_IsTrue(o);
    if (r < 0) throw PyErrSet{};
    return r == 1;
  }
  raise_not_instance(o, "bool");
}

std::string as_str(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) throw PyErrSet{};
  return std::string(s, static_cast<std::size_t>(n));
}

std::string as_path(PyObject* o) {
  PyObject* fs = PyOS_FSPath(o);  // str or bytes; TypeError for anything else
  if (!fs) throw PyErrSet{};
  // If fs is already bytes, the same reference goes on under the name bytes; otherwise fs is
  // released at once, even when encoding failed. Either way a single reference is left to drop.
  PyObject* bytes = PyBytes_Check(fs) ? fs : PyUnicode_EncodeFSDefault(fs);
  if (bytes != fs) Py_DECREF(fs);
  if (!bytes) throw PyErrSet{};
  char* s = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(bytes, &s, &n) != 0) {
    Py_DECREF(bytes);
    throw PyErrSet{};
  }
  std::string out(s, static_cast<std::size_t>(n));
  Py_DECREF(bytes);
  return out;
}

std::vector<PyObject*> as_tuple(PyObject* o, std::size_t n) {
  if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
  Py_ssize_t len = PyTuple_Size(o);
  if (static_cast<std::size_t>(len) != n)
    raise_value_error("expected tuple of length " + std::to_string(n) + ", but got tuple of length " +
                      std::to_string(len));
  // The items are borrowed from the tuple and stay valid only as long as o does.
  std::vector<PyObject*> items(n);
  for (std::size_t k = 0; k < n; ++k) items[k] = PyTuple_GetItem(o, static_cast<Py_ssize_t>(k));
  return items;
}

// The length is tested before any item is read, so out needs room for exactly n values. A string
// of the right length passes these tests but fails at its first item. After a failure part way,
// the earlier entries of out are already written; f64_group discards its array in that case.
void as_f64_group(PyObject* o, double* out, std::size_t n) {
  if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
  Py_ssize_t len = PySequence_Size(o);
  if (len < 0) throw PyErrSet{};
  if (static_cast<std::size_t>(len) != n)
    raise_value_error("expected a sequence of length " + std::to_string(n) + " (got " + std::to_string(len) +
                      ")");
  for (std::size_t k = 0; k < n; ++k) {
    PyObject* item = PySequence_GetItem(o, static_cast<Py_ssize_t>(k));
    if (!item) throw PyErrSet{};
    try {
      out[k] = as_f64(item);
    } catch (...) {
      Py_DECREF(item);
      throw;
    }
    Py_DECREF(item);
  }
}

// Tens of millions of numbers (a long force history, a long result) take
// seconds to read or to make into Python objects. The items of nested
// sequences (the rows of a history) count into the same tally.
void count_converted_item() {
  static thread_local std::uint32_t items = 0;
  // The first check comes at the 4096th item on this thread. The counter may wrap: 2^32 is a
  // multiple of 4096, so the spacing stays even.
  if (++items % 4096 == 0) poll_interrupt();
}

void for_each_in_sequence(PyObject* o, const std::function<void(PyObject*)>& f, std::size_t* size_hint) {
  // A str is itself a sequence of strings, so it would pass the next test.
  if (PyUnicode_Check(o)) raise_type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
  // The hint is written before the first call of f, so the callback can use it to reserve space.
  // An object whose length cannot be taken is still read, with a hint of 0.
  if (size_hint) {
    Py_ssize_t n = PyObject_Size(o);
    if (n < 0) {
      PyErr_Clear();
      n = 0;
    }
    *size_hint = static_cast<std::size_t>(n);
  }
  PyObject* it = PyObject_GetIter(o);
  if (!it) throw PyErrSet{};
  try {
    // The script's other threads run now and then while a long sequence is
    // read, as between the steps of a Python loop: only the call's own
    // objects are held, none half made.
    static thread_local std::uint32_t read = 0;
    // PyIter_Next returns null both at the end and on an error, hence the PyErr_Occurred test
    // after the loop. Each item is a new reference, released whether f returns or throws, so f
    // must take its own if it keeps the object.
    while (PyObject* item = PyIter_Next(it)) {
      try {
        if (++read % 4096 == 0) let_other_threads_run();
        count_converted_item();
        f(item);
      } catch (...) {
        Py_DECREF(item);
        throw;
      }
      Py_DECREF(item);
    }
    if (PyErr_Occurred()) throw PyErrSet{};
  } catch (...) {
    Py_DECREF(it);
    throw;
  }
  Py_DECREF(it);
}

// ---------------------------------------------------------------- Call conversions

double Call::f64(std::size_t i) {
  // An empty slot here belongs to a parameter with a default, since check_missing has refused
  // absent required ones. An integer default such as 5 is read as 5.0. missing_default throws, so
  // convert is not reached with an empty slot.
  if (!slots_[i]) {
    const Default& d = def(i);
    if (auto p = std::get_if<double>(&d)) return *p;
    if (auto p = std::get_if<std::int64_t>(&d)) return static_cast<double>(*p);
    missing_default(i);
  }
  return convert(i, as_f64);
}
double Call::finite(std::size_t i) {
  const double v = f64(i);
  if (!std::isfinite(v)) raise_value_error(std::string(param_name(i)) + " must be finite (got " + fmt::shortest(v) + ")");
  return v;
}
double Call::finite(std::size_t i, double at_least) {
  const double v = finite(i);
  // The bound itself is accepted. NaN, for which this comparison would be false, has already been
  // refused by finite(i).
  if (v < at_least)
    raise_value_error(std::string(param_name(i)) + " must be >= " + fmt::shortest(at_least) + " (got " +
                      fmt::shortest(v) + ")");
  return v;
}
double Call::finite_positive(std::size_t i) {
  const double v = f64(i);
  refuse_out_of_range(refuse_unless_above(param_name(i), v, 0.0));
  return v;
}
double Call::f64_or(std::size_t i, double fallback) {
  if (!slots_[i]) return fallback;
  return convert(i, as_f64);
}
std::optional<double> Call::opt_f64(std::size_t i) {
  if (!given(i)) return std::nullopt;
  return convert(i, as_f64);
}
std::int64_t Call::i64(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<std::int64_t>(&def(i))) return *p;
    missing_default(i);
  }
  return convert(i, as_i64);
}
std::optional<std::int64_t> Call::opt_i64(std::size_t i) {
  if (!given(i)) return std::nullopt;
  return convert(i, as_i64);
}
std::uint64_t Call::u64(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<std::int64_t>(&def(i))) return static_cast<std::uint64_t>(*p);
    missing_default(i);
  }
  return convert(i, as_u64);
}
std::optional<std::uint64_t> Call::opt_u64(std::size_t i) {
  if (!given(i)) return std::nullopt;
  return convert(i, as_u64);
}
std::uint8_t Call::u8(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<std::int64_t>(&def(i))) return static_cast<std::uint8_t>(*p);
    missing_default(i);
  }
  return convert(i, as_u8);
}
std::int8_t Call::i8(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<std::int64_t>(&def(i))) return static_cast<std::int8_t>(*p);
    missing_default(i);
  }
  return convert(i, as_i8);
}
bool Call::boolean(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<bool>(&def(i))) return *p;
    missing_default(i);
  }
  return convert(i, as_bool);
}
std::string Call::str(std::size_t i) {
  if (!slots_[i]) {
    if (auto p = std::get_if<std::string>(&def(i))) return *p;
    missing_default(i);
  }
  return convert(i, as_str);
}
std::string Call::path(std::size_t i) { return convert(i, as_path); }
std::optional<std::string> Call::opt_str(std::size_t i) {
  if (!given(i)) return std::nullopt;
  return convert(i, as_str);
}
std::optional<std::string> Call::opt_word(std::size_t i, std::string_view words) {
  if (!given(i)) return std::nullopt;
  // words serves only the error message; a str is returned whatever it says, so an unknown word is
  // left to the caller.
  return convert(i, [&](PyObject* o) {
    if (!PyUnicode_Check(o)) {
      PyObject* r = checked(PyObject_Repr(o));
      std::string shown = as_str(r);
      Py_DECREF(r);
      raise_type_error(std::string(param_name(i)) + " must be a word: " + std::string(words) + " (got " + shown +
                       ")");
    }
    return as_str(o);
  });
}
char Call::char1(std::size_t i) {
  return convert(i, [](PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    // The length counts code points, not UTF-8 bytes: "é" takes two bytes but gets past this test
    // and, being 233, returns the marker.
    if (PyUnicode_GetLength(o) != 1) raise_value_error("expected a string of length 1");
    Py_UCS4 c = PyUnicode_ReadChar(o, 0);
    if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw PyErrSet{};
    // Characters outside ASCII are kept as a marker that validation refuses.
    return c < 128 ? static_cast<char>(c) : '\x7f';
  });
}
std::vector<std::pair<std::string, double>> Call::dict_f64(std::size_t i) {
  return convert(i, [](PyObject* o) {
    if (!PyDict_Check(o)) raise_not_instance(o, "dict");
    std::vector<std::pair<std::string, double>> out;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) out.emplace_back(as_str(k), as_f64(v));
    return out;
  });
}
// These three have no branch for an empty slot: an omitted argument works because settle_defaults
// has put the built tuple or list there. A None default leaves the slot empty, so such a parameter
// must be tested before it is read this way.
std::vector<double> Call::f64_seq(std::size_t i) { return seq(i, as_f64); }
std::vector<std::int64_t> Call::i64_seq(std::size_t i) { return seq(i, as_i64); }
std::vector<std::uint64_t> Call::u64_seq(std::size_t i) { return seq(i, as_u64); }

// ---------------------------------------------------------------- results

PyObject* checked(PyObject* o) {
  // The interpreter could not make the object: memory ran out (MemoryError
  // is set), which the caller is told as it is, like any allocation failure.
  if (!o) throw_current();
  return o;
}
PyObject* to_py(double v) { return checked(PyFloat_FromDouble(v)); }
PyObject* to_py(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
PyObject* to_py(int v) { return checked(PyLong_FromLong(v)); }
PyObject* to_py(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
PyObject* to_py(unsigned v) { return checked(PyLong_FromUnsignedLong(v)); }
PyObject* to_py(long long v) { return checked(PyLong_FromLongLong(v)); }
PyObject* to_py(unsigned long long v) { return checked(PyLong_FromUnsignedLongLong(v)); }
// Without this overload a bool would be promoted to int and reach Python as 0 or 1 instead of
// False or True.
PyObject* to_py(bool v) { return checked(PyBool_FromLong(v ? 1 : 0)); }
PyObject* to_py(const std::string& v) {
  return checked(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
}
PyObject* to_py(std::string_view v) {
  return checked(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats the one to std::string.
PyObject* to_py(const char* v) { return checked(PyUnicode_FromString(v)); }
PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}
// Takes over the references in items in every case: on success the tuple owns them, and if it
// cannot be made they are released here. checked(t) then throws, as t is null.
PyObject* tuple_steal(std::initializer_list<PyObject*> items) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!t) {
    for (PyObject* o : items) Py_XDECREF(o);
    return checked(t);
  }
  Py_ssize_t k = 0;
  for (PyObject* o : items) PyTuple_SetItem(t, k++, o);
  return t;
}

}  // namespace tavo::py
