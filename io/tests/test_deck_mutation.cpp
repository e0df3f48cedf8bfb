// A deck is untrusted text. Thousands of mutated decks (bytes flipped,
// YAML syntax spliced in, ranges cut and repeated, deep nesting and alias
// bombs injected) must each come back, quickly, as a model or as a refusal
// with a message: never a crash, a hang or runaway memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_text.hpp"
#include "tavo/io/deck.hpp"

namespace {

// Time limits catch a hang or a quadratic blow-up, not a slow machine: they
// are two orders of magnitude above an optimised build's times on an idle
// machine (a machine shared with other builds takes ten times longer), and
// wider still for unoptimised or sanitizer builds.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr double kSlowBuild = 10.0;
#else
constexpr double kSlowBuild = 25.0;
#endif

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// Every record kind and value form in a few lines.
const char* kCompact = R"(option: spatiale
units: &u {length: m, force: N, temperature: K}
materials:
  - {id: 1, name: S355, E: 2.1e11, nu: 0.3, rho: 7850, alpha_temp: 1.2e-5}
sections:
  - {id: 1, kind: constant, props: &p {sx: 0.01, sy: 0.005, ix: 1e-6, iy: 2e-5, iz: 3e-5}}
  - {id: 2, kind: var_lin, props_or: *p, props_ex: {sx: 0.02, iz: 6e-5}, axis: z}
  - {id: 3, kind: var_para, props_or: *p, props_mi: *p, props_ex: *p}
nodes:
  - {id: 1, x: 0, y: 0, z: 0}
  - {id: 0x2, x: 5., y: .inf, z: -1.5e-3}
  - &n3 {id: 3, x: 10, y: 0, z: 0}
bars:
  - {id: 1, n1: 1, n2: 2, section: 1, material: 1, beta: 0.1, releases: [ry_or, RZ_EX]}
  - {id: 2, n1: 2, n2: 3, section: 2, material: 1, ecc_or: [0, 0, 0.5], soil: [1, 2, 3, 4],
     soil_zones: [[1, 2, 3, 4, 2.5], [5, 6, 7, 8, 5]]}
supports:
  - {node: 1, fixed: [dx, dy, dz, rx, ry, rz]}
  - {node: 3, elastic_diag: [1e9, 1e9, 1e9, 0, 0, 0], rot_alpha: 0.2}
  - {node: 2, elastic_full: [1,0,0,0,0,0,1,0,0,0,0,1,0,0,0,1,0,0,1,0,1]}
cable_elements:
  - {id: 1, n1: 1, n2: 3, l0: 10.2, ea: 1e8, w: 0.5}
load_cases:
  - id: 1
    name: all kinds
    loads:
      - {type: nodal_force, node: 2, fz: -1e3}
      - {type: bar_uniform, bar: 1, fz: -5, frame: local}
      - {type: bar_linear, bar: 1, w1: [0, 0, -1], w2: [0, 0, -2]}
      - {type: bar_parabolic, bar: 2, wmid: [0, 0, -3]}
      - {type: bar_concentrated, bar: 2, at: 0.5, fz: -10, frame: pro}
      - {type: self_weight, gz: -9.81}
      - {type: thermal, bar: 1, dt: 20, gz: 5}
      - {type: defor, bar: 1, eps_x: 1e-4}
      - {type: defor_lin, bar: 2, e1: [1e-4, 0, 0, 0]}
      - {type: dislocation, bar: 1, at: 0.5, jump: [0.01, 0, 0, 0]}
      - {type: shear_dislocation, bar: 1, at: 0.5, vz: 0.001}
      - {type: support_disp, node: 1, dz: -0.01}
  - {id: 2}
study:
  - {bar: 1, name: mid, divisions: 4, rel: [0.5], abs: []}
combinations: []
envelopes: {}
)";

