/*
 * Finds a bar by id and keeps at most one nonzero support angle per node; check reads what record
 * has stored, so a new angle is checked before it is recorded.
 */
#include "tavo/model/build.hpp"

#include <cstdint>

#include "tavo/model/text/format.hpp"

namespace tavo {

Bar* find_bar(Model& m, Id id) {
  auto& bars = m.bars;
  // With bars numbered 1..n in list order, id 3 hits index 2 at once; other numberings fall
  // through to the scan.
  if (id >= 1 && static_cast<std::uint64_t>(id) <= bars.size()) {
    Bar& guess = bars[static_cast<std::size_t>(id - 1)];
    if (guess.id == id) return &guess;
  }
  for (Bar& b : bars)
    if (b.id == id) return &b;
  return nullptr;
}

Status<std::string> SupportFrames::check(Id node, const std::optional<double>& alpha) const {
  if (!alpha || *alpha == 0.0) return Unit{};
  auto it = frame_.find(node);
  if (it == frame_.end() || it->second == *alpha) return Unit{};
  return fail("node " + std::to_string(node) + ": conflicting support rot_alpha (" + fmt::shortest(it->second) +
              " vs " + fmt::shortest(*alpha) + "); a node has a single support frame");
}

void SupportFrames::record(Id node, const std::optional<double>& alpha) {
  // emplace leaves an angle already stored for the node unchanged.
  if (alpha && *alpha != 0.0) frame_.emplace(node, *alpha);
}

}  // namespace tavo
