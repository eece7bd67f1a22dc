// The quoted form of a text.
#include "pyparse/quoted_text.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>

#include "pyparse/unicode_text.h"

namespace pyparse {
namespace {

// Decodes one UTF-8 sequence at `pos`; an ill-formed sequence gives
// U+FFFD and consumes one byte.
char32_t decode_one(std::string_view text, std::size_t& pos) {
  // `pos` must be inside the text. Each path moves it by at least one byte, which is what ends the
  // loop in quoted_form.
  const auto byte = static_cast<unsigned char>(text[pos]);
  int length = 0;
  char32_t code = 0;
  if (byte < 0x80) {
    ++pos;
    return byte;
  } else if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code = byte & 0x07;
  } else {
    // A continuation byte without a lead, or a byte from 0xF8 up.
    ++pos;
    return 0xFFFD;
  }
  // For a sequence cut off by the end of the text only the lead is consumed; the bytes after it
  // are decoded afresh.
  if (pos + static_cast<std::size_t>(length) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
  // sequence must reach.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(length);
  return code;
}

bool is_combining_mark(char32_t code) {
  switch (u_charType(static_cast<UChar32>(code))) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quoted_form(std::string_view utf8, CombiningMarks marks) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t code = decode_one(utf8, pos);
    switch (code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        // Marks count as printable, hence the separate test. U+FFFD is printable too, so an
        // ill-formed byte shows as that character, not as an escape.
        if (is_printable(code) && !(marks == CombiningMarks::kEscape && is_combining_mark(code))) {
          append_utf8(out, code);
        } else {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code));
          out += buffer;
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // Combining marks are kept here, by the default argument.
    out += quoted_form(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace pyparse
