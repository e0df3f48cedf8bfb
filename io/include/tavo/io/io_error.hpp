#pragma once
// The error of the readers that bring outside text into the system: the model
// deck and the phasing snapshot. Each variant keeps the text of the layer that
// refused (operating system, YAML reader, JSON reader, or our own checks).
#include <string>
#include <variant>

namespace tavo {

namespace io_error {
struct ReadFailure { std::string message; };   // the file could not be read as UTF-8 text
struct YamlFailure { std::string message; };   // YAML syntax, document or record rule
struct JsonFailure { std::string message; };   // JSON syntax or record rule
struct ModelFailure { std::string message; };  // the text was read but cannot become a model
}  // namespace io_error

using IoError = std::variant<io_error::ReadFailure, io_error::YamlFailure, io_error::JsonFailure,
                             io_error::ModelFailure>;

// "read error: ...", "YAML parse error: ...", "JSON error: ...", "model error: ...".
std::string to_string(const IoError& e);
// Lets a call on the variant find its display by argument-dependent lookup.
namespace io_error {
using ::tavo::to_string;
}

}  // namespace tavo
