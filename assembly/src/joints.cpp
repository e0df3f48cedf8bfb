#include "tavo/assembly/joints.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "tavo/model/queries.hpp"
#include "tavo/model/services/overloaded.hpp"
#include "tavo/model/words.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo {

namespace {

using V3 = std::array<double, 3>;
using Coords = std::vector<double>;  // a direction over a joint's free rotations

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A moment along a bar's axis, turned through the frames, and the sums of
// the bars' mass under a rigid motion leave rounding on an axis square to
// it: a share of an unheld rotation below this part of the largest load is
// that rounding, not a load.
constexpr double kLoadRounding = 1e-9;

V3 v3(const Vec3& v) { return {v.x, v.y, v.z}; }

double dot(const Coords& a, const Coords& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// A node's free rotation equations: their components (3..5, support frame)
// and the global axes they turn about, with what holds them apart from the
// bars' torsion.
struct Joint {
  std::vector<std::size_t> comps;
  std::vector<V3> axes;
  std::size_t bars = 0;
  // A rigid arm, a coupled spring or a bar without axes ties every rotation
  // of the node to a translation.
  bool rigid = false;
  // Directions held, over its free rotations: the bending its bars do not
  // release there (which ties the rotation to the translations), its springs
  // and its torsional beds.
  std::vector<Coords> grounds;
  std::vector<std::size_t> left;  // its components left out (its own unheld turns)
  bool bends = false;             // a bar end holds its rotation in bending

  // A global axis as a direction over the free rotations.
  Coords along(const V3& u) const {
    Coords c(axes.size());
    for (std::size_t k = 0; k < axes.size(); ++k) c[k] = u[0] * axes[k][0] + u[1] * axes[k][1] + u[2] * axes[k][2];
    return c;
  }
  // Whether some rotation of the node can turn on its own, held at most by
  // the bars' torsion: a pinned joint, the inside of a member cut into bars
  // (its twist), a bar's end released about one axis.
  bool turns = false;
};

// Whether a section has a torsional stiffness anywhere along the bar.
bool twists(const Section& s) {
  return std::visit(Overloaded{
                        [](const SectionConstant& c) { return c.props.ix > 0.0; },
                        [](const SectionVarLin& v) { return v.or_.ix > 0.0 || v.ex.ix > 0.0; },
                        [](const SectionVarPara& v) { return v.or_.ix > 0.0 || v.mi.ix > 0.0 || v.ex.ix > 0.0; },
                    },
                    s.kind);
}

bool twist_bed(const Bar& b) {
  if (!b.soil_zones.empty())
    return std::any_of(b.soil_zones.begin(), b.soil_zones.end(), [](const SoilZone& z) { return z.props.kmx != 0.0; });
  return b.soil && b.soil->kmx != 0.0;
}

// What of `r` the orthonormal `basis` leaves, projected out twice (one
// Gram-Schmidt pass leaves what it removes to rounding).
Coords outside(const std::vector<Coords>& basis, Coords r) {
  for (int pass = 0; pass < 2; ++pass)
    for (const Coords& b : basis) {
      const double c = dot(b, r);
      for (std::size_t i = 0; i < r.size(); ++i) r[i] -= c * b[i];
    }
  return r;
}

// An orthonormal basis of what `dirs` hold: each adds what it leaves of the
// others by more than the resolution, as an angle.
std::vector<Coords> held_span(const std::vector<Coords>& dirs) {
  std::vector<Coords> basis;
  for (const Coords& d : dirs) {
    const double len = std::sqrt(dot(d, d));
    if (!(len > 0.0)) continue;
    Coords u = d;
    for (double& x : u) x /= len;
    u = outside(basis, u);
    const double left = std::sqrt(dot(u, u));
    if (!(left > kJointHoldResolution)) continue;
    for (double& x : u) x /= left;
    basis.push_back(std::move(u));
  }
  return basis;
}

// An orthonormal basis of what `span` leaves free in `dim` dimensions: the
// unit axes, each time the one most outside what is taken.
std::vector<Coords> free_span(std::vector<Coords> taken, std::size_t dim) {
  std::vector<Coords> out;
  while (taken.size() < dim) {
    Coords best;
    double most = -1.0;
    for (std::size_t c = 0; c < dim; ++c) {
      Coords e(dim, 0.0);
      e[c] = 1.0;
      Coords r = outside(taken, e);
      const double len = std::sqrt(dot(r, r));
      if (len > most) most = len, best = std::move(r);
    }
    for (double& x : best) x /= most;
    taken.push_back(best);
    out.push_back(std::move(best));
  }
  return out;
}

// The components a set of independent directions is left out at: by
// elimination with full pivoting, so that no direction of the set survives
// with those components held. The k-th component goes with the k-th row.
// Columns marked `preferred` are taken while one gives a pivot that is not
// small against the best of all.
std::vector<std::size_t> left_out_components(std::vector<Coords> rows, const std::vector<char>& preferred = {}) {
  std::vector<std::size_t> picked;
  const std::size_t dim = rows.empty() ? 0 : rows[0].size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::size_t br = k, bc = 0, pr = k, pc = kNone;
    double most = -1.0, most_preferred = -1.0;
    for (std::size_t r = k; r < rows.size(); ++r)
      for (std::size_t c = 0; c < dim; ++c) {
        if (std::find(picked.begin(), picked.end(), c) != picked.end()) continue;
        const double a = std::fabs(rows[r][c]);
        if (a > most) most = a, br = r, bc = c;
        if (c < preferred.size() && preferred[c] && a > most_preferred) most_preferred = a, pr = r, pc = c;
      }
    if (pc != kNone && most_preferred >= 1e-6 * most) br = pr, bc = pc;
    std::swap(rows[k], rows[br]);
    picked.push_back(bc);
    for (std::size_t r = k + 1; r < rows.size(); ++r) {
      const double f = rows[r][bc] / rows[k][bc];
      for (std::size_t c = 0; c < dim; ++c) rows[r][c] -= f * rows[k][c];
    }
  }
  return picked;
}

// The torsion of a bar between two nodes, along its axis.
struct Tie {
  std::size_t a = kNone, b = kNone;
  V3 x{};
};

// The pinned joints' equations that torsion ties to another pinned joint,
// numbered for the ties' own matrix.
using Row = std::vector<std::pair<std::size_t, double>>;

struct TieSystem {
  std::vector<std::size_t> full;          // full-layout DOF of each equation
  std::vector<std::size_t> first;         // per node, its first equation (kNone: none)
  std::vector<Triplet> entries;           // unit-weight ties and groundings, both triangles
  std::vector<Row> rows;                  // the ties and groundings whose outer products the entries sum
};

void add_outer(std::vector<Triplet>& out, const Row& w) {
  for (const auto& [i, a] : w)
    for (const auto& [j, b] : w)
      if (a * b != 0.0) out.push_back({i, j, a * b});
}

void add_row(TieSystem& s, Row w) {
  add_outer(s.entries, w);
  if (!w.empty()) s.rows.push_back(std::move(w));
}

// Restricted to the equations not left out, renumbered; kNone for those out.
std::vector<std::size_t> kept_numbers(const std::vector<char>& out) {
  std::vector<std::size_t> num(out.size(), kNone);
  std::size_t n = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!out[i]) num[i] = n++;
  return num;
}

