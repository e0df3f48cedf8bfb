// Fill-reducing ordering on the node graph. The equations of one node are
// eliminated together, so the ordering works on one vertex per node (six
// times fewer vertices and about 36 times fewer edges for a frame) and is
// then expanded to the node's equations. Nested dissection suits large 2D and
// 3D structures, minimum degree small or chain-like ones: both are computed
// and the one whose factor costs fewer operations is kept. On a large
// structure, dissections that allow less balanced halves are tried too.
#include <metis.h>
#include <amd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "symbolic.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

inline std::size_t sz(Idx i) { return static_cast<std::size_t>(i); }

// Symmetric adjacency of the nodes, without self loops, each list ascending.
struct NodeGraph {
  std::size_t nodes = 0;
  std::vector<Idx> ptr, adj;
  std::vector<Idx> weight;  // equations per node
  std::vector<Idx> first;   // nodes + 1: first equation of each node
};

// The caller's node runs when they are a valid partition of the equations
// into consecutive ranges, one vertex per equation otherwise.
std::vector<Idx> node_runs(const SparseMatrix& k) {
  const std::size_t n = k.cols;
  const auto& g = k.node_ptr;
  bool valid = g.size() >= 2 && g.front() == 0 && g.back() == n;
  for (std::size_t i = 1; valid && i < g.size(); ++i) valid = g[i] > g[i - 1];
  std::vector<Idx> first;
  if (valid) {
    first.reserve(g.size());
    for (std::size_t v : g) first.push_back(static_cast<Idx>(v));
  } else {
    first.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) first[i] = static_cast<Idx>(i);
  }
  return first;
}

NodeGraph node_graph(const SparseMatrix& k, bool drop_zeros) {
  NodeGraph g;
  g.first = node_runs(k);
  g.nodes = g.first.size() - 1;
  const std::size_t n = k.cols, nn = g.nodes;
  std::vector<Idx> node_of(n);
  g.weight.resize(nn);
  for (std::size_t v = 0; v < nn; ++v) {
    g.weight[v] = g.first[v + 1] - g.first[v];
    for (Idx e = g.first[v]; e < g.first[v + 1]; ++e) node_of[sz(e)] = static_cast<Idx>(v);
  }
  // Node edges of the kept lower entries, both directions, then deduplicated
  // per node with a marker.
  std::vector<std::size_t> cnt(nn + 1, 0);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
      const std::size_t r = k.row_idx[p];
      if (r <= c || !kept_entry(k, p, r, c, drop_zeros)) continue;
      const std::size_t a = sz(node_of[r]), b = sz(node_of[c]);
      if (a == b) continue;
      ++cnt[a + 1];
      ++cnt[b + 1];
    }
  for (std::size_t v = 0; v < nn; ++v) cnt[v + 1] += cnt[v];
  std::vector<Idx> raw(cnt[nn]);
  {
    std::vector<std::size_t> next(cnt.begin(), cnt.end() - 1);
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
        const std::size_t r = k.row_idx[p];
        if (r <= c || !kept_entry(k, p, r, c, drop_zeros)) continue;
        const Idx a = node_of[r], b = node_of[c];
        if (a == b) continue;
        raw[next[sz(a)]++] = b;
        raw[next[sz(b)]++] = a;
      }
  }
  std::vector<Idx> mark(nn, -1);
  g.ptr.assign(1, 0);
  g.adj.reserve(raw.size());
  for (std::size_t v = 0; v < nn; ++v) {
    const std::size_t begin = g.adj.size();
    for (std::size_t p = cnt[v]; p < cnt[v + 1]; ++p)
      if (mark[sz(raw[p])] != static_cast<Idx>(v)) {
        mark[sz(raw[p])] = static_cast<Idx>(v);
        g.adj.push_back(raw[p]);
      }
    std::sort(g.adj.begin() + static_cast<std::ptrdiff_t>(begin), g.adj.end());
    g.ptr.push_back(static_cast<Idx>(g.adj.size()));
  }
  return g;
}

