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
#include <vector>

#include "tavo/io/io_error.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// The whole file as UTF-8 text; a read failure or invalid UTF-8 is a ReadFailure.
Result<std::string, IoError> read_text_file(const std::string& path);

// Where each record of a deck starts in its text (0-based line and column),
// list by list in deck order, and each load within its case: model
// validation names a record by its list and position, and a deck's user
// reads it as a path, a line and a column.
struct DeckPlaces {
  struct At {
    std::size_t line = 0, column = 0;
  };
  std::vector<At> materials, sections, nodes, bars, supports, cables, load_cases;
  std::vector<std::vector<At>> loads;  // per load case
};

struct Deck {
  Model model;
  DeckPlaces places;
};

// Reads the deck text (YamlFailure on any document or record rule) and lowers
// it (ModelFailure on a keyword, a key or a count the model cannot take).
// References between ids and physical ranges are left to model validation.
Result<Deck, IoError> read_deck(std::string_view text);
// read_text_file then read_deck.
Result<Deck, IoError> read_deck_file(const std::string& path);

// The model alone.
Result<Model, IoError> load_deck(std::string_view text);
Result<Model, IoError> load_deck_file(const std::string& path);

// A validation fault of a deck's model as the deck's user reads it: the
// record's path in the deck, the fault, its line and column
// ("bars[2]: bar 3 has zero length at line 9 column 5"); a fault of the
// whole model as it is.
std::string deck_error_text(const DeckPlaces& places, const PlacedModelError& e);

// A load component as a deck names it (a LoadKeyNamer of
// validate_model_placed): nodal_force's fx .. mz, bar_uniform's and
// bar_concentrated's fx, fy, fz, the items of bar_linear's w1 and w2 and of
// bar_parabolic's w1, wmid and w2 (w1[1]), shear_dislocation's vy and vz,
// support_disp's DOF words.
std::string deck_load_key(std::string_view kind, std::string_view station, std::size_t dof);

}  // namespace tavo
