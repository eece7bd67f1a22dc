// libFuzzer target for package-v2 lowering.
//
// Each input is lowered twice: through the template compile (as
// registration does), and straight from the parser's tree with no records,
// so that the walks also meet every shape the marker language would
// refuse. A lowering either fails with one of its own messages (never the
// internal "native package marker row is missing": both walks visit the
// same nodes under the same paths) or gives a package in which every id
// names an entry of its table, every marker row lies in its innermost
// scope and carries that scope's owner path, and the head strings sit at
// positions 0 to 2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pyparse/parser.h"
#include "template_extract/template_extract.h"
#include "template_package_v2/lowering.h"
#include "template_package_v2/package.h"

namespace {

using namespace tesvaro::template_package_v2;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_package_v2: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Ids are zero-based table positions, so an id equal to the size is already out of range.
void check_id(Id id, std::size_t size, const char* what) {
  if (id >= size) fail("id out of range:", what);
}

void check_package(const TemplatePackageV2& p, const std::string& key, const std::string& summary) {
  const std::size_t strings = p.string_table.size();
  const std::size_t paths = p.path_table.size();
  const std::size_t asts = p.ast_path_table.size();
  // The size test comes first so that the three reads after it are in bounds.
  if (strings < 3 || p.string_table[0] != "sig" || p.string_table[1] != key ||
      p.string_table[2] != summary) {
    fail("head strings");
  }
  for (const BindingSetRow& row : p.binding_sets) {
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      check_id(row.names[i], strings, "binding set name");
      // Order is by the text behind the ids, not by the ids: [5, 3] passes if string 5 is `a` and
      // string 3 is `b`. The strict comparison also rejects duplicate names.
      if (i > 0 && !(p.string_table[row.names[i - 1]] < p.string_table[row.names[i]])) {
        fail("binding set not sorted");
      }
    }
  }
  for (const LocatorRow& row : p.locators) {
    check_id(row.ast_path, asts, "locator path");
    check_id(row.role_key, strings, "role key");
  }
  for (const RecordRow& row : p.records) {
    check_id(row.owner_path, paths, "record owner");
    // A record refers to its locator by position in the locators table, which in turn leads to the
    // AST path.
    check_id(row.locator_id, p.locators.size(), "record locator");
  }
  // Scope 0 is the module, whose AST path is the empty string.
  if (p.scopes.empty() || !p.ast_path_table[p.scopes[0].ast_path].empty()) fail("module scope");
  for (const ScopeRow& row : p.scopes) {
    check_id(row.ast_path, asts, "scope path");
    check_id(row.owner_path, paths, "scope owner");
    check_id(row.local_bindings, p.binding_sets.size(), "scope bindings");
    check_id(row.arguments, p.binding_sets.size(), "scope arguments");
    // A parent has a lower id than its child: scope 3 may sit in scope 1 but not in scope 3 or 4.
    // Following parents therefore cannot loop. Scope 0 is exempt.
    if (row.scope_id != 0 && (!row.parent_scope_id || *row.parent_scope_id >= row.scope_id)) {
      fail("scope parent");
    }
  }
  for (const MarkerRow& row : p.markers) {
    check_id(row.ast_path, asts, "marker path");
    // The field is optional in the row type but required here, and is tested before it is
    // dereferenced.
    if (!row.statement_path) fail("marker without statement path");
    check_id(*row.statement_path, asts, "statement path");
    check_id(row.scope_id, p.scopes.size(), "marker scope");
    check_id(row.owner_path, paths, "marker owner");
    // Marker ids must follow source order, and the operation key must be the same string id as the
    // marker's name.
    if (row.source_order != row.marker_id || row.operation_key != row.source_name) {
      fail("marker order or operation key");
    }
    const std::string& path = p.ast_path_table[row.ast_path];
    // The scope is worked out again from the path and compared as an optional, so a path that lies
    // in no scope fails as well.
    if (innermost_scope_id(p, path) != std::optional<Id>(row.scope_id)) {
      fail("marker outside its innermost scope:", path);
    }
    if (row.owner_path != p.scopes[row.scope_id].owner_path) fail("marker owner path", path);
    const std::string& statement = p.ast_path_table[*row.statement_path];
    // The marker lies inside its statement, so the statement path must be a prefix: `body[1]` for
    // a marker at `body[1]/value`. Equal paths pass.
    if (path.compare(0, statement.size(), statement) != 0) fail("statement path", path);
  }
  // Rows of the tables per marker kind point back to the general markers table. This checks that
  // the id exists and that the marker there has the name the table is for.
  auto marker_named = [&](Id marker_id, std::string_view name) {
    check_id(marker_id, p.markers.size(), "marker id");
    if (p.string_table[p.markers[marker_id].source_name] != name) fail("marker name", name);
  };
  for (const PyimportMarkerRow& row : p.pyimport_markers) {
    marker_named(row.marker_id, "tesvaro_pyimport");
    for (Id name : row.names) check_id(name, strings, "pyimport name");
  }
  for (const ManagedImportRow& row : p.managed_imports) {
    // Managed imports come from the same marker as the pyimport rows, hence the same name.
    marker_named(row.marker_id, "tesvaro_pyimport");
    check_id(row.final_local_name, strings, "final local name");
  }
  for (const CommentMarkerRow& row : p.comment_markers) {
    marker_named(row.marker_id, "tesvaro_comment");
    check_id(row.payload, strings, "payload");
  }
  for (const RefMarkerRow& row : p.ref_markers) {
    marker_named(row.marker_id, "tesvaro_ref");
    // Indexes path_table, not the AST path table used by the marker rows.
    if (row.literal_path) check_id(*row.literal_path, paths, "literal path");
  }
  for (const UnrollMarkerRow& row : p.unroll_markers) {
    marker_named(row.marker_id, "tesvaro_for");
    // The five ids all index the AST path table, so one loop covers them; the bindings and the
    // shape belong to other tables.
    for (Id id : {row.statement_path, row.target_ast_path, row.iter_ast_path, row.domain_ast_path,
                  row.body_path}) {
      check_id(id, asts, "unroll path");
    }
    check_id(row.target_bindings, p.binding_sets.size(), "unroll bindings");
    check_id(row.domain_shape, strings, "domain shape");
  }
}

