/*
 * Builds and factors the stiffness of a frame hung on catenary cables, and measures how far a
 * trial state is from balance. A run fills the frame first, then fixes the tangent's pattern from
 * the frame's K and the cables. After that the values are rewritten at each new set of cable
 * states, and only then factored. CableTangent carries what these calls share: the frame's own
 * values, the value positions of each cable, and the symbolic analysis that later factorisations
 * reuse. The rounding estimates give the level below which the out-of-balance says nothing more.
 */
#include "coupled_tangent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <stdexcept>

#include "tavo/analysis/statics/statics.hpp"

namespace tavo::cables_detail {

namespace {
// Local DOFs of a two-node element that a cable acts on: the translations of
// both anchors.
constexpr std::array<std::size_t, 6> kCableLocal{0, 1, 2, 6, 7, 8};
}  // namespace

Status<AssemblyError> assemble_cable_frame(CableFrame& frame, const Model& m, const IdMaps& maps,
                                           const LoadCase& lc) {
  TAVO_TRY(static_cast<FrameOperator&>(frame), frame_operator(m, maps, frame.map));
  // Reads the elements and transforms that the step above has just stored in the frame, so the two
  // cannot be swapped.
  TAVO_TRY(frame.loads, assemble_load_vector(lc, maps, frame.elements, frame.map, frame.transforms));
  frame.f0 = frame.loads.rhs;
  frame.f0.resize(frame.map.n_free, 0.0);
  if (!frame.loads.prescribed.empty() && !frame.springs.empty())
    fold_prescribed_displacements(frame.springs, frame.map, frame.loads.prescribed, frame.f0);
  return Unit{};
}

Result<CableTangent, std::string> tangent_pattern(const SparseMatrix& k, const DofMap& map,
                                                  const std::vector<ResolvedCable>& cables) {
  std::vector<Triplet> trip = csc_triplets(k, 36 * cables.size());
  struct Pending {
    std::size_t cable, row, col, a, b;
  };
  std::vector<Pending> pending;
  for (std::size_t ci = 0; ci < cables.size(); ++ci) {
    const ResolvedCable& cab = cables[ci];
    for (std::size_t a : kCableLocal) {
      const auto fa = map.dofs[6 * (a < 6 ? cab.n1 : cab.n2) + a % 6];
      if (!fa) continue;
      for (std::size_t b : kCableLocal) {
        const auto fb = map.dofs[6 * (b < 6 ? cab.n1 : cab.n2) + b % 6];
        if (!fb) continue;
        // A zero triplet claims the position without changing the sum, so the values built below
        // are still the frame's alone and can be kept as kt_base. Where K already stores the
        // entry, the cable shares its position.
        trip.push_back({*fa, *fb, 0.0});
        pending.push_back({ci, *fa, *fb, a, b});
      }
    }
  }
  const std::size_t n = map.n_free;
  auto kt = build_csc(n, n, std::span<const Triplet>(trip));
  if (!kt) return fail(std::move(kt).error().text);
  CableTangent t;
  t.kt = std::move(*kt);
  t.kt_base = t.kt.values;
  t.slots.assign(cables.size(), {});
  for (const Pending& p : pending) {
    const auto first = t.kt.row_idx.begin() + static_cast<std::ptrdiff_t>(t.kt.col_ptr[p.col]);
    const auto last = t.kt.row_idx.begin() + static_cast<std::ptrdiff_t>(t.kt.col_ptr[p.col + 1]);
    // The binary search relies on ascending row indices within a column. A missing slot means the
    // build dropped a zero entry, and the pattern could not take the cable's stiffness.
    const auto it = std::lower_bound(first, last, p.row);
    if (it == last || *it != p.row) throw std::logic_error("cable slot missing from the tangent pattern");
    t.slots[p.cable].push_back({static_cast<std::size_t>(it - t.kt.row_idx.begin()), p.a, p.b});
  }
  return t;
}

void assemble_tangent(CableTangent& t, const std::vector<ResolvedCable>& cables,
                      const std::vector<CatenaryState>& states, const SupportTransforms& transforms) {
  // Starts again from the frame's values, because the cables are added with += below; without this
  // reset the stiffness of the previous state would pile up.
  std::copy(t.kt_base.begin(), t.kt_base.end(), t.kt.values.begin());
  for (std::size_t ci = 0; ci < cables.size(); ++ci) {
    if (t.slots[ci].empty()) continue;
    const ResolvedCable& cab = cables[ci];
    const Mat6x6 k6 = cable_element_tangent(states[ci]);
    Mat12 k12{};
    // Spreads the translations-only 6 x 6 matrix over the 12 x 12 layout, leaving rotations zero.
    // Entry (3, 1) couples the second anchor's x to the first one's y and lands at row 6, column
    // 1, which is index 73.
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) k12[12 * kCableLocal[i] + kCableLocal[j]] = k6[6 * i + j];
    const Mat12 rot = rotate_element_to_supports(k12, transforms, cab.n1, cab.n2);
    for (const CableSlot& s : t.slots[ci]) t.kt.values[s.value_pos] += rot[12 * s.a + s.b];
  }
}

