/*
 * Reads typed values from a document's event list by recursive descent. A reader here takes its
 * event with next and does its work inside at, so a refusal leaves carrying the path and mark of
 * the innermost node. An alias is followed by calling the same reader again with a temporary
 * cursor set on the anchored event, while the caller's cursor already stands past the alias.
 * Expansions made this way draw on one budget shared by the whole Reader. Nodes of free shape go
 * through any_from, which also builds a canonical text by which mapping keys are compared.
 */
#include "deck/yaml_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

namespace tavo::deck {

namespace {
// What a refused value should have been, in the deck manual's words.
constexpr std::string_view kExpectedInteger = "an integer";
constexpr std::string_view kExpectedCount = "an integer, 0 or more";
constexpr std::string_view kExpectedNumber = "a number";
constexpr std::string_view kExpectedKey = "a key (a plain word such as `id`)";
}  // namespace

// Advances the cursor that all contexts of this level share. Events taken in an alias context are
// charged here, so following readers need not count them.
const Event& Reader::next(Ctx& c) {
  if (*c.pos >= doc_.events.size()) throw_at_end();
  const Event& e = doc_.events[(*c.pos)++];
  if (c.in_alias) charge();
  return e;
}

// Charges nothing: an event looked at here is counted when next takes it, so peeking repeatedly
// does not use up the budget.
const Event& Reader::peek(const Ctx& c) const {
  if (*c.pos >= doc_.events.size()) throw_at_end();
  return doc_.events[*c.pos];
}

// Running past the last event means parsing stopped there: its reason is the refusal.
void Reader::throw_at_end() const {
  if (doc_.error) throw *doc_.error;
  YamlError e;
  e.kind = YamlError::Kind::EndOfStream;
  throw e;
}

// The count runs for the life of the Reader and is not reset between reads. A document of 10
// events has a budget of 1000, so the 1001st charge is refused.
void Reader::charge() {
  if (++spent_ > budget_) {
    YamlError e;
    e.kind = YamlError::Kind::RepetitionLimit;
    throw e;
  }
}

// The returned context points at the caller's target, which must outlive it. Path and remaining
// depth are copied, so a refusal names the place of the alias but the position of the anchored
// node, and nesting goes on counting through aliases.
Ctx Reader::jump(const Ctx& c, std::size_t* target) {
  charge();
  Ctx j = c;
  j.pos = target;
  j.in_alias = true;
  return j;
}

std::string path_text(const PathStep& p) {
  using K = PathStep::Kind;
  // The root's own text is left out before a key, giving "nodes" rather than "..nodes". The path
  // nodes, 2, x is built from the innermost step outwards as "nodes[2].x"; an index right under
  // the root gives ".[2]".
  const bool under_root = p.parent && p.parent->kind == K::Root;
  switch (p.kind) {
    case K::Root: return ".";
    case K::Index: return path_text(*p.parent) + "[" + std::to_string(p.index) + "]";
    case K::Key: return under_root ? std::string(p.key) : path_text(*p.parent) + "." + std::string(p.key);
    case K::UnknownKey: return under_root ? std::string("?") : path_text(*p.parent) + ".?";
  }
  return ".";
}

// The first stamp stays, so outer nodes passed during unwinding change nothing. The path has to be
// written out now, because its steps live in stack frames that the unwinding is about to destroy.
// Kinds other than Message pass through untouched.
void Reader::stamp(YamlError& e, const Ctx& c, Mark m) {
  if (e.kind != YamlError::Kind::Message || e.positioned) return;
  e.positioned = true;
  e.root = c.path->kind == PathStep::Kind::Root;
  if (!e.root) e.path = path_text(*c.path);
  e.mark = m;
}

YamlError Reader::recursion_limit(Mark m) {
  YamlError e;
  e.kind = YamlError::Kind::RecursionLimit;
  e.mark = m;
  return e;
}

YamlError Reader::invalid_type(const Event& ev, std::string_view expected) const {
  std::string found;
  switch (ev.kind) {
    case EventKind::Scalar: found = unexpected_text(resolve_scalar(doc_, ev, false)); break;
    case EventKind::SequenceStart: found = "sequence"; break;
    case EventKind::MappingStart: found = "map"; break;
    // An end, alias or void event has no type to name, so the refusal becomes EndOfStream, which
    // stamp leaves without a path.
    default: {
      YamlError e;
      e.kind = YamlError::Kind::EndOfStream;
      return e;
    }
  }
  return YamlError::message("invalid type: " + found + ", expected " + std::string(expected));
}

YamlError Reader::invalid_length(std::size_t found, const std::string& expected) {
  return YamlError::message("invalid length " + std::to_string(found) + ", expected " + expected);
}

// Numbers read from plain scalars; a block literal only when it carries the
// number's explicit core tag.
bool Reader::plain_or_tagged_literal(const Event& ev, std::string_view tag) const {
  // A plain scalar passes here whatever its tag, and the number parser then decides. Quoted text
  // does not pass, so "5" in quotes is refused as a number.
  if (ev.style == ScalarStyle::Plain) return true;
  return ev.style == ScalarStyle::Literal && ev.has_tag && doc_.tag(ev) == tag;
}

// This is the value of `key:` with nothing after it. A quoted empty string has another style and
// does not count.
bool Reader::is_empty_value(const Event& ev) const {
  return ev.kind == EventKind::Scalar && ev.style == ScalarStyle::Plain && ev.value_len == 0;
}

std::int64_t Reader::read_i64(Ctx& c) {
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> std::int64_t {
    if (ev.kind == EventKind::Alias) {
      // A local cursor lets the anchored node be read while c stays just past the alias, ready for
      // the next sibling.
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_i64(j);
    }
    if (ev.kind == EventKind::Scalar && plain_or_tagged_literal(ev, kTagInt))
      if (auto v = parse_i64(doc_.value(ev))) return *v;
    throw invalid_type(ev, kExpectedInteger);
  });
}

