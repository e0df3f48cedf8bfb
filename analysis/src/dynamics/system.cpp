#include "tavo/analysis/dynamics/system.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/modal.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/joints.hpp"
#include "tavo/assembly/released.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::analysis {

namespace {

using Block6 = std::array<std::array<double, 6>, 6>;

bool has_frame(const SupportTransforms& transforms, std::size_t node) {
  return node < transforms.size() && transforms[node].has_value();
}

// A nodal mass given in global axes as the node's equations take it in its
// support frame: R^T B R, column by column (R e_j, B times it, R^T of that),
// so that the kinetic energy 1/2 v^T B v is the same in either frame.
Block6 in_support_frame(const SupportTransforms& transforms, std::size_t node, const Block6& b) {
  Block6 out{};
  for (std::size_t j = 0; j < 6; ++j) {
    double unit[6] = {0, 0, 0, 0, 0, 0};
    unit[j] = 1.0;
    const std::array<double, 6> axis = to_global_axes(transforms, node, unit);
    double bx[6];
    for (std::size_t i = 0; i < 6; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < 6; ++k) s += b[i][k] * axis[k];
      bx[i] = s;
    }
    const std::array<double, 6> col = to_support_axes(transforms, node, bx);
    for (std::size_t i = 0; i < 6; ++i) out[i][j] = col[i];
  }
  return out;
}

// The lowest eigenvalue of a nodal block (its symmetric part) when the block
// has a direction of negative mass beyond rounding. Judged on the block
// scaled to a unit diagonal, so that the units of its terms (kg, kg m,
// kg m^2) do not weigh in: a zero diagonal term with a coupling beside it is
// such a direction too.
std::optional<double> negative_direction(const Block6& b) {
  Eigen::Matrix<double, 6, 6> sym, scaled;
  Eigen::Matrix<double, 6, 1> unit;
  for (int i = 0; i < 6; ++i) unit(i) = b[i][i] > 0.0 ? 1.0 / std::sqrt(b[i][i]) : 1.0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      sym(i, j) = 0.5 * (b[i][j] + b[j][i]);
      scaled(i, j) = sym(i, j) * unit(i) * unit(j);
    }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> es(scaled, Eigen::EigenvaluesOnly);
  if (es.info() == Eigen::Success && es.eigenvalues()(0) >= -1e-12 * std::max(1.0, es.eigenvalues()(5)))
    return std::nullopt;
  // Told to six digits: the rounding of the decomposition is no part of it.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> raw(sym, Eigen::EigenvaluesOnly);
  const double v = raw.eigenvalues()(0);
  if (!(v < 0.0)) return v;
  const double scale = std::pow(10.0, 5.0 - std::floor(std::log10(-v)));
  return std::round(v * scale) / scale;
}

// m with extra entries (free-equation numbering) summed in after its own.
Result<SparseMatrix, AnalysisError> with_entries(const SparseMatrix& m, const std::vector<Triplet>& extra) {
  if (extra.empty()) return m;
  std::vector<Triplet> all = csc_triplets(m, extra.size());
  all.insert(all.end(), extra.begin(), extra.end());
  auto out = build_csc(m.rows, m.cols, all);
  if (!out) return fail(assembly_failure(AssemblyError{sparse_build_failure(std::move(out).error())}));
  return std::move(out).value();
}

constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

// A nodal mass on a joint rotation nothing holds would vibrate against
// nothing: the refusal names the turn.
AnalysisError unheld_mass_refusal(std::string_view driver, Id node, const UnheldRotation& r) {
  return dynamics_refusal(std::string(driver) + ": the nodal mass of node " + std::to_string(node) + " acts on " +
                          unheld_rotation_words(r) + ", a motion of no frequency: " + unheld_hold_advice(r) +
                          ", or leave its rotary inertia out");
}

