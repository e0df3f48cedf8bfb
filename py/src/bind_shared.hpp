#pragma once
// Member bodies shared by several result classes that keep an item in the
// same form: one body each, so the classes cannot drift apart.
#include <array>
#include <string>
#include <string_view>

#include "frame/bind.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {

// A read along a DOF, or of the internal force along it, that the structure
// option leaves out (`kept` false there; the option's own DOFs by default)
// is 0 whatever the loads: refused, naming the argument in `slot` as
// `shown` and the values the option keeps.
inline void refuse_dropped(Call& c, ModelOption option, std::size_t slot, std::string_view shown, std::size_t index,
                           DofNaming naming, const std::array<bool, 6>& kept) {
  if (auto text = dropped_argument_text(option, kept, c.name(), c.param_name(slot), shown, index, naming))
    raise_value_error(*text);
}
inline void refuse_dropped(Call& c, ModelOption option, std::size_t slot, std::string_view shown, std::size_t index,
                           DofNaming naming) {
  refuse_dropped(c, option, slot, shown, index, naming, active_dofs(option));
}

// A DOF word ("dx".."rz", any letter case) of argument `slot` read at a
// node of a structure of option `option`: its index, refused as above when
// the option drops it.
inline std::size_t kept_dof_word(Call& c, ModelOption option, std::size_t slot) {
  const std::string word = c.str(slot);
  const std::size_t d = unwrap(parse_dof(word));
  refuse_dropped(c, option, slot, "\"" + word + "\"", d, DofNaming::DofWord);
  return d;
}

// `results` of CableStaticResults and SecondOrderResults: a new Results
// object holding a copy of the record's leading static results.
template <class T>
PyObject* leading_results_copy(Call& c) {
  return new_object(Results(c.self<T>().results));
}

// node_disp and reaction of a nonlinear record, (node, dof): the value of a
// full-layout vector, six a node in `ids` order (the first match wins). A
// displacement along a DOF the option drops is refused; a reaction there is
// read, as the linear results read it.
enum class NodalRead { Displacement, Reaction };
inline PyObject* full_layout_value(Call& c, const std::vector<Id>& ids, const std::vector<double>& v,
                                   ModelOption option, NodalRead read) {
  const Id node = c.i64(0);
  const std::size_t d = read == NodalRead::Displacement ? kept_dof_word(c, option, 1) : unwrap(parse_dof(c.str(1)));
  for (std::size_t p = 0; p < ids.size(); ++p)
    if (ids[p] == node) return to_py(v[6 * p + d]);
  raise_value_error("unknown node " + std::to_string(node));
}

// `iterations` of SecondOrderResults, CableStaticResults and CamberResults.
template <class T>
PyObject* iteration_count(Call& c) {
  return to_py(c.self<T>().iterations);
}

}  // namespace tavo::py
