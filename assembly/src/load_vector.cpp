#include "tavo/assembly/load_vector.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "tavo/model/format.hpp"

namespace tavo {

namespace {

Vec3 v3(const Vec3Load& a) { return {a[0], a[1], a[2]}; }

// Consistent nodal loads of a uniform line load (local components).
Vec12 uniform_load(const Vec3& w, double L) {
  Vec12 q{};
  q[0] = w.x * L / 2.0;
  q[6] = w.x * L / 2.0;
  q[1] = w.y * L / 2.0;
  q[7] = w.y * L / 2.0;
  q[2] = w.z * L / 2.0;
  q[8] = w.z * L / 2.0;
  q[5] = w.y * L * L / 12.0;
  q[11] = -w.y * L * L / 12.0;
  q[4] = -w.z * L * L / 12.0;
  q[10] = w.z * L * L / 12.0;
  return q;
}

// Curvature (derivative of the section rotation) of one bending plane for
// unit end values, the companion of plane_shape: the row that turns an
// imposed curvature into its nodal loads.
std::array<double, 4> plane_curvature(double xi, double L, double phi) {
  const double mu = 1.0 / (1.0 + phi);
  return {mu * ((12.0 * xi - 6.0) / (L * L)), mu * ((6.0 * xi - 4.0 - phi) / L), mu * ((6.0 - 12.0 * xi) / (L * L)),
          mu * ((6.0 * xi - 2.0 + phi) / L)};
}

// Exact consistent loads of a trapezoid from a (origin) to b (extremity).
Vec12 linear_load(const Vec3& a, const Vec3& b, double L, PlanePhi phi) {
  // With shear flexibility the fixed-end forces of a non-symmetric load
  // depend on phi: the trapezoid is the quadratic through its mid value.
  if (phi.y != 0.0 || phi.z != 0.0)
    return parabolic_consistent_load(a, {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}, b, L, phi);
  Vec12 q{};
  q[0] = L * (a.x / 3.0 + b.x / 6.0);
  q[6] = L * (a.x / 6.0 + b.x / 3.0);
  q[1] = L * (7.0 * a.y + 3.0 * b.y) / 20.0;
  q[7] = L * (3.0 * a.y + 7.0 * b.y) / 20.0;
  q[2] = L * (7.0 * a.z + 3.0 * b.z) / 20.0;
  q[8] = L * (3.0 * a.z + 7.0 * b.z) / 20.0;
  q[5] = L * L * (a.y / 20.0 + b.y / 30.0);
  q[11] = -L * L * (a.y / 30.0 + b.y / 20.0);
  q[4] = -L * L * (a.z / 20.0 + b.z / 30.0);
  q[10] = L * L * (a.z / 30.0 + b.z / 20.0);
  return q;
}

Vec12 concentrated_load(const Vec3& f, double a, double L, PlanePhi phi) {
  Vec12 q{};
  q[0] = (1.0 - a) * f.x;
  q[6] = a * f.x;
  const auto ny = plane_shape(a, L, phi.y), nz = plane_shape(a, L, phi.z);
  q[1] = ny[0] * f.y;
  q[5] = ny[1] * f.y;
  q[7] = ny[2] * f.y;
  q[11] = ny[3] * f.y;
  q[2] = nz[0] * f.z;
  q[4] = -nz[1] * f.z;
  q[8] = nz[2] * f.z;
  q[10] = -nz[3] * f.z;
  return q;
}

// Section stiffnesses (E A, G J, E Iy, E Iz) of a bar at relative abscissa xi.
struct SectionStiffness {
  double ea, gj, eiy, eiz;
};

SectionStiffness stiffness_at(const ElementMatrices& em, double xi) {
  if (std::holds_alternative<SectionConstant>(em.section_kind))
    return {em.e * em.sx, em.g * em.ix, em.e * em.iy, em.e * em.iz};
  const Props p = section_props_at(em.section_kind, xi);
  return {em.e * p.sx, em.g * p.ix, em.e * p.iy, em.e * p.iz};
}

bool constant_section(const ElementMatrices& em) { return std::holds_alternative<SectionConstant>(em.section_kind); }

// Adds wl * B^T(xi) D(xi) e(xi): the consistent nodal loads of a generalised
// strain (eps_x, kappa_x, kappa_y, kappa_z) at one point, wl being the
// integration weight times the bar length.
void add_strain_point(Vec12& q, const ElementMatrices& em, double xi, double wl, const Strain4& e) {
  const double L = em.frame.length;
  const SectionStiffness d = stiffness_at(em, xi);
  const double n = d.ea * e[0], t = d.gj * e[1], my = d.eiy * e[2], mz = d.eiz * e[3];
  q[0] += wl * (-1.0 / L) * n;
  q[6] += wl * (1.0 / L) * n;
  q[3] += wl * (-1.0 / L) * t;
  q[9] += wl * (1.0 / L) * t;
  const PlanePhi phi = plane_phi(em);
  const auto by = plane_curvature(xi, L, phi.y), bz = plane_curvature(xi, L, phi.z);
  q[1] += wl * by[0] * mz;
  q[5] += wl * by[1] * mz;
  q[7] += wl * by[2] * mz;
  q[11] += wl * by[3] * mz;
  q[2] += wl * bz[0] * my;
  q[4] += wl * -bz[1] * my;
  q[8] += wl * bz[2] * my;
  q[10] += wl * -bz[3] * my;
}

// Closed form of a uniform strain over a constant section.
Vec12 uniform_strain_constant(const ElementMatrices& em, const Strain4& e) {
  const double ea = em.e * em.sx, gj = em.g * em.ix, eiy = em.e * em.iy, eiz = em.e * em.iz;
  Vec12 q{};
  q[0] = -ea * e[0];
  q[6] = ea * e[0];
  q[3] = -gj * e[1];
  q[9] = gj * e[1];
  q[4] = eiy * e[2];
  q[10] = -eiy * e[2];
  q[5] = -eiz * e[3];
  q[11] = eiz * e[3];
  return q;
}

Vec12 uniform_strain(const ElementMatrices& em, const Strain4& e) {
  if (constant_section(em)) return uniform_strain_constant(em, e);
  Vec12 q{};
  for (int i = 0; i < 8; ++i) add_strain_point(q, em, kGauss8Xi[i], kGauss8W[i] * em.frame.length, e);
  return q;
}

Strain4 lerp4(const Strain4& a, const Strain4& b, double t) {
  Strain4 r;
  for (int i = 0; i < 4; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
  return r;
}

Strain4 parabola4(const Strain4& e0, const Strain4& em, const Strain4& e1, double xi) {
  const double w0 = (1.0 - xi) * (1.0 - 2.0 * xi), wm = 4.0 * xi * (1.0 - xi), w1 = xi * (2.0 * xi - 1.0);
  Strain4 r;
  for (int i = 0; i < 4; ++i) r[i] = e0[i] * w0 + em[i] * wm + e1[i] * w1;
  return r;
}

struct Builder {
  const IdMaps& maps;
  const std::vector<ElementMatrices>& els;
  const DofMap& map;
  LoadVector lv;
  std::vector<double> u;  // prescribed values in full layout
  std::unordered_map<std::size_t, std::size_t> prescribed_at;  // DOF -> position in lv.prescribed

  // Moves a local 12-vector of bar loads to fixed_end (after condensation)
  // and, turned global and carried through the rigid offsets, to `full`.
  void transfer(const ElementMatrices& em, Vec12 q) {
    if (!em.condensed.empty()) q = condense_release_forces(em.condensed, q, lv.released[em.bar_index]);
    Vec12& fe = lv.fixed_end[em.bar_index];
    for (int i = 0; i < 12; ++i) fe[i] += q[i];
    Vec12 g = vec_to_global(q, em.frame);
    if (em.offset_transform) g = offset_to_nodes(*em.offset_transform, g);
    for (std::size_t c = 0; c < 6; ++c) {
      lv.full[6 * em.node_or + c] += g[c];
      lv.full[6 * em.node_ex + c] += g[6 + c];
    }
  }

  Result<const ElementMatrices*, AssemblyError> bar(Id id, const char* what) {
    const auto pos = maps.bars.find(id);
    if (!pos) return fail(assembly_error::BadReference{std::string(what) + std::to_string(id)});
    if (*pos >= els.size()) throw std::logic_error("assemble_load_vector: bar position beyond the element list");
    return &els[*pos];
  }

  Result<std::size_t, AssemblyError> node(Id id) {
    const auto pos = maps.nodes.find(id);
    if (!pos) return fail(assembly_error::BadReference{"load node " + std::to_string(id)});
    if (*pos >= map.n_nodes) throw std::logic_error("assemble_load_vector: node position beyond the DOF map");
    return *pos;
  }

  Status<AssemblyError> apply(const Load& load);
};

Status<AssemblyError> Builder::apply(const Load& load) {
  if (const auto* l = std::get_if<NodalForce>(&load)) {
    TAVO_TRY(const std::size_t i, node(l->node));
    const double f[6] = {l->fx, l->fy, l->fz, l->mx, l->my, l->mz};
    for (std::size_t k = 0; k < 6; ++k) lv.full[6 * i + k] += f[k];
  } else if (const auto* l = std::get_if<BarUniform>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "load bar "));
    transfer(*em, uniform_load(resolve_load_direction(v3(l->w), l->frame, em->frame), em->frame.length));
  } else if (const auto* l = std::get_if<BarLinear>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "load bar "));
    const Vec3 a = resolve_load_direction(v3(l->w1), l->frame, em->frame);
    const Vec3 b = resolve_load_direction(v3(l->w2), l->frame, em->frame);
    transfer(*em, linear_load(a, b, em->frame.length, plane_phi(*em)));
  } else if (const auto* l = std::get_if<BarParabolic>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "load bar "));
    const Vec3 a = resolve_load_direction(v3(l->w0), l->frame, em->frame);
    const Vec3 m = resolve_load_direction(v3(l->wm), l->frame, em->frame);
    const Vec3 b = resolve_load_direction(v3(l->w1), l->frame, em->frame);
    transfer(*em, parabolic_consistent_load(a, m, b, em->frame.length, plane_phi(*em)));
  } else if (const auto* l = std::get_if<BarConcentrated>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "load bar "));
    const Vec3 f = resolve_load_direction({l->fx, l->fy, l->fz}, l->frame, em->frame);
    transfer(*em, concentrated_load(f, l->at, em->frame.length, plane_phi(*em)));
  } else if (const auto* l = std::get_if<ImposedStrain>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "defor bar "));
    transfer(*em, uniform_strain(*em, {l->eps_x, l->kappa_x, l->kappa_y, l->kappa_z}));
  } else if (const auto* l = std::get_if<Thermal>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "thermal bar "));
    const double a = em->alpha_temp;
    transfer(*em, uniform_strain(*em, {a * l->dt, 0.0, a * l->gz, a * l->gy}));
  } else if (const auto* l = std::get_if<ImposedStrainLinear>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "defor-lin bar "));
    const double c1 = std::clamp(l->x1, 0.0, 1.0), c2 = std::clamp(l->x2, 0.0, 1.0);
    const double lo = std::min(c1, c2), hi = std::max(c1, c2);
    if (!((hi - lo) * em->frame.length > 0.0)) return Unit{};
    const auto strain = [&](double xi) { return lerp4(l->e1, l->e2, (xi - l->x1) / (l->x2 - l->x1)); };
    Vec12 q{};
    const GaussRule01 rule = gauss01(constant_section(*em) ? 2 : 8);
    for (int i = 0; i < rule.n; ++i) {
      const double xi = lo + (hi - lo) * rule.xi[i];
      add_strain_point(q, *em, xi, (hi - lo) * rule.w[i] * em->frame.length, strain(xi));
    }
    transfer(*em, q);
  } else if (const auto* l = std::get_if<ImposedStrainParabolic>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "defor-para bar "));
    Vec12 q{};
    const GaussRule01 rule = gauss01(constant_section(*em) ? 3 : 8);
    for (int i = 0; i < rule.n; ++i)
      add_strain_point(q, *em, rule.xi[i], rule.w[i] * em->frame.length,
                       parabola4(l->e0, l->emid, l->e1, rule.xi[i]));
    transfer(*em, q);
  } else if (const auto* l = std::get_if<Dislocation>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "dislocation bar "));
    // A concentrated strain jump at a: B^T(a) D(a) jump.
    Vec12 q{};
    add_strain_point(q, *em, std::clamp(l->at, 0.0, 1.0), 1.0, l->jump);
    transfer(*em, q);
  } else if (const auto* l = std::get_if<ShearDislocation>(&load)) {
    TAVO_TRY(const ElementMatrices* em, bar(l->bar, "shear-dislocation bar "));
    const SectionStiffness d = stiffness_at(*em, std::clamp(l->at, 0.0, 1.0));
    const double L = em->frame.length, L2 = L * L, L3 = L2 * L;
    // A shear-flexible bar takes part of the slip in shear: the forces of the
    // clamped bar drop by 1 / (1 + phi).
    const PlanePhi phi = plane_phi(*em);
    const double cy = 1.0 / (1.0 + phi.y), cz = 1.0 / (1.0 + phi.z);
    Vec12 q{};
    q[1] = 12.0 * d.eiz * l->vy / L3 * cy;
    q[7] = -12.0 * d.eiz * l->vy / L3 * cy;
    q[5] = 6.0 * d.eiz * l->vy / L2 * cy;
    q[11] = 6.0 * d.eiz * l->vy / L2 * cy;
    q[2] = 12.0 * d.eiy * l->vz / L3 * cz;
    q[8] = -12.0 * d.eiy * l->vz / L3 * cz;
    q[4] = -6.0 * d.eiy * l->vz / L2 * cz;
    q[10] = -6.0 * d.eiy * l->vz / L2 * cz;
    transfer(*em, q);
  } else if (const auto* l = std::get_if<SelfWeight>(&load)) {
    const Vec3 gvec{l->gx, l->gy, l->gz};
    for (const ElementMatrices& em : els) {
      if (em.rho == 0.0) continue;
      const auto weight = [&](double area) {
        const double ra = em.rho * area;
        return resolve_load_direction({ra * gvec.x, ra * gvec.y, ra * gvec.z}, LoadFrame::Global, em.frame);
      };
      const double L = em.frame.length;
      Vec12 q;
      if (constant_section(em)) {
        q = uniform_load(weight(em.sx), L);
      } else if (std::holds_alternative<SectionVarLin>(em.section_kind)) {
        q = linear_load(weight(section_props_at(em.section_kind, 0.0).sx),
                        weight(section_props_at(em.section_kind, 1.0).sx), L, {});
      } else {
        q = parabolic_consistent_load(weight(section_props_at(em.section_kind, 0.0).sx),
                                      weight(section_props_at(em.section_kind, 0.5).sx),
                                      weight(section_props_at(em.section_kind, 1.0).sx), L);
      }
      // The weight hangs on the member axis, so it reaches the nodes through
      // the rigid offsets like every other bar load (its moment about the
      // node included).
      transfer(em, q);
    }
  } else if (const auto* l = std::get_if<SupportDisp>(&load)) {
    TAVO_TRY(const std::size_t i, node(l->node));
    for (std::size_t k = 0; k < 6; ++k) {
      if (!l->disp[k]) continue;
      const std::size_t n = 6 * i + k;
      if (map.dofs[n])
        return fail(assembly_error::Unsupported{"imposed displacement on a free DOF (node " + std::to_string(l->node) +
                                                " comp " + std::to_string(k) + "); block it with a support"});
      const double v = *l->disp[k];
      // A DOF prescribed twice in one case takes the value given last, in the
      // list and in the fold alike: every consumer sees one value per DOF.
      const auto [it, inserted] = prescribed_at.emplace(n, lv.prescribed.size());
      if (inserted) lv.prescribed.emplace_back(n, v);
      else lv.prescribed[it->second].second = v;
      u[n] = v;
    }
  }
  return Unit{};
}

}  // namespace

