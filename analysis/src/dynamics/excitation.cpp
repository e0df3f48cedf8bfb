#include "tavo/analysis/dynamics/excitation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/assembly/joints.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::analysis {

namespace {

using fmt::shortest;

struct Numbered {
  IdMaps maps;
  DofMap dof_map;
};

Result<Numbered, AnalysisError> validate_and_number(const Model& model) {
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  auto dofs = number_dofs(model, maps.value());
  if (!dofs) return fail(assembly_failure(dofs.error()));
  return Numbered{std::move(maps).value(), std::move(dofs).value()};
}

Status<AnalysisError> finite_value(const std::string& fn, const std::string& what, double v) {
  if (std::isfinite(v)) return Unit{};
  return fail(dynamics_refusal(fn + ": " + what + " must be finite (got " + shortest(v) + ")"));
}

// A time step of zero or below samples nothing new: every row would repeat
// the first instant (a harmonic load would read as zero throughout).
Status<AnalysisError> time_step(const std::string& fn, double dt) {
  if (std::isfinite(dt) && dt > 0.0) return Unit{};
  return fail(dynamics_refusal(fn + ": dt must be a finite time step > 0 (got " + shortest(dt) + ")"));
}

// A force history is held whole, one dense row of free DOFs per instant (8
// bytes a value): 1e9 values (8 GB) hold a 50,000-DOF deck over 20,000 steps,
// and past that a mistyped step count would exhaust memory before any
// analysis starts.
constexpr std::uint64_t kMaxHistoryValues = 1'000'000'000;

Status<AnalysisError> history_size(const std::string& fn, std::uint64_t nsteps, std::size_t n_free) {
  const std::uint64_t width = std::max<std::uint64_t>(n_free, 1);
  if (nsteps < kMaxHistoryValues / width) return Unit{};
  return fail(dynamics_refusal(fn + ": nsteps " + std::to_string(nsteps) + " with " + std::to_string(n_free) +
                               " free DOFs exceeds a history of " + std::to_string(kMaxHistoryValues) + " values"));
}

// A direction the structure option drops moves no free DOF: the history of
// a load or a ground motion along it would be zero throughout.
Status<AnalysisError> kept_direction(const Model& model, const std::string& fn, const char* param, std::uint64_t d) {
  if (auto text = dropped_argument_text(model.option, fn, param, std::to_string(d), d, DofNaming::Index))
    return fail(dynamics_refusal(*text));
  return Unit{};
}

bool has_diagonal_mass(const SparseMatrix& m) {
  for (std::size_t c = 0; c < m.cols; ++c)
    for (std::size_t q = m.col_ptr[c]; q < m.col_ptr[c + 1]; ++q)
      if (m.row_idx[q] == c && m.values[q] > 0.0) return true;
  return false;
}

// Whether the ground's motion along d loads a bar's own motion between its
// ends (its stretching, twist or bending on its own, any a history may
// take): with every node held along d, that is the only mass it moves.
Result<bool, AnalysisError> bars_lag_between_held_ends(const Model& model, const NodalMasses& masses,
                                                       const std::string& fn, std::size_t d) {
  TAVO_TRY(const DynamicSystem ends, build_modal_system(model, masses, fn));
  // Every motion a history could integrate, whatever its step: a step of
  // zero reaches every own frequency.
  const double every = std::numeric_limits<double>::infinity();
  std::vector<BarPlanes> bent;
  std::vector<BarAlong> along;
  bend_within(own_bending(ends.elements, model.option, {}), every, kOwnVibrationReach, bent, false);
  stretch_within(own_along(ends.elements, ends.dof_map, model.option), every, kOwnAlongReach, along, false);
  TAVO_TRY(const DynamicSystem own, build_modal_system(model, masses, fn, bent, along));
  TAVO_TRY(const GroundInertia ground, ground_inertia(model, own, masses, fn));
  return !ground.held_only(d);
}

}  // namespace

// ---------------------------------------------------------------- seismic

Result<ForceRows, AnalysisError> seismic_force_history(const Model& model, std::uint64_t dir,
                                                       std::span<const double> accel, const NodalMasses& masses) {
  const std::string fn = "seismic_force";
  if (dir >= 6)
    return fail(dynamics_refusal(fn + ": dir " + std::to_string(dir) + " must be " + std::string(kDofIndexRange)));
  for (std::size_t i = 0; i < accel.size(); ++i) {
    TAVO_TRY([[maybe_unused]] Unit ok, finite_value(fn, "accel[" + std::to_string(i) + "]", accel[i]));
  }
  TAVO_TRY([[maybe_unused]] Unit kept, kept_direction(model, fn, "dir", dir));
  TAVO_TRY(DynamicSystem sys, build_dynamic_system(model, false, masses, fn));
  const std::size_t n = sys.dof_map.n_free;
  // The supports move with the ground: the inertia load takes the mass
  // coupled to them too (ground_inertia).
  TAVO_TRY(const GroundInertia ground, ground_inertia(model, sys, masses, fn));
  const std::vector<double>& mr = ground.load[static_cast<std::size_t>(dir)];
  // Held along dir at every node, the structure's nodes go with the ground,
  // but its bars' mass between them lags behind: the rows are zero on the
  // nodes, and the history they feed loads the bars' own unknowns. The
  // ground moves nothing only when no bar could move on its own either.
  if (ground.held_only(static_cast<std::size_t>(dir))) {
    bool lags = false;
    if (ground.total[static_cast<std::size_t>(dir)] > 0.0) {
      TAVO_TRY(lags, bars_lag_between_held_ends(model, masses, fn, static_cast<std::size_t>(dir)));
    }
    if (!lags) {
      // Without any mass on the nodes the force is zero at every instant,
      // and a time history under it stays at rest.
      if (!has_diagonal_mass(sys.m)) return fail(no_mass_refusal(fn));
      return fail(dynamics_refusal(fn + ": no mass moves with the ground along dir " + dof_index_text(dir) +
                                   " (give the masses along it)"));
    }
  }
  ForceRows rows;
  rows.reserve(accel.size(), n);
  for (double ag : accel) {
    const std::span<double> row = rows.append_zeros(n);
    for (std::size_t j = 0; j < n; ++j) row[j] = -mr[j] * ag;
  }
  rows.ground = GroundMotion{static_cast<std::size_t>(dir), std::vector<double>(accel.begin(), accel.end())};
  return rows;
}

