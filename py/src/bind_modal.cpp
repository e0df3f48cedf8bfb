// Modal, response-spectrum and time-history analyses: the ModalResult class
// and the dynamics methods of Model. Arguments are converted in signature
// order; engine failures are raised as ValueError behind the operation's
// prefix, the queries of ModalResult with the bare message.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/dynamics/excitation.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/dynamics/on_state.hpp"
#include "tavo/analysis/dynamics/response_spectrum.hpp"
#include "tavo/analysis/dynamics/time_history.hpp"

namespace tavo::py {

namespace {

namespace an = ::tavo::analysis;

// A sequence (not a str) of exactly n items, each read by `item`.
template <class F>
void fixed_sequence(PyObject* o, std::size_t n, F item) {
  // A str would pass the sequence test below, its items being one-character strings, so it is
  // refused first with a message about the argument itself and not about one of its characters.
  if (PyUnicode_Check(o)) raise_type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
  const Py_ssize_t len = PySequence_Size(o);
  // Asking for the length can run Python code that fails. A negative size means an exception is
  // already set, and PyErrSet passes that one on unchanged.
  if (len < 0) throw PyErrSet{};
  // The length is checked before the first item is read, so a wrong count never calls `item`. Six
  // masses expected and five given raises with "length 6 (got 5)". The cast is valid because
  // negative sizes have left above.
  if (static_cast<std::size_t>(len) != n)
    raise_value_error("expected a sequence of length " + std::to_string(n) + " (got " + std::to_string(len) + ")");
  for (std::size_t k = 0; k < n; ++k) {
    // This returns a new reference, which each way out of the loop body has to release. It can
    // still fail after the length check, since converting an earlier item may run Python code that
    // shortens the sequence.
    PyObject* x = PySequence_GetItem(o, static_cast<Py_ssize_t>(k));
    if (!x) throw PyErrSet{};
    try {
      item(k, x);
    } catch (...) {
      // `item` throws when a value does not convert; the reference is dropped here before the
      // error goes on.
      Py_DECREF(x);
      throw;
    }
    Py_DECREF(x);
  }
}

// Reads (node, six values). The six go in order to m.m[0] to m.m[5]: three translational masses,
// then three inertias. Their signs are not looked at here; modal_analysis documents the refusal of
// negative ones.
an::NodalMass nodal_mass(PyObject* o) {
  const auto it = as_tuple(o, 2);
  an::NodalMass m;
  m.node = as_u64(it[0]);
  fixed_sequence(it[1], 6, [&](std::size_t k, PyObject* x) { m.m[k] = as_f64(x); });
  return m;
}

// Reads (node, six rows of six). Nesting fixed_sequence applies the length check to the list of
// rows and again to each row, so a row of five values is refused. The block is stored as given,
// row i and column j, without a symmetry check.
an::NodalMassBlock nodal_block(PyObject* o) {
  const auto it = as_tuple(o, 2);
  an::NodalMassBlock b;
  b.node = as_u64(it[0]);
  fixed_sequence(it[1], 6, [&](std::size_t i, PyObject* row) {
    fixed_sequence(row, 6, [&](std::size_t j, PyObject* x) { b.m[i][j] = as_f64(x); });
  });
  return b;
}

// The nodal masses of a dynamic driver: lumped and in blocks, read from two
// arguments as modal_analysis and modal_analysis_full read them.
struct NodalMassLists {
  std::vector<an::NodalMass> lumped;
  std::vector<an::NodalMassBlock> blocks;
  // The view is made from the two vectors of this object, so callers keep the NodalMassLists in a
  // local until the engine call has returned.
  an::NodalMasses view() const { return {lumped, blocks}; }
};

// The slots are passed in because each method has its own: 1 and 2 in modal_analysis_on_state, 7
// and 8 in time_history, 11 and 12 in hslm_resonance_sweep, 2 and 3 in seismic_force. Lumped
// masses convert first, so their errors are the first reported.
NodalMassLists nodal_masses_of(Call& c, std::size_t lumped, std::size_t blocks) {
  NodalMassLists out;
  out.lumped = c.seq(lumped, nodal_mass);
  out.blocks = c.seq(blocks, nodal_block);
  return out;
}

// One station of a deck path: the node, then its abscissa s. That s ascends along the path is not
// checked at this level.
std::pair<std::uint64_t, double> path_entry(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_u64(it[0]), as_f64(it[1])};
}

// One axle as (offset, load), the offset measured from the pattern's reference point. The sign of
// the load is kept, which is how a caller chooses the downward direction.
traffic::ConvoyAxle axle(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_f64(it[0]), as_f64(it[1])};
}

// One loaded block as (start, length, total). The third number is the load of the whole block, not
// a load per metre: a block 10 m long carrying 800 is given as 800, not 80.
traffic::ConvoySegment segment(PyObject* o) {
  const auto it = as_tuple(o, 3);
  return {as_f64(it[0]), as_f64(it[1]), as_f64(it[2])};
}

// Reads the pair (alpha, beta), mass factor first. The default (0.0, 0.0) of the signatures gives
// an undamped run. The braces read it[0] before it[1], so errors come in that order.
an::RayleighDamping rayleigh_of(Call& c, std::size_t i) {
  return c.convert(i, [](PyObject* o) {
    const auto it = as_tuple(o, 2);
    return an::RayleighDamping{as_f64(it[0]), as_f64(it[1])};
  });
}

// A history handed to Python: its rows end to end (8 bytes a value), and the
// shape and strides its buffer reports, kept with it for as long as numpy
// reads it in place.
// A reference to another History kept alive with the one that holds it.
class HeldHistory {
 public:
  // Holding nothing is a normal state: a History without a run keeps both of its HeldHistory
  // members empty. Declaring the moves below removes the copy operations, so one reference is
  // never released twice.
  HeldHistory() = default;
  // The caller gives up its reference. A caller that also needs the object must pass Py_NewRef of
  // it, as _from_bytes does.
  explicit HeldHistory(PyObject* o) : o_(o) {}  // steals the reference
  // The source is left null, so its destructor releases nothing and the reference has one owner
  // throughout.
  HeldHistory(HeldHistory&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  // After the swap the old reference sits in `other`, whose destructor releases it. Assigning an
  // object to itself therefore changes nothing.
  HeldHistory& operator=(HeldHistory&& other) noexcept {
    std::swap(o_, other.o_);
    return *this;
  }
  ~HeldHistory() { Py_XDECREF(o_); }
  PyObject* get() const { return o_; }

 private:
  PyObject* o_ = nullptr;
};

// `motion` and the two held histories are set together by new_run_history. Code that finds
// `motion` set reads both references without a null check, so setting one without the others would
// break history_state and bar_force_history.
struct HistoryObj {
  an::HistoryRows rows;
  Py_ssize_t shape[2] = {0, 0};
  // The column stride is fixed at 8 bytes; the row stride depends on the row width and is filled
  // in by new_history.
  Py_ssize_t strides[2] = {0, static_cast<Py_ssize_t>(sizeof(double))};
  // The displacements of time_history: how the run was integrated, and its
  // velocities and accelerations, which bar_force_history reads for the
  // bars' inertia and own motion.
  std::optional<an::HistoryMotion> motion;
  HeldHistory velocities, accelerations;
};

// The index is not checked here: callers pass a k below h.size(). The values are copied into new
// floats, so changing the returned list leaves the History as it was.
PyObject* row_list(const an::HistoryRows& h, std::size_t k) {
  return list_of(h[k], [](double v) { return to_py(v); });
}

// Rows first, first + step, ... (`count` of them; step may be negative, as
// a slice's), each as a list.
PyObject* rows_list(const an::HistoryRows& h, Py_ssize_t first, Py_ssize_t step, Py_ssize_t count) {
  // The new list starts with null slots, which its deallocation accepts. That is why it can be
  // dropped half filled when a later row fails.
  PyObject* out = checked(PyList_New(count));
  for (Py_ssize_t j = 0; j < count; ++j) {
    PyObject* row = nullptr;
    try {
      // The index is computed in signed arithmetic so that a negative step works. For h[::-1] on 5
      // rows, first is 4, step -1 and count 5, which visits rows 4, 3, 2, 1, 0. The cast comes
      // last, once the result is known to be a valid row.
      row = row_list(h, static_cast<std::size_t>(first + j * step));
    } catch (...) {
      Py_DECREF(out);
      throw;
    }
    // PyList_SetItem takes over the reference to `row`, so nothing is released here.
    PyList_SetItem(out, j, row);
  }
  return out;
}

// Every row, each as a list.
PyObject* all_rows_list(const an::HistoryRows& h) { return rows_list(h, 0, 1, static_cast<Py_ssize_t>(h.size())); }

// The pickled form of a history: its values end to end as little-endian IEEE
// doubles (the 8 bytes a value it holds, read back alike on any machine), its
// row count and, where its rows differ in length, their ends as
// little-endian 8-byte counts (empty where every row has one length).
template <class T>
PyObject* le_bytes(std::span<const T> v) {
  // The copy and the byte reversal below work on groups of 8 bytes, so a type of another size is
  // stopped at compile time. This is why row ends are widened to 64-bit integers before they come
  // here.
  static_assert(sizeof(T) == 8);
  // With a null source Python allocates the bytes uninitialised. Filling them in place is allowed
  // while this function holds the sole reference, and it avoids a second buffer the size of the
  // history.
  PyObject* out = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(v.size() * 8)));
  char* p = PyBytes_AsString(out);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * 8);
  // On a little-endian machine the memory already has the pickled layout and this branch is
  // compiled out. On a big-endian one each group of 8 bytes is reversed in place in the output, so
  // the history itself is not touched.
  if constexpr (std::endian::native == std::endian::big)
    for (std::size_t k = 0; k < v.size(); ++k) std::reverse(p + 8 * k, p + 8 * k + 8);
  return out;
}

