// libFuzzer target for the path-selector matcher.
//
// The input's first line gives the selector parts and the rest the path
// segments, both split at spaces. The iterative matcher must agree with a
// plain memoised recursion (alternatives left to right, parts validated
// when reached) on the result and on the error of the first invalid part
// reached; sizes are capped so that the reference's recursion stays small.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "occurrence_store/selector.h"

namespace {

using tesvaro::occurrence_store::PathSelector;

// Compares selector_matches with a small recursive matcher on the same input. split() cuts both
// texts into items, and Reference walks pairs of part index and segment index from (0, 0), noting
// the first invalid part it reaches. The entry point then holds the matcher's answer, or its error
// message, against what Reference found and aborts on a difference.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    items.emplace_back(
        text.substr(start, space == std::string_view::npos ? text.npos : space - start));
    // The last piece is stored before this return, so empty text gives one empty item, and two
    // spaces in a row give an empty item between them.
    if (space == std::string_view::npos) return items;
    start = space + 1;
  }
}

struct Reference {
  const PathSelector& parts;
  const std::vector<std::string>& path;
  std::map<std::pair<std::size_t, std::size_t>, bool> memo;
  // Once set it stays set and makes the pending calls return false, so use a new object for each
  // comparison.
  bool failed = false;
  std::size_t failed_part = 0;

  // Tells whether the parts from i on match the segments from j on. Each nested call raises i, j
  // or both, so the recursion ends.
  bool match(std::size_t i, std::size_t j) {
    auto found = memo.find({i, j});
    if (found != memo.end()) return found->second;
    bool result = false;
    if (i == parts.size()) {
      result = j == path.size();
    } else {
      const std::string& part = parts[i];
      const bool more = j < path.size();
      // Comes before any use of the path, so a bad part fails even when no segments are left.
      if (part.empty() || (part != "*" && part != "+" && part != "." && part != "?" &&
                           part.find_first_of(".+?*/") != std::string::npos)) {
        failed = true;
        failed_part = i;
        return false;
      }
      if (part == "*") {
        // Tries zero segments first, then takes one and stays on this part. The failed test keeps
        // the second try from overwriting failed_part.
        result = match(i + 1, j) || (!failed && more && match(i, j + 1));
      } else if (part == "+") {
        result = more && (match(i + 1, j + 1) || (!failed && match(i, j + 1)));
      } else if (part == ".") {
        result = more && match(i + 1, j + 1);
      } else if (part == "?") {
        result = match(i + 1, j) || (!failed && more && match(i + 1, j + 1));
      } else {
        // A differing segment stops here and leaves the later parts unvalidated.
        result = more && path[j] == part && match(i + 1, j + 1);
      }
    }
    if (failed) return false;
    memo[{i, j}] = result;
    return result;
  }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_selector: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const PathSelector selector = split(text.substr(0, newline));
  const std::vector<std::string> path = split(text.substr(newline + 1));
  auto actual = tesvaro::occurrence_store::selector_matches(selector, path);
  // The matcher has already run on larger inputs by now. The cap leaves the recursion at most 65 *
  // 65 = 4225 states and 129 nested calls.
  if (selector.size() > 64 || path.size() > 64) return 0;
  Reference reference{selector, path, {}};
  const bool expected = reference.match(0, 0);
  if (reference.failed) {
    if (actual.ok()) fail("accepted a selector whose reached part is invalid");
    const std::string& part = selector[reference.failed_part];
    const bool empty_message =
        actual.error().message == "invalid path selector: empty path selector part";
    if (part.empty() != empty_message) fail("reported another invalid part");
    // rfind with position 0 is a prefix test, so the text after the opening quote is not compared.
    if (!part.empty() &&
        actual.error().message.rfind(
            "invalid path selector: reserved path selector character in \"", 0) != 0) {
      fail("wrong reserved-character message");
    }
  } else {
    if (!actual.ok()) fail("rejected a selector whose reached parts are valid");
    if (actual.value() != expected) fail("result differs from the recursive matcher");
  }
  return 0;
}
