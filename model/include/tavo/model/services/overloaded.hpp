#pragma once
// One handler per alternative of a variant, visited together: an
// alternative without its handler does not compile.

namespace tavo {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tavo