// ---------------------------------------------------------------- harmonic

Result<ForceRows, AnalysisError> harmonic_force_history(const Model& model, std::uint64_t node, std::uint64_t comp,
                                                        double amplitude, double omega, double dt,
                                                        std::uint64_t nsteps) {
  const std::string fn = "harmonic_force";
  if (comp >= 6)
    return fail(dynamics_refusal(fn + ": comp " + std::to_string(comp) + " must be " + std::string(kDofIndexRange)));
  TAVO_TRY([[maybe_unused]] Unit kept, kept_direction(model, fn, "comp", comp));
  TAVO_TRY([[maybe_unused]] Unit a, finite_value(fn, "amplitude", amplitude));
  TAVO_TRY([[maybe_unused]] Unit w, finite_value(fn, "omega", omega));
  TAVO_TRY([[maybe_unused]] Unit t, time_step(fn, dt));
  TAVO_TRY(Numbered num, validate_and_number(model));
  const auto pos = node_position(num.maps, node);
  if (!pos) return fail(dynamics_refusal(fn + ": missing node " + std::to_string(node)));
  // The force acts along a global direction, as a nodal force does: at a
  // node with a support frame each free equation takes its share (the part
  // along a blocked axis goes to the support). A direction that no free
  // equation takes is blocked.
  const SupportTransforms frames = support_node_transforms(model, num.maps);
  if (const UnheldRotation* u = unheld_under_unit_load(num.dof_map, frames, *pos, comp))
    return fail(dynamics_refusal(unheld_load_text(fn + ": the force", *u)));
  const std::array<double, 6> share = support_share(frames, *pos, comp);
  std::array<std::optional<std::size_t>, 6> eqs{};
  bool loaded = false;
  for (std::size_t k = 0; k < 6; ++k)
    if (share[k] != 0.0 && (eqs[k] = num.dof_map.dofs[6 * *pos + k])) loaded = true;
  if (!loaded)
    return fail(dynamics_refusal(fn + ": node " + std::to_string(node) + " DOF " + dof_word(comp) +
                                 " is held by its support, which would take the force as a reaction; load a free "
                                 "DOF"));
  const std::size_t n = num.dof_map.n_free;
  TAVO_TRY([[maybe_unused]] Unit fits, history_size(fn, nsteps, n));
  const double step = omega * dt;
  // Sampled twice a period or less, a sine is indistinguishable from one of
  // a lower frequency (at omega dt = pi every sample is zero): the rows
  // would describe another load. Beyond, the phase of the last steps
  // overflows, and the rows become NaN.
  if (!(std::fabs(step) < std::numbers::pi))
    return fail(dynamics_refusal(fn + ": dt = " + shortest(dt) + " s samples omega = " + shortest(omega) +
                                 " rad/s twice a period or less (omega dt = " + shortest(std::fabs(step)) +
                                 ", which must stay below pi): the rows would be those of another frequency; take "
                                 "dt below pi / omega = " + fmt::exp3(std::numbers::pi / std::fabs(omega)) + " s"));
  ForceRows rows;
  rows.reserve(static_cast<std::size_t>(nsteps) + 1, n);
  for (std::uint64_t i = 0; i <= nsteps; ++i) {
    std::span<double> row = rows.append_zeros(n);
    const double f = amplitude * std::sin(static_cast<double>(i) * step);
    for (std::size_t k = 0; k < 6; ++k)
      if (eqs[k]) row[*eqs[k]] = share[k] * f;
  }
  return rows;
}

// ---------------------------------------------------------------- moving convoy

void ConvoyLoading::add_row(std::size_t k, std::span<double> row) const {
  if (stations.empty()) return;
  const double ref = static_cast<double>(k) * (speed * dt) + r0;
  const double s_first = stations.front().s, s_last = stations.back().s;
  auto give = [&](std::size_t i, double load) {
    const PathStation& st = stations[i];
    for (std::size_t k = 0; k < 6; ++k)
      if (st.eqs[k] && st.shares[k] != 0.0) row[*st.eqs[k]] += st.shares[k] * load;
  };
  auto first_at_or_after = [&](double x) {
    return static_cast<std::size_t>(
        std::lower_bound(stations.begin(), stations.end(), x, [](const PathStation& st, double v) { return st.s < v; }) -
        stations.begin());
  };
  // Axles: linear shares between the two stations around the axle.
  for (const traffic::ConvoyAxle& ax : pattern.axles) {
    const double x = ax.offset + ref;
    if (x < s_first || x > s_last) continue;
    const std::size_t j = first_at_or_after(x);
    if (j == 0) {
      give(0, ax.load);
      continue;
    }
    const double s0 = stations[j - 1].s, s1 = stations[j].s;
    give(j - 1, ax.load * (s1 - x) / (s1 - s0));
    give(j, ax.load * (x - s0) / (s1 - s0));
  }
  // Blocks: each station takes the load on the part of its tributary length
  // that the block covers. Every station whose tributary meets the block
  // takes part, so a block shorter than the station spacing, or the ends of a
  // longer one, keep their load instead of falling between two stations.
  const std::size_t ns = stations.size();
  auto lo = [&](std::size_t i) { return i == 0 ? stations[0].s : 0.5 * (stations[i - 1].s + stations[i].s); };
  auto hi = [&](std::size_t i) { return i + 1 == ns ? stations[i].s : 0.5 * (stations[i].s + stations[i + 1].s); };
  for (const traffic::ConvoySegment& sg : pattern.segments) {
    if (!(sg.length > 0.0)) continue;
    const double q = sg.total / sg.length;
    const double a = sg.start + ref, b = a + sg.length;
    std::size_t i = first_at_or_after(a);
    if (i > 0) --i;  // the station before a may own part of [a, b]
    for (; i < ns && lo(i) <= b; ++i) {
      const double covered = std::min(hi(i), b) - std::max(lo(i), a);
      if (covered > 0.0) give(i, q * covered);
    }
  }
}

