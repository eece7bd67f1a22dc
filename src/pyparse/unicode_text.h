// Character helpers shared by the tokenizer, the literal decoders and the
// quoted form of the module's messages.
#pragma once

#include <string>

namespace pyparse {

// True when str.isprintable() holds for the one-character string: every
// character except those of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs,
// the ASCII space excepted.
bool is_printable(char32_t code);

// Appends the UTF-8 form of `code`; a surrogate gets its three-byte form
// (generalized UTF-8, as the tree keeps lone surrogates).
void append_utf8(std::string& out, char32_t code);

}  // namespace pyparse