// The first unheld rotation a node's mass block (support frame) moves:
// v^T B v over the node's share of it, beyond rounding against the block's
// rotary terms.
const UnheldRotation* massive_unheld(const DofMap& map, std::size_t node, const Block6& b) {
  const double size = std::fabs(b[3][3]) + std::fabs(b[4][4]) + std::fabs(b[5][5]);
  if (!(size > 0.0)) return nullptr;
  for (const UnheldRotation& r : map.unheld) {
    // This node's entries of the turn, in their order: a tied turn spans
    // the whole truss, the block only its node.
    std::array<std::pair<std::size_t, double>, 6> here{};
    std::size_t n = 0;
    for (const auto& [g, v] : r.shape)
      if (g / 6 == node && n < here.size()) here[n++] = {g % 6, v};
    double e = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) e += here[i].second * b[here[i].first][here[j].first] * here[j].second;
    if (e > 1e-9 * size) return &r;
  }
  return nullptr;
}

}  // namespace

AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }

AnalysisError dynamics_refusal(std::string text) {
  return assembly_failure(AssemblyError{assembly_error::Unsupported{std::move(text)}});
}

AnalysisError no_mass_refusal(std::string_view driver) {
  return dynamics_refusal(std::string(driver) +
                          ": no mass on any free DOF (define \xCF\x81 on the materials or give nodal masses)");
}

AnalysisError sparse_eigen_refusal(std::string lead, const SparseEigenFailure& f) {
  auto refused = assembly_failure_of(AssemblyError{assembly_error::Unsupported{std::move(lead) + f.detail}});
  refused.memory_exhausted = f.kind == SparseEigenFailure::Kind::OutOfMemory;
  return refused;
}

AnalysisError tangent_provenance_mismatch(std::string_view driver, std::size_t saved, std::size_t rebuilt) {
  return dynamics_refusal(std::string(driver) + ": the saved tangent has " + std::to_string(saved) +
                          " free DOFs but the rebuilt working model has " + std::to_string(rebuilt) +
                          " \xE2\x80\x94 the tangent does not belong to this provenance");
}

std::optional<std::size_t> node_position(const IdMaps& maps, std::uint64_t id) {
  if (id > static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) return std::nullopt;
  return maps.nodes.find(static_cast<Id>(id));
}

std::array<double, 6> rigid_motion(const Vec3& p, std::size_t d) {
  std::array<double, 6> g{};
  switch (d) {
    case 0: case 1: case 2: g[d] = 1.0; break;
    case 3: g[1] = -p.z; g[2] = p.y; g[3] = 1.0; break;
    case 4: g[0] = p.z; g[2] = -p.x; g[4] = 1.0; break;
    default: g[0] = -p.y; g[1] = p.x; g[5] = 1.0; break;
  }
  return g;
}

