// Influence lines and surfaces: by reciprocity, and by the unit-load sweep.
//
// Every target effect (a displacement, a reaction, an internal force at a
// section) is a linear form g.u of the free displacements, so by
// Maxwell-Betti its ordinate under a unit load p_k is g.K^-1 p_k = l.p_k with
// K l = g: one solve with the dual load g gives the whole line or surface,
// each ordinate a read of l at the loaded node (less the load itself where a
// reaction is read at the loaded DOF). The coefficients of g are the effect
// of a unit displacement of each DOF it depends on, read by the same
// recovery as a solved case, so releases, offsets, beds, varying sections and
// support frames enter the dual load exactly as they enter the sweep.
//
// The unit-load sweep solves every unit case against the one factor of the
// static pipeline in blocks of columns; it stays the route of a dual solve
// that fails its residual check, so that a near-singular structure is
// refused with the unit case that shows it. The sparse solve treats every
// column with the same operations whatever else the block holds, so the
// blocks can run on the worker pool and give the same ordinates, bit for
// bit, as one block of all columns, for any number of workers; blocks also
// bound the memory of a sweep over thousands of load nodes.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/joints.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"
#include "tavo/solver/workers.hpp"
#include "traffic/segment.hpp"

namespace tavo {

namespace {

namespace it = influence_target;

// Unit cases solved together in one block of right-hand sides.
constexpr std::size_t kColumnsPerBlock = 32;

AnalysisError assembly_failure(AssemblyError e) { return assembly_failure_of(e); }
AnalysisError unsupported(std::string text) { return assembly_failure(assembly_error::Unsupported{std::move(text)}); }

// The target resolved against the swept model.
struct Resolved {
  enum class Kind { Reaction, Displacement, BarForce } kind = Kind::Displacement;
  std::size_t node = 0;  // node index (reaction, displacement)
  std::size_t comp = 0;
  std::size_t dof = 0;             // full-layout DOF of a reaction
  std::vector<std::size_t> bars;   // bars meeting the reaction node, in bar order
  std::size_t bar = 0;             // bar index (bar force)
  Id bar_id = 0;
  double xi = 0.0;
};

// Displacement DOFs index 0..5; an effect on "DOF 6" or a node or bar that is
// not in the model would read as a line of zeros, which no engineer can tell
// from a structure that does not respond.
Result<Resolved, AnalysisError> resolve_target(const Model& m, const IdMaps& maps, const InfluenceTarget& t) {
  auto comp_check = [](std::uint64_t comp) -> Status<AnalysisError> {
    if (comp < 6) return Unit{};
    return fail(unsupported("influence target comp=" + std::to_string(comp) +
                            " must be a DOF index " + kDofIndexRange));
  };
  auto node_index = [&](Id node) -> Result<std::size_t, AnalysisError> {
    if (auto k = maps.nodes.find(node)) return *k;
    return fail(assembly_failure(
        assembly_error::BadReference{"influence target node " + std::to_string(node) + " is not in the model"}));
  };
  Resolved r;
  if (auto* re = std::get_if<it::Reaction>(&t)) {
    TAVO_TRY(auto ok, comp_check(re->comp));
    (void)ok;
    TAVO_TRY(r.node, node_index(re->node));
    r.kind = Resolved::Kind::Reaction;
    r.comp = static_cast<std::size_t>(re->comp);
    r.dof = 6 * r.node + r.comp;
  } else if (auto* d = std::get_if<it::Displacement>(&t)) {
    TAVO_TRY(auto ok, comp_check(d->comp));
    (void)ok;
    TAVO_TRY(r.node, node_index(d->node));
    r.kind = Resolved::Kind::Displacement;
    r.comp = static_cast<std::size_t>(d->comp);
  } else {
    const auto& b = std::get<it::BarForce>(t);
    auto k = maps.bars.find(b.bar);
    if (!k)
      return fail(assembly_failure(
          assembly_error::BadReference{"influence target bar " + std::to_string(b.bar) + " is not in the model"}));
    r.kind = Resolved::Kind::BarForce;
    r.bar = *k;
    r.bar_id = m.bars[*k].id;
    r.comp = b.comp;
    r.xi = b.xi;
  }
  return r;
}

Vec12 end_displacements(const StaticSystem& sys, const ElementMatrices& e, const double* u) {
  static const std::vector<std::pair<std::size_t, double>> kNone;
  const auto a = node_displacement_components(sys.dof_map, sys.support_transforms, u, kNone, e.node_or);
  const auto b = node_displacement_components(sys.dof_map, sys.support_transforms, u, kNone, e.node_ex);
  Vec12 v{};
  for (std::size_t k = 0; k < 6; ++k) {
    v[k] = a[k];
    v[6 + k] = b[k];
  }
  return v;
}

// The effect under one solved unit case, as the static pipeline would report
// it: reactions as the bar end forces at the node less the applied load there.
double ordinate(const StaticSystem& sys, const Resolved& r, const double* u, double load_at_dof) {
  static const std::vector<std::pair<std::size_t, double>> kNone;
  switch (r.kind) {
    case Resolved::Kind::Displacement:
      return node_displacement_components(sys.dof_map, sys.support_transforms, u, kNone, r.node)[r.comp];
    case Resolved::Kind::Reaction: {
      double sum = 0.0;
      for (std::size_t b : r.bars) {
        const ElementMatrices& e = sys.elements[b];
        const BarEndState st = bar_local_end_forces(e, end_displacements(sys, e, u));
        if (e.node_or == r.node) sum += st.f_nodes[r.comp];
        if (e.node_ex == r.node) sum += st.f_nodes[6 + r.comp];
      }
      return sum - load_at_dof;
    }
    case Resolved::Kind::BarForce: {
      const ElementMatrices& e = sys.elements[r.bar];
      const BarEndState st = bar_local_end_forces(e, end_displacements(sys, e, u));
      return bar_forces_of(e, r.bar_id, st, Vec12{}).force_at(r.comp, r.xi);
    }
  }
  return 0.0;
}

struct ColumnOutcome {
  std::optional<AssemblyError> assembly;
  std::optional<double> near_singular;  // residual left after the refinement
  double ordinate = 0.0;
};

// Assembles, solves, checks and reads the unit cases [first, last).
void solve_block(const StaticSystem& sys, const std::vector<LoadCase>& cases, const Resolved& r, std::size_t first,
                 std::size_t last, std::vector<ColumnOutcome>& out) {
  const std::size_t nf = sys.dof_map.n_free;
  const std::size_t nc = last - first;
  DenseMatrix block = DenseMatrix::zeros(nf, nc);
  std::vector<std::vector<double>> rhs(nc);
  std::vector<double> load_at_dof(nc, 0.0);
  for (std::size_t j = 0; j < nc; ++j) {
    auto lv = assemble_load_vector(cases[first + j], sys.id_maps, sys.elements, sys.dof_map, sys.support_transforms);
    if (!lv) {
      out[first + j].assembly = std::move(lv).error();
      continue;
    }
    if (r.kind == Resolved::Kind::Reaction && r.dof < lv->full.size()) load_at_dof[j] = lv->full[r.dof];
    std::copy(lv->rhs.begin(), lv->rhs.begin() + std::min(nf, lv->rhs.size()), block.column(j));
    rhs[j] = std::move(lv->rhs);
  }
  solve_llt_in_place(sys.factor, block);
  std::vector<double> work;
  for (std::size_t j = 0; j < nc; ++j) {
    ColumnOutcome& o = out[first + j];
    if (o.assembly) continue;
    o.near_singular = refine_column(sys, rhs[j], block.column(j), work);
    if (!o.near_singular) o.ordinate = ordinate(sys, r, block.column(j), load_at_dof[j]);
  }
}

// The free equations whose displacements the effect reads.
std::vector<std::size_t> effect_equations(const StaticSystem& sys, const Resolved& r) {
  std::vector<std::size_t> nodes;
  switch (r.kind) {
    case Resolved::Kind::Displacement:
      nodes.push_back(r.node);
      break;
    case Resolved::Kind::Reaction:
      for (std::size_t b : r.bars) {
        nodes.push_back(sys.elements[b].node_or);
        nodes.push_back(sys.elements[b].node_ex);
      }
      break;
    case Resolved::Kind::BarForce:
      nodes.push_back(sys.elements[r.bar].node_or);
      nodes.push_back(sys.elements[r.bar].node_ex);
      break;
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  std::vector<std::size_t> eqs;
  for (std::size_t n : nodes)
    for (std::size_t c = 0; c < 6; ++c)
      if (const auto f = sys.dof_map.dofs[6 * n + c]) eqs.push_back(*f);
  return eqs;
}

// Ordinates of the unit force along global `load_comp` at each load node by
// one dual solve; nullopt when that solve fails its residual check.
std::optional<std::vector<double>> reciprocal_ordinates(const StaticSystem& sys, const Resolved& r,
                                                        const std::vector<Id>& load_nodes, std::size_t load_comp) {
  const std::size_t nf = sys.dof_map.n_free;
  std::vector<double> g(nf, 0.0), probe(nf, 0.0);
  for (std::size_t i : effect_equations(sys, r)) {
    probe[i] = 1.0;
    g[i] = ordinate(sys, r, probe.data(), 0.0);
    probe[i] = 0.0;
  }
  DenseMatrix dual = DenseMatrix::zeros(nf, 1);
  std::copy(g.begin(), g.end(), dual.column(0));
  solve_llt_in_place(sys.factor, dual);
  std::vector<double> work;
  if (refine_column(sys, g, dual.column(0), work)) return std::nullopt;
  const double* l = dual.column(0);
  std::vector<double> out;
  out.reserve(load_nodes.size());
  for (Id id : load_nodes) {
    const std::size_t q = *sys.id_maps.nodes.find(id);
    // The unit load reaches the node's equations as assembly puts it there:
    // through the transpose of the support frame at a node that has one.
    const std::array<double, 6> share = support_share(sys.support_transforms, q, load_comp);
    double v = 0.0;
    for (std::size_t e = 0; e < 6; ++e) {
      const auto f = sys.dof_map.dofs[6 * q + e];
      if (!f) continue;
      v += l[*f] * share[e];
    }
    if (r.kind == Resolved::Kind::Reaction && q == r.node && load_comp == r.comp) v -= 1.0;
    out.push_back(v);
  }
  return out;
}

// The load nodes lie on one line parallel to X (every one at the Y of the
// first) and are listed in ascending X: their X are already the abscissae
// along the deck.
bool along_x(const std::vector<Vec3>& p) {
  for (std::size_t k = 0; k < p.size(); ++k)
    if (p[k].y != p.front().y || (k > 0 && p[k].x < p[k - 1].x)) return false;
  return true;
}

// Abscissae of the load nodes along the deck. A deck listed along +X reads
// its nodes' X. Any other deck (skew or curved in plan, or straight and run
// the other way) reads the plan distance walked along its load nodes, from
// the X of the first: the global X would shorten every length on it, the
// areas under the uniform loads and the axle spacings alike (a 20 m span laid
// at 30 degrees to X read 13 % less uniform load). A straight deck turned
// half a turn thus reads as the same deck along +X, whether its Y are exactly
// equal or differ by the rounding of its drawing.
std::vector<double> deck_positions(const std::vector<Vec3>& p) {
  std::vector<double> x;
  x.reserve(p.size());
  if (along_x(p)) {
    for (const Vec3& q : p) x.push_back(q.x);
    return x;
  }
  for (std::size_t k = 0; k < p.size(); ++k)
    x.push_back(k == 0 ? p[0].x : x.back() + std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y));
  return x;
}

using PositionCheck = std::function<Status<AnalysisError>(const Model&, const IdMaps&)>;

// Ordinates by solving every unit case (the copy holds one case per load
// node, in order).
Result<std::vector<double>, AnalysisError> unit_load_ordinates(const StaticSystem& sys, const Model& copy,
                                                               const Resolved& r, std::size_t n) {
  std::vector<ColumnOutcome> out(n);
  const std::size_t blocks = (n + kColumnsPerBlock - 1) / kColumnsPerBlock;
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& br) {
      for (std::size_t b = br.begin(); b != br.end(); ++b)
        solve_block(sys, copy.load_cases, r, b * kColumnsPerBlock, std::min(n, (b + 1) * kColumnsPerBlock), out);
    });
  });

  // Failures in the order the pipeline meets them: assembly of every case,
  // then the residual checks, then the ordinates, each in case order.
  for (const ColumnOutcome& o : out)
    if (o.assembly) return fail(assembly_failure(*o.assembly));
  for (std::size_t k = 0; k < n; ++k)
    if (out[k].near_singular) return fail(near_singular_error(static_cast<Id>(k + 1), *out[k].near_singular));
  std::vector<double> values;
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(out[k].ordinate)) return fail(non_finite_solution_error(static_cast<Id>(k + 1)));
    values.push_back(out[k].ordinate);
  }
  return values;
}

