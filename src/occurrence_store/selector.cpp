// Path selectors and identifier bindings.
#include "occurrence_store/selector.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "occurrence_store/store.h"
#include "pyparse/quoted_text.h"

namespace tesvaro::occurrence_store {

namespace {

enum class PartKind { kStar, kPlus, kDot, kQuestion, kLiteral };

// Classifies a part, failing for an empty part or a literal that holds a
// reserved character.
core::CoreResult<PartKind> classify_part(const std::string& part) {
  if (part.empty()) {
    return core::schema_error("invalid path selector: empty path selector part");
  }
  if (part.size() == 1) {
    switch (part[0]) {
      case '*':
        return PartKind::kStar;
      case '+':
        return PartKind::kPlus;
      case '.':
        return PartKind::kDot;
      case '?':
        return PartKind::kQuestion;
      default:
        break;
    }
  }
  if (part.find_first_of(".+?*/") != std::string::npos) {
    return core::schema_error("invalid path selector: reserved path selector character in " +
                              pyparse::quoted_form(part, pyparse::CombiningMarks::kEscape));
  }
  return PartKind::kLiteral;
}

// One bit per segment position of one part: set once match(part, segment)
// is known to be false.
class FailedRows {
 public:
  FailedRows(std::size_t parts, std::size_t positions) : rows_(parts), positions_(positions) {}

  // Marks (i, j) as visited; false when it already was.
  bool visit(std::size_t i, std::size_t j) {
    std::vector<bool>& row = rows_[i];
    if (row.empty()) row.assign(positions_, false);
    if (row[j]) return false;
    row[j] = true;
    return true;
  }

 private:
  std::vector<std::vector<bool>> rows_;
  std::size_t positions_;
};

bool is_wildcard(const std::string& part) {
  return part.size() == 1 && (part[0] == '*' || part[0] == '+' || part[0] == '.' || part[0] == '?');
}

struct Position {
  std::size_t part;
  std::size_t segment;
};

}  // namespace

// Every alternative of match(i, j) is an "or" of positions with a larger
// i + j, so a true result anywhere is the result of the whole match, and a
// position met again after its first evaluation is known false. A stack of
// pending positions, each pushed with its alternatives in reverse order,
// visits positions in exactly the order of the left-to-right recursion.
core::CoreResult<bool> selector_matches(const PathSelector& selector,
                                        const std::vector<std::string>& path) {
  const std::size_t n = selector.size();
  const std::size_t m = path.size();
  // Leading literals have a single alternative each: literal i is reached
  // exactly when literals 0..i-1 matched segments 0..i-1, and is validated
  // before it is compared.
  std::size_t start = 0;
  while (start < n && !is_wildcard(selector[start])) {
    CORE_TRY(classify_part(selector[start]));
    if (start >= m || path[start] != selector[start]) return false;
    ++start;
  }
  if (start == n) return start == m;
  FailedRows failed(n, m + 1);
  std::vector<PartKind> kinds(n);
  std::vector<bool> classified(n, false);
  std::vector<Position> pending{{start, start}};
  while (!pending.empty()) {
    const Position at = pending.back();
    pending.pop_back();
    const std::size_t i = at.part;
    const std::size_t j = at.segment;
    if (i == n) {
      if (j == m) return true;
      continue;
    }
    if (!failed.visit(i, j)) continue;
    if (!classified[i]) {
      CORE_ASSIGN_OR_RETURN(kinds[i], classify_part(selector[i]));
      classified[i] = true;
    }
    const bool has_segment = j < m;
    switch (kinds[i]) {
      case PartKind::kStar:
        if (has_segment) pending.push_back({i, j + 1});
        pending.push_back({i + 1, j});
        break;
      case PartKind::kPlus:
        if (has_segment) {
          pending.push_back({i, j + 1});
          pending.push_back({i + 1, j + 1});
        }
        break;
      case PartKind::kDot:
        if (has_segment) pending.push_back({i + 1, j + 1});
        break;
      case PartKind::kQuestion:
        if (has_segment) pending.push_back({i + 1, j + 1});
        pending.push_back({i + 1, j});
        break;
      case PartKind::kLiteral:
        if (has_segment && path[j] == selector[i]) pending.push_back({i + 1, j + 1});
        break;
    }
  }
  return false;
}

core::CoreResult<IdentifierBindingMap> build_binding_map(
    const engine::EngineState& engine, const AssemblyState& state,
    const IdentifierBindingMap& request_bindings) {
  IdentifierBindingMap map;
  for (const Overlay& overlay : state.overlays) {
    if (overlay.kind != "identifier") continue;
    CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record,
                          lookup_record(engine, state, overlay.target));
    if (record->resource_name.empty()) {
      return core::schema_error("identifier overlay target record is missing a resource name");
    }
    map[overlay.target.occurrence_index][record->resource_name] = overlay.source_label;
  }
  for (const auto& [occurrence, names] : request_bindings) {
    InnerBindingMap& inner = map[occurrence];
    for (const auto& [name, bound] : names) inner[name] = bound;
  }
  return map;
}

const InnerBindingMap* inner_bindings(const IdentifierBindingMap& map,
                                      std::uint64_t occurrence_index) {
  auto it = map.find(occurrence_index);
  return it == map.end() ? nullptr : &it->second;
}

const std::string& bound_name(const std::string& name, const InnerBindingMap* inner) {
  if (inner != nullptr) {
    auto it = inner->find(name);
    if (it != inner->end()) return it->second;
  }
  return name;
}

std::vector<std::string> bound_path(const std::vector<std::string>& path,
                                    const InnerBindingMap* inner) {
  std::vector<std::string> bound;
  bound.reserve(path.size());
  for (const std::string& segment : path) bound.push_back(bound_name(segment, inner));
  return bound;
}

}  // namespace tesvaro::occurrence_store
