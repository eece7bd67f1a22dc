// Decoding of string, bytes, f-string and number literals.

#include "pyparse/literals.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "pyparse/unicode_text.h"

namespace pyparse {
namespace {

// Formal name aliases (control, alternate, figment and abbreviation types)
// that `\N{...}` accepts besides the character names. Correction aliases
// come from ICU; the variation selectors VS1..VS256 are computed.
struct NameAlias {
  // Compared with the upper-cased form of the requested name, so an entry must be spelled in upper
  // case to be found.
  const char* name;
  char32_t code;
};
// Searched from top to bottom, and only after ICU has failed to resolve the name as a character
// name or alias, so an entry here cannot override a name ICU knows.
constexpr NameAlias kNameAliases[] = {
    {"NULL", 0x0000},
    {"NUL", 0x0000},
    {"START OF HEADING", 0x0001},
    {"SOH", 0x0001},
    {"START OF TEXT", 0x0002},
    {"STX", 0x0002},
    {"END OF TEXT", 0x0003},
    {"ETX", 0x0003},
    {"END OF TRANSMISSION", 0x0004},
    {"EOT", 0x0004},
    {"ENQUIRY", 0x0005},
    {"ENQ", 0x0005},
    {"ACKNOWLEDGE", 0x0006},
    {"ACK", 0x0006},
    {"ALERT", 0x0007},
    {"BEL", 0x0007},
    {"BACKSPACE", 0x0008},
    {"BS", 0x0008},
    {"CHARACTER TABULATION", 0x0009},
    {"HORIZONTAL TABULATION", 0x0009},
    {"HT", 0x0009},
    {"TAB", 0x0009},
    {"LINE FEED", 0x000A},
    {"NEW LINE", 0x000A},
    {"END OF LINE", 0x000A},
    {"LF", 0x000A},
    {"NL", 0x000A},
    {"EOL", 0x000A},
    {"LINE TABULATION", 0x000B},
    {"VERTICAL TABULATION", 0x000B},
    {"VT", 0x000B},
    {"FORM FEED", 0x000C},
    {"FF", 0x000C},
    {"CARRIAGE RETURN", 0x000D},
    {"CR", 0x000D},
    {"SHIFT OUT", 0x000E},
    {"LOCKING-SHIFT ONE", 0x000E},
    {"SO", 0x000E},
    {"SHIFT IN", 0x000F},
    {"LOCKING-SHIFT ZERO", 0x000F},
    {"SI", 0x000F},
    {"DATA LINK ESCAPE", 0x0010},
    {"DLE", 0x0010},
    {"DEVICE CONTROL ONE", 0x0011},
    {"DC1", 0x0011},
    {"DEVICE CONTROL TWO", 0x0012},
    {"DC2", 0x0012},
    {"DEVICE CONTROL THREE", 0x0013},
    {"DC3", 0x0013},
    {"DEVICE CONTROL FOUR", 0x0014},
    {"DC4", 0x0014},
    {"NEGATIVE ACKNOWLEDGE", 0x0015},
    {"NAK", 0x0015},
    {"SYNCHRONOUS IDLE", 0x0016},
    {"SYN", 0x0016},
    {"END OF TRANSMISSION BLOCK", 0x0017},
    {"ETB", 0x0017},
    {"CANCEL", 0x0018},
    {"CAN", 0x0018},
    {"END OF MEDIUM", 0x0019},
    {"EOM", 0x0019},
    {"SUBSTITUTE", 0x001A},
    {"SUB", 0x001A},
    {"ESCAPE", 0x001B},
    {"ESC", 0x001B},
    {"INFORMATION SEPARATOR FOUR", 0x001C},
    {"FILE SEPARATOR", 0x001C},
    {"FS", 0x001C},
    {"INFORMATION SEPARATOR THREE", 0x001D},
    {"GROUP SEPARATOR", 0x001D},
    {"GS", 0x001D},
    {"INFORMATION SEPARATOR TWO", 0x001E},
    {"RECORD SEPARATOR", 0x001E},
    {"RS", 0x001E},
    {"INFORMATION SEPARATOR ONE", 0x001F},
    {"UNIT SEPARATOR", 0x001F},
    {"US", 0x001F},
    {"SP", 0x0020},
    {"DELETE", 0x007F},
    {"DEL", 0x007F},
    {"PADDING CHARACTER", 0x0080},
    {"PAD", 0x0080},
    {"HIGH OCTET PRESET", 0x0081},
    {"HOP", 0x0081},
    {"BREAK PERMITTED HERE", 0x0082},
    {"BPH", 0x0082},
    {"NO BREAK HERE", 0x0083},
    {"NBH", 0x0083},
    {"INDEX", 0x0084},
    {"IND", 0x0084},
    {"NEXT LINE", 0x0085},
    {"NEL", 0x0085},
    {"START OF SELECTED AREA", 0x0086},
    {"SSA", 0x0086},
    {"END OF SELECTED AREA", 0x0087},
    {"ESA", 0x0087},
    {"CHARACTER TABULATION SET", 0x0088},
    {"HORIZONTAL TABULATION SET", 0x0088},
    {"HTS", 0x0088},
    {"CHARACTER TABULATION WITH JUSTIFICATION", 0x0089},
    {"HORIZONTAL TABULATION WITH JUSTIFICATION", 0x0089},
    {"HTJ", 0x0089},
    {"LINE TABULATION SET", 0x008A},
    {"VERTICAL TABULATION SET", 0x008A},
    {"VTS", 0x008A},
    {"PARTIAL LINE FORWARD", 0x008B},
    {"PARTIAL LINE DOWN", 0x008B},
    {"PLD", 0x008B},
    {"PARTIAL LINE BACKWARD", 0x008C},
    {"PARTIAL LINE UP", 0x008C},
    {"PLU", 0x008C},
    {"REVERSE LINE FEED", 0x008D},
    {"REVERSE INDEX", 0x008D},
    {"RI", 0x008D},
    {"SINGLE SHIFT TWO", 0x008E},
    {"SINGLE-SHIFT-2", 0x008E},
    {"SS2", 0x008E},
    {"SINGLE SHIFT THREE", 0x008F},
    {"SINGLE-SHIFT-3", 0x008F},
    {"SS3", 0x008F},
    {"DEVICE CONTROL STRING", 0x0090},
    {"DCS", 0x0090},
    {"PRIVATE USE ONE", 0x0091},
    {"PRIVATE USE-1", 0x0091},
    {"PU1", 0x0091},
    {"PRIVATE USE TWO", 0x0092},
    {"PRIVATE USE-2", 0x0092},
    {"PU2", 0x0092},
    {"SET TRANSMIT STATE", 0x0093},
    {"STS", 0x0093},
    {"CANCEL CHARACTER", 0x0094},
    {"CCH", 0x0094},
    {"MESSAGE WAITING", 0x0095},
    {"MW", 0x0095},
    {"START OF GUARDED AREA", 0x0096},
    {"START OF PROTECTED AREA", 0x0096},
    {"SPA", 0x0096},
    {"END OF GUARDED AREA", 0x0097},
    {"END OF PROTECTED AREA", 0x0097},
    {"EPA", 0x0097},
    {"START OF STRING", 0x0098},
    {"SOS", 0x0098},
    {"SINGLE GRAPHIC CHARACTER INTRODUCER", 0x0099},
    {"SGC", 0x0099},
    {"SINGLE CHARACTER INTRODUCER", 0x009A},
    {"SCI", 0x009A},
    {"CONTROL SEQUENCE INTRODUCER", 0x009B},
    {"CSI", 0x009B},
    {"STRING TERMINATOR", 0x009C},
    {"ST", 0x009C},
    {"OPERATING SYSTEM COMMAND", 0x009D},
    {"OSC", 0x009D},
    {"PRIVACY MESSAGE", 0x009E},
    {"PM", 0x009E},
    {"APPLICATION PROGRAM COMMAND", 0x009F},
    {"APC", 0x009F},
    {"NBSP", 0x00A0},
    {"SHY", 0x00AD},
    {"CGJ", 0x034F},
    {"ALM", 0x061C},
    {"FVS1", 0x180B},
    {"FVS2", 0x180C},
    {"FVS3", 0x180D},
    {"MVS", 0x180E},
    {"ZWSP", 0x200B},
    {"ZWNJ", 0x200C},
    {"ZWJ", 0x200D},
    {"LRM", 0x200E},
    {"RLM", 0x200F},
    {"LRE", 0x202A},
    {"RLE", 0x202B},
    {"PDF", 0x202C},
    {"LRO", 0x202D},
    {"RLO", 0x202E},
    {"NNBSP", 0x202F},
    {"MMSP", 0x205F},
    {"WJ", 0x2060},
    {"LRI", 0x2066},
    {"RLI", 0x2067},
    {"FSI", 0x2068},
    {"PDI", 0x2069},
    {"BYTE ORDER MARK", 0xFEFF},
    {"BOM", 0xFEFF},
    {"ZWNBSP", 0xFEFF},
    {"EM", 0x0019},
    {"FVS4", 0x180F},
};

// Returns 0 to 15, or -1 for a character that is not a hex digit. The escape decoder relies on the
// negative value to detect truncated escapes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Both ranges are inclusive. The name lookup uses this to refuse these characters even when ICU
// resolves a name to one of them.
bool is_tangut_ideograph(char32_t c) {
  return (c >= 0x17000 && c <= 0x187F7) || (c >= 0x18D00 && c <= 0x18D08);
}

// The code point named by `name` as `\N{name}` resolves it: character
// names and formal aliases, case-insensitively, except that the algorithmic
// names of Hangul syllables and CJK unified ideographs must be upper case;
// named sequences are not accepted. Returns -1 when unknown.
int32_t lookup_character_name(std::string_view name) {
  // The length cap bounds the copy and the ICU searches below. An empty name is refused here as
  // well, although the escape decoder already rejects `\N{}` itself.
  if (name.empty() || name.size() > 256) return -1;
  // The copy serves two purposes: it folds case for the lookups, and it gives ICU the
  // null-terminated string that a string_view does not guarantee. The untouched `name` is kept for
  // the checks that are case-sensitive.
  std::string upper(name);
  for (char& c : upper) {
    // Refusing non-ASCII bytes here lets the case folding below work byte by byte.
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  constexpr std::string_view kCjk = "CJK UNIFIED IDEOGRAPH-";
  constexpr std::string_view kHangul = "HANGUL SYLLABLE ";
  if (starts_with(upper, kCjk)) {
    // `upper` matched the prefix in any case; testing `name` as well tells whether it was really
    // typed in upper case. A lower-case spelling ends here rather than falling through to the
    // general lookup.
    if (!starts_with(name, kCjk)) return -1;
    std::string_view digits = name.substr(kCjk.size());
    // The length test also keeps `v` small: five hex digits give at most 0xFFFFF, so the
    // accumulation cannot overflow.
    if (digits.size() != 4 && digits.size() != 5) return -1;
    char32_t v = 0;
    for (char d : digits) {
      if (!((d >= '0' && d <= '9') || (d >= 'A' && d <= 'F'))) return -1;
      v = v * 16 + static_cast<char32_t>(hex_value(d));
    }
    char canonical[64];
    UErrorCode status = U_ZERO_ERROR;
    // The digits alone prove nothing, so the code point is turned back into its name, which must
    // carry the same prefix. For example 4E00 passes, while 0041 gives LATIN CAPITAL LETTER A and
    // is refused.
    int32_t len = u_charName(static_cast<UChar32>(v), U_UNICODE_CHAR_NAME, canonical,
                             sizeof canonical, &status);
    if (U_FAILURE(status) || len <= 0) return -1;
    if (!starts_with(std::string_view(canonical, static_cast<size_t>(len)), kCjk)) return -1;
    return static_cast<int32_t>(v);
  }
  // Rejects a prefix typed in lower or mixed case before ICU is asked. The rest of a syllable name
  // is compared after the lookup, once the code point is known.
  if (starts_with(upper, kHangul) && !starts_with(name, kHangul)) return -1;
  UErrorCode status = U_ZERO_ERROR;
  UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, upper.c_str(), &status);
  if (U_SUCCESS(status) && c >= 0) {
    if (c >= 0xAC00 && c <= 0xD7A3) {
      // Hangul syllable names are matched exactly (upper case).
      char canonical[64];
      UErrorCode s2 = U_ZERO_ERROR;
      int32_t len = u_charName(c, U_UNICODE_CHAR_NAME, canonical, sizeof canonical, &s2);
      // The search used the upper-cased copy, so the case of the tail has to be compared
      // separately: `HANGUL SYLLABLE GA` is accepted and `HANGUL SYLLABLE ga` is not.
      if (U_FAILURE(s2) || std::string_view(canonical, static_cast<size_t>(len)) != name) return -1;
    }
    if (is_tangut_ideograph(static_cast<char32_t>(c))) return -1;
    if (c >= 0x3400) {
      // Other spellings of CJK unified ideographs are not names.
      char canonical[64];
      UErrorCode s2 = U_ZERO_ERROR;
      int32_t len = u_charName(c, U_UNICODE_CHAR_NAME, canonical, sizeof canonical, &s2);
      // Only a name that was read successfully can cause a refusal here. If ICU fails, or the name
      // does not fit the buffer, the character is accepted, unlike in the Hangul check above.
      if (U_SUCCESS(s2) && len > 0 &&
          starts_with(std::string_view(canonical, static_cast<size_t>(len)), kCjk))
        return -1;
    }
    return c;
  }
  // ICU functions return at once when handed a failed status, so the failure of the previous
  // search must be cleared before the alias search.
  status = U_ZERO_ERROR;
  c = u_charFromName(U_CHAR_NAME_ALIAS, upper.c_str(), &status);
  if (U_SUCCESS(status) && c >= 0) return c;
  for (const NameAlias& a : kNameAliases) {
    if (upper == a.name) return static_cast<int32_t>(a.code);
  }
  // Three to five characters means one to three digits, so `n` stays below 1000 and cannot
  // overflow. A leading zero is refused, so VS01 is not another spelling of VS1.
  if (starts_with(upper, "VS") && upper.size() >= 3 && upper.size() <= 5 && upper[2] != '0') {
    int n = 0;
    for (size_t i = 2; i < upper.size(); ++i) {
      if (upper[i] < '0' || upper[i] > '9') return -1;
      n = n * 10 + (upper[i] - '0');
    }
    // The selectors lie in two separate blocks: VS1 to VS16 map to U+FE00 to U+FE0F, and VS17 to
    // VS256 map to U+E0100 to U+E01EF. VS0 is already excluded and VS257 upwards falls through to
    // -1.
    if (n >= 1 && n <= 16) return 0xFE00 + n - 1;
    if (n >= 17 && n <= 256) return 0xE0100 + n - 17;
  }
  return -1;
}

// Decodes one piece of literal text by appending to the caller's string. It holds references, so
// the string and the error must outlive it. It does not clear `out`, which the callers do first,
// and after a failure `out` keeps whatever was decoded before the error.
struct Decoder {
  std::string& out;
  LiteralError& error;
  uint32_t base;  // source offset of the decoded text's first byte

