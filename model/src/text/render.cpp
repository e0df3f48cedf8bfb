/*
 * Writes model records as text such as "Node { id: .., pos: .. }" and hashes that text into a
 * fingerprint of the structure. A typical render_into overload opens a Record, whose field() hands
 * the value to put; put writes plain values, optionals and arrays itself and sends other types
 * back to render_into, so nested records recurse. Rendering only appends to the caller's string.
 * Since the fingerprint is taken over the text, a changed field name, field order or punctuation
 * mark here changes the hashed bytes.
 */
#include "tavo/model/text/render.hpp"

#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {

void put(std::string& out, double v) { fmt::append_debug_f64(out, v); }
void put(std::string& out, Id v) { out += std::to_string(v); }
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const std::string& v) { fmt::append_debug_str(out, v); }
// Takes the types that have no overload of their own: the plain overloads win on an exact match,
// the optional and array ones as more specialised templates.
template <class T>
void put(std::string& out, const T& v) {
  render_into(out, v);
}
// An unset value gives "None", so it stays distinct from a stored zero, which is written inside
// "Some(...)".
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *v);
  out += ')';
}
// Must stay below the optional overload. Argument-dependent lookup does not reach into this
// unnamed namespace, so put(out, a[k]) sees just the overloads declared above it; placed first, an
// array of optionals would fall to the generic template.
template <class T, std::size_t N>
void put(std::string& out, const std::array<T, N>& a) {
  out += '[';
  for (std::size_t k = 0; k < N; ++k) {
    if (k) out += ", ";
    put(out, a[k]);
  }
  out += ']';
}