Status<SolverError> factor_tangent(CableTangent& t) {
  // The symbolic analysis depends on the pattern alone, which assemble_tangent leaves as it is, so
  // it is made once and kept for later values.
  if (!t.symbolic) {
    auto sym = ldlt_symbolic(t.kt);
    if (!sym) return fail(std::move(sym).error());
    t.symbolic = std::move(*sym);
    auto f = ldlt_numeric(t.symbolic, t.kt);
    if (!f) return fail(std::move(f).error());
    t.factor = std::move(*f);
    return Unit{};
  }
  return ldlt_refactor(t.symbolic, *t.factor, t.kt);
}

Status<AnalysisError> factor_structure_tangent(CableTangent& t, const Model& m, const DofMap& map,
                                               std::span<const double> released) {
  if (auto f = factor_tangent(t); !f) return fail(mechanism_refusal(m, map, f.error()));
  return check_tangent_pivots(m, map, *t.factor, t.kt, released);
}

std::optional<std::pair<std::size_t, std::size_t>> free_dof_without_stiffness(
    const DofMap& map, const std::vector<ElementMatrices>& elements, const std::vector<Triplet>& springs,
    const std::vector<ResolvedCable>& cables) {
  std::vector<char> marked(6 * map.n_nodes, 0);
  for (const ElementMatrices& e : elements)
    for (std::size_t c = 0; c < 6; ++c) {
      marked[6 * e.node_or + c] = 1;
      marked[6 * e.node_ex + c] = 1;
    }
  for (const Triplet& t : springs) {
    // A spring of zero value adds no stiffness, so it must not hide a DOF that nothing else holds.
    if (t.value == 0.0) continue;
    if (t.row < marked.size()) marked[t.row] = 1;
    if (t.col < marked.size()) marked[t.col] = 1;
  }
  for (const ResolvedCable& c : cables)
    for (std::size_t k = 0; k < 3; ++k) {
      marked[6 * c.n1 + k] = 1;
      marked[6 * c.n2 + k] = 1;
    }
  // Blocked DOFs are passed over, as they have no equation. Position 15 in the full layout comes
  // back as node position 2, component 3, the rotation about x.
  for (std::size_t g = 0; g < marked.size(); ++g)
    if (map.dofs[g] && !marked[g]) return std::pair{g / 6, g % 6};
  return std::nullopt;
}

analysis_error::RefusedCableStep refused_step(const std::vector<ResolvedCable>& cables,
                                              const std::pair<Id, CatenaryError>& refusal) {
  for (const ResolvedCable& c : cables)
    if (c.id == refusal.first) return {c.id, c.ea, c.l0, to_string(refusal.second)};
  // With no cable of that id in the list, the refusal still carries its reason, and NaN stands for
  // the unknown EA and L0.
  return {refusal.first, std::nan(""), std::nan(""), to_string(refusal.second)};
}