  // Takes a position within the decoded text and reports it as a source offset. It returns false
  // so that a decoding step can record the error and leave in a single return statement.
  bool fail(const char* message, size_t at) {
    error.message = message;
    error.offset = base + static_cast<uint32_t>(at);
    return false;
  }

  // Appends the line ending at s[i] as LF; returns its length (0 if none).
  static size_t line_end(std::string_view s, size_t i) {
    // This only measures the ending and writes nothing: the caller adds the LF, or adds nothing
    // for a line continuation. `i` must be a valid index, since s[i] is read unchecked.
    if (s[i] == '\n') return 1;
    if (s[i] == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    return 0;
  }

  // Raw text: only line endings change.
  bool raw(std::string_view s, bool bytes, bool undouble) {
    // The result is never longer than the input, because CRLF and doubled braces shrink and other
    // bytes are copied one for one, so this single reservation is enough.
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '\r') {
        out += '\n';
        // Skips the LF of a CRLF pair, which would otherwise come out as a second newline.
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else if (undouble && (c == '{' || c == '}') && i + 1 < s.size() && s[i + 1] == s[i]) {
        // Writes one brace and steps over its twin, so `{{{{` gives `{{`. A brace without a twin
        // takes the ordinary branch and is copied as it is.
        out += s[i];
        ++i;
      } else {
        if (bytes && c >= 0x80) return fail("bytes can only contain ASCII literal characters", i);
        out += s[i];
      }
    }
    return true;
  }