std::optional<SparseMatrix> kept_matrix(const TieSystem& s, const std::vector<std::size_t>& num, std::size_t n) {
  std::vector<Triplet> t;
  t.reserve(s.entries.size());
  for (const Triplet& e : s.entries)
    if (num[e.row] != kNone && num[e.col] != kNone) t.push_back({num[e.row], num[e.col], e.value});
  auto k = build_csc(n, n, t);
  if (!k) return std::nullopt;
  return std::move(*k);
}

// A turn the factor gives carries the rounding of its solve, eps times the
// ties' conditioning on the weakest directions they hold: one whose
// residual on the ties and holdings is below this (squared, against its
// squared length) is a turn; a held direction leaves its own pivot there,
// far above it.
constexpr double kFactorTurnResidual = 1e-16;

// A pivot below this fraction of its diagonal term is looked at as a turn.
// A free turn's pivot is the rounding of zero, eps times the ties'
// conditioning on it, which the ties of a long truss raise to parts in 1e7:
// a fixed bound of rounding would keep such a turn in the stiffness, where
// its own pivot refuses the structure. The turn the equation would leave is
// checked on the ties and holdings instead, and a direction they hold stays.
constexpr double kTurnPivotFraction = kJointHoldResolution;

// The squared residual of a motion on the ties and holdings.
double tie_residual(const TieSystem& s, const std::vector<double>& v) {
  double sum = 0.0;
  for (const Row& w : s.rows) {
    double x = 0.0;
    for (const auto& [i, a] : w) x += a * v[i];
    sum += x * x;
  }
  return sum;
}

// The motion with equation `d` at 1, the other equations out at 0 and the
// kept ones following: K_kk x = -K_kd, by the kept equations' factor.
std::vector<double> turn_at(const TieSystem& s, const LltFactor& f, const std::vector<std::size_t>& num,
                            std::size_t kept, std::size_t d) {
  const std::size_t n = s.full.size();
  std::vector<double> v(n, 0.0);
  v[d] = 1.0;
  DenseMatrix rhs = DenseMatrix::zeros(kept, 1);
  for (const Triplet& e : s.entries)
    if (e.col == d && num[e.row] != kNone) rhs.data[num[e.row]] -= e.value;
  solve_llt_in_place(f, rhs);
  for (std::size_t i = 0; i < n; ++i)
    if (num[i] != kNone) v[i] = rhs.data[num[i]];
  return v;
}

