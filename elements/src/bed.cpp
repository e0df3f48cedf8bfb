#include "tavo/elements/bed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "end_blocks.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace {

// A varying section is cut into at least this many pieces: the Taylor
// series of its rigidities then settle within their terms on each, however
// steeply it varies (a piece where they do not is cut again).
constexpr int kVaryingPieces = 32;

// Pieces built between two polls for an interruption.
constexpr std::size_t kPollPieces = 256;

using namespace end_blocks;

Block lin(double a, const Block& x, double b, const Block& y) {
  Block r{};
  for (int i = 0; i < 4; ++i) r[i] = a * x[i] + b * y[i];
  return r;
}

Pair plus(const Pair& a, const Pair& b) { return {a[0] + b[0], a[1] + b[1]}; }
Pair minus(const Pair& a, const Pair& b) { return {a[0] - b[0], a[1] - b[1]}; }

Pair half_of(const std::array<double, 4>& v, int h, int end) { return {v[end * h], h == 2 ? v[end * h + 1] : 0.0}; }

// The end forces of a piece in its own internal forces: bending F0 = (V, -M)
// at its start, F1 = (-V, M) at its end; along the axis F0 = -N, F1 = N.
Pair internal_from_start(const Pair& f, int h) { return h == 2 ? Pair{-f[1], f[0]} : Pair{-f[0], 0.0}; }
Pair internal_from_end(const Pair& f, int h) { return h == 2 ? Pair{f[1], -f[0]} : Pair{f[0], 0.0}; }

// The state (w, psi, M, V) or (u, N) of a displacement and internal forces.
std::array<double, 4> state_of(const Pair& u, const Pair& internal, int h) {
  std::array<double, 4> s{};
  s[0] = u[0];
  s[static_cast<std::size_t>(h)] = internal[0];
  if (h == 2) {
    s[1] = u[1];
    s[3] = internal[1];
  }
  return s;
}

// The terms m^n / n! of exp(m), dim x dim each, until they no longer count.
// The pieces are short enough that the generator's non-nilpotent part stays
// of order one, so the terms fall factorially; a term counts as negligible
// entry by entry, each against its own sum (the shear entries of a short
// deep piece are large, but they enter the nilpotent part, whose powers
// end).
std::vector<double> exponential_terms(const double* m, int dim) {
  const auto d2 = static_cast<std::size_t>(dim * dim);
  std::vector<double> terms(d2, 0.0);
  terms.reserve(32 * d2);
  for (int i = 0; i < dim; ++i) terms[static_cast<std::size_t>(dim * i + i)] = 1.0;
  std::array<double, 49> sum{}, next{};
  for (std::size_t i = 0; i < d2; ++i) sum[i] = terms[i];
  // The generator is sparse (a dozen of its 49 entries at most): each term
  // is the last one times its non-zero entries.
  struct Entry {
    int k, j;
    double v;
  };
  std::array<Entry, 49> nz{};
  std::size_t count = 0;
  for (int k = 0; k < dim; ++k)
    for (int j = 0; j < dim; ++j)
      if (m[dim * k + j] != 0.0) nz[count++] = {k, j, m[dim * k + j]};
  double big = 1.0;
  for (int n = 1; n < 200; ++n) {
    const double* term = terms.data() + (terms.size() - d2);
    next.fill(0.0);
    for (int i = 0; i < dim; ++i)
      for (std::size_t e = 0; e < count; ++e)
        next[static_cast<std::size_t>(dim * i + nz[e].j)] += term[dim * i + nz[e].k] * nz[e].v;
    for (std::size_t i = 0; i < d2; ++i) next[i] /= n;
    bool settled = true;
    bool zero = true;
    for (std::size_t i = 0; i < d2; ++i) {
      sum[i] += next[i];
      big = std::max(big, std::fabs(sum[i]));
      if (next[i] != 0.0) zero = false;
    }
    for (std::size_t i = 0; i < d2 && settled; ++i)
      if (!(std::fabs(next[i]) <= 0x1p-60 * std::fabs(sum[i]) || std::fabs(next[i]) <= 0x1p-60 * 1e-12 * big))
        settled = false;
    if (zero) break;  // a nilpotent generator: the series has ended
    terms.insert(terms.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(d2));
    if (settled && n >= 2) break;
  }
  return terms;
}

// exp(m) of a dim x dim matrix by its series.
void exponential(const double* m, int dim, double* out) {
  const std::vector<double> terms = exponential_terms(m, dim);
  const auto d2 = static_cast<std::size_t>(dim * dim);
  for (std::size_t i = 0; i < d2; ++i) out[i] = 0.0;
  for (std::size_t n = 0; n < terms.size() / d2; ++n)
    for (std::size_t i = 0; i < d2; ++i) out[i] += terms[n * d2 + i];
}

}  // namespace

double bed_modulus(const SoilProps& s, BedAxis a) {
  switch (a) {
    case BedAxis::Axial: return s.kfx;
    case BedAxis::PlaneY: return s.kfy;
    case BedAxis::PlaneZ: return s.kfz;
    case BedAxis::Torsion: break;
  }
  return s.kmx;
}

std::array<int, 4> bed_axis_dofs(BedAxis a) {
  switch (a) {
    case BedAxis::Axial: return {0, 6, -1, -1};
    case BedAxis::PlaneY: return kPlaneY;
    case BedAxis::PlaneZ: return kPlaneZ;
    case BedAxis::Torsion: break;
  }
  return {3, 9, -1, -1};
}

double bed_rotation_sign(BedAxis a) { return a == BedAxis::PlaneZ ? -1.0 : 1.0; }

namespace {
// A shear area so large (1e300 standing for "no shear deformation") that
// G As passes the largest number deforms no more in shear than a section
// without one: 0, the rigidity of a bar that does not deform in shear, so
// that its bed is solved as that bar's.
std::pair<double, double> shear_bounded(double rigidity, double shear) {
  return {rigidity, std::isinf(shear) && shear > 0.0 ? 0.0 : shear};
}
}  // namespace

std::pair<double, double> bed_rigidity_at(const BedRigidity& r, BedAxis a, double xi) {
  if (!r.varying) return shear_bounded(r.rigidity, r.shear);
  const VaryingSection& v = *r.varying;
  const Props p = section_props_at(v.kind, xi);
  switch (a) {
    case BedAxis::Axial: return {v.e * p.sx, 0.0};
    case BedAxis::PlaneY: return shear_bounded(v.e * p.iz, p.sy ? v.g * *p.sy : 0.0);
    case BedAxis::PlaneZ: return shear_bounded(v.e * p.iy, p.sz ? v.g * *p.sz : 0.0);
    case BedAxis::Torsion: break;
  }
  return {v.g * p.ix, 0.0};
}

bool bed_solvable(const BedRigidity& r, BedAxis a) {
  const auto usable = [&](double xi) {
    const auto [rig, shear] = bed_rigidity_at(r, a, xi);
    return std::isfinite(rig) && rig > 0.0 && std::isfinite(shear) && shear >= 0.0;
  };
  if (!r.varying) return usable(0.5);
  for (const double xi : {0.0, 0.25, 0.5, 0.75, 1.0})
    if (!usable(xi)) return false;
  return true;
}

bool BedLoads::empty() const {
  return q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0 && per_area == 0.0 && points.empty() && strains.empty() &&
         jumps.empty();
}

