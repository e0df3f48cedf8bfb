#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "deck/deck_records.hpp"
#include "tavo/io/deck.hpp"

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

Result<Model, IoError> load_deck(std::string_view text) {
  TAVO_TRY(deck::ModelDto dto, deck::parse_deck(text));
  return deck::lower_deck(std::move(dto));
}

Result<Model, IoError> load_deck_file(const std::string& path) {
  TAVO_TRY(std::string text, read_text_file(path));
  return load_deck(text);
}

}  // namespace tavo
