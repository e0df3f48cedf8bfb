// The deck's records as the YAML reader sees them: display names, keys in
// declaration order (the order of the unknown-key list and of the
// missing-key check), value kinds, required keys and defaults.
#include "deck/deck_records.hpp"
#include "deck/yaml_reader.hpp"

namespace tavo::deck {

namespace {

using R = Reader;

// A table entry is a key name, whether the key is required, and a function that reads the value
// into one member of Rec. These functions capture nothing, so all they need arrives through the
// reader, the context and the record.
template <class Rec>
using F = FieldDecl<Rec>;

// Value kinds shared by many keys.
double f64(R& r, Ctx& c) { return r.read_f64(c); }
// The optional result lets later code tell a number that was stated from one that was not. Keys
// read through plain f64 rely instead on the member's initialiser when they are left out, such as
// nu = 0.2.
std::optional<double> opt_f64(R& r, Ctx& c) {
  return r.read_optional(c, [&r](Ctx& k) { return r.read_f64(k); });
}
std::optional<std::string> opt_text(R& r, Ctx& c) {
  return r.read_optional(c, [&r](Ctx& k) { return r.read_text(k); });
}
std::vector<Word> word_list(R& r, Ctx& c) {
  std::vector<Word> out;
  r.read_list(c, [&](Ctx& k) {
    // The position has to be taken before read_text, because reading moves the context past the
    // word and the next node would then be a different one.
    const Mark at = r.mark_of_next(k);
    out.push_back({r.read_text(k), at});
  });
  return out;
}
// The outer optional keeps a list that was not given apart from an empty one: `rel: []` yields a
// value that holds zero numbers.
std::optional<std::vector<double>> opt_number_list(R& r, Ctx& c) {
  return r.read_optional(c, [&r](Ctx& k) {
    std::vector<double> out;
    r.read_list(k, [&](Ctx& i) { out.push_back(r.read_f64(i)); });
    return out;
  });
}
// N must agree with the member the result is assigned to, 3 for ecc_or and 4 for soil. A mismatch
// does not compile, since optionals of arrays of different lengths do not convert.
template <std::size_t N>
std::optional<std::array<double, N>> opt_array(R& r, Ctx& c) {
  return r.read_optional(c, [&r](Ctx& k) { return r.read_array<N>(k); });
}
// Items are appended and `out` is not cleared here, so a caller that wants the list replaced
// clears it first, as list_field and the `loads` entry do.
template <class Rec>
void record_list(R& r, Ctx& c, const RecordDecl<Rec>& d, std::vector<Rec>& out) {
  r.read_list(c, [&](Ctx& k) {
    // A new record for each item starts again from the member initialisers. A bar without `beta`
    // therefore gets 0 even when the bar before it stated 30.
    Rec rec;
    r.read_record(k, d, rec);
    out.push_back(std::move(rec));
  });
}

// ---------------------------------------------------------------- props

#define PROP(name) F<PropsRecord>{#name, false, [](R& r, Ctx& c, PropsRecord& d) { d.name = opt_f64(r, c); }}
// The macro uses one name for both the key text and the member, so the two cannot drift apart:
// PROP(sx) gives the key "sx" and a function that sets d.sx. No key here is required, so a block
// may state only the properties it has.
const F<PropsRecord> kPropsFields[] = {PROP(sx), PROP(sy),   PROP(sz), PROP(ix), PROP(iy), PROP(iz),   PROP(ipol),
                                    PROP(vy), PROP(wy),   PROP(vz), PROP(wz), PROP(exty), PROP(extz)};
#undef PROP
const RecordDecl<PropsRecord> kProps{"section properties: a mapping such as {sx: 6.5, iy: 35.0, iz: 3.9}", kPropsFields};

// The four property blocks of a section share this function. An engaged result whose members are
// all empty means the block was there but stated nothing, which differs from no block at all.
std::optional<PropsRecord> opt_props(R& r, Ctx& c) {
  return r.read_optional(c, [&r](Ctx& k) {
    PropsRecord p;
    r.read_record(k, kProps, p);
    return p;
  });
}

// ---------------------------------------------------------------- materials

const F<MaterialRecord> kMaterialFields[] = {
    {"id", true, [](R& r, Ctx& c, MaterialRecord& d) { d.id = r.read_i64(c); }},
    {"name", false, [](R& r, Ctx& c, MaterialRecord& d) { d.name = opt_text(r, c); }},
    {"E", true, [](R& r, Ctx& c, MaterialRecord& d) { d.e = f64(r, c); }},
    {"nu", false, [](R& r, Ctx& c, MaterialRecord& d) { d.nu = f64(r, c); }},
    {"rho", false, [](R& r, Ctx& c, MaterialRecord& d) { d.rho = opt_f64(r, c); }},
    {"g_dyn", false, [](R& r, Ctx& c, MaterialRecord& d) { d.g_dyn = f64(r, c); }},
    {"alpha_temp", false, [](R& r, Ctx& c, MaterialRecord& d) { d.alpha_temp = opt_f64(r, c); }},
};
// Only `id` and `E` are required, and `E` fills the member `e`. Without `nu` or `g_dyn` the record
// keeps 0.2 and 9.81, while `rho` and `alpha_temp` stay empty instead of becoming 0, so a missing
// density can still be told from a stated one.
const RecordDecl<MaterialRecord> kMaterial{"a material: a mapping such as {id: 1, E: 34.0e9, rho: 2500}", kMaterialFields};

// ---------------------------------------------------------------- sections

const F<SectionRecord> kSectionFields[] = {
    {"id", true, [](R& r, Ctx& c, SectionRecord& d) { d.id = r.read_i64(c); }},
    {"name", false, [](R& r, Ctx& c, SectionRecord& d) { d.name = opt_text(r, c); }},
    {"kind", true, [](R& r, Ctx& c, SectionRecord& d) { d.kind = r.read_text(c); }},
    {"props", false, [](R& r, Ctx& c, SectionRecord& d) { d.props = opt_props(r, c); }},
    {"props_or", false, [](R& r, Ctx& c, SectionRecord& d) { d.props_or = opt_props(r, c); }},
    {"props_mi", false, [](R& r, Ctx& c, SectionRecord& d) { d.props_mi = opt_props(r, c); }},
    {"props_ex", false, [](R& r, Ctx& c, SectionRecord& d) { d.props_ex = opt_props(r, c); }},
    {"axis", false, [](R& r, Ctx& c, SectionRecord& d) { d.axis = opt_text(r, c); }},
};
// `kind` is taken as plain text with no list of accepted words, and none of the four property
// blocks is tied to it by this table. Which blocks a given kind needs has to be settled by whoever
// uses the record.
const RecordDecl<SectionRecord> kSection{"a section: a mapping such as {id: 1, kind: constant, props: {sx: 6.5, iz: 3.9}}", kSectionFields};

// ---------------------------------------------------------------- nodes

const F<NodeRecord> kNodeFields[] = {
    {"id", true, [](R& r, Ctx& c, NodeRecord& d) { d.id = r.read_i64(c); }},
    {"x", true, [](R& r, Ctx& c, NodeRecord& d) { d.x = f64(r, c); }},
    {"y", true, [](R& r, Ctx& c, NodeRecord& d) { d.y = f64(r, c); }},
    {"z", true, [](R& r, Ctx& c, NodeRecord& d) { d.z = f64(r, c); }},
};
// All three coordinates are required, so a flat structure still writes `z: 0`. The zero
// initialisers in the record do not stand in for a coordinate that was forgotten.
const RecordDecl<NodeRecord> kNode{"a node: a mapping such as {id: 1, x: 0, y: 0, z: 0}", kNodeFields};

// ---------------------------------------------------------------- bars

const F<BarRecord> kBarFields[] = {
    {"id", true, [](R& r, Ctx& c, BarRecord& d) { d.id = r.read_i64(c); }},
    {"n1", true, [](R& r, Ctx& c, BarRecord& d) { d.n1 = r.read_i64(c); }},
    {"n2", true, [](R& r, Ctx& c, BarRecord& d) { d.n2 = r.read_i64(c); }},
    {"section", true, [](R& r, Ctx& c, BarRecord& d) { d.section = r.read_i64(c); }},
    {"material", true, [](R& r, Ctx& c, BarRecord& d) { d.material = r.read_i64(c); }},
    {"beta", false, [](R& r, Ctx& c, BarRecord& d) { d.beta = f64(r, c); }},
    {"releases", false, [](R& r, Ctx& c, BarRecord& d) { d.releases = word_list(r, c); }},
    {"ecc_or", false, [](R& r, Ctx& c, BarRecord& d) { d.ecc_or = opt_array<3>(r, c); }},
    {"ecc_ex", false, [](R& r, Ctx& c, BarRecord& d) { d.ecc_ex = opt_array<3>(r, c); }},
    {"soil", false, [](R& r, Ctx& c, BarRecord& d) { d.soil = opt_array<4>(r, c); }},
    {"soil_zones", false,
     [](R& r, Ctx& c, BarRecord& d) {
       // The lambda below appends, so clearing first makes this entry replace the member like the
       // entries that assign. Each zone is its own array of five numbers.
       d.soil_zones.clear();
       r.read_list(c, [&](Ctx& k) { d.soil_zones.push_back(r.read_array<5>(k)); });
     }},
};
// Nodes, section and material are kept as the ids written in the deck and are not looked up here.
// This is why `bars` may stand before `nodes` in the text, and why a successful read does not
// prove that an id exists.
const RecordDecl<BarRecord> kBar{"a bar: a mapping such as {id: 1, n1: 1, n2: 2, section: 1, material: 1}", kBarFields};

// ---------------------------------------------------------------- supports

const F<SupportRecord> kSupportFields[] = {
    {"node", true, [](R& r, Ctx& c, SupportRecord& d) { d.node = r.read_i64(c); }},
    {"fixed", false, [](R& r, Ctx& c, SupportRecord& d) { d.fixed = word_list(r, c); }},
    {"elastic_diag", false, [](R& r, Ctx& c, SupportRecord& d) { d.elastic_diag = opt_number_list(r, c); }},
    {"elastic_full", false, [](R& r, Ctx& c, SupportRecord& d) { d.elastic_full = opt_number_list(r, c); }},
    {"rot_alpha", false, [](R& r, Ctx& c, SupportRecord& d) { d.rot_alpha = opt_f64(r, c); }},
};
// `elastic_diag` and `elastic_full` are lists without a length in their type, unlike the fixed
// arrays of a bar, so code that indexes them must look at their size first. The table also lets
// both be given together.
const RecordDecl<SupportRecord> kSupport{"a support: a mapping such as {node: 1, fixed: [dx, dy]}", kSupportFields};

// ---------------------------------------------------------------- cable elements

const F<CableElementRecord> kCableFields[] = {
    {"id", true, [](R& r, Ctx& c, CableElementRecord& d) { d.id = r.read_i64(c); }},
    {"n1", true, [](R& r, Ctx& c, CableElementRecord& d) { d.n1 = r.read_i64(c); }},
    {"n2", true, [](R& r, Ctx& c, CableElementRecord& d) { d.n2 = r.read_i64(c); }},
    {"l0", true, [](R& r, Ctx& c, CableElementRecord& d) { d.l0 = f64(r, c); }},
    {"ea", true, [](R& r, Ctx& c, CableElementRecord& d) { d.ea = f64(r, c); }},
    {"w", false, [](R& r, Ctx& c, CableElementRecord& d) { d.w = f64(r, c); }},
};
// `w` is the one key that may be left out, and the record then keeps 0.
const RecordDecl<CableElementRecord> kCable{"a cable element: a mapping such as {id: 1, n1: 1, n2: 2, l0: 100, ea: 2.0e9}", kCableFields};

// ---------------------------------------------------------------- loads

#define NUM(name) F<LoadRecord>{#name, false, [](R& r, Ctx& c, LoadRecord& d) { d.name = f64(r, c); }}
// With NUM, a stated zero and a missing key end up the same: `fx: 0` and no `fx` both leave 0.
// With OPT they differ, as `dx: 0` gives an optional that holds 0 and no `dx` leaves it empty.
// Choose by whether later code must see that difference.
#define OPT(name) F<LoadRecord>{#name, false, [](R& r, Ctx& c, LoadRecord& d) { d.name = opt_f64(r, c); }}
// The length is passed on as a template argument, so it must be a constant that matches the
// member, such as 3 for w1 and 4 for e1.
#define ARR(name, n) F<LoadRecord>{#name, false, [](R& r, Ctx& c, LoadRecord& d) { d.name = opt_array<n>(r, c); }}
// One flat table holds the keys of all load types, and only `type` is required. A key that does
// not suit the stated type therefore passes here and has to be caught later from the keys the
// record was given. Left out, `frame` stays "global" and `x2` stays 1.
const F<LoadRecord> kLoadFields[] = {
    {"type", true, [](R& r, Ctx& c, LoadRecord& d) { d.type = r.read_text(c); }},
    {"node", false,
     [](R& r, Ctx& c, LoadRecord& d) { d.node = r.read_optional(c, [&r](Ctx& k) { return r.read_i64(k); }); }},
    {"bar", false,
     [](R& r, Ctx& c, LoadRecord& d) { d.bar = r.read_optional(c, [&r](Ctx& k) { return r.read_i64(k); }); }},
    NUM(fx), NUM(fy), NUM(fz), NUM(mx), NUM(my), NUM(mz),
    {"frame", false, [](R& r, Ctx& c, LoadRecord& d) { d.frame = r.read_text(c); }},
    OPT(dx), OPT(dy), OPT(dz), OPT(rx), OPT(ry), OPT(rz),
    NUM(dt),
    // Plain numbers in the deck (null refused); presence is kept.
    {"gy", false, [](R& r, Ctx& c, LoadRecord& d) { d.gy = f64(r, c); }},
    {"gz", false, [](R& r, Ctx& c, LoadRecord& d) { d.gz = f64(r, c); }},
    {"gx", false, [](R& r, Ctx& c, LoadRecord& d) { d.gx = f64(r, c); }},
    NUM(at),
    ARR(w1, 3), ARR(w2, 3), ARR(wmid, 3),
    NUM(eps_x), NUM(kappa_x), NUM(kappa_y), NUM(kappa_z), NUM(x1), NUM(x2),
    ARR(e1, 4), ARR(e2, 4), ARR(jump, 4),
    NUM(vy), NUM(vz),
};
#undef NUM
#undef OPT
#undef ARR
const RecordDecl<LoadRecord> kLoad{"a load: a mapping such as {type: nodal_force, node: 2, fy: -1000}", kLoadFields};

// ---------------------------------------------------------------- load cases

const F<LoadCaseRecord> kLoadCaseFields[] = {
    {"id", true, [](R& r, Ctx& c, LoadCaseRecord& d) { d.id = r.read_i64(c); }},
    {"name", false, [](R& r, Ctx& c, LoadCaseRecord& d) { d.name = opt_text(r, c); }},
    {"loads", false,
     [](R& r, Ctx& c, LoadCaseRecord& d) {
       // A load case without the `loads` key keeps its empty vector. When the key is there, the
       // nested records go through the same record_list as the top-level lists.
       d.loads.clear();
       record_list(r, c, kLoad, d.loads);
     }},
};
const RecordDecl<LoadCaseRecord> kLoadCase{"a load case: a mapping such as {id: 1, name: G, loads: [{type: self_weight, gy: -9.81}]}", kLoadCaseFields};

// ---------------------------------------------------------------- study sections

const F<StudySectionRecord> kStudyFields[] = {
    {"bar", true, [](R& r, Ctx& c, StudySectionRecord& d) { d.bar = r.read_i64(c); }},
    {"name", false, [](R& r, Ctx& c, StudySectionRecord& d) { d.name = opt_text(r, c); }},
    {"divisions", false,
     [](R& r, Ctx& c, StudySectionRecord& d) {
       // The count lands in an unsigned type, so later code has no negative number of divisions to
       // handle, though it may still meet zero.
       d.divisions = r.read_optional(c, [&r](Ctx& k) { return r.read_u64(k); });
     }},
    {"rel", false, [](R& r, Ctx& c, StudySectionRecord& d) { d.rel = opt_number_list(r, c); }},
    {"abs", false, [](R& r, Ctx& c, StudySectionRecord& d) { d.abs = opt_number_list(r, c); }},
};
// Only `bar` is required. `divisions`, `rel` and `abs` are independent here, so a record may hold
// several of them or none.
const RecordDecl<StudySectionRecord> kStudy{"a study section: a mapping such as {bar: 1, rel: [0.5]}", kStudyFields};

// ---------------------------------------------------------------- units

// The module works in SI and the deck is read without any conversion, so a
// stated unit is only a check that the deck was written in the units it is
// read in: a kN or mm deck would otherwise solve 1000 times off in silence.
struct SiUnit {
  // This text serves twice: as the key in the deck's `units` mapping and as the word for the
  // quantity in the refusal message.
  std::string_view quantity;
  std::array<std::string_view, 2> spellings;  // the second may be empty
};
// Temperatures enter only as differences (thermal loads, alpha_temp), the
// same in K and in degrees Celsius.
const SiUnit kSiUnits[] = {
    {"length", {"m"}},       {"force", {"N"}},         {"stress", {"Pa"}},
    {"mass", {"kg"}},        {"time", {"s"}},          {"temperature", {"K", "\xC2\xB0" "C"}},
    {"angle", {"rad"}},      {"density", {"kg/m3", "kg/m\xC2\xB3"}},
};

// It has no members because the units are only checked and nothing about them is kept. The type
// exists so that read_record has a record to work on.
struct UnitsRecord {};

// A stated unit, null meaning nothing stated.
template <std::size_t I>
void si_unit(R& r, Ctx& c, UnitsRecord&) {
  // A field function receives no index when it is called, so the row is fixed as a template
  // argument and each key gets its own instance.
  const SiUnit& u = kSiUnits[I];
  r.read_optional(c, [&](Ctx& k) {
    // The judging function accepts a word by returning and refuses it by throwing.
    return r.read_text_judged(k, [&u](const std::string& word) {
      std::string si;
      for (std::string_view w : u.spellings) {
        if (w.empty()) continue;
        // The match is exact and minds upper and lower case, so `KG` is refused where `kg` passes.
        if (word == w) return;
        // The accepted spellings are collected for the message while they are compared. For
        // temperature this ends as "K or °C", and for length as "m".
        si += (si.empty() ? "" : " or ") + std::string(w);
      }
      const std::string q(u.quantity);
      // For `length: mm` the message says that `mm` is refused, gives "length in m", and advises
      // `length: m`. Only the first spelling is recommended, so the order within a row matters.
      throw YamlError::message("unit `" + word + "` is refused: decks are read in SI and nothing is converted (" +
                               q + " in " + si + "); write every " + q + " of the deck in " +
                               std::string(u.spellings[0]) + " and state `" + q + ": " + std::string(u.spellings[0]) +
                               "`, or leave the key out");
    });
  });
}

// Both numbers in an entry must be the same row of kSiUnits. If they differed, one quantity would
// be checked against the units of another, such as force against m. A row added to kSiUnits has no
// effect until it is also listed here.
const F<UnitsRecord> kUnitsFields[] = {
    {kSiUnits[0].quantity, false, si_unit<0>}, {kSiUnits[1].quantity, false, si_unit<1>},
    {kSiUnits[2].quantity, false, si_unit<2>}, {kSiUnits[3].quantity, false, si_unit<3>},
    {kSiUnits[4].quantity, false, si_unit<4>}, {kSiUnits[5].quantity, false, si_unit<5>},
    {kSiUnits[6].quantity, false, si_unit<6>}, {kSiUnits[7].quantity, false, si_unit<7>},
};
const RecordDecl<UnitsRecord> kUnits{"a mapping of quantities to SI units, such as {length: m, force: N}", kUnitsFields};

// Absent, null, empty or a mapping whose every unit is the one decks are read in.
void units_block(R& r, Ctx& c) {
  // The zeros returned inside carry no meaning; they only give read_optional a value to wrap, and
  // the result is dropped.
  r.read_optional(c, [&r](Ctx& k) {
    // An empty list `[]` is let through before read_record, which reads a mapping.
    if (r.skip_empty_sequence(k)) return 0;
    UnitsRecord u;
    r.read_record(k, kUnits, u);
    return 0;
  });
}

// ---------------------------------------------------------------- root

BlockForm block_form(R& r, Ctx& c) {
  // Only the outer form of the block is asked for, so its content never reaches the model record.
  auto node = r.read_optional(c, [&r](Ctx& k) { return r.read_node(k); });
  if (!node) return BlockForm::Absent;
  // There is no default label, so a compiler can warn when NodeForm gains a value that has no
  // counterpart here.
  switch (*node) {
    case NodeForm::Null: return BlockForm::Null;
    case NodeForm::EmptySequence: return BlockForm::EmptySequence;
    case NodeForm::EmptyMapping: return BlockForm::EmptyMapping;
    case NodeForm::Other: break;
  }
  return BlockForm::Other;
}

// The target list is a template argument, so one function serves all the top-level lists. It
// clears the list before appending, which leaves exactly the items read by this call.
template <class Rec, std::vector<Rec> ModelRecord::*member>
void list_field(R& r, Ctx& c, ModelRecord& d, const RecordDecl<Rec>& decl) {
  (d.*member).clear();
  record_list(r, c, decl, d.*member);
}

// `option` is the only required key, so a deck that holds nothing else still reads, with empty
// lists. `units` is checked but writes nothing into the record.
const F<ModelRecord> kModelFields[] = {
    {"option", true, [](R& r, Ctx& c, ModelRecord& d) { d.option = r.read_text(c); }},
    {"units", false, [](R& r, Ctx& c, ModelRecord&) { units_block(r, c); }},
    {"materials", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<MaterialRecord, &ModelRecord::materials>(r, c, d, kMaterial); }},
    {"sections", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<SectionRecord, &ModelRecord::sections>(r, c, d, kSection); }},
    {"nodes", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<NodeRecord, &ModelRecord::nodes>(r, c, d, kNode); }},
    {"bars", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<BarRecord, &ModelRecord::bars>(r, c, d, kBar); }},
    {"supports", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<SupportRecord, &ModelRecord::supports>(r, c, d, kSupport); }},
    {"cable_elements", false,
     [](R& r, Ctx& c, ModelRecord& d) { list_field<CableElementRecord, &ModelRecord::cable_elements>(r, c, d, kCable); }},
    {"load_cases", false,
     [](R& r, Ctx& c, ModelRecord& d) { list_field<LoadCaseRecord, &ModelRecord::load_cases>(r, c, d, kLoadCase); }},
    {"study", false, [](R& r, Ctx& c, ModelRecord& d) { list_field<StudySectionRecord, &ModelRecord::study>(r, c, d, kStudy); }},
    {"combinations", false, [](R& r, Ctx& c, ModelRecord& d) { d.combinations = block_form(r, c); }},
    {"envelopes", false, [](R& r, Ctx& c, ModelRecord& d) { d.envelopes = block_form(r, c); }},
};
// The tables stand with the inner records first, because the field functions name the declarations
// they use: kLoad comes before kLoadCase, and the root comes last.
const RecordDecl<ModelRecord> kModel{"a deck: a mapping such as {option: plane, materials: [...], nodes: [...], bars: [...]}", kModelFields};

}  // namespace