Result<SparseMatrix, AnalysisError> add_nodal_masses(const SparseMatrix& m, const NodalMasses& masses,
                                                     const Model& model, const IdMaps& maps, const DofMap& map,
                                                     const SupportTransforms& transforms, std::string_view driver) {
  std::vector<Triplet> extra;
  auto position = [&](std::uint64_t id) -> Result<std::size_t, AnalysisError> {
    if (const auto pos = node_position(maps, id)) return *pos;
    return fail(dynamics_refusal(std::string(driver) + ": nodal mass on missing node " + std::to_string(id)));
  };
  // A block's entries on the node's free equations: rows and columns of
  // blocked DOFs take nothing.
  auto scatter = [&](std::size_t node, const Block6& b) {
    for (std::size_t i = 0; i < 6; ++i) {
      const auto r = map.dofs[6 * node + i];
      if (!r) continue;
      for (std::size_t j = 0; j < 6; ++j)
        if (const auto c = map.dofs[6 * node + j]) extra.push_back({*r, *c, b[i][j]});
    }
  };
  // A NaN or infinite mass would poison every mode and step, and a negative
  // lumped term is no mass at all: each is refused where it is given, by its
  // node and component, rather than later as an indefinite mass matrix.
  static constexpr const char* kLumped[6] = {"mx", "my", "mz", "Ix", "Iy", "Iz"};
  auto bad_mass = [&](std::uint64_t node, const std::string& term, const char* rule, double v) {
    return fail(dynamics_refusal(std::string(driver) + ": nodal mass of node " + std::to_string(node) + ": " + term +
                                 " must be " + rule + " (got " + fmt::shortest(v) + ")"));
  };
  for (const NodalMass& nm : masses.lumped)
    for (std::size_t k = 0; k < 6; ++k)
      if (!(std::isfinite(nm.m[k]) && nm.m[k] >= 0.0)) return bad_mass(nm.node, kLumped[k], "finite and >= 0", nm.m[k]);
  const auto term = [](std::size_t i, std::size_t j) {
    return "block[" + std::to_string(i) + "][" + std::to_string(j) + "]";
  };
  for (const NodalMassBlock& nb : masses.blocks)
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j)
        if (!std::isfinite(nb.m[i][j])) return bad_mass(nb.node, term(i, j), "finite", nb.m[i][j]);
  // A mass matrix is symmetric: the kinetic energy reads only the symmetric
  // part of a block, so a term typed with the wrong sign on one side of the
  // diagonal (an eccentric mass entered by hand) would be averaged with its
  // mirror into a mass nobody gave. Refused beyond the rounding of a block
  // computed from a turned frame.
  for (const NodalMassBlock& nb : masses.blocks)
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = i + 1; j < 6; ++j) {
        const double a = nb.m[i][j], b = nb.m[j][i];
        const double scale = std::max({std::fabs(a), std::fabs(b), std::sqrt(std::fabs(nb.m[i][i] * nb.m[j][j]))});
        if (std::fabs(a - b) > 1e-12 * scale)
          return fail(dynamics_refusal(std::string(driver) + ": nodal mass of node " + std::to_string(nb.node) +
                                       ": block must be symmetric (" + term(i, j) + " = " + fmt::shortest(a) +
                                       ", " + term(j, i) + " = " + fmt::shortest(b) + ")"));
      }
  // A block is a mass: no direction of it may be negative, the diagonal
  // first (a negative mass or inertia along one DOF), then any other (a
  // coupling larger than the masses it couples). On bars with mass the
  // assembled matrix could still be positive-definite and the fault would
  // pass unseen.
  for (const NodalMassBlock& nb : masses.blocks) {
    for (std::size_t i = 0; i < 6; ++i)
      if (nb.m[i][i] < 0.0) return bad_mass(nb.node, term(i, i), "finite and >= 0", nb.m[i][i]);
    if (const auto lowest = negative_direction(nb.m))
      return fail(dynamics_refusal(std::string(driver) + ": nodal mass of node " + std::to_string(nb.node) +
                                   ": block must be positive semi-definite (got a direction of mass " +
                                   fmt::shortest(*lowest) + ")"));
  }
  // The nodal masses' share of the total mass in each rigid-body motion,
  // summed mass by mass: where it turns infinite, the term that carries most
  // of the mass that made it so is refused, with the largest value that
  // would have kept the sum a number (the rotational totals weigh each mass
  // by its lever arm squared: 1e308 kg at 10 m is refused, at the origin
  // not).
  std::array<double, 6> total{};
  const auto overflow = [&](std::uint64_t id, std::size_t pos, const Block6& b,
                            const auto& name) -> std::optional<AnalysisError> {
    for (std::size_t d = 0; d < 6; ++d) {
      const std::array<double, 6> g = rigid_motion(model.nodes[pos].pos, d);
      double share = 0.0;
      for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) share += g[i] * b[i][j] * g[j];
      if (std::isfinite(total[d] + share)) {
        total[d] += share;
        continue;
      }
      std::size_t k = 0;
      for (std::size_t i = 1; i < 6; ++i)
        if (b[i][i] * g[i] * g[i] > b[k][k] * g[k] * g[k]) k = i;
      const double room = std::numeric_limits<double>::max() - total[d];
      return dynamics_refusal(std::string(driver) + ": nodal mass of node " + std::to_string(id) + ": " +
                              to_string(RangeRefusal{name(k), ">= 0 and <= " + fmt::shortest(room / (g[k] * g[k])),
                                                     b[k][k]}));
    }
    return std::nullopt;
  };
  const auto on_unheld = [&](std::uint64_t id, std::size_t pos, const Block6& b) -> Status<AnalysisError> {
    if (map.unheld.empty()) return Unit{};
    if (const UnheldRotation* r = massive_unheld(map, pos, has_frame(transforms, pos) ? in_support_frame(transforms, pos, b) : b))
      return fail(unheld_mass_refusal(driver, static_cast<Id>(id), *r));
    return Unit{};
  };
  for (const NodalMass& nm : masses.lumped) {
    TAVO_TRY(const std::size_t pos, position(nm.node));
    Block6 diag{};
    for (std::size_t k = 0; k < 6; ++k) diag[k][k] = nm.m[k];
    if (auto e = overflow(nm.node, pos, diag, [](std::size_t k) { return std::string(kLumped[k]); }))
      return fail(std::move(*e));
    TAVO_TRY([[maybe_unused]] Unit held, on_unheld(nm.node, pos, diag));
    if (!has_frame(transforms, pos)) {
      for (std::size_t k = 0; k < 6; ++k)
        if (const auto e = map.dofs[6 * pos + k]) extra.push_back({*e, *e, nm.m[k]});
      continue;
    }
    // Turned, a lumped mass couples the frame's axes unless it is the same
    // along both horizontal axes.
    scatter(pos, in_support_frame(transforms, pos, diag));
  }
  for (const NodalMassBlock& nb : masses.blocks) {
    TAVO_TRY(const std::size_t pos, position(nb.node));
    if (auto e = overflow(nb.node, pos, nb.m, [&](std::size_t k) { return term(k, k); })) return fail(std::move(*e));
    TAVO_TRY([[maybe_unused]] Unit held, on_unheld(nb.node, pos, nb.m));
    scatter(pos, has_frame(transforms, pos) ? in_support_frame(transforms, pos, nb.m) : nb.m);
  }
  return with_entries(m, extra);
}