  // Text with escape sequences. `undouble` turns `{{` and `}}` into single
  // braces (f-string literal pieces).
  bool escaped(std::string_view s, bool bytes, bool undouble) {
    out.reserve(out.size() + s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
      // Plain run.
      size_t j = i;
      // Collects the longest stretch that needs no translation and appends it in one go. A bare LF
      // does not stop the run because it is already in its final form.
      while (j < n) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c == '\\' || c == '\r' || (undouble && (c == '{' || c == '}'))) break;
        if (bytes && c >= 0x80) return fail("bytes can only contain ASCII literal characters", j);
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      if (i >= n) break;
      char c = s[i];
      if (c == '\r') {
        out += '\n';
        i += line_end(s, i);
        continue;
      }
      // Only reached with `undouble` set, as the run above does not stop at braces otherwise. A
      // pair is consumed whole, while a lone brace is copied and advances by one.
      if (c == '{' || c == '}') {
        out += c;
        i += (i + 1 < n && s[i + 1] == c) ? 2 : 1;
        continue;
      }
      // Backslash.
      const size_t esc = i;
      // Tested before s[i + 1] is read below, so the lookahead stays within the text.
      if (i + 1 >= n) {
        // A trailing backslash (an f-string piece before a brace) stays.
        out += '\\';
        ++i;
        continue;
      }
      char d = s[i + 1];
      // `len` is 0 for any character that does not end a line, which sends control on to the
      // switch. For a backslash followed by CRLF it is 2, so three bytes are consumed and nothing
      // is written.
      if (size_t len = (d == '\n' || d == '\r') ? line_end(s, i + 1) : 0) {
        i += 1 + len;  // line continuation
        continue;
      }
      // From here `i` points just past the escape letter, where the cases read their digits or
      // name. `esc` still marks the backslash, which is the position the errors report.
      i += 2;
      switch (d) {
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
          unsigned v = static_cast<unsigned>(d - '0');
          // Takes at most two more digits after the first, so `\1234` is octal 123, the letter S,
          // followed by a plain 4. An octal escape may be shorter, and it stops at the first
          // character that is not an octal digit.
          for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k, ++i)
            v = v * 8 + static_cast<unsigned>(s[i] - '0');
          // Three octal digits reach 511, which does not fit a byte. For bytes the low eight bits
          // are kept, so `\777` becomes 0xFF, whereas text gets the code point U+01FF.
          if (bytes)
            out += static_cast<char>(v & 0xFF);
          else
            append_utf8(out, v);
          break;
        }
        case 'x': {
          // Positions past the end count as bad digits, so a truncated escape and a malformed one
          // take the same error path.
          int h1 = i < n ? hex_value(s[i]) : -1;
          int h2 = i + 1 < n ? hex_value(s[i + 1]) : -1;
          if (h1 < 0 || h2 < 0)
            return fail(bytes ? "invalid \\x escape" : "truncated \\xXX escape", esc);
          unsigned v = static_cast<unsigned>(h1 * 16 + h2);
          i += 2;
          // The same value is stored differently: `\xe9` is the single byte 0xE9 in bytes, but in
          // text it is the code point U+00E9 encoded as UTF-8.
          if (bytes)
            out += static_cast<char>(v);
          else
            append_utf8(out, v);
          break;
        }
        case 'u':
        case 'U': {
          // Bytes literals have no Unicode escapes, so the backslash and letter are kept and the
          // digits after them are read as ordinary text by the next run.
          if (bytes) {
            out += '\\';
            out += d;
            break;
          }
          const int digits = d == 'u' ? 4 : 8;
          uint32_t v = 0;
          // Unlike the octal form, every digit is required. Eight hex digits fill `v` exactly, so
          // the shift by 16 cannot overflow 32 bits.
          for (int k = 0; k < digits; ++k) {
            int h = i < n ? hex_value(s[i]) : -1;
            if (h < 0)
              return fail(d == 'u' ? "truncated \\uXXXX escape" : "truncated \\UXXXXXXXX escape",
                          esc);
            v = v * 16 + static_cast<uint32_t>(h);
            ++i;
          }
          // Only the eight-digit form can exceed this limit, since four digits end at 0xFFFF.
          // Surrogate values are not filtered here and go on to append_utf8.
          if (v > 0x10FFFF) return fail("illegal Unicode character", esc);
          append_utf8(out, v);
          break;
        }
        case 'N': {
          if (bytes) {
            out += "\\N";
            break;
          }
          if (i >= n || s[i] != '{') return fail("malformed \\N character escape", esc);
          // The braces around the name are consumed here, before the brace handling at the top of
          // the loop can see them, so they are not treated as f-string braces.
          size_t close = s.find('}', i + 1);
          if (close == std::string_view::npos || close == i + 1)
            return fail("malformed \\N character escape", esc);
          int32_t v = lookup_character_name(s.substr(i + 1, close - i - 1));
          if (v < 0) return fail("unknown Unicode character name", esc);
          append_utf8(out, static_cast<char32_t>(v));
          i = close + 1;
          break;
        }
        default:
          // Not an escape: the backslash stays; the character is read
          // again as ordinary text.
          out += '\\';
          // Going back to the character after the backslash lets the normal checks apply to it: in
          // an f-string piece a brace is still undoubled, and in bytes a non-ASCII character is
          // still refused. `\d` comes out as both characters.
          i = esc + 1;
          break;
      }
    }
    return true;
  }
};

}  // namespace