BedLine::BedLine(BedAxis axis, double length, BedRigidity rigidity, const std::vector<BedSpan>& bed,
                 const BedLoads& loads)
    : axis_(axis), half_(bends(axis) ? 2 : 1), n_(bends(axis) ? 4 : 2), length_(length),
      rigidity_(std::move(rigidity)) {
  const int h = half_;
  per_area_ = loads.per_area;
  if (rigidity_.varying) {
    // A varying section's rigidities along the line in the forms they
    // follow, whose series its pieces' transfers sum.
    const auto rigidity = [&](double xi) { return bed_rigidity_at(rigidity_, axis_, xi).first; };
    const auto shear = [&](double xi) { return bed_rigidity_at(rigidity_, axis_, xi).second; };
    along_rig_ = along_section(*rigidity_.varying, rigidity);
    if (bends(axis_) && shear(0.5) > 0.0) along_shear_ = along_section(*rigidity_.varying, shear);
    if (per_area_ != 0.0)
      along_area_ = along_section(*rigidity_.varying, [&](double xi) {
        return section_props_at(rigidity_.varying->kind, xi).sx;
      });
  }
  // The points where the bed or the loads change.
  std::vector<double> cuts{0.0, 1.0};
  const auto cut = [&](double x) { cuts.push_back(std::clamp(x, 0.0, 1.0)); };
  for (const BedSpan& s : bed) {
    cut(s.xi0);
    cut(s.xi1);
  }
  for (const auto& p : loads.points) cut(p.xi);
  for (const auto& s : loads.strains) {
    cut(s.xi0);
    cut(s.xi1);
  }
  for (const auto& j : loads.jumps) cut(j.xi);
  std::sort(cuts.begin(), cuts.end());
  std::vector<double> merged;
  for (const double c : cuts)
    if (merged.empty() || c - merged.back() > kBedResolution) merged.push_back(c);
  if (merged.back() < 1.0) merged.back() = 1.0;
  if (merged.size() < 2) merged = {0.0, 1.0};
  const auto modulus_at = [&](double x) {
    double k = 0.0;
    for (const BedSpan& s : bed)
      if (s.xi0 <= x && x <= s.xi1) k += s.k;
    return k;
  };
  // The length over which the bed changes the bar's field by a factor of
  // order e: 1 / beta in bending (and sqrt(G As / k), where shear and bed
  // couple), 1 / lambda along the axis; unbounded without bed.
  const auto wave = [&](double a, double b) {
    const double k = std::fabs(modulus_at(0.5 * (a + b)));
    if (!(k > 0.0)) return std::numeric_limits<double>::infinity();
    double rig = std::numeric_limits<double>::infinity(), shear = rig;
    for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const auto [r, s] = bed_rigidity_at(rigidity_, axis_, a + (b - a) * t);
      rig = std::min(rig, r);
      if (s > 0.0) shear = std::min(shear, s);
    }
    if (!bends(axis_)) return std::sqrt(rig / k);
    double w = std::sqrt(std::sqrt(4.0 * rig / k));
    if (std::isfinite(shear)) w = std::min(w, std::sqrt(shear / k));
    return w;
  };

  // Each stretch between two cuts is cut again into pieces no longer than
  // that length, over which the transfer's series converges at once, and
  // short against a varying section's change. A stretch longer than
  // kCorePieces of them is one run of 2^levels pieces solved by halvings:
  // like pieces where bar and bed are constant, pieces of a varying section
  // otherwise (where the run cannot be read so, its pieces one by one).
  std::vector<double> waves;
  std::vector<int> core_levels;
  std::vector<double> counts;
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    const double a = merged[i], b = merged[i + 1];
    const double w = wave(a, b);
    double hmax = w;
    if (rigidity_.varying) hmax = std::min(hmax, length_ / kVaryingPieces);
    const double span = (b - a) * length_;
    const double count = std::isfinite(hmax) && hmax > 0.0 ? std::max(1.0, std::ceil(span / hmax)) : 1.0;
    if (count > kCorePieces) {
      int levels = 1;
      while (std::ldexp(1.0, levels) < count) ++levels;
      cuts_.push_back(a);
      waves.push_back(w);
      core_levels.push_back(levels);
      counts.push_back(count);
      continue;
    }
    const auto pieces = static_cast<std::size_t>(count);
    for (std::size_t p = 0; p < pieces; ++p) {
      cuts_.push_back(a + (b - a) * static_cast<double>(p) / static_cast<double>(pieces));
      waves.push_back(w);
      core_levels.push_back(-1);
      counts.push_back(1.0);
    }
  }
  cuts_.push_back(1.0);
  std::size_t m = cuts_.size() - 1;
  const auto node_of = [&](double x) {
    // The nearest cut, the lower one of two as near.
    const double c = std::clamp(x, 0.0, 1.0);
    const auto it = std::lower_bound(cuts_.begin(), cuts_.end(), c);
    auto best = static_cast<std::size_t>(it - cuts_.begin());
    if (best == cuts_.size()) best = cuts_.size() - 1;
    if (best > 0 && !(std::fabs(cuts_[best] - c) < std::fabs(cuts_[best - 1] - c))) --best;
    return best;
  };
  jump_.assign(cuts_.size(), {});
  force_.assign(cuts_.size(), {});
  for (const auto& p : loads.points) force_[node_of(p.xi)][0] += p.f;
  for (const auto& j : loads.jumps) {
    auto& d = jump_[node_of(j.xi)];
    d[0] += j.dw;
    if (h == 2) d[1] += j.dpsi;
  }

  pieces_.resize(m);
  // Piece i cut into n equal ones, the loads and jumps at its ends kept.
  const auto split = [&](std::size_t i, std::size_t n) {
    const double a = cuts_[i], b = cuts_[i + 1];
    const auto at = static_cast<std::ptrdiff_t>(i) + 1;
    std::vector<double> inner;
    for (std::size_t k = 1; k < n; ++k) inner.push_back(a + (b - a) * static_cast<double>(k) / static_cast<double>(n));
    cuts_.insert(cuts_.begin() + at, inner.begin(), inner.end());
    jump_.insert(jump_.begin() + at, n - 1, Pair{});
    force_.insert(force_.begin() + at, n - 1, Pair{});
    waves.insert(waves.begin() + at, n - 1, waves[i]);
    core_levels[i] = -1;
    core_levels.insert(core_levels.begin() + at, n - 1, -1);
    counts.insert(counts.begin() + at, n - 1, 1.0);
    pieces_.insert(pieces_.begin() + at, n - 1, Piece{});
    m += n - 1;
  };
  for (std::size_t i = 0; i < m; ++i) {
    if (i % kPollPieces == 0) poll_interrupt();
    Piece& p = pieces_[i];
    p.a = cuts_[i];
    p.b = cuts_[i + 1];
    const double mid = 0.5 * (p.a + p.b), w = p.b - p.a;
    p.k = modulus_at(mid);
    p.ref = reference(p.a, p.b);
    if (rigidity_.varying) p.per_area = per_area_;
    // A polynomial in xi as one in the piece's tau, xi = a + w tau.
    const auto in_tau = [&](const std::array<double, 3>& c) {
      return std::array<double, 3>{c[0] + p.a * (c[1] + p.a * c[2]), w * (c[1] + 2.0 * p.a * c[2]), w * w * c[2]};
    };
    p.q = in_tau(loads.q);
    for (const auto& s : loads.strains)
      if (s.xi0 < mid && mid < s.xi1) {
        const auto c = in_tau(s.c);
        for (int j = 0; j < 3; ++j) p.strain[j] += c[j];
      }
    if (core_levels[i] >= 0) {
      std::optional<Core> c = rigidity_.varying ? varying_core_of(p, core_levels[i]) : core_of(p, core_levels[i]);
      if (c) {
        p.core = static_cast<int>(cores_.size());
        cores_.push_back(std::move(*c));
        continue;
      }
      // A varying section the run cannot read along the stretch (its
      // samples' series do not settle): the stretch's pieces one by one.
      split(i, static_cast<std::size_t>(std::min(counts[i], kMostPieces)));
      --i;
      continue;
    }
    if (!rigidity_.varying) {
      double g[49];
      generator(p, 0.5, g);
      p.series = exponential_terms(g, dim_of(p));
      p.whole = transfer(p, 1.0);
      continue;
    }
    // A varying piece whose series do not settle (a rigidity's pole near
    // it, a haunch steep at its end) is cut in two, down to a floor.
    if (!varying_transfer(p, 1.0, p.whole)) {
      const double c = 0.5 * (p.a + p.b);
      if (!(c > p.a && c < p.b) || p.b - p.a < 0x1p-40) {
        p.whole = nan_transfer();
        continue;
      }
      split(i, 2);
      --i;
    }
  }

  // The pieces gathered into segments that the bed's wave length bounds:
  // over one the transfer from end to end loses no digits, and the fewer
  // segments the condensation has, the less it cancels (a short bar, the
  // one segment it is, is as exact as its transfer). A piece far shorter
  // than the segment before it (a load beside another, or beside an edge)
  // joins that segment whatever its length, and a segment far shorter than
  // the piece after it takes that piece, once: as a segment of its own, a
  // piece that short would be a rigid link, whose stiffness would swamp the
  // rounding of its neighbours. A core counts as one wave length here: the
  // short pieces beside it join its segment, nothing else does.
  double used = 0.0;
  bool took_piece = false;
  for (std::size_t i = 0; i < m; ++i) {
    const bool core = pieces_[i].core >= 0;
    const double share = core ? 1.0 : (pieces_[i].b - pieces_[i].a) * length_ / waves[i];
    bool join = !segments_.empty();
    if (join && used + share > 1.0 + 1e-9) {
      if (share < kTinyShare * used) {
      } else if (used < kTinyShare * share && !took_piece) {
        took_piece = true;
      } else {
        join = false;
      }
    }
    if (join && core && segments_.back().core >= 0) join = false;
    if (join) {
      segments_.back().last = i + 1;
      used += share;
    } else {
      segments_.push_back({i, i + 1, -1, {}, {}});
      used = share;
      took_piece = false;
    }
    if (core) segments_.back().core = static_cast<std::ptrdiff_t>(i);
  }
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i % kPollPieces == 0) poll_interrupt();
    Segment& s = segments_[i];
    if (s.core >= 0) core_segment(s);
    else segment_stiffness(s);
  }

  // The segments condensed onto the bar's ends, from the origin on. The
  // unknowns are the displacements at each segment's start on its origin
  // side; the segment starts from them plus the cut's jump.
  const Segment& first = segments_[0];
  condensed_ = first.stiffness;
  {
    const Pair d0 = jump_[0];
    const Pair shift0 = mulv(block_of(first.stiffness, h, 0, 0), d0, h);
    const Pair shift1 = mulv(block_of(first.stiffness, h, 1, 0), d0, h);
    set_half(condensed_load_, h, 0, plus(half_of(first.fixed, h, 0), shift0));
    set_half(condensed_load_, h, 1, plus(half_of(first.fixed, h, 1), shift1));
  }
  steps_.resize(segments_.size());
  for (std::size_t j = 1; j < segments_.size(); ++j) {
    const Segment& p = segments_[j];
    const std::size_t c = p.first;  // the cut at the segment's start
    const Block k00 = block_of(p.stiffness, h, 0, 0), k01 = block_of(p.stiffness, h, 0, 1);
    const Block k10 = block_of(p.stiffness, h, 1, 0), k11 = block_of(p.stiffness, h, 1, 1);
    const Block c00 = block_of(condensed_, h, 0, 0), c0j = block_of(condensed_, h, 0, 1);
    const Block cj0 = block_of(condensed_, h, 1, 0), cjj = block_of(condensed_, h, 1, 1);
    const Pair c0 = half_of(condensed_load_, h, 0), cj = half_of(condensed_load_, h, 1);
    const Block inv = inverse(lin(1.0, cjj, 1.0, k00), h);
    const Pair r = minus(minus(minus(force_[c], cj), half_of(p.fixed, h, 0)), mulv(k00, jump_[c], h));
    Step& s = steps_[j];
    s.inv = inv;
    s.rhs = r;
    s.to_or = cj0;
    s.to_next = k01;
    const Block c0j_inv = mul(c0j, inv, h), k10_inv = mul(k10, inv, h);
    set_block(condensed_, h, 0, 0, lin(1.0, c00, -1.0, mul(c0j_inv, cj0, h)));
    set_block(condensed_, h, 0, 1, lin(-1.0, mul(c0j_inv, k01, h), 0.0, {}));
    set_block(condensed_, h, 1, 0, lin(-1.0, mul(k10_inv, cj0, h), 0.0, {}));
    set_block(condensed_, h, 1, 1, lin(1.0, k11, -1.0, mul(k10_inv, k01, h)));
    set_half(condensed_load_, h, 0, plus(c0, mulv(c0j_inv, r, h)));
    set_half(condensed_load_, h, 1,
             plus(plus(half_of(p.fixed, h, 1), mulv(k10, jump_[c], h)), mulv(k10_inv, r, h)));
  }
}