namespace {

// The correction that sets apart the turns of joints tied only by torsion
// is a full block over the equations they move: summed into the mass, its
// fill passes into every factor the modes and histories make. Each group of
// turns whose shapes and mass share no DOF with another's is set apart on
// its own: a group over at most this many equations as its block, a larger
// one as a low-rank term that the solvers apply.
constexpr std::size_t kSpinGroupBlock = 200;

// The directions of a group's Gram matrix N^T M N that carry mass: its
// eigenpairs above the rounding of its largest.
Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> gram_directions(const std::vector<std::vector<double>>& mv,
                                                               const std::vector<const UnheldRotation*>& turns,
                                                               const std::vector<std::size_t>& group) {
  const std::size_t r = group.size();
  Eigen::MatrixXd g(r, r);
  for (std::size_t k = 0; k < r; ++k)
    for (std::size_t l = 0; l < r; ++l) {
      double s = 0.0;
      for (const auto& [i, x] : turns[group[k]]->shape) s += x * mv[group[l]][i];
      g(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l)) = s;
    }
  return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(0.5 * (g + g.transpose()));
}

}  // namespace

void add_outer_times(const SparseMatrix& u, double s, const double* x, double* y) {
  if (s == 0.0) return;
  std::vector<double> t(u.cols, 0.0);
  for (std::size_t c = 0; c < u.cols; ++c)
    for (std::size_t q = u.col_ptr[c]; q < u.col_ptr[c + 1]; ++q) t[c] += u.values[q] * x[u.row_idx[q]];
  for (std::size_t c = 0; c < u.cols; ++c)
    for (std::size_t q = u.col_ptr[c]; q < u.col_ptr[c + 1]; ++q) y[u.row_idx[q]] += s * u.values[q] * t[c];
}

void mass_times(const SparseMatrix& m, const SparseMatrix& spin, const double* x, double* y) {
  mat_vec(m, x, y);
  add_outer_times(spin, -1.0, x, y);
}

std::optional<LessOuterSolve> less_outer_solve(const LltFactor& f, const SparseMatrix& u, double s) {
  LessOuterSolve out;
  out.u = &u;
  out.w = to_dense(u);
  solve_llt_in_place(f, out.w);
  const auto r = static_cast<Eigen::Index>(u.cols);
  Eigen::MatrixXd t = Eigen::MatrixXd::Identity(r, r) / s;
  for (std::size_t c = 0; c < u.cols; ++c)
    for (std::size_t k = 0; k < u.cols; ++k) {
      double sum = 0.0;
      for (std::size_t q = u.col_ptr[c]; q < u.col_ptr[c + 1]; ++q) sum += u.values[q] * out.w(u.row_idx[q], k);
      t(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(k)) -= sum;
    }
  // Positive-definite beyond the rounding of I / s: the rest of F's mass
  // the term leaves.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (t + t.transpose()));
  if (es.info() != Eigen::Success || !(es.eigenvalues().minCoeff() > 1e-12 / s)) return std::nullopt;
  const Eigen::MatrixXd inv = es.eigenvectors() * es.eigenvalues().cwiseInverse().asDiagonal() * es.eigenvectors().transpose();
  out.t_inverse = DenseMatrix::zeros(u.cols, u.cols);
  Eigen::Map<Eigen::MatrixXd>(out.t_inverse.data.data(), r, r) = inv;
  return out;
}