Result<ConvoyLoading, AnalysisError> prepare_moving_convoy(const Model& model, const DeckPath& path,
                                                           const traffic::ConvoyPattern& pattern, double speed,
                                                           std::uint64_t comp, double r0, double dt) {
  const std::string fn = "moving_convoy_force";
  if (comp >= 6)
    return fail(dynamics_refusal(fn + ": comp " + std::to_string(comp) + " must be " + std::string(kDofIndexRange)));
  TAVO_TRY([[maybe_unused]] Unit kept, kept_direction(model, fn, "comp", comp));
  if (!model.cables.empty())
    return fail(AnalysisError{analysis_error::CableModelRejected{
        "moving-convoy dynamic excitation",
        "draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a linear time history"}});
  TAVO_TRY(Numbered num, validate_and_number(model));
  // The convoy acts along a global direction; at a node with a support frame
  // the equations are support components, which take the global load by the
  // transpose of the frame rotation (u_global = R u_support).
  const SupportTransforms frames = support_node_transforms(model, num.maps);
  ConvoyLoading out;
  out.stations.reserve(path.size());
  for (const auto& [node, s] : path) {
    const auto pos = node_position(num.maps, node);
    if (!pos) return fail(dynamics_refusal(fn + ": missing node " + std::to_string(node)));
    if (const UnheldRotation* u = unheld_under_unit_load(num.dof_map, frames, *pos, comp))
      return fail(dynamics_refusal(unheld_load_text(fn + ": the convoy", *u)));
    PathStation st;
    st.s = s;
    const std::array<double, 6> share = support_share(frames, *pos, comp);
    for (std::size_t k = 0; k < 6; ++k) {
      st.eqs[k] = num.dof_map.dofs[6 * *pos + k];
      st.shares[k] = share[k];
    }
    out.stations.push_back(st);
  }
  for (std::size_t i = 0; i < out.stations.size(); ++i) {
    TAVO_TRY([[maybe_unused]] Unit ok, finite_value(fn, "path station " + std::to_string(i) + " s", out.stations[i].s));
  }
  for (std::size_t i = 1; i < out.stations.size(); ++i)
    if (!(out.stations[i - 1].s < out.stations[i].s))
      return fail(dynamics_refusal(fn + ": path stations must be strictly ascending in s"));
  TAVO_TRY([[maybe_unused]] Unit v, finite_value(fn, "speed", speed));
  TAVO_TRY([[maybe_unused]] Unit r, finite_value(fn, "r0", r0));
  TAVO_TRY([[maybe_unused]] Unit t, time_step(fn, dt));
  if (auto r = traffic::non_finite_refusal(pattern)) return fail(dynamics_refusal(fn + ": " + to_string(*r)));
  // A block too short for its intensity stands as a point load, as on an
  // influence line.
  const double tol = out.stations.empty() ? 0.0
                                          : traffic::on_line_tolerance(pattern, out.stations.front().s,
                                                                       out.stations.back().s);
  if (auto r = traffic::load_sum_refusal(pattern, tol)) return fail(dynamics_refusal(fn + ": " + to_string(*r)));
  out.pattern = traffic::with_short_blocks_as_axles(pattern, tol);
  out.speed = speed;
  out.r0 = r0;
  out.dt = dt;
  out.n = num.dof_map.n_free;
  return out;
}

Result<ForceRows, AnalysisError> moving_convoy_force_history(const Model& model, const DeckPath& path,
                                                             const traffic::ConvoyPattern& pattern, double speed,
                                                             std::uint64_t comp, double r0, double dt,
                                                             std::uint64_t nsteps) {
  TAVO_TRY(ConvoyLoading load, prepare_moving_convoy(model, path, pattern, speed, comp, r0, dt));
  TAVO_TRY([[maybe_unused]] Unit fits, history_size("moving_convoy_force", nsteps, load.n));
  ForceRows rows;
  rows.reserve(static_cast<std::size_t>(nsteps) + 1, load.n);
  for (std::uint64_t k = 0; k <= nsteps; ++k) load.add_row(static_cast<std::size_t>(k), rows.append_zeros(load.n));
  return rows;
}

// ---------------------------------------------------------------- bar force history