// The turns the ties leave free: equations left out one at a time where the
// ties' factor finds a pivot that is not positive, or one below
// kTurnPivotFraction whose turn the ties and holdings leave (a direction
// they hold goes back and is looked at no more); then each turn as the
// motion with its left-out equation at 1 and the others out at 0.
std::vector<std::pair<std::size_t, std::vector<double>>> tied_turns(const TieSystem& s) {
  const std::size_t n = s.full.size();
  std::vector<char> out(n, 0), held(n, 0);
  std::vector<std::size_t> left;
  std::size_t trial = kNone;  // left out for a small pivot, its turn not yet checked
  bool any_held = false;
  std::optional<LltFactor> factor;
  std::vector<std::size_t> num;
  for (;;) {
    num = kept_numbers(out);
    const std::size_t kept = n - left.size();
    if (kept == 0) {
      factor.reset();
      break;
    }
    auto k = kept_matrix(s, num, kept);
    if (!k) return {};
    auto f = factor_llt(*k);
    std::optional<std::size_t> weak;
    bool small = false;
    if (!f) {
      if (!f.error().equation) return {};  // the factor itself failed: K's own factor reports it
      weak = f.error().equation;
    } else {
      if (trial != kNone) {
        const std::vector<double> v = turn_at(s, *f, num, kept, trial);
        double norm = 0.0;
        for (const double x : v) norm += x * x;
        if (!(tie_residual(s, v) <= kFactorTurnResidual * norm)) {
          out[trial] = 0;
          held[trial] = 1;
          left.pop_back();
          any_held = true;
          trial = kNone;
          continue;
        }
        trial = kNone;
      }
      std::size_t eq = 0;
      double fraction = 1.0;
      if (!any_held) {
        std::tie(eq, fraction) = llt_weakest_pivot(*f, *k);
      } else {
        const std::vector<double> fractions = llt_pivot_fractions(*f, *k);
        for (std::size_t i = 0; i < n; ++i)
          if (num[i] != kNone && !held[i] && (fractions[num[i]] < fraction || std::isnan(fractions[num[i]]))) {
            eq = num[i];
            fraction = fractions[num[i]];
          }
      }
      if (!(fraction >= kTurnPivotFraction)) {
        weak = eq;
        small = true;
      } else {
        factor = std::move(*f);
      }
    }
    if (!weak) break;
    std::size_t orig = 0;
    while (num[orig] != *weak) ++orig;
    out[orig] = 1;
    left.push_back(orig);
    if (small) trial = orig;
  }
  std::vector<std::pair<std::size_t, std::vector<double>>> turns;
  for (std::size_t d : left) {
    std::vector<double> v(n, 0.0);
    v[d] = 1.0;
    if (factor) v = turn_at(s, *factor, num, n - left.size(), d);
    turns.emplace_back(d, std::move(v));
  }
  return turns;
}

// The ties are those of the bars' axes between joints: a rotation field
// theta(r) = c + w x (r - r0) over a group of joints tied to one another,
// its component at each joint kept where what holds the joint leaves it
// free, satisfies every tie between two joints that keep it whole (along
// the bar, w x (r_b - r_a) has no component), whatever the span and the
// drawing. These fields are the common turns of a space truss: the six
// turns of its joints turning as one body in rotation space. The ties'
// factor resolves them only to eps times its conditioning, which grows with
// the fourth power of the span (a long truss's ties are a long beam): its
// pivots found five of the six at 40 and 150 panels, and a held direction's
// pivot falls below any fixed bound of rounding as the span grows. The
// fields are built here outright and checked on every tie and holding, and
// the factor looks only for what they leave.

// A combination of fields is a turn when its ties and holdings, each
// computed on its own to the rounding of its joints' values, leave no more
// than this (squared, against its squared length): rounding leaves 1e-32,
// a field held anywhere (by an angle of kJointHoldResolution at one joint in
// 1e5) at least 1e-17.
constexpr double kFieldResidual = 1e-20;

using EMat = Eigen::MatrixXd;

// An orthonormal basis of the span of the columns of `v`, directions below
// the rounding of the largest left out.
EMat orthonormal_fields(const EMat& v) {
  const EMat gram = v.transpose() * v;
  const Eigen::SelfAdjointEigenSolver<EMat> es(0.5 * (gram + gram.transpose()));
  const double top = es.eigenvalues().maxCoeff();
  std::vector<Eigen::Index> keep;
  for (Eigen::Index i = 0; i < es.eigenvalues().size(); ++i)
    if (es.eigenvalues()(i) > 1e-12 * top) keep.push_back(i);
  EMat w(v.rows(), static_cast<Eigen::Index>(keep.size()));
  for (std::size_t c = 0; c < keep.size(); ++c)
    w.col(static_cast<Eigen::Index>(c)) = v * es.eigenvectors().col(keep[c]) / std::sqrt(es.eigenvalues()(keep[c]));
  return w;
}

// Each row's value on the columns of `w` (equations numbered by `local`).
EMat row_values(const std::vector<const Row*>& rows, const std::vector<std::size_t>& local, const EMat& w) {
  EMat e = EMat::Zero(static_cast<Eigen::Index>(rows.size()), w.cols());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [i, a] : *rows[r])
      e.row(static_cast<Eigen::Index>(r)) += a * w.row(static_cast<Eigen::Index>(local[i]));
  return e;
}

