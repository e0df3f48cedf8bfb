// St-Venant torsion: thin strips for open walls, Bredt's circulating shear
// flows for closed cells, coupled through their common walls.
#include <cmath>

#include "internal.hpp"

namespace tavo::thinwall::detail {

CellIncidence cell_incidence(const ThinWallSection& s) {
  const std::size_t nb = s.branches.size();
  // Net orientation per (cell, branch): a wall run out and back by the same
  // cell carries no circulating flow of that cell.
  std::vector<int> acc(nb, 0);
  std::vector<std::size_t> touched;
  std::vector<std::size_t> e_branch, e_cell;
  std::vector<int> e_sigma;
  for (std::size_t c = 0; c < s.cells.size(); ++c) {
    for (const TwEdge& e : s.cells[c].edges) {
      if (acc[e.branch] == 0) touched.push_back(e.branch);
      acc[e.branch] += edge_dir(e.sign);
    }
    // A branch whose count passed through zero is listed twice; the first
    // visit records it and resets the count, so the second adds nothing.
    for (std::size_t w : touched) {
      if (acc[w] != 0) {
        e_branch.push_back(w);
        e_cell.push_back(c);
        e_sigma.push_back(acc[w]);
      }
      acc[w] = 0;
    }
    touched.clear();
  }
  CellIncidence inc;
  inc.start.assign(nb + 1, 0);
  for (std::size_t w : e_branch) ++inc.start[w + 1];
  for (std::size_t w = 0; w < nb; ++w) inc.start[w + 1] += inc.start[w];
  inc.cell.resize(e_branch.size());
  inc.sigma.resize(e_branch.size());
  std::vector<std::size_t> fill(inc.start.begin(), inc.start.end() - 1);
  for (std::size_t k = 0; k < e_branch.size(); ++k) {
    const std::size_t at = fill[e_branch[k]]++;
    inc.cell[at] = e_cell[k];
    inc.sigma[at] = e_sigma[k];
  }
  return inc;
}

void CellSystem::solve(std::vector<double>& x) const {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < i; ++k) x[i] -= f[i * n + k] * x[k];
  for (std::size_t i = 0; i < n; ++i) x[i] /= f[i * n + i];
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t k = i + 1; k < n; ++k) x[i] -= f[k * n + i] * x[k];
}

namespace {

// Rank of a small dense matrix of small integers (row-major, r x c).
std::size_t integer_rank(std::vector<double> m, std::size_t rows, std::size_t cols) {
  std::size_t rank = 0;
  for (std::size_t col = 0; col < cols && rank < rows; ++col) {
    std::size_t piv = rank;
    for (std::size_t r = rank + 1; r < rows; ++r)
      if (std::abs(m[r * cols + col]) > std::abs(m[piv * cols + col])) piv = r;
    if (std::abs(m[piv * cols + col]) < 1e-9) continue;
    if (piv != rank)
      for (std::size_t k = 0; k < cols; ++k) std::swap(m[piv * cols + k], m[rank * cols + k]);
    for (std::size_t r = rank + 1; r < rows; ++r) {
      const double f = m[r * cols + col] / m[rank * cols + col];
      if (f == 0.0) continue;
      for (std::size_t k = col; k < cols; ++k) m[r * cols + k] -= f * m[rank * cols + k];
    }
    ++rank;
  }
  return rank;
}

}  // namespace

R<Torsion> torsion(const ThinWallSection& s, const std::vector<double>& len, const Forest& forest) {
  const std::size_t nb = s.branches.size();
  const std::size_t nc = s.cells.size();
  const std::size_t loops = forest.loops();
  Torsion tor;
  tor.flow.assign(nb, 0.0);
  tor.incidence = cell_incidence(s);

  if (nc == 0 && loops == 0) {
    // Open walls: thin strips.
    double j = 0.0;
    for (std::size_t w = 0; w < nb; ++w) {
      const double t = s.branches[w].t;
      j += len[w] * t * t * t / 3;
    }
    if (!std::isfinite(j)) return fail(NonFiniteInput{"torsion J"});
    tor.j = j;
    return tor;
  }

  // Every independent loop of walls must be a declared cell, and the cells
  // must be independent: a cell is known by its orientation along the chords
  // of the spanning forest (the branches that close the loops).
  {
    std::vector<std::size_t> chord(nb, npos);
    std::size_t nchord = 0;
    for (std::size_t w = 0; w < nb; ++w)
      if (!forest.is_tree_branch[w]) chord[w] = nchord++;
    std::vector<double> m(nc * nchord, 0.0);
    const CellIncidence& inc = tor.incidence;
    for (std::size_t w = 0; w < nb; ++w) {
      if (chord[w] == npos) continue;
      for (std::size_t k = inc.start[w]; k < inc.start[w + 1]; ++k)
        m[inc.cell[k] * nchord + chord[w]] = inc.sigma[k];
    }
    if (integer_rank(std::move(m), nc, nchord) < nc) return fail(SingularMultiCell{});
    if (nc < loops) return fail(UndeclaredLoop{loops, nc});
  }

  std::vector<double> area2(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    TAVO_TRY(double a, cell_enclosed_area(s, c));
    area2[c] = 2 * a;
  }

  // Compatibility of the cells: the twist of every cell is the same, so
  // sum over its walls of (net flow) * L/t = 2 * A_cell for G * twist = 1.
  CellSystem& sys = tor.system;
  sys.n = nc;
  sys.f.assign(nc * nc, 0.0);
  const CellIncidence& inc = tor.incidence;
  for (std::size_t w = 0; w < nb; ++w) {
    const double lt = len[w] / s.branches[w].t;
    for (std::size_t p = inc.start[w]; p < inc.start[w + 1]; ++p)
      for (std::size_t q = inc.start[w]; q < inc.start[w + 1]; ++q)
        sys.f[inc.cell[p] * nc + inc.cell[q]] += inc.sigma[p] * inc.sigma[q] * lt;
  }
  if (nc == 1 && !(std::isfinite(sys.f[0]) && sys.f[0] > 0.0))
    return fail(NonFiniteInput{"torsion J"});

  // L D L^T in place (K is symmetric positive definite for independent cells).
  for (std::size_t k = 0; k < nc; ++k) {
    const double kk = sys.f[k * nc + k];
    double d = kk;
    for (std::size_t m = 0; m < k; ++m) d -= sys.f[k * nc + m] * sys.f[k * nc + m] * sys.f[m * nc + m];
    if (!std::isfinite(d) || !(d > 1e-12 * kk)) return fail(SingularMultiCell{});
    sys.f[k * nc + k] = d;
    for (std::size_t i = k + 1; i < nc; ++i) {
      double v = sys.f[i * nc + k];
      for (std::size_t m = 0; m < k; ++m) v -= sys.f[i * nc + m] * sys.f[k * nc + m] * sys.f[m * nc + m];
      sys.f[i * nc + k] = v / d;
    }
  }
  std::vector<double> q = area2;
  sys.solve(q);
  double j = 0.0;
  for (std::size_t c = 0; c < nc; ++c) j += area2[c] * q[c];
  if (!std::isfinite(j)) return fail(NonFiniteInput{"torsion J"});
  tor.j = j;
  for (std::size_t w = 0; w < nb; ++w)
    for (std::size_t p = inc.start[w]; p < inc.start[w + 1]; ++p)
      tor.flow[w] += inc.sigma[p] * q[inc.cell[p]];
  return tor;
}

}  // namespace tavo::thinwall::detail
