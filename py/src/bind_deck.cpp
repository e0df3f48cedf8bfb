// solve_yaml: a YAML model deck on disk to solved static results.
#include "frame/bind.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/io/deck.hpp"
#include "tavo/model/validate.hpp"

namespace tavo::py {

// Reading, validation and analysis run in that order, and the first to refuse ends the call. The
// deck stays whole until the end because its places table is needed to turn a validation error
// into a position in the file.
TAVO_FUNCTION("solve_yaml(path)",
              "Load a YAML model deck and return a solved `Results` (convenience for scripting).\n\n"
              "`path` is a str, bytes or os.PathLike (pathlib.Path) naming the deck file. Its load cases are solved "
              "by the linear static analysis of Model.solve; result case i is the deck's i-th load case, counted "
              "from 0 whatever the deck's ids. docs/deck.md (beside the README) lists every block, record, key and "
              "load type of a deck, in SI units. A key that a load's type or a section's kind does not read is "
              "refused, never ignored; `units` (a check that the deck is in SI), `study` (checked for form only), a "
              "material's `g_dyn` and a section's `vy`, `wy`, `vz`, `wz`, `exty` and `extz` are read but no "
              "analysis uses them.\n\n"
              "Raises ValueError \"load failed: ...\" for a deck that cannot be read or lowered, and \"analysis "
              "failed: ...\" for a model the analysis refuses; each names the path of the value or record in the "
              "deck (load_cases[1].loads[0]), its line and its column.",
              [](Call& c) -> PyObject* {
                const std::string path = c.path(0);
                // The result is unwrapped only after released has returned, so a read error is
                // raised as a Python exception outside that call.
                Deck deck = unwrap(released([&] { return read_deck_file(path); }), "load failed: ");
                // Validated here to point a refusal at the deck's record; the
                // analysis validates again and finds nothing more.
                if (auto v = validate_model_placed(deck.model, deck_load_key); !v)
                  raise_value_error("analysis failed: model error: " + deck_error_text(deck.places, v.error()));
                auto computed = released([&] { return solve_static(deck.model, BarRecords::OnDemand); });
                // Both refusals of the model begin with the same prefix; the validation branch
                // above adds "model error: " after it, while here the analysis supplies the rest.
                Results res = unwrap(std::move(computed), "analysis failed: ");
                // This has to be set before the next line moves res into the Python object the
                // caller receives.
                res.cases_from_deck = true;
                return new_object(std::move(res));
              });

}  // namespace tavo::py
