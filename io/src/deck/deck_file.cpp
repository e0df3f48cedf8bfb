#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "deck/deck_records.hpp"
#include "tavo/io/deck.hpp"
#include "tavo/model/validate.hpp"

namespace tavo {

namespace {

Failure<IoError> read_failure(std::string text) { return fail(IoError{io_error::ReadFailure{std::move(text)}}); }

Failure<IoError> os_failure(const std::string& path, int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return read_failure(path + ": " + text + " (os error " + std::to_string(err) + ")");
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xE0 && c1 < 0xA0) return false;  // overlong
      if (c == 0xED && c1 > 0x9F) return false;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xF0 && c1 < 0x90) return false;  // overlong
      if (c == 0xF4 && c1 > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string, IoError> read_text_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return read_failure("file name contained an unexpected NUL byte");
  // Only a regular file has an end: a device (/dev/zero) would be read until
  // memory runs out and a pipe can block the caller for ever. Checked before
  // opening (opening a pipe already blocks) and again on what was opened. A
  // directory keeps its own refusal from the read.
  const auto not_regular = [&] { return read_failure(path + ": not a regular file"); };
  const auto readable = [](const struct stat& s) { return S_ISREG(s.st_mode) || S_ISDIR(s.st_mode); };
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return os_failure(path, errno);
  if (!readable(st)) return not_regular();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_failure(path, errno);
  if (::fstat(fd, &st) != 0 || !readable(st)) {
    ::close(fd);
    return not_regular();
  }
  std::string text;
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_failure(path, err);
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!valid_utf8(text)) return read_failure("stream did not contain valid UTF-8");
  return text;
}

Result<Deck, IoError> read_deck(std::string_view text) {
  TAVO_TRY(deck::ModelRecord rec, deck::parse_deck(text));
  Deck out;
  TAVO_TRY(out.model, deck::lower_deck(std::move(rec), out.places));
  return out;
}

Result<Deck, IoError> read_deck_file(const std::string& path) {
  TAVO_TRY(std::string text, read_text_file(path));
  return read_deck(text);
}

Result<Model, IoError> load_deck(std::string_view text) {
  TAVO_TRY(Deck d, read_deck(text));
  return std::move(d.model);
}

Result<Model, IoError> load_deck_file(const std::string& path) {
  TAVO_TRY(Deck d, read_deck_file(path));
  return std::move(d.model);
}

std::string deck_load_key(std::string_view kind, std::string_view station, std::size_t dof) {
  // A deck writes a distributed force as fx, fy, fz and the stations of a
  // varying one as lists: a linear load's ends w1, w2, a parabolic one's
  // w1, wmid, w2. Its other keys are the script's.
  static const char* const xyz[3] = {"x", "y", "z"};
  if (kind == "bar_uniform") return std::string("f") + xyz[dof % 3];
  if (kind == "bar_linear" || kind == "bar_parabolic") {
    const std::string list = station == "m" ? "wmid" : station == "2" || (kind == "bar_parabolic" && station == "1")
                                                           ? "w2"
                                                           : "w1";
    return list + "[" + std::to_string(dof % 3) + "]";
  }
  return script_load_key(kind, station, dof);
}

std::string deck_error_text(const DeckPlaces& places, const PlacedModelError& e) {
  std::string text = to_string(e.error);
  if (!e.place) return text;
  using L = ModelPlace::List;
  const ModelPlace& p = *e.place;
  const std::pair<const char*, const std::vector<DeckPlaces::At>*> lists[] = {
      {"materials", &places.materials}, {"sections", &places.sections}, {"nodes", &places.nodes},
      {"bars", &places.bars},           {"supports", &places.supports}, {"cable_elements", &places.cables},
      {"load_cases", &places.load_cases}};
  static_assert(static_cast<int>(L::LoadCase) == 6, "one deck list per model list, in the same order");
  const auto& [name, marks] = lists[static_cast<std::size_t>(p.list)];
  if (p.index >= marks->size()) return text;
  std::string path = std::string(name) + "[" + std::to_string(p.index) + "]";
  DeckPlaces::At at = (*marks)[p.index];
  if (p.list == L::LoadCase && p.load && p.index < places.loads.size() && *p.load < places.loads[p.index].size()) {
    path += ".loads[" + std::to_string(*p.load) + "]";
    at = places.loads[p.index][*p.load];
  }
  return path + ": " + text + deck::position_suffix(deck::Mark{at.line, at.column});
}

}  // namespace tavo