void BedLine::generator(const Piece& p, double tau, double* out) const {
  // The generator of the piece's scaled state in tau = (x - a) / h, augmented
  // with the polynomials (1, tau, tau^2) of its loads. Scaled state, bending:
  // (w, h psi, M h^2 / R, V h^3 / R); along the axis (u, N h / R), R the
  // piece's reference rigidity: every entry is then of order one, save a
  // short deep piece's shear term, which enters the nilpotent part. A piece
  // without loads keeps the state alone.
  const int dim = dim_of(p);
  for (int i = 0; i < dim * dim; ++i) out[i] = 0.0;
  const double hl = width(p) * length_;
  const auto [rig, shear] = bed_rigidity_at(rigidity_, axis_, p.a + width(p) * tau);
  const double e = p.ref / rig;
  const auto at = [&](int i, int j) -> double& { return out[dim * i + j]; };
  if (n_ == 4) {
    at(0, 1) = 1.0;
    if (shear > 0.0) at(0, 3) = -p.ref / (shear * hl * hl);
    at(1, 2) = e;
    at(2, 3) = 1.0;
    at(3, 0) = -p.k * hl * hl * hl * hl / p.ref;
  } else {
    at(0, 1) = e;
    at(1, 0) = p.k * hl * hl / p.ref;
  }
  if (dim == n_) return;
  for (int j = 0; j < 3; ++j) {
    if (n_ == 4) {
      at(1, 4 + j) = hl * hl * p.strain[j];
      at(3, 4 + j) = hl * hl * hl * hl / p.ref * p.q[j];
    } else {
      at(0, 2 + j) = hl * p.strain[j];
      at(1, 2 + j) = -hl * hl / p.ref * p.q[j];
    }
  }
  at(n_ + 1, n_) = 1.0;
  at(n_ + 2, n_ + 1) = 2.0;
}

double BedLine::reference(double a, double b) const {
  // The rigidity that scales the piece's state: its bending rigidity, or
  // where the piece is shorter than the depth over which shear governs its
  // bending (G As h^2 < E I), its shear's, so that no entry of its
  // generator dwarfs the others by the ratio of the two and the terms of
  // its exponential that carry the bed are summed to their own digits.
  const auto [rig, shear] = bed_rigidity_at(rigidity_, axis_, 0.5 * (a + b));
  const double hl = (b - a) * length_;
  if (n_ == 4 && shear > 0.0 && shear * hl * hl < rig) return shear * hl * hl;
  return rig;
}

int BedLine::dim_of(const Piece& p) const {
  for (int j = 0; j < 3; ++j)
    if (p.q[j] != 0.0 || p.strain[j] != 0.0) return n_ + 3;
  return n_;
}

BedLine::Transfer BedLine::transfer(const Piece& p, double tau) const {
  if (rigidity_.varying) {
    Transfer t;
    if (!varying_transfer(p, tau, t)) return nan_transfer();
    return t;
  }
  const int dim = dim_of(p);
  double omega[49], z[49];
  if (!p.series.empty() && std::fabs(tau) <= 1.0) {
    // exp(tau G) = sum tau^n G^n / n!, the terms kept from the piece's own;
    // of it, the state's rows and the columns of the state and of the
    // loads' first polynomial, all the transfer reads.
    const std::size_t terms = p.series.size() / static_cast<std::size_t>(dim * dim);
    const int cols = dim > n_ ? n_ + 1 : n_;
    for (int i = 0; i < dim * dim; ++i) z[i] = 0.0;
    double power = 1.0;
    for (std::size_t n = 0; n < terms; ++n, power *= tau) {
      const double* term = p.series.data() + n * static_cast<std::size_t>(dim * dim);
      for (int r = 0; r < n_; ++r)
        for (int c = 0; c < cols; ++c) z[dim * r + c] += power * term[dim * r + c];
    }
  } else {
    generator(p, 0.5, omega);
    for (int i = 0; i < dim * dim; ++i) omega[i] *= tau;
    exponential(omega, dim, z);
  }
  Transfer t;
  const std::array<double, 4> scale = state_scale(p);
  for (int i = 0; i < n_; ++i) {
    for (int j = 0; j < n_; ++j) t.t[n_ * i + j] = scale[i] * z[dim * i + j] / scale[j];
    t.g[i] = dim > n_ ? scale[i] * z[dim * i + n_] : 0.0;
  }
  return t;
}