// Floating-point operations of the factor for a node elimination order: the
// elimination tree and the row reach of every node on the quotient graph,
// each node standing for its equations (exact when the equations of a node
// couple to the same nodes, an upper bound otherwise).
double factor_flops(const NodeGraph& g, const std::vector<Idx>& order) {
  const std::size_t nn = g.nodes;
  std::vector<Idx> pos(nn);
  for (std::size_t i = 0; i < nn; ++i) pos[sz(order[i])] = static_cast<Idx>(i);
  std::vector<Idx> parent(nn, -1), ancestor(nn, -1);
  for (std::size_t kk = 0; kk < nn; ++kk) {
    const Idx v = order[kk], k32 = static_cast<Idx>(kk);
    for (Idx p = g.ptr[sz(v)]; p < g.ptr[sz(v) + 1]; ++p)
      for (Idx i = pos[sz(g.adj[sz(p)])]; i != -1 && i < k32;) {
        const Idx inext = ancestor[sz(i)];
        ancestor[sz(i)] = k32;
        if (inext == -1) parent[sz(i)] = k32;
        i = inext;
      }
  }
  std::vector<double> below(nn, 0.0);  // equations below each node's block
  std::vector<Idx> flag(nn, -1);
  for (std::size_t kk = 0; kk < nn; ++kk) {
    const Idx v = order[kk], k32 = static_cast<Idx>(kk);
    flag[kk] = k32;
    for (Idx p = g.ptr[sz(v)]; p < g.ptr[sz(v) + 1]; ++p)
      for (Idx i = pos[sz(g.adj[sz(p)])]; i < k32 && flag[sz(i)] != k32; i = parent[sz(i)]) {
        flag[sz(i)] = k32;
        below[sz(i)] += g.weight[sz(v)];
      }
  }
  double flops = 0.0;
  for (std::size_t kk = 0; kk < nn; ++kk) {
    const double w = g.weight[sz(order[kk])], b = below[kk];
    // Columns of the block have b + w - j entries, j = 0 .. w - 1.
    for (double j = 0; j < w; ++j) flops += (b + w - j) * (b + w - j);
  }
  return flops;
}

// Minimum degree takes the last of several vertices of equal degree. The
// nodes are handed to it by decreasing count of free equations (stable), so
// that among equals it starts from a node that supports hold in part, as
// the ordering of the equations themselves did: on a chain (a cantilever
// cut into thousands of bars) the direction of elimination decides whether
// the last pivot keeps its digits.
std::vector<Idx> amd_nodes(const NodeGraph& g) {
  const std::size_t nn = g.nodes;
  std::vector<Idx> order(nn);
  if (nn == 0) return order;
  std::vector<Idx> label(nn), node_at(nn);  // node -> position handed over, and back
  for (std::size_t v = 0; v < nn; ++v) node_at[v] = static_cast<Idx>(v);
  std::stable_sort(node_at.begin(), node_at.end(),
                   [&](Idx x, Idx y) { return g.weight[sz(x)] > g.weight[sz(y)]; });
  for (std::size_t p = 0; p < nn; ++p) label[sz(node_at[p])] = static_cast<Idx>(p);
  std::vector<Idx> ptr{0}, adj;
  ptr.reserve(nn + 1);
  adj.reserve(g.adj.size());
  for (std::size_t p = 0; p < nn; ++p) {
    const std::size_t v = sz(node_at[p]);
    for (Idx q = g.ptr[v]; q < g.ptr[v + 1]; ++q) adj.push_back(label[sz(g.adj[sz(q)])]);
    ptr.push_back(static_cast<Idx>(adj.size()));
  }
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);  // dense rows beyond 10 sqrt(n), aggressive absorption
  const Idx none = 0;     // the ordering refuses a null index array, even an empty one
  const int st =
      amd_order(static_cast<int>(nn), ptr.data(), adj.empty() ? &none : adj.data(), order.data(), control, info);
  if (st == AMD_OUT_OF_MEMORY) throw std::bad_alloc();
  if (st != AMD_OK && st != AMD_OK_BUT_JUMBLED)
    throw std::logic_error("minimum degree ordering: invalid graph (" + std::to_string(st) + ")");
  for (Idx& v : order) v = node_at[sz(v)];
  return order;
}