std::uint64_t Reader::read_u64(Ctx& c) {
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> std::uint64_t {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_u64(j);
    }
    if (ev.kind == EventKind::Scalar && plain_or_tagged_literal(ev, kTagInt))
      if (auto v = parse_u64(doc_.value(ev))) return *v;
    throw invalid_type(ev, kExpectedCount);
  });
}

double Reader::read_f64(Ctx& c) {
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> double {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_f64(j);
    }
    if (ev.kind == EventKind::Scalar && plain_or_tagged_literal(ev, kTagFloat))
      if (auto v = parse_f64(doc_.value(ev))) return *v;
    throw invalid_type(ev, kExpectedNumber);
  });
}

std::string Reader::read_text(Ctx& c) {
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> std::string {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_text(j);
    }
    // Scalars of any style or tag count as text: a plain 12 gives "12" and an empty value gives
    // "".
    if (ev.kind == EventKind::Scalar) return std::string(doc_.value(ev));
    throw invalid_type(ev, "a string");
  });
}

// Returns the position of the key in `keys`; read_fields uses it both as the index of the field
// and as its bit in the set of keys seen.
std::size_t Reader::read_key(Ctx& c, std::string_view display_name, std::span<const std::string_view> keys) {
  const Event& ev = next(c);
  return at(c, ev.mark, [&]() -> std::size_t {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_key(j, display_name, keys);
    }
    if (ev.kind != EventKind::Scalar) throw invalid_type(ev, kExpectedKey);
    std::string_view key = doc_.value(ev);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return i;
    std::string msg = "unknown field `" + std::string(key) + "`, expected one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) msg += ", ";
      msg += '`';
      msg += keys[i];
      msg += '`';
    }
    throw YamlError::message(std::move(msg));
  });
}

