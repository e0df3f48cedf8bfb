#pragma once
// Errors are values: every driver returns a Result carrying either its value or
// the error whose display text is what the user reads.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavo {

template <class E>
struct Failure {
  E error;
};

// Wraps an error so that it converts into any Result<T, E>.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Failure<std::string> fail(const char* msg) { return {std::string(msg)}; }

struct Unit {};

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F>&& f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, const F&>>>
  Result(const Failure<F>& f) : v_(std::in_place_index<1>, f.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// A Result with no value: success or an error.
template <class E = std::string>
using Status = Result<Unit, E>;

}  // namespace tavo

// Propagates the error of a Result-returning expression:
//   TAVO_TRY(auto maps, validate_model(m));
#define TAVO_CONCAT_INNER(a, b) a##b
#define TAVO_CONCAT(a, b) TAVO_CONCAT_INNER(a, b)
#define TAVO_TRY_IMPL(tmp, decl, expr)          \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return ::tavo::fail(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define TAVO_TRY(decl, expr) TAVO_TRY_IMPL(TAVO_CONCAT(tavo_try_, __LINE__), decl, expr)
