#pragma once
// Member bodies shared by several result classes that keep an item in the
// same form: one body each, so the classes cannot drift apart.
#include "frame/bind.hpp"
#include "tavo/analysis/statics/results.hpp"

namespace tavo::py {

// `results` of CableStaticResults and SecondOrderResults: a new Results
// object holding a copy of the record's leading static results.
template <class T>
PyObject* leading_results_copy(Call& c) {
  return new_object(Results(c.self<T>().results));
}

// `iterations` of SecondOrderResults, CableStaticResults and CamberResults.
template <class T>
PyObject* iteration_count(Call& c) {
  return to_py(c.self<T>().iterations);
}

}  // namespace tavo::py
