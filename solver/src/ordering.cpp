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
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "partitioner_random.hpp"
#include "side_by_side.hpp"
#include "symbolic.hpp"
#include "tavo/solver/stages.hpp"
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
std::vector<Idx> node_runs(const std::vector<std::size_t>& g, std::size_t n) {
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

// The node graph of `first` (the equation runs) and the node pairs that
// `each_edge(emit)` hands over, each as often as it likes: both directions,
// deduplicated, each list ascending.
template <class EachEdge>
NodeGraph graph_of(std::vector<Idx> first, EachEdge&& each_edge) {
  NodeGraph g;
  g.first = std::move(first);
  g.nodes = g.first.size() - 1;
  const std::size_t nn = g.nodes;
  g.weight.resize(nn);
  for (std::size_t v = 0; v < nn; ++v) g.weight[v] = g.first[v + 1] - g.first[v];
  std::vector<std::size_t> cnt(nn + 1, 0);
  each_edge([&](Idx a, Idx b) {
    ++cnt[sz(a) + 1];
    ++cnt[sz(b) + 1];
  });
  for (std::size_t v = 0; v < nn; ++v) cnt[v + 1] += cnt[v];
  std::vector<Idx> raw(cnt[nn]);
  {
    std::vector<std::size_t> next(cnt.begin(), cnt.end() - 1);
    each_edge([&](Idx a, Idx b) {
      raw[next[sz(a)]++] = b;
      raw[next[sz(b)]++] = a;
    });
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

// Node of each equation.
std::vector<Idx> node_of_equations(const std::vector<Idx>& first) {
  std::vector<Idx> node_of(sz(first.back()));
  for (std::size_t v = 0; v + 1 < first.size(); ++v)
    for (Idx e = first[v]; e < first[v + 1]; ++e) node_of[sz(e)] = static_cast<Idx>(v);
  return node_of;
}

// Node edges of the kept lower entries of K.
NodeGraph node_graph(const SparseMatrix& k, bool drop_zeros) {
  std::vector<Idx> first = node_runs(k.node_ptr, k.cols);
  const std::vector<Idx> node_of = node_of_equations(first);
  return graph_of(std::move(first), [&](auto&& emit) {
    for (std::size_t c = 0; c < k.cols; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) {
        const std::size_t r = k.row_idx[p];
        if (r <= c || !kept_entry(k, p, r, c, drop_zeros)) continue;
        const Idx a = node_of[r], b = node_of[c];
        if (a != b) emit(a, b);
      }
  });
}

// Floating-point operations of the factor for a node elimination order,
// each node standing for its equations (exact when the equations of a node
// couple to the same nodes, an upper bound otherwise). Only the number of
// equations below each node's block is needed, not where they are, so the
// count takes the column-count method of Gilbert, Ng and Peyton on the
// postordered elimination tree of the quotient graph, each row weighted by
// its node's equations: nearly linear in the edges of the graph, where a
// visit of every block of the factor costs the fill itself. Several orderings
// are weighed per analysis, so this keeps their choice cheap.
double factor_flops(const NodeGraph& g, const std::vector<Idx>& order) {
  const std::size_t nn = g.nodes;
  if (nn == 0) return 0.0;
  std::vector<Idx> pos(nn);
  for (std::size_t i = 0; i < nn; ++i) pos[sz(order[i])] = static_cast<Idx>(i);
  std::vector<Idx> parent(nn, -1);
  {
    std::vector<Idx> ancestor(nn, -1);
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
  }
  // Postorder of the tree (children in increasing position): the same fill
  // and operations, with every subtree a contiguous range.
  const std::vector<Idx> post = postorder(parent);  // postorder rank -> position
  // In postorder labels: the parent and the node weight.
  const auto [label, tparent] = postorder_labels(parent, post);
  std::vector<double> w(nn);
  for (std::size_t j = 0; j < nn; ++j) w[j] = g.weight[sz(order[sz(post[j])])];
  // The equations in each node's block and below it.
  const std::vector<double> delta = column_row_sums<double>(
      tparent, [&](std::size_t j) { return w[j]; },
      [&](std::size_t j, auto&& visit) {
        const Idx v = order[sz(post[j])];
        for (Idx p = g.ptr[sz(v)]; p < g.ptr[sz(v) + 1]; ++p) visit(sz(label[sz(pos[sz(g.adj[sz(p)])])]));
      });
  double flops = 0.0;
  for (std::size_t j = 0; j < nn; ++j) {
    const double wj = w[j], b = delta[j] - wj;  // equations below the block
    // Columns of the block have b + wj - c entries, c = 0 .. wj - 1.
    for (double c = 0; c < wj; ++c) flops += (b + wj - c) * (b + wj - c);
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

// One ordering of the nodes and the operations of its factor; no ordering
// counts as infinitely dear.
struct Candidate {
  std::vector<Idx> order;
  double flops = HUGE_VAL;
};

void weigh(const NodeGraph& g, Candidate& c) {
  c.flops = c.order.size() == g.nodes ? factor_flops(g, c.order) : HUGE_VAL;
}

// A dissection repeats when its draws are its own: on this thread's
// sequence, or with no other dissection running in the process.
std::vector<Idx> dissection(const NodeGraph& g, idx_t imbalance) {
  if (partitioner_draws_per_thread()) {
    const PartitionerSignals keep;
    return nested_dissection_nodes(g, imbalance);
  }
  static std::mutex partitioner;
  const std::lock_guard<std::mutex> one_at_a_time(partitioner);
  const PartitionerSignals keep;
  return nested_dissection_nodes(g, imbalance);
}

// The equations of the nodes, in node order.
std::vector<Idx> equations_of(const NodeGraph& g, const std::vector<Idx>& order) {
  std::vector<Idx> perm;
  perm.reserve(sz(g.first.back()));
  for (Idx v : order)
    for (Idx e = g.first[sz(v)]; e < g.first[sz(v) + 1]; ++e) perm.push_back(e);
  return perm;
}

}  // namespace

bool kept_entry(const SparseMatrix& k, std::size_t p, std::size_t r, std::size_t c, bool drop_zeros) {
  return !drop_zeros || r == c || !(k.values[p] == 0.0);
}

namespace {

std::vector<Idx> order_graph(const NodeGraph& g) {
  const StageTimer stage("ordering candidates");
  // Below a few hundred nodes minimum degree is as good as dissection.
  constexpr std::size_t kDissectionFrom = 200;
  if (g.nodes < kDissectionFrom || g.adj.empty()) return equations_of(g, amd_nodes(g));

  // The smallest separators of a tall or slender frame often cut it into
  // unequal parts: the operations of its factor vary by a third with the
  // balance asked of each cut. Where the factor outweighs two more
  // dissections, looser balances are tried as well. A dissection costs about
  // half a microsecond per node and edge of the graph, a factor about 4e-11 s
  // per counted operation on one core: a gain of a sixth pays two
  // dissections from 2e5 operations per node and edge. A 3D frame of 200,000
  // equations (2e6 per entry) tries them; a grillage of a million (4e4 per
  // entry, each dissection worth more than its whole factor) does not. The
  // rule reads the graph and the default dissection's count alone, never
  // the number of threads.
  constexpr double kMoreDissectionsFrom = 1e10;
  constexpr double kMoreDissectionsPerEntry = 2e5;
  const double entries = static_cast<double>(g.nodes + g.adj.size());
  const auto worth_more = [&](double flops) {
    return flops < HUGE_VAL && flops > kMoreDissectionsFrom && flops > kMoreDissectionsPerEntry * entries;
  };

  // The candidates are made and weighed side by side: minimum degree and its
  // count on one task, the default dissection on the calling thread, the
  // looser ones on tasks of their own. Minimum degree is ready long before
  // the default dissection: where its count passes the rule already, the
  // looser dissections start at once on idle threads, made in vain if the
  // default dissection's count then does not pass. Each looser dissection is
  // made once, by whichever thread claims it first. Every candidate and its
  // count depend on the graph alone and the choice below reads them in a
  // fixed order, so the ordering is the same on any number of threads. Where
  // the partitioner's draws cannot be kept per thread, the dissections run
  // one after the other.
  Candidate amd, nd[3];
  constexpr idx_t kImbalance[3] = {200, 400, 600};
  enum : int { kUndecided, kWanted, kRefused };
  std::atomic<int> looser{kUndecided};
  std::atomic<bool> claimed[3] = {};
  const auto make = [&](int c) {
    if (looser.load() == kRefused || claimed[c].exchange(true)) return;
    poll_interrupt();  // each dissection of a large structure takes a while
    nd[c].order = dissection(g, kImbalance[c]);
    weigh(g, nd[c]);
  };
  const auto looser_ones = [&] { side_by_side([&] { make(2); }, [&] { make(1); }); };
  side_by_side(
      [&] {
        amd.order = amd_nodes(g);
        weigh(g, amd);
        if (partitioner_draws_per_thread() && worth_more(amd.flops)) looser_ones();
      },
      [&] {
        try {
          poll_interrupt();
          nd[0].order = dissection(g, kImbalance[0]);
          weigh(g, nd[0]);
        } catch (...) {
          looser = kRefused;
          throw;
        }
        looser = worth_more(nd[0].flops) ? kWanted : kRefused;
        if (looser == kWanted) looser_ones();
      });
  if (looser != kWanted) nd[1].flops = nd[2].flops = HUGE_VAL;  // made in vain, if at all
  // The cheapest dissection; the first listed wins a tie, so the choice is
  // the same on every run.
  Candidate* best = &nd[0];
  for (Candidate& c : nd)
    if (c.flops < best->flops) best = &c;
  // Dissection only for a clear gain: on a chain or a tree, where both
  // orderings are free of fill, minimum degree keeps eliminating from the
  // ends inwards, which keeps the pivots of a slender member's digits.
  return equations_of(g, best->flops < 0.9 * amd.flops ? best->order : amd.order);
}

}  // namespace

std::shared_ptr<const NodeOrdering> order_ahead(const std::vector<std::size_t>& node_ptr, std::size_t equations,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& couples) {
  constexpr auto kMaxIdx = static_cast<std::size_t>(std::numeric_limits<Idx>::max());
  if (equations >= kMaxIdx / 4 || couples.size() >= kMaxIdx / 4) return nullptr;
  for (const auto& [a, b] : couples)
    if (a >= equations || b >= equations) throw std::logic_error("ordering ahead: an equation out of range");
  std::vector<Idx> first = node_runs(node_ptr, equations);
  const std::vector<Idx> node_of = node_of_equations(first);
  NodeGraph g = graph_of(std::move(first), [&](auto&& emit) {
    for (const auto& [a, b] : couples)
      if (node_of[a] != node_of[b]) emit(node_of[a], node_of[b]);
  });
  auto o = std::make_shared<NodeOrdering>();
  o->perm = order_graph(g);
  o->first = std::move(g.first);
  o->ptr = std::move(g.ptr);
  o->adj = std::move(g.adj);
  return o;
}

std::vector<Idx> fill_reducing_order(const SparseMatrix& k, bool drop_zeros, const NodeOrdering* ahead) {
  NodeGraph g = node_graph(k, drop_zeros);
  // An ordering made ahead serves when it was made for this very graph: it
  // is then the one made here.
  if (ahead && ahead->first == g.first && ahead->ptr == g.ptr && ahead->adj == g.adj) return ahead->perm;
  return order_graph(g);
}

}  // namespace tavo