template <class T>
std::vector<T> from_le_bytes(PyObject* o, const char* what) {
  // The inverse of le_bytes. `what` names the field in the error message, since the same function
  // reads the values, the row ends and the accelerograms.
  static_assert(sizeof(T) == 8);
  if (!PyBytes_Check(o)) raise_not_instance(o, "bytes");
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &p, &n) != 0) throw PyErrSet{};
  // A partial last value means truncated data: 20 bytes leave a remainder of 4 and are refused,
  // where the division below would drop them silently.
  if (n % 8 != 0)
    raise_value_error(std::string("History._from_bytes: ") + what + " holds " + std::to_string(n) +
                      " bytes, not a whole number of 8-byte values");
  std::vector<T> v(static_cast<std::size_t>(n / 8));
  // Copying into a vector avoids reading numbers through a char pointer, whose alignment for
  // 8-byte types is not guaranteed. The result also no longer depends on the bytes object.
  if (n > 0) std::memcpy(v.data(), p, static_cast<std::size_t>(n));
  if constexpr (std::endian::native == std::endian::big)
    for (T& x : v) {
      // Looking at an object through a char pointer is allowed by the aliasing rules, so the
      // reversal can work directly on the stored value.
      auto* b = reinterpret_cast<char*>(&x);
      std::reverse(b, b + 8);
    }
  return v;
}

// New references gathered into a tuple; those already made are released
// when a later one fails.
class TupleItems {
 public:
  // After tuple() has succeeded the list is empty and this does nothing. Otherwise it releases
  // what was gathered before the failure.
  ~TupleItems() {
    for (PyObject* o : items_) Py_XDECREF(o);
  }
  // Takes ownership of the reference in every case, also when the vector cannot grow. Callers can
  // therefore write add(to_py(x)) without a handler of their own, but must pass Py_NewRef for an
  // object they go on using.
  void add(PyObject* o) {
    try {
      items_.push_back(o);
    } catch (...) {
      Py_XDECREF(o);
      throw;
    }
  }
  PyObject* tuple() {
    // If this allocation fails, the items are still in the list and the destructor releases them.
    PyObject* t = checked(PyTuple_New(static_cast<Py_ssize_t>(items_.size())));
    // PyTuple_SetItem takes over each reference. The list is then cleared without releasing
    // anything; otherwise the destructor would drop references the tuple now owns.
    for (std::size_t k = 0; k < items_.size(); ++k) PyTuple_SetItem(t, static_cast<Py_ssize_t>(k), items_[k]);
    items_.clear();
    return t;
  }

 private:
  std::vector<PyObject*> items_;
};

// A ground motion is pickled as the pair (direction, accelerations as bytes). ground_of_state
// reads the same two positions, so the two must change together.
PyObject* ground_state(const an::GroundMotion& g) {
  TupleItems t;
  t.add(to_py(static_cast<std::uint64_t>(g.direction)));
  t.add(le_bytes(std::span<const double>(g.accel)));
  return t.tuple();
}

an::GroundMotion ground_of_state(PyObject* o) {
  const std::vector<PyObject*> pair = as_tuple(o, 2);
  // Only the form is checked here. Whether the direction is below 6 and there is one acceleration
  // per row is checked in _from_bytes, which knows the row count.
  return an::GroundMotion{static_cast<std::size_t>(as_u64(pair[0])), from_le_bytes<double>(pair[1], "ground")};
}

// The state of a History: its rows (values, count, ends); where it holds
// force rows of a ground motion, that motion; where it holds the
// displacements of time_history, how the run was integrated with its
// velocities and accelerations (dt, gamma, beta, alpha, rayleigh alpha and
// beta, the two Histories, the ground motion or None).
PyObject* history_state(const HistoryObj& o) {
  // The length of the tuple says what is carried: three items for plain rows, a fourth for a
  // ground motion, a fifth for a run. The positions are those of the parameters of _from_bytes,
  // which receives the tuple as its arguments.
  const an::HistoryRows& h = o.rows;
  TupleItems t;
  t.add(le_bytes(std::span<const double>(h.values)));
  t.add(to_py(static_cast<std::uint64_t>(h.size())));
  // Rows of one length need no ends, since the row count and the number of values give them back.
  // An empty bytes object in their place is the mark of this case.
  if (h.uniform()) {
    t.add(checked(PyBytes_FromStringAndSize(nullptr, 0)));
  } else {
    // The ends are copied to 64-bit integers because size_t may be narrower on some platforms,
    // while the pickled counts are 8 bytes everywhere.
    const std::vector<std::uint64_t> e(h.ends.begin(), h.ends.end());
    t.add(le_bytes(std::span<const std::uint64_t>(e)));
  }
  if (!h.ground && !o.motion) return t.tuple();
  // Force rows of a ground motion carry it: a time history loads the
  // members' own bending with it.
  t.add(h.ground ? ground_state(*h.ground) : Py_NewRef(Py_None));
  if (!o.motion) return t.tuple();
  const an::HistoryMotion& m = *o.motion;
  TupleItems run;
  // The order dt, gamma, beta, scheme alpha, Rayleigh alpha, Rayleigh beta is repeated by the
  // `fields` array in _from_bytes. Two of the names occur twice with different meanings, so a swap
  // would load without an error.
  for (double x : {m.dt, m.scheme.gamma, m.scheme.beta, m.scheme.alpha, m.damping.alpha, m.damping.beta})
    run.add(to_py(x));
  // TupleItems releases or hands over what it is given, so the histories go in as new references
  // and this object keeps its own. Being History objects, they are pickled in turn by their own
  // __reduce__.
  run.add(Py_NewRef(o.velocities.get()));
  run.add(Py_NewRef(o.accelerations.get()));
  // This is the ground motion of the run, stored apart from the one on the rows: the rows here are
  // displacements, while h.ground belongs to force rows.
  run.add(m.ground ? ground_state(*m.ground) : Py_NewRef(Py_None));
  t.add(run.tuple());
  return t.tuple();
}

// Rebuilds the rows from untrusted sizes: `rows` and `e` may come from any bytes, so they are
// checked against the number of values before use. An empty `e` selects the form with rows of one
// length.
an::HistoryRows history_of_state(std::vector<double> values, std::uint64_t rows, const std::vector<std::uint64_t>& e) {
  an::HistoryRows h;
  h.values = std::move(values);
  const std::size_t n = h.values.size();
  if (e.empty()) {
    // Zero rows can hold no values, and testing for them first also keeps the modulo from dividing
    // by zero. With 12 values, 4 rows pass with width 3, while 5 rows leave a remainder of 2 and
    // are refused.
    if (rows == 0 ? n != 0 : n % rows != 0)
      raise_value_error("History._from_bytes: " + std::to_string(n) + " values do not fill " + std::to_string(rows) +
                        " rows of one length");
    const std::size_t width = rows == 0 ? 0 : n / rows;
    // Rows without values cost their ends alone: a count beyond memory is
    // refused as such, not as an internal failure.
    try {
      // With no values at all, every row count passes the modulo test, so `rows` can be huge.
      // Comparing it with max_size before the cast stops it from being cut to a smaller number on
      // a platform with a narrower size_t.
      if (rows > h.ends.max_size()) throw std::bad_alloc{};
      h.ends.reserve(static_cast<std::size_t>(rows));
    } catch (const std::exception&) {
      raise(PyExc_MemoryError, "History._from_bytes: no memory for the ends of " + std::to_string(rows) + " rows");
    }
    // Each entry is the end of a row, one past its last value, hence the loop from 1: four rows of
    // 3 values give 3, 6, 9, 12.
    for (std::uint64_t k = 1; k <= rows; ++k) h.ends.push_back(static_cast<std::size_t>(k) * width);
    return h;
  }
  // `e` is not empty here, so back() is valid. With 5 values in 2 rows, ends of 3 and 5 give the
  // first row values 0 to 2 and the second values 3 and 4. Two equal neighbouring ends describe an
  // empty row and are accepted; a decreasing end would give a row of negative length.
  if (!(e.size() == rows && e.back() == n && std::is_sorted(e.begin(), e.end())))
    raise_value_error("History._from_bytes: ends must hold one count a row (" + std::to_string(rows) +
                      "), never decreasing, the last the number of values (" + std::to_string(n) + ")");
  h.ends.assign(e.begin(), e.end());
  return h;
}