enum class Route { Reciprocal, UnitLoads };

Result<InfluenceLine, AnalysisError> sweep(const Model& m, const InfluenceTarget& target,
                                           const std::vector<Id>& load_nodes, std::uint64_t load_comp,
                                           const PositionCheck& check_positions, Route route) {
  if (!m.cables.empty())
    return fail(cable_model_rejected("the influence-line/moving-load unit sweep",
                                     "take the influence line about the cables' state with "
                                     "tangent_of_cable_state of a solve_cable_static result, then "
                                     "cable_influence_about"));
  if (load_comp > 5)
    return fail(unsupported("influence_line load_comp=" + std::to_string(load_comp) +
                            " must be a DOF index " + kDofIndexRange));

  const std::size_t n = load_nodes.size();
  Model copy = clone_without_loads(m);
  copy.load_cases.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    NodalForce f;
    f.node = load_nodes[k];
    double* comps[6] = {&f.fx, &f.fy, &f.fz, &f.mx, &f.my, &f.mz};
    *comps[load_comp] = 1.0;
    copy.load_cases.push_back(LoadCase{static_cast<Id>(k + 1), std::nullopt, {Load{f}}});
  }

  auto maps = validate_model(copy);
  if (!maps) return fail(analysis_error::ModelFailure{std::move(maps).error()});
  TAVO_TRY(Resolved r, resolve_target(copy, *maps, target));
  if (check_positions) {
    TAVO_TRY(auto ok, check_positions(copy, *maps));
    (void)ok;
  }
  TAVO_TRY(StaticSystem sys, build_static_system(copy, std::move(*maps)));
  for (Id id : load_nodes)
    if (const UnheldRotation* u = unheld_under_unit_load(sys.dof_map, sys.support_transforms,
                                                         *sys.id_maps.nodes.find(id), load_comp))
      return fail(unsupported(unheld_load_text("influence_line: the unit load", *u)));
  if (r.kind == Resolved::Kind::Reaction)
    for (std::size_t b = 0; b < sys.elements.size(); ++b)
      if (sys.elements[b].node_or == r.node || sys.elements[b].node_ex == r.node) r.bars.push_back(b);

  InfluenceLine il;
  il.load_nodes = load_nodes;
  std::optional<std::vector<double>> values;
  if (route == Route::Reciprocal) values = reciprocal_ordinates(sys, r, load_nodes, load_comp);
  if (values) {
    for (std::size_t k = 0; k < n; ++k)
      if (!std::isfinite((*values)[k])) return fail(non_finite_solution_error(static_cast<Id>(k + 1)));
    il.values = std::move(*values);
  } else {
    TAVO_TRY(il.values, unit_load_ordinates(sys, copy, r, n));
  }
  const IdMaps& ids = sys.id_maps;
  std::vector<Vec3> at;
  at.reserve(n);
  for (Id id : load_nodes) {
    auto k = ids.nodes.find(id);
    at.push_back(k ? copy.nodes[*k].pos : Vec3{});
  }
  il.x = deck_positions(at);
  return il;
}

}  // namespace

