// Where the time of a linear static solve goes: runs solve_static (the
// pipeline behind Model.solve) on a model written by bench/statics_scaling.py
// and prints, as one JSON line per repetition, its total and the span of
// each stage (numbering, ordering candidates, element matrices, assembly,
// symbolic analysis, numeric factor, load vectors, solves, residual check,
// result records), and the probe displacements as exact hexadecimal floats
// (to check that the model is the one the Python side solves) and a digest of
// every displacement (to compare two builds bit for bit).
//
//   bench_static_phases <model.txt> [threads] [repetitions]
//   bench_static_phases <model.txt> --write-k <prefix>
//   bench_static_phases <model.txt> --factor-solve [threads] [repetitions]
//
// The second form writes the stiffness over the free DOFs, as Model.solve
// assembles it, for the peers to factor the very same matrix: compressed
// columns in <prefix>.ptr (int64), <prefix>.idx (int32) and <prefix>.val
// (float64), every stored entry of both triangles.
//
// The third form times the numeric factor and the solve of one right-hand
// side alone, on the stiffness and with the ordering Model.solve uses: one
// JSON line per repetition, a new factor each time (its numeric step, the
// analysis left out, as Pardiso's factor phase), then ten solves of the
// first load case's forces laid out as Model.solve lays them, with a digest
// of the factor's values and of the solution (two builds, or two thread
// counts, agree bit for bit when it does).
//
// The model file: "nodes N" then N lines x y z; "sections S" then S lines
// sx ix iy iz; "material E nu"; "bars B" then B lines of the 0-based node
// and section indices n1 n2 s; "supports K" then K lines of a node index
// (every DOF held); "cases C", each "loads L" then L lines node fx fy fz mx
// my mz; "probes P" then P node indices. Ids are the positions plus one, as
// the Python Model gives them.
#include <tbb/global_control.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tavo/analysis/statics/statics.hpp"
#include "tavo/solver/stages.hpp"

using namespace tavo;

namespace {

void expect(std::istream& in, const std::string& word) {
  std::string w;
  in >> w;
  if (w != word) throw std::runtime_error("model file: expected \"" + word + "\", read \"" + w + "\"");
}

struct Read {
  Model model;
  std::vector<Id> probes;
};

Read read_model(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  Read r;
  Model& m = r.model;
  m.option = ModelOption::Spatiale;
  std::size_t n = 0;
  expect(in, "nodes");
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    Node nd;
    nd.id = static_cast<Id>(i + 1);
    in >> nd.pos.x >> nd.pos.y >> nd.pos.z;
    m.nodes.push_back(nd);
  }
  expect(in, "sections");
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    Props p;
    in >> p.sx >> p.ix >> p.iy >> p.iz;
    m.sections.push_back({static_cast<Id>(i + 1), std::nullopt, SectionConstant{p}});
  }
  Material mat;
  mat.id = 1;
  expect(in, "material");
  in >> mat.e >> mat.nu;
  m.materials.push_back(mat);
  expect(in, "bars");
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t a = 0, b = 0, s = 0;
    in >> a >> b >> s;
    Bar bar;
    bar.id = static_cast<Id>(i + 1);
    bar.n1 = static_cast<Id>(a + 1);
    bar.n2 = static_cast<Id>(b + 1);
    bar.section = static_cast<Id>(s + 1);
    bar.material = 1;
    m.bars.push_back(bar);
  }
  expect(in, "supports");
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t a = 0;
    in >> a;
    m.supports.push_back({static_cast<Id>(a + 1), {true, true, true, true, true, true}, SupportRigid{}});
  }
  expect(in, "cases");
  in >> n;
  for (std::size_t c = 0; c < n; ++c) {
    LoadCase lc;
    lc.id = static_cast<Id>(c + 1);
    std::size_t l = 0;
    expect(in, "loads");
    in >> l;
    for (std::size_t i = 0; i < l; ++i) {
      std::size_t a = 0;
      NodalForce f;
      in >> a >> f.fx >> f.fy >> f.fz >> f.mx >> f.my >> f.mz;
      f.node = static_cast<Id>(a + 1);
      lc.loads.push_back(f);
    }
    m.load_cases.push_back(std::move(lc));
  }
  expect(in, "probes");
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t a = 0;
    in >> a;
    r.probes.push_back(static_cast<Id>(a + 1));
  }
  if (!in) throw std::runtime_error("model file: truncated");
  return r;
}

std::uint64_t mix_bits(std::uint64_t h, double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return (h ^ b) * 0x100000001b3ULL;
}