// Nested dissection that lets the two halves of a cut differ in weight by
// up to `imbalance` per mille (the library's own default is 200). Kept well
// below 1000, where a half may be empty and the dissection never ends.
std::vector<Idx> nested_dissection_nodes(const NodeGraph& g, idx_t imbalance) {
  const std::size_t nn = g.nodes;
  idx_t nv = static_cast<idx_t>(nn);
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  options[METIS_OPTION_UFACTOR] = imbalance;
  // The default seed is fixed, so the ordering is the same on every run.
  std::vector<idx_t> ptr(g.ptr.begin(), g.ptr.end()), adj(g.adj.begin(), g.adj.end());
  std::vector<idx_t> w(g.weight.begin(), g.weight.end());
  std::vector<idx_t> perm(nn), iperm(nn);
  const int st = METIS_NodeND(&nv, ptr.data(), adj.data(), w.data(), options, perm.data(), iperm.data());
  if (st == METIS_ERROR_MEMORY) throw std::bad_alloc();
  if (st != METIS_OK) return {};
  return std::vector<Idx>(perm.begin(), perm.end());
}

}  // namespace

bool kept_entry(const SparseMatrix& k, std::size_t p, std::size_t r, std::size_t c, bool drop_zeros) {
  return !drop_zeros || r == c || !(k.values[p] == 0.0);
}

std::vector<Idx> fill_reducing_order(const SparseMatrix& k, bool drop_zeros) {
  const NodeGraph g = node_graph(k, drop_zeros);
  std::vector<Idx> order = amd_nodes(g);

  // Below a few hundred nodes minimum degree is as good as dissection.
  constexpr std::size_t kDissectionFrom = 200;
  if (g.nodes >= kDissectionFrom && !g.adj.empty()) {
    poll_interrupt();
    std::vector<Idx> nd = nested_dissection_nodes(g, 200);
    double nd_flops = nd.size() == g.nodes ? factor_flops(g, nd) : HUGE_VAL;
    // The smallest separators of a tall or slender frame often cut it into
    // unequal parts: the operations of its factor vary by a third with the
    // balance asked of each cut. Where the factor outweighs a few more
    // dissections (a fifth of a second of factor work on one core), looser
    // balances are tried as well and the cheapest factor is kept; the first
    // listed wins a tie, so the choice is the same on every run.
    constexpr double kMoreDissectionsFrom = 1e10;
    if (nd_flops < HUGE_VAL && nd_flops > kMoreDissectionsFrom)
      for (idx_t imbalance : {400, 600}) {
        poll_interrupt();  // each dissection of a large structure takes a while
        std::vector<Idx> alt = nested_dissection_nodes(g, imbalance);
        if (alt.size() != g.nodes) continue;
        const double f = factor_flops(g, alt);
        if (f < nd_flops) {
          nd = std::move(alt);
          nd_flops = f;
        }
      }
    // Dissection only for a clear gain: on a chain or a tree, where both
    // orderings are free of fill, minimum degree keeps eliminating from the
    // ends inwards, which keeps the pivots of a slender member's digits.
    if (nd_flops < 0.9 * factor_flops(g, order)) order = std::move(nd);
  }
  std::vector<Idx> perm;
  perm.reserve(k.cols);
  for (Idx v : order)
    for (Idx e = g.first[sz(v)]; e < g.first[sz(v) + 1]; ++e) perm.push_back(e);
  return perm;
}

}  // namespace tavo