std::array<double, 4> BedLine::state_scale(const Piece& p) const {
  const double hl = width(p) * length_;
  if (n_ == 4) return {1.0, 1.0 / hl, p.ref / (hl * hl), p.ref / (hl * hl * hl)};
  return {1.0, p.ref / hl, 0.0, 0.0};
}

BedLine::Transfer BedLine::nan_transfer() {
  Transfer t;
  t.t.fill(std::numeric_limits<double>::quiet_NaN());
  t.g.fill(std::numeric_limits<double>::quiet_NaN());
  return t;
}

bool BedLine::varying_transfer(const Piece& p, double tau, Transfer& out) const {
  // The piece's scaled equations (those of generator()) with their
  // coefficients' Taylor series in tau: the section's flexibilities, a
  // polynomial's reciprocal or a parabola (a haunch), and the loads, an
  // intensity that follows the section's area by that area's own law. The
  // series are exact for these, so the transfer is the bar's to rounding,
  // as the same bar cut fine would give it.
  const double H = width(p), hl = H * length_, ref = p.ref;
  const Series flex = rigidity_series(*along_rig_, p.a, H, true);
  const Series none = constant_series(0.0);
  const Series shear = n_ == 4 && along_shear_ ? rigidity_series(*along_shear_, p.a, H, true) : none;
  std::vector<Mat4> a(static_cast<std::size_t>(std::max(flex.n, shear.n)), Mat4{});
  for (std::size_t j = 0; j < a.size(); ++j) {
    Mat4& m = a[j];
    if (n_ == 4) {
      m[4 * 1 + 2] = ref * flex.c[j];
      m[4 * 0 + 3] = -ref / (hl * hl) * shear.c[j];
    } else {
      m[4 * 0 + 1] = ref * flex.c[j];
    }
  }
  if (n_ == 4) {
    a[0][4 * 0 + 1] = 1.0;
    a[0][4 * 2 + 3] = 1.0;
    a[0][4 * 3 + 0] = -p.k * hl * hl * hl * hl / ref;
  } else {
    a[0][4 * 1 + 0] = p.k * hl * hl / ref;
  }
  // The sources in the scaled state: hl b / scale, row by row.
  const std::array<Series, 4> source = source_series(p);
  const std::array<double, 4> scale = state_scale(p);
  int jb = 0;
  for (int r = 0; r < n_; ++r)
    if (!(source[static_cast<std::size_t>(r)].n == 1 && source[static_cast<std::size_t>(r)].c[0] == 0.0))
      jb = std::max(jb, source[static_cast<std::size_t>(r)].n);
  std::vector<Vec4> b(static_cast<std::size_t>(jb), Vec4{});
  for (std::size_t j = 0; j < b.size(); ++j)
    for (int r = 0; r < n_; ++r) b[j][r] = hl * source[static_cast<std::size_t>(r)].c[j] / scale[static_cast<std::size_t>(r)];
  Mat4 y;
  Vec4 g;
  if (!scaled_transfer(a, b, tau, y, g)) return false;
  for (int i = 0; i < n_; ++i) {
    for (int j = 0; j < n_; ++j) out.t[n_ * i + j] = scale[i] * y[4 * i + j] / scale[j];
    out.g[i] = scale[i] * g[i];
  }
  return true;
}

Series BedLine::load_series(const Piece& p) const {
  Series q = shifted({p.q[0], p.q[1], p.q[2], 0.0}, 0.0, 1.0);
  if (p.per_area != 0.0 && along_area_)
    q = sum(q, ended(scaled(rigidity_series(*along_area_, p.a, width(p), false), p.per_area), kTaylorTolerance));
  return q;
}

std::array<Series, 4> BedLine::particular_series(const Piece& p) const {
  // The particular solution of a constant bar on its bed under loads of
  // the second degree (core_of's), the rigidities read where the piece
  // is: in bending V = -R kappa', w = (q + R kappa'') / k, psi = w' + V /
  // S, M = R (psi' - kappa); along the axis u = (q + R (q'' / k - eps')) /
  // k, N = R (u' - eps). On a varying section it leaves a residual load of
  // the order of the section's change, where none is left for a uniform or
  // linear load without imposed strain.
  const double H = width(p), hl = H * length_;
  const Series zero = constant_series(0.0);
  std::array<Series, 4> v{zero, zero, zero, zero};
  if (!(p.k > 0.0)) return v;
  const Series rig = rigidity_series(*along_rig_, p.a, H, false);
  const Series q = load_series(p), strain = shifted({p.strain[0], p.strain[1], p.strain[2], 0.0}, 0.0, 1.0);
  const auto d = [&](const Series& x) { return derivative(x, hl); };
  if (n_ == 4) {
    const Series shear = scaled(product(rig, d(strain)), -1.0);
    const Series w = scaled(sum(q, product(rig, d(d(strain)))), 1.0 / p.k);
    Series psi = d(w);
    if (along_shear_) psi = sum(psi, product(shear, rigidity_series(*along_shear_, p.a, H, true)));
    v = {w, psi, product(rig, sum(d(psi), scaled(strain, -1.0))), shear};
  } else {
    const Series u = scaled(sum(q, product(rig, sum(scaled(d(d(q)), 1.0 / p.k), scaled(d(strain), -1.0)))), 1.0 / p.k);
    v[0] = u;
    v[1] = product(rig, sum(d(u), scaled(strain, -1.0)));
  }
  return v;
}

std::array<Series, 4> BedLine::source_series(const Piece& p) const {
  // The loads: in bending (0, kappa, 0, q) on (w', psi', M', V'), along
  // the axis (eps, -q) on (u', N').
  const Series zero = constant_series(0.0);
  const Series q = load_series(p), strain = shifted({p.strain[0], p.strain[1], p.strain[2], 0.0}, 0.0, 1.0);
  if (!p.residual) return n_ == 4 ? std::array<Series, 4>{zero, strain, zero, q} : std::array<Series, 4>{strain, scaled(q, -1.0), zero, zero};
  // What the particular solution leaves of them, b + A v - v': by its
  // construction nothing on the rows it was solved from, on the others the
  // difference of terms each of the load's size, ended where what is left
  // no longer counts against them.
  const double hl = width(p) * length_;
  const std::array<Series, 4> v = particular_series(p);
  const auto d = [&](const Series& x) { return derivative(x, hl); };
  if (n_ == 4)
    return {zero, zero, leftover({v[3], scaled(d(v[2]), -1.0)}), leftover({q, scaled(v[0], -p.k), scaled(d(v[3]), -1.0)})};
  return {zero, leftover({scaled(v[0], p.k), scaled(q, -1.0), scaled(d(v[1]), -1.0)}), zero, zero};
}

BedLine::State BedLine::varying_particular(const Piece& p, double xi) const {
  const double du = 0x1p-20 * (p.b - p.a);
  const Piece at = sub_piece(p, xi, du);
  const std::array<Series, 4> v = particular_series(at);
  return {v[0].c[0], v[1].c[0], v[2].c[0], v[3].c[0]};
}

BedLine::State BedLine::apply(const Transfer& t, const State& s) const {
  State out{};
  for (int r = 0; r < n_; ++r) {
    double v = t.g[r];
    for (int c = 0; c < n_; ++c) v += t.t[n_ * r + c] * s[c];
    out[r] = v;
  }
  return out;
}

BedLine::State BedLine::across(std::size_t j, State s) const {
  // A jump moves the part beyond; a force steps the shear by itself (V' =
  // q), the axial force by minus itself (N' = -q).
  s[0] += jump_[j][0];
  if (half_ == 2) {
    s[1] += jump_[j][1];
    s[3] += force_[j][0];
  } else {
    s[1] -= force_[j][0];
  }
  return s;
}

