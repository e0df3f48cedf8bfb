/*
 * Turns a model into plain text, one line for each entity and one indented line for each load, so
 * that two models can be compared as strings. model_text walks the lists of the model and passes
 * the values to small formatters for numbers, optional values, arrays, section properties and
 * loads. The lists are printed in their stored order without sorting, so the same items in another
 * order give a different text. The functions share no state and return new strings.
 */
#pragma once
// Every field of a model written out, numbers at full precision, so that two
// models can be compared whole and a difference shows where it is.
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "tavo/model/model.hpp"

namespace tavo::test {

// Seventeen significant digits are enough to tell any two different doubles apart: 0.5 prints as
// 0.5, but 0.1 as 0.10000000000000001. The longest finite result has 24 characters, so it fits the
// buffer with its end mark. Zero and minus zero print differently, although they compare equal as
// numbers.
inline std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
// An unset value prints as a lone dash, which no number does, so unset and 0 stay distinct.
inline std::string num(const std::optional<double>& v) { return v ? num(*v) : "-"; }
// The quotes keep an unset string apart from an empty one, and from one whose content is a dash.
inline std::string text(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }
template <std::size_t N>
std::string nums(const std::array<double, N>& a) {
  std::string s = "[";
  // The space goes before each element except the first, so 1, 2, 3 gives [1 2 3] and an empty
  // array gives [].
  for (std::size_t i = 0; i < N; ++i) s += (i ? " " : "") + num(a[i]);
  return s + "]";
}
// An unset element keeps its place as a dash, so the positions of the others can still be read: [1
// - 3].
template <std::size_t N>
std::string nums(const std::array<std::optional<double>, N>& a) {
  std::string s = "[";
  for (std::size_t i = 0; i < N; ++i) s += (i ? " " : "") + num(a[i]);
  return s + "]";
}

// Each value carries its label, so a difference between two texts names the property even where a
// section line holds several of these blocks.
inline std::string props_text(const Props& p) {
  return "sx=" + num(p.sx) + " sy=" + num(p.sy) + " sz=" + num(p.sz) + " ix=" + num(p.ix) + " iy=" + num(p.iy) +
         " iz=" + num(p.iz) + " ipol=" + num(p.ipol) + " vy=" + num(p.vy) + " wy=" + num(p.wy) + " vz=" + num(p.vz) +
         " wz=" + num(p.wz) + " exty=" + num(p.exty) + " extz=" + num(p.extz);
}

inline const char* frame_text(LoadFrame f) {
  // Any value other than Global and Local prints as projected.
  return f == LoadFrame::Global ? "global" : f == LoadFrame::Local ? "local" : "projected";
}

inline std::string load_text(const Load& l) {
  // The type name leads the text, so loads of different types with equal numbers still differ. The
  // last branch has no test and takes each type not named above it: a new load type without the
  // members used there does not compile, and one that has them prints as BarConcentrated until it
  // gets its own branch.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // A force of 10 along x on node 3 gives "NodalForce node=3 10 0 0 0 0 0"; the zeros are
        // printed too, so the position tells the component.
        if constexpr (std::is_same_v<T, NodalForce>)
          return "NodalForce node=" + std::to_string(x.node) + " " + num(x.fx) + " " + num(x.fy) + " " + num(x.fz) +
                 " " + num(x.mx) + " " + num(x.my) + " " + num(x.mz);
        else if constexpr (std::is_same_v<T, BarUniform>)
          return "BarUniform bar=" + std::to_string(x.bar) + " w=" + nums(x.w) + " " + frame_text(x.frame);
        else if constexpr (std::is_same_v<T, BarLinear>)
          return "BarLinear bar=" + std::to_string(x.bar) + " " + nums(x.w1) + " " + nums(x.w2) + " " +
                 frame_text(x.frame);
        else if constexpr (std::is_same_v<T, BarParabolic>)
          return "BarParabolic bar=" + std::to_string(x.bar) + " " + nums(x.w0) + " " + nums(x.wm) + " " +
                 nums(x.w1) + " " + frame_text(x.frame);
        else if constexpr (std::is_same_v<T, ImposedStrain>)
          return "ImposedStrain bar=" + std::to_string(x.bar) + " " + num(x.eps_x) + " " + num(x.kappa_x) + " " +
                 num(x.kappa_y) + " " + num(x.kappa_z);
        else if constexpr (std::is_same_v<T, ImposedStrainLinear>)
          return "ImposedStrainLinear bar=" + std::to_string(x.bar) + " x1=" + num(x.x1) + " x2=" + num(x.x2) + " " +
                 nums(x.e1) + " " + nums(x.e2);
        else if constexpr (std::is_same_v<T, ImposedStrainParabolic>)
          return "ImposedStrainParabolic bar=" + std::to_string(x.bar);
        else if constexpr (std::is_same_v<T, Dislocation>)
          return "Dislocation bar=" + std::to_string(x.bar) + " at=" + num(x.at) + " " + nums(x.jump);
        else if constexpr (std::is_same_v<T, ShearDislocation>)
          return "ShearDislocation bar=" + std::to_string(x.bar) + " at=" + num(x.at) + " " + num(x.vy) + " " +
                 num(x.vz);
        else if constexpr (std::is_same_v<T, SupportDisp>)
          return "SupportDisp node=" + std::to_string(x.node) + " " + nums(x.disp);
        else if constexpr (std::is_same_v<T, Thermal>)
          return "Thermal bar=" + std::to_string(x.bar) + " " + num(x.dt) + " " + num(x.gy) + " " + num(x.gz);
        else if constexpr (std::is_same_v<T, SelfWeight>)
          return "SelfWeight " + num(x.gx) + " " + num(x.gy) + " " + num(x.gz);
        else if constexpr (std::is_same_v<T, BarEndForces>)
          return "BarEndForces bar=" + std::to_string(x.bar) + " " + nums(x.f);
        else
          return "BarConcentrated bar=" + std::to_string(x.bar) + " at=" + num(x.at) + " " + num(x.fx) + " " +
                 num(x.fy) + " " + num(x.fz) + " " + frame_text(x.frame);
      },
      l);
}

