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
//
// The second form writes the stiffness over the free DOFs, as Model.solve
// assembles it, for the peers to factor the very same matrix: compressed
// columns in <prefix>.ptr (int64), <prefix>.idx (int32) and <prefix>.val
// (float64), every stored entry of both triangles.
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
  const std::size_t threads = argc > 2 ? std::stoul(argv[2]) : 0;
  const int reps = argc > 3 ? std::stoi(argv[3]) : 1;
  std::unique_ptr<tbb::global_control> gc;
  if (threads) gc = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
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