void solve_less_outer(const LltFactor& f, const LessOuterSolve& l, DenseMatrix& x) {
  solve_llt_in_place(f, x);
  add_less_outer_term(l, x);
}

void add_less_outer_term(const LessOuterSolve& l, DenseMatrix& y) {
  const SparseMatrix& u = *l.u;
  const auto r = static_cast<Eigen::Index>(u.cols);
  const Eigen::Map<const Eigen::MatrixXd> t_inverse(l.t_inverse.data.data(), r, r);
  Eigen::VectorXd t(r), z(r);
  for (std::size_t j = 0; j < y.cols; ++j) {
    double* yj = y.column(j);
    for (std::size_t c = 0; c < u.cols; ++c) {
      double sum = 0.0;
      for (std::size_t q = u.col_ptr[c]; q < u.col_ptr[c + 1]; ++q) sum += u.values[q] * yj[u.row_idx[q]];
      t(static_cast<Eigen::Index>(c)) = sum;
    }
    z.noalias() = t_inverse * t;
    for (std::size_t c = 0; c < u.cols; ++c) {
      const double* wc = l.w.column(c);
      const double zc = z(static_cast<Eigen::Index>(c));
      for (std::size_t i = 0; i < y.rows; ++i) yj[i] += wc[i] * zc;
    }
  }
}

SparseMatrix no_spin(std::size_t n) {
  SparseMatrix s;
  s.rows = n;
  s.cols = 0;
  s.col_ptr.assign(1, 0);
  return s;
}

