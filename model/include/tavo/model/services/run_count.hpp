#pragma once
// Counts of work units a caller chooses (the load increments of a nonlinear
// run). Past a billion of them the work is more than any machine finishes
// while the caller waits, and no structure needs a finer division; such a
// count is refused up front, naming it, rather than started and left to run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr std::uint64_t kMaxRunCount = 1'000'000'000;

// "<name> = <value> exceeds the largest <run> (1000000000 <units>)" when the
// count is kMaxRunCount or more, else nothing.
inline std::optional<std::string> run_count_fault(std::string_view name, std::uint64_t value, std::string_view run,
                                                  std::string_view units) {
  if (value < kMaxRunCount) return std::nullopt;
  return std::string(name) + " = " + std::to_string(value) + " exceeds the largest " + std::string(run) + " (" +
         std::to_string(kMaxRunCount) + " " + std::string(units) + ")";
}

}  // namespace tavo
