#pragma once
// Typed reading of one YAML document into plain records. The program gives,
// per record, its display name and its ordered keys with a reader and a
// required flag; this layer gives the YAML rules: how each value kind reads
// a node, where a refusal points (path and position) and what it says.
//
// Reading is a recursive descent over the document's events. The first
// refusal is thrown as a YamlError and unwinds to the caller of the root
// read; on the way out, each node that a refusal without a position passes
// through stamps its own path and position on it, so the innermost node wins.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deck/yaml_document.hpp"
#include "deck/yaml_scalar.hpp"
#include "tavo/model/text/format_debug.hpp"

namespace tavo::deck {

// One step of the path from the root to a node: a list index or a record
// key. Steps live on the reader's stack and are written out only when a
// refusal needs them ("nodes[2].x").
struct PathStep {
  enum class Kind { Root, Index, Key, UnknownKey } kind = Kind::Root;
  const PathStep* parent = nullptr;
  std::size_t index = 0;
  std::string_view key;  // a scalar of the document
};
std::string path_text(const PathStep& p);

// Where the reader is: the shared cursor into the event list, the path of the
// node about to be read, the nesting levels still allowed, and whether the
// node was reached through an alias (its events then count as expansions).
struct Ctx {
  std::size_t* pos = nullptr;
  const PathStep* path = nullptr;
  int depth = kMaxDepth;
  bool in_alias = false;
};

class Reader;

template <class Rec>
struct FieldDecl {
  std::string_view key;
  bool required;
  void (*read)(Reader&, Ctx&, Rec&);
};

template <class Rec>
struct RecordDecl {
  std::string_view display_name;  // what a node of another kind is refused for: "a node: a mapping such as ..."
  std::span<const FieldDecl<Rec>> fields;
};

// What the generic node kept whole turned out to be, as far as its reader
// needs to know.
enum class NodeForm { Null, EmptySequence, EmptyMapping, Other };

class Reader {
 public:
  // Alias expansions (each alias plus every event read through it) may not
  // exceed this many times the document's own events: an alias bomb is
  // refused in time linear in the text.
  static constexpr std::size_t kExpansionFactor = 100;

  explicit Reader(const Document& doc) : doc_(doc), budget_(kExpansionFactor * doc.events.size()) {}

  Ctx root_ctx(std::size_t* pos) const {
    Ctx c;
    c.pos = pos;
    c.path = &root_step_;
    return c;
  }

  // Value kinds.
  std::int64_t read_i64(Ctx& c);
  std::uint64_t read_u64(Ctx& c);
  double read_f64(Ctx& c);
  std::string read_text(Ctx& c);
  NodeForm read_node(Ctx& c);  // any node, kept whole only as its form

  // Absent on a plain null (~, null, Null, NULL), an empty value or !!null;
  // otherwise the inner kind reads the node.
  template <class F>
  auto read_optional(Ctx& c, F&& inner) -> std::optional<decltype(inner(c))>;

  // A sequence read item by item; an empty value is an empty list.
  template <class F>
  void read_list(Ctx& c, F&& item);

  // A sequence of exactly N numbers.
  template <std::size_t N>
  std::array<double, N> read_array(Ctx& c);

  template <class Rec>
  void read_record(Ctx& c, const RecordDecl<Rec>& d, Rec& rec);

  // A text (as read_text) that `judge` then weighs: a refusal it throws as a
  // YamlError message points at the value, with its path and position.
  template <class F>
  std::string read_text_judged(Ctx& c, F&& judge);

  // Consumes an empty sequence (reached directly or through an alias) and
  // says so; any other node is left to be read.
  bool skip_empty_sequence(Ctx& c);

  // Where the node about to be read starts (an alias: where the alias is).
  Mark mark_of_next(const Ctx& c) const { return peek(c).mark; }

 private:
  struct AnyInfo {
    NodeForm form = NodeForm::Other;
    std::string canon;      // identity of the node as a mapping key
    std::string dup_text;   // how a duplicate of it as a key is named
  };

  const Event& next(Ctx& c);
  const Event& peek(const Ctx& c) const;
  Ctx jump(const Ctx& c, std::size_t* target);
  void charge();
  [[noreturn]] void throw_at_end() const;

  // A context one step below c; `step` must outlive the reading of the child.
  static Ctx child(const Ctx& c, PathStep& step) {
    step.parent = c.path;
    Ctx k = c;
    k.path = &step;
    return k;
  }
  static PathStep index_step(std::size_t i) { return {PathStep::Kind::Index, nullptr, i, {}}; }
  // The key of the entry about to be read: its text when it is a scalar.
  PathStep key_step(const Event& key) const {
    if (key.kind == EventKind::Scalar) return {PathStep::Kind::Key, nullptr, 0, doc_.value(key)};
    return {PathStep::Kind::UnknownKey, nullptr, 0, {}};
  }
  static void stamp(YamlError& e, const Ctx& c, Mark m);

  // Runs f; a refusal without a position leaving it takes (c, m).
  template <class F>
  decltype(auto) at(const Ctx& c, Mark m, F&& f) {
    try {
      return f();
    } catch (YamlError& e) {
      stamp(e, c, m);
      throw;
    }
  }
  // Runs f one nesting level deeper.
  template <class F>
  void level(Ctx& c, Mark m, F&& f) {
    if (c.depth == 0) throw recursion_limit(m);
    --c.depth;
    f();
    ++c.depth;
  }
  static YamlError recursion_limit(Mark m);

  YamlError invalid_type(const Event& ev, std::string_view expected) const;
  static YamlError invalid_length(std::size_t found, const std::string& expected);
  bool plain_or_tagged_literal(const Event& ev, std::string_view tag) const;
  bool is_empty_value(const Event& ev) const;