double max_abs(std::span<const double> v) {
  double m = 0;
  for (double x : v) m = std::fmax(m, std::fabs(x));  // fmax skips NaN
  return m;
}

namespace {
// The largest coordinate of a cable's anchors, what its chord is rounded on.
double anchor_extent(const Vec3& a, const Vec3& b) {
  return std::fmax(std::fmax(std::fmax(std::fabs(a.x), std::fabs(a.y)), std::fabs(a.z)),
                   std::fmax(std::fmax(std::fabs(b.x), std::fabs(b.y)), std::fabs(b.z)));
}
}  // namespace

double chord_rounding(const std::vector<Vec3>& positions, const std::vector<ResolvedCable>& cables) {
  double worst = 0.0;
  for (const ResolvedCable& c : cables) {
    const double k = c.ea / c.l0;
    const double extent = anchor_extent(positions[c.n1], positions[c.n2]);
    // An infinite or NaN product is left out, so one such cable does not swamp the others. With EA
    // / L0 = 1e7 N/m and a coordinate of 500 m, the product is 5e9 N and the rounding about 1.1e-6
    // N.
    if (std::isfinite(k * extent)) worst = std::fmax(worst, k * extent);
  }
  return std::numeric_limits<double>::epsilon() * worst;
}

double cable_force_allowance(const ResolvedCable& c, const Vec3& a, const Vec3& b, const CatenaryOptions& opt) {
  const double chord = std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
  // With a chord of 99 m, L0 = 100 m and tol_rel = 1e-10, the closure is 1e-8 m; a stiffness of
  // 1e7 N/m makes that 0.1 N.
  const double closure = opt.tol_rel * std::fmax(chord, c.l0);
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * anchor_extent(a, b);
  return c.ea / c.l0 * (closure + rounding);
}

double residual_rounding(const SparseMatrix& k, std::span<const double> u, const DofMap& map,
                         std::span<const double> f, std::span<const double> pull, double chord,
                         std::vector<double>& work) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const std::size_t nf = map.n_free;
  // The magnitudes of the row terms, and their count in the column pointers
  // of the symmetric K (a row has as many terms as its column).
  work.assign(nf, 0.0);
  for (std::size_t c = 0; c < k.cols && c < nf; ++c) {
    const double uc = std::fabs(u[c]);
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] < nf) work[k.row_idx[p]] += std::fabs(k.values[p]) * uc;
  }
  for (std::size_t i = 0; i < nf && i < f.size(); ++i) work[i] += std::fabs(f[i]);
  // The pull is numbered over all DOFs and the work vector over the free ones, so the map
  // translates between them, and pull on blocked DOFs drops out.
  for (std::size_t g = 0; g < pull.size(); ++g)
    if (pull[g] != 0.0)
      if (const auto e = map.dofs[g]) work[*e] += std::fabs(pull[g]);
  double worst = 0.0;
  for (std::size_t i = 0; i < nf; ++i) {
    // The load and the cables' pull are two terms more than K's row holds.
    const double terms = static_cast<double>(i < k.cols ? k.col_ptr[i + 1] - k.col_ptr[i] : 0) + 2.0;
    worst = std::fmax(worst, terms * eps * work[i]);
  }
  return worst + 8.0 * chord;
}

double coupled_residual(const DofMap& map, std::span<const double> f, std::span<const double> ku,
                        std::span<const double> cable_forces, std::vector<double>& r) {
  const std::size_t nf = map.n_free;
  r.resize(nf);
  for (std::size_t i = 0; i < nf; ++i) r[i] = f[i] - ku[i];
  for (std::size_t g = 0; g < cable_forces.size(); ++g) {
    if (cable_forces[g] == 0.0) continue;
    if (const auto e = map.dofs[g]) r[*e] -= cable_forces[g];
  }
  bool nan = false;
  double m = 0;
  for (double x : r) {
    // fmax passes over NaN, so the maximum alone would hide a bad entry; the flag brings it back
    // in the return value.
    if (std::isnan(x)) nan = true;
    m = std::fmax(m, std::fabs(x));
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : m;
}

}  // namespace tavo::cables_detail
