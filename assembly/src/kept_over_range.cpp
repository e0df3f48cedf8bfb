#include "tavo/assembly/kept_over_range.hpp"

#include <algorithm>

namespace tavo {

namespace {

// Zero keeps every mode: the most.
int count(std::uint8_t k) { return k == 0 ? 256 : static_cast<int>(k); }

}  // namespace

std::uint8_t KeptOverRange::wanted(std::size_t e, std::size_t p, double top) const {
  // A part that puts no force on the plane leaves it plain under the other.
  const auto plain_or_free = [&](const OwnBending& o) { return o.plain[e][p] || o.reach[e][p] == 0.0; };
  const bool plain = (scaled_.plain[e][p] || (fixed_ && fixed_->plain[e][p])) && plain_or_free(scaled_) &&
                     (!fixed_ || plain_or_free(*fixed_));
  if (!plain) return 0;
  // Either part varying along the member makes the sum vary: its modes come
  // one at a time.
  const bool varies = scaled_.force_varies[e][p] || (fixed_ && fixed_->force_varies[e][p]);
  return kept_modes(top * scaled_.reach[e][p] + (fixed_ ? fixed_->reach[e][p] : 0.0), varies);
}

bool KeptOverRange::up_to(double top, const std::vector<BarPlanes>& bent) {
  top_ = std::max(top_, top);
  bool grew = false;
  kept_.resize(bent.size(), {0, 0});
  counted_.resize(bent.size(), {false, false});
  for (std::size_t e = 0; e < bent.size(); ++e)
    for (std::size_t p = 0; p < 2; ++p) {
      if (!bent[e][p]) continue;
      const std::uint8_t want = wanted(e, p, top_);
      const bool more = count(want) > count(kept_[e][p]);
      if (counted_[e][p] && more) grew = true;
      if (!counted_[e][p] || more) kept_[e][p] = want;
      counted_[e][p] = true;
    }
  return grew;
}

bool KeptOverRange::short_at(double lambda, const std::vector<BarPlanes>& bent) const {
  for (std::size_t e = 0; e < std::min(bent.size(), kept_.size()); ++e)
    for (std::size_t p = 0; p < 2; ++p)
      if (bent[e][p] && counted_[e][p] && count(wanted(e, p, lambda)) > count(kept_[e][p])) return true;
  return false;
}

}  // namespace tavo