BedLine::Transfer BedLine::chain(std::size_t first, std::size_t last) const {
  // The transfer s(end) = T s(start) + g, carried piece by piece over the
  // loads at the inner cuts.
  const int n = n_;
  Transfer tr;
  for (int i = 0; i < n; ++i) tr.t[n * i + i] = 1.0;
  for (std::size_t q = first; q < last; ++q) {
    if (q > first) tr.g = across(q, tr.g);
    const Transfer& p = pieces_[q].whole;
    Transfer next;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double v = 0;
        for (int k = 0; k < n; ++k) v += p.t[n * i + k] * tr.t[n * k + j];
        next.t[n * i + j] = v;
      }
    next.g = apply(p, tr.g);
    tr = next;
  }
  return tr;
}

void BedLine::segment_stiffness(Segment& seg) const { stiffness_of(chain(seg.first, seg.last), seg.stiffness, seg.fixed); }

void BedLine::stiffness_of(const Transfer& tr, std::array<double, 16>& stiffness, std::array<double, 4>& fixed) const {
  // With s = (u, f), u the end displacements and f the internal forces:
  // f(0) = Tuf^-1 (u(end) - Tuu u(0) - gu), f(end) = Tfu u(0) + Tff f(0) +
  // gf, turned into the forces the two ends apply to the segment.
  const int h = half_, n = n_;
  Block tuu{}, tuf{}, tfu{}, tff{};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) {
      tuu[h * i + j] = tr.t[n * i + j];
      tuf[h * i + j] = tr.t[n * i + h + j];
      tfu[h * i + j] = tr.t[n * (h + i) + j];
      tff[h * i + j] = tr.t[n * (h + i) + h + j];
    }
  const Pair gu{tr.g[0], h == 2 ? tr.g[1] : 0.0}, gf{tr.g[h], h == 2 ? tr.g[3] : 0.0};
  const Block g = inverse(tuf, h);
  // Internal forces to end forces: at the start P0 f, at the end -P0 f.
  const Block p0 = h == 2 ? Block{0.0, 1.0, -1.0, 0.0} : Block{-1.0, 0, 0, 0};
  const Block p0g = mul(p0, g, h);
  const Block tffg = mul(tff, g, h);
  set_block(stiffness, h, 0, 0, lin(-1.0, mul(p0g, tuu, h), 0.0, {}));
  set_block(stiffness, h, 0, 1, p0g);
  set_block(stiffness, h, 1, 0, lin(-1.0, mul(p0, lin(1.0, tfu, -1.0, mul(tffg, tuu, h)), h), 0.0, {}));
  set_block(stiffness, h, 1, 1, lin(-1.0, mul(p0, tffg, h), 0.0, {}));
  const Pair f0 = mulv(p0g, gu, h);
  const Pair f1 = mulv(p0, minus(gf, mulv(tffg, gu, h)), h);
  set_half(fixed, h, 0, {-f0[0], -f0[1]});
  set_half(fixed, h, 1, {-f1[0], -f1[1]});
}

std::optional<BedLine::Core> BedLine::core_of(const Piece& p, int levels) const {
  const int h = half_;
  Core c;
  // One piece without loads, its stiffness, and the forces of its rigid
  // motions read as those that hold its ends under the load the bed puts
  // on each motion (-k w): the share that the stiffness, rounded with the
  // piece's far larger bending and shear terms, would lose.
  c.unit.a = p.a;
  c.unit.w = std::ldexp(p.b - p.a, -levels);
  c.unit.b = p.a + c.unit.w;
  c.unit.k = p.k;
  c.unit.ref = reference(c.unit.a, c.unit.b);
  double g[49];
  generator(c.unit, 0.5, g);
  c.unit.series = exponential_terms(g, n_);
  c.unit.whole = transfer(c.unit, 1.0);
  const double hl = width(c.unit) * length_;
  std::array<double, 16> k0{};
  std::array<double, 4> none{};
  stiffness_of(c.unit.whole, k0, none);
  std::array<double, 8> g0{};
  for (int motion = 0; motion < h; ++motion) {
    Piece loaded = c.unit;
    loaded.q = motion == 0 ? std::array<double, 3>{-p.k, 0.0, 0.0} : std::array<double, 3>{0.0, -p.k * hl, 0.0};
    generator(loaded, 0.5, g);
    loaded.series = exponential_terms(g, dim_of(loaded));
    std::array<double, 16> unused{};
    std::array<double, 4> fixed{};
    stiffness_of(transfer(loaded, 1.0), unused, fixed);
    for (int r = 0; r < 2 * h; ++r) g0[static_cast<std::size_t>(h * r + motion)] = fixed[static_cast<std::size_t>(r)];
  }
  c.run = like_run(h, hl, levels, k0, g0);
  c.stiffness = run_stiffness(c.run);
  c.reach = like_reach(c.run);
  // The particular solution of the loads, polynomials of the second
  // degree in the distance x from the core's start: in bending (slope
  // sense, rigidity R = E I, shear rigidity S, curvature kappa imposed)
  //   V = -R kappa',  w = (q + R kappa'') / k,  psi = w' + V / S,
  //   M = R (psi' - kappa);
  // along the axis and in torsion (strain eps imposed)
  //   u = (q + R (q'' / k - eps')) / k,  N = R (u' - eps).
  const double len = (p.b - p.a) * length_;
  const std::array<double, 3> q{p.q[0], p.q[1] / len, p.q[2] / (len * len)};
  const std::array<double, 3> e{p.strain[0], p.strain[1] / len, p.strain[2] / (len * len)};
  const auto [rig, shear] = bed_rigidity_at(rigidity_, axis_, 0.5 * (p.a + p.b));
  const double k = p.k;
  auto& s = c.particular;
  if (n_ == 4) {
    const double flex = shear > 0.0 ? rig / shear : 0.0;  // R / S
    s[0] = {(q[0] + 2.0 * rig * e[2]) / k, q[1] / k, q[2] / k};
    s[3] = {-rig * e[1], -2.0 * rig * e[2], 0.0};
    s[1] = {s[0][1] - flex * e[1], 2.0 * s[0][2] - 2.0 * flex * e[2], 0.0};
    s[2] = {rig * (s[1][1] - e[0]), -rig * e[1], -rig * e[2]};
  } else {
    s[0] = {(q[0] + rig * (2.0 * q[2] / k - e[1])) / k, (q[1] - 2.0 * rig * e[2]) / k, q[2] / k};
    s[1] = {rig * (s[0][1] - e[0]), rig * (2.0 * s[0][2] - e[1]), -rig * e[2]};
  }
  c.start = particular(c, 0.0);
  c.end = particular(c, len);
  return c;
}


BedLine::Piece BedLine::sub_piece(const Piece& p, double a, double w) const {
  Piece q;
  q.a = a;
  q.b = a + w;
  q.w = w;
  q.k = p.k;
  q.ref = reference(a, q.b);
  q.per_area = p.per_area;
  q.residual = p.residual;
  // p's polynomials in q's own tau.
  const double t0 = (a - p.a) / width(p), sc = w / width(p);
  const auto in_q = [&](const std::array<double, 3>& c) {
    return std::array<double, 3>{c[0] + t0 * (c[1] + t0 * c[2]), sc * (c[1] + 2.0 * t0 * c[2]), sc * sc * c[2]};
  };
  q.q = in_q(p.q);
  q.strain = in_q(p.strain);
  return q;
}

