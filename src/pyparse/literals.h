// Decoding of string and number literal tokens into tree values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "syntax_tree.h"

namespace pyparse {

struct LiteralError {
  std::string message;  // e.g. "invalid \\N{...} escape"  (description only)
  uint32_t offset = 0;  // byte offset in the source
};

struct StringPrefix {
  bool raw = false;
  bool bytes = false;
  bool fstring = false;
  bool u = false;  // a `u`/`U` prefix (gives the Constant kind "u")
};

// Reads the prefix letters at the start of a String or FStringStart token.
StringPrefix read_string_prefix(std::string_view token_text);

// Decodes one complete String token (prefix, quotes and body) whose text
// starts at byte `offset` of the source. Str results are generalized UTF-8
// (lone surrogates as their 3-byte form); bytes results are raw bytes (a
// non-ASCII character in a bytes literal is an error). The decoder turns
// CRLF and lone CR inside the literal into LF, as CPython does.
bool decode_string_token(std::string_view token_text, uint32_t offset, StringPrefix& prefix,
                         std::string& out, LiteralError& error);

// Decodes an FStringMiddle piece: undoubles `{{` and `}}` and, unless `raw`,
// processes escapes (as in a str literal). Line endings become LF. A
// backslash at the very end of a piece (one that ends before a `{` or `}`)
// stays a backslash. Pieces of a format spec take raw=false even in a raw
// f-string: CPython 3.12 processes their escapes.
bool decode_fstring_middle(std::string_view piece, bool raw, uint32_t offset, std::string& out,
                           LiteralError& error);

// Decodes a Number token into `out` (kind Int, Float or Complex; an
// imaginary literal gives Complex with real 0.0). Floats are read exactly as
// CPython reads them (correctly rounded; overflow gives inf). Decimal
// integers of more than 4300 digits are an error, as in CPython's default.
bool decode_number_token(std::string_view token_text, uint32_t offset, ConstantValue& out,
                         LiteralError& error);

}  // namespace pyparse
