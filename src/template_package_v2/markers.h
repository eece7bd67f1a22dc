// The marker recorders: each decides whether a node of the template is a
// marker, and if so appends its marker row (kind, resource name, flags,
// scope) to the package and queues what the pyimport and comment rows are
// later built from. They validate nothing beyond the two boundary keywords:
// the marker language is checked by extraction before lowering runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"
#include "template_package_v2/package.h"
#include "template_package_v2/scopes.h"

namespace tesvaro::template_package_v2 {

// A tesvaro_pyimport call, queued by the first walk.
struct PendingPyimport {
  std::vector<std::string> names;  // in call order
  Flags flags;
  std::optional<std::vector<std::string>> module_path;
  std::optional<std::string> as_name;
  Id marker_id = 0;
  Id source_order = 0;
  Id scope_id = 0;
};

// A tesvaro_comment call whose first argument is a string literal.
struct PendingComment {
  std::string payload;  // generalized UTF-8 (a lone surrogate kept)
  Id marker_id = 0;
};

// The state of one first walk.
struct MarkerCollector {
  std::vector<PendingPyimport> pending_pyimports;
  std::vector<PendingComment> pending_comments;
  Id source_order = 0;  // the next marker row's source_order
};

class MarkerRecorder {
 public:
  MarkerRecorder(const ScopeList& scopes, TemplatePackageV2& package, MarkerCollector& collector)
      : scopes_(scopes), package_(package), collector_(collector) {}

  // A call whose callee is the Name `callee`. The only failure is the
  // schema error for a non-literal `bound` / `outer_bind` keyword, before
  // anything of the call is recorded.
  core::CoreStatus record_marker_call(std::string_view callee, const pyparse::CallExpr& call,
                                      std::string_view call_path, std::string_view statement_path);
  // The value of the external= keyword of a tesvaro_ref call, recorded at
  // `path` when it is a Name.
  void record_bind_external_marker(const pyparse::Expr* value, std::string_view path,
                                   std::string_view statement_path);
  // An identifier with a marker suffix; true when a row was added.
  bool record_identifier_marker(std::string_view text, std::string_view path,
                                std::string_view statement_path, bool is_use,
                                bool allow_param_hole);
  // A decorator tesvaro_insert(<one positional argument>).
  void record_insert_decorator_marker(const pyparse::Expr* decorator, std::string_view path,
                                      std::string_view statement_path);
  // def tesvaro_elif / def tesvaro_params (also async).
  void record_definitional_marker(std::string_view name, std::string_view path,
                                  std::string_view statement_path);

 private:
  Id add_row(std::string_view kind, std::string_view source_name, std::string_view path,
             std::string_view statement_path, std::string_view resource_name, Flags flags,
             const LoweringScope& scope);
  // The string id of a marker kind or name; `text` is one of the recorders'
  // own constant texts, so its address identifies it.
  Id text_id(std::string_view text);

  const ScopeList& scopes_;
  std::vector<std::pair<const char*, Id>> text_ids_;
  TemplatePackageV2& package_;
  MarkerCollector& collector_;
};

// The identifier of the first positional argument when it is a Name, for
// the marker calls that take a resource name; otherwise "".
std::string_view marker_name_argument_or_none(std::string_view callee,
                                              const pyparse::List<pyparse::Expr*>& args);

// The first keyword named `name`: absent gives false; a True/False constant
// its value; anything else the schema error
// "boundary keyword `{name}` must be a literal True/False".
core::CoreResult<bool> literal_bool_keyword(const pyparse::List<pyparse::Keyword*>& keywords,
                                            std::string_view name);

// The dotted path of tesvaro_ref("a.b"): exactly one positional argument,
// a string constant, no keyword, every "."-separated piece an ASCII
// identifier.
std::optional<std::vector<std::string>> literal_ref_path(
    const pyparse::List<pyparse::Expr*>& args, const pyparse::List<pyparse::Keyword*>& keywords);
// The same into a vector the caller reuses; false when there is none.
bool literal_ref_path(const pyparse::List<pyparse::Expr*>& args,
                      const pyparse::List<pyparse::Keyword*>& keywords,
                      std::vector<std::string>& pieces);

// A Name callee's id, or "" for any other callee.
std::string_view callee_name(const pyparse::Expr* func);

}  // namespace tesvaro::template_package_v2