// h == rows for any sequence of rows (a list or tuple of lists, tuples or
// arrays): row by row, each row as the list of its values against the other's
// row read as a list, without building every row at once.
bool equals_rows(const an::HistoryRows& h, PyObject* other) {
  // A different number of rows answers "not equal" at once, without building a row. A failure to
  // get the length is an error and is raised.
  const Py_ssize_t n = PySequence_Size(other);
  if (n < 0) throw PyErrSet{};
  if (static_cast<std::size_t>(n) != h.size()) return false;
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* theirs = checked(PySequence_GetItem(other, k));
    // Python never finds a list equal to a tuple or an array, so a row that is not a list is first
    // read into one. A row that is a list is compared as it is.
    if (!PyList_Check(theirs)) {
      PyObject* row = theirs;
      // str and bytes count as sequences in Python but are not rows of numbers, so they make the
      // answer "not equal", like an item that is no sequence.
      const bool sequence = PySequence_Check(row) && !PyUnicode_Check(row) && !PyBytes_Check(row);
      theirs = sequence ? PySequence_List(row) : nullptr;
      // The original row is released before either exit below. The two exits differ: a row that is
      // no sequence means "not equal", while a null list from a real sequence means its reading
      // raised an error.
      Py_DECREF(row);
      if (!sequence) return false;
      if (!theirs) throw PyErrSet{};
    }
    PyObject* mine = nullptr;
    try {
      mine = row_list(h, static_cast<std::size_t>(k));
    } catch (...) {
      Py_DECREF(theirs);
      throw;
    }
    // The comparison has three outcomes: negative for an exception raised while comparing, 0 for
    // different, 1 for equal. Both rows are released before the outcome is examined, so no exit
    // keeps them.
    const int same = PyObject_RichCompareBool(mine, theirs, Py_EQ);
    Py_DECREF(mine);
    Py_DECREF(theirs);
    if (same < 0) throw PyErrSet{};
    if (!same) return false;
  }
  return true;
}

// Every History made in this file gets its buffer shape and strides here, from its final rows. For
// 11 rows of 6 values, shape is {11, 6} and strides {48, 8}. The rows must not change afterwards,
// because the buffer reports these numbers as they stand.
PyObject* new_history(HistoryObj h) {
  h.shape[0] = static_cast<Py_ssize_t>(h.rows.size());
  h.shape[1] = static_cast<Py_ssize_t>(h.rows.width());
  h.strides[0] = h.shape[1] * static_cast<Py_ssize_t>(sizeof(double));
  return new_object(std::move(h));
}

// For rows without a run: `motion` stays unset and both held histories stay empty. A ground motion
// on the rows is moved along with them.
PyObject* new_history(an::HistoryRows rows) { return new_history(HistoryObj{std::move(rows)}); }

// The displacements of a run, holding how it was integrated and its
// velocities and accelerations (new references, stolen).
PyObject* new_run_history(an::HistoryRows rows, an::HistoryMotion motion, PyObject* velocities,
                          PyObject* accelerations) {
  // The object is filled completely before it becomes a Python object, so a History never shows a
  // run without its velocities and accelerations. Both references are taken over; the caller
  // passes new ones.
  HistoryObj h{std::move(rows)};
  h.velocities = HeldHistory(velocities);
  h.accelerations = HeldHistory(accelerations);
  h.motion = std::move(motion);
  return new_history(std::move(h));
}

// A history argument: a History read in place, or any sequence of sequences
// of numbers, held end to end as it is read.
struct RowsArg {
  // One of two sources is in use: `in_place` when it is set, otherwise `own`. rows() chooses at
  // each call and no pointer to `own` is stored, because such a pointer would dangle once the
  // struct is moved.
  an::HistoryRows own;
  const an::HistoryRows* in_place = nullptr;
  const an::HistoryRows& rows() const { return in_place ? *in_place : own; }
};

RowsArg rows_arg(Call& c, std::size_t i) {
  RowsArg a;
  // A null raw argument means there is nothing to test, so it goes on to the general conversion.
  if (PyObject* o = c.raw(i); o && is_instance_of(o, type_of<HistoryObj>())) {
    // The pointer leads into the History passed by the caller, which the call's arguments keep
    // alive; a RowsArg must not be kept beyond the call. Reading in place also keeps the ground
    // motion attached to the rows, which a copy made value by value would lose.
    a.in_place = &c.ref<HistoryObj>(i).rows;
    return a;
  }
  c.convert(i, [&](PyObject* o) {
    // Each row appends its values and then records where it ends: [[1, 2], [3]] gives values 1, 2,
    // 3 and ends 2, 3. Rows of different lengths are accepted at this stage, and an empty row
    // repeats the previous end.
    for_each_in_sequence(o, [&](PyObject* row) {
      for_each_in_sequence(row, [&](PyObject* x) { a.own.values.push_back(as_f64(x)); });
      a.own.ends.push_back(a.own.values.size());
    });
    return 0;
  });
  return a;
}

const an::ModalResult& modal(Call& c) { return c.self<an::ModalResult>(); }

// A direction 0..5 of the ground or of a rigid motion; one the structure
// option drops moves no mass of the structure (every query along it reads
// 0), so it is refused naming those the option keeps.
std::size_t kept_direction(Call& c, std::size_t i, std::uint64_t d) {
  // The range is checked first, so that refuse_dropped and the array reads of the callers get an
  // index from 0 to 5. Slot `i` is passed on so that the refusal can name the parameter.
  unwrap(an::check_direction(d));
  refuse_dropped(c, modal(c).option, i, std::to_string(d), d, DofNaming::Index);
  return static_cast<std::size_t>(d);
}
// For methods where the direction can be converted and checked in one step. Methods with further
// arguments convert first and call kept_direction later, so that conversion errors come in
// signature order.
std::size_t direction(Call& c, std::size_t i) { return kept_direction(c, i, c.u64(i)); }

template <class F>
PyObject* per_mode(Call& c, F value) {
  // The direction is taken from slot 0 and checked once, before the list is started. `value` then
  // picks one of the six numbers of each mode, so the list has one entry per mode, in mode order.
  const std::size_t d = direction(c, 0);
  return list_of(modal(c).modes, [&](const an::ModeData& m) { return to_py(value(m, d)); });
}

PyObject* spectrum_tuple(const an::ResponseSpectrumResult& r) {
  // The order (base shear, modal base shears, displacements) is what scripts unpack, and both
  // spectrum methods return it through here.
  return to_py(std::tuple{r.base_shear, r.modal_base_shears, r.displacements});
}

PyObject* new_modal_result(an::ModalResult r) { return new_object(std::move(r)); }

// The prefixes are shared constants, so that the methods of one family report failures with the
// same words.
constexpr std::string_view kModalPrefix = "modal analysis failed: ";
constexpr std::string_view kOnStatePrefix = "on-state modal analysis failed: ";

}  // namespace

