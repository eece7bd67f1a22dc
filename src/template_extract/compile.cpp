// Template compile: the walk's records followed by the template's own
// production records (__funcargs__ or __expr__, then __block__).
#include "template_extract/extract_walk.h"
#include "template_extract/record_kinds.h"
#include "template_extract/template_extract.h"
#include "template_extract/tree_tests.h"

namespace tesvaro::template_extract {

using namespace pyparse;

namespace {

// Empty owner list shared by the production records made below.
const std::vector<std::string> kNoOwner;

bool is_root_function(const Stmt& statement) {
  if (statement.kind != StmtKind::FunctionDef) return false;
  std::string_view name = as<FunctionDefStmt>(statement).name;
  // This is a prefix test, so a name with anything after these 16 characters also matches; substr
  // clamps, so a shorter name simply compares unequal.
  return name.substr(0, 16) == "__tesvaro_root__";
}

// The first significant statement of a list, else its first statement;
// null for an empty list.
const Stmt* first_significant(const List<Stmt*>& statements) {
  for (const Stmt* statement : statements) {
    if (!is_boundary_directive(*statement)) return statement;
  }
  // Reached when the list is empty or holds nothing but boundary directives.
  return statements.empty() ? nullptr : statements[0];
}

uint64_t block_line(const List<Stmt*>& body, const LineIndex& line_starts, uint32_t line_number) {
  const Stmt* root = nullptr;
  std::size_t roots = 0;
  for (const Stmt* statement : body) {
    if (is_root_function(*statement)) {
      root = statement;
      ++roots;
    }
  }
  const Stmt* chosen =
      roots == 1 ? first_significant(as<FunctionDefStmt>(*root).body) : first_significant(body);
  // The list searched was empty, so there is no statement to take a line from.
  if (chosen == nullptr) return line_number;
  uint64_t line = statement_line(*chosen, line_starts);
  return line == 1 ? line_number : line;
}

}  // namespace

core::CoreResult<std::vector<TemplateRecord>> compile_template_records(std::string_view source,
                                                                       const List<Stmt*>& body,
                                                                       uint32_t line_number) {
  return compile_template_records(body, line_number, build_line_starts(source));
}

core::CoreResult<std::vector<TemplateRecord>> compile_template_records(
    const List<Stmt*>& body, uint32_t line_number, const LineIndex& line_starts) {
  ExtractionContext context;
  context.line_starts = line_starts;
  // Names are gathered from the whole body before the walk starts, so the walk's first statement
  // already sees those of later ones.
  for (const Stmt* statement : body) collect_import_export_names(*statement, context);

  std::vector<TemplateRecord> records;
  CORE_TRY(extract_statements(body, context, records));

  std::size_t significant = 0;
  // Holds the index of the last significant statement seen, so it identifies the sole one only
  // when the count is 1. It counts directives too: one directive followed by an expression gives
  // the path "body[1]/value".
  std::size_t only = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!is_boundary_directive(*body[i])) {
      ++significant;
      only = i;
    }
  }
  bool block = true;
  if (significant == 1) {
    const Stmt& statement = *body[only];
    if (statement.kind == StmtKind::Expr) {
      std::string path = "body[" + std::to_string(only) + "]/value";
      uint64_t line = line_of_offset(context.line_starts, statement.range.start);
      std::string_view callee = called_name_of_statement(statement);
      // A lone tesvaro_funcargs call replaces the block record, a lone tesvaro_insert call adds
      // nothing and keeps it, and any other lone expression gets __expr__ as well as __block__.
      if (callee == "tesvaro_funcargs") {
        records.push_back(
            make_template_record(kinds::kProductionFuncargs, path, "__funcargs__", line, kNoOwner));
        block = false;
      } else if (callee != "tesvaro_insert") {
        records.push_back(
            make_template_record(kinds::kProductionExpression, path, "__expr__", line, kNoOwner));
      }
    } else if ((statement.kind == StmtKind::FunctionDef ||
                statement.kind == StmtKind::AsyncFunctionDef) &&
               as<FunctionDefStmt>(statement).name == "tesvaro_params") {
      // A lone tesvaro_params function, plain or async, suppresses the block record and adds none
      // in its place.
      block = false;
    }
  }
  if (block) {
    records.push_back(make_template_record(kinds::kProductionBlock, ".", "__block__",
                                           block_line(body, context.line_starts, line_number),
                                           kNoOwner));
  }
  return records;
}

core::CoreResult<CompiledTemplate> compile_template_source(std::string_view source,
                                                           std::string_view filename,
                                                           uint32_t line_number) {
  CompiledTemplate compiled;
  // Built first because both parsing and record extraction below use this index.
  compiled.line_starts = build_line_starts(source);
  CORE_ASSIGN_OR_RETURN(compiled.module,
                        parse_template_source(source, filename, compiled.line_starts));
  CORE_ASSIGN_OR_RETURN(
      compiled.records,
      compile_template_records(compiled.module->body, line_number, compiled.line_starts));
  compiled.source_summary = make_source_summary(line_number, compiled.records.size());
  compiled.template_key = compute_template_key(source);
  return compiled;
}

}  // namespace tesvaro::template_extract
