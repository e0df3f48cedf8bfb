// From the deck as read to the structural model: the deck's keywords (option,
// section kinds, release and DOF words, load types and frames) and counts are
// interpreted here. References between ids and physical ranges are left to
// model validation, which every analysis runs first.
#include <string>

#include "deck/deck_records.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::deck {

namespace {

Failure<IoError> refuse(std::string text) { return fail(IoError{io_error::ModelFailure{std::move(text)}}); }

// The first character of a UTF-8 text (a malformed lead byte is taken as
// its own value; validation refuses anything but y and z anyway).
char32_t first_char(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c >= 0xF0 && s.size() >= 4)
    return (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  if (c >= 0xE0 && s.size() >= 3) return (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (c >= 0xC0 && s.size() >= 2) return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
  return c;
}

Props lower_props(const PropsDto& p) {
  Props out;
  out.sx = p.sx.value_or(0.0);
  out.ix = p.ix.value_or(0.0);
  out.iy = p.iy.value_or(0.0);
  out.iz = p.iz.value_or(0.0);
  out.sy = p.sy;
  out.sz = p.sz;
  out.ipol = p.ipol;
  out.vy = p.vy;
  out.wy = p.wy;
  out.vz = p.vz;
  out.wz = p.wz;
  out.exty = p.exty;
  out.extz = p.extz;
  return out;
}

Result<Section, IoError> lower_section(const SectionDto& s) {
  Section out;
  out.id = s.id;
  out.name = s.name;
  const std::string head = "section " + std::to_string(s.id);
  const std::string kind = fmt::ascii_lower(s.kind);
  if (kind == "constant") {
    if (!s.props) return refuse(head + " constant requires props");
    out.kind = SectionConstant{lower_props(*s.props)};
  } else if (kind == "var_lin") {
    if (!s.props_or) return refuse(head + " var_lin requires props_or");
    if (!s.props_ex) return refuse(head + " var_lin requires props_ex");
    SectionVarLin v{lower_props(*s.props_or), lower_props(*s.props_ex)};
    // The first character as written; validation judges it (y or z).
    if (s.axis && !s.axis->empty()) v.axis = first_char(*s.axis);
    out.kind = v;
  } else if (kind == "var_para") {
    if (!s.props_or) return refuse(head + " var_para requires props_or");
    if (!s.props_mi) return refuse(head + " var_para requires props_mi");
    if (!s.props_ex) return refuse(head + " var_para requires props_ex");
    out.kind = SectionVarPara{lower_props(*s.props_or), lower_props(*s.props_mi), lower_props(*s.props_ex)};
  } else {
    return refuse(head + " unknown kind '" + kind + "'");
  }
  return out;
}

Result<Bar, IoError> lower_bar(const BarDto& b, ModelOption option) {
  Bar out;
  out.id = b.id;
  out.n1 = b.n1;
  out.n2 = b.n2;
  out.section = b.section;
  out.material = b.material;
  out.beta = b.beta;
  const auto active = active_dofs(option);
  for (const std::string& word : b.releases) {
    const std::string w = fmt::ascii_lower(word);
    bool* flag = nullptr;
    std::size_t dof = 0;
    if (w == "ry_or") flag = &out.releases.ry_or, dof = 4;
    else if (w == "rz_or") flag = &out.releases.rz_or, dof = 5;
    else if (w == "ry_ex") flag = &out.releases.ry_ex, dof = 4;
    else if (w == "rz_ex") flag = &out.releases.rz_ex, dof = 5;
    else return refuse("unknown release '" + w + "'");
    if (!active[dof])
      return refuse("release '" + w + "' acts on rotation DOF index " + std::to_string(dof) +
                    ", which is inactive under " + model_option_name(option));
    *flag = true;
  }
  if (b.ecc_or) out.ecc_or = Vec3{(*b.ecc_or)[0], (*b.ecc_or)[1], (*b.ecc_or)[2]};
  if (b.ecc_ex) out.ecc_ex = Vec3{(*b.ecc_ex)[0], (*b.ecc_ex)[1], (*b.ecc_ex)[2]};
  if (b.soil) out.soil = SoilProps{(*b.soil)[0], (*b.soil)[1], (*b.soil)[2], (*b.soil)[3]};
  out.soil_zones.reserve(b.soil_zones.size());
  for (const auto& z : b.soil_zones) out.soil_zones.push_back({SoilProps{z[0], z[1], z[2], z[3]}, z[4]});
  return out;
}

Result<Support, IoError> lower_support(const SupportDto& s, ModelOption option) {
  Support out;
  out.node = s.node;
  out.rot_alpha = s.rot_alpha;
  const auto active = active_dofs(option);
  for (const std::string& word : s.fixed) {
    auto dof = parse_dof(word);
    if (!dof) return refuse(dof.error());
    if (!active[*dof])
      return refuse("DOF '" + fmt::ascii_lower(word) + "' is inactive under " + model_option_name(option) +
                    " (only the option's active DOFs may be fixed)");
    out.blocked[*dof] = true;
  }
  const std::string head = "support node " + std::to_string(s.node);
  if (s.elastic_full) {
    if (s.elastic_full->size() != 21)
      return refuse(head + " elastic_full needs 21 entries (column-packed lower triangle), got " +
                    std::to_string(s.elastic_full->size()));
    SupportElasticFull k;
    for (std::size_t i = 0; i < 21; ++i) k.k[i] = (*s.elastic_full)[i];
    out.kind = k;
  } else if (s.elastic_diag) {
    if (s.elastic_diag->size() != 6)
      return refuse(head + " elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got " +
                    std::to_string(s.elastic_diag->size()));
    SupportElasticDiag k;
    for (std::size_t i = 0; i < 6; ++i) k.k[i] = (*s.elastic_diag)[i];
    out.kind = k;
  } else {
    out.kind = SupportRigid{};
  }
  return out;
}

Result<LoadFrame, IoError> parse_load_frame(const std::string& word) {
  const std::string w = fmt::ascii_lower(word);
  if (w == "glo" || w == "global") return LoadFrame::Global;
  if (w == "loc" || w == "local") return LoadFrame::Local;
  if (w == "pro" || w == "projected") return LoadFrame::Projected;
  return refuse("unknown load frame '" + w + "'");
}

Vec3Load vec3(const std::optional<std::array<double, 3>>& a) { return a ? *a : Vec3Load{}; }
Strain4 strain4(const std::optional<std::array<double, 4>>& a) { return a ? *a : Strain4{}; }

enum class Target { None, Node, Bar };

struct LoadType {
  const char* word;
  const char* canonical;
  Target target;
  bool framed;
};

// Keywords and synonyms; the canonical name is the one refusals use.
constexpr LoadType kLoadTypes[] = {
    {"nodal_force", "nodal_force", Target::Node, false},
    {"bar_uniform", "bar_uniform", Target::Bar, true},
    {"bar_linear", "bar_linear", Target::Bar, true},
    {"bar_parabolic", "bar_parabolic", Target::Bar, true},
    {"bar_concentrated", "bar_concentrated", Target::Bar, true},
    {"self_weight", "self_weight", Target::None, false},
    {"thermal", "thermal", Target::Bar, false},
    {"thermal_uniform", "thermal", Target::Bar, false},
    {"thermal_gradient", "thermal", Target::Bar, false},
    {"imposed_strain", "imposed_strain", Target::Bar, false},
    {"defor", "imposed_strain", Target::Bar, false},
    {"defor_uni", "imposed_strain", Target::Bar, false},
    {"imposed_strain_linear", "imposed_strain_linear", Target::Bar, false},
    {"defor_lin", "imposed_strain_linear", Target::Bar, false},
    {"dislocation", "dislocation", Target::Bar, false},
    {"defor_con", "dislocation", Target::Bar, false},
    {"shear_dislocation", "shear_dislocation", Target::Bar, false},
    {"defor_dy_dz", "shear_dislocation", Target::Bar, false},
    {"support_disp", "support_disp", Target::Node, false},
};

// An unknown type word, pointed at as the reader points at an unknown key:
// the path of the word, its load case and the words a load may take.
Failure<IoError> refuse_load_type(const std::string& word, const LoadDto& d, const LoadPlace& at) {
  std::string text = "load_cases[" + std::to_string(at.case_index) + "].loads[" + std::to_string(at.load_index) +
                     "].type: unsupported load type '" + word + "' in load case " + std::to_string(at.case_id) +
                     ", expected one of ";
  for (const LoadType& t : kLoadTypes) {
    if (&t != kLoadTypes) text += ", ";
    text += std::string("`") + t.word + "`";
  }
  return refuse(text + position_suffix(d.type_at));
}

}  // namespace

Result<Load, IoError> lower_load(const LoadDto& d, const LoadPlace& at) {
  const std::string word = fmt::ascii_lower(d.type);
  const LoadType* type = nullptr;
  for (const LoadType& t : kLoadTypes)
    if (word == t.word) type = &t;
  if (!type) return refuse_load_type(word, d, at);
  const std::string name = type->canonical;
  if (type->target == Target::Node && !d.node) return refuse(name + " requires 'node'");
  if (type->target == Target::Bar && !d.bar) return refuse(name + " requires 'bar'");
  LoadFrame frame = LoadFrame::Global;
  if (type->framed) {
    TAVO_TRY(frame, parse_load_frame(d.frame));
  }
  const Id node = d.node.value_or(0), bar = d.bar.value_or(0);

  if (name == "nodal_force") return Load{NodalForce{node, d.fx, d.fy, d.fz, d.mx, d.my, d.mz}};
  if (name == "bar_uniform") return Load{BarUniform{bar, {d.fx, d.fy, d.fz}, frame}};
  if (name == "bar_linear") return Load{BarLinear{bar, vec3(d.w1), vec3(d.w2), frame}};
  if (name == "bar_parabolic") return Load{BarParabolic{bar, vec3(d.w1), vec3(d.wmid), vec3(d.w2), frame}};
  if (name == "bar_concentrated") return Load{BarConcentrated{bar, d.at, d.fx, d.fy, d.fz, frame}};
  if (name == "self_weight") {
    // Gravity has no safe default here: -Z is out of plane for a plane frame,
    // and a zero vector would solve as an empty case. Say which way it acts.
    if (!d.gx && !d.gy && !d.gz) return refuse("self_weight requires 'gx', 'gy' or 'gz'");
    return Load{SelfWeight{d.gx.value_or(0.0), d.gy.value_or(0.0), d.gz.value_or(0.0)}};
  }
  if (name == "thermal") return Load{Thermal{bar, d.dt, d.gy.value_or(0.0), d.gz.value_or(0.0)}};
  if (name == "imposed_strain") return Load{ImposedStrain{bar, d.eps_x, d.kappa_x, d.kappa_y, d.kappa_z}};
  if (name == "imposed_strain_linear")
    return Load{ImposedStrainLinear{bar, d.x1, d.x2, strain4(d.e1), strain4(d.e2)}};
  if (name == "dislocation") return Load{Dislocation{bar, d.at, strain4(d.jump)}};
  if (name == "shear_dislocation") return Load{ShearDislocation{bar, d.at, d.vy, d.vz}};
  // support_disp: an absent component is not prescribed.
  return Load{SupportDisp{node, {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz}}};
}

Result<Model, IoError> lower_deck(ModelDto&& deck) {
  Model m;
  auto option = parse_model_option(deck.option);
  if (!option) return refuse(option.error());
  m.option = *option;

  // Declarative combinations and envelopes are not lowered: an empty block is
  // harmless, anything else would be silently ignored, so it is refused.
  auto block = [](BlockForm f, const char* key) -> Status<IoError> {
    if (f == BlockForm::Other)
      return refuse(std::string("`") + key +
                    "` is present in the YAML deck but the YAML front-end does not lower declarative COMB/ENV "
                    "(use the programmatic API); remove the block or leave it empty");
    return Unit{};
  };
  TAVO_TRY(auto c_ok, block(deck.combinations, "combinations"));
  TAVO_TRY(auto e_ok, block(deck.envelopes, "envelopes"));
  (void)c_ok;
  (void)e_ok;

  m.materials.reserve(deck.materials.size());
  for (MaterialDto& d : deck.materials)
    m.materials.push_back(Material{d.id, std::move(d.name), d.e, d.nu, d.rho, d.g_dyn, d.alpha_temp});

  m.sections.reserve(deck.sections.size());
  for (const SectionDto& d : deck.sections) {
    TAVO_TRY(Section s, lower_section(d));
    m.sections.push_back(std::move(s));
  }

  m.nodes.reserve(deck.nodes.size());
  for (const NodeDto& d : deck.nodes) m.nodes.push_back(Node{d.id, Vec3{d.x, d.y, d.z}});

  m.bars.reserve(deck.bars.size());
  for (const BarDto& d : deck.bars) {
    TAVO_TRY(Bar b, lower_bar(d, m.option));
    m.bars.push_back(std::move(b));
  }

  m.supports.reserve(deck.supports.size());
  for (const SupportDto& d : deck.supports) {
    TAVO_TRY(Support s, lower_support(d, m.option));
    m.supports.push_back(std::move(s));
  }

  m.load_cases.reserve(deck.load_cases.size());
  for (std::size_t i = 0; i < deck.load_cases.size(); ++i) {
    LoadCaseDto& d = deck.load_cases[i];
    LoadCase lc;
    lc.id = d.id;
    lc.name = std::move(d.name);
    lc.loads.reserve(d.loads.size());
    for (std::size_t j = 0; j < d.loads.size(); ++j) {
      TAVO_TRY(Load load, lower_load(d.loads[j], LoadPlace{d.id, i, j}));
      lc.loads.push_back(std::move(load));
    }
    m.load_cases.push_back(std::move(lc));
  }

  m.cables.reserve(deck.cable_elements.size());
  for (const CableElementDto& d : deck.cable_elements) m.cables.push_back(CableElement{d.id, d.n1, d.n2, d.l0, d.ea, d.w});
  return m;
}

}  // namespace tavo::deck