Result<InfluenceTarget, std::string> parse_influence_target(const std::string& entry, const std::string& kind,
                                                            std::optional<Id> node, std::uint64_t comp,
                                                            std::optional<Id> bar, double xi,
                                                            const std::string& force_comp) {
  auto needs = [&](const char* what) { return entry + "(" + kind + ") needs '" + what + "'"; };
  if (kind == "reaction") {
    if (!node) return fail(needs("node"));
    return InfluenceTarget{it::Reaction{*node, comp}};
  }
  if (kind == "displacement") {
    if (!node) return fail(needs("node"));
    return InfluenceTarget{it::Displacement{*node, comp}};
  }
  if (kind == "bar_force") {
    if (!bar) return fail(needs("bar"));
    TAVO_TRY(std::size_t c, parse_force_component(force_comp));
    return InfluenceTarget{it::BarForce{*bar, c, xi}};
  }
  static constexpr std::array<const char*, 3> kKindWords = {"reaction", "displacement", "bar_force"};
  return fail(unknown_word_text("IL kind", kind, kKindWords));
}

Result<InfluenceLine, AnalysisError> influence_line_unit_sweep(const Model& m, const InfluenceTarget& target,
                                                               const std::vector<Id>& load_nodes,
                                                               std::uint64_t load_comp) {
  return sweep(m, target, load_nodes, load_comp, {}, Route::UnitLoads);
}

