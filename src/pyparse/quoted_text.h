// The quoted form of a text, used in messages and reprs (the module layer
// reaches it through binding/quoted.h; the Python-free libraries include
// this header directly).
//
// The text between double quotes, with a backslash before every double
// quote and backslash; tab, carriage return, line feed and NUL written as
// \t, \r, \n and \0; every other character that has no printable form
// (what Python's str.isprintable() rejects: Unicode categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp, and Zs other than the ASCII space) written as \u{hex}
// with the code point in lowercase hexadecimal; everything else unchanged.
// With `CombiningMarks::kEscape`, combining marks (categories Mn, Mc, Me)
// are written as \u{hex} too, so that a mark never joins the character
// before it in a message: "e\u0301*" shows as "e\u{301}*".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pyparse {

enum class CombiningMarks { kKeep, kEscape };

// `utf8` is UTF-8 text; an ill-formed byte is read as U+FFFD.
std::string quoted_form(std::string_view utf8, CombiningMarks marks = CombiningMarks::kKeep);

// "[" + the quoted forms joined by ", " + "]".
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace pyparse
