#pragma once
// One-line renderings of the structural records: type name and fields in
// declared order, Rust-debug style ("Node { id: 1, pos: Vec3 { x: 0.0, ... } }").
// The structural fingerprint of saved tangents and phasing snapshots hashes
// them, so their bytes are part of a stored format.
#include <cstdint>
#include <string>
#include <vector>

#include "tavo/model/model.hpp"

namespace tavo {

// Each `render_into` appends to `out`; `render` returns a new text.
void render_into(std::string& out, ModelOption o);
void render_into(std::string& out, const Vec3& v);
void render_into(std::string& out, const Node& n);
void render_into(std::string& out, const EndReleases& r);
void render_into(std::string& out, const SoilProps& s);
void render_into(std::string& out, const Bar& b);
void render_into(std::string& out, const Props& p);
void render_into(std::string& out, const SectionKind& k);
void render_into(std::string& out, const Section& s);
void render_into(std::string& out, const Material& m);
void render_into(std::string& out, const SupportKind& k);
void render_into(std::string& out, const Support& s);
void render_into(std::string& out, const CableElement& c);
void render_into(std::string& out, BarEnd e);
void render_into(std::string& out, SoilAxis a);

// A model list: "[" items joined by ", " "]".
template <class T>
void render_into(std::string& out, const std::vector<T>& items) {
  out += '[';
  bool first = true;
  for (const T& x : items) {
    if (!first) out += ", ";
    first = false;
    render_into(out, x);
  }
  out += ']';
}

template <class T>
std::string render(const T& x) {
  std::string s;
  render_into(s, x);
  return s;
}

// FNV-1a 64 over the renderings of the option, the node, bar, section,
// material, support and cable-element lists, each followed by the byte 0x1F.
// Load cases are not part of the structure.
std::uint64_t structural_fingerprint(const Model& m);

}  // namespace tavo
