#pragma once
// The few rules the model builders enforce themselves (everything else is
// left to validation): finding a bar by id, one support frame per node, and
// the frame of a bar load from its two flags, the gravity of a self weight. Each runs in O(1) so a script
// that builds a large model stays linear.
#include <optional>
#include <string>
#include <unordered_map>

#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// The bar with this id, or null. Bars made by the builders carry unique ids
// equal to index + 1, which is tried first; other numberings fall back to a
// scan in creation order (first match). Meant for builder models: with
// repeated ids (which validation refuses) the O(1) guess may not be the first.
Bar* find_bar(Model& m, Id id);

// The support frame (rot_alpha) of every node that has one. A node has a
// single frame: among its supports every present non-zero rot_alpha is the
// same value. Absent and zero angles never conflict.
class SupportFrames {
 public:
  // Fails with "node <id>: conflicting support rot_alpha (<old> vs <new>); a
  // node has a single support frame" when `alpha` differs from the node's
  // frame (NaN differs from everything, itself included).
  Status<std::string> check(Id node, const std::optional<double>& alpha) const;
  // Records the frame of a support that was accepted.
  void record(Id node, const std::optional<double>& alpha);

 private:
  std::unordered_map<Id, double> frame_;  // the first non-zero angle of the node
};

// `projected` wins over `local`; neither: global axes.
constexpr LoadFrame load_frame(bool local, bool projected) {
  return projected ? LoadFrame::Projected : (local ? LoadFrame::Local : LoadFrame::Global);
}

// The gravity of a self weight from the components a caller gave: those not
// given are 0, so gy alone acts along Y; only when none is given does
// gravity take its default, gz = -9.81 (Z up). The one rule for scripts and
// decks alike.
constexpr SelfWeight self_weight_of(std::optional<double> gx, std::optional<double> gy, std::optional<double> gz) {
  if (!gx && !gy && !gz) return SelfWeight{0.0, 0.0, -9.81};
  return SelfWeight{gx.value_or(0.0), gy.value_or(0.0), gz.value_or(0.0)};
}

}  // namespace tavo