// Collects flags up to the first character that is not a prefix letter, normally the opening
// quote. Order and case do not matter, and combinations are not validated here.
StringPrefix read_string_prefix(std::string_view token_text) {
  StringPrefix p;
  for (char c : token_text) {
    switch (c) {
      case 'r':
      case 'R':
        p.raw = true;
        break;
      case 'b':
      case 'B':
        p.bytes = true;
        break;
      case 'f':
      case 'F':
        p.fstring = true;
        break;
      case 'u':
      case 'U':
        p.u = true;
        break;
      default:
        return p;
    }
  }
  return p;
}

// Splits the token into prefix, quotes and body, then decodes the body. The token must include its
// closing quotes, which are removed by count. `prefix` is filled in even when decoding fails.
bool decode_string_token(std::string_view token_text, uint32_t offset, StringPrefix& prefix,
                         std::string& out, LiteralError& error) {
  prefix = read_string_prefix(token_text);
  size_t q = 0;
  while (q < token_text.size() && token_text[q] != '\'' && token_text[q] != '"') ++q;
  const size_t rest = token_text.size() - q;
  size_t quote_size = 1;
  // Six characters are the least a triple-quoted literal can have. The length test keeps the two
  // lookaheads in range and makes `''` an empty single-quoted string rather than the start of a
  // triple quote.
  if (rest >= 6 && token_text[q + 1] == token_text[q] && token_text[q + 2] == token_text[q])
    quote_size = 3;
  out.clear();
  // Without this check the subtraction below would wrap around for a token with no quote or with
  // only an opening one.
  if (rest < 2 * quote_size) {
    error.message = "malformed string literal";
    error.offset = offset;
    return false;
  }
  std::string_view body = token_text.substr(q + quote_size, rest - 2 * quote_size);
  // The base skips prefix and opening quotes so that errors point into the source: for `rb"..."`
  // at offset 10 the body starts at 13.
  Decoder dec{out, error, offset + static_cast<uint32_t>(q + quote_size)};
  if (prefix.raw) return dec.raw(body, prefix.bytes, false);
  return dec.escaped(body, prefix.bytes, false);
}

