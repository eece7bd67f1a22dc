// Parse-only throughput of the Python parser.
//
// Usage: bench_parse_only [--min-seconds S] [--list FILE] [FILE...]
// Reads every file (named on the command line, or one path per line of the
// list file) into memory, then parses all of them with parse_python_module
// repeatedly, single-threaded, until at least S seconds (default 3) have
// passed, and reports the best pass. The last line of the output is
// machine-readable:
//   files=N bytes=B failures=F best_seconds=T mb_per_s=R
// (MB = 10^6 bytes of source).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pyparse/parser.h"

namespace {

struct SourceFile {
  std::string path;
  std::string text;
};

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: bench_parse_only [--min-seconds S] [--list FILE] [FILE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double min_seconds = 3.0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--min-seconds" && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]);
    } else if (arg == "--list" && i + 1 < argc) {
      std::ifstream list(argv[++i]);
      if (!list) {
        std::fprintf(stderr, "cannot read file list %s\n", argv[i]);
        return 2;
      }
      for (std::string line; std::getline(list, line);) {
        if (!line.empty()) paths.push_back(line);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return usage();

  std::vector<SourceFile> files;
  uint64_t total_bytes = 0;
  for (const std::string& path : paths) {
    SourceFile file{path, {}};
    if (!read_file(path, file.text)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    total_bytes += file.text.size();
    files.push_back(std::move(file));
  }

  // One warm-up pass, which also counts the files that do not parse.
  uint64_t failures = 0;
  for (const SourceFile& file : files) {
    pyparse::ParseOutcome outcome = pyparse::parse_python_module(file.text, file.path);
    if (!outcome.ok()) {
      ++failures;
      if (failures <= 5) {
        std::fprintf(stderr, "parse failed: %s: %s\n", file.path.c_str(), outcome.error.c_str());
      }
    }
  }

  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  double elapsed_total = 0.0;
  int passes = 0;
  while (passes < 3 || elapsed_total < min_seconds) {
    const auto start = Clock::now();
    for (const SourceFile& file : files) {
      pyparse::ParseOutcome outcome = pyparse::parse_python_module(file.text, file.path);
      if (!outcome.ok() && outcome.error.empty()) std::abort();  // keeps the call alive
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
    elapsed_total += seconds;
    ++passes;
  }
  const double mb = static_cast<double>(total_bytes) / 1e6;
  std::printf("passes=%d total_seconds=%.3f\n", passes, elapsed_total);
  std::printf("files=%zu bytes=%llu failures=%llu best_seconds=%.6f mb_per_s=%.2f\n", files.size(),
              static_cast<unsigned long long>(total_bytes),
              static_cast<unsigned long long>(failures), best, mb / best);
  return 0;
}