namespace {

// A bar's small matrices by their nonzero entries, each entry with the values of W matrices of one pattern. A product
// sums the same terms in the same order as the full matrix, less the zero
// ones: a member's interior modes couple to the few end DOFs of their plane,
// each plane's own block to no other plane, and a bar's 12 x 12 blocks are
// mostly zero. Adding a zero leaves a sum as it is, so the forces are bit
// for bit those of the full products, at a fraction of their work along a
// run of thousands of steps.
template <std::size_t W>
struct Nonzeros {
  struct Entry {
    std::uint32_t row, col;
    std::array<double, W> v;
  };
  std::size_t rows = 0;
  // Column after column: each row still takes its terms in column order,
  // and the next entry mostly adds to another row, not waiting for this one.
  std::vector<Entry> entries;

  // Row r's entry c of each matrix, for rows x cols.
  template <class At>
  static Nonzeros of(std::size_t rows, std::size_t cols, At at) {
    Nonzeros z;
    z.rows = rows;
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t r = 0; r < rows; ++r) {
        const std::array<double, W> v = at(r, c);
        if (std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; }))
          z.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), v});
      }
    return z;
  }
};
using Single = Nonzeros<1>;
using Pair = Nonzeros<2>;

// y += a x, one pass over the entries (a few a row: one loop, not one a
// row).
void add_times(const Single& a, const double* x, double* y) {
  for (const Single::Entry& e : a.entries) y[e.row] += e.v[0] * x[e.col];
}
// y = a x, each row's sum from zero.
void times(const Single& a, const double* x, double* y) {
  std::fill(y, y + a.rows, 0.0);
  add_times(a, x, y);
}
// y += a x + b z, a and b the pair's two matrices.
void add_times(const Pair& ab, const double* x, const double* z, double* y) {
  for (const Pair::Entry& e : ab.entries) y[e.row] += e.v[0] * x[e.col] + e.v[1] * z[e.col];
}

Single single_of(const Mat12& m) {
  return Single::of(12, 12, [&](std::size_t r, std::size_t c) { return std::array<double, 1>{m[12 * r + c]}; });
}