// The cursor must stand at the start of a node, not on an end event. A scalar or alias leaves
// depth at 0 and stops after one event; for [a, [b]] the depth goes 1, 1, 2, 2, 1, 0.
void Reader::skip_node(Ctx& c) {
  int depth = 0;
  do {
    const Event& ev = next(c);
    if (ev.kind == EventKind::SequenceStart || ev.kind == EventKind::MappingStart) ++depth;
    if (ev.kind == EventKind::SequenceEnd || ev.kind == EventKind::MappingEnd) --depth;
  } while (depth > 0);
}

// Surplus items are counted to the end so that the refusal gives the real length: five items where
// three were wanted reads "invalid length 5, expected sequence of 3 elements". A surplus alias
// counts as one item and is not expanded.
void Reader::end_sequence(Ctx& c, std::size_t len) {
  std::size_t total = len;
  while (peek(c).kind != EventKind::SequenceEnd) {
    skip_node(c);
    ++total;
  }
  next(c);
  if (total != len)
    throw invalid_length(total, "sequence of " + std::to_string(len) + (len == 1 ? " element" : " elements"));
}

NodeForm Reader::read_node(Ctx& c) { return read_any(c, false).form; }

bool Reader::skip_empty_sequence(Ctx& c) {
  const Event& ev = peek(c);
  // Works on an index instead of moving the cursor, so that returning false leaves the node, or
  // its alias, unread.
  std::size_t at = *c.pos;
  if (ev.kind == EventKind::Alias) at = ev.target;
  if (at + 1 >= doc_.events.size() || doc_.events[at].kind != EventKind::SequenceStart ||
      doc_.events[at + 1].kind != EventKind::SequenceEnd)
    return false;
  if (ev.kind == EventKind::Alias) {
    next(c);
    charge();  // the alias and the two events read through it
    charge();
    charge();
  } else {
    next(c);
    next(c);
  }
  return true;
}

Reader::AnyInfo Reader::read_any(Ctx& c, bool want_canon) {
  const Event& ev = next(c);
  return any_from(c, ev, want_canon, false);
}