void check_error(const tesvaro::core::CoreError& error) {
  // rfind with position 0 is a prefix test, so the detail that follows the fixed text does not
  // matter.
  if (error.message.rfind("native package marker row is missing", 0) == 0) {
    fail("missing marker row:", error.message);
  }
  // The accepted failures: one exact message and one family with a common start. A new error
  // message in the lowering has to be added here, or the target aborts on it.
  if (error.message != "unsupported tesvaro_ref statement context" &&
      error.message.rfind("boundary keyword `", 0) != 0) {
    fail("unexpected lowering error:", error.message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);

  auto compiled = tesvaro::template_extract::compile_template_source(source, "<fuzz>", 1);
  // A source that the marker language refuses skips this half; the bare run below still takes
  // place.
  if (compiled.ok()) {
    // Copied first, because the compiled template is moved into the lowering and the check needs
    // both strings afterwards.
    std::string key = compiled->template_key;
    std::string summary = compiled->source_summary;
    auto lowered = lower_compiled_template("sig", source, std::move(compiled.value()), 1);
    if (lowered.ok()) {
      check_package(*lowered->package, key, summary);
    } else {
      check_error(lowered.error());
    }
  }

  // Parsed again because the first tree went into the lowering with its template.
  auto parsed = pyparse::parse_python_module(source, "<fuzz>");
  if (parsed.ok()) {
    tesvaro::template_extract::CompiledTemplate bare;
    bare.module = std::move(parsed.module);
    // The key and summary are placeholders that must reappear unchanged in the string table, so
    // check_package is given the same two texts below.
    bare.template_key = "template:0000000000000000";
    bare.source_summary = "compile line=1 records=0";
    auto lowered = lower_compiled_template("sig", source, std::move(bare), 1);
    if (lowered.ok()) {
      check_package(*lowered->package, "template:0000000000000000", "compile line=1 records=0");
    } else {
      check_error(lowered.error());
    }
  }
  return 0;
}