// The bar's own motion along a time history: its unknowns (released
// rotations, interior modes of the planes bent and the motions along its
// axis the run took at its step) moved again with the run's scheme, driven by
// its ends. Their equations couple to nothing but the bar's ends, so given
// the ends' motion they are the run's own equations for them, and the same
// steps give the same values.
class OwnMotion {
 public:
  OwnMotion(const BarOwnMatrices& own, const HistoryMotion& how) : how_(how), n_(own.m.columns.size()) {
    const std::size_t n = n_;
    const std::vector<Vec12>& me = own.m.columns;
    const std::vector<Vec12> ke = own.k.columns.size() == n ? own.k.columns : std::vector<Vec12>(n, Vec12{});
    std::vector<Vec12> ce(n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < 12; ++j) ce[i][j] = how.damping.alpha * me[i][j] + how.damping.beta * ke[i][j];
    const std::vector<double>& m = own.m.own;
    const std::vector<double> k = own.k.own.size() == n * n ? own.k.own : std::vector<double>(n * n, 0.0);
    std::vector<double> c(n * n);
    for (std::size_t i = 0; i < n * n; ++i) c[i] = how.damping.alpha * m[i] + how.damping.beta * k[i];
    auto one = [](const std::vector<Vec12>& v) {
      return [&v](std::size_t r, std::size_t col) { return std::array<double, 1>{v[r][col]}; };
    };
    me_ = Single::of(n, 12, one(me));
    ke_ = Single::of(n, 12, one(ke));
    ce_ = Single::of(n, 12, one(ce));
    // What the unknowns put on the ends, end by end: stiffness and damping,
    // inertia.
    back_kc_ = Pair::of(12, n, [&](std::size_t i, std::size_t j) { return std::array<double, 2>{ke[j][i], ce[j][i]}; });
    back_m_ = Single::of(12, n, [&](std::size_t i, std::size_t j) { return std::array<double, 1>{me[j][i]}; });
    for (std::vector<double>* v : {&q_, &qv_, &qa_, &ground_, &ends_before_, &up_, &vp_, &rhs_, &x_, &y_, &cv_, &kd_, &ma_})
      v->assign(n, 0.0);
    // The mass and the scheme's effective matrix of the unknowns, factored
    // once for the whole run.
    if (n == 0) return;
    const double g = how.scheme.gamma * (1.0 + how.scheme.alpha) * how.dt;
    const double b = how.scheme.beta * (1.0 + how.scheme.alpha) * how.dt * how.dt;
    DenseMatrix mm = DenseMatrix::zeros(n, n), eff = DenseMatrix::zeros(n, n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        mm(i, j) = m[i * n + j];
        eff(i, j) = m[i * n + j] + g * c[i * n + j] + b * k[i * n + j];
      }
    const std::optional<DenseMatrix> mf = dense_cholesky(mm), ef = dense_cholesky(eff);
    definite_ = mf && ef;
    if (!definite_) return;
    // The unknowns fall into groups that couple among themselves alone (a
    // plane's modes, the motions along the axis): every entry of the
    // matrices and of their factors lies within a group, which is stepped as
    // a dense block, in the order of the unknowns.
    std::vector<std::size_t> group(n);
    for (std::size_t i = 0; i < n; ++i) group[i] = i;
    auto root = [&](std::size_t i) {
      while (group[i] != i) i = group[i] = group[group[i]];
      return i;
    };
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (m[i * n + j] != 0.0 || k[i * n + j] != 0.0 || c[i * n + j] != 0.0 || (*mf)(i, j) != 0.0 ||
            (*ef)(i, j) != 0.0)
          group[root(i)] = root(j);
    std::vector<std::size_t> block_of(n, n);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t& at = block_of[root(i)];
      if (at == n) {
        at = blocks_.size();
        blocks_.emplace_back();
      }
      blocks_[at].index.push_back(i);
    }
    std::size_t widest = 0;
    for (Block& b : blocks_) {
      const std::size_t w = b.index.size();
      widest = std::max(widest, w);
      b.c.resize(w * w);
      b.k.resize(w * w);
      for (std::size_t j = 0; j < w; ++j)
        for (std::size_t i = 0; i < w; ++i) {
          b.c[j * w + i] = c[b.index[i] * n + b.index[j]];
          b.k[j * w + i] = k[b.index[i] * n + b.index[j]];
        }
      b.mass = Factor::of(*mf, b.index);
      b.effective = Factor::of(*ef, b.index);
    }
    work_.assign(widest, 0.0);
  }
  std::size_t size() const { return n_; }

  // The load of the ground's inertia on the unknowns at a ground
  // acceleration of 1 (the rigid motion r of the bar's ends, local axes).
  void set_ground(const Vec12& r) {
    times(me_, r.data(), ground_.data());
    for (double& x : ground_) x = -x;
  }

  // Step 0: the unknowns at rest, their acceleration from their own rows,
  // from the ends' relative displacement, velocity and acceleration (local
  // axes) and the ground's acceleration. False where the mass or the
  // effective matrix of the unknowns is not positive-definite.
  bool start(const Vec12& d, const Vec12& v, const Vec12& a, double ag) {
    if (n_ == 0) return true;
    if (!definite_) return false;
    end_terms(d, v, a);
    for (std::size_t i = 0; i < n_; ++i) {
      ends_before_[i] = cv_[i] + kd_[i];
      rhs_[i] = ground_[i] * ag - ma_[i] - ends_before_[i];
    }
    for (const Block& b : blocks_) {
      const std::size_t m = b.index.size();
      double* r = work_.data();
      for (std::size_t i = 0; i < m; ++i) r[i] = rhs_[b.index[i]];
      b.mass.solve(r);
      for (std::size_t i = 0; i < m; ++i) rhs_[b.index[i]] = r[i];
    }
    qa_ = rhs_;
    ag_before_ = ag;
    return true;
  }

  // A step of the run's scheme (HHT's balance, plain Newmark at alpha 0):
  // the unknowns' own rows with the ends' values at the step.
  void step(const Vec12& d, const Vec12& v, const Vec12& a, double ag) {
    if (n_ == 0) return;
    const double dt = how_.dt, gm = how_.scheme.gamma, bt = how_.scheme.beta, al = how_.scheme.alpha;
    const double cu = (0.5 - bt) * dt * dt, cv = (1.0 - gm) * dt;
    for (std::size_t i = 0; i < n_; ++i) {
      up_[i] = q_[i] + dt * qv_[i] + cu * qa_[i];
      vp_[i] = qv_[i] + cv * qa_[i];
    }
    // HHT's weighted velocity and displacement of the unknowns, which every
    // row's damping and stiffness read.
    for (std::size_t j = 0; j < n_; ++j) {
      x_[j] = (1.0 + al) * vp_[j] - al * qv_[j];
      y_[j] = (1.0 + al) * up_[j] - al * q_[j];
    }
    end_terms(d, v, a);
    for (std::size_t i = 0; i < n_; ++i) {
      const double ends = cv_[i] + kd_[i];
      rhs_[i] = ground_[i] * ((1.0 + al) * ag - al * ag_before_) - ma_[i] - (1.0 + al) * ends + al * ends_before_[i];
      ends_before_[i] = ends;
    }
    // Each row takes its own damping and stiffness terms in column order,
    // the rows of a block side by side.
    for (const Block& b : blocks_) {
      const std::size_t m = b.index.size();
      double* r = work_.data();
      for (std::size_t i = 0; i < m; ++i) r[i] = rhs_[b.index[i]];
      for (std::size_t j = 0; j < m; ++j) {
        const double xj = x_[b.index[j]], yj = y_[b.index[j]];
        const double* c = &b.c[j * m];
        const double* k = &b.k[j * m];
        for (std::size_t i = 0; i < m; ++i) r[i] -= c[i] * xj + k[i] * yj;
      }
      b.effective.solve(r);
      for (std::size_t i = 0; i < m; ++i) rhs_[b.index[i]] = r[i];
    }
    for (std::size_t i = 0; i < n_; ++i) {
      qa_[i] = rhs_[i];
      q_[i] = up_[i] + bt * dt * dt * qa_[i];
      qv_[i] = vp_[i] + gm * dt * qa_[i];
    }
    ag_before_ = ag;
  }

  // What the unknowns' values put on the bar's ends (local axes): through
  // their stiffness and damping (`elastic`), and their inertia.
  void add_end_forces(Vec12& elastic, Vec12& inertia) const {
    add_times(back_kc_, q_.data(), qv_.data(), elastic.data());
    add_times(back_m_, qa_.data(), inertia.data());
  }

 private:
  // What the ends' motion puts on each unknown: through its damping, its
  // stiffness and its mass.
  void end_terms(const Vec12& d, const Vec12& v, const Vec12& a) {
    times(ce_, v.data(), cv_.data());
    times(ke_, d.data(), kd_.data());
    times(me_, a.data(), ma_.data());
  }

  // A group's block of a Cholesky factor L (column major), solved in the
  // dense solve's order: each value less its terms in the order of the
  // unknowns, then divided by its pivot (the forward sweep column after
  // column, its rows side by side).
  struct Factor {
    std::size_t m = 0;
    std::vector<double> l;
    static Factor of(const DenseMatrix& full, const std::vector<std::size_t>& index) {
      Factor f;
      f.m = index.size();
      f.l.resize(f.m * f.m);
      for (std::size_t j = 0; j < f.m; ++j)
        for (std::size_t i = 0; i < f.m; ++i) f.l[j * f.m + i] = full(index[i], index[j]);
      return f;
    }
    // L L^T x = b, in place.
    void solve(double* b) const {
      for (std::size_t k = 0; k < m; ++k) {
        const double* col = &l[k * m];
        b[k] = b[k] / col[k];
        const double bk = b[k];
        for (std::size_t i = k + 1; i < m; ++i) b[i] -= col[i] * bk;
      }
      for (std::size_t i = m; i-- > 0;) {
        const double* col = &l[i * m];
        double s = b[i];
        for (std::size_t k = i + 1; k < m; ++k) s -= col[k] * b[k];
        b[i] = s / col[i];
      }
    }
  };
  struct Block {
    std::vector<std::size_t> index;  // its unknowns, ascending
    std::vector<double> c, k;        // their damping and stiffness, column major
    Factor mass, effective;
  };

  HistoryMotion how_;
  std::size_t n_;
  // Each unknown's coupling to the twelve end DOFs through the mass, the
  // stiffness and the damping, the same seen from the ends, and the
  // unknowns' own damping and stiffness.
  Single me_, ke_, ce_, back_m_;
  Pair back_kc_;
  bool definite_ = true;
  std::vector<Block> blocks_;
  std::vector<double> q_, qv_, qa_, ground_, ends_before_, up_, vp_, rhs_, x_, y_, work_, cv_, kd_, ma_;
  double ag_before_ = 0.0;
};