// "Name { a: .., b: .. }" written field by field.
class Record {
 public:
  // Keeps a reference to the string, and no destructor writes the closing brace, so a chain of
  // fields must finish with end().
  Record(std::string& out, const char* name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  template <class T>
  Record& field(const char* name, const T& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, v);
    return *this;
  }
  void end() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void render_into(std::string& out, ModelOption o) { out += model_option_name(o); }

void render_into(std::string& out, const Vec3& v) {
  Record(out, "Vec3").field("x", v.x).field("y", v.y).field("z", v.z).end();
}

void render_into(std::string& out, const Node& n) { Record(out, "Node").field("id", n.id).field("pos", n.pos).end(); }

void render_into(std::string& out, const EndReleases& r) {
  Record(out, "EndReleases")
      .field("ry_or", r.ry_or)
      .field("rz_or", r.rz_or)
      .field("ry_ex", r.ry_ex)
      .field("rz_ex", r.rz_ex)
      .end();
}

void render_into(std::string& out, const SoilProps& s) {
  Record(out, "SoilProps").field("kfx", s.kfx).field("kfy", s.kfy).field("kfz", s.kfz).field("kmx", s.kmx).end();
}

namespace {
// Zones come out in list order as "(SoilProps { .. }, x_end)" pairs, and an empty list as "[]".
void render_zones(std::string& out, const std::vector<SoilZone>& zones) {
  out += '[';
  for (std::size_t k = 0; k < zones.size(); ++k) {
    if (k) out += ", ";
    out += '(';
    render_into(out, zones[k].props);
    out += ", ";
    put(out, zones[k].x_end);
    out += ')';
  }
  out += ']';
}
}  // namespace

void render_into(std::string& out, const Bar& b) {
  Record r(out, "Bar");
  r.field("id", b.id)
      .field("n1", b.n1)
      .field("n2", b.n2)
      .field("section", b.section)
      .field("material", b.material)
      .field("beta", b.beta)
      .field("releases", b.releases)
      .field("ecc_or", b.ecc_or)
      .field("ecc_ex", b.ecc_ex)
      .field("soil", b.soil);
  // field() is bypassed because a zone is written as a pair, not as a named record. The comma is
  // therefore written by hand and relies on the fields before it.
  out += ", soil_zones: ";
  render_zones(out, b.soil_zones);
  r.end();
}

void render_into(std::string& out, const Props& p) {
  Record(out, "Props")
      .field("sx", p.sx)
      .field("sy", p.sy)
      .field("sz", p.sz)
      .field("ix", p.ix)
      .field("iy", p.iy)
      .field("iz", p.iz)
      .field("ipol", p.ipol)
      .field("vy", p.vy)
      .field("wy", p.wy)
      .field("vz", p.vz)
      .field("wz", p.wz)
      .field("exty", p.exty)
      .field("extz", p.extz)
      .end();
}

void render_into(std::string& out, const SectionKind& k) {
  if (auto c = std::get_if<SectionConstant>(&k)) {
    out += "Constant(";
    render_into(out, c->props);
    out += ')';
  } else if (auto l = std::get_if<SectionVarLin>(&k)) {
    Record r(out, "VarLin");
    r.field("or", l->or_).field("ex", l->ex);
    // The axis is a character, for which put has no overload, so its name and separator are
    // written here directly.
    out += ", axis: ";
    fmt::append_debug_char(out, l->axis);
    r.end();
  } else {
    // std::get throws std::bad_variant_access on a kind not tested above, so a new alternative
    // needs its own branch before this one.
    const auto& p = std::get<SectionVarPara>(k);
    Record(out, "VarPara").field("or", p.or_).field("mi", p.mi).field("ex", p.ex).end();
  }
}

void render_into(std::string& out, const Section& s) {
  Record(out, "Section").field("id", s.id).field("name", s.name).field("kind", s.kind).end();
}

void render_into(std::string& out, const Material& m) {
  Record(out, "Material")
      .field("id", m.id)
      .field("name", m.name)
      .field("e", m.e)
      .field("nu", m.nu)
      .field("rho", m.rho)
      .field("g_dyn", m.g_dyn)
      .field("alpha_temp", m.alpha_temp)
      .end();
}

void render_into(std::string& out, const SupportKind& k) {
  if (std::holds_alternative<SupportRigid>(k)) {
    out += "Rigid";
  } else if (auto d = std::get_if<SupportElasticDiag>(&k)) {
    out += "ElasticDiag(";
    put(out, d->k);
    out += ')';
  } else if (auto u = std::get_if<SupportUnilateral>(&k)) {
    out += "Unilateral(";
    put(out, u->sign);
    out += ')';
  } else {
    out += "ElasticFull(";
    // As with sections, the last branch assumes the one remaining kind and throws on another.
    put(out, std::get<SupportElasticFull>(k).k);
    out += ')';
  }
}

void render_into(std::string& out, const Support& s) {
  Record(out, "Support")
      .field("node", s.node)
      .field("blocked", s.blocked)
      .field("kind", s.kind)
      .field("rot_alpha", s.rot_alpha)
      .end();
}

void render_into(std::string& out, const CableElement& c) {
  Record(out, "CableElement")
      .field("id", c.id)
      .field("n1", c.n1)
      .field("n2", c.n2)
      .field("l0", c.l0)
      .field("ea", c.ea)
      .field("w", c.w)
      .end();
}

void render_into(std::string& out, BarEnd e) { out += e == BarEnd::Origin ? "Origin" : "Extremity"; }

// There is no default: a value outside the four cases appends nothing.
void render_into(std::string& out, SoilAxis a) {
  switch (a) {
    case SoilAxis::Fx: out += "Fx"; return;
    case SoilAxis::Fy: out += "Fy"; return;
    case SoilAxis::Fz: out += "Fz"; return;
    case SoilAxis::Mx: out += "Mx"; return;
  }
}

// The load cases are not fed in, so editing loads keeps the fingerprint, while a change in the
// rendered option or in one of the six lists alters the hashed bytes.
std::uint64_t structural_fingerprint(const Model& m) {
  // One buffer reused part by part: the hash is of the concatenated bytes.
  std::string buf;
  buf.reserve(4096);
  // The 64-bit offset basis of FNV-1a; feed() then passes each result back in as the next start
  // value, which chains the parts.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto feed = [&]() {
    // Marks in the hashed bytes where a part ends; an empty list still adds its own separator.
    buf += '\x1f';
    h = fmt::fnv1a64(buf.data(), buf.size(), h);
    buf.clear();
  };
  render_into(buf, m.option);
  feed();
  render_into(buf, m.nodes);
  feed();
  render_into(buf, m.bars);
  feed();
  render_into(buf, m.sections);
  feed();
  render_into(buf, m.materials);
  feed();
  render_into(buf, m.supports);
  feed();
  render_into(buf, m.cables);
  feed();
  return h;
}

}  // namespace tavo
