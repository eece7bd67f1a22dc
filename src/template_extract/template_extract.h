// Template compile: a template source becomes its parsed module, its list
// of template records (holes, supplies, demands, external binds and
// productions, each with the AST path of the node it locates), its template
// key and its source summary.
//
// Plain C++ over the parser's syntax tree: no Python object is touched, so
// everything here runs with the GIL held (the callers keep it) and equally
// in the C++ tests, the sanitizer build and the fuzz targets. Failures are
// `core::CoreError`s: a schema error with the marker language's message, or
// a syntax error with the parser's text and the filename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::template_extract {

// The "schema" value of every structural-inventory dict.
inline constexpr std::string_view STRUCTURAL_INVENTORY_SCHEMA = "tesvaro.structural-inventory.v1";

// Filename of template compiles when the caller gives none, and that of
// compile_validate_source.
inline constexpr std::string_view kTemplateFilename = "<tesvaro-native>";
inline constexpr std::string_view kValidateFilename = "<tesvaro>";

// ---------------------------------------------------------------------------
// Lines.

// Byte offsets of the line starts of a UTF-8 source: 0, then i + 1 for every
// line feed at byte i. A carriage return starts no line.
using LineIndex = std::vector<uint64_t>;

LineIndex build_line_starts(std::string_view source);

// The 1-based line of a byte offset: the number of line starts not greater
// than it (0 for an empty index). An offset on a line feed belongs to the
// line that the line feed ends.
uint64_t line_of_offset(const LineIndex& line_starts, uint32_t offset);

// The 1-based line of a statement's first byte for FunctionDef,
// AsyncFunctionDef, ClassDef, Return, Assign, AnnAssign, If, With, Try,
// Import, ImportFrom and Expr; 1 for every other statement kind.
uint64_t statement_line(const pyparse::Stmt& statement, const LineIndex& line_starts);

// State shared by the extraction walkers of one template.
struct ExtractionContext {
  LineIndex line_starts;
  // Identifiers of tesvaro_import(...) / tesvaro_export(...) calls in the
  // places the import/export pre-pass visits; ordered by bytes.
  std::set<std::string, std::less<>> imported_names;
  std::set<std::string, std::less<>> exported_names;
};

// The context of a source: its line starts and two empty name sets.
ExtractionContext build_line_index(std::string_view source);

// Adds the identifiers of tesvaro_import(...) and tesvaro_export(...) calls
// found in the places of `statement` that the pre-pass visits (decorators
// and bodies of defs; bases, keywords, decorators and bodies of classes;
// Return, Assign, AugAssign, AnnAssign, If, With and Expr statements) to the
// context's name sets. Never fails.
void collect_import_export_names(const pyparse::Stmt& statement, ExtractionContext& context);

// ---------------------------------------------------------------------------
// Records.

// The syntactic position of an expression.
enum class MarkerContext : uint8_t {
  kStatement = 0,   // the value of an expression statement
  kExpression = 1,  // any position not listed here
  kArgument = 2,    // a plain positional argument or a named keyword's value
  kStarred = 3,     // a starred positional argument, the value of a Starred
  kDoubleStar = 4,  // the value of a `**` keyword or of a `**` dict entry
};

// One hole, supply, demand, external bind or production of a template.
struct TemplateRecord {
  std::string ast_path;
  std::string authored_summary;         // "{name} at line {line}"
  std::string role_key;                 // equal to inventory_kind
  std::string materialization_anchor;   // "splice-body-at-marker", ...
  std::string inventory_kind;           // "hole.expr", "identifier.demand", ...
  std::string resource_name;            // "" when the record has none
  std::string semantic_summary;         // "{kind} name={name} owner={owner} build_path=."
  std::string surface_key;              // "tesvaro.surface.expression.hole", ...
  std::vector<std::string> code_owner;  // enclosing def/class names, outermost first

  bool operator==(const TemplateRecord&) const = default;
};

// ---------------------------------------------------------------------------
// Parsing and validation.

// True for an expression statement calling the Name tesvaro_pyimport,
// tesvaro_export, tesvaro_import or tesvaro_keep (arguments not examined).
bool is_boundary_directive(const pyparse::Stmt& statement);

// Parses a template (module mode) and runs the pyimport-prefix and elif
// position passes. A parse failure is a syntax error carrying the parser's
// text and `filename`; a validation failure a schema error.
core::CoreResult<pyparse::ParsedModulePtr> parse_template_source(std::string_view source,
                                                                 std::string_view filename);
// The same with the source's line starts already built.
core::CoreResult<pyparse::ParsedModulePtr> parse_template_source(std::string_view source,
                                                                 std::string_view filename,
                                                                 const LineIndex& line_starts);

// compile_validate_source without Python: parse_template_source, then,
// unless the source holds neither "tesvaro_insert" nor any byte >= 0x80,
// the refusal of an authored tesvaro_insert(...) call.
core::CoreStatus validate_template_source(std::string_view source, std::string_view filename);

// ---------------------------------------------------------------------------
// Compile.

// The template records of a parsed and validated template, in record order:
// the extraction walk's records, then the __funcargs__ or __expr__
// production, then the __block__ production. `source` is the text `body`
// was parsed from; `line_number` is only the fallback line of __block__.
core::CoreResult<std::vector<TemplateRecord>> compile_template_records(
    std::string_view source, const pyparse::List<pyparse::Stmt*>& body, uint32_t line_number);
// The same with the source's line starts already built.
core::CoreResult<std::vector<TemplateRecord>> compile_template_records(
    const pyparse::List<pyparse::Stmt*>& body, uint32_t line_number, const LineIndex& line_starts);

// "template:" and the first 16 lowercase hex digits of SHA-256(source).
std::string compute_template_key(std::string_view source);

// "compile line={line_number} records={record_count}".
std::string make_source_summary(uint32_t line_number, std::size_t record_count);

// Everything one template compile gives.
struct CompiledTemplate {
  pyparse::ParsedModulePtr module;  // the parsed template
  std::vector<TemplateRecord> records;
  std::string template_key;
  std::string source_summary;
  // The line starts of the source, built once for the compile and reused by
  // later passes over the same source (empty when not built).
  LineIndex line_starts;
};

// parse_template_source, compile_template_records, the source summary and
// the template key, in that order; the first failure is returned. The
// caller passes kTemplateFilename when it was given no filename.
core::CoreResult<CompiledTemplate> compile_template_source(std::string_view source,
                                                           std::string_view filename,
                                                           uint32_t line_number);

}  // namespace tesvaro::template_extract
