#pragma once
// One YAML document as the flat list of its parse events, with every alias
// resolved to the index of the event its anchor names. Readers walk the list
// with a cursor; an alias makes them read the anchored node again in place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::deck {

// 0-based position of an event's first character.
struct Mark {
  std::size_t line = 0, column = 0;
  bool at_origin() const { return line == 0 && column == 0; }
};

// " at line L column C" (1-based), or nothing at the very start of the text.
std::string position_suffix(Mark m);

// A refusal of the YAML layer, composed as the user reads it.
struct YamlError {
  enum class Kind { Message, Syntax, RecursionLimit, RepetitionLimit, UnknownAnchor, MoreThanOneDocument, EndOfStream };
  Kind kind = Kind::Message;
  std::string text;         // Message: the message; Syntax: the whole text
  bool positioned = false;  // Message: path and mark attached
  bool root = true;         // the path is the root record's (not written)
  std::string path;
  Mark mark;

  static YamlError message(std::string text) {
    YamlError e;
    e.text = std::move(text);
    return e;
  }
  std::string display() const;
};

enum class EventKind : std::uint8_t { Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd, Alias, Void };
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Event {
  EventKind kind = EventKind::Void;
  ScalarStyle style = ScalarStyle::Plain;
  bool has_tag = false;
  Mark mark;
  std::size_t value_at = 0, value_len = 0;  // scalar text, in the document's text pool
  std::size_t tag_at = 0, tag_len = 0;      // resolved tag ("tag:yaml.org,2002:int", "!local")
  std::size_t target = 0;                   // alias: index of the anchored event
};

struct Document {
  std::vector<Event> events;
  std::string pool;                 // scalar values and tags, back to back
  std::optional<YamlError> error;   // where parsing stopped, if it did

  std::string_view value(const Event& e) const { return {pool.data() + e.value_at, e.value_len}; }
  std::string_view tag(const Event& e) const { return {pool.data() + e.tag_at, e.tag_len}; }
};

// Deepest nesting of mappings and sequences any reader descends into.
inline constexpr int kMaxDepth = 128;

// Parses the YAML stream of `text` document by document. The text must stay
// alive as long as the stream.
class YamlStream {
 public:
  explicit YamlStream(std::string_view text);
  ~YamlStream();
  YamlStream(const YamlStream&) = delete;
  YamlStream& operator=(const YamlStream&) = delete;

  // The first document. A stream without any document gives one Void event at
  // the stream's end. A syntax error, an unknown anchor or nesting deeper than
  // any reader may go ends the events early with `error` set.
  Document first_document();
  // After first_document: whether anything but the end of the stream follows
  // (another document, or text that fails to parse as one).
  bool has_further_document();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tavo::deck
