// Materialization walkers on a large body.
//
// Usage: bench_materialize [benchmark flags] --stdlib=DIR
// Parses the top-level standard-library modules of DIR (sorted by name)
// until at least 1 MB of source has parsed, copies their statements into
// one body, and times on it, each beside clone_module of the same body:
// renaming, external-literal substitution, literal-ref lowering and marker
// lowering. Every timed run works on a fresh copy made outside the timer.
// Marker lowering is also timed over 10 and 20 nested `with` statements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "materialize_ir/external_literal.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/lower_markers.h"
#include "materialize_ir/rename.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;

// The decimal megabyte of the usage text, 1,000,000 bytes and not 1,048,576. load_body tests it
// after a whole file, so the body can overshoot by part of the last one.
constexpr size_t kMinSourceBytes = 1000 * 1000;

// Filled once by load_body before the benchmarks run. The benchmarks change clones of it, so they
// measure the same input whatever their order.
ParsedModulePtr g_body;
size_t g_source_bytes = 0;

// Returns false when the directory runs out before the minimum is reached; g_body then holds a
// partial body and main exits without timing anything.
bool load_body(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".py") files.push_back(entry.path());
  // Directory iteration has no defined order. Sorting makes repeated runs pick the same leading
  // files and so build the same body.
  std::sort(files.begin(), files.end());
  g_body = std::make_unique<ParsedModule>(size_t{64} << 20);
  for (const auto& path : files) {
    // Binary mode keeps the bytes as stored, so source.size() counts file bytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    ParseOutcome parsed = parse_python_module(source, path.string());
    // A module that does not parse adds neither statements nor bytes.
    if (!parsed.ok()) continue;
    // The parsed module dies at the end of this iteration, so its statements are cloned into the
    // arena of g_body, which outlives the loop.
    for (const Stmt* s : parsed.module->body) g_body->body.push_back(clone_stmt(*s, g_body->arena));
    // Whole files are counted: 990,000 bytes followed by a 30,000-byte module stops at 1,020,000.
    g_source_bytes += source.size();
    if (g_source_bytes >= kMinSourceBytes) return true;
  }
  return false;
}

// Runs `op` on a fresh copy of `body` per iteration, the copy made and
// released outside the timer.
template <class Op>
void on_copies(benchmark::State& state, const ParsedModule& body, Op op) {
  for (auto _ : state) {
    // The timer is already running when an iteration starts, so it has to be paused before the
    // copy is made.
    state.PauseTiming();
    ParsedModulePtr copy = clone_module(body);
    state.ResumeTiming();
    op(*copy);
    state.PauseTiming();
    // Without this reset the copy would be destroyed at the end of the loop body, after
    // ResumeTiming, and its release would be timed.
    copy.reset();
    state.ResumeTiming();
  }
}

void BM_CloneModule(benchmark::State& state) {
  for (auto _ : state) {
    ParsedModulePtr copy = clone_module(*g_body);
    // Keeps the otherwise unused copy from being optimized away.
    benchmark::DoNotOptimize(copy.get());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  // Throughput is in bytes of Python source, not in bytes of tree copied.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_source_bytes));
}

void BM_Rename(benchmark::State& state) {
  uint64_t count = 0;
  on_copies(state, *g_body, [&](ParsedModule& m) {
    // Assigned, not summed: the copies are identical, so the counter shows the renames of one
    // pass.
    count = rename_in_statements(m.body, "self", "this", m.arena);
  });
  state.counters["renamed"] = static_cast<double>(count);
}

void BM_SubstituteExternal(benchmark::State& state) {
  // Parsed once, outside the timed loop; the outcome stays alive while the iterations read its
  // expression.
  auto literal = parse_external_literal("(v + 1)");
  if (!literal.ok()) return state.SkipWithError("literal");
  uint64_t count = 0;
  on_copies(state, *g_body, [&](ParsedModule& m) {
    auto r = substitute_external_literal(m.body, "len", *literal->expression, false, m.arena);
    // A failed substitution shows up as a count of 0.
    count = r.ok() ? *r : 0;
  });
  state.counters["replaced"] = static_cast<double>(count);
}

void BM_LowerLiteralRefs(benchmark::State& state) {
  on_copies(state, *g_body, [](ParsedModule& m) {
    auto r = lower_literal_refs(m.body, m.arena);
    benchmark::DoNotOptimize(r.ok());
  });
}

void BM_LowerMarkers(benchmark::State& state) {
  bool ok = true;
  // Holds the result of the last iteration, which is tested once after the loop so that reporting
  // stays out of the timing.
  on_copies(state, *g_body, [&](ParsedModule& m) { ok = lower_markers(m.body, m.arena).ok(); });
  if (!ok) state.SkipWithError("lower_markers failed");
}

// Depth 2 gives `with tesvaro_ref('ctx.m0')() as v0:`, inside it the same line with m1 and v1, and
// inside that the two markers and `x = 1`. The caller tests the result for null.
ParsedModulePtr nested_withs(int depth) {
  std::string source;
  std::string indent;
  for (int i = 0; i < depth; ++i) {
    source += indent + "with tesvaro_ref('ctx.m" + std::to_string(i) + "')() as v" +
              std::to_string(i) + ":\n";
    indent += "    ";
  }
  source += indent + "tesvaro_pass(x)\n" + indent + "tesvaro_pyimport(module=m, names=(x,))\n" +
            indent + "x = 1\n";
  ParseOutcome parsed = parse_python_module(source, "<bench>");
  // The module is a member of a local, which a plain return would not move, hence the explicit
  // move.
  return std::move(parsed.module);
}

void BM_LowerMarkersNestedWith(benchmark::State& state) {
  ParsedModulePtr body = nested_withs(static_cast<int>(state.range(0)));
  if (!body) return state.SkipWithError("nested source did not parse");
  bool ok = true;
  on_copies(state, *body, [&](ParsedModule& m) { ok = lower_markers(m.body, m.arena).ok(); });
  if (!ok) state.SkipWithError("lower_markers failed");
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, which leaves --stdlib for the loop below.
  benchmark::Initialize(&argc, argv);
  std::string stdlib;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A prefix test; 9 is the length of `--stdlib=`. When the option is repeated, the last one
    // wins.
    if (arg.rfind("--stdlib=", 0) == 0) stdlib = arg.substr(9);
  }
  if (stdlib.empty() || !load_body(stdlib)) {
    std::fprintf(stderr, "usage: bench_materialize --stdlib=DIR (at least 1 MB of parsable .py)\n");
    return 2;
  }
  std::printf("body: %zu statements from %zu bytes of source\n", g_body->body.size(),
              g_source_bytes);
  benchmark::RegisterBenchmark("clone_module", BM_CloneModule)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rename_in_statements", BM_Rename)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("substitute_external_literal", BM_SubstituteExternal)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lower_literal_refs", BM_LowerLiteralRefs)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lower_markers", BM_LowerMarkers)->Unit(benchmark::kMillisecond);
  // The two arguments reach the benchmark as state.range(0). A cost linear in the depth would
  // about double from 10 to 20, a quadratic one about quadruple.
  benchmark::RegisterBenchmark("lower_markers_nested_with", BM_LowerMarkersNestedWith)
      ->Arg(10)
      ->Arg(20)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
