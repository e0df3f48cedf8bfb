#pragma once
// The YAML model deck: a whole structure (option, materials, sections, nodes,
// bars, supports, cables, load cases) written as one YAML document, read and
// lowered into a Model without any building code in the calling script.
//
// The deck is untrusted text: every refusal is an IoError whose text names the
// node (`nodes[2].x`), the fault and its line and column; nesting, alias
// expansion and nothing else in the text can make reading unbounded.
#include <string>
#include <string_view>

#include "tavo/io/io_error.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// The whole file as UTF-8 text; a read failure or invalid UTF-8 is a ReadFailure.
Result<std::string, IoError> read_text_file(const std::string& path);

// Reads the deck text (YamlFailure on any document or record rule) and lowers
// it (ModelFailure on a keyword or count the model cannot take). References
// between ids and physical ranges are left to model validation.
Result<Model, IoError> load_deck(std::string_view text);

// read_text_file then load_deck.
Result<Model, IoError> load_deck_file(const std::string& path);

}  // namespace tavo
