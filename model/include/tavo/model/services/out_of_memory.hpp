// Memory running out while a part of the analysis is built: the caller is
// told what was being built and for which element, not only that memory
// ran out.
#pragma once

#include <new>
#include <string>
#include <utility>

namespace tavo {

// An exhausted memory that names what was being built. Still a
// std::bad_alloc: whatever handles running out of memory handles it.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// An amount of memory as a message gives it: "6.1 GB", "420 MB", "12 kB"
// (decimal units, the figures a system monitor shows), in the same digits
// whatever the locale.
inline std::string memory_amount(double bytes) {
  const auto rounded = [](double v) { return static_cast<long long>(v + 0.5); };
  if (bytes >= 1e9) {
    const long long tenths = rounded(bytes / 1e8);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
  }
  if (bytes >= 1e6) return std::to_string(rounded(bytes / 1e6)) + " MB";
  return std::to_string(rounded(bytes / 1e3)) + " kB";
}

// Runs `build`; memory running out inside it is reported as "out of memory
// while <what>" (a report already naming its subject passes as it is).
template <class Build>
decltype(auto) building(const std::string& what, Build&& build) {
  try {
    return std::forward<Build>(build)();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("out of memory while " + what);
  }
}

}  // namespace tavo
