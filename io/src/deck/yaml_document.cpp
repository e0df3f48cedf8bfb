/*
 * Turns the first document of a YAML text into a flat list of events and puts YAML errors into
 * words. YamlStream pulls events from libyaml one at a time, copies scalar and tag text into one
 * pool, and resolves each alias to the index of the event it names. A failure is stored in the
 * document beside the events gathered so far, not thrown. has_further_document goes on with the
 * same parser, so it must be called after first_document, and both stop at the shared `finished`
 * flag.
 */
#include "deck/yaml_document.hpp"

#include <yaml.h>

#include <unordered_map>

namespace tavo::deck {

std::string position_suffix(Mark m) {
  if (m.at_origin()) return {};
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

std::string YamlError::display() const {
  switch (kind) {
    case Kind::Syntax: return text;
    case Kind::Message: {
      std::string s;
      // At the root there is no key to name, so the path is left out. A message without a position
      // gets neither path nor suffix.
      if (positioned && !root) s = path + ": ";
      s += text;
      if (positioned) s += position_suffix(mark);
      return s;
    }
    case Kind::RecursionLimit: return "recursion limit exceeded" + position_suffix(mark);
    case Kind::UnknownAnchor: return "unknown anchor" + position_suffix(mark);
    case Kind::RepetitionLimit: return "repetition limit exceeded";
    case Kind::MoreThanOneDocument:
      return "a deck is one YAML document, and text follows the end of the first one: remove what follows it (a `---` line starts another document)";
    case Kind::EndOfStream: return "the text ended inside a value";
  }
  return text;
}

namespace {

Mark mark_of(const yaml_mark_t& m) { return {m.line, m.column}; }

// libyaml's own refusal: its problem with where it was found, then the
// construct it was reading ("while parsing a flow sequence") and where that began.
YamlError syntax_error(const yaml_parser_t& p) {
  // libyaml may leave the problem text null, and building a string from a null pointer is
  // undefined, hence the fallback.
  std::string s = p.problem ? p.problem : "libyaml parser failed but there is no error";
  Mark pm = mark_of(p.problem_mark);
  if (!pm.at_origin())
    s += position_suffix(pm);
  else if (p.problem_offset != 0)
    s += " at position " + std::to_string(p.problem_offset);
  if (p.context) {
    s += ", ";
    s += p.context;
    Mark cm = mark_of(p.context_mark);
    // The start of the construct is added only when it differs from the place of the problem, so
    // the same position is not printed twice.
    if (!cm.at_origin() && (cm.line != pm.line || cm.column != pm.column)) s += position_suffix(cm);
  }
  YamlError e;
  e.kind = YamlError::Kind::Syntax;
  e.text = std::move(s);
  return e;
}

ScalarStyle style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

// Owns one libyaml event until the next one is pulled.
struct EventHolder {
  yaml_event_t ev{};
  // Guards the delete: it is set only after a successful parse and cleared on reset, so an event
  // is released once and an unfilled one not at all.
  bool live = false;
  void reset() {
    if (live) yaml_event_delete(&ev);
    live = false;
  }
  ~EventHolder() { reset(); }
};

}  // namespace

struct YamlStream::Impl {
  yaml_parser_t parser{};
  bool finished = false;  // stream end produced or parsing failed
  int documents = 0;
  EventHolder holder;

  // Pulls the next event; false on a syntax error (the error is returned in `err`).
  bool pull(YamlError& err) {
    // This frees the text of the previous event, so pointers into it end here. Whatever must last
    // has to be copied before the next pull.
    holder.reset();
    if (!yaml_parser_parse(&parser, &holder.ev)) {
      err = syntax_error(parser);
      finished = true;
      return false;
    }
    holder.live = true;
    return true;
  }
};

YamlStream::YamlStream(std::string_view text) : impl_(new Impl) {
  yaml_parser_initialize(&impl_->parser);
  // libyaml keeps this pointer and does not copy the input, so the text must outlive the stream.
  yaml_parser_set_input_string(&impl_->parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

YamlStream::~YamlStream() {
  impl_->holder.reset();
  yaml_parser_delete(&impl_->parser);
  delete impl_;
}

Document YamlStream::first_document() {
  Document doc;
  Impl& s = *impl_;
  ++s.documents;
  std::unordered_map<std::string, std::size_t> anchors;  // a redefined anchor names its latest node
  int depth = 0;

  auto add_text = [&doc](const unsigned char* p, std::size_t n, std::size_t& at, std::size_t& len) {
    // Offsets are stored instead of pointers because the pool may move as it grows. Adding "abc"
    // to a pool of 10 bytes gives at = 10 and len = 3.
    at = doc.pool.size();
    len = n;
    doc.pool.append(reinterpret_cast<const char*>(p), n);
  };
  auto add_tag = [&](const yaml_char_t* tag, Event& e) {
    if (!tag) return;
    e.has_tag = true;
    add_text(tag, std::char_traits<char>::length(reinterpret_cast<const char*>(tag)), e.tag_at, e.tag_len);
  };
  auto anchor = [&](const yaml_char_t* name) {
    // The current size is the index the node's event will get when it is pushed below, so this
    // must run before the push.
    if (name) anchors[reinterpret_cast<const char*>(name)] = doc.events.size();
  };

  while (!s.finished) {
    YamlError err;
    if (!s.pull(err)) {
      doc.error = std::move(err);
      return doc;
    }
    const yaml_event_t& y = s.holder.ev;
    Event e;
    e.mark = mark_of(y.start_mark);
    switch (y.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
      case YAML_NO_EVENT:
        // These events carry no node, so they skip the push at the end of the loop.
        continue;
      case YAML_STREAM_END_EVENT:
        s.finished = true;
        if (doc.events.empty()) doc.events.push_back(e);  // no document: one empty node
        return doc;
      case YAML_DOCUMENT_END_EVENT:
        // `finished` stays false, which lets has_further_document go on pulling from here.
        return doc;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(y.data.alias.anchor));
        // An anchor is known from the start of its node, so in `&a [*a]` the alias finds the list
        // that contains it. Code that follows targets must be ready for such loops.
        if (it == anchors.end()) {
          YamlError u;
          u.kind = YamlError::Kind::UnknownAnchor;
          u.mark = e.mark;
          doc.error = std::move(u);
          return doc;
        }
        e.kind = EventKind::Alias;
        e.target = it->second;
        break;
      }
      case YAML_SCALAR_EVENT:
        e.kind = EventKind::Scalar;
        e.style = style_of(y.data.scalar.style);
        add_text(y.data.scalar.value, y.data.scalar.length, e.value_at, e.value_len);
        add_tag(y.data.scalar.tag, e);
        anchor(y.data.scalar.anchor);
        break;
      case YAML_SEQUENCE_START_EVENT:
        e.kind = EventKind::SequenceStart;
        add_tag(y.data.sequence_start.tag, e);
        anchor(y.data.sequence_start.anchor);
        ++depth;
        break;
      case YAML_MAPPING_START_EVENT:
        e.kind = EventKind::MappingStart;
        add_tag(y.data.mapping_start.tag, e);
        anchor(y.data.mapping_start.anchor);
        ++depth;
        break;
      case YAML_SEQUENCE_END_EVENT:
        e.kind = EventKind::SequenceEnd;
        --depth;
        break;
      case YAML_MAPPING_END_EVENT:
        e.kind = EventKind::MappingEnd;
        --depth;
        break;
    }
    doc.events.push_back(e);
    if (depth > kMaxDepth) {
      // No reader descends this far, and libyaml's own stacks would grow with
      // every further level of a hostile text: stop here. A reader meets this
      // node before anything after it and refuses it the same way.
      YamlError r;
      r.kind = YamlError::Kind::RecursionLimit;
      r.mark = e.mark;
      doc.error = std::move(r);
      s.finished = true;
      return doc;
    }
  }
  return doc;
}

bool YamlStream::has_further_document() {
  Impl& s = *impl_;
  while (!s.finished) {
    YamlError err;
    if (!s.pull(err)) return true;  // text that fails to parse is still more than one document
    // After the end of the first document one event decides: the end of the stream means nothing
    // follows, and any event that opens another document means more does.
    switch (s.holder.ev.type) {
      case YAML_STREAM_END_EVENT:
        s.finished = true;
        return false;
      case YAML_NO_EVENT:
        s.finished = true;
        return false;
      default:
        return true;
    }
  }
  return false;
}

}  // namespace tavo::deck