PlanePhi plane_phi(const ElementMatrices& em) {
  PlanePhi p;
  if (!constant_section(em)) return p;
  const double l2 = em.frame.length * em.frame.length;
  const auto phi = [&](double inertia, const std::optional<double>& shear_area) {
    if (!shear_area) return 0.0;
    const double v = 12.0 * em.e * inertia / (em.g * *shear_area * l2);
    // A plane without inertia or shear stiffness carries nothing: its loads
    // never reach an active equation, so keep them finite.
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
  };
  p.y = phi(em.iz, em.sy);
  p.z = phi(em.iy, em.sz);
  return p;
}

std::array<double, 4> plane_shape(double xi, double L, double phi) {
  const double mu = 1.0 / (1.0 + phi), x2 = xi * xi, x3 = x2 * xi, h = 0.5 * phi * (xi - x2);
  return {mu * (1.0 - 3.0 * x2 + 2.0 * x3 + phi * (1.0 - xi)), mu * L * (xi - 2.0 * x2 + x3 + h),
          mu * (3.0 * x2 - 2.0 * x3 + phi * xi), mu * L * (x3 - x2 - h)};
}

Vec12 parabolic_consistent_load(const Vec3& a, const Vec3& m, const Vec3& b, double L, PlanePhi phi) {
  Vec12 q{};
  const GaussRule01 rule = gauss01(3);
  for (int i = 0; i < rule.n; ++i) {
    const double xi = rule.xi[i];
    const double w0 = (1.0 - xi) * (1.0 - 2.0 * xi), wm = 4.0 * xi * (1.0 - xi), w1 = xi * (2.0 * xi - 1.0);
    const Vec3 w{a.x * w0 + m.x * wm + b.x * w1, a.y * w0 + m.y * wm + b.y * w1, a.z * w0 + m.z * wm + b.z * w1};
    const double wl = rule.w[i] * L;
    // Quadratic load times cubic shape: the 3-point rule is exact.
    const auto hy = plane_shape(xi, L, phi.y), hz = plane_shape(xi, L, phi.z);
    q[0] += wl * (1.0 - xi) * w.x;
    q[6] += wl * xi * w.x;
    q[1] += wl * hy[0] * w.y;
    q[5] += wl * hy[1] * w.y;
    q[7] += wl * hy[2] * w.y;
    q[11] += wl * hy[3] * w.y;
    q[2] += wl * hz[0] * w.z;
    q[4] -= wl * hz[1] * w.z;
    q[8] += wl * hz[2] * w.z;
    q[10] -= wl * hz[3] * w.z;
  }
  return q;
}