// Node values to the bar's ends in its local axes, as the elastic recovery
// reads the displacements (rigid arms, then the bar's rotation), with the
// rotation formed once.
struct EndReader {
  const ElementMatrices& e;
  Mat3 r = frame_rotation(e.frame);
  Vec12 operator()(const Vec12& g) const {
    const Vec12 v = offset_ends_of(e, g);
    Vec12 l{};
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 3; ++i)
        l[3 * b + i] = r[3 * i] * v[3 * b] + r[3 * i + 1] * v[3 * b + 1] + r[3 * i + 2] * v[3 * b + 2];
    return l;
  }
};

}  // namespace

Result<HistoryRows, AnalysisError> bar_force_history(const Model& model, const HistoryRows& u, std::uint64_t bar,
                                                     const HistoryKinematics* motion) {
  const std::string fn = "bar_force_history";
  TAVO_TRY(Numbered num, validate_and_number(model));
  const SupportTransforms transforms = support_node_transforms(model, num.maps);
  const std::string id = std::to_string(bar);
  const std::optional<std::size_t> at = bar <= static_cast<std::uint64_t>(std::numeric_limits<Id>::max())
                                            ? num.maps.bars.find(static_cast<Id>(bar))
                                            : std::nullopt;
  if (!at) return fail(dynamics_refusal(fn + ": unknown bar " + id));
  // Its own matrices alone, the bed as the time history took it.
  auto built = bar_element_matrices(model, num.maps, transforms, *at, BedModel::Interpolated);
  if (!built) return fail(assembly_failure(built.error()));
  const ElementMatrices* e = &built.value();
  // A row is read in one of two layouts, told apart by its length: the free
  // equations (a time history; a blocked DOF does not move) or six values a
  // node in node order (a mode shape, a static displacement field, with any
  // imposed displacement at a blocked DOF). A row of any other length would
  // be read in the wrong layout and give forces of another displacement.
  const auto global = bar_global_dofs(e->node_or, e->node_ex);
  const auto eq = element_dof_entries(num.dof_map.dofs, global);
  const std::size_t n_free = num.dof_map.n_free, n_full = num.dof_map.dofs.size();
  const std::size_t ends[2] = {e->node_or, e->node_ex};
  // Each end DOF's free equation (npos where it is held).
  constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, 12> free_at;
  for (std::size_t i = 0; i < 12; ++i) free_at[i] = eq[i] ? *eq[i] : npos;
  bool turned[2] = {false, false};
  for (std::size_t end = 0; end < 2; ++end) turned[end] = ends[end] < transforms.size() && transforms[ends[end]];
  // The bar's twelve node values of row k (global axes), the row's layout
  // checked.
  // (False where the row's layout or one of its values is not one a row
  // may hold: row_refusal says which.)
  auto node_values = [&](const HistoryRows& h, std::size_t k, Vec12& g) -> bool {
    const std::span<const double> row = h[k];
    const bool full = row.size() == n_full;
    if (!full && row.size() != n_free) return false;
    const std::array<std::size_t, 12>& where = full ? global : free_at;
    bool finite = true;
    for (std::size_t i = 0; i < 12; ++i) {
      g[i] = where[i] != npos ? row[where[i]] : 0.0;
      finite = finite && std::isfinite(g[i]);
    }
    if (!finite) return false;
    // The free equations of a node with a turned support are components in
    // its frame; the full layout is in global axes already.
    if (!full)
      for (std::size_t end = 0; end < 2; ++end)
        if (turned[end]) {
          const std::array<double, 6> v = to_global_axes(transforms, ends[end], &g[6 * end]);
          std::copy(v.begin(), v.end(), g.begin() + static_cast<std::ptrdiff_t>(6 * end));
        }
    return true;
  };
  auto row_refusal = [&](const HistoryRows& h, std::size_t k) {
    const std::span<const double> row = h[k];
    const bool full = row.size() == n_full;
    if (!full && row.size() != n_free)
      return dynamics_refusal(
          fn + ": row " + std::to_string(k) + " has " + std::to_string(row.size()) + " entries, but a row holds " +
          (n_free == n_full ? std::to_string(n_full) + " (every DOF of the model free, six a node)"
                            : "either the " + std::to_string(n_free) + " free DOFs or all " +
                                  std::to_string(n_full) + " DOFs (six a node)"));
    const std::array<std::size_t, 12>& where = full ? global : free_at;
    std::size_t i = 0;
    while (where[i] == npos || std::isfinite(row[where[i]])) ++i;
    return dynamics_refusal(fn + ": row " + std::to_string(k) + " entry " + std::to_string(where[i]) +
                            " must be finite (got " + shortest(row[where[i]]) + ")");
  };
  const EndReader at_ends{*e};
  // The elastic recovery's matrices: the bar's, releases condensed, and its
  // bed's share.
  const Single k_local = single_of(e->k_local);
  const std::optional<Single> k_soil = e->soil_local ? std::optional<Single>(single_of(*e->soil_local)) : std::nullopt;

  // Without the run's velocities and accelerations the rows are a
  // displacement field alone: their elastic end forces, no inertia guessed.
  const bool moving = motion && e->rho > 0.0;
  std::optional<OwnMotion> interior;
  // The end values' own matrices in the run, local axes: the stiffness
  // beyond the static bar's (a bed on the member's own field) with the
  // damping, and the mass.
  Pair kc_ends;
  Single m_ends;
  Vec12 ground_ends{};
  if (motion) {
    const HistoryMotion& how = motion->how;
    const HistoryRows& v = *motion->velocities;
    const HistoryRows& a = *motion->accelerations;
    if (v.size() != u.size() || a.size() != u.size())
      return fail(dynamics_refusal(fn + ": the velocities (" + std::to_string(v.size()) + " rows) and accelerations (" +
                                   std::to_string(a.size()) + " rows) of the run do not match its " +
                                   std::to_string(u.size()) + " rows of displacements"));
    if (how.ground && how.ground->accel.size() != u.size())
      return fail(dynamics_refusal(fn + ": the ground motion of the run has " +
                                   std::to_string(how.ground->accel.size()) + " samples for " +
                                   std::to_string(u.size()) + " rows"));
    // The unknowns the run moved for this bar: its released rotations and
    // the members' own motions its step reached (history_system's choice,
    // which is the bar's alone). A bar without mass has none to move: its
    // unknowns follow its ends statically, which its static recovery holds.
    std::vector<ElementMatrices> one{*e};
    ReleasedUnknowns x;
    x.nodes = n_free;
    x.first = {n_free, n_free};
    if (moving && !conditionally_stable(how.scheme) && std::isfinite(how.dt) && how.dt > 0.0) {
      const HistoryOwnMotions moved =
          history_own_motions(own_bending(one, model.option, {}), own_along(one, num.dof_map, model.option), how.dt);
      x = released_unknowns(one, num.dof_map, {}, moved.bent, moved.along);
    }
    const BarOwnMatrices own = bar_own_matrices(*e, 0, x);
    interior.emplace(own, how);
    Mat12 c{}, m{};
    for (std::size_t i = 0; i < 144; ++i) {
      m[i] = moving ? own.m_ends[i] : 0.0;
      const double k = e->k_local[i] + (e->soil_local ? (*e->soil_local)[i] : 0.0) + own.k_ends[i];
      c[i] = how.damping.alpha * m[i] + how.damping.beta * k;
    }
    kc_ends = Pair::of(12, 12, [&](std::size_t i, std::size_t j) {
      return std::array<double, 2>{own.k_ends[12 * i + j], c[12 * i + j]};
    });
    m_ends = single_of(m);
    if (how.ground) {
      Vec12 r;
      for (std::size_t end = 0; end < 2; ++end) {
        const std::array<double, 6> rm = rigid_motion(model.nodes[ends[end]].pos, how.ground->direction);
        std::copy(rm.begin(), rm.end(), r.begin() + static_cast<std::ptrdiff_t>(6 * end));
      }
      ground_ends = at_ends(r);
      interior->set_ground(ground_ends);
    }
  }

  HistoryRows out;
  out.reserve(u.size(), 12);
  // The forces the scheme balances at a node: the inertia at the step, the
  // elastic and damping forces at HHT's weighted state (1 + alpha) x_k -
  // alpha x_(k-1), the ground's acceleration weighted alike (plain Newmark:
  // all at the step).
  const double al = motion && !conditionally_stable(motion->how.scheme) ? motion->how.scheme.alpha : 0.0;
  Vec12 elastic_before{};
  double ag_before = 0.0;
  for (std::size_t k = 0; k < u.size(); ++k) {
    Vec12 g;
    if (!node_values(u, k, g)) return fail(row_refusal(u, k));
    // The bar's end forces as the static recovery gives them for the same
    // node displacements: rigid offsets carry the nodes to the bar's ends, a
    // release is condensed out of its stiffness, a Winkler bed adds its share.
    const Vec12 d = at_ends(g);
    Vec12 f;
    times(k_local, d.data(), f.data());
    if (k_soil) {
      Vec12 soil;
      times(*k_soil, d.data(), soil.data());
      for (std::size_t i = 0; i < 12; ++i) f[i] += soil[i];
    }
    if (motion) {
      if (u[k].size() != n_free || (*motion->velocities)[k].size() != n_free ||
          (*motion->accelerations)[k].size() != n_free)
        return fail(dynamics_refusal(fn + ": row " + std::to_string(k) + " of the run does not hold its " +
                                     std::to_string(n_free) + " free DOFs"));
      Vec12 gv, ga;
      if (!node_values(*motion->velocities, k, gv)) return fail(row_refusal(*motion->velocities, k));
      if (!node_values(*motion->accelerations, k, ga)) return fail(row_refusal(*motion->accelerations, k));
      const Vec12 v = at_ends(gv), a = at_ends(ga);
      const double ag = motion->how.ground ? motion->how.ground->accel[k] : 0.0;
      if (k == 0) {
        if (!interior->start(d, v, a, ag))
          return fail(dynamics_refusal(fn + ": bar " + id + ": the mass of its own motion is not positive-definite"));
      } else {
        interior->step(d, v, a, ag);
      }
      // The member's whole field: its end values' stiffness and damping,
      // their inertia at the absolute acceleration, and what its own
      // unknowns carry to its ends.
      Vec12 elastic = f, inertia{};
      interior->add_end_forces(elastic, inertia);
      const double w = k == 0 ? 1.0 : 1.0 + al;
      const double ag_step = w * ag - (k == 0 ? 0.0 : al * ag_before);
      Vec12 absolute;
      for (std::size_t j = 0; j < 12; ++j) absolute[j] = a[j] + ag_step * ground_ends[j];
      add_times(kc_ends, d.data(), v.data(), elastic.data());
      add_times(m_ends, absolute.data(), inertia.data());
      for (std::size_t i = 0; i < 12; ++i)
        f[i] = inertia[i] + w * elastic[i] - (k == 0 ? 0.0 : al * elastic_before[i]);
      elastic_before = elastic;
      ag_before = ag;
    }
    out.append(f);
  }
  return out;
}