std::optional<BedLine::Core> BedLine::varying_core_of(const Piece& p, int levels) const {
  const int h = half_;
  const double du = std::ldexp(p.b - p.a, -levels), unit = du * length_;
  bool settled = true;
  // The piece starting s metres into the stretch: its stiffness, the
  // forces of its rigid motions (those that hold its ends under the load
  // the bed puts on each, -k w, as for a run of like pieces) and of its
  // loads, each transfer the Taylor series of its section's own laws.
  const auto piece_at = [&](double s) {
    const double a = p.a + s / length_;
    const Piece loaded = sub_piece(p, a, du);
    Piece bare = loaded;
    bare.q = {};
    bare.strain = {};
    bare.per_area = 0.0;
    RunLevel l;
    Transfer t;
    std::array<double, 16> unused{};
    std::array<double, 4> fixed{};
    settled = varying_transfer(bare, 1.0, t) && settled;
    stiffness_of(t, l.k, fixed);
    for (int motion = 0; motion < h; ++motion) {
      Piece m = bare;
      m.q = motion == 0 ? std::array<double, 3>{-p.k, 0.0, 0.0} : std::array<double, 3>{0.0, -p.k * unit, 0.0};
      settled = varying_transfer(m, 1.0, t) && settled;
      stiffness_of(t, unused, fixed);
      for (int r = 0; r < 2 * h; ++r) l.rigid[static_cast<std::size_t>(h * r + motion)] = fixed[static_cast<std::size_t>(r)];
    }
    Piece rest = loaded;
    rest.residual = true;
    settled = varying_transfer(rest, 1.0, t) && settled;
    stiffness_of(t, unused, l.fixed);
    return l;
  };
  std::optional<VaryingRun> run = varying_run(h, unit, levels, piece_at);
  if (!run || !settled) return std::nullopt;
  Core c;
  c.unit = sub_piece(p, p.a, du);
  const RunLevel top = varying_level(*run, levels, 0.0);
  c.stiffness = top.k;
  c.fixed = top.fixed;
  c.start = varying_particular(p, p.a);
  c.end = varying_particular(p, p.b);
  c.reach = varying_reach(*run);
  c.varying = std::move(run);
  return c;
}

BedLine::State BedLine::varying_core_state(const Piece& p, const std::array<double, 4>& x, double xi) const {
  // The particular solution, and the field of the end displacements and of
  // the residual loads it leaves, read down the run's halvings.
  const int h = half_;
  const Core& c = cores_[static_cast<std::size_t>(p.core)];
  const VaryingRun& run = *c.varying;
  const double at = std::clamp((xi - p.a) / (p.b - p.a), 0.0, 1.0) * std::ldexp(1.0, run.levels);
  const Pair va = minus(half_of(x, h, 0), Pair{c.start[0], h == 2 ? c.start[1] : 0.0});
  const Pair vb = minus(half_of(x, h, 1), Pair{c.end[0], h == 2 ? c.end[1] : 0.0});
  const RunStretch r = varying_stretch(run, va, vb, at);
  State s = state_of(r.va, internal_from_start(r.start_force, h), h);
  const double tau = std::clamp(at - r.index, 0.0, 1.0);
  if (tau > 0.0) {
    const double du = std::ldexp(p.b - p.a, -run.levels), a = p.a + r.index * du;
    Piece piece = sub_piece(p, a, du);
    piece.residual = true;
    s = apply(transfer(piece, tau), s);
  }
  const State v = varying_particular(p, xi);
  for (int i = 0; i < n_; ++i) s[static_cast<std::size_t>(i)] += v[static_cast<std::size_t>(i)];
  return s;
}

std::array<BedLine::State, 2> BedLine::core_ends(const Piece& p, const std::array<double, 4>& x, bool loaded) const {
  const int h = half_, w = 2 * h;
  const Core& c = cores_[static_cast<std::size_t>(p.core)];
  const std::array<double, 16>& k = c.stiffness;
  // The run's end forces on what its end displacements leave of the
  // particular solution's, that solution's internal forces added (a
  // varying run carries its loads' forces instead).
  const State &s0 = c.start, &s1 = c.end;
  std::array<double, 4> u = x, f{};
  if (loaded) {
    set_half(u, h, 0, minus(half_of(x, h, 0), Pair{s0[0], h == 2 ? s0[1] : 0.0}));
    set_half(u, h, 1, minus(half_of(x, h, 1), Pair{s1[0], h == 2 ? s1[1] : 0.0}));
  }
  for (int i = 0; i < w; ++i) {
    double v = loaded ? c.fixed[static_cast<std::size_t>(i)] : 0.0;
    for (int j = 0; j < w; ++j) v += k[static_cast<std::size_t>(w * i + j)] * u[static_cast<std::size_t>(j)];
    f[static_cast<std::size_t>(i)] = v;
  }
  std::array<State, 2> out{state_of(half_of(x, h, 0), internal_from_start(half_of(f, h, 0), h), h),
                           state_of(half_of(x, h, 1), internal_from_end(half_of(f, h, 1), h), h)};
  if (loaded)
    for (int r = h; r < n_; ++r) {
      out[0][static_cast<std::size_t>(r)] += s0[static_cast<std::size_t>(r)];
      out[1][static_cast<std::size_t>(r)] += s1[static_cast<std::size_t>(r)];
    }
  return out;
}

void BedLine::core_segment(Segment& seg) {
  const int h = half_, w = 2 * h, n = n_;
  const auto pc = static_cast<std::size_t>(seg.core);
  const Piece& p = pieces_[pc];
  Core& c = cores_[static_cast<std::size_t>(p.core)];
  // The short pieces beside the core: from the segment's start to the
  // core's, and from the core's end to the segment's.
  const Transfer head = chain(seg.first, pc), tail = chain(pc + 1, seg.last);
  const bool any_head = pc > seg.first, any_tail = pc + 1 < seg.last;
  // The segment's end displacements X and end forces Y for the core's end
  // displacements x: X = C x + shift, Y = D x + d.
  const auto ends = [&](const std::array<double, 4>& x, bool loaded) {
    std::array<State, 2> s = core_ends(p, x, loaded);
    if (any_head) {
      // Back over the cut at the core's start and the head's transfer.
      State a = s[0];
      if (loaded) {
        const State step = across(pc, State{});
        for (int r = 0; r < n; ++r)
          a[static_cast<std::size_t>(r)] -= step[static_cast<std::size_t>(r)] + head.g[static_cast<std::size_t>(r)];
      }
      std::array<double, 16> t{};
      for (int i = 0; i < n * n; ++i) t[static_cast<std::size_t>(i)] = head.t[static_cast<std::size_t>(i)];
      s[0] = solve_dense(t, a, n);
    }
    if (any_tail) {
      Transfer t = tail;
      if (!loaded) t.g = {};
      s[1] = apply(t, loaded ? across(pc + 1, s[1]) : s[1]);
    }
    std::array<double, 4> X{}, Y{};
    set_half(X, h, 0, Pair{s[0][0], h == 2 ? s[0][1] : 0.0});
    set_half(X, h, 1, Pair{s[1][0], h == 2 ? s[1][1] : 0.0});
    // Internal forces to end forces: at the start P0 f, at the end -P0 f.
    const Block p0 = h == 2 ? Block{0.0, 1.0, -1.0, 0.0} : Block{-1.0, 0, 0, 0};
    const Pair f0{s[0][static_cast<std::size_t>(h)], h == 2 ? s[0][3] : 0.0};
    const Pair f1{s[1][static_cast<std::size_t>(h)], h == 2 ? s[1][3] : 0.0};
    const Pair e1 = mulv(p0, f1, h);
    set_half(Y, h, 0, mulv(p0, f0, h));
    set_half(Y, h, 1, Pair{-e1[0], -e1[1]});
    return std::pair{X, Y};
  };
  const CondensedCore condensed = condensed_core(w, ends);
  c.inv = condensed.inv;
  c.shift = condensed.shift;
  seg.stiffness = condensed.stiffness;
  seg.fixed = condensed.fixed;
}

BedLine::State BedLine::particular(const Core& c, double x) const {
  State s{};
  for (int i = 0; i < n_; ++i) {
    const auto& p = c.particular[static_cast<std::size_t>(i)];
    s[static_cast<std::size_t>(i)] = p[0] + x * (p[1] + x * p[2]);
  }
  return s;
}