Result<InfluenceLine, AnalysisError> influence_line(const Model& m, const InfluenceTarget& target,
                                                    const std::vector<Id>& load_nodes, std::uint64_t load_comp) {
  // Every moving-load query reads the positions as ascending: listed out of
  // order, a line would silently load nothing or the wrong stretches. The
  // positions are the distance walked along the load nodes (or their X along
  // +X, the same walk), so the listing must be a walk that never turns back
  // on itself, whichever way the deck runs.
  auto in_order = [&](const Model& copy, const IdMaps& maps) -> Status<AnalysisError> {
    std::vector<Vec3> p;
    p.reserve(load_nodes.size());
    for (Id id : load_nodes) p.push_back(copy.nodes[*maps.nodes.find(id)].pos);
    if (along_x(p)) return Unit{};
    std::optional<std::size_t> last;  // start of the last step of non-zero length
    for (std::size_t k = 1; k < p.size(); ++k) {
      const double dx = p[k].x - p[k - 1].x, dy = p[k].y - p[k - 1].y;
      if (dx == 0.0 && dy == 0.0) continue;
      if (last && dx * (p[k - 1].x - p[*last].x) + dy * (p[k - 1].y - p[*last].y) < 0.0)
        return fail(unsupported("influence_line: load nodes must follow the deck in order (node " +
                                std::to_string(load_nodes[k]) + " turns back from node " +
                                std::to_string(load_nodes[k - 1]) + ")"));
      last = k - 1;
    }
    return Unit{};
  };
  return sweep(m, target, load_nodes, load_comp, in_order, Route::Reciprocal);
}