// The turns that whole groups of tied joints make as one body (unit length,
// over the ties' equations), each checked on the ties and holdings.
std::vector<std::vector<double>> rigid_turns(const TieSystem& s, const std::vector<Joint>& joints, const Model& m) {
  const std::size_t n = s.full.size();
  std::vector<std::size_t> node_eq;  // the nodes with equations, by their first one
  for (std::size_t i = 0; i < n; ++i)
    if (s.first[s.full[i] / 6] == i) node_eq.push_back(s.full[i] / 6);
  std::vector<std::size_t> node_of(n);
  for (std::size_t i = 0; i < n; ++i) node_of[i] = s.full[i] / 6;
  // Each node's holdings (the rows on it alone) and what they leave free.
  std::vector<std::vector<Coords>> local(m.nodes.size());
  std::vector<std::size_t> parent(m.nodes.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  for (const Row& w : s.rows) {
    const std::size_t a = node_of[w.front().first];
    bool one = true;
    for (const auto& [i, x] : w)
      if (node_of[i] != a) {
        one = false;
        if (const std::size_t ra = root(a), rb = root(node_of[i]); ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
    if (!one) continue;
    Coords c(joints[a].comps.size(), 0.0);
    for (const auto& [i, x] : w) c[i - s.first[a]] += x;
    local[a].push_back(std::move(c));
  }
  std::vector<std::vector<Coords>> loose(m.nodes.size());
  for (const std::size_t a : node_eq) loose[a] = free_span(held_span(local[a]), joints[a].comps.size());

  // The groups of joints the ties join, with their rows, in the ties' order.
  std::vector<std::size_t> group_of(m.nodes.size(), kNone);
  std::vector<std::vector<std::size_t>> group_nodes;
  for (const std::size_t a : node_eq) {
    const std::size_t r = root(a);
    if (group_of[r] == kNone) {
      group_of[r] = group_nodes.size();
      group_nodes.emplace_back();
    }
    group_nodes[group_of[r]].push_back(a);
  }
  std::vector<std::vector<const Row*>> group_rows(group_nodes.size());
  for (const Row& w : s.rows) group_rows[group_of[root(node_of[w.front().first])]].push_back(&w);

  std::vector<std::vector<double>> out;
  std::vector<std::size_t> at(n, kNone);
  for (std::size_t g = 0; g < group_nodes.size(); ++g) {
    // The group's equations, its centroid and reach.
    const std::vector<std::size_t>& nodes = group_nodes[g];
    const std::vector<const Row*>& rows = group_rows[g];
    std::vector<std::size_t> eqs;
    for (const std::size_t a : nodes)
      for (std::size_t q = 0; q < joints[a].comps.size(); ++q) {
        at[s.first[a] + q] = eqs.size();
        eqs.push_back(s.first[a] + q);
      }
    V3 r0{0.0, 0.0, 0.0};
    for (const std::size_t a : nodes)
      for (std::size_t d = 0; d < 3; ++d) r0[d] += v3(m.nodes[a].pos)[d] / static_cast<double>(nodes.size());
    double reach = 0.0;
    for (const std::size_t a : nodes) {
      const V3 p = v3(m.nodes[a].pos);
      reach = std::max(reach, std::sqrt((p[0] - r0[0]) * (p[0] - r0[0]) + (p[1] - r0[1]) * (p[1] - r0[1]) +
                                        (p[2] - r0[2]) * (p[2] - r0[2])));
    }
    // The six fields, each joint's value kept where it is free.
    const auto g_eqs = static_cast<Eigen::Index>(eqs.size());
    EMat v = EMat::Zero(g_eqs, 6);
    for (const std::size_t a : nodes) {
      const V3 p = v3(m.nodes[a].pos);
      const V3 d{p[0] - r0[0], p[1] - r0[1], p[2] - r0[2]};
      for (std::size_t f = 0; f < 6; ++f) {
        V3 g{0.0, 0.0, 0.0};
        if (f < 3) {
          g[f] = 1.0;
        } else if (reach > 0.0) {
          // e_k x d, over the group's reach.
          const std::size_t k = f - 3;
          const V3 e{k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
          g = {(e[1] * d[2] - e[2] * d[1]) / reach, (e[2] * d[0] - e[0] * d[2]) / reach,
               (e[0] * d[1] - e[1] * d[0]) / reach};
        }
        const Coords c = joints[a].along(g);
        for (const Coords& u : loose[a]) {
          const double share = dot(u, c);
          for (std::size_t q = 0; q < u.size(); ++q)
            v(static_cast<Eigen::Index>(at[s.first[a] + q]), static_cast<Eigen::Index>(f)) += share * u[q];
        }
      }
    }
    // A joint free about one axis only (the inside of a member cut into
    // bars, a node whose bending holds all but its twist) turns as its ties
    // to the others make it, not with the field: its turn is solved for, the
    // field's residual of its ties least.
    std::vector<std::size_t> single(m.nodes.size(), kNone);
    std::vector<std::size_t> singles;
    for (const std::size_t a : nodes)
      if (loose[a].size() == 1) {
        single[a] = singles.size();
        singles.push_back(a);
      }
    if (!singles.empty()) {
      std::vector<Triplet> t;
      DenseMatrix rhs = DenseMatrix::zeros(singles.size(), 6);
      std::vector<std::pair<std::size_t, double>> c;
      std::vector<char> reached(singles.size(), 0);
      for (const Row* w : rows) {
        c.clear();
        for (const auto& [i, x] : *w)
          if (const std::size_t k = single[node_of[i]]; k != kNone) {
            const double coef = x * loose[node_of[i]][0][i - s.first[node_of[i]]];
            if (!c.empty() && c.back().first == k) c.back().second += coef;
            else c.emplace_back(k, coef);
          }
        if (c.empty()) continue;
        for (const auto& [k, coef] : c) reached[k] = reached[k] || coef != 0.0;
        add_outer(t, c);
        for (std::size_t f = 0; f < 6; ++f) {
          double value = 0.0;
          for (const auto& [i, x] : *w) value += x * v(static_cast<Eigen::Index>(at[i]), static_cast<Eigen::Index>(f));
          for (const auto& [k, coef] : c) rhs(k, f) -= coef * value;
        }
      }
      // A turn no tie reaches stays as the field leaves it.
      for (std::size_t k = 0; k < singles.size(); ++k)
        if (!reached[k]) t.push_back({k, k, 1.0});
      if (auto a = build_csc(singles.size(), singles.size(), t)) {
        if (auto f = factor_llt(*a)) {
          solve_llt_in_place(*f, rhs);
          for (std::size_t k = 0; k < singles.size(); ++k) {
            const std::size_t node = singles[k];
            for (std::size_t q = 0; q < loose[node][0].size(); ++q)
              for (std::size_t fi = 0; fi < 6; ++fi)
                v(static_cast<Eigen::Index>(at[s.first[node] + q]), static_cast<Eigen::Index>(fi)) +=
                    rhs(k, fi) * loose[node][0][q];
          }
        }
      }
    }
    // The combinations that every tie and holding leaves: the fields'
    // residuals, row by row, against their length.
    const EMat w = orthonormal_fields(v);
    if (w.cols() == 0) continue;
    const EMat e = row_values(rows, at, w);
    const EMat ge = e.transpose() * e;
    const Eigen::SelfAdjointEigenSolver<EMat> es(0.5 * (ge + ge.transpose()));
    for (Eigen::Index k = 0; k < es.eigenvalues().size(); ++k) {
      if (!(es.eigenvalues()(k) <= kFieldResidual)) continue;
      const Eigen::VectorXd turn = w * es.eigenvectors().col(k);
      std::vector<double> full(n, 0.0);
      for (std::size_t i = 0; i < eqs.size(); ++i) full[eqs[i]] = turn(static_cast<Eigen::Index>(i));
      double len = 0.0;
      for (const double x : full) len += x * x;
      len = std::sqrt(len);
      for (double& x : full) x /= len;
      out.push_back(std::move(full));
    }
    for (const std::size_t i : eqs) at[i] = kNone;
  }
  return out;
}

// The factor's turns of the ties, each of unit length.
std::vector<Coords> unit_tied_turns(const TieSystem& s) {
  std::vector<Coords> out;
  for (auto& [d, v] : tied_turns(s)) {
    double len = 0;
    for (double x : v) len += x * x;
    len = std::sqrt(len);
    for (double& x : v) x /= len;
    out.push_back(std::move(v));
  }
  return out;
}

// The turns the ties leave free, of unit length. The factor's, where each
// of them is a turn to the rounding of its joints and they hold every rigid
// turn: a structure whose turns the factor resolves keeps them as they were.
// Otherwise the rigid turns, and the factor's of the ties with those held.
std::vector<Coords> free_turns(const TieSystem& s, const std::vector<Joint>& joints, const Model& m,
                               const std::vector<char>& unbent) {
  std::vector<Coords> by_factor = unit_tied_turns(s);
  std::vector<Coords> rigid = rigid_turns(s, joints, m);
  if (rigid.empty()) return by_factor;
  const std::size_t n = s.full.size();
  bool sound = std::all_of(by_factor.begin(), by_factor.end(),
                           [&](const Coords& v) { return tie_residual(s, v) <= kFactorTurnResidual; });
  if (sound && !by_factor.empty()) {
    EMat f(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(by_factor.size()));
    for (std::size_t k = 0; k < by_factor.size(); ++k)
      f.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(by_factor[k].data(), static_cast<Eigen::Index>(n));
    const EMat q = orthonormal_fields(f);
    for (const Coords& r : rigid) {
      const Eigen::Map<const Eigen::VectorXd> x(r.data(), static_cast<Eigen::Index>(n));
      if ((x - q * (q.transpose() * x)).norm() > kJointHoldResolution) sound = false;
    }
  } else {
    sound = false;
  }
  if (sound) return by_factor;
  // The rigid turns held where they are left out; whatever the ties still
  // leave is a turn of a few joints, which the factor resolves.
  TieSystem held = s;
  for (const std::size_t i : left_out_components(rigid, unbent)) add_row(held, Row{{i, 1.0}});
  std::vector<Coords> out = std::move(rigid);
  for (Coords& v : unit_tied_turns(held)) out.push_back(std::move(v));
  return out;
}

}  // namespace

bool is_unheld(const DofMap& map, std::size_t g) {
  return std::any_of(map.unheld.begin(), map.unheld.end(), [&](const UnheldRotation& r) { return r.dof == g; });
}

std::vector<UnheldRotation> unheld_joint_rotations(const Model& m, const IdMaps& maps,
                                                   const std::vector<bool>& blocked) {
  if (std::none_of(m.bars.begin(), m.bars.end(), [](const Bar& b) { return has_end_release(b); })) return {};
  const std::size_t nn = m.nodes.size(), nb = m.bars.size();
  // The bars' ends by node, in bar order, and the supports by node.
  std::vector<std::array<std::size_t, 2>> node_at(nb, {kNone, kNone});
  std::vector<std::size_t> first(nn + 1, 0), ends;
  for (std::size_t k = 0; k < nb; ++k) {
    const auto p1 = maps.nodes.find(m.bars[k].n1), p2 = maps.nodes.find(m.bars[k].n2);
    if (!p1 || !p2) continue;
    node_at[k] = {*p1, *p2};
    ++first[*p1 + 1];
    ++first[*p2 + 1];
  }
  for (std::size_t i = 0; i < nn; ++i) first[i + 1] += first[i];
  ends.resize(first[nn]);
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < nb; ++k)
      for (std::size_t side = 0; side < 2; ++side)
        if (node_at[k][side] != kNone) ends[next[node_at[k][side]]++] = 2 * k + side;
  }
  std::vector<std::pair<std::size_t, const Support*>> supports;
  for (const Support& sp : m.supports)
    if (const auto pos = maps.nodes.find(sp.node)) supports.emplace_back(*pos, &sp);
  std::stable_sort(supports.begin(), supports.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  // A node's joint: its free rotations in its support frame, what holds
  // them apart from the torsion and whether something is left to turn. The
  // bars: a bending not released at an end holds the node's rotation about
  // that axis (it ties it to the translations), a rigid arm holds them all,
  // a torsional bed holds the rotation along the bar; the springs hold along
  // their own rows, and one that couples a rotation to a translation holds
  // them all.
  std::vector<Joint> joints(nn);
  std::vector<std::optional<BarAxes>> axes_of(nb);
  std::vector<char> axes_done(nb, 0);
  const auto axes = [&](std::size_t k) -> const std::optional<BarAxes>& {
    if (!axes_done[k]) {
      const Bar& b = m.bars[k];
      axes_of[k] = bar_axes(member_chord(m.nodes[node_at[k][0]].pos, m.nodes[node_at[k][1]].pos, b), b.beta);
      axes_done[k] = 1;
    }
    return axes_of[k];
  };
  const auto twisting = [&](std::size_t k) {
    const auto sec = maps.sections.find(m.bars[k].section);
    return sec && twists(m.sections[*sec]) && axes(k);
  };
  const auto build = [&](std::size_t i) {
    Joint& j = joints[i];
    auto sup = std::lower_bound(supports.begin(), supports.end(), i,
                                [](const auto& x, std::size_t n) { return x.first < n; });
    const auto sup_end = std::find_if(sup, supports.end(), [&](const auto& x) { return x.first != i; });
    std::optional<Mat6> frame;
    for (auto it = sup; it != sup_end; ++it)
      if (has_support_frame(*it->second)) frame = support_frame_rotation(*it->second->rot_alpha);
    for (std::size_t c = 3; c < 6; ++c) {
      if (6 * i + c < blocked.size() && blocked[6 * i + c]) continue;
      j.comps.push_back(c);
      j.axes.push_back(frame ? V3{(*frame)[6 * 3 + c], (*frame)[6 * 4 + c], (*frame)[6 * 5 + c]}
                             : V3{c == 3 ? 1.0 : 0.0, c == 4 ? 1.0 : 0.0, c == 5 ? 1.0 : 0.0});
    }
    for (std::size_t e = first[i]; e < first[i + 1]; ++e) {
      const std::size_t k = ends[e] / 2, side = ends[e] % 2;
      const Bar& b = m.bars[k];
      ++j.bars;
      const auto& ax = axes(k);
      if (!ax || (side == 0 ? b.ecc_or : b.ecc_ex)) {
        j.rigid = true;
        continue;
      }
      const bool ry = side == 0 ? b.releases.ry_or : b.releases.ry_ex;
      const bool rz = side == 0 ? b.releases.rz_or : b.releases.rz_ex;
      for (const auto& [released, axis] : {std::pair{ry, &ax->y}, std::pair{rz, &ax->z}}) {
        if (released) continue;
        Coords c = j.along(v3(*axis));
        if (std::sqrt(dot(c, c)) > kJointHoldResolution) j.bends = true;
        j.grounds.push_back(std::move(c));
      }
      if (twist_bed(b)) j.grounds.push_back(j.along(v3(ax->x)));
    }
    for (auto it = sup; it != sup_end; ++it) {
      const Support& sp = *it->second;
      const auto row = [&](const std::array<double, 6>& k) {
        Coords c(j.comps.size());
        for (std::size_t q = 0; q < j.comps.size(); ++q) c[q] = k[j.comps[q]];
        j.grounds.push_back(std::move(c));
      };
      if (const auto* d = std::get_if<SupportElasticDiag>(&sp.kind)) {
        for (std::size_t c = 3; c < 6; ++c)
          if (d->k[c] && *d->k[c] != 0.0) {
            std::array<double, 6> unit{};
            unit[c] = 1.0;
            row(unit);
          }
      } else if (const auto* f = std::get_if<SupportElasticFull>(&sp.kind)) {
        const auto k = full_spring_matrix(*f);
        for (std::size_t r = 3; r < 6; ++r) {
          for (std::size_t c = 0; c < 3; ++c)
            if (k[r][c] != 0.0) j.rigid = true;
          row(k[r]);
        }
      }
    }
    j.turns = j.bars > 0 && !j.rigid && !j.comps.empty() && held_span(j.grounds).size() < j.comps.size();
  };

  // Only what a release frees can turn: the joints at released bar ends,
  // and from each that turns, along its bars' torsion, the nodes it is tied
  // to (the twist of a member cut into bars, the next joint). A node that
  // turns nothing holds the ties that reach it.
  std::vector<char> seen(nn, 0);
  std::vector<std::size_t> queue;
  for (std::size_t k = 0; k < nb; ++k) {
    if (node_at[k][0] == kNone || !has_end_release(m.bars[k])) continue;
    const EndReleases& r = m.bars[k].releases;
    for (std::size_t side = 0; side < 2; ++side)
      if ((side == 0 ? r.ry_or || r.rz_or : r.ry_ex || r.rz_ex) && !seen[node_at[k][side]]) {
        seen[node_at[k][side]] = 1;
        queue.push_back(node_at[k][side]);
      }
  }
  std::vector<std::size_t> turning;
  std::vector<Tie> ties;
  std::vector<char> tied(nb, 0);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t i = queue[q];
    build(i);
    if (!joints[i].turns) continue;
    turning.push_back(i);
    for (std::size_t e = first[i]; e < first[i + 1]; ++e) {
      const std::size_t k = ends[e] / 2;
      if (tied[k] || !twisting(k)) continue;
      tied[k] = 1;
      ties.push_back({node_at[k][0], node_at[k][1], v3(axes(k)->x)});
      const std::size_t other = node_at[k][1 - ends[e] % 2];
      if (!seen[other]) {
        seen[other] = 1;
        queue.push_back(other);
      }
    }
  }
  std::sort(turning.begin(), turning.end());

  // Each node's own turn: what its grounds and ties leave free.
  std::vector<std::vector<Coords>> holds(nn);
  for (const Tie& t : ties)
    for (const std::size_t n : {t.a, t.b})
      if (joints[n].turns) holds[n].push_back(joints[n].along(t.x));
  std::vector<UnheldRotation> out;
  for (const std::size_t i : turning) {
    Joint& j = joints[i];
    std::vector<Coords> all = j.grounds;
    all.insert(all.end(), holds[i].begin(), holds[i].end());
    const std::vector<Coords> loose = free_span(held_span(all), j.comps.size());
    if (loose.empty()) continue;
    const std::vector<std::size_t> picked = left_out_components(loose);
    for (std::size_t k = 0; k < loose.size(); ++k) {
      UnheldRotation r;
      r.node = m.nodes[i].id;
      r.dof = 6 * i + j.comps[picked[k]];
      for (std::size_t q = 0; q < j.comps.size(); ++q)
        if (loose[k][q] != 0.0) r.shape.emplace_back(6 * i + j.comps[q], loose[k][q]);
      j.left.push_back(j.comps[picked[k]]);
      out.push_back(std::move(r));
    }
  }

  // The torsion ties between nodes that turn, over their components not
  // left out: a tie to a node that does not turn holds the other end alone.
  TieSystem sys;
  sys.first.assign(nn, kNone);
  const auto equations = [&](std::size_t n) {
    if (sys.first[n] != kNone) return;
    sys.first[n] = sys.full.size();
    for (std::size_t c : joints[n].comps) sys.full.push_back(6 * n + c);
  };
  for (const Tie& t : ties)
    if (joints[t.a].turns && joints[t.b].turns && t.a != t.b) {
      equations(t.a);
      equations(t.b);
    }
  if (sys.full.empty()) return out;
  // A component left out as a joint's own turn holds nothing here: its
  // column is dropped from every tie (it stays at zero).
  const auto term = [&](std::size_t n, const Coords& h, Row& w, double sign) {
    for (std::size_t q = 0; q < joints[n].comps.size(); ++q) {
      const std::size_t c = joints[n].comps[q];
      if (std::find(joints[n].left.begin(), joints[n].left.end(), c) != joints[n].left.end()) continue;
      w.emplace_back(sys.first[n] + q, sign * h[q]);
    }
  };
  for (const Tie& t : ties) {
    Row w;
    for (const auto& [n, sign] : {std::pair{t.a, 1.0}, std::pair{t.b, -1.0}})
      if (sys.first[n] != kNone) term(n, joints[n].along(t.x), w, sign);
    add_row(sys, std::move(w));
  }
  for (const std::size_t n : turning) {
    if (sys.first[n] == kNone) continue;
    // The bending, springs' and beds' rows, and every left-out component held at zero.
    for (const Coords& h : joints[n].grounds) {
      Row w;
      term(n, h, w, 1.0);
      add_row(sys, std::move(w));
    }
    for (std::size_t q = 0; q < joints[n].comps.size(); ++q)
      if (std::find(joints[n].left.begin(), joints[n].left.end(), joints[n].comps[q]) != joints[n].left.end())
        add_row(sys, Row{{sys.first[n] + q, 1.0}});
  }
  // The turns are left out at rotations of joints that no bending holds
  // where they can be: there a load that twists no bar turns nothing, and
  // the rotations read zero; inside a member cut into bars, a rotation also
  // turns with its bending.
  std::vector<char> unbent(sys.full.size(), 0);
  for (std::size_t i = 0; i < sys.full.size(); ++i) unbent[i] = !joints[sys.full[i] / 6].bends;
  const std::vector<Coords> turns = free_turns(sys, joints, m, unbent);
  const std::vector<std::size_t> at = left_out_components(turns, unbent);
  for (std::size_t k = 0; k < turns.size(); ++k) {
    UnheldRotation r;
    const std::size_t g = sys.full[at[k]];
    r.node = m.nodes[g / 6].id;
    r.dof = g;
    r.tied = true;
    for (std::size_t i = 0; i < turns[k].size(); ++i)
      if (turns[k][i] != 0.0) r.shape.emplace_back(sys.full[i], turns[k][i]);
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// The first unheld rotation whose share of the loads (`at(g)`, the load on
// full-layout DOF g in the support frame) is more than rounding of the
// largest of them, `scale`.
template <class At>
const UnheldRotation* first_loaded(const DofMap& map, double scale, At&& at) {
  for (const UnheldRotation& r : map.unheld) {
    double share = 0.0;
    for (const auto& [g, v] : r.shape) share += v * at(g);
    if (std::fabs(share) > kLoadRounding * scale) return &r;
  }
  return nullptr;
}

// A node's six global components turned into its support frame.
std::array<double, 6> node_in_frame(const SupportTransforms& transforms, std::size_t node,
                                    const std::array<double, 6>& global) {
  return to_support_axes(transforms, node, global.data());
}

double largest(std::span<const double> v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

}  // namespace

const UnheldRotation* loaded_unheld_rotation(const DofMap& map, const SupportTransforms& transforms,
                                             std::span<const double> full) {
  if (map.unheld.empty()) return nullptr;
  return first_loaded(map, largest(full), [&](std::size_t g) {
    const std::size_t node = g / 6;
    std::array<double, 6> f{};
    if (6 * node + 6 <= full.size()) std::copy_n(full.begin() + 6 * node, 6, f.begin());
    return node_in_frame(transforms, node, f)[g % 6];
  });
}

const UnheldRotation* loaded_unheld_rotation(const DofMap& map, const SupportTransforms& transforms,
                                             std::span<const std::pair<std::uint32_t, double>> full) {
  if (map.unheld.empty()) return nullptr;
  double scale = 0.0;
  for (const auto& e : full) scale = std::fmax(scale, std::fabs(e.second));
  return first_loaded(map, scale, [&](std::size_t g) {
    const std::size_t node = g / 6;
    std::array<double, 6> f{};
    auto it = std::lower_bound(full.begin(), full.end(), std::pair<std::uint32_t, double>{
                                                             static_cast<std::uint32_t>(6 * node), -HUGE_VAL});
    for (; it != full.end() && it->first < 6 * node + 6; ++it) f[it->first % 6] += it->second;
    return node_in_frame(transforms, node, f)[g % 6];
  });
}

const UnheldRotation* loaded_unheld_rotation_on_equations(const DofMap& map, std::span<const double> rhs) {
  if (map.unheld.empty()) return nullptr;
  return first_loaded(map, largest(rhs), [&](std::size_t g) {
    const auto e = map.dofs[g];
    return e && *e < rhs.size() ? rhs[*e] : 0.0;
  });
}

const UnheldRotation* unheld_under_unit_load(const DofMap& map, const SupportTransforms& transforms, std::size_t node,
                                             std::size_t comp) {
  if (map.unheld.empty()) return nullptr;
  const std::pair<std::uint32_t, double> unit{static_cast<std::uint32_t>(6 * node + comp), 1.0};
  return loaded_unheld_rotation(map, transforms, std::span(&unit, 1));
}

std::string unheld_rotation_words(const UnheldRotation& r) {
  const std::string node = "node " + std::to_string(r.node);
  if (r.tied)
    return "the common turn of " + node +
           " and the joints tied to it only by their bars' torsion (every bar at them pinned in bending), which "
           "nothing holds: those joints and bars turn together about the bars' axes";
  const std::string pinned = ", which no bar holds (every bar at the joint is pinned about it)";
  if (r.shape.size() == 1) return "the rotation " + std::string(dof_word(r.dof % 6)) + " of " + node + pinned;
  return "the rotation of " + node + " about an axis near " + dof_word(r.dof % 6) + pinned;
}

std::string unheld_hold_advice(const UnheldRotation& r) {
  return "hold the rotation " + std::string(dof_word(r.dof % 6)) + " of node " + std::to_string(r.node) +
         " with a support or a spring";
}

std::string unheld_load_text(const std::string& subject, const UnheldRotation& r) {
  return subject + " puts a moment on " + unheld_rotation_words(r) + ": " + unheld_hold_advice(r) +
         (r.tied ? "" : ", or put the moment on a bar");
}

}  // namespace tavo
