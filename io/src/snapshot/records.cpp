// The records of the snapshot document, read and printed from their field
// tables: each prints as an object with every key in table order, and reads
// from an object (keys found by name, in any order) or from an array (values
// in table order), with the defaults of the keys that may be left out.
#include <cstdint>

#include "fields.hpp"
#include "json.hpp"

namespace tavo::snapshot {

namespace {

using fields::IsArray;
using fields::IsOptional;
using fields::IsVector;
using fields::Presence;
using fields::Record;
using fields::Table;
using json::Cursor;
using json::FieldRule;
using json::RecordShape;
using json::Status;
using json::Writer;

// A member that is a key of version 3: present once read, written with its
// empty value when not given.
template <class F>
constexpr bool version3(const F& f) {
  return f.presence == Presence::Version3;
}

// The shape is built on the first call for each record type and then kept, so the returned
// reference stays valid for the rest of the program. The reader holds only views into it.
template <Record R>
const RecordShape& shape_of() {
  static_assert(fields::well_formed<R>());
  static constexpr auto rules = std::apply(
      [](const auto&... f) {
        // The two flags are filled by position: the key may be absent from an object, and the
        // array may end before it. Required gives false for both; Optional, Given and Version3
        // give true for both.
        return std::array<FieldRule, sizeof...(f)>{FieldRule{
            f.key, f.presence != Presence::Required,
            f.presence == Presence::Optional || f.presence == Presence::Given || version3(f)}...};
      },
      Table<R>::fields);
  static const std::string name(Table<R>::name);
  static const std::string array_name = name + " (an array of " + std::to_string(rules.size()) + " values)";
  // RecordShape keeps views of both strings and a span over the rules, so all three must be static
  // and set up before it. Five fields under the name "a case state" give "a case state (an array
  // of 5 values)".
  static const RecordShape shape{name, array_name, rules};
  return shape;
}

// ---------------------------------------------------------------- reading

template <class T>
Status read_value(Cursor& c, T& v);

template <Record R>
Status read_field(Cursor& c, R& r, std::size_t i) {
  Status st = Unit{};
  std::size_t k = 0;
  // Members differ in type, so a run-time index cannot pick one directly. The walk visits the
  // whole table and k lets only entry i read; the others return at once.
  fields::each_field<R>([&](const auto& f) {
    if (k++ != i) return;
    auto& m = r.*(f.member);
    if constexpr (IsOptional<std::remove_cvref_t<decltype(m)>>::value)
      if (version3(f)) {
        // The member is given a value before reading, and the read goes to the inner type. A null
        // therefore reaches that type's reader instead of meaning none.
        st = read_value(c, m.emplace());
        return;
      }
    st = read_value(c, m);
  });
  return st;
}

template <class T>
Status read_value(Cursor& c, T& v) {
  if constexpr (std::is_same_v<T, double>) {
    return c.read_f64(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return c.read_bool(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return c.read_i64(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return c.read_u64(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return c.read_u32(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return c.read_string(v);
  } else if constexpr (IsArray<T>::value) {
    static const std::string expected = "an array of length " + std::to_string(std::tuple_size_v<T>);
    return c.read_fixed(v.size(), expected, [&](std::size_t i) { return read_value(c, v[i]); });
  } else if constexpr (IsVector<T>::value) {
    // The list replaces whatever the member held before, including a default, rather than adding
    // to it.
    v.clear();
    return c.read_list([&]() -> Status { return read_value(c, v.emplace_back()); });
  } else if constexpr (IsOptional<T>::value) {  // null for none
    bool is_null = false;
    // The value is read into x first, so a refused read leaves v as it was.
    typename T::value_type x{};
    if (auto r = c.read_optional(is_null, [&] { return read_value(c, x); }); !r) return r;
    if (is_null)
      v.reset();
    else
      v = std::move(x);
    return Unit{};
  } else {
    static_assert(Record<T>);
    // A field that the input leaves out gets no call, so it keeps the value v already held.
    return c.read_record(shape_of<T>(), [&](std::size_t i) { return read_field(c, v, i); });
  }
}

// ---------------------------------------------------------------- writing

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.str(v);
  } else if constexpr (IsArray<T>::value || IsVector<T>::value) {
    w.begin_array();
    for (const auto& x : v) write_value(w, x);
    w.end_array();
  } else if constexpr (IsOptional<T>::value) {  // null for none
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else {
    static_assert(Record<T>);
    w.begin_object();
    fields::each_field<T>([&](const auto& f) {
      const auto& m = v.*(f.member);
      using M = std::remove_cvref_t<decltype(m)>;
      // A Given field that holds its default gets no key. The reader accepts the gap, because
      // shape_of marks such a field as optional.
      if (f.presence == Presence::Given && fields::holds_default(m)) return;
      w.key(f.key);
      if constexpr (IsOptional<M>::value)
        if (version3(f)) {
          // An unset member prints the empty value of its inner type, such as zero for a number,
          // so it comes back set after a round trip.
          if (m)
            write_value(w, *m);
          else
            write_value(w, typename M::value_type{});
          return;
        }
      write_value(w, m);
    });
    w.end_object();
  }
}

}  // namespace

std::string print_snapshot_record(const PhasingSnapshotRecord& d) {
  Writer w;
  write_value(w, d);
  return w.take();
}

Result<PhasingSnapshotRecord, std::string> parse_snapshot_record(std::string_view text) {
  Cursor c(text);
  PhasingSnapshotRecord d;
  auto r = read_value(c, d);
  // Trailing text is checked only after the record itself was accepted, so the first refusal is
  // the one described.
  if (r) r = c.end_of_document();
  if (!r) return fail(c.describe(r.error()));
  return d;
}

}  // namespace tavo::snapshot