Result<SpinFreeMass, AnalysisError> without_unheld_spins(SparseMatrix m, const std::vector<ElementMatrices>& elements,
                                                         const DofMap& map, const SupportTransforms& transforms) {
  // M v for each tied turn v that carries mass, over the full layout (a
  // nodal mass on such a turn is refused where it is given).
  std::vector<const UnheldRotation*> turns;
  std::vector<std::vector<double>> mv;
  for (TiedTurnMass& t : tied_turn_masses(elements, map, transforms)) {
    turns.push_back(t.turn);
    mv.push_back(std::move(t.mass));
  }
  const std::size_t n = m.rows;
  if (turns.empty()) return SpinFreeMass{std::move(m), no_spin(n)};
  // The equations each group's M N reaches, numbered for its block.
  std::vector<std::size_t> row_of(map.n_free, kNoRow);
  const auto equations_of = [&](const std::vector<std::size_t>& group) {
    std::vector<std::size_t> eqs;
    for (const std::size_t k : group)
      for (std::size_t gdof = 0; gdof < mv[k].size(); ++gdof)
        if (mv[k][gdof] != 0.0)
          if (const auto e = map.dofs[gdof]; e && row_of[*e] == kNoRow) {
            row_of[*e] = eqs.size();
            eqs.push_back(*e);
          }
    return eqs;
  };
  // B = M N over a group's equations, one column a turn.
  const auto b_of = [&](const std::vector<std::size_t>& group, const std::vector<std::size_t>& eqs) {
    Eigen::MatrixXd bm = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(eqs.size()), static_cast<Eigen::Index>(group.size()));
    for (std::size_t k = 0; k < group.size(); ++k)
      for (std::size_t gdof = 0; gdof < mv[group[k]].size(); ++gdof)
        if (const auto e = map.dofs[gdof]; e && mv[group[k]][gdof] != 0.0)
          bm(static_cast<Eigen::Index>(row_of[*e]), static_cast<Eigen::Index>(k)) = mv[group[k]][gdof];
    return bm;
  };
  std::vector<Triplet> extra;
  // M' = M - B C B^T over a group's equations, C = (N^T M N)^+ over the
  // directions of the turns that carry mass, summed into m.
  const auto block_of = [&](const std::vector<std::size_t>& group, const std::vector<std::size_t>& eqs) {
    const auto es = gram_directions(mv, turns, group);
    const double top = es.eigenvalues().maxCoeff();
    const auto r = static_cast<Eigen::Index>(group.size());
    Eigen::MatrixXd c = Eigen::MatrixXd::Zero(r, r);
    for (Eigen::Index k = 0; k < es.eigenvalues().size(); ++k)
      if (es.eigenvalues()(k) > 1e-12 * top)
        c += es.eigenvectors().col(k) * es.eigenvectors().col(k).transpose() / es.eigenvalues()(k);
    const Eigen::MatrixXd bm = b_of(group, eqs);
    const Eigen::MatrixXd drop = bm * c * bm.transpose();
    extra.reserve(extra.size() + eqs.size() * eqs.size());
    for (std::size_t i = 0; i < eqs.size(); ++i)
      for (std::size_t j = 0; j < eqs.size(); ++j)
        if (const double x = drop(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)); x != 0.0)
          extra.push_back({eqs[i], eqs[j], -x});
  };
  // The groups: turns whose shapes or mass share a DOF couple in N^T M N.
  std::vector<std::size_t> parent(turns.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  std::vector<std::size_t> owner(6 * map.n_nodes, kNoRow);
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const auto touch = [&](std::size_t gdof) {
      if (owner[gdof] == kNoRow) owner[gdof] = k;
      else if (const std::size_t a = root(owner[gdof]), b = root(k); a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (const auto& [g, x] : turns[k]->shape) touch(g);
    for (std::size_t gdof = 0; gdof < mv[k].size(); ++gdof)
      if (mv[k][gdof] != 0.0) touch(gdof);
  }
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of(turns.size(), kNoRow);
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const std::size_t g = root(k);
    if (group_of[g] == kNoRow) {
      group_of[g] = groups.size();
      groups.emplace_back();
    }
    groups[group_of[g]].push_back(k);
  }
  // Large groups keep M N C N^T M as U U^T, U = B V L^-1/2 over the
  // directions (V, L) of N^T M N that carry mass.
  std::vector<Triplet> columns;
  std::size_t rank = 0;
  for (const std::vector<std::size_t>& group : groups) {
    const std::vector<std::size_t> eqs = equations_of(group);
    if (eqs.size() <= kSpinGroupBlock) {
      block_of(group, eqs);
    } else {
      const auto es = gram_directions(mv, turns, group);
      const double top = es.eigenvalues().maxCoeff();
      const Eigen::MatrixXd bm = b_of(group, eqs);
      for (Eigen::Index k = 0; k < es.eigenvalues().size(); ++k) {
        if (!(es.eigenvalues()(k) > 1e-12 * top)) continue;
        const Eigen::VectorXd u = bm * es.eigenvectors().col(k) / std::sqrt(es.eigenvalues()(k));
        for (std::size_t i = 0; i < eqs.size(); ++i)
          if (u(static_cast<Eigen::Index>(i)) != 0.0) columns.push_back({eqs[i], rank, u(static_cast<Eigen::Index>(i))});
        ++rank;
      }
    }
    for (const std::size_t e : eqs) row_of[e] = kNoRow;
  }
  TAVO_TRY(SparseMatrix with, with_entries(m, extra));
  auto spin = build_csc(n, rank, columns);
  if (!spin) return fail(assembly_failure(AssemblyError{sparse_build_failure(std::move(spin).error())}));
  return SpinFreeMass{std::move(with), std::move(spin).value()};
}

namespace {

// The released unknowns of a pencil, numbered after another numbering of
// the same nodes (the same bars, planes and counts).
ReleasedUnknowns after(const ReleasedUnknowns& x, const DofMap& map) {
  ReleasedUnknowns out = x;
  out.nodes = map.n_free;
  for (std::size_t& f : out.first) f = f - x.nodes + map.n_free;
  return out;
}

}  // namespace

