#include "tavo/assembly/rigid_body.hpp"

#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "tavo/assembly/dofs.hpp"
#include "tavo/model/queries.hpp"

namespace tavo {

namespace {

using Vec6 = std::array<double, 6>;

double dot(const Vec6& a, const Vec6& b) {
  double s = 0;
  for (std::size_t i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}

double length(const Vec6& a) { return std::sqrt(dot(a, a)); }

// The rigid motions of a part are q = (t, L w): t the translation of its first
// node, w the rotation and L the model's size, so that a rotation weighs as
// much as the translation it gives a point at distance L. A restraint acts on
// a node as a row d of the node's own six components, translations in length
// and rotations times L, in global axes; on q it reads
// (d_t, (r x d_t) / L + d_r), r the node's lever arm from the first node.
struct Part {
  std::array<Vec6, 6> span{};  // orthonormal basis of the restrained motions
  std::size_t rank = 0;
  Vec3 origin;
};

// What of `r` the part's restrained motions leave: twice projected out, as
// one Gram-Schmidt pass leaves what it removes to rounding.
Vec6 outside(const Part& p, Vec6 r) {
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t k = 0; k < p.rank; ++k) {
      const double c = dot(p.span[k], r);
      for (std::size_t i = 0; i < 6; ++i) r[i] -= c * p.span[k][i];
    }
  return r;
}

struct Parts {
  std::vector<std::size_t> of_node;  // part index of every node position
  std::vector<Part> list;            // in model order of their first node
};

std::size_t root(std::vector<std::size_t>& up, std::size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

// Nodes joined by bars and cables, each part led by its first node.
Parts connected_parts(const Model& m, const IdMaps& maps) {
  const std::size_t nn = m.nodes.size();
  std::vector<std::size_t> up(nn);
  std::iota(up.begin(), up.end(), std::size_t{0});
  const auto join = [&](Id a, Id b) {
    const auto pa = maps.nodes.find(a), pb = maps.nodes.find(b);
    if (pa && pb) up[root(up, *pa)] = root(up, *pb);
  };
  for (const Bar& b : m.bars) join(b.n1, b.n2);
  for (const CableElement& c : m.cables) join(c.n1, c.n2);
  Parts p;
  p.of_node.assign(nn, 0);
  std::vector<std::size_t> index_of_root(nn, nn);
  for (std::size_t i = 0; i < nn; ++i) {
    std::size_t& k = index_of_root[root(up, i)];
    if (k == nn) {
      k = p.list.size();
      p.list.push_back(Part{{}, 0, m.nodes[i].pos});
    }
    p.of_node[i] = k;
  }
  return p;
}

class Restraints {
 public:
  Restraints(const Model& m, const IdMaps& maps)
      : m_(m), parts_(connected_parts(m, maps)), frames_(support_node_transforms(m, maps)) {
    const double size = node_box_diagonal(m);
    scale_ = size > 0 && std::isfinite(size) ? size : 1.0;
  }

  bool held(std::size_t node) const { return part_of(node).rank == 6; }

  // The row on q of a node-level restraint d.
  Vec6 row(std::size_t node, const Vec6& d) const {
    const Vec3& p = m_.nodes[node].pos;
    const Vec3& o = part_of(node).origin;
    const double r[3] = {p.x - o.x, p.y - o.y, p.z - o.z};
    return {d[0],
            d[1],
            d[2],
            (r[1] * d[2] - r[2] * d[1]) / scale_ + d[3],
            (r[2] * d[0] - r[0] * d[2]) / scale_ + d[4],
            (r[0] * d[1] - r[1] * d[0]) / scale_ + d[5]};
  }

  // The row of the node's equation `comp` (its support frame's axis).
  Vec6 dof_row(std::size_t node, std::size_t comp) const { return row(node, support_axis(frames_, node, comp)); }

  // Adds a restraint to the node's part when it leaves what is already held
  // by more than the geometry resolution of its own length.
  void hold(std::size_t node, Vec6 r) {
    Part& p = parts_.list[parts_.of_node[node]];
    if (p.rank == 6) return;
    const double len = length(r);
    if (!(len > 0)) return;
    for (double& v : r) v /= len;
    r = outside(p, r);
    const double left = length(r);
    if (!(left > kGeometryResolution)) return;
    for (double& v : r) v /= left;
    p.span[p.rank++] = r;
  }

  void hold_dof(std::size_t node, std::size_t comp) { hold(node, dof_row(node, comp)); }

  // A spring row k (support-frame components, forces per unit displacement
  // and rotation) made a node-level row: rotations taken times L.
  void hold_spring(std::size_t node, const std::array<double, 6>& k) {
    Vec6 d{};
    for (std::size_t c = 0; c < 6; ++c) {
      const double kc = c < 3 ? k[c] : k[c] / scale_;
      if (kc == 0.0) continue;
      const Vec6 axis = support_axis(frames_, node, c);
      for (std::size_t i = 0; i < 6; ++i) d[i] += kc * axis[i];
    }
    hold(node, row(node, d));
  }

  // How far the node's equation `comp` moves under a unit free motion of its
  // part: the length of that row outside the restrained span.
  double freedom(std::size_t node, std::size_t comp) const {
    return length(outside(part_of(node), dof_row(node, comp)));
  }

 private:
  const Part& part_of(std::size_t node) const { return parts_.list[parts_.of_node[node]]; }

  const Model& m_;
  Parts parts_;
  SupportTransforms frames_;
  double scale_ = 1.0;
};

// A Winkler bed resists, along a bar, the axial movement (kfx), the twist
// (kmx) and the lateral movements (kfy, kfz) of a rigid motion; the lateral
// ones vary linearly along the bar, so they vanish under a bed of any length
// only where they vanish at both ends.
void hold_by_bed(Restraints& r, const Model& m, const IdMaps& maps, const Bar& b) {
  const auto p1 = maps.nodes.find(b.n1), p2 = maps.nodes.find(b.n2);
  if (!p1 || !p2) return;
  const std::size_t n1 = *p1, n2 = *p2;
  const auto axes = bar_axes(member_chord(m.nodes[n1].pos, m.nodes[n2].pos, b), b.beta);
  if (!axes) return;
  const auto translation = [](const Vec3& a) { return Vec6{a.x, a.y, a.z, 0, 0, 0}; };
  const auto bed = [&](const SoilProps& s) {
    if (s.kfx != 0.0) r.hold(n1, r.row(n1, translation(axes->x)));
    if (s.kmx != 0.0) r.hold(n1, r.row(n1, Vec6{0, 0, 0, axes->x.x, axes->x.y, axes->x.z}));
    for (const auto& [k, axis] : {std::pair{s.kfy, axes->y}, std::pair{s.kfz, axes->z}}) {
      if (k == 0.0) continue;
      r.hold(n1, r.row(n1, translation(axis)));
      r.hold(n2, r.row(n2, translation(axis)));
    }
  };
  if (!b.soil_zones.empty()) {
    for (const SoilZone& z : b.soil_zones) bed(z.props);
  } else if (b.soil) {
    bed(*b.soil);
  }
}

// A blocked DOF holds whatever the support's kind (a unilateral one as the
// linear drivers hold it), a spring where its stiffness is not zero.
void hold_by_support(Restraints& r, std::size_t node, const Support& s) {
  for (std::size_t c = 0; c < 6; ++c)
    if (s.blocked[c]) r.hold_dof(node, c);
  if (const auto* d = std::get_if<SupportElasticDiag>(&s.kind)) {
    for (std::size_t c = 0; c < 6; ++c)
      if (d->k[c] && *d->k[c] != 0.0) r.hold_dof(node, c);
  } else if (const auto* f = std::get_if<SupportElasticFull>(&s.kind)) {
    // Its lines span what it resists: a motion it lets pass is one its
    // matrix sends to zero.
    for (const auto& line : full_spring_matrix(*f)) r.hold_spring(node, line);
  }
}

}  // namespace

Status<ModelError> check_rigid_body_restraint(const Model& m, const IdMaps& maps) {
  Restraints r(m, maps);
  for (const Support& s : m.supports)
    if (const auto node = maps.nodes.find(s.node)) hold_by_support(r, *node, s);
  for (const Bar& b : m.bars)
    if (has_winkler_soil(b)) hold_by_bed(r, m, maps, b);
  // The option's inactive DOFs are held at every node, in its support frame
  // (a turn about Z keeps Plane's and Grill's inactive sets).
  const std::array<bool, 6> kept = active_dofs(m.option);
  for (std::size_t i = 0; i < m.nodes.size(); ++i)
    for (std::size_t c = 0; c < 6; ++c)
      if (!kept[c] && !r.held(i)) r.hold_dof(i, c);

  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    if (r.held(i)) continue;
    double most = 0;
    std::array<double, 6> moves{};
    for (std::size_t c = 0; c < 6; ++c) most = std::fmax(most, moves[c] = r.freedom(i, c));
    std::size_t dof = 0;
    while (dof < 5 && !(moves[dof] >= most * (1.0 - 1e-6))) ++dof;
    return fail(ModelError(model_error::UnrestrainedRigidBody{m.nodes[i].id, dof}));
  }
  return Unit{};
}

}  // namespace tavo