// The engine's result is itself the Python object, and the queries read it without changing it.
// Queries along a single direction go through kept_direction, which is where a direction the
// structure lacks is refused.
TAVO_CLASS(
    an::ModalResult, "ModalResult",
    "Result of a full modal analysis (`tavo.ModalResult`). A query by a direction (0..5: dx, dy, dz, rx, ry, rz) "
    "that the structure option leaves out (2, dz, of a \"plane\" model; 0, dx, of a \"grill\"), where no mass of "
    "the structure moves, raises ValueError naming the directions it keeps; the lists of directions of the "
    "select_modes_* queries pass over them.",
    method_noargs("n_modes($self)", "Number of modes held.",
                  [](Call& c) -> PyObject* { return to_py(static_cast<std::uint64_t>(modal(c).modes.size())); }),
    method_noargs("omegas($self)", "Angular frequency of every mode (rad/s), ascending.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.omega); });
                  }),
    method_noargs("frequencies($self)", "Frequency f = omega / (2 pi) of every mode (Hz), ascending.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.frequency); });
                  }),
    method_noargs("periods($self)", "Period of every mode (s); +inf for a mode without positive frequency.",
                  [](Call& c) -> PyObject* {
                    return list_of(modal(c).modes, [](const an::ModeData& m) { return to_py(m.period); });
                  }),
    method("total_mass($self, d)",
           "Mass of the structure along direction d (0..5: dx, dy, dz, then the rigid rotations about the global "
           "axes through the origin, in kg m2): r_d^T M r_d over every DOF a ground motion moves, free or held by a "
           "support, so the bars' whole mass whatever the number of bars drawing a member, plus the nodal masses "
           "on free DOFs. The share the supports take directly, which no mode holds, is part of it and of "
           "missing_mass.",
           [](Call& c) -> PyObject* { return to_py(modal(c).total_mass[direction(c, 0)]); }),
    method("participation($self, d)",
           "Participation factor phi^T M r_d of every mode in direction d (mass-normalised shapes), M r_d taken "
           "over every DOF the ground moves: the supports move with it, and the bars' mass tied to them too; "
           "the bending of a member drawn as one bar, which the ground leaves at rest, takes its mass's coupling "
           "with the bar's ends.",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.participation[d]; });
           }),
    method("effective_mass($self, d)", "Effective modal mass of every mode in direction d.",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.effective_mass[d]; });
           }),
    method("mass_ratio($self, d)", "Effective-mass ratio of every mode in direction d.",
           [](Call& c) -> PyObject* {
             return per_mode(c, [](const an::ModeData& m, std::size_t d) { return m.mass_ratio[d]; });
           }),
    method("cumulative_ratio($self, d)", "Cumulative effective-mass ratio after every mode in direction d.",
           [](Call& c) -> PyObject* {
             const std::size_t d = direction(c, 0);
             // The table has one row per mode and six columns, so this takes column d. Entry k is
             // the share reached with modes 0 to k together, not that of mode k alone.
             return list_of(modal(c).cumulative_ratio, [d](const std::array<double, 6>& row) { return to_py(row[d]); });
           }),
    method("mode_shape($self, i)",
           "Mass-normalised shape of mode i: six values per node in node creation order (dx, dy, dz, rx, ry, "
           "rz, global axes), 0 at blocked DOFs.",
           [](Call& c) -> PyObject* {
             const std::uint64_t i = c.u64(0);
             // The index is unsigned, so one comparison is enough: of 5 modes, 0 to 4 are read and
             // 5 is refused. Indices do not count from the end, unlike those of a History.
             if (i >= modal(c).modes.size()) raise_value_error("mode " + std::to_string(i) + " out of range");
             return to_py(modal(c).modes[static_cast<std::size_t>(i)].shape);
           }),
    method("select_modes_by_ratio($self, target, directions=(0, 1, 2))",
           "Number of leading modes after which any listed direction (default [0, 1, 2]) reaches the cumulative "
           "mass ratio `target`; all modes when none does.",
           [](Call& c) -> PyObject* {
             const double target = c.f64(0);
             // The list goes to the engine as converted, without kept_direction: a listed
             // direction that the structure leaves out does not raise here, as it does in the
             // queries along one direction.
             const auto dirs = c.u64_seq(1);
             return to_py(static_cast<std::uint64_t>(an::select_modes_by_ratio(modal(c), target, dirs)));
           }),
    method("select_modes_each_direction($self, target, directions=(0, 1, 2))",
           "Number of leading modes after which every listed direction that carries mass (default [0, 1, 2]) "
           "reaches `target` (EN 1998-2 4.3.3.3.1) of its total_mass; 0 when no listed direction has mass. A "
           "direction whose every DOF is held, whose mass the supports take whole and no mode can hold, is "
           "passed over.",
           [](Call& c) -> PyObject* {
             const double target = c.f64(0);
             const auto dirs = c.u64_seq(1);
             // Takes the same arguments as select_modes_by_ratio but has the stricter rule: there
             // one listed direction reaching the target is enough, here each one that carries mass
             // has to. With X reached after 3 modes and Y after 7, the first gives 3 and this one
             // 7.
             return to_py(static_cast<std::uint64_t>(an::select_modes_each_direction(modal(c), target, dirs)));
           }),
    method("select_modes_by_frequency($self, f_max)", "Number of leading modes whose frequency is at most f_max (Hz).",
           [](Call& c) -> PyObject* {
             const double f = c.f64(0);
             return to_py(static_cast<std::uint64_t>(an::select_modes_by_frequency(modal(c), f)));
           }),
    method("average_modal_damping($self, ratios, direction=0)",
           "Effective-mass-weighted mean of per-mode damping ratios in `direction` (plain mean when the modes "
           "carry no mass there; 0.0 for a direction of 6 or more). A direction the structure option leaves out is "
           "refused, as by participation.",
           [](Call& c) -> PyObject* {
             const auto ratios = c.f64_seq(0);
             const std::uint64_t d = c.u64(1);
             // Only directions 0 to 5 are checked against the structure option. A larger number
             // goes on to the engine, which answers 0.0 for it as documented, so calling
             // kept_direction without the test would turn that answer into an error.
             if (d < 6) kept_direction(c, 1, d);
             return to_py(unwrap(an::average_modal_damping(modal(c), ratios, d)));
           }),
    method("response_spectrum($self, dir, spectrum, xi=0.05, rule=\"srss\")",
           "Peak response to a ground acceleration along `dir` described by `spectrum`: (base shear, modal base "
           "shears, combined peak displacements: six per node, dx, dy, dz, rx, ry, rz, nodes in creation "
           "order, global axes). Modes are combined by \"srss\" or \"cqc\" (xi, a fraction of critical damping "
           "below 1, is read by CQC only); the residual mass (missing_mass times Sa at period 0) is left to the script.",
           [](Call& c) -> PyObject* {
             const std::uint64_t dir = c.u64(0);
             // The spectrum is used by reference from the caller's argument, which stays alive for
             // the length of the call.
             const an::Spectrum& sp = c.ref<an::Spectrum>(1);
             const double xi = c.f64(2);
             const std::string rule = c.str(3);
             // The direction is checked after the last conversion, though it is the first
             // argument: a wrong type in a later argument is reported before a direction the
             // structure lacks. The rule word is parsed after that, still ahead of the
             // computation.
             const std::size_t d = kept_direction(c, 0, dir);
             const auto parsed = unwrap(an::parse_combination_rule(rule));
             // The lambda works on locals by reference, so they have to stay in place until it
             // returns. It yields the engine's result, and a failure is raised outside it by
             // unwrap.
             auto computed = released([&] {
               return an::response_spectrum(modal(c), d, sp, xi, parsed);
             });
             return spectrum_tuple(unwrap(std::move(computed)));
           }),
    method("response_spectrum_modal_damping($self, dir, spectrum, xis, rule=\"cqc\")",
           "The same with one damping ratio per mode (EN 1998-2 4.1.3 composite modal damping), fractions of "
           "critical damping below 1. The ratios "
           "enter the CQC correlation only, in its unequal-damping form (\"srss\" does not read them): every "
           "mode's spectral acceleration is `spectrum` at its period as given, not corrected for that mode's "
           "damping, so a single mode gives the same response at any ratio. For the damping correction of the "
           "ordinates, build the spectrum for that damping (Spectrum.ec8_elastic with eta = sqrt(10 / (5 + "
           "100 xi)) >= 0.55, EN 1998-1 3.2.2.2).",
           [](Call& c) -> PyObject* {
             const std::uint64_t dir = c.u64(0);
             const an::Spectrum& sp = c.ref<an::Spectrum>(1);
             const auto xis = c.f64_seq(2);
             const std::string rule = c.str(3);
             const std::size_t d = kept_direction(c, 0, dir);
             const std::size_t modes = modal(c).modes.size();
             // Ratios are matched to modes by position, so the counts must agree: 3 modes with 2
             // ratios are refused here with both numbers in the message, before the rule is parsed
             // or anything is computed.
             if (xis.size() != modes)
               raise_value_error("xis has " + std::to_string(xis.size()) + " ratios but there are " +
                                 std::to_string(modes) + " modes");
             const auto parsed = unwrap(an::parse_combination_rule(rule));
             auto computed = released([&] {
               return an::response_spectrum_modal_damping(modal(c), d, sp, xis, parsed);
             });
             return spectrum_tuple(unwrap(std::move(computed)));
           }),
    method("missing_mass($self, dir)",
           "Mass of direction `dir` that the modes held do not capture, with the share of the bars' mass the "
           "supports take directly (never negative): times Sa at period 0 it is the residual-mode base shear.",
           [](Call& c) -> PyObject* { return to_py(an::missing_mass(modal(c), direction(c, 0))); }));