Result<GroundInertia, AnalysisError> ground_inertia(const Model& model, const IdMaps& maps, const DofMap& map,
                                                    const SupportTransforms& transforms,
                                                    const std::vector<ElementMatrices>& elements,
                                                    const ReleasedUnknowns& x, const NodalMasses& masses,
                                                    std::string_view driver) {
  // The mass over the free DOFs and the held ones, assembled as the
  // pencil's is: the same bars, released unknowns, turns set apart and
  // nodal masses, so that its free block is the pencil's mass. A nodal mass
  // on a held DOF stays out, as it does of the modes: given there, it sits
  // on its support and loads nothing of the structure. A bar's share there
  // is no one's choice but where the drawing put the bar's ends: its mass
  // lies along it.
  auto numbered = number_dofs_with_supports(model, maps, map);
  if (!numbered) return fail(assembly_failure(numbered.error()));
  const DofMap& all = *numbered;
  const bool released = x.count > 0;
  const ReleasedUnknowns xa = released ? after(x, all) : ReleasedUnknowns{};
  auto bars = released ? assemble_mass(elements, all, transforms, xa) : assemble_mass(elements, all, transforms);
  if (!bars) return fail(assembly_failure(bars.error()));
  TAVO_TRY(SpinFreeMass spin_free, without_unheld_spins(std::move(*bars), elements, all, transforms));
  SparseMatrix m = std::move(spin_free.m);
  if (!masses.lumped.empty() || !masses.blocks.empty()) {
    DofMap free_only = all;
    for (std::size_t g = 0; g < map.dofs.size(); ++g)
      if (!map.dofs[g]) free_only.dofs[g] = std::nullopt;
    TAVO_TRY(m, add_nodal_masses(m, masses, model, maps, free_only, transforms, driver));
  }
  const std::size_t n = map.n_free + x.count;
  // Where each of the pencil's equations sits among all of them.
  std::vector<std::size_t> at(n);
  for (std::size_t g = 0; g < map.dofs.size(); ++g)
    if (const auto e = map.dofs[g]) at[*e] = *all.dofs[g];
  for (std::size_t j = 0; j < x.count; ++j) at[map.n_free + j] = all.n_free + j;
  GroundInertia out;
  std::vector<double> mr(m.rows);
  for (std::size_t d = 0; d < 6; ++d) {
    // Zero on the released unknowns: a rigid motion leaves them at rest.
    std::vector<double> r = influence_vector(model, all, transforms, d);
    r.resize(m.rows, 0.0);
    mass_times(m, spin_free.spin, r.data(), mr.data());
    double t = 0.0;
    for (std::size_t i = 0; i < m.rows; ++i) t += r[i] * mr[i];
    out.total[d] = t;
    out.load[d].resize(n);
    for (std::size_t i = 0; i < n; ++i) out.load[d][i] = mr[at[i]];
    out.motion[d].assign(map.dofs.size(), 0.0);
    for (std::size_t g = 0; g < map.dofs.size(); ++g)
      if (const auto e = all.dofs[g]) out.motion[d][g] = r[*e];
  }
  return out;
}

bool GroundInertia::held_only(std::size_t d) const {
  return std::all_of(load[d].begin(), load[d].end(), [](double v) { return v == 0.0; });
}

Result<GroundInertia, AnalysisError> ground_inertia(const Model& model, const DynamicSystem& sys,
                                                    const NodalMasses& masses, std::string_view driver) {
  return ground_inertia(model, sys.maps, sys.dof_map, sys.transforms, sys.elements, sys.released, masses, driver);
}

