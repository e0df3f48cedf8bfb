#pragma once
// The plain records of a fibre section: what a script hands over and what the
// structural model keeps for a fibre bar. Nothing here computes.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tavo::fiber {

// Units: Pa, m, N/m; strains dimensionless. Parameters that are strains are
// stored as positive magnitudes even where they act in compression.

// EN 1992-1-1 §3.1.7 parabola-rectangle concrete, no tensile strength.
struct ParabolaRectangle {
  double fcd;      // plateau stress (design or mean)
  double eps_c2;   // strain at the end of the parabola
  double eps_cu2;  // ultimate compressive strain
  double n;        // parabola exponent
};

// Elastic-perfectly-plastic steel; eps_u only bounds the admissible strain.
struct Bilinear {
  double e;
  double fy;
  std::optional<double> eps_u;
};

// Parabola-rectangle compression with a linear tension-softening branch whose
// end strain eps_tu comes from the fracture energy over a crack band.
struct TensionSoftening {
  double fcd;
  double eps_c2;
  double eps_cu2;
  double n;
  double e_ct;
  double ft;
  double eps_tu;
};

// One ambient (20 °C) uniaxial law; the alternatives are closed and ordered.
using AmbientLaw = std::variant<ParabolaRectangle, Bilinear, TensionSoftening>;

// One fibre: a point area in the section's local (y, z) axes tied to one law
// of the list passed beside the fibres.
struct Fiber {
  double y;
  double z;
  double area;
  std::uint64_t law_index;
};

// Where a fibre bar integrates its sections: Gauss-Lobatto stations spread
// over the bar (distributed plasticity), or one section at xi standing for a
// hinge of the given length (concentrated plasticity).
struct GaussLobatto {
  std::uint64_t points;
};
struct Concentrated {
  double xi;
  double hinge_length;
};
using IntegrationRule = std::variant<GaussLobatto, Concentrated>;

// A bar turned into a force-based fibre element; the laws are copies.
struct FiberBarSpec {
  std::int64_t bar;
  std::vector<Fiber> fibers;
  std::vector<AmbientLaw> laws;
  IntegrationRule rule;
};

}  // namespace tavo::fiber