std::string example_deck() {
  std::ifstream in(std::string(TAVO_EXAMPLES_DIR) + "/three_span_viaduct.yaml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* const kFragments[] = {
    "&a ",  "*a",     "&b [",   "*b",      "[",      "]",        "{",         "}",           ": ",     "- ",
    "\n",   "  ",     ",",      "!!int ",  "!!float ", "!!null ", "!!str ",    "!foo ",       "~",      "0x",
    ".inf", "-.NaN",  "1e400",  "99999999999999999999", "-0b",  "'",  "\"",  "\"\\u00e9\\0\"", "|-\n  ", ">\n  ",
    "---\n", "...\n", "? ",     "#",       "\t",     "%YAML 1.2\n", "<<: *a\n", "\xef\xbb\xbf", "\xff",  "\xc3",
    "\x00", "\r\n",   "type: ", "id: ",    "option: grill\n", "nodes: ", "units: ", "E: ",    "null",   "007",
};

std::string nested(Rng& r) {
  std::size_t depth = 100 + r.below(300);
  std::string open(depth, '['), close(depth, ']');
  if (r.below(2)) return open;  // never closed
  return open + close;
}

std::string bomb(Rng& r) {
  std::size_t levels = 3 + r.below(8), width = 2 + r.below(12);
  std::string s = "\nunits:\n  l0: &l0 [x, x]\n";
  for (std::size_t i = 1; i < levels; ++i) {
    s += "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (std::size_t k = 0; k < width; ++k) s += (k ? ", *l" : "*l") + std::to_string(i - 1);
    s += "]\n";
  }
  return s;
}

void mutate(std::string& d, Rng& r) {
  std::size_t n = d.size();
  switch (r.below(9)) {
    case 0:  // flip a byte
      if (n) d[r.below(n)] = static_cast<char>(r.below(256));
      break;
    case 1:
    case 2: {  // splice in a piece of YAML
      const char* f = kFragments[r.below(std::size(kFragments))];
      std::string frag = f[0] == '\0' ? std::string(1, '\0') : std::string(f);
      d.insert(r.below(n + 1), frag);
      break;
    }
    case 3: {  // cut a range
      std::size_t a = r.below(n + 1), len = r.below(1 + std::min<std::size_t>(n - a, 64));
      d.erase(a, len);
      break;
    }
    case 4: {  // repeat a range elsewhere
      std::size_t a = r.below(n + 1), len = r.below(1 + std::min<std::size_t>(n - a, 200));
      std::string piece = d.substr(a, len);
      d.insert(r.below(n + 1), piece);
      break;
    }
    case 5: {  // swap two lines
      std::vector<std::string> lines;
      std::stringstream ss(d);
      for (std::string l; std::getline(ss, l);) lines.push_back(l);
      if (lines.size() > 1) std::swap(lines[r.below(lines.size())], lines[r.below(lines.size())]);
      d.clear();
      for (auto& l : lines) d += l + "\n";
      break;
    }
    case 6:  // truncate
      d.resize(r.below(n + 1));
      break;
    case 7:  // deep nesting in place of a value
      d.insert(r.below(n + 1), nested(r));
      break;
    case 8:  // an alias bomb
      d += bomb(r);
      break;
  }
}

// Returns whether the deck was accepted.
bool check_one(const std::string& deck, std::size_t index) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = tavo::load_deck(deck);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 2.0 * kSlowBuild) << "deck " << index << " took " << seconds << " s";
  if (r.ok()) {
    EXPECT_FALSE(tavo::test::model_text(*r).empty());
    return true;
  }
  const std::string text = tavo::to_string(r.error());
  const bool known = text.rfind("YAML parse error: ", 0) == 0 || text.rfind("model error: ", 0) == 0;
  EXPECT_TRUE(known) << "deck " << index << ": " << text;
  EXPECT_GT(text.size(), 20u) << "deck " << index;
  // The message quotes pieces of the deck, never more than the deck itself.
  EXPECT_LT(text.size(), 2 * deck.size() + 4096) << "deck " << index;
  return false;
}

TEST(DeckMutation, EveryMutatedDeckReadsOrIsRefused) {
  const std::vector<std::string> seeds = {kCompact, example_deck()};
  ASSERT_GT(seeds[1].size(), 1000u);
  for (const auto& s : seeds) ASSERT_TRUE(tavo::load_deck(s).ok());
  Rng rng{0x9E3779B97F4A7C15ULL};
  std::size_t accepted = 0, refused = 0;
  const std::size_t kDecks = 4000;
  for (std::size_t i = 0; i < kDecks; ++i) {
    std::string d = seeds[i % seeds.size()];
    for (std::size_t k = 1 + rng.below(4); k > 0; --k) mutate(d, rng);
    (check_one(d, i) ? accepted : refused)++;
    if (::testing::Test::HasFailure()) break;
  }
  // Both outcomes occur: the mutations are neither all fatal nor all harmless.
  EXPECT_GT(accepted, kDecks / 100);
  EXPECT_GT(refused, kDecks / 4);
}

TEST(DeckMutation, RefusalsAreDeterministic) {
  Rng rng{12345};
  for (std::size_t i = 0; i < 300; ++i) {
    std::string d = kCompact;
    mutate(d, rng);
    mutate(d, rng);
    auto a = tavo::load_deck(d), b = tavo::load_deck(d);
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok())
      EXPECT_EQ(tavo::test::model_text(*a), tavo::test::model_text(*b));
    else
      EXPECT_EQ(tavo::to_string(a.error()), tavo::to_string(b.error()));
  }
}

TEST(DeckMutation, LargeHostileDecksStayBounded) {
  // A megabyte of opening brackets, a wide alias fan-out and a long flat list.
  std::string brackets = "option: plane\ncombinations: " + std::string(1 << 20, '[');
  std::string fan = "option: plane\ncombinations:\n  a: &a [" ;
  for (int i = 0; i < 20000; ++i) fan += "1,";
  fan += "1]\n  b: [";
  for (int i = 0; i < 20000; ++i) fan += "*a,";
  fan += "*a]\n";
  std::string flat = "option: plane\nnodes:\n";
  for (int i = 0; i < 50000; ++i) flat += " - {id: " + std::to_string(i) + ", x: " + std::to_string(i) + ", y: 0, z: 0}\n";
  for (const std::string* d : {&brackets, &fan, &flat}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = tavo::load_deck(*d);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 5.0 * kSlowBuild);
    if (d == &flat) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->nodes.size(), 50000u);
    } else {
      ASSERT_FALSE(r.ok());
    }
  }
  EXPECT_EQ(tavo::to_string(tavo::load_deck(brackets).error()), "YAML parse error: recursion limit exceeded at line 2 column 142");
  EXPECT_EQ(tavo::to_string(tavo::load_deck(fan).error()), "YAML parse error: repetition limit exceeded");
}

}  // namespace