// Inside, refusals travel as YamlError exceptions from any depth, and the one catch below turns
// them into a failed Result. Exceptions of other types, such as running out of memory, pass
// through to the caller.
Result<ModelRecord, IoError> parse_deck(std::string_view text) {
  try {
    YamlStream stream(text);
    // A text that breaks off is not thrown here. The error is stored in `doc` beside the events
    // read up to that point.
    Document doc = stream.first_document();
    Reader reader(doc);
    // The root context holds a pointer to this position, so the variable must outlive it.
    std::size_t pos = 0;
    Ctx root = reader.root_ctx(&pos);
    ModelRecord deck;
    // The record is read before doc.error is looked at, so a wrong value early in the deck is
    // reported ahead of a syntax error further down.
    reader.read_record(root, kModel, deck);
    // A syntax error after the root: the root alone is no deck.
    if (doc.error) throw *doc.error;
    // This has to follow the doc.error check, since a syntax error marks the stream as finished
    // and the call would then answer false.
    if (stream.has_further_document()) {
      YamlError e;
      e.kind = YamlError::Kind::MoreThanOneDocument;
      throw e;
    }
    return deck;
  } catch (const YamlError& e) {
    // Kind, path and position are flattened into one text here, so callers cannot tell refusals
    // apart except by reading it.
    return fail(IoError{io_error::YamlFailure{e.display()}});
  }
}

}  // namespace tavo::deck
