// From the deck as read to the structural model: the deck's keywords (option,
// section kinds, release and DOF words, load types and frames), the keys each
// kind reads, and counts are interpreted here. References between ids and
// physical ranges are left to model validation, which every analysis runs
// first. Every refusal points at the deck as the reader's own do: the path
// of the value, the fault, its line and column.
#include <string>

#include "deck/deck_records.hpp"
#include "tavo/model/build.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::deck {

const GivenKey* given_key(const GivenKeys& given, std::string_view key) {
  for (const GivenKey& g : given)
    if (g.key == key) return &g;
  return nullptr;
}

namespace {

Failure<IoError> refuse(std::string text) { return fail(IoError{io_error::ModelFailure{std::move(text)}}); }

// "path: text at line L column C", the form of every refusal of the deck.
Failure<IoError> refuse_at(const std::string& path, const std::string& text, Mark at) {
  return refuse(path + ": " + text + position_suffix(at));
}

std::string item_path(const std::string& list, std::size_t i) { return list + "[" + std::to_string(i) + "]"; }

// The words of a list written with single blanks ("bar w1 w2 frame"), in
// order, until `f` returns true; whether it did.
template <class F>
bool any_word(std::string_view words, F&& f) {
  while (!words.empty()) {
    const std::size_t end = words.find(' ');
    if (f(words.substr(0, end))) return true;
    words = end == std::string_view::npos ? std::string_view{} : words.substr(end + 1);
  }
  return false;
}

// "`a`, `b`, `c`".
std::string quoted_words(std::string_view words) {
  std::string out;
  any_word(words, [&](std::string_view w) {
    out += (out.empty() ? "`" : ", `") + std::string(w) + "`";
    return false;
  });
  return out;
}

bool among_words(std::string_view words, std::string_view key) {
  return any_word(words, [&](std::string_view w) { return w == key; });
}

// The keys a record of one kind reads besides those every record of its
// list reads (`common`): a key given and not read would act on nothing (a
// bar_linear's fy, a constant section's props_or), so it is refused at the
// key, naming the kind and the keys it reads.
Status<IoError> reads_every_key(const GivenKeys& given, std::string_view common, std::string_view reads,
                                const std::string& path, const std::string& kind_text) {
  for (const GivenKey& g : given)
    if (!among_words(common, g.key) && !among_words(reads, g.key))
      return refuse_at(path + "." + std::string(g.key),
                       "key `" + std::string(g.key) + "` is not read by " + kind_text + ", which reads " +
                           quoted_words(reads),
                       g.key_at);
  return Unit{};
}

// Where the value of `key` stands, else where its record starts.
Mark value_at(const GivenKeys& given, std::string_view key, Mark record) {
  const GivenKey* g = given_key(given, key);
  return g ? g->value_at : record;
}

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

Props lower_props(const PropsRecord& p) {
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

// ---------------------------------------------------------------- sections

struct SectionKindWords {
  const char* word;
  const char* reads;  // besides id, name and kind
};
constexpr SectionKindWords kSectionKinds[] = {
    {"constant", "props"}, {"var_lin", "props_or props_ex axis"}, {"var_para", "props_or props_mi props_ex"}};

Result<Section, IoError> lower_section(const SectionRecord& s, const std::string& path) {
  Section out;
  out.id = s.id;
  out.name = s.name;
  const std::string head = "section " + std::to_string(s.id);
  const std::string kind = fmt::ascii_lower(s.kind);
  const SectionKindWords* k = nullptr;
  for (const SectionKindWords& w : kSectionKinds)
    if (kind == w.word) k = &w;
  static constexpr std::array<const char*, 3> kKindWords = {"constant", "var_lin", "var_para"};
  if (!k)
    return refuse_at(path + ".kind", head + " " + unknown_word_text("kind", s.kind, kKindWords),
                     value_at(s.given, "kind", s.start));
  TAVO_TRY(auto all_read, reads_every_key(s.given, "id name kind", k->reads, path,
                                          "a section of kind `" + std::string(k->word) + "`"));
  (void)all_read;
  const auto requires_props = [&](const char* key) { return refuse_at(path, head + " " + kind + " requires " + key, s.start); };
  if (kind == "constant") {
    if (!s.props) return requires_props("props");
    out.kind = SectionConstant{lower_props(*s.props)};
  } else if (kind == "var_lin") {
    if (!s.props_or) return requires_props("props_or");
    if (!s.props_ex) return requires_props("props_ex");
    SectionVarLin v{lower_props(*s.props_or), lower_props(*s.props_ex)};
    // The first character as written; validation judges it (y or z).
    if (s.axis && !s.axis->empty()) v.axis = first_char(*s.axis);
    out.kind = v;
  } else {
    if (!s.props_or) return requires_props("props_or");
    if (!s.props_mi) return requires_props("props_mi");
    if (!s.props_ex) return requires_props("props_ex");
    out.kind = SectionVarPara{lower_props(*s.props_or), lower_props(*s.props_mi), lower_props(*s.props_ex)};
  }
  return out;
}

// ---------------------------------------------------------------- bars

Result<Bar, IoError> lower_bar(const BarRecord& b, ModelOption option, const std::string& path) {
  Bar out;
  out.id = b.id;
  out.n1 = b.n1;
  out.n2 = b.n2;
  out.section = b.section;
  out.material = b.material;
  out.beta = b.beta;
  const auto active = active_dofs(option);
  static constexpr std::array<const char*, 4> kReleaseWords = {"ry_or", "rz_or", "ry_ex", "rz_ex"};
  for (std::size_t i = 0; i < b.releases.size(); ++i) {
    const Word& word = b.releases[i];
    const std::string at = item_path(path + ".releases", i);
    const std::string w = fmt::ascii_lower(word.text);
    bool* flag = nullptr;
    std::size_t dof = 0;
    if (w == "ry_or") flag = &out.releases.ry_or, dof = 4;
    else if (w == "rz_or") flag = &out.releases.rz_or, dof = 5;
    else if (w == "ry_ex") flag = &out.releases.ry_ex, dof = 4;
    else if (w == "rz_ex") flag = &out.releases.rz_ex, dof = 5;
    else return refuse_at(at, unknown_word_text("release", word.text, kReleaseWords), word.at);
    if (!active[dof])
      return refuse_at(at,
                       "release '" + word.text + "' acts on rotation DOF index " + std::to_string(dof) +
                           ", which is inactive under " + model_option_name(option),
                       word.at);
    *flag = true;
  }
  if (b.ecc_or) out.ecc_or = Vec3{(*b.ecc_or)[0], (*b.ecc_or)[1], (*b.ecc_or)[2]};
  if (b.ecc_ex) out.ecc_ex = Vec3{(*b.ecc_ex)[0], (*b.ecc_ex)[1], (*b.ecc_ex)[2]};
  if (b.soil) out.soil = SoilProps{(*b.soil)[0], (*b.soil)[1], (*b.soil)[2], (*b.soil)[3]};
  out.soil_zones.reserve(b.soil_zones.size());
  for (const auto& z : b.soil_zones) out.soil_zones.push_back({SoilProps{z[0], z[1], z[2], z[3]}, z[4]});
  return out;
}

// ---------------------------------------------------------------- supports

// A spring acts on the DOFs of its row and column: on a DOF the option drops
// or a `fixed` word blocks it carries nothing, as a `fixed` on a dropped DOF
// would. `entry` names the spring ("kz", "entry 5 (dz, dx)").
Status<IoError> spring_acts(const SupportRecord& s, const Support& out, ModelOption option, std::size_t row,
                            std::size_t col, double k, const std::string& entry, const std::string& path, Mark at) {
  if (k == 0.0) return Unit{};
  const auto active = active_dofs(option);
  const std::string head = "support on node " + std::to_string(s.node) + ": " + entry + " = " + fmt::shortest(k);
  for (std::size_t q : {row, col}) {
    if (!active[q]) return refuse_at(path, inactive_spring_text(option, head, q), at);
    if (out.blocked[q])
      return refuse_at(path,
                       head + " acts on DOF '" + dof_word(q) +
                           "', which `fixed` blocks and a spring there carries nothing: fix the DOF or give it "
                           "the spring, not both",
                       at);
  }
  return Unit{};
}

Result<Support, IoError> lower_support(const SupportRecord& s, ModelOption option, const std::string& path) {
  Support out;
  out.node = s.node;
  out.rot_alpha = s.rot_alpha;
  const auto active = active_dofs(option);
  const std::string head = "support node " + std::to_string(s.node);
  for (std::size_t i = 0; i < s.fixed.size(); ++i) {
    const Word& word = s.fixed[i];
    const std::string at = item_path(path + ".fixed", i);
    auto dof = parse_dof(word.text);
    if (!dof) return refuse_at(at, dof.error(), word.at);
    if (!active[*dof])
      return refuse_at(at,
                       "support on node " + std::to_string(s.node) + ": " +
                           inactive_dof_text(option, fmt::ascii_lower(word.text), "be fixed"),
                       word.at);
    out.blocked[*dof] = true;
  }
  // One set of springs: with both lists one of them would be dropped.
  if (s.elastic_full && s.elastic_diag) {
    // The one given last, as a key given twice is refused at its second.
    const GivenKey* second = nullptr;
    for (const GivenKey& g : s.given)
      if (g.key == "elastic_diag" || g.key == "elastic_full") second = &g;
    return refuse_at(path + "." + std::string(second->key),
                     "support on node " + std::to_string(s.node) +
                         " gives both `elastic_diag` and `elastic_full`: give its springs once, as `elastic_diag` (six "
                         "springs) or as `elastic_full` (the 21 terms of the 6x6 stiffness)",
                     second->key_at);
  }
  if (s.elastic_full) {
    const std::string at = path + ".elastic_full";
    const Mark mark = value_at(s.given, "elastic_full", s.start);
    if (s.elastic_full->size() != 21)
      return refuse_at(at,
                       head + " elastic_full needs 21 entries (column-packed lower triangle), got " +
                           std::to_string(s.elastic_full->size()),
                       mark);
    SupportElasticFull k;
    for (std::size_t i = 0; i < 21; ++i) k.k[i] = (*s.elastic_full)[i];
    // Column by column, the lower triangle: (row, column) of each entry.
    std::size_t e = 0;
    for (std::size_t col = 0; col < 6; ++col)
      for (std::size_t row = col; row < 6; ++row, ++e) {
        const std::string entry = "entry " + std::to_string(e) + " (row " + dof_word(row) + ", column " + dof_word(col) + ")";
        TAVO_TRY(auto ok, spring_acts(s, out, option, row, col, k.k[e], entry, at, mark));
        (void)ok;
      }
    out.kind = k;
  } else if (s.elastic_diag) {
    const std::string at = path + ".elastic_diag";
    const Mark mark = value_at(s.given, "elastic_diag", s.start);
    if (s.elastic_diag->size() != 6)
      return refuse_at(at,
                       head + " elastic_diag needs 6 entries (dx,dy,dz,rx,ry,rz), got " +
                           std::to_string(s.elastic_diag->size()),
                       mark);
    static const char* const names[6] = {"kx", "ky", "kz", "krx", "kry", "krz"};
    SupportElasticDiag k;
    for (std::size_t i = 0; i < 6; ++i) {
      k.k[i] = (*s.elastic_diag)[i];
      TAVO_TRY(auto ok, spring_acts(s, out, option, i, i, *k.k[i], names[i], at, mark));
      (void)ok;
    }
    out.kind = k;
  } else {
    out.kind = SupportRigid{};
  }
  return out;
}

// ---------------------------------------------------------------- loads

Result<LoadFrame, IoError> parse_load_frame(const std::string& word, const std::string& path, Mark at) {
  const std::string w = fmt::ascii_lower(word);
  if (w == "glo" || w == "global") return LoadFrame::Global;
  if (w == "loc" || w == "local") return LoadFrame::Local;
  if (w == "pro" || w == "projected") return LoadFrame::Projected;
  static constexpr std::array<const char*, 6> kFrameWords = {"global", "glo", "local", "loc", "projected", "pro"};
  return refuse_at(path, unknown_word_text("load frame", word, kFrameWords), at);
}

Vec3Load vec3(const std::optional<std::array<double, 3>>& a) { return a ? *a : Vec3Load{}; }
Strain4 strain4(const std::optional<std::array<double, 4>>& a) { return a ? *a : Strain4{}; }

// One load kind of the deck: the keys it reads (besides `type`), those it
// cannot do without, and the load it makes of them. The one table that
// reading, refusing and the manual's list of keys follow.
struct LoadKind {
  const char* name;      // the canonical type word, the one refusals use
  const char* reads;     // its keys, in the manual's order; `frame` makes it a bar load with a frame
  const char* needs;     // its target (`node` or `bar`) and, for a load at one point, `at`
  Load (*build)(const LoadRecord&, LoadFrame);
};

constexpr LoadKind kLoadKinds[] = {
    {"nodal_force", "node fx fy fz mx my mz", "node",
     [](const LoadRecord& d, LoadFrame) -> Load { return NodalForce{*d.node, d.fx, d.fy, d.fz, d.mx, d.my, d.mz}; }},
    {"bar_uniform", "bar fx fy fz frame", "bar",
     [](const LoadRecord& d, LoadFrame f) -> Load { return BarUniform{*d.bar, {d.fx, d.fy, d.fz}, f}; }},
    {"bar_linear", "bar w1 w2 frame", "bar",
     [](const LoadRecord& d, LoadFrame f) -> Load { return BarLinear{*d.bar, vec3(d.w1), vec3(d.w2), f}; }},
    {"bar_parabolic", "bar w1 wmid w2 frame", "bar",
     [](const LoadRecord& d, LoadFrame f) -> Load { return BarParabolic{*d.bar, vec3(d.w1), vec3(d.wmid), vec3(d.w2), f}; }},
    {"bar_concentrated", "bar at fx fy fz frame", "bar at",
     [](const LoadRecord& d, LoadFrame f) -> Load { return BarConcentrated{*d.bar, d.at, d.fx, d.fy, d.fz, f}; }},
    {"self_weight", "gx gy gz", "",
     [](const LoadRecord& d, LoadFrame) -> Load { return self_weight_of(d.gx, d.gy, d.gz); }},
    {"thermal", "bar dt gy gz", "bar",
     [](const LoadRecord& d, LoadFrame) -> Load { return Thermal{*d.bar, d.dt, d.gy.value_or(0.0), d.gz.value_or(0.0)}; }},
    {"imposed_strain", "bar eps_x kappa_x kappa_y kappa_z", "bar",
     [](const LoadRecord& d, LoadFrame) -> Load { return ImposedStrain{*d.bar, d.eps_x, d.kappa_x, d.kappa_y, d.kappa_z}; }},
    {"imposed_strain_linear", "bar x1 x2 e1 e2", "bar",
     [](const LoadRecord& d, LoadFrame) -> Load {
       return ImposedStrainLinear{*d.bar, d.x1, d.x2, strain4(d.e1), strain4(d.e2)};
     }},
    {"dislocation", "bar at jump", "bar at",
     [](const LoadRecord& d, LoadFrame) -> Load { return Dislocation{*d.bar, d.at, strain4(d.jump)}; }},
    {"shear_dislocation", "bar at vy vz", "bar at",
     [](const LoadRecord& d, LoadFrame) -> Load { return ShearDislocation{*d.bar, d.at, d.vy, d.vz}; }},
    // An absent component is not prescribed.
    {"support_disp", "node dx dy dz rx ry rz", "node",
     [](const LoadRecord& d, LoadFrame) -> Load { return SupportDisp{*d.node, {d.dx, d.dy, d.dz, d.rx, d.ry, d.rz}}; }},
};

enum Kind : std::size_t {
  kNodal, kUniform, kLinear, kParabolic, kConcentrated, kSelfWeight, kThermal, kStrain, kStrainLinear,
  kDislocation, kShearDislocation, kSupportDisp
};

// The type words and their synonyms, in the order an unknown word lists them.
struct LoadWord {
  const char* word;
  std::size_t kind;
};
constexpr LoadWord kLoadWords[] = {
    {"nodal_force", kNodal},
    {"bar_uniform", kUniform},
    {"bar_linear", kLinear},
    {"bar_parabolic", kParabolic},
    {"bar_concentrated", kConcentrated},
    {"self_weight", kSelfWeight},
    {"thermal", kThermal},
    {"thermal_uniform", kThermal},
    {"thermal_gradient", kThermal},
    {"imposed_strain", kStrain},
    {"defor", kStrain},
    {"defor_uni", kStrain},
    {"imposed_strain_linear", kStrainLinear},
    {"defor_lin", kStrainLinear},
    {"dislocation", kDislocation},
    {"defor_con", kDislocation},
    {"shear_dislocation", kShearDislocation},
    {"defor_dy_dz", kShearDislocation},
    {"support_disp", kSupportDisp},
};

// An unknown type word, pointed at as the reader points at an unknown key:
// the path of the word, its load case and the words a load may take.
Failure<IoError> refuse_load_type(const std::string& word, const LoadRecord& d, const std::string& path, Id case_id) {
  std::string text = "unsupported load type '" + word + "' in load case " + std::to_string(case_id) + ", expected one of ";
  for (const LoadWord& t : kLoadWords) {
    if (&t != kLoadWords) text += ", ";
    text += std::string("`") + t.word + "`";
  }
  return refuse_at(path + ".type", text, value_at(d.given, "type", d.start));
}

bool has_key(const LoadRecord& d, std::string_view key) {
  if (key == "node") return d.node.has_value();
  if (key == "bar") return d.bar.has_value();
  return given_key(d.given, key) != nullptr;
}

// One deck load as a model load: the type word, the keys it reads, its
// required keys, its frame word.
Result<Load, IoError> lower_load(const LoadRecord& d, const std::string& path, Id case_id) {
  const std::string word = fmt::ascii_lower(d.type);
  const LoadWord* w = nullptr;
  for (const LoadWord& t : kLoadWords)
    if (word == t.word) w = &t;
  if (!w) return refuse_load_type(d.type, d, path, case_id);
  const LoadKind& kind = kLoadKinds[w->kind];
  TAVO_TRY(auto all_read, reads_every_key(d.given, "type", kind.reads, path, "a load of type `" + word + "`"));
  (void)all_read;
  std::string_view missing;
  if (any_word(kind.needs, [&](std::string_view key) { return !has_key(d, missing = key); }))
    return refuse_at(path, std::string(kind.name) + " requires '" + std::string(missing) + "'", d.start);
  LoadFrame frame = LoadFrame::Global;
  if (among_words(kind.reads, "frame")) {
    TAVO_TRY(frame, parse_load_frame(d.frame, path + ".frame", value_at(d.given, "frame", d.start)));
  }
  return kind.build(d, frame);
}

DeckPlaces::At place_of(Mark m) { return {m.line, m.column}; }

}  // namespace

Result<Model, IoError> lower_deck(ModelRecord&& deck, DeckPlaces& places) {
  Model m;
  auto option = parse_model_option(deck.option);
  if (!option) return refuse_at("option", option.error(), value_at(deck.given, "option", Mark{}));
  m.option = *option;

  // Declarative combinations and envelopes are not lowered: an empty block is
  // harmless, anything else would be silently ignored, so it is refused.
  auto block = [&](BlockForm f, const char* key) -> Status<IoError> {
    if (f == BlockForm::Other)
      return refuse_at(key,
                       "a deck does not combine its load cases: remove the block or leave it empty, and combine the "
                       "solved cases in Python with Results.combine and Results.envelope",
                       value_at(deck.given, key, Mark{}));
    return Unit{};
  };
  TAVO_TRY(auto c_ok, block(deck.combinations, "combinations"));
  TAVO_TRY(auto e_ok, block(deck.envelopes, "envelopes"));
  (void)c_ok;
  (void)e_ok;

  m.materials.reserve(deck.materials.size());
  for (MaterialRecord& d : deck.materials) {
    places.materials.push_back(place_of(d.start));
    m.materials.push_back(Material{d.id, std::move(d.name), d.e, d.nu, d.rho, d.g_dyn, d.alpha_temp});
  }

  m.sections.reserve(deck.sections.size());
  for (std::size_t i = 0; i < deck.sections.size(); ++i) {
    TAVO_TRY(Section s, lower_section(deck.sections[i], item_path("sections", i)));
    places.sections.push_back(place_of(deck.sections[i].start));
    m.sections.push_back(std::move(s));
  }

  m.nodes.reserve(deck.nodes.size());
  for (const NodeRecord& d : deck.nodes) {
    places.nodes.push_back(place_of(d.start));
    m.nodes.push_back(Node{d.id, Vec3{d.x, d.y, d.z}});
  }

  m.bars.reserve(deck.bars.size());
  for (std::size_t i = 0; i < deck.bars.size(); ++i) {
    TAVO_TRY(Bar b, lower_bar(deck.bars[i], m.option, item_path("bars", i)));
    places.bars.push_back(place_of(deck.bars[i].start));
    m.bars.push_back(std::move(b));
  }

  m.supports.reserve(deck.supports.size());
  for (std::size_t i = 0; i < deck.supports.size(); ++i) {
    TAVO_TRY(Support s, lower_support(deck.supports[i], m.option, item_path("supports", i)));
    places.supports.push_back(place_of(deck.supports[i].start));
    m.supports.push_back(std::move(s));
  }

  // A result case is read by its position, and a case id by which a user
  // tells the cases apart must name one case only.
  m.load_cases.reserve(deck.load_cases.size());
  for (std::size_t i = 0; i < deck.load_cases.size(); ++i) {
    LoadCaseRecord& d = deck.load_cases[i];
    const std::string path = item_path("load_cases", i);
    for (std::size_t j = 0; j < i; ++j)
      if (deck.load_cases[j].id == d.id)
        return refuse_at(path, "duplicate load case id " + std::to_string(d.id) + " (" + item_path("load_cases", j) +
                                   " has it too): give each load case its own id",
                         d.start);
    LoadCase lc;
    lc.id = d.id;
    lc.name = std::move(d.name);
    lc.loads.reserve(d.loads.size());
    places.load_cases.push_back(place_of(d.start));
    places.loads.emplace_back();
    for (std::size_t j = 0; j < d.loads.size(); ++j) {
      TAVO_TRY(Load load, lower_load(d.loads[j], item_path(path + ".loads", j), d.id));
      places.loads.back().push_back(place_of(d.loads[j].start));
      lc.loads.push_back(std::move(load));
    }
    m.load_cases.push_back(std::move(lc));
  }

  m.cables.reserve(deck.cable_elements.size());
  for (const CableElementRecord& d : deck.cable_elements) {
    places.cables.push_back(place_of(d.start));
    m.cables.push_back(CableElement{d.id, d.n1, d.n2, d.l0, d.ea, d.w});
  }
  return m;
}

}  // namespace tavo::deck