BedLine::State BedLine::core_state(const Piece& p, Pair va, Pair vb, double xi) const {
  const int h = half_;
  const Core& c = cores_[static_cast<std::size_t>(p.core)];
  const double at = std::clamp((xi - p.a) / (p.b - p.a), 0.0, 1.0) * std::ldexp(1.0, c.run.levels);
  const RunStretch r = run_stretch(c.run, va, vb, at);
  const State s = state_of(r.va, internal_from_start(r.start_force, h), h);
  const double tau = std::clamp(at - r.index, 0.0, 1.0);
  if (tau == 0.0) return s;
  return apply(tau == 1.0 ? c.unit.whole : transfer(c.unit, tau), s);
}

BedLine::State BedLine::core_segment_state(std::size_t i, const Pair& start, const Pair& end, std::size_t p,
                                           double xi) const {
  const int h = half_, w = 2 * h;
  const Segment& seg = segments_[i];
  const auto pc = static_cast<std::size_t>(seg.core);
  const Piece& core = pieces_[pc];
  const Core& c = cores_[static_cast<std::size_t>(core.core)];
  const auto within = [&](State s, std::size_t from) {
    // From the start of piece `from` to xi in piece p.
    for (std::size_t q = from; q < p; ++q) s = across(q + 1, apply(pieces_[q].whole, s));
    const Piece& piece = pieces_[p];
    const double tau = (xi - piece.a) / (piece.b - piece.a);
    if (tau == 0.0) return s;
    return apply(tau == 1.0 ? piece.whole : transfer(piece, tau), s);
  };
  // Before the core: from the segment's start, as any segment.
  if (p < pc) return within(segment_start(i, start, end), seg.first);
  // The core's end displacements from the segment's.
  std::array<double, 4> X{}, x{};
  set_half(X, h, 0, start);
  set_half(X, h, 1, end);
  for (int r = 0; r < w; ++r) {
    double v = 0.0;
    for (int q = 0; q < w; ++q)
      v += c.inv[static_cast<std::size_t>(w * r + q)] *
           (X[static_cast<std::size_t>(q)] - c.shift[static_cast<std::size_t>(q)]);
    x[static_cast<std::size_t>(r)] = v;
  }
  if (p == pc && c.varying) return varying_core_state(core, x, xi);
  if (p == pc) {
    // The particular solution of the loads, and the field of the end
    // displacements it leaves, read down the core's halvings.
    const State &s0 = c.start, &s1 = c.end;
    const Pair va = minus(half_of(x, h, 0), Pair{s0[0], h == 2 ? s0[1] : 0.0});
    const Pair vb = minus(half_of(x, h, 1), Pair{s1[0], h == 2 ? s1[1] : 0.0});
    State s = core_state(core, va, vb, xi);
    const State sp = particular(c, (xi - core.a) * length_);
    for (int r = 0; r < n_; ++r) s[static_cast<std::size_t>(r)] += sp[static_cast<std::size_t>(r)];
    return s;
  }
  // Beyond the core: from its end, over the cut there.
  return within(across(pc + 1, core_ends(core, x, true)[1]), pc + 1);
}

std::size_t BedLine::segment_of(std::size_t p) const {
  // The first segment ending beyond p.
  const auto it = std::partition_point(segments_.begin(), segments_.end() - 1,
                                       [&](const Segment& s) { return s.last <= p; });
  return static_cast<std::size_t>(it - segments_.begin());
}

std::vector<double> BedLine::breaks() const {
  std::vector<double> out;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& p = pieces_[i];
    out.push_back(p.a);
    if (p.core < 0) continue;
    const Core& c = cores_[static_cast<std::size_t>(p.core)];
    const int levels = c.varying ? c.varying->levels : c.run.levels;
    const double run = std::ldexp(1.0, levels), layer = std::ldexp(1.0, c.reach);
    const auto edge = [&](double j) { return p.a + (p.b - p.a) * (j / run); };
    if (2.0 * layer >= run) {
      for (double j = 1.0; j < run; j += 1.0) out.push_back(edge(j));
      continue;
    }
    for (double j = 1.0; j <= layer; j += 1.0) out.push_back(edge(j));
    for (double j = run - layer; j < run; j += 1.0) out.push_back(edge(j));
    if (c.varying) {
      // Between the layers, smooth and following its varying section as
      // the pieces of a varying bar do.
      const double n = std::ceil((p.b - p.a) * kVaryingPieces);
      for (double j = 1.0; j < n; j += 1.0) out.push_back(p.a + (p.b - p.a) * (j / n));
    }
  }
  out.push_back(1.0);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::array<double, 16> BedLine::stiffness() const {
  const int w = 2 * half_;
  std::array<double, 16> k{};
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < w; ++j) k[w * i + j] = 0.5 * (condensed_[w * i + j] + condensed_[w * j + i]);
  return k;
}

std::array<double, 4> BedLine::end_forces(const std::array<double, 4>& ends) const {
  const int h = half_, w = 2 * h;
  const std::size_t m = pieces_.size();
  std::array<double, 4> u{};
  set_half(u, h, 0, half_of(ends, h, 0));
  set_half(u, h, 1, minus(half_of(ends, h, 1), jump_[m]));
  std::array<double, 4> f{};
  for (int i = 0; i < w; ++i) {
    double s = condensed_load_[i];
    for (int j = 0; j < w; ++j) s += condensed_[w * i + j] * u[j];
    f[i] = s;
  }
  // A force at an end acts on the bar there, beside the end's own.
  set_half(f, h, 0, minus(half_of(f, h, 0), force_[0]));
  set_half(f, h, 1, minus(half_of(f, h, 1), force_[m]));
  return f;
}

BedLine::Field BedLine::solve(const std::array<double, 4>& ends) const {
  const int h = half_;
  const std::size_t s = segments_.size();
  Field f;
  f.line_ = this;
  f.ends_ = ends;
  f.left_.assign(s + 1, {});
  f.left_[0] = half_of(ends, h, 0);
  f.left_[s] = minus(half_of(ends, h, 1), jump_[pieces_.size()]);
  for (std::size_t j = s - 1; j >= 1; --j) {
    const Step& st = steps_[j];
    const Pair r = minus(minus(st.rhs, mulv(st.to_or, f.left_[0], h)), mulv(st.to_next, f.left_[j + 1], h));
    f.left_[j] = mulv(st.inv, r, h);
  }
  return f;
}

BedLine::State BedLine::segment_start(std::size_t i, const Pair& start, const Pair& end) const {
  const int h = half_;
  const Segment& seg = segments_[i];
  Pair f = half_of(seg.fixed, h, 0);
  f = plus(f, plus(mulv(block_of(seg.stiffness, h, 0, 0), start, h), mulv(block_of(seg.stiffness, h, 0, 1), end, h)));
  return state_of(start, internal_from_start(f, h), h);
}

BedState BedLine::Field::at(double xi) const {
  const BedLine& l = *line_;
  const int h = l.half_;
  const std::size_t m = l.pieces_.size();
  if (xi == 0.0 || xi == 1.0) {
    const std::array<double, 4> in = end_internal();
    const int end = xi == 0.0 ? 0 : 1;
    return state_of(half_of(ends_, h, end), half_of(in, h, end), h);
  }
  // The piece that holds xi, the origin side at a cut, and its segment.
  std::size_t p = 0;
  if (xi > 0.0) {
    const auto it = std::lower_bound(l.cuts_.begin(), l.cuts_.end(), xi);
    p = static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - l.cuts_.begin() - 1, 0));
    if (p >= m) p = m - 1;
  }
  const std::size_t i = l.segment_of(p);
  const Segment& seg = l.segments_[i];
  const Piece& piece = l.pieces_[p];
  const double tau = (xi - piece.a) / (piece.b - piece.a);
  if (tau == 1.0 && p + 1 == seg.last) {
    // The segment's own end: its end displacement and the forces there.
    const Pair start = plus(left_[i], l.jump_[seg.first]), end = left_[i + 1];
    Pair f = half_of(seg.fixed, h, 1);
    f = plus(f, plus(mulv(block_of(seg.stiffness, h, 1, 0), start, h), mulv(block_of(seg.stiffness, h, 1, 1), end, h)));
    return state_of(end, internal_from_end(f, h), h);
  }
  if (seg.core >= 0) return l.core_segment_state(i, plus(left_[i], l.jump_[seg.first]), left_[i + 1], p, xi);
  State s = l.segment_start(i, plus(left_[i], l.jump_[seg.first]), left_[i + 1]);
  for (std::size_t q = seg.first; q < p; ++q) s = l.across(q + 1, l.apply(l.pieces_[q].whole, s));
  if (tau == 0.0) return s;
  return l.apply(tau == 1.0 ? piece.whole : l.transfer(piece, tau), s);
}