  // Skips one node without following aliases (surplus items of a fixed list).
  void skip_node(Ctx& c);
  // Consumes the sequence's end after `len` items were taken; refuses surplus items.
  void end_sequence(Ctx& c, std::size_t len);

  AnyInfo read_any(Ctx& c, bool want_canon);
  AnyInfo any_from(Ctx& c, const Event& ev, bool want_canon, bool tagged_already);

  std::size_t read_key(Ctx& c, std::string_view display_name, std::span<const std::string_view> keys);

  template <class Rec>
  void read_fields(Ctx& c, const RecordDecl<Rec>& d, Rec& rec, bool has_entries);

  const Document& doc_;
  PathStep root_step_;
  std::size_t budget_;
  std::size_t spent_ = 0;
};

// ---------------------------------------------------------------- templates

template <class F>
auto Reader::read_optional(Ctx& c, F&& inner) -> std::optional<decltype(inner(c))> {
  const Event& ev = peek(c);
  if (ev.kind == EventKind::Alias) {
    next(c);
    std::size_t p = ev.target;
    Ctx j = jump(c, &p);
    return read_optional(j, std::forward<F>(inner));
  }
  bool some = true;
  if (ev.kind == EventKind::Scalar && ev.style == ScalarStyle::Plain) {
    std::string_view v = doc_.value(ev);
    if (ev.has_tag) {
      if (doc_.tag(ev) == kTagNull) {
        if (!is_null_word(v)) {
          YamlError e = YamlError::message("invalid value: string " + fmt::debug_str(v) + ", expected null");
          stamp(e, c, ev.mark);
          throw e;
        }
        some = false;
      }
    } else {
      some = !v.empty() && !is_null_word(v);
    }
  } else if (ev.kind == EventKind::Void) {
    some = false;
  }
  if (!some) {
    next(c);
    return std::nullopt;
  }
  return inner(c);
}

template <class F>
void Reader::read_list(Ctx& c, F&& item) {
  const Event& ev = next(c);
  at(c, ev.mark, [&] {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      read_list(j, item);
      return;
    }
    if (ev.kind == EventKind::SequenceStart) {
      std::size_t n = 0;
      level(c, ev.mark, [&] {
        while (peek(c).kind != EventKind::SequenceEnd) {
          PathStep step = index_step(n++);
          Ctx ic = child(c, step);
          item(ic);
        }
      });
      end_sequence(c, n);
      return;
    }
    if (is_empty_value(ev)) return;
    throw invalid_type(ev, "a sequence");
  });
}

template <std::size_t N>
std::array<double, N> Reader::read_array(Ctx& c) {
  const std::string expected = "an array of length " + std::to_string(N);
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> std::array<double, N> {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_array<N>(j);
    }
    if (ev.kind == EventKind::SequenceStart) {
      std::array<double, N> out{};
      level(c, ev.mark, [&] {
        for (std::size_t i = 0; i < N; ++i) {
          if (peek(c).kind == EventKind::SequenceEnd) throw invalid_length(i, expected);
          PathStep step = index_step(i);
          Ctx ic = child(c, step);
          out[i] = read_f64(ic);
        }
      });
      end_sequence(c, N);
      return out;
    }
    if (is_empty_value(ev)) throw invalid_length(0, expected);
    throw invalid_type(ev, expected);
  });
}

template <class Rec>
void Reader::read_record(Ctx& c, const RecordDecl<Rec>& d, Rec& rec) {
  const Event& ev = next(c);
  at(c, ev.mark, [&] {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      read_record(j, d, rec);
      return;
    }
    // A record that keeps where it starts (for refusals made once it is
    // read whole) takes the mark of its mapping, through any alias.
    if constexpr (requires { rec.start = ev.mark; }) rec.start = ev.mark;
    if (ev.kind == EventKind::MappingStart) {
      level(c, ev.mark, [&] { read_fields(c, d, rec, true); });
      next(c);  // the mapping's end
      return;
    }
    // An empty value (or a document without any node) is a mapping without keys.
    if (ev.kind == EventKind::Void || is_empty_value(ev)) {
      read_fields(c, d, rec, false);
      return;
    }
    throw invalid_type(ev, d.display_name);
  });
}

template <class F>
std::string Reader::read_text_judged(Ctx& c, F&& judge) {
  const Mark m = peek(c).mark;
  std::string text = read_text(c);
  at(c, m, [&] { judge(text); });
  return text;
}

template <class Rec>
void Reader::read_fields(Ctx& c, const RecordDecl<Rec>& d, Rec& rec, bool has_entries) {
  std::array<std::string_view, 64> keys{};
  for (std::size_t i = 0; i < d.fields.size(); ++i) keys[i] = d.fields[i].key;
  std::span<const std::string_view> key_list(keys.data(), d.fields.size());
  std::uint64_t seen = 0;
  if (has_entries) {
    while (peek(c).kind != EventKind::MappingEnd) {
      PathStep step = key_step(peek(c));
      const Mark key_at = peek(c).mark;
      std::size_t f = read_key(c, d.display_name, key_list);
      if (seen >> f & 1u) throw YamlError::message("duplicate field `" + std::string(d.fields[f].key) + "`");
      seen |= std::uint64_t(1) << f;
      Ctx vc = child(c, step);
      if constexpr (requires { rec.given; }) rec.given.push_back({d.fields[f].key, key_at, peek(vc).mark});
      d.fields[f].read(*this, vc, rec);
    }
  }
  for (std::size_t f = 0; f < d.fields.size(); ++f)
    if (d.fields[f].required && !(seen >> f & 1u))
      throw YamlError::message("missing field `" + std::string(d.fields[f].key) + "`");
}

}  // namespace tavo::deck