// The piece comes without prefix or quotes, so `offset` is already the position of its first byte.
// Braces are undoubled in both modes, and the bytes rules are switched off.
bool decode_fstring_middle(std::string_view piece, bool raw, uint32_t offset, std::string& out,
                           LiteralError& error) {
  out.clear();
  Decoder dec{out, error, offset};
  if (raw) return dec.raw(piece, false, true);
  return dec.escaped(piece, false, true);
}

namespace {

// Succeeds only if the whole text is consumed. Values beyond the range of double are not errors:
// they become infinity or zero.
bool read_double(std::string_view digits, double& value) {
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves `value` unset, so the
  // direction has to be worked out from the text.
  if (ec == std::errc::result_out_of_range) {
    // Too large (inf) or too small (0.0): decide from the decimal exponent
    // of the first significant digit.
    long exp10 = 0;
    size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view ex = digits.substr(e + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
      for (char c : ex) {
        exp10 = exp10 * 10 + (c - '0');
        // Stops long before `long` can overflow, even where it has 32 bits. An exponent this large
        // already outweighs any mantissa of realistic length.
        if (exp10 > 100000000) break;
      }
      if (neg) exp10 = -exp10;
    }
    std::string_view mant = digits.substr(0, e == std::string_view::npos ? digits.size() : e);
    size_t dot = mant.find('.');
    size_t int_len = dot == std::string_view::npos ? mant.size() : dot;
    size_t first_nz = mant.find_first_of("123456789");
    long pos;  // decimal exponent of the first significant digit, plus one
    if (first_nz == std::string_view::npos) {
      value = 0.0;
      return true;
    }
    // Locates the first nonzero digit relative to the decimal point: `123` gives 3, and `0.001`
    // gives -2 because two zeros follow the point.
    if (first_nz < int_len)
      pos = static_cast<long>(int_len - first_nz);
    else
      pos = -static_cast<long>(first_nz - int_len - 1);
    // The number is known to be out of range, so the sign of the combined exponent is enough.
    // `1e400` gives 1 + 400, hence infinity; `0.001e-400` gives -2 - 400, hence zero.
    value = (pos + exp10 > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    return true;
  }
  return ec == std::errc() && ptr == last;
}

}  // namespace

// The forms are tried in an order that matters: imaginary suffix, base prefix, float, then decimal
// integer. Each failure is reported at the start of the token and returns before `out` is written.
bool decode_number_token(std::string_view token_text, uint32_t offset, ConstantValue& out,
                         LiteralError& error) {
  std::string t;
  t.reserve(token_text.size());
  // Digit separators are dropped up front, so `1_000` is read as 1000 and the later digit count
  // ignores them. Their placement is not checked here.
  for (char c : token_text)
    if (c != '_') t += c;
  auto fail = [&](std::string message) {
    error.message = std::move(message);
    error.offset = offset;
    return false;
  };
  if (t.empty()) return fail("invalid number literal");
  const char last = t.back();
  // Tested before the float form because an imaginary literal may contain a point or exponent, as
  // in `1.5e3j`. It cannot catch a based integer, since j is not a digit in any of those bases.
  if (last == 'j' || last == 'J') {
    double v = 0.0;
    if (!read_double(std::string_view(t).substr(0, t.size() - 1), v))
      return fail("invalid imaginary literal");
    out.kind = ConstantKind::Complex;
    out.real = 0.0;
    out.imag = v;
    return true;
  }
  // Must come before the search for a point or exponent, or the E in `0x1E` would make it a float.
  if (t.size() >= 2 && t[0] == '0' &&
      (t[1] == 'x' || t[1] == 'X' || t[1] == 'o' || t[1] == 'O' || t[1] == 'b' || t[1] == 'B')) {
    const char base = static_cast<char>(t[1] | 0x20);
    std::string_view digits = std::string_view(t).substr(2);
    std::string hex;
    if (base == 'x') {
      hex.reserve(digits.size());
      for (char c : digits) hex += (c >= 'A' && c <= 'F') ? static_cast<char>(c | 0x20) : c;
    } else {
      // Regroup the bits of the octal or binary digits into hex digits,
      // from the least significant end.
      const int bits = base == 'o' ? 3 : 1;
      hex.reserve(digits.size() * bits / 4 + 2);
      unsigned acc = 0;
      int have = 0;
      for (size_t k = digits.size(); k-- > 0;) {
        // At most three bits are left over from the previous round, so `acc` never holds more than
        // six. For `0o17`, the 7 gives 7, then the 1 adds 8; the loop emits f and two zero bits
        // remain.
        acc |= static_cast<unsigned>(digits[k] - '0') << have;
        have += bits;
        while (have >= 4) {
          hex += "0123456789abcdef"[acc & 0xF];
          acc >>= 4;
          have -= 4;
        }
      }
      // Flushes the leftover high bits as a last digit, which may be zero. `0o17` yields f and 0,
      // reversed to `0f`, and the zero is stripped below.
      if (have > 0) hex += "0123456789abcdef"[acc & 0xF];
      std::string reversed(hex.rbegin(), hex.rend());
      hex = std::move(reversed);
    }
    // Leading zeros are removed so that equal values have equal text, with a single 0 kept when
    // nothing else is left.
    size_t nz = hex.find_first_not_of('0');
    out.kind = ConstantKind::Int;
    out.int_hex = true;
    out.int_negative = false;
    out.text.assign(nz == std::string::npos ? std::string_view("0")
                                            : std::string_view(hex).substr(nz));
    return true;
  }
  if (t.find_first_of(".eE") != std::string::npos) {
    double v = 0.0;
    if (!read_double(t, v)) return fail("invalid decimal literal");
    out.kind = ConstantKind::Float;
    out.real = v;
    return true;
  }
  // `007` becomes `7` and `000` becomes `0`. Stripping first also means that leading zeros do not
  // count towards the digit limit below.
  size_t nz = t.find_first_not_of('0');
  std::string_view digits =
      nz == std::string::npos ? std::string_view("0") : std::string_view(t).substr(nz);
  // The limit applies to decimal integers only, as the hex, octal and binary forms have already
  // returned. Exactly 4300 digits are still accepted.
  if (digits.size() > 4300)
    return fail("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                std::to_string(digits.size()) +
                " digits; use sys.set_int_max_str_digits() to increase the limit - Consider "
                "hexadecimal for huge integer literals to avoid decimal conversion limits.");
  // The value stays as digit text instead of a machine integer, so its size is not bound by any
  // integer type. `int_hex` tells the reader which base the text is in.
  out.kind = ConstantKind::Int;
  out.int_hex = false;
  out.int_negative = false;
  out.text.assign(digits);
  return true;
}

}  // namespace pyparse
