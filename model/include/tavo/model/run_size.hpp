#pragma once
// The largest count of load positions or load steps one run is asked to
// make. Every position or step costs at least one evaluation of the
// structure and one entry of its trace, so a count beyond this is no finer
// answer but a run that fills memory and never finishes; a structure whose
// extreme or path needs more resolution needs a better-placed one instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

inline constexpr std::uint64_t kMaxRunSteps = 1'000'000'000;

// "<name> = <count> exceeds the largest sweep (1000000000 <unit>)" for a
// count no run can finish; nothing otherwise.
inline std::optional<std::string> run_count_fault(std::string_view name, std::uint64_t count, std::string_view unit) {
  if (count < kMaxRunSteps) return std::nullopt;
  return std::string(name) + " = " + std::to_string(count) + " exceeds the largest sweep (" +
         std::to_string(kMaxRunSteps) + " " + std::string(unit) + ")";
}

}  // namespace tavo
