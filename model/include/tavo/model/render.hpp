#pragma once
// One-line debug renderings of the model records. The structural fingerprint
// of saved states hashes them, so their bytes are part of the file format.
#include <cstdint>
#include <string>

#include "tavo/model/model.hpp"

namespace tavo {

std::string render(const Model& m);  // whole model (debug)
std::string render(ModelOption o);
std::string render(const Node& n);
std::string render(const Bar& b);
std::string render(const Section& s);
std::string render(const Material& m);
std::string render(const Support& s);
std::string render(const CableElement& c);
std::string render(const LoadCase& lc);
std::string render(const Load& l);

}  // namespace tavo