inline std::string model_text(const Model& m) {
  std::ostringstream o;
  // This line is always written, while an empty list adds nothing, so a model without entities
  // gives this line alone.
  o << "option " << static_cast<int>(m.option) << "\n";
  for (const auto& x : m.materials)
    o << "material " << x.id << " " << text(x.name) << " E=" << num(x.e) << " nu=" << num(x.nu)
      << " rho=" << num(x.rho) << " g=" << num(x.g_dyn) << " alpha=" << num(x.alpha_temp) << "\n";
  for (const auto& x : m.sections) {
    o << "section " << x.id << " " << text(x.name) << " ";
    // The kind holds one alternative at a time, so at most one of these three tests prints. A kind
    // without a test here would leave only the id and the name on the line.
    if (auto* c = std::get_if<SectionConstant>(&x.kind)) o << "constant " << props_text(c->props);
    if (auto* v = std::get_if<SectionVarLin>(&x.kind))
      o << "var_lin axis=U+" << static_cast<std::uint32_t>(v->axis) << " | " << props_text(v->or_) << " | " << props_text(v->ex);
    if (auto* v = std::get_if<SectionVarPara>(&x.kind))
      o << "var_para | " << props_text(v->or_) << " | " << props_text(v->mi) << " | " << props_text(v->ex);
    o << "\n";
  }
  for (const auto& x : m.nodes)
    o << "node " << x.id << " " << num(x.pos.x) << " " << num(x.pos.y) << " " << num(x.pos.z) << "\n";
  for (const auto& x : m.bars) {
    // The four release flags are written without separators, in the order ry_or, rz_or, ry_ex,
    // rz_ex: 0100 means that only rz_or is set.
    o << "bar " << x.id << " " << x.n1 << "-" << x.n2 << " s" << x.section << " m" << x.material
      << " beta=" << num(x.beta) << " rel=" << x.releases.ry_or << x.releases.rz_or << x.releases.ry_ex
      << x.releases.rz_ex;
    // The optional parts of a bar appear only when set, so an eccentricity of zero prints "
    // ecc_or=0,0,0" and differs from none at all.
    if (x.ecc_or) o << " ecc_or=" << num(x.ecc_or->x) << "," << num(x.ecc_or->y) << "," << num(x.ecc_or->z);
    if (x.ecc_ex) o << " ecc_ex=" << num(x.ecc_ex->x) << "," << num(x.ecc_ex->y) << "," << num(x.ecc_ex->z);
    if (x.soil) o << " soil=" << num(x.soil->kfx) << "," << num(x.soil->kfy) << "," << num(x.soil->kfz) << "," << num(x.soil->kmx);
    // Each zone adds its own entry in list order, with its end position after the @ sign, as in
    // zone=1,2,3,4@5.
    for (const auto& z : x.soil_zones)
      o << " zone=" << num(z.props.kfx) << "," << num(z.props.kfy) << "," << num(z.props.kfz) << ","
        << num(z.props.kmx) << "@" << num(z.x_end);
    o << "\n";
  }
  for (const auto& x : m.supports) {
    o << "support " << x.node << " blocked=";
    // The flags print as digits without gaps: true, true, false gives 110.
    for (bool b : x.blocked) o << b;
    o << " rot=" << num(x.rot_alpha) << " ";
    if (std::holds_alternative<SupportRigid>(x.kind)) o << "rigid";
    if (auto* d = std::get_if<SupportElasticDiag>(&x.kind)) o << "diag " << nums(d->k);
    if (auto* f = std::get_if<SupportElasticFull>(&x.kind)) o << "full " << nums(f->k);
    if (std::holds_alternative<SupportUnilateral>(x.kind)) o << "unilateral";
    o << "\n";
  }
  for (const auto& x : m.cables)
    o << "cable " << x.id << " " << x.n1 << "-" << x.n2 << " " << num(x.l0) << " " << num(x.ea) << " " << num(x.w)
      << "\n";
  for (const auto& lc : m.load_cases) {
    o << "case " << lc.id << " " << text(lc.name) << "\n";
    // Loads carry no case id; the indent ties them to the case line above, so they must follow it
    // directly.
    for (const auto& l : lc.loads) o << "  " << load_text(l) << "\n";
  }
  return o.str();
}

}  // namespace tavo::test
