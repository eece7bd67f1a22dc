// Python's notion of a printable character, shared by the tokenizer's error
// messages and the quoted form of the module's messages.
#pragma once

namespace pyparse {

// True when str.isprintable() holds for the one-character string: every
// character except those of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs,
// the ASCII space excepted.
bool is_printable(char32_t code);

}  // namespace pyparse
