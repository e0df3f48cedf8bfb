#pragma once
// Whole-model validation, run by every analysis before it numbers a single
// equation. Reports the first fault as one ModelError; on success returns the
// id-to-position maps every later step resolves references through.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <cstdint>
#include <vector>
#include <variant>

#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// Id -> 0-based position in the model's list. The first record with a given
// id wins (a deck may not be checked for duplicates everywhere). An
// open-addressing table: validation runs at the start of every analysis and
// phasing increment, so lookups stay flat and allocation-free.
class IdIndex {
 public:
  void reserve(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // Returns false when the id is already present (the first position stays).
  bool insert(Id id, std::size_t pos) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    std::size_t k = slot_of(id);
    if (slots_[k].pos != kEmpty) return false;
    slots_[k] = {id, pos};
    ++size_;
    return true;
  }
  std::optional<std::size_t> find(Id id) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& s = slots_[slot_of(id)];
    if (s.pos == kEmpty) return std::nullopt;
    return s.pos;
  }
  bool contains(Id id) const { return find(id).has_value(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    Id id = 0;
    std::size_t pos = kEmpty;
  };
  static std::size_t hash(Id id) {
    auto x = static_cast<std::uint64_t>(id);  // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return static_cast<std::size_t>(x);
  }
  // The slot holding `id`, or the empty slot where it would go.
  std::size_t slot_of(Id id) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t k = hash(id) & mask;
    while (slots_[k].pos != kEmpty && slots_[k].id != id) k = (k + 1) & mask;
    return k;
  }
  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    for (const Slot& s : old)
      if (s.pos != kEmpty) slots_[slot_of(s.id)] = s;
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct IdMaps {
  IdIndex nodes, sections, materials, bars, cables;
};

namespace model_error {
struct BarMissingNode { Id bar, node; };
struct BarMissingSection { Id bar, section; };
struct BarMissingMaterial { Id bar, material; };
struct SupportMissingNode { Id node; };
struct LoadMissingTarget { Id load_case; std::string target; };
struct DuplicateId { std::string kind; Id id; };
struct ZeroLengthBar { Id bar; };
struct InvalidSection { Id section; std::string reason; };
struct InvalidMaterial { Id material; std::string reason; };
struct Unsupported { std::string feature; };
struct CableMissingNode { Id cable, node; };
struct InvalidCable { Id cable; std::string reason; };
struct RigidBodyMode {};
// A number the element or load assembly would turn into NaN, or a value
// outside its meaning: "{subject}: {reason}".
struct InvalidValue { std::string subject; std::string reason; };
// A part of the structure free to move as a rigid body: a node of it and the
// DOF (0..5, dx..rz, in its support frame) that the motion carries.
struct UnrestrainedRigidBody { Id node; std::size_t dof; };
}  // namespace model_error

using ModelError =
    std::variant<model_error::BarMissingNode, model_error::BarMissingSection, model_error::BarMissingMaterial,
                 model_error::SupportMissingNode, model_error::LoadMissingTarget, model_error::DuplicateId,
                 model_error::ZeroLengthBar, model_error::InvalidSection, model_error::InvalidMaterial,
                 model_error::Unsupported, model_error::CableMissingNode, model_error::InvalidCable,
                 model_error::RigidBodyMode, model_error::InvalidValue, model_error::UnrestrainedRigidBody>;

// The display text of a model error (what follows "model error: ").
std::string to_string(const ModelError& e);
// A load case as messages name it: "load case 3", and as they place a load
// in it: "(case 3)". A driver's transient case (the id with all bits set)
// holds the loads of one of its steps (a phasing increment, its creep, a
// stage), in no case of the user's: named as such, never by its number.
std::string load_case_subject(Id id);
std::string load_case_place(Id id);
// Lets a call on the variant find its display by argument-dependent lookup.
namespace model_error {
using ::tavo::to_string;
}

Result<IdMaps, ModelError> validate_model(const Model& m);

// The record a validation fault belongs to: its list and position (and the
// load within a load case), for a reader of the model's source text (a deck)
// to point at. A fault of the whole model (no translation restrained) has
// none.
struct ModelPlace {
  enum class List { Material, Section, Node, Bar, Support, Cable, LoadCase };
  List list = List::Node;
  std::size_t index = 0;
  std::optional<std::size_t> load;
};
struct PlacedModelError {
  ModelError error;
  std::optional<ModelPlace> place;
};
// How a refusal names a component of a load: `kind` the load's method
// ("nodal_force", "bar_uniform", "bar_linear", "bar_parabolic",
// "bar_concentrated", "shear_dislocation", "support_disp"), `station` its
// station ("" for one, "1"/"2" at the ends of a linear load, "0"/"m"/"1" of
// a parabolic one), `dof` the axis (0..2 forces, 3..5 moments). A load
// component the option drops is refused in these names, with the one to
// give instead.
using LoadKeyNamer = std::string (*)(std::string_view kind, std::string_view station, std::size_t dof);
// The keys of the script's load methods: nodal_force's fx .. mz, the
// distributed loads' w + axis + station (wy, wz1, wym), bar_concentrated's
// f + axis, shear_dislocation's v + axis, support_disp's DOF words.
std::string script_load_key(std::string_view kind, std::string_view station, std::size_t dof);
// validate_model, with the place of the fault; `keys` names load components
// as the caller's input does (a deck's keys), else as the script's methods.
Result<IdMaps, PlacedModelError> validate_model_placed(const Model& m, LoadKeyNamer keys = nullptr);
Result<IdMaps, ModelError> build_id_maps(const Model& m);
Status<ModelError> check_translation_restraint(const Model& m);
// One station of a section: finiteness of every present value, strict
// positivity of sx, ix, iy, iz where `positive` flags them, of sy, sz, ipol
// when present. `prefix` ("", "or ", "mi ", "ex ") leads the reason text.
Status<ModelError> check_props(Id section, std::string_view prefix, const Props& p,
                               const std::array<bool, 4>& positive);
Status<ModelError> check_case_loads(const Model& m, const IdMaps& maps, const LoadCase& lc);
// The Winkler bed of bar `b` on `section` (its own, or one a construction
// stage puts in its place), refused as validate_model refuses it: a modulus
// below 0, or so stiff that the bed's wave length along the bar is below
// 2^-50 of the bar, or that its product with the bar's rigidity or L^3
// leaves the doubles.
Status<ModelError> check_bed_on_section(const Model& m, const IdMaps& maps, const Bar& b, Id section);

}  // namespace tavo