// The rows are never changed after creation. The rest of the class depends on it: the buffer can
// hand out the values without a copy, copying can return the same object, and a run can share its
// velocities with other holders.
TAVO_CLASS(
    HistoryObj, "History",
    "tavo.History: a history held as 8-byte floats, one row per time step (N + 1 rows of n values, row k at "
    "t = k dt), as Model.time_history returns its displacements, velocities and accelerations and "
    "seismic_force, harmonic_force and moving_convoy_force their force rows and bar_force_history a bar's end "
    "forces. It reads as the list of rows it "
    "holds: len(h) rows; h[k] is row k as a new list of floats (negative k from the end; a slice gives a list "
    "of rows); iterating gives the rows in order; h == other compares row by row with another History or any "
    "sequence of rows; h.tolist() gives every row as a list of lists. numpy.asarray(h) reads the (N + 1, n) "
    "float64 array in place, without a copy (read-only). Model.time_history and Model.bar_force_history take "
    "a History as it is, or any sequence of rows; the History of seismic_force also carries its "
    "accelerogram, which time_history reads for the members bending on their own. A History is read-only: "
    "copy.copy and copy.deepcopy give the History itself; it pickles at 8 bytes a value, bit for bit (a "
    "multiprocessing.Pool returns it), its accelerogram with it; the displacements of time_history carry "
    "their run (its velocities and accelerations, step, scheme and damping), which bar_force_history reads, "
    "and pickle with it.",
    method_noargs("tolist($self)", "Every row as a list of floats, in a new list: the rows as plain lists.",
                  [](Call& c) -> PyObject* {
                    // The list is new at each call, so a script may change it freely. It costs one
                    // Python float per value; indexing or the buffer avoids that for long
                    // histories.
                    return all_rows_list(c.self<HistoryObj>().rows);
                  }),
    method_noargs("__reduce__($self)",
                  "The pickled form: History._from_bytes with the values as little-endian 8-byte floats, the "
                  "row count and the row ends where rows differ in length.",
                  [](Call& c) -> PyObject* {
                    // Unpickling calls what is returned here with the state tuple as its
                    // arguments, so the static method is looked up on the class. The call gives a
                    // new reference.
                    PyObject* make = checked(PyObject_GetAttrString(
                        reinterpret_cast<PyObject*>(type_of<HistoryObj>()), "_from_bytes"));
                    PyObject* state = nullptr;
                    try {
                      state = history_state(c.self<HistoryObj>());
                    } catch (...) {
                      // `make` is not owned by any holder yet, so it has to be released by hand if
                      // building the state fails.
                      Py_DECREF(make);
                      throw;
                    }
                    // tuple_steal takes over both references, so neither is released here.
                    return tuple_steal({make, state});
                  }),
    method_noargs("__copy__($self)", "The History itself: it is read-only.",
                  [](Call& c) -> PyObject* { return Py_NewRef(c.self_object()); }),
    method("__deepcopy__($self, memo)", "The History itself: it is read-only and holds no other object.",
           [](Call& c) -> PyObject* { return Py_NewRef(c.self_object()); }),
    static_method("_from_bytes(data, rows, ends, ground=None, run=None)",
                  "A History from its pickled form (see __reduce__): `data` the values end to end as "
                  "little-endian 8-byte floats, `rows` the row count, `ends` empty bytes for rows of one "
                  "length, else the end of every row as little-endian 8-byte counts; `ground`, for the force "
                  "rows of seismic_force, (dir, accelerations as little-endian 8-byte floats, one a row); `run`, "
                  "for the displacements of time_history, (dt, gamma, beta, alpha, rayleigh alpha, rayleigh "
                  "beta, velocities, accelerations, ground or None), the velocities and accelerations two "
                  "History objects of as many rows.",
                  [](Call& c) -> PyObject* {
                    // The bytes are copied into vectors at once, in parameter order, and
                    // consistency between them is left to history_of_state, which sees the three
                    // together.
                    auto data = c.convert(0, [](PyObject* o) { return from_le_bytes<double>(o, "data"); });
                    const std::uint64_t rows = c.u64(1);
                    const auto ends = c.convert(2, [](PyObject* o) { return from_le_bytes<std::uint64_t>(o, "ends"); });
                    an::HistoryRows h = history_of_state(std::move(data), rows, ends);
                    // history_state writes None in this place when a run is carried without a
                    // ground on the rows, so None has to count as not given here.
                    if (c.given(3)) {
                      h.ground = c.convert(3, ground_of_state);
                      // Acceleration k goes with force row k, hence one per row. The direction is
                      // one of six, and checking it here keeps an index read from pickled data
                      // from reaching the engine out of range.
                      if (h.ground->direction >= 6 || h.ground->accel.size() != h.size())
                        raise_value_error("History._from_bytes: ground must hold a direction 0..5 and one "
                                          "acceleration a row (" + std::to_string(h.size()) + "), not " +
                                          std::to_string(h.ground->accel.size()) + " along " +
                                          std::to_string(h.ground->direction));
                    }
                    // Without a run the History is complete, with or without a ground motion.
                    if (!c.given(4)) return new_history(std::move(h));
                    // Exactly nine items: six numbers, two histories, and a ground motion or None.
                    // The pointers belong to the caller's tuple and are not owned here.
                    const std::vector<PyObject*> run = c.convert(4, [](PyObject* o) { return as_tuple(o, 9); });
                    an::HistoryMotion m;
                    // The array lists the destinations in the order in which history_state writes
                    // the numbers, so entry k of the tuple goes to fields[k].
                    double* fields[6] = {&m.dt, &m.scheme.gamma, &m.scheme.beta, &m.scheme.alpha, &m.damping.alpha,
                                         &m.damping.beta};
                    for (std::size_t k = 0; k < 6; ++k) *fields[k] = as_f64(run[k]);
                    // Items 6 and 7 are the velocities and accelerations. The type test has to
                    // come first in the condition, because record_of may only be applied to an
                    // object known to be a History. The row counts must match, as row k of each
                    // belongs to the same instant.
                    for (std::size_t k = 6; k < 8; ++k)
                      if (!is_instance_of(run[k], type_of<HistoryObj>()) ||
                          record_of<HistoryObj>(run[k]).rows.size() != h.size())
                        raise_value_error("History._from_bytes: run must hold the velocities and accelerations as "
                                          "two History objects of " + std::to_string(h.size()) + " rows");
                    // The place of the ground is always present in the nine items, so its absence
                    // is written as None and tested directly, not with c.given.
                    if (run[8] != Py_None) {
                      m.ground = ground_of_state(run[8]);
                      if (m.ground->direction >= 6 || m.ground->accel.size() != h.size())
                        raise_value_error("History._from_bytes: the run's ground must hold a direction 0..5 and "
                                          "one acceleration a row (" + std::to_string(h.size()) + ")");
                    }
                    // The entries of `run` are borrowed from the argument, while new_run_history
                    // takes over what it receives, so each history gets a new reference.
                    return new_run_history(std::move(h), std::move(m), Py_NewRef(run[6]), Py_NewRef(run[7]));
                  }),
    len_slot([](Call& c) -> PyObject* { return to_py(static_cast<std::uint64_t>(c.self<HistoryObj>().rows.size())); }),
    str_slot([](Call& c) -> PyObject* {
      const an::HistoryRows& h = c.self<HistoryObj>().rows;
      return to_py("History of " + std::to_string(h.size()) + " rows of " + std::to_string(h.width()) +
                   " values (h.tolist() gives them as lists)");
    }),
    item_slot([](Call& c) -> PyObject* {
      const an::HistoryRows& h = c.self<HistoryObj>().rows;
      // The key is taken raw because it may be a slice or an integer, which are handled by
      // separate branches.
      PyObject* key = c.raw(0);
      const auto n = static_cast<Py_ssize_t>(h.size());
      if (PySlice_Check(key)) {
        Py_ssize_t start = 0, stop = 0, step = 0;
        // Unpacking alone does not know the length; PySlice_AdjustIndices then clips the bounds to
        // n and returns the number of rows. On 11 rows, h[-3:] becomes start 8, step 1, count 3,
        // giving rows 8, 9 and 10. An empty slice has count 0 and gives an empty list.
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) throw PyErrSet{};
        const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        return rows_list(h, start, step, count);
      }
      // An integer too large for Py_ssize_t raises IndexError, like any other index out of range.
      // Since -1 is also a valid index, it means failure only when an exception is set.
      Py_ssize_t k = PyNumber_AsSsize_t(key, PyExc_IndexError);
      if (k == -1 && PyErr_Occurred()) throw PyErrSet{};
      // A negative index counts from the end once: with 11 rows, -1 becomes 10, while -12 becomes
      // -1 and is refused below. The IndexError is also what ends a loop that walks the indices 0,
      // 1, 2 and so on.
      if (k < 0) k += n;
      if (k < 0 || k >= n) raise(PyExc_IndexError, "History index out of range");
      return row_list(h, static_cast<std::size_t>(k));
    }),
    compare_slot([](Call& c) -> PyObject* {
      const an::HistoryRows& h = c.self<HistoryObj>().rows;
      PyObject* other = c.raw(0);
      // The second slot is Python's comparison code (Py_EQ, Py_LT and so on); this one slot serves
      // all six operators.
      const int op = static_cast<int>(c.i64(1));
      // Two histories compare as their rows do, number by number, without
      // building them; anything else as the list of rows.
      if (is_instance_of(other, type_of<HistoryObj>()) && (op == Py_EQ || op == Py_NE)) {
        const an::HistoryRows& o = record_of<HistoryObj>(other).rows;
        const bool same = h == o;
        // One expression serves both operators. Equal rows give True for == and, because op ==
        // Py_EQ is then false, False for !=; different rows give the reverse.
        return Py_NewRef(same == (op == Py_EQ) ? Py_True : Py_False);
      }
      // NotImplemented lets Python try the other operand's comparison before it settles the
      // answer, so comparing with an unrelated object does not raise from here.
      if (!is_instance_of(other, type_of<HistoryObj>()) && !PyList_Check(other) && !PyTuple_Check(other))
        return Py_NewRef(Py_NotImplemented);
      if (op == Py_EQ || op == Py_NE) {
        const bool same = equals_rows(h, other);
        return Py_NewRef(same == (op == Py_EQ) ? Py_True : Py_False);
      }
      // Ordering has no shortcut: both sides become full lists and Python compares them, element
      // by element from the first row. With a tuple on the other side, Python raises its own
      // TypeError, since lists and tuples have no order between them.
      PyObject* mine = all_rows_list(h);
      PyObject* theirs =
          is_instance_of(other, type_of<HistoryObj>()) ? all_rows_list(record_of<HistoryObj>(other).rows) : Py_NewRef(other);
      PyObject* r = PyObject_RichCompare(mine, theirs, op);
      // Both lists are released before checked looks at the result, so a comparison that raised
      // does not keep them.
      Py_DECREF(mine);
      Py_DECREF(theirs);
      return checked(r);
    }),
    buffer_slot([](PyObject* self, Py_buffer* view, int flags) {
      HistoryObj& h = record_of<HistoryObj>(self);
      // Refusals come before any field of the view is filled and before the reference is taken, so
      // a refused request leaves nothing to undo.
      if (flags & PyBUF_WRITABLE) raise(PyExc_BufferError, "a History is read-only");
      // A two-dimensional buffer has one row length, so rows of different lengths cannot be
      // described by shape and strides.
      if (!h.rows.uniform()) raise(PyExc_BufferError, "a History whose rows differ in length has no array form");
      // The consumer reads the History's own memory. The vector must therefore keep its storage
      // for the life of the object, which holds because the rows do not change after creation.
      view->buf = h.rows.values.data();
      // The view owns a reference to the History, so an array made from it keeps the values alive
      // after the script has dropped the History. Python drops this reference when the buffer is
      // released.
      view->obj = Py_NewRef(self);
      // The length is in bytes, not in values: 11 rows of 6 values give 528.
      view->len = static_cast<Py_ssize_t>(h.rows.values.size() * sizeof(double));
      view->itemsize = sizeof(double);
      view->readonly = 1;
      view->ndim = 2;
      // The format "d" (a C double) is given only on request, as the buffer protocol asks. The
      // cast is needed because the field is not const; the string itself is not to be written.
      view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
      // The flag is compared with the whole mask because buffer flags contain one another:
      // PyBUF_STRIDES includes the bit of PyBUF_ND. Testing for a nonzero result in the line below
      // would hand strides to a consumer that asked for the shape alone.
      view->shape = (flags & PyBUF_ND) == PyBUF_ND ? h.shape : nullptr;
      // The strides may be left out because the rows lie end to end: a consumer that assumes
      // ordinary row-major order computes the same positions.
      view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? h.strides : nullptr;
      view->suboffsets = nullptr;
      view->internal = nullptr;
    }));

