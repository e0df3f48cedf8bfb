#pragma once
// How many interior modes each bent plane keeps in a pencil whose axial
// force is a fixed part plus a multiplier times a scaled part (second
// order's constant and variable cases; a saved state and the loads added to
// it), over every multiplier a search may reach.
#include <cstdint>
#include <vector>

#include "tavo/assembly/own_bending.hpp"

namespace tavo {

// A plane keeps the leading pairs that its member's lambda nu needs at the
// highest top asked for so far (kept_modes). lambda nu is a norm of the
// member's force (the largest |x'Bx| / x'Kx over its interior motions), so
// under the fixed part plus lambda times the scaled part it is at most the
// fixed part's plus lambda times the scaled part's: the count at a top holds
// at every multiplier below it, whatever the signs of the two parts. A plane
// keeps them all where either part is not plain there (kept_modes' rule
// holds for plain planes only). The counts only grow, so each pencil holds
// the one before it and its multiplier lies at or below that one's.
class KeptOverRange {
 public:
  // `fixed` may be null (no fixed part); both must outlive this.
  KeptOverRange(const OwnBending& scaled, const OwnBending* fixed) : scaled_(scaled), fixed_(fixed) {}
  // Raises the top to `top` (never lowers it) and counts the modes of every
  // bent plane there; whether a plane counted before keeps more.
  bool up_to(double top, const std::vector<BarPlanes>& bent);
  // Whether the counts fall short of what a multiplier `lambda` needs.
  bool short_at(double lambda, const std::vector<BarPlanes>& bent) const;
  // Per element, as released_unknowns takes them.
  const std::vector<BarKept>& kept() const { return kept_; }

 private:
  std::uint8_t wanted(std::size_t e, std::size_t p, double top) const;
  const OwnBending& scaled_;
  const OwnBending* fixed_;
  double top_ = 0.0;
  std::vector<BarKept> kept_;
  std::vector<BarPlanes> counted_;
};

}  // namespace tavo