int time_factor_solve(const Read& r, int reps) {
  const IdMaps maps = validate_model(r.model).value();
  const DofMap map = number_dofs(r.model, maps).value();
  const FrameOperator op = frame_operator(r.model, maps, map).value();
  const std::size_t n = op.k.cols;
  // The first case's forces at their free equations.
  std::vector<double> rhs(n, 0.0);
  for (const auto& load : r.model.load_cases.front().loads) {
    const auto& f = std::get<NodalForce>(load);
    const double comps[6] = {f.fx, f.fy, f.fz, f.mx, f.my, f.mz};
    for (int d = 0; d < 6; ++d)
      if (auto e = map.dofs[static_cast<std::size_t>(f.node - 1) * 6 + static_cast<std::size_t>(d)]) rhs[*e] += comps[d];
  }
  for (int rep = 0; rep < reps; ++rep) {
    std::vector<StageSpan> spans;
    record_stages(&spans);
    auto f = factor_llt(op.k);
    record_stages(nullptr);
    if (!f) {
      std::printf("{\"error\": \"%s\"}\n", to_string(f.error()).c_str());
      return 1;
    }
    double numeric = 0.0;
    for (const StageSpan& sp : spans)
      if (std::strcmp(sp.stage, "numeric factor") == 0) numeric += sp.end - sp.begin;
    const auto order = llt_row_order(*f);
    std::vector<double> x(n);
    std::vector<double> solves;
    for (int k = 0; k < 10; ++k) {
      for (std::size_t i = 0; i < n; ++i) x[i] = rhs[static_cast<std::size_t>(order[i])];
      const double t0 = stage_clock();
      solve_llt_rows(*f, x.data(), 1, true);
      solves.push_back(stage_clock() - t0);
    }
    std::uint64_t hf = 0xcbf29ce484222325ULL, hx = hf;
    for (double v : f->values) hf = mix_bits(hf, v);
    for (double v : x) hx = mix_bits(hx, v);
    std::printf("{\"n\": %zu, \"factor_entries\": %zu, \"factor\": %.6f, \"solves\": [", n,
                symbolic_factor_entries(*f->symbolic), numeric);
    for (std::size_t k = 0; k < solves.size(); ++k) std::printf("%s%.6f", k ? ", " : "", solves[k]);
    std::printf("], \"factor_digest\": \"%016llx\", \"solution_digest\": \"%016llx\"}\n",
                static_cast<unsigned long long>(hf), static_cast<unsigned long long>(hx));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model.txt> [threads] [repetitions]\n", argv[0]);
    return 2;
  }
  const Read r = read_model(argv[1]);
  if (argc > 3 && std::string(argv[2]) == "--write-k") {
    const IdMaps maps = validate_model(r.model).value();
    const DofMap map = number_dofs(r.model, maps).value();
    const FrameOperator op = frame_operator(r.model, maps, map).value();
    const std::string prefix = argv[3];
    std::vector<std::int64_t> ptr(op.k.col_ptr.begin(), op.k.col_ptr.end());
    std::vector<std::int32_t> idx(op.k.row_idx.begin(), op.k.row_idx.end());
    std::ofstream(prefix + ".ptr", std::ios::binary).write(reinterpret_cast<const char*>(ptr.data()), 8 * ptr.size());
    std::ofstream(prefix + ".idx", std::ios::binary).write(reinterpret_cast<const char*>(idx.data()), 4 * idx.size());
    std::ofstream(prefix + ".val", std::ios::binary)
        .write(reinterpret_cast<const char*>(op.k.values.data()), 8 * op.k.values.size());
    return 0;
  }
  const bool factor_solve = argc > 2 && std::string(argv[2]) == "--factor-solve";
  const int at = factor_solve ? 3 : 2;
  const std::size_t threads = argc > at ? std::stoul(argv[at]) : 0;
  const int reps = argc > at + 1 ? std::stoi(argv[at + 1]) : 1;
  std::unique_ptr<tbb::global_control> gc;
  if (threads) gc = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  if (factor_solve) return time_factor_solve(r, reps);
  for (int rep = 0; rep < reps; ++rep) {
    std::vector<StageSpan> spans;
    record_stages(&spans);
    const double t0 = stage_clock();
    auto res = solve_static(r.model, BarRecords::OnDemand);
    const double t1 = stage_clock();
    record_stages(nullptr);
    if (!res) {
      std::printf("{\"error\": \"%s\"}\n", to_string(res.error()).c_str());
      return 1;
    }
    std::printf("{\"total\": %.6f, \"stages\": [", t1 - t0);
    for (std::size_t i = 0; i < spans.size(); ++i)
      std::printf("%s[\"%s\", %.6f, %.6f]", i ? ", " : "", spans[i].stage, spans[i].begin - t0, spans[i].end - t0);
    std::printf("], \"probe\": [");
    bool first = true;
    for (std::size_t c = 0; c < r.model.load_cases.size(); ++c)
      for (Id p : r.probes)
        for (std::uint64_t d = 0; d < 6; ++d) {
          std::printf("%s\"%a\"", first ? "" : ", ", res->node_disp(c, p, d).value_or(0.0));
          first = false;
        }
    // FNV-1a of the bits of every displacement of every case.
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t c = 0; c < r.model.load_cases.size(); ++c)
      for (const Node& nd : r.model.nodes)
        for (std::uint64_t d = 0; d < 6; ++d) {
          const double v = res->node_disp(c, nd.id, d).value_or(0.0);
          std::uint64_t bits = 0;
          std::memcpy(&bits, &v, sizeof bits);
          for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ULL;
        }
    std::printf("], \"digest\": \"%016llx\"}\n", static_cast<unsigned long long>(h));
    std::fflush(stdout);
  }
  return 0;
}