namespace {

Result<DynamicSystem, AnalysisError> dynamic_system(const Model& model, bool with_stiffness, bool released,
                                                    const NodalMasses& masses, std::string_view driver,
                                                    std::span<const BarPlanes> bent, std::span<const BarAlong> along) {
  DynamicSystem sys;
  auto maps = validate_model(model);
  if (!maps) return fail(AnalysisError{analysis_error::ModelFailure{std::move(maps).error()}});
  sys.maps = std::move(maps).value();
  // Modes and responses need a stiff structure: a free rigid-body motion
  // would come out as a mode near 0 Hz carrying the whole mass.
  if (with_stiffness)
    if (auto held = check_rigid_body_restraint(model, sys.maps); !held)
      return fail(AnalysisError{analysis_error::ModelFailure{std::move(held).error()}});
  auto dofs = number_dofs(model, sys.maps);
  if (!dofs) return fail(assembly_failure(dofs.error()));
  sys.dof_map = std::move(dofs).value();
  sys.transforms = support_node_transforms(model, sys.maps);
  // Modes and responses keep a bed on the cubic, with the mass.
  auto elements = element_matrices(model, sys.maps, sys.transforms, BedModel::Interpolated);
  if (!elements) return fail(assembly_failure(elements.error()));
  sys.elements = std::move(elements).value();
  if (with_stiffness) {
    auto springs = support_spring_triplets(model, sys.maps);
    if (!springs) return fail(assembly_failure(springs.error()));
    auto k = assemble_stiffness(sys.elements, sys.dof_map, springs.value());
    if (!k) return fail(assembly_failure(k.error()));
    sys.k = std::move(k).value();
  }
  if (released) {
    sys.released = released_unknowns(sys.elements, sys.dof_map, {}, bent, along);
    auto k = with_released_stiffness(sys.k, sys.elements, sys.dof_map, sys.transforms, sys.released);
    if (!k) return fail(assembly_failure(k.error()));
    sys.k = std::move(k).value();
  }
  auto m = released ? assemble_mass(sys.elements, sys.dof_map, sys.transforms, sys.released)
                    : assemble_mass(sys.elements, sys.dof_map, sys.transforms);
  if (!m) return fail(assembly_failure(m.error()));
  TAVO_TRY(SpinFreeMass bars, without_unheld_spins(std::move(*m), sys.elements, sys.dof_map, sys.transforms));
  sys.spin = std::move(bars.spin);
  if (masses.lumped.empty() && masses.blocks.empty()) {
    sys.m = std::move(bars.m);
    return sys;
  }
  TAVO_TRY(sys.m, add_nodal_masses(bars.m, masses, model, sys.maps, sys.dof_map, sys.transforms, driver));
  return sys;
}

}  // namespace

Result<DynamicSystem, AnalysisError> build_dynamic_system(const Model& model, bool with_stiffness,
                                                          const NodalMasses& masses, std::string_view driver) {
  return dynamic_system(model, with_stiffness, false, masses, driver, {}, {});
}

Result<DynamicSystem, AnalysisError> build_modal_system(const Model& model, const NodalMasses& masses,
                                                        std::string_view driver, std::span<const BarPlanes> bent,
                                                        std::span<const BarAlong> along) {
  return dynamic_system(model, true, true, masses, driver, bent, along);
}

namespace {

// The nodes' equations of a stiffness whose released unknowns follow them.
SparseMatrix nodes_block(const SparseMatrix& k, const DofMap& dofs) {
  SparseMatrix out;
  out.rows = out.cols = dofs.n_free;
  out.col_ptr.assign(1, 0);
  for (std::size_t c = 0; c < dofs.n_free; ++c) {
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] < dofs.n_free) {
        out.row_idx.push_back(k.row_idx[p]);
        out.values.push_back(k.values[p]);
      }
    out.col_ptr.push_back(out.row_idx.size());
  }
  out.node_ptr = node_equation_runs(dofs);
  return out;
}

}  // namespace

Status<AnalysisError> check_no_mechanism(const Model& model, const DofMap& dofs, const SparseMatrix& k,
                                         std::span<const double> released) {
  // A released bar's own unknowns are held by the bar itself: a mechanism is
  // the nodes', found and named on their equations as statics find it.
  if (k.rows > dofs.n_free) return check_no_mechanism(model, dofs, nodes_block(k, dofs), released);
  auto f = factor_llt(k);
  if (!f) {
    if (is_backend_failure(f.error())) return fail(AnalysisError{solver_failure_of(f.error())});
    return fail(mechanism_refusal(model, dofs, f.error()));
  }
  // Rounding leaves the pivot of a mechanism zero, negative or small and
  // positive: a positive one is told by its size against its own diagonal.
  return check_structure_pivots(model, dofs, *f, k, released);
}

std::vector<double> released_diagonal(const DynamicSystem& sys) {
  return released_diagonal(sys.elements, sys.dof_map, sys.transforms);
}

void mat_vec(const SparseMatrix& a, const double* x, double* y) {
  std::fill(y, y + a.rows, 0.0);
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double xc = x[c];
    if (xc == 0.0) continue;
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) y[a.row_idx[p]] += a.values[p] * xc;
  }
}

}  // namespace tavo::analysis