// ---------------------------------------------------------------- resonance sweep

Result<std::vector<std::pair<double, double>>, AnalysisError> hslm_resonance_sweep_dynamic(
    const Model& model, const DeckPath& path, const traffic::ConvoyPattern& pattern, std::uint64_t comp,
    std::uint64_t privileged_free_dof, std::span<const double> speeds, RayleighDamping damping,
    IntegrationScheme scheme, std::optional<double> r0, std::uint64_t nsteps_per_crossing,
    const NodalMasses& masses) {
  const std::string fn = "hslm_resonance_sweep";
  if (path.empty()) return fail(dynamics_refusal(fn + ": empty deck path"));
  const std::size_t steps = nsteps_per_crossing == 0 ? 1 : static_cast<std::size_t>(nsteps_per_crossing);
  // A crossing starts with the train off the deck: a pattern standing on it
  // at the first instant would be a load applied suddenly, whose response
  // (up to twice the static one) has nothing to do with resonance, while
  // the coaches behind it would never reach the deck. The library patterns
  // put the reference at the rear with every axle ahead of it, so the
  // default start puts the foremost point on the first station. The
  // reference then travels until the rearmost point, blocks included, has
  // passed the last station.
  const traffic::PatternExtent ext = traffic::pattern_extent(pattern);
  const double start = r0 ? *r0 : path.front().second - ext.hi;
  const double crossing = (path.back().second - path.front().second) + (ext.hi - ext.lo);
  // The structure is the same at every speed: assembled once, after the
  // first speed's loading has passed its own checks (so that the errors come
  // in the order of a per-speed run), and again only where a speed's step
  // lets other members move between their ends on their own (history_system).
  std::optional<DynamicSystem> sys;
  std::optional<OwnBending> own;
  std::optional<OwnAlong> own_axis;
  HistoryOwnMotions moving;
  std::vector<std::pair<double, double>> out;
  out.reserve(speeds.size());
  for (double v : speeds) {
    if (!(std::isfinite(v) && v > 0.0)) return fail(dynamics_refusal(fn + ": speed " + shortest(v) + " must be > 0"));
    const double dt = crossing / v / static_cast<double>(steps);
    TAVO_TRY(ConvoyLoading load, prepare_moving_convoy(model, path, pattern, v, comp, start, dt));
    if (!sys) {  // cables were refused by the loading above
      TAVO_TRY(DynamicSystem built, history_system(model, masses, fn, scheme, dt));
      TAVO_TRY([[maybe_unused]] Unit stiff, check_no_mechanism(model, built.dof_map, built.k, released_diagonal(built)));
      if (!conditionally_stable(scheme)) {
        own = own_bending(built.elements, model.option, {});
        own_axis = own_along(built.elements, built.dof_map, model.option);
        moving = {built.released.bent, built.released.along};
      }
      sys = std::move(built);
    } else if (own) {
      if (HistoryOwnMotions now = history_own_motions(*own, *own_axis, dt); now != moving) {
        TAVO_TRY(DynamicSystem built, build_modal_system(model, masses, fn, now.bent, now.along));
        moving = std::move(now);
        sys = std::move(built);
      }
    }
    double peak = 0.0;
    // A column of the nodes' free equations: the members' own unknowns after
    // them are no DOF of the deck.
    const std::size_t watch = static_cast<std::size_t>(
        std::min<std::uint64_t>(privileged_free_dof, std::numeric_limits<std::size_t>::max()));
    const std::size_t columns = sys->dof_map.n_free;
    auto force = [&](std::size_t k, std::span<double> row) {
      std::fill(row.begin(), row.end(), 0.0);
      load.add_row(k, row);
    };
    auto track = [&](std::size_t, std::span<const double> u, std::span<const double>, std::span<const double>,
                     double) {
      if (watch < columns && std::abs(u[watch]) > peak) peak = std::abs(u[watch]);
    };
    TAVO_TRY([[maybe_unused]] Unit done, integrate_system(*sys, dt, steps, force, {}, {}, damping, scheme, track));
    out.emplace_back(v, peak);
  }
  return out;
}

}  // namespace tavo::analysis
