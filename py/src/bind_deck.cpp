// solve_yaml: a YAML model deck on disk to solved static results.
#include "frame/bind.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/io/deck.hpp"

namespace tavo::py {

TAVO_FUNCTION("solve_yaml(path)",
              "Load a YAML model deck and return a solved `Results` (convenience for scripting).",
              [](Call& c) -> PyObject* {
                std::string path = c.str(0);
                Model model = unwrap(load_deck_file(path), "load failed: ");
                return new_object(unwrap(solve_static(model, BarRecords::OnDemand), "analysis failed: "));
              });

}  // namespace tavo::py