std::vector<std::array<BedState, 4>> BedLine::unit_states(const std::vector<double>& xs) const {
  const int w = 2 * half_;
  std::vector<std::array<BedState, 4>> out(xs.size());
  std::array<Field, 4> fields;
  for (int i = 0; i < w; ++i) {
    std::array<double, 4> e{};
    e[i] = 1.0;
    fields[i] = solve(e);
  }
  // Each point from the start of its segment, the transfer to it shared by
  // the unit fields; the loads' own terms (g) left out, the jumps too.
  std::size_t seg = segments_.size(), piece = 0;
  std::array<State, 4> at_piece{};  // the unit states at the start of `piece`
  const auto homogeneous = [&](const Transfer& t, const State& s) {
    State r{};
    for (int a = 0; a < n_; ++a)
      for (int b = 0; b < n_; ++b) r[a] += t.t[n_ * a + b] * s[b];
    return r;
  };
  for (std::size_t x = 0; x < xs.size(); ++x) {
    const double xi = xs[x];
    const auto it = std::lower_bound(cuts_.begin(), cuts_.end(), xi);
    std::size_t p = static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - cuts_.begin() - 1, 0));
    if (p >= pieces_.size()) p = pieces_.size() - 1;
    const std::size_t i = segment_of(p);
    if (i != seg || p < piece) {
      seg = i;
      piece = segments_[i].first;
      for (int u = 0; u < w; ++u) {
        const Pair start = fields[u].left_[i], end = fields[u].left_[i + 1];
        // Homogeneous: the segment's own fixed forces belong to its loads.
        const Pair f = plus(mulv(block_of(segments_[i].stiffness, half_, 0, 0), start, half_),
                            mulv(block_of(segments_[i].stiffness, half_, 0, 1), end, half_));
        at_piece[u] = state_of(start, internal_from_start(f, half_), half_);
      }
    }
    for (; piece < p; ++piece)
      for (int u = 0; u < w; ++u) at_piece[u] = homogeneous(pieces_[piece].whole, at_piece[u]);
    const Piece& pc = pieces_[p];
    const Transfer t = transfer(pc, (xi - pc.a) / (pc.b - pc.a));
    for (int u = 0; u < w; ++u) out[x][u] = homogeneous(t, at_piece[u]);
  }
  return out;
}

BedLine::Points BedLine::gauss_points(bool bedded, std::size_t first, std::size_t last) const {
  // Sixteen points on a piece no longer than the bed's wave length integrate
  // products of its fields to rounding.
  Points out;
  for (std::size_t i = first; i < std::min(last, pieces_.size()); ++i) {
    const Piece& p = pieces_[i];
    if (bedded && p.k == 0.0) continue;
    for (std::size_t g = 0; g < 16; ++g) {
      out.xi.push_back(p.a + (p.b - p.a) * kGauss16Xi[g]);
      out.weight.push_back((p.b - p.a) * length_ * kGauss16W[g]);
      out.k.push_back(p.k);
    }
  }
  return out;
}

std::array<double, 16> BedLine::bed_share(const BedLine& plain) const {
  const int w = 2 * half_;
  const auto long_stretch = [](const BedLine& l) {
    for (const Piece& p : l.pieces_)
      if (p.core >= 0) return true;
    return false;
  };
  if (long_stretch(*this) || long_stretch(plain)) {
    const std::array<double, 16> k = stiffness(), k0 = plain.stiffness();
    std::array<double, 16> s{};
    for (int i = 0; i < w * w; ++i) s[i] = k[i] - k0[i];
    return s;
  }
  // Segment by segment, so that what is held at once is one segment's
  // points, whatever the count of pieces.
  std::array<double, 16> s{};
  for (std::size_t g = 0; g < segments_.size(); ++g) {
    if (g % kPollPieces == 0) poll_interrupt();
    const Points pts = gauss_points(true, segments_[g].first, segments_[g].last);
    if (pts.xi.empty()) continue;
    const auto phi = unit_states(pts.xi), phi0 = plain.unit_states(pts.xi);
    for (std::size_t x = 0; x < pts.xi.size(); ++x)
      for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
          s[w * i + j] +=
              pts.weight[x] * pts.k[x] * 0.5 * (phi[x][i][0] * phi0[x][j][0] + phi0[x][i][0] * phi[x][j][0]);
  }
  return s;
}

std::array<double, 4> BedLine::Field::end_internal() const {
  const BedLine& l = *line_;
  const int h = l.half_;
  const std::array<double, 4> f = l.end_forces(ends_);
  const Pair a = internal_from_start(half_of(f, h, 0), h), b = internal_from_end(half_of(f, h, 1), h);
  std::array<double, 4> out{};
  set_half(out, h, 0, a);
  set_half(out, h, 1, b);
  return out;
}

BedRigidity bed_rigidity(const BarRigidities& r, BedAxis a) {
  switch (a) {
    case BedAxis::Axial: return {r.ea, 0.0, r.varying};
    case BedAxis::PlaneY: return {r.eiz, r.gasy, r.varying};
    case BedAxis::PlaneZ: return {r.eiy, r.gasz, r.varying};
    case BedAxis::Torsion: break;
  }
  return {r.gj, 0.0, r.varying};
}

std::vector<BedSpan> bed_spans(const std::vector<SoilSegment>& soil, BedAxis a) {
  std::vector<BedSpan> out;
  for (const SoilSegment& s : soil) {
    const double k = bed_modulus(s.k, a);
    if (k != 0.0) out.push_back({s.xi0, s.xi1, k});
  }
  return out;
}

bool bed_solves(const std::vector<SoilSegment>& soil, const BarRigidities& r, BedAxis a) {
  for (const SoilSegment& s : soil)
    if (bed_modulus(s.k, a) != 0.0) return bed_solvable(bed_rigidity(r, a), a);
  return false;
}

std::array<double, 4> bed_axis_values(const Vec12& v, BedAxis a) {
  if (bends(a)) return plane_of(v, a == BedAxis::PlaneY);
  const auto d = bed_axis_dofs(a);
  return {v[d[0]], v[d[1]], 0.0, 0.0};
}

void add_bed_axis_values(Vec12& v, BedAxis a, const std::array<double, 4>& values, double scale) {
  const auto d = bed_axis_dofs(a);
  if (!bends(a)) {
    v[d[0]] += scale * values[0];
    v[d[1]] += scale * values[1];
    return;
  }
  const double s = bed_rotation_sign(a);
  v[d[0]] += scale * values[0];
  v[d[1]] += scale * s * values[1];
  v[d[2]] += scale * values[2];
  v[d[3]] += scale * s * values[3];
}

Mat12 bed_stiffness_share(const Mat12& interpolated, const std::vector<SoilSegment>& soil, double length,
                          const BarRigidities& r) {
  Mat12 share{};
  for (const BedAxis a : kBedAxes) {
    const std::vector<BedSpan> spans = bed_spans(soil, a);
    if (spans.empty()) continue;
    const auto d = bed_axis_dofs(a);
    const int w = bends(a) ? 4 : 2;
    if (!bed_solvable(bed_rigidity(r, a), a)) {
      for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j) share[12 * d[i] + d[j]] = interpolated[12 * d[i] + d[j]];
      continue;
    }
    const BedRigidity rig = bed_rigidity(r, a);
    const auto k = BedLine(a, length, rig, spans).bed_share(BedLine(a, length, rig, {}));
    const double s = bed_rotation_sign(a);
    const auto sign = [&](int i) { return bends(a) && (i == 1 || i == 3) ? s : 1.0; };
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < w; ++j) share[12 * d[i] + d[j]] = sign(i) * sign(j) * k[w * i + j];
  }
  return share;
}

}  // namespace tavo
