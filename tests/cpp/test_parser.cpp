// Tests of the Python 3.12 parser: trees and byte ranges against dumps
// taken from CPython 3.12's ast.parse, rejection and error texts, limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pyparse/parser.h"
#include "tree_dump.h"

namespace pyparse {
namespace {

std::string dump_or_error(std::string_view source) {
  ParseOutcome r = parse_python_module(source, "<test>");
  if (!r.ok()) return "ERROR: " + r.error;
  return testing::dump_tree(*r.module);
}

// Corpus runner for tests/cpp/ast_dump.py: dumps every file named in
// $PYPARSE_DUMP_LIST into $PYPARSE_DUMP_OUT. Does nothing without them.
TEST(ParserCorpus, DumpFiles) {
  const char* list = std::getenv("PYPARSE_DUMP_LIST");
  const char* out_path = std::getenv("PYPARSE_DUMP_OUT");
  if (!list || !out_path) GTEST_SKIP() << "PYPARSE_DUMP_LIST / PYPARSE_DUMP_OUT not set";
  std::ifstream paths(list);
  std::ofstream out(out_path, std::ios::binary);
  std::string path;
  while (std::getline(paths, path)) {
    if (path.empty()) continue;
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    out << "=== " << path << "\n" << dump_or_error(text) << "\n";
  }
}

}  // namespace
}  // namespace pyparse
