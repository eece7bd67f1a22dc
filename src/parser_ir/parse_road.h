// The parse step and its error form, shared by every caller of the parser.
#pragma once

#include <string>
#include <string_view>

#include "binding/error.h"
#include "pyparse/parser.h"

namespace tesvaro::parser_ir {

// The filename of parse_module, compile_composable and bench_parse_convert
// when none is given.
inline constexpr std::string_view kDefaultFilename = "<tesvaro-native>";

// Parses `source` in module mode. The two strings are native copies owned
// by the caller, which keeps them. Touches no Python object, so it may run
// with the GIL released.
pyparse::ParseOutcome parse_source(const std::string& source, const std::string& filename);

// SyntaxError "{error_text} in {filename}" (made when raised; it carries
// only the message).
binding::Error parse_error_to_syntax_error(std::string error_text, std::string_view filename);

}  // namespace tesvaro::parser_ir
