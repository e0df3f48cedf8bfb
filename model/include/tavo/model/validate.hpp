#pragma once
// Whole-model validation, run by every analysis before it numbers a single
// equation. Reports the first fault as one ModelError; on success returns the
// id-to-position maps every later step resolves references through.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "tavo/model/model.hpp"
#include "tavo/model/result.hpp"

namespace tavo {

// Id -> 0-based position in the model's list. The first record with a given
// id wins (a deck may not be checked for duplicates everywhere).
class IdIndex {
 public:
  void reserve(std::size_t n) { map_.reserve(n); }
  // Returns false when the id is already present (the first position stays).
  bool insert(Id id, std::size_t pos) { return map_.emplace(id, pos).second; }
  std::optional<std::size_t> find(Id id) const {
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(Id id) const { return map_.count(id) != 0; }
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<Id, std::size_t> map_;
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
}  // namespace model_error

using ModelError =
    std::variant<model_error::BarMissingNode, model_error::BarMissingSection, model_error::BarMissingMaterial,
                 model_error::SupportMissingNode, model_error::LoadMissingTarget, model_error::DuplicateId,
                 model_error::ZeroLengthBar, model_error::InvalidSection, model_error::InvalidMaterial,
                 model_error::Unsupported, model_error::CableMissingNode, model_error::InvalidCable,
                 model_error::RigidBodyMode>;

// The display text of a model error (what follows "model error: ").
std::string to_string(const ModelError& e);

Result<IdMaps, ModelError> validate_model(const Model& m);
Result<IdMaps, ModelError> build_id_maps(const Model& m);
Status<ModelError> check_translation_restraint(const Model& m);
Status<ModelError> check_case_loads(const Model& m, const IdMaps& maps, const LoadCase& lc);

}  // namespace tavo