Result<LoadVector, AssemblyError> assemble_load_vector(const LoadCase& lc, const IdMaps& maps,
                                                       const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms) {
  const std::size_t nfull = 6 * map.n_nodes;
  Builder b{maps, elements, map, {}, std::vector<double>(nfull, 0.0), {}};
  b.lv.full.assign(nfull, 0.0);
  b.lv.fixed_end.assign(elements.size(), Vec12{});
  for (const ElementMatrices& em : elements)
    if (!em.condensed.empty()) {
      b.lv.released.assign(elements.size(), {});
      break;
    }
  for (const Load& load : lc.loads) {
    auto st = b.apply(load);
    if (!st.ok()) return fail(std::move(st).error());
  }
  LoadVector& lv = b.lv;

  // Right-hand side: the full vector in support frames, gathered at free DOFs.
  lv.rhs.assign(map.n_free, 0.0);
  for (std::size_t node = 0; node < map.n_nodes; ++node) {
    double v[6];
    for (std::size_t c = 0; c < 6; ++c) v[c] = lv.full[6 * node + c];
    if (node < transforms.size() && transforms[node]) {
      const Mat6& t = *transforms[node];
      double r[6];
      for (std::size_t i = 0; i < 6; ++i) {
        double s = 0;
        for (std::size_t j = 0; j < 6; ++j) s += t[6 * j + i] * v[j];
        r[i] = s;
      }
      std::copy(r, r + 6, v);
    }
    for (std::size_t c = 0; c < 6; ++c)
      if (const auto f = map.dofs[6 * node + c]) lv.rhs[*f] = v[c];
  }

  // Prescribed displacements act on the free DOFs through the bar stiffnesses.
  if (!lv.prescribed.empty()) {
    for (const ElementMatrices& em : elements) {
      const auto g = bar_global_dofs(em.node_or, em.node_ex);
      bool any = false;
      for (std::size_t k = 0; k < 12; ++k) any = any || !(b.u[g[k]] == 0.0);
      if (!any) continue;
      for (std::size_t j = 0; j < 12; ++j) {
        const auto f = map.dofs[g[j]];
        if (!f) continue;
        double s = 0;
        for (std::size_t k = 0; k < 12; ++k) {
          const double uk = b.u[g[k]];
          if (!(uk == 0.0)) s += em.k_global[12 * j + k] * uk;
        }
        lv.rhs[*f] -= s;
      }
    }
  }
  return std::move(b.lv);
}

}  // namespace tavo
