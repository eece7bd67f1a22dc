// compile_validate_source(source, filename=None): parses a template and runs
// its validation passes without an engine; returns None.
#include "binding/build.h"
#include "engine_core/core_error_map.h"
#include "engine_core/function_impls.h"
#include "template_extract/template_extract.h"

namespace tesvaro::engine {

binding::Result<binding::Ref> compile_validate_source_impl(PyObject*, const binding::Args& args) {
  TNE_ASSIGN_OR_RETURN(std::string source, binding::arg_string(args, 0));
  TNE_ASSIGN_OR_RETURN(std::optional<std::string> filename, binding::arg_optional_string(args, 1));
  // The parse keeps the GIL: templates are small and the call is short.
  TNE_TRY(lift(template_extract::validate_template_source(
      source, filename ? std::string_view(*filename) : template_extract::kValidateFilename)));
  return binding::new_none();
}

}  // namespace tesvaro::engine