// These methods take the model from the call and read it; results come back as new objects. Most
// follow one pattern: convert the arguments, run the engine inside `released`, then unwrap and
// build the Python result.
TAVO_EXTEND(
    "Model",
    method_noargs("modal_frequencies($self)",
                  "Angular frequencies omega (rad/s, not Hz), ascending, with the consistent bar mass alone (no "
                  "nodal masses: modal_analysis adds them and its ModalResult.frequencies() are in Hz, "
                  "omega / 2 pi). Up to 1000 unknowns (free DOFs, and those of the bars bending on their own: see "
                  "modal_analysis) every mode they resolve; beyond, the lowest modes of the sparse solver. DOFs "
                  "without mass (bars without density) have no finite frequency and give none; a model without "
                  "any mass is refused, and so is a structure free to move as a rigid body or with a mechanism inside "
                  "it (as in modal_analysis).",
                  [](Call& c) -> PyObject* {
                    // The result is kept in a local and unwrapped afterwards, so that an engine
                    // failure becomes a Python exception outside `released`.
                    auto computed = released([&] { return an::modal_frequencies(c.self<PyModel>().model); });
                    return to_py(unwrap(std::move(computed), kModalPrefix));
                  }),
    method("modal_analysis($self, nodal_masses=())",
           "Natural modes with the consistent bar mass plus lumped nodal masses [(node, [mx, my, mz, Ix, Iy, "
           "Iz])] in global axes (also at a node whose support is turned by rot_alpha). DOFs without mass (the "
           "rotations of a model whose mass is lumped on the translations, bars of no or negligible density) "
           "have no finite frequency and give no mode, so fewer modes come back where fewer exist; no mass on "
           "any free DOF is refused, and so is a negative nodal mass or inertia, by node, term and value (a "
           "block with a negative term or a direction of negative mass too), and a mass that would make the "
           "total mass of a rigid-body motion infinite. The same nodal masses go to time_history, "
           "seismic_force and hslm_resonance_sweep. A bar released at an "
           "end turns there on its own and bends between its ends as its member does: its released rotations "
           "and its member's bending in each plane of its releases (its own elastic field and ten to forty modes "
           "vanishing at its ends) are unknowns of the eigenproblem, with their "
           "share of the bar's mass; so is the bending of every bar, released or not, whose own first "
           "frequency (clamped at its ends) lies within about 30 times the highest frequency kept, so a member "
           "drawn as one bar vibrates at its own bending frequencies. So do a bar's stretching and twist (twelve "
           "to twenty modes each) where its own first axial or torsional frequency lies within about 14 times "
           "the highest frequency kept, or a bed acts along it: a rod drawn as one bar vibrates at its own axial "
           "frequencies. On the sparse path a bar further from its own bending "
           "frequencies stays on its end values and its member's bending is condensed into each mode at that "
           "mode's frequency: the frequency, the shape's scale and the participations are the member's, so a "
           "member cut fine vibrates as drawn in a few bars, to parts in 1e9 (the lowest modes of one cut into "
           "hundreds of bars keep the rounding of their stiffness, parts in 1e8). Up "
           "to 1000 unknowns (free DOFs and those) the dense solver keeps every mode whose omega^2 lies below 0.9 of "
           "the third own one (clamped at its ends) of each bar bending on its own, and of the fourth of each "
           "bar stretching or twisting on its own, past which one bar no "
           "longer resolves its member; beyond, the sparse "
           "shift-invert "
           "solver keeps the lowest modes: at least 24, then the fewest with which every translational "
           "direction with mass reaches 90 % of its total_mass (EN 1998-1 4.3.3.3.1) or the last mode reaches 33 Hz "
           "(rigid range, carried by missing_mass), at most 200. The modes of a repeated frequency (within "
           "parts in a million) come on the basis the global directions fix: the first takes their whole share "
           "of X, the next what is left of Y, then Z, RX, RY, RZ (shares of the ground's inertia M r, as the "
           "participations take it). Returns a ModalResult. A structure with a "
           "part free to move as a rigid body, or a mechanism inside it (hinges that let a part fold, a node "
           "whose every bar is released about one axis), is refused (ValueError naming a node and DOF of the "
           "motion, as Model.solve names it) rather than given a mode at 0 Hz.",
           [](Call& c) -> PyObject* {
             // The masses are converted to plain records first, so the lambda has no Python list
             // to read. The default empty tuple gives an empty list, which leaves the bars' own
             // mass.
             const auto masses = c.seq(0, nodal_mass);
             auto computed = released([&] { return an::modal_analysis(c.self<PyModel>().model, masses); });
             return new_modal_result(unwrap(std::move(computed), kModalPrefix));
           }),
    method("modal_analysis_full($self, nodal_blocks=())",
           "Natural modes with the consistent bar mass plus full 6x6 nodal mass blocks [(node, 6 rows of 6)] "
           "(MASSE, MASSE SUP, eccentric masses) in global axes. Returns a ModalResult; refusals as in "
           "modal_analysis.",
           [](Call& c) -> PyObject* {
             // Differs from modal_analysis in the form of the nodal masses alone; both return the
             // same class and report failures with the same prefix. To combine lumped masses and
             // blocks in one analysis, modal_analysis_on_state takes the two lists.
             const auto blocks = c.seq(0, nodal_block);
             auto computed = released([&] { return an::modal_analysis_full(c.self<PyModel>().model, blocks); });
             return new_modal_result(unwrap(std::move(computed), kModalPrefix));
           }),
    method("modal_frequencies_on_state($self, tangent)",
           "Angular frequencies (rad/s), ascending, about a saved tangent state: K_eff = K_T - KG(N_state) on "
           "the structure the state lived on, with its consistent bar mass. Compression lowers them; beyond the "
           "state's buckling load the first ones are 0.",
           [](Call& c) -> PyObject* {
             // The tangent state is read in place from the argument. The model is passed with it,
             // and the engine gets both.
             const TangentState& t = c.ref<TangentState>(0);
             auto computed = released([&] { return an::modal_frequencies_on_state(c.self<PyModel>().model, t); });
             return to_py(unwrap(std::move(computed), kOnStatePrefix));
           }),
    method("modal_analysis_on_state($self, tangent, nodal_masses=(), nodal_blocks=())",
           "Natural modes about a saved tangent state (K_eff = K_T - KG(N_state), the consistent bar mass of "
           "the structure the state lived on) plus lumped nodal masses [(node, [mx, my, mz, Ix, Iy, Iz])] and "
           "full 6x6 nodal blocks [(node, 6 rows of 6)] on that structure's nodes, in global axes as in "
           "modal_analysis; modes of a state beyond its buckling load have omega 0 and an infinite period. "
           "Returns a ModalResult.",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             // Both kinds of nodal mass are read together from slots 1 and 2, and either may be
             // left empty.
             const auto masses = nodal_masses_of(c, 1, 2);
             auto computed = released([&] {
               return an::modal_analysis_on_state(c.self<PyModel>().model, t, masses.view());
             });
             return new_modal_result(unwrap(std::move(computed), kOnStatePrefix));
           }),
    method("time_history($self, dt, force, u0=None, v0=None, rayleigh=(0.0, 0.0), scheme=\"average\", alpha=0.0, "
           "nodal_masses=(), nodal_blocks=())",
           "Integrates M u'' + C u' + K u = F(t) on the free DOFs at the constant step dt. M is the bars' "
           "consistent mass plus the lumped nodal masses [(node, [mx, my, mz, Ix, Iy, Iz])] and the full 6x6 "
           "nodal blocks [(node, 6 rows of 6)], in global axes as modal_analysis and modal_analysis_full take "
           "them: pass the same ones as to seismic_force. `force` is the "
           "free-DOF load of every step (nsteps + 1 rows); u0 and v0 None start from rest; rayleigh = (alpha, beta) "
           "gives C = alpha M + beta K. Schemes: \"average\" (gamma 1/2, beta 1/4), \"linear\" (1/2, 1/6; "
           "refused beyond its stability limit), \"hht\" ((1 - 2 alpha)/2, (1 - alpha)^2/4, alpha in [-1/3, "
           "0]). M may be only semi-definite: DOFs without mass (a node between two massless stubs, the "
           "rotations of a model whose mass is lumped on the translations) follow the loads statically and start "
           "without acceleration; \"linear\" is refused then, no finite frequency bounding its step. With "
           "\"average\" and \"hht\" a bar released at an end, and a member whose own first frequency the "
           "step can follow, bend between their ends on their own as in modal_analysis, and stretch and twist "
           "there where the step follows their own axial and torsional frequencies: those unknowns start at "
           "rest, and the History of seismic_force, passed as it is, loads them with their share of the ground's "
           "inertia, M r taken over every DOF as for the nodes; rows given otherwise (lists, arrays, rows of "
           "several histories combined) load the nodes alone. \"linear\" integrates the nodes alone. A History "
           "of seismic_force that loads neither a free DOF nor a bar's own unknown of the run (a direction held "
           "at every node whose bars' own frequencies lie past the step's reach, or in \"linear\") is refused "
           "from rest: the supports take it all. A model without any mass, or with a negative one, is refused. Returns (displacements, velocities, "
           "accelerations, energy): three History objects of nsteps + 1 "
           "rows of free-DOF values, held as 8-byte floats (a row reads as a list; h.tolist() gives the lists, "
           "numpy.asarray(h) the array in place), and the list of the nsteps + 1 energies; the displacements "
           "carry the run (the other two, dt, the scheme, the damping, the ground motion of the force rows), "
           "from which bar_force_history gives the members' dynamic end forces. The columns of a row, "
           "of `force` and of what is returned, are the free DOFs: node by node in the order the nodes were added, "
           "within a node dx, dy, dz, rx, ry, rz, leaving out the DOFs the structure option drops (a \"plane\" "
           "model keeps dx, dy, rz, a \"grill\" dz, rx, ry), those a rigid or unilateral support holds and the "
           "joint rotations no bar holds (pinned joints: no column); at a "
           "node whose support is turned by rot_alpha they are the free components along the support's own axes. "
           "A DOF on a spring or without mass keeps its column. Build `force` with "
           "seismic_force, harmonic_force or moving_convoy_force (a History, read as it is) or give any sequence "
           "of rows. A structure free to move as a rigid body or with a "
           "mechanism inside it is refused (ValueError naming a node and DOF of the motion, as Model.solve "
           "names it) rather than integrated as a drift.",
           [](Call& c) -> PyObject* {
             const double dt = c.f64(0);
             // A History given as `force` is read where it lies, so the ground motion attached by
             // seismic_force reaches the integrator. Rows given as lists are copied and carry
             // none.
             const RowsArg force = rows_arg(c, 1);
             // None becomes an empty vector, which stands for a start from rest; no vector of
             // zeros is built, as its length would be the number of free DOFs, unknown at this
             // point.
             const auto u0 = c.empty(2) ? std::vector<double>{} : c.f64_seq(2);
             const auto v0 = c.empty(3) ? std::vector<double>{} : c.f64_seq(3);
             const auto ray = rayleigh_of(c, 4);
             const std::string scheme = c.str(5);
             const double alpha = c.f64(6);
             const auto masses = nodal_masses_of(c, 7, 8);
             // The scheme is parsed after the last conversion, so type errors come first. An
             // unknown word or a bad alpha is raised here without the "time history failed"
             // prefix, which belongs to the run itself.
             const auto sch = unwrap(an::parse_integration_scheme(scheme, alpha));
             auto computed = released([&] {
               return an::time_integrate(c.self<PyModel>().model, dt, force.rows(), u0, v0, ray, sch, masses.view());
             });
             // The result is not const because its parts are moved out below. The histories can be
             // large, and moving hands over their storage without a copy.
             auto h = unwrap(std::move(computed), "time history failed: ");
             // The displacements hold the velocities and accelerations with
             // how the run went: bar_force_history reads them from it.
             TupleItems out;
             PyObject* v = new_history(std::move(h.velocities));
             // The new object is put under an owner at once, so it is released if making the
             // accelerations fails.
             HeldHistory held_v(v);
             PyObject* a = new_history(std::move(h.accelerations));
             HeldHistory held_a(a);
             // The velocities end up with two owners, the displacement history and the returned
             // tuple. Made with one reference held by held_v, they get a second here and a third
             // with the next add; held_v then releases its own on return, which leaves two. The
             // accelerations go the same way.
             out.add(new_run_history(std::move(h.displacements), std::move(h.motion), Py_NewRef(v), Py_NewRef(a)));
             out.add(Py_NewRef(v));
             out.add(Py_NewRef(a));
             // The energies are a plain list of floats and not a History, with one number per time
             // step.
             out.add(to_py(h.energy));
             return out.tuple();
           }),
    method("moving_convoy_force($self, path, axles, segments, speed, comp, r0, dt, nsteps)",
           "Force history of a convoy (Fascicule 61 or EN) crossing the deck path [(node, s)] (ascending s) at "
           "constant speed along DOF `comp` (0..5, 2 vertical): axles [(offset, load)] and uniformly loaded "
           "blocks [(start, length, total)], reference at r0 + speed dt n, the loads in the model's force unit "
           "(a model in N multiplies the kN of hslm_a by 1e3). The reference is the pattern's offset 0, which "
           "the library patterns (hslm_a, hslm_b, lm71_pattern, mc120, ...) put at the rear with every axle "
           "ahead of it: r0 = 0 on a path from s = 0 puts the whole train on the deck at the first instant, a "
           "load applied at once. To let it enter the deck as hslm_resonance_sweep does, start at r0 = (first "
           "station's s) - (largest offset or block end), and run until the rear has passed the last station "
           "(nsteps = (deck length + train length) / (speed dt)). Pass negative loads for a downward "
           "convoy when comp is 2 and +z points up. The moving-load path behind the HSLM resonance sweeps; feed "
           "the result (a History, columns in time_history's order) to time_history.",
           [](Call& c) -> PyObject* {
             // The pattern is put together from two separate arguments. Either can be empty, so a
             // train may consist of axles alone or of blocks alone.
             const auto path = c.seq(0, path_entry);
             traffic::ConvoyPattern pattern;
             pattern.axles = c.seq(1, axle);
             pattern.segments = c.seq(2, segment);
             const double speed = c.f64(3);
             // The component goes to the engine as converted; no check against the structure
             // option is made here, unlike the direction queries of ModalResult.
             const std::uint64_t comp = c.u64(4);
             const double r0 = c.f64(5);
             const double dt = c.f64(6);
             const std::uint64_t nsteps = c.u64(7);
             auto computed = released([&] {
               return an::moving_convoy_force_history(c.self<PyModel>().model, path, pattern, speed, comp, r0, dt,
                                                      nsteps);
             });
             // The rows are wrapped as a History so that time_history can read them in place. They
             // have no run attached.
             return new_history(unwrap(std::move(computed), "moving convoy force failed: "));
           }),
    method("hslm_resonance_sweep($self, path, axles, segments, comp, privileged_free_dof, speeds, rayleigh=(0.0, 0.0), "
           "scheme=\"average\", alpha=0.0, r0=None, nsteps_per_crossing=1000, nodal_masses=(), nodal_blocks=())",
           "Dynamic resonance sweep of a railway deck under a high-speed train: for each speed (m/s) the train "
           "crosses the deck path and the peak absolute displacement of free DOF `privileged_free_dof` is kept. "
           "The pattern reference starts at `r0`, by default where the foremost axle or block end stands on the "
           "first station (the train enters the deck), and travels the path length plus the pattern's length. "
           "The loads are applied as given, in the model's force unit: hslm_a(k) gives its axles in kN "
           "(EN 1991-2), so a model in N takes [(x, 1e3 * p) for x, p in axles] and a model in kN (kN, t, m) "
           "takes them as they are; negated for a downward train when comp is 2 and +z points up. "
           "`privileged_free_dof` is a column of time_history's rows (its help gives their order). The peak sits "
           "near the critical speed v = D f0 (coach length D, EN 1991-2 6.4.6.4 and Annex F); the railway "
           "damping of EN 1991-2 6.4.6.3.1 Table 6.6 is the caller's rayleigh pair. The deck's mass is the bars' "
           "consistent mass plus nodal_masses and nodal_blocks, as in time_history, and with \"average\" and "
           "\"hht\" the members whose own first frequency each speed's step can follow bend between their ends "
           "on their own as there. Returns [(speed, peak)]. "
           "A deck free to move as a rigid body or with a mechanism inside it is refused as by time_history.",
           [](Call& c) -> PyObject* {
             const auto path = c.seq(0, path_entry);
             traffic::ConvoyPattern pattern;
             pattern.axles = c.seq(1, axle);
             pattern.segments = c.seq(2, segment);
             const std::uint64_t comp = c.u64(3);
             // This is a position among the free DOFs, the column of a time_history row, and not a
             // node number. It shifts when supports or the structure option change the set of free
             // DOFs.
             const std::uint64_t watch = c.u64(4);
             const auto speeds = c.f64_seq(5);
             const auto ray = rayleigh_of(c, 6);
             const std::string scheme = c.str(7);
             const double alpha = c.f64(8);
             // The start stays optional up to the engine, which then derives it from the path and
             // the pattern. A default of 0.0 in the signature could not be told apart from a
             // caller who wants to start at 0.
             const std::optional<double> r0 = c.opt_f64(9);
             // The count is per crossing, so the time step differs from speed to speed: a faster
             // train covers the same distance in the same number of shorter steps.
             const std::uint64_t steps = c.u64(10);
             const auto masses = nodal_masses_of(c, 11, 12);
             const auto sch = unwrap(an::parse_integration_scheme(scheme, alpha));
             // One engine call covers the whole list of speeds, so a failure at any of them raises
             // and no partial list is returned.
             auto computed = released([&] {
               return an::hslm_resonance_sweep_dynamic(c.self<PyModel>().model, path, pattern, comp, watch, speeds, ray,
                                                       sch, r0, steps, masses.view());
             });
             return to_py(unwrap(std::move(computed), "HSLM resonance sweep failed: "));
           }),
    method("bar_force_history($self, u, bar)",
           "Local end forces of bar `bar` at every row of a displacement history, the actions of its nodes on "
           "it: [N, Ty, Tz, Mx, My, Mz] at the origin then at the extremity (N, N.m). Along the displacements "
           "time_history returned (the first element, a History that carries its run: velocities, "
           "accelerations, step, scheme, damping and the ground motion of seismic_force's rows), the "
           "member's: the elastic forces of its whole field, its consistent inertia at the absolute "
           "acceleration, its share of the Rayleigh damping, and the released rotations and own motions the "
           "run moved between its ends, moved again with its scheme from the ends' motion; with \"hht\" the "
           "elastic and damping forces and the ground's acceleration weighted as the scheme weighs the loads, "
           "so that the bars' forces balance every node; with \"linear\" the inertia of the bar's end values "
           "alone. Along any other rows (lists, arrays, another History), the elastic forces f_local = "
           "Ke_local (R u_global_12) Model.solve recovers for the same node displacements (releases condensed, "
           "rigid offsets carried to the bar's ends, a Winkler bed's share included), no inertia guessed. A "
           "row holds either the model's free DOFs (at a node with a turned support, components in its frame) "
           "or six values a node in node order (a mode_shape, global axes; an imposed displacement at a "
           "blocked DOF is read too); a row of any other length raises ValueError naming both lengths. Returns "
           "a History: one row of the 12 end forces a row of `u` (8 bytes a value), read as that list of rows.",
           [](Call& c) -> PyObject* {
             const RowsArg u = rows_arg(c, 0);
             // The bar is converted after the rows, following the signature, so a bad row is
             // reported before a bad bar number.
             const std::uint64_t bar = c.u64(1);
             // The displacements of time_history carry the rest of the run.
             std::optional<an::HistoryKinematics> run;
             // The argument is looked at a second time because RowsArg gives access to the rows
             // alone, while the run is stored beside them in the History object.
             if (PyObject* o = c.raw(0); o && is_instance_of(o, type_of<HistoryObj>())) {
               const HistoryObj& h = record_of<HistoryObj>(o);
               // The presence of `motion` selects the dynamic forces. A History without it, such
               // as the velocities themselves or a force history, is treated like plain lists and
               // gets the elastic forces. The pointers lead into histories owned by the argument,
               // so they hold for the length of this call.
               if (h.motion)
                 run = an::HistoryKinematics{&record_of<HistoryObj>(h.velocities.get()).rows,
                                             &record_of<HistoryObj>(h.accelerations.get()).rows, *h.motion};
             }
             auto computed = released([&] {
               // A null pointer tells the engine that there is no run. `run` lives in this
               // function, outside the lambda, so its address stays valid while the engine reads
               // it.
               return an::bar_force_history(c.self<PyModel>().model, u.rows(), bar, run ? &*run : nullptr);
             });
             return new_history(unwrap(std::move(computed), "bar force history failed: "));
           }),
    method("seismic_force($self, dir, accel, nodal_masses=(), nodal_blocks=())",
           "Force history F_n = -(M r_dir) a_g(t_n) of a ground accelerogram `accel` (m/s2) in global direction "
           "`dir` (0..5), M the bars' consistent mass plus the nodal masses and blocks as in time_history, M r_dir "
           "taken over every DOF the ground moves (the supports move with it, and the bars' mass tied to them "
           "loads the free DOFs), one row per sample (columns in time_history's order), as a History that "
           "carries the accelerogram along with its rows; feed it to time_history as it is, with the same nodal "
           "masses, and the members bending between their ends on their own there take their share of the "
           "same M r. Along a direction held at every node the rows are zero: the nodes go with the ground, and "
           "only the bars' mass between them, stretching or bending on its own in the history, lags behind. A "
           "model in which no mass moves along `dir` (no mass on any free DOF and none in a bar that could move "
           "between its ends) is refused, and so is a `dir` the structure option drops.",
           [](Call& c) -> PyObject* {
             const std::uint64_t dir = c.u64(0);
             // One acceleration per time step, starting at t = 0. No step length is asked for: the
             // rows do not depend on it, and dt is first given to time_history.
             const auto accel = c.f64_seq(1);
             const auto masses = nodal_masses_of(c, 2, 3);
             auto computed = released([&] {
               return an::seismic_force_history(c.self<PyModel>().model, dir, accel, masses.view());
             });
             // The rows are moved whole into the History, so the accelerogram carried with them
             // stays attached and can be read later by time_history and by pickling.
             return new_history(unwrap(std::move(computed), "seismic force failed: "));
           }),
    method("harmonic_force($self, node, comp, amplitude, omega, dt, nsteps)",
           "Force history F(t) = amplitude sin(omega t) along global DOF `comp` of `node` (at a node whose "
           "support is turned, shared among the support frame's free DOFs, as a nodal force is), nsteps + 1 "
           "samples at dt, as a History whose columns are the free DOFs in time_history's order; feed it to "
           "time_history. A `comp` the structure option drops is refused.",
           [](Call& c) -> PyObject* {
             const std::uint64_t node = c.u64(0);
             const std::uint64_t comp = c.u64(1);
             const double amplitude = c.f64(2);
             // This is an angular frequency in rad/s, as ModalResult.omegas gives it; a value in
             // Hz has to be multiplied by 2 pi. At t = 0 the sine is zero, so the first row
             // carries no load.
             const double omega = c.f64(3);
             const double dt = c.f64(4);
             // The result has nsteps + 1 rows, for the instants 0 to nsteps dt: 100 steps of 0.01
             // s give 101 rows and end at 1 s. time_history should be run with the same dt, as the
             // rows do not carry it.
             const std::uint64_t nsteps = c.u64(5);
             auto computed = released([&] {
               return an::harmonic_force_history(c.self<PyModel>().model, node, comp, amplitude, omega, dt, nsteps);
             });
             return new_history(unwrap(std::move(computed), "harmonic force failed: "));
           }));

}  // namespace tavo::py