namespace {

// The length in front keeps joined texts unambiguous: "ab" becomes "2:ab", and a string holding
// brackets or digits cannot pass for the structure around it.
std::string sized(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

std::string float_canon(double f) {
  // One NaN, and 0.0 equal to -0.0, as mapping keys compare.
  if (std::isnan(f)) return "fnan;";
  if (f == 0) return "f0;";
  // The bit pattern tells apart values that rounded decimal text might merge. The "f" prefix keeps
  // a float 1.0 distinct from the integer 1, written "u1;".
  return "f" + std::to_string(std::bit_cast<std::uint64_t>(f)) + ";";
}

}  // namespace

// A node kept whole: every kind accepted, tags kept, but its scalars must
// still fit their core tags, its mappings may not repeat a key, and it counts
// nesting levels and alias expansions like any other node.
Reader::AnyInfo Reader::any_from(Ctx& c, const Event& ev, bool want_canon, bool tagged_already) {
  return at(c, ev.mark, [&]() -> AnyInfo {
    if (ev.kind == EventKind::Alias) {
      std::size_t p = ev.target;
      Ctx j = jump(c, &p);
      return read_any(j, want_canon);
    }
    // The node is read a second time from the same event with tagged_already set, which keeps this
    // branch from being entered again without end.
    if (!tagged_already && ev.has_tag && (ev.kind == EventKind::Scalar || ev.kind == EventKind::SequenceStart ||
                                          ev.kind == EventKind::MappingStart)) {
      std::string_view tag = doc_.tag(ev);
      if (!tag.empty() && tag[0] == '!') {
        // A user tag: the node is a tagged value whatever it holds.
        AnyInfo inner = any_from(c, ev, want_canon, true);
        // The form stays Other, so a null or empty list under a user tag is not reported as Null
        // or EmptySequence. For !local the canonical text starts with "t5:local", which makes it
        // differ from the same node untagged.
        AnyInfo out;
        if (want_canon) {
          std::string_view name = tag.size() > 1 ? tag.substr(1) : tag;
          if (!name.empty() && name[0] == '!') name.remove_prefix(1);
          out.canon = "t" + sized(name) + inner.canon;
        }
        out.dup_text = "in YAML map";
        return out;
      }
    }
    AnyInfo out;
    switch (ev.kind) {
      case EventKind::Scalar: {
        ScalarValue v = resolve_scalar(doc_, ev, tagged_already);
        using K = ScalarValue::Kind;
        switch (v.kind) {
          case K::Unit:
            out.form = NodeForm::Null;
            out.canon = "n";
            out.dup_text = "with null key";
            break;
          case K::Bool:
            out.canon = v.b ? "b1" : "b0";
            out.dup_text = std::string("with key `") + (v.b ? "true" : "false") + "`";
            break;
          case K::U64:
            out.canon = "u" + std::to_string(v.u) + ";";
            out.dup_text = "with key " + std::to_string(v.u);
            break;
          case K::I64:
            // A non-negative value takes the "u" prefix of the unsigned case, so the same number
            // compares equal whichever kind it resolved to; -5 gives "i-5;".
            out.canon = (v.i < 0 ? "i" : "u") + std::to_string(v.i) + ";";
            out.dup_text = "with key " + std::to_string(v.i);
            break;
          case K::U128:
          case K::I128:
            // The generic value holds 64-bit integers only.
            throw YamlError::message("invalid type: " + unexpected_text(v) + ", expected any YAML value");
          case K::F64:
            out.canon = float_canon(v.f);
            out.dup_text = "with key " + number_key_text(v.f);
            break;
          case K::Str:
            out.canon = "s" + sized(v.s);
            out.dup_text = "with key " + fmt::debug_str(v.s);
            break;
        }
        return out;
      }
      case EventKind::SequenceStart: {
        std::size_t n = 0;
        // Items can be joined without separators because their canonical texts mark their own
        // ends: [1, a] gives "[u1;s1:a]".
        if (want_canon) out.canon = "[";
        level(c, ev.mark, [&] {
          while (peek(c).kind != EventKind::SequenceEnd) {
            PathStep step = index_step(n++);
            Ctx ic = child(c, step);
            AnyInfo item = read_any(ic, want_canon);
            if (want_canon) out.canon += item.canon;
          }
        });
        next(c);
        if (want_canon) out.canon += "]";
        out.form = n == 0 ? NodeForm::EmptySequence : NodeForm::Other;
        out.dup_text = "in YAML map";
        return out;
      }
      case EventKind::MappingStart: {
        std::set<std::string> keys;
        std::vector<std::string> entries;
        level(c, ev.mark, [&] {
          while (peek(c).kind != EventKind::MappingEnd) {
            // The step is taken before the key is read, since afterwards the cursor stands on the
            // value.
            PathStep step = key_step(peek(c));
            // Keys need their canonical text even when the caller wants none, as duplicates are
            // found by it. The key is read with the mapping's own path, and the value with the
            // path of its key.
            AnyInfo key = read_any(c, true);
            if (!keys.insert(key.canon).second) throw YamlError::message("duplicate entry " + key.dup_text);
            Ctx vc = child(c, step);
            AnyInfo value = read_any(vc, want_canon);
            if (want_canon) entries.push_back(key.canon + "=" + value.canon);
          }
        });
        next(c);
        if (want_canon) {
          // Mappings compare as sets of entries, whatever their order.
          std::sort(entries.begin(), entries.end());
          out.canon = "{";
          // The entry a: 1 is "s1:a=u1;", 8 characters long, so {a: 1} becomes "{8:s1:a=u1;}".
          for (auto& e : entries) out.canon += sized(e);
          out.canon += "}";
        }
        out.form = keys.empty() ? NodeForm::EmptyMapping : NodeForm::Other;
        out.dup_text = "in YAML map";
        return out;
      }
      // A stream without any document gives this event, which reads as null.
      case EventKind::Void:
        out.form = NodeForm::Null;
        out.canon = "n";
        out.dup_text = "with null key";
        return out;
      default:
        throw invalid_type(ev, "any YAML value");
    }
  });
}

}  // namespace tavo::deck
