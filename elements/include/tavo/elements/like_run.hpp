#pragma once
// A run of 2^levels like stretches of a line of constant coefficients (a
// bar of constant section on a bed of constant modulus, under a constant
// axial force), solved by halvings: the stiffness of 2^j stretches is that
// of two runs of 2^(j-1) with the node between them condensed, so that a
// run many wave lengths long costs the logarithm of its length, and its
// field is read back down the same halvings.
//
// The end values are (w, psi) per end in bending (slope sense), (u) along
// the axis or in torsion; the end forces those the ends apply to the run,
// in the same order. A stretch short against the line's slowest
// disturbance (the shear-governed decay of a shear-flexible bar on a stiff
// bed can be millions of stretches long) has a stiffness whose entries
// dwarf what it opposes to a rigid motion, the bed's and the shear's share:
// rounded together, that share would be lost at the first stretch. So the
// forces of the rigid motions (a translation, and in bending the rotation
// about the run's start) are carried apart, each halving computing them
// from the halves' own, and the stiffness is used only on what departs
// from a rigid motion.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavo {

// The cutting of a line into pieces, shared by a bar on its bed and a
// beam-column:
// A piece shorter than this share of its neighbour is carried in the
// neighbour's segment: as a segment of its own its stiffness would exceed
// the neighbour's by the inverse of the share, and eliminating the node
// between them would lose as many digits.
inline constexpr double kTinyShare = 0x1p-10;
// A stretch of constant bar and bed (and axial force) cut into more pieces
// than this is solved as a core of like pieces by halvings: its cost then
// grows as the logarithm of its length in wave lengths.
inline constexpr double kCorePieces = 64;
// The most pieces one stretch is cut into when it is not solved as a run (a
// bound on the count, which a stiff bed would push beyond any integer).
inline constexpr double kMostPieces = 1e6;

// One level of a run: the stiffness of its stretch, (2 half)^2 row by row;
// the end forces of its rigid motions, (2 half) x half row by row (columns:
// translation, then rotation about the stretch's start); and the forces
// that hold its ends under its loads.
struct RunLevel {
  std::array<double, 16> k{};
  std::array<double, 8> rigid{};
  std::array<double, 4> fixed{};
};

// Which of the two ways of writing each entry a level keeps as computed:
// the stiffness and the rigid motions' forces are tied by G = K R (G1 =
// K10 + K11 R1 at the far end, G0 = K00 + K01 R1 at the near one), and of
// each pair the smaller is the one kept, the other derived by an addition
// that cancels nothing. On a stretch short against what the bed or the
// shear decay over, the rigid motions' forces are far below what the
// stiffness gives them (the bed's and the shear's share, which rounded with
// the stiffness would be lost); on one long against it, the coupling of its
// ends dies out, far below the forces of a rotation that moves its far end
// by the stretch's length (the coupling read as their difference would be
// their rounding).
struct RunForm {
  std::array<bool, 4> near_rigid{}, far_rigid{};
};
// The form that keeps the smaller of each pair of l's entries.
RunForm run_form(const RunLevel& l, int half);
// The level's entries that its form derives, from those it keeps.
void close_level(RunLevel& l, int half, double length, const RunForm& form);
// Runs a over [0, len] and b over [len, 2 len] joined, the node between them
// condensed (before closing); `negative` the negative pivots of that node.
RunLevel halve(const RunLevel& a, const RunLevel& b, int half, double len, std::size_t& negative);
// The displacement of the node between a and b for the outer ends' va and vb.
std::array<double, 2> run_middle(const RunLevel& a, const RunLevel& b, int half, const std::array<double, 2>& va,
                                 const std::array<double, 2>& vb);
// The force the start of a stretch of length `length` takes for its end
// displacements va and vb (its loads' included).
std::array<double, 2> run_start_force(const RunLevel& l, int half, double length, const std::array<double, 2>& va,
                                      const std::array<double, 2>& vb);

struct LikeRun {
  int half = 2;     // values per end
  int levels = 0;   // 2^levels stretches
  double unit = 0;  // length of one stretch (m)
  // Per level j = 0 .. levels: a run of 2^j stretches, loads left out.
  std::vector<RunLevel> level;
  // The negative pivots of all the halvings' eliminations: the buckling
  // modes of the run held at its ends that its axial force has passed
  // (saturating).
  std::size_t negative = 0;
};