double influence_line_il_at(const InfluenceLine& il, double xq) {
  const auto& x = il.x;
  const std::size_t n = x.size();
  if (n == 0 || xq < x[0] || xq > x[n - 1]) return 0.0;
  if (n == 1) return il.values[0];
  // i = number of positions smaller than xq
  std::size_t base = 0, size = n;
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (xq > x[mid]) base = mid;
    size -= half;
  }
  return detail::ordinate_given_below(il, base + (xq > x[base] ? 1 : 0), xq);
}

// ---------------------------------------------------------------- surface

Result<InfluenceSurface, AnalysisError> model_influence_surface(const Model& m, const InfluenceTarget& target,
                                                                const std::vector<std::vector<Id>>& grid,
                                                                std::uint64_t load_comp) {
  if (grid.empty() || grid.front().empty()) return fail(unsupported("influence_surface: empty node grid"));
  const std::size_t nx = grid.front().size(), ny = grid.size();
  for (const auto& row : grid)
    if (row.size() != nx) return fail(unsupported("influence_surface: node grid must be rectangular"));
  std::vector<Id> nodes;
  nodes.reserve(nx * ny);
  for (const auto& row : grid) nodes.insert(nodes.end(), row.begin(), row.end());

  InfluenceSurface s;
  // The surface places row r, column c at (xs[c] + (ys[r] - ys[0]) skew,
  // ys[r]) and interpolates with xs and ys read as ascending. A grid laid out
  // the other way would give a surface of zeros; a curved one, or one whose
  // rows are shifted out of proportion to their Y, would put ordinates at the
  // wrong plan position.
  auto ascending = [&](const Model& copy, const IdMaps& maps) -> Status<AnalysisError> {
    auto pos = [&](Id id) { return copy.nodes[*maps.nodes.find(id)].pos; };
    s.xs.clear();
    s.ys.clear();
    for (std::size_t c = 0; c < nx; ++c) s.xs.push_back(pos(grid[0][c]).x);
    for (std::size_t r = 0; r < ny; ++r) s.ys.push_back(pos(grid[r][0]).y);
    const double shift = pos(grid[ny - 1][0]).x - s.xs.front(), depth = s.ys.back() - s.ys.front();
    const double size = std::max({1.0, std::fabs(s.xs.front()), std::fabs(s.xs.back()), std::fabs(s.ys.front()),
                                  std::fabs(s.ys.back()), std::fabs(shift)});
    const double tol = 1e-9 * size;
    // The skew from the last row's shift; a grid square to within the
    // tolerance of the check below keeps a skew of exactly 0.
    s.skew = std::fabs(shift) > tol && std::fabs(depth) > tol ? shift / depth : 0.0;
    for (std::size_t r = 0; r < ny; ++r) {
      const double row_shift = s.skew != 0.0 ? (s.ys[r] - s.ys.front()) * s.skew : 0.0;
      for (std::size_t c = 0; c < nx; ++c) {
        const Vec3 p = pos(grid[r][c]);
        const double x = s.xs[c] + row_shift;
        if (std::fabs(p.x - x) > tol || std::fabs(p.y - s.ys[r]) > tol)
          return fail(unsupported("influence_surface: node " + std::to_string(grid[r][c]) + " (row " +
                                  std::to_string(r) + ", column " + std::to_string(c) + ") is at (" +
                                  fmt::shortest(p.x) + ", " + fmt::shortest(p.y) +
                                  ") but the grid puts it at (" + fmt::shortest(x) + ", " + fmt::shortest(s.ys[r]) +
                                  "): every row must lie at one Y and repeat the X of the first row, shifted "
                                  "along X in proportion to its Y on a skew deck (a parallelogram of nodes)"));
      }
    }
    for (std::size_t c = 1; c < nx; ++c)
      if (s.xs[c] < s.xs[c - 1])
        return fail(unsupported("influence_surface: grid columns must run in ascending X (column " +
                                std::to_string(c) + " at X = " + fmt::shortest(s.xs[c]) + " follows X = " +
                                fmt::shortest(s.xs[c - 1]) + ")"));
    for (std::size_t r = 1; r < ny; ++r)
      if (s.ys[r] < s.ys[r - 1])
        return fail(unsupported("influence_surface: grid rows must run in ascending Y (row " + std::to_string(r) +
                                " at Y = " + fmt::shortest(s.ys[r]) + " follows Y = " +
                                fmt::shortest(s.ys[r - 1]) + ")"));
    return Unit{};
  };
  TAVO_TRY(InfluenceLine il, sweep(m, target, nodes, load_comp, ascending, Route::Reciprocal));
  s.values = std::move(il.values);
  return s;
}

}  // namespace tavo
