/*
 * Turns an IoError into message text: std::visit picks the Display overload for the failure it
 * holds, which puts the kind of error in front of that failure's own message.
 */
#include "tavo/io/io_error.hpp"

namespace tavo {

namespace {
struct Display {
  std::string operator()(const io_error::ReadFailure& e) const { return "read error: " + e.message; }
  std::string operator()(const io_error::YamlFailure& e) const { return "YAML parse error: " + e.message; }
  std::string operator()(const io_error::JsonFailure& e) const { return "JSON error: " + e.message; }
  std::string operator()(const io_error::ModelFailure& e) const { return "model error: " + e.message; }
};
}  // namespace

std::string to_string(const IoError& e) { return std::visit(Display{}, e); }

}  // namespace tavo