// The run from one stretch's stiffness k0 and the forces g0 of its rigid
// motions.
LikeRun like_run(int half, double unit, int levels, const std::array<double, 16>& k0, const std::array<double, 8>& g0);

// The stiffness of the whole run.
std::array<double, 16> run_stiffness(const LikeRun& run);

// The lowest level whose two ends no longer couple above rounding (2^-60 of
// their stiffness): what an end disturbs has died out within it.
int like_reach(const LikeRun& run);

// The stretch of the run holding the abscissa `at` (in stretches from the
// run's start, 0 .. 2^levels), for the run's end values va and vb with no
// load inside it: its index, its end values and the force its start end
// applies to it.
struct RunStretch {
  double index = 0;
  std::array<double, 2> va{}, vb{};
  std::array<double, 2> start_force{};
};
RunStretch run_stretch(const LikeRun& run, std::array<double, 2> va, std::array<double, 2> vb, double at);

// A run of 2^levels stretches whose section, axial force or loads vary
// along it, smoothly against a stretch. The runs of 2^j stretches of level
// j are those starting at every multiple of their length; what one of them
// is (stiffness, rigid motions' forces, loads' forces) varies with its
// start as smoothly as the run's coefficients, so a level many runs long is
// sampled at Chebyshev points of its starts and read anywhere by
// interpolation, to rounding where the samples' series settle, and each
// level is built from the one below read at its samples' two halves:
// its cost grows as the logarithm of the run's length in stretches. A level
// of few runs keeps each of them.
struct VaryingRun {
  int half = 2;
  int levels = 0;
  double unit = 0;  // length of one stretch (m)
  struct Level {
    RunForm form;
    bool each = false;  // every run kept (at starts m 2^j unit), or samples
    double span = 0;    // the samples' starts run over [0, span] (m)
    std::vector<RunLevel> runs;
  };
  std::vector<Level> level;  // 0 .. levels
  // Whether the halvings met no negative pivot: the run, held at the ends of
  // any of its runs, has passed no buckling load.
  bool definite = true;
};

// The stretch of `unit` starting at s (m from the run's start): its stiffness
// and the forces of its rigid motions and of its loads (not yet closed).
using RunPieceAt = std::function<RunLevel(double s)>;

// The run of 2^levels stretches from their stiffness along it; nothing where
// a level's samples do not settle within the points allowed.
std::optional<VaryingRun> varying_run(int half, double unit, int levels, const RunPieceAt& piece);

// The run of 2^j stretches starting at s (m), closed.
RunLevel varying_level(const VaryingRun& run, int j, double s);

// The stretch of the run holding `at` (in stretches from its start) for its
// end displacements va and vb, its loads included: as run_stretch.
RunStretch varying_stretch(const VaryingRun& run, std::array<double, 2> va, std::array<double, 2> vb, double at);

// like_reach's level for a varying run: the lowest where none of its runs'
// ends couple above rounding.
int varying_reach(const VaryingRun& run);

// x = a^-1 b for a small dense system (n <= 4, a row by row), by
// elimination with partial pivoting: the maps between a run's end values
// and those of the segment that carries it with the short stretches beside
// it.
std::array<double, 4> solve_dense(std::array<double, 16> a, std::array<double, 4> b, int n);

// Negative eigenvalues of the symmetric part of an h x h pivot block (h = 1
// or 2, row by row): the buckling loads a node's elimination has passed.
std::size_t pivot_negatives(const std::array<double, 4>& a, int half);

// A segment that carries a core with the short stretches beside it,
// condensed onto its own ends. `ends(x, loaded)` gives the segment's end
// values X and end forces Y for the core's end values x: X = C x + shift,
// Y = D x + d, shift and d left out unloaded. The segment's stiffness is
// D C^-1 and its fixed forces d - D C^-1 shift; C^-1 and shift are kept to
// read the core's end values back, x = C^-1 (X - shift). w = 2 half end
// values.
struct CondensedCore {
  std::array<double, 16> inv{};
  std::array<double, 4> shift{};
  std::array<double, 16> stiffness{};
  std::array<double, 4> fixed{};
};
using CoreEnds =
    std::function<std::pair<std::array<double, 4>, std::array<double, 4>>(const std::array<double, 4>& x, bool loaded)>;
CondensedCore condensed_core(int w, const CoreEnds& ends);

}  // namespace tavo
