// Tokenizer for Python 3.12 source.
//
// One pass over the bytes, with the line structure (NEWLINE, INDENT,
// DEDENT), bracket nesting and the f-string modes of PEP 701 tracked as the
// interpreter's own tokenizer tracks them, so that exactly the same sources
// are accepted. Errors carry a description and the byte offset they refer to.
//
// FStringMiddle pieces:
//  * in the literal part of an f-string (outside any replacement field) one
//    piece covers a whole maximal run of literal text between FStringStart,
//    the `}` closing a field, the `{` opening a field and FStringEnd; doubled
//    braces `{{`/`}}` stay in the piece (both characters). Such pieces are
//    never empty. In a non-raw f-string, line continuations that end the
//    run after a `{{`, `}}` or `\N{...}`, or that make up the whole run, are
//    left out (the interpreter drops them: its range for the literal ends
//    before them).
//  * in a format spec the pieces are split as the interpreter splits them,
//    and may be empty: a piece ends before a `{` opening a nested field
//    (except when that `{` directly follows the `:` or the `}` of a previous
//    nested field and is not doubled), before the `}` ending the format spec, after
//    the `}` of a `\N{...}` escape, and before a line end of a single-quoted
//    f-string.
// [start, end) of a piece is exactly its source text, which Token::text
// holds.

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pyparse/parser.h"
#include "pyparse/unicode_text.h"
#include "pyparse/tokens.h"

namespace pyparse {
namespace {

// Character classes of ASCII bytes (bytes >= 0x80 count as identifier
// characters, as in the interpreter's tokenizer).
enum : uint8_t {
  kIdStart = 1,
  kIdChar = 2,
  kDigit = 4,
  kHex = 8,
  kPrefix = 16,
  kStringStop = 32,  // quotes, backslash and line ends end a plain run in a string
};

constexpr auto make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80)
      v |= kIdStart | kIdChar;
    if (c >= '0' && c <= '9') v |= kIdChar | kDigit | kHex;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kHex;
    if (c == 'b' || c == 'B' || c == 'r' || c == 'R' || c == 'u' || c == 'U' || c == 'f' ||
        c == 'F')
      v |= kPrefix;
    if (c == '\'' || c == '"' || c == '\\' || c == '\n' || c == '\r') v |= kStringStop;
    t[c] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClass = make_classes();

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return c >= 0 && (kClass[c] & kHex); }
inline bool is_id_char(int c) { return c >= 0 && (kClass[c] & kIdChar); }
inline bool is_id_start(int c) { return c >= 0 && (kClass[c] & kIdStart); }

// Decodes the (already validated) UTF-8 sequence at `p`.
inline char32_t decode_utf8(const unsigned char* p, uint32_t& len) {
  unsigned char c = p[0];
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return ((c & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    return ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  len = 4;
  return ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

// Checks that the source is well-formed UTF-8 without NUL bytes. Returns the
// offset of the first fault, or npos; `nul` tells which fault it is.
uint32_t find_encoding_fault(const unsigned char* s, uint32_t n, bool& nul) {
  uint32_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // High bit set in any byte, or any zero byte.
      if ((w & 0x8080808080808080ull) != 0 ||
          ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0)
        break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c == 0) {
      nul = true;
      return i;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    uint32_t need;
    char32_t min;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      min = 0x80;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      min = 0x800;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      min = 0x10000;
      cp = c & 0x07;
    } else {
      nul = false;
      return i;
    }
    if (n - i <= need) {
      nul = false;
      return i;
    }
    for (uint32_t k = 1; k <= need; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) {
        nul = false;
        return i;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      nul = false;
      return i;
    }
    i += need + 1;
  }
  return std::numeric_limits<uint32_t>::max();
}

std::string invalid_character_message(char32_t c, const unsigned char* bytes, uint32_t len) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
  if (is_printable(c)) {
    std::string m = "invalid character '";
    m.append(reinterpret_cast<const char*>(bytes), len);
    m += "' (";
    m += hex;
    m += ")";
    return m;
  }
  return std::string("invalid non-printable character ") + hex;
}

// NFKC form of a UTF-8 identifier. Returns false when ICU fails.
bool nfkc_utf8(std::string_view in, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return false;
  std::u16string src(in.size() + 1, u'\0');
  int32_t src_len = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(src.data()), static_cast<int32_t>(src.size()), &src_len,
                in.data(), static_cast<int32_t>(in.size()), &status);
  if (U_FAILURE(status)) return false;
  std::u16string dst(static_cast<size_t>(src_len) * 4 + 16, u'\0');
  int32_t dst_len = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(src.data()), src_len,
                                     reinterpret_cast<UChar*>(dst.data()),
                                     static_cast<int32_t>(dst.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    dst.assign(static_cast<size_t>(dst_len) + 1, u'\0');
    dst_len = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(src.data()), src_len,
                               reinterpret_cast<UChar*>(dst.data()),
                               static_cast<int32_t>(dst.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  out.assign(static_cast<size_t>(dst_len) * 3 + 4, '\0');
  int32_t out_len = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len,
              reinterpret_cast<const UChar*>(dst.data()), dst_len, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(out_len));
  return true;
}

constexpr int kTabSize = 8;
// Nested f-strings allowed at once (the interpreter's limit).
constexpr size_t kMaxFStringNesting = 149;
// Replacement fields nested inside format specs (the interpreter's limit).
constexpr int kMaxFieldNesting = 3;

struct FString {
  char quote;
  uint8_t quote_size;
  bool raw;
  bool literal_mode;  // scanning literal text (else tokens of a field)
  uint32_t start;     // offset of the prefix
  int bracket_depth;  // brackets opened inside this f-string's fields
  int field_depth;    // replacement fields open (nested through format specs)
};

struct Bracket {
  char ch;
  uint32_t offset;
  uint32_t line;
};

class Lexer {
 public:
  Lexer(std::string_view source, TokenizeResult& result)
      : s_(reinterpret_cast<const unsigned char*>(source.data())),
        n_(static_cast<uint32_t>(source.size())),
        r_(result),
        toks_(result.tokens) {}

  bool run();

 private:
  int at(uint32_t i) const { return i < n_ ? s_[i] : -1; }
  // Length of the line ending at `i` (LF, CRLF or lone CR), 0 if none.
  uint32_t eol_len(uint32_t i) const {
    if (i >= n_) return 0;
    if (s_[i] == '\n') return 1;
    if (s_[i] == '\r') return (i + 1 < n_ && s_[i + 1] == '\n') ? 2 : 1;
    return 0;
  }
  bool fail(std::string message, uint32_t offset) {
    r_.error.message = std::move(message);
    r_.error.offset = offset;
    return false;
  }
  void emit(TokenKind kind, uint32_t start, uint32_t end, OpKind op = OpKind::None) {
    Token t;
    t.kind = kind;
    t.op = op;
    t.start = start;
    t.end = end;
    toks_.push_back(t);
    if (kind != TokenKind::Newline && kind != TokenKind::Indent && kind != TokenKind::Dedent)
      line_open_ = true;
  }
  std::string_view view(uint32_t start, uint32_t end) const {
    return std::string_view(reinterpret_cast<const char*>(s_) + start, end - start);
  }
  FString* current_fstring() { return fstrings_.empty() ? nullptr : &fstrings_.back(); }
  // Line number that "detected at line N" reports at the end of the source:
  // a final line end starts no further line.
  uint32_t eof_line() const {
    if (line_ > 1 && n_ > 0 && (s_[n_ - 1] == '\n' || s_[n_ - 1] == '\r')) return line_ - 1;
    return line_;
  }

  bool line_start();
  bool continuation();
  void comment(bool blank_line);
  bool name_or_string();
  bool string(uint32_t start, uint32_t quote_pos, bool fstring, bool raw);
  bool fstring_literal();
  bool number();
  bool end_of_number(uint32_t p, const char* kind);
  bool decimal_tail(uint32_t& p);
  bool op();
  bool open_bracket(char c, uint32_t offset);
  bool close_bracket(char c, uint32_t offset);
  bool finish();

  const unsigned char* s_;
  uint32_t n_;
  uint32_t pos_ = 0;
  uint32_t line_ = 1;
  TokenizeResult& r_;
  std::vector<Token>& toks_;
  bool at_bol_ = true;
  bool line_open_ = false;  // tokens since the last NEWLINE
  int indent_ = 0;
  int cols_[kMaxIndentDepth + 1] = {0};
  int alt_cols_[kMaxIndentDepth + 1] = {0};
  std::vector<Bracket> brackets_;
  std::vector<FString> fstrings_;
};

bool Lexer::run() {
  toks_.reserve(n_ / 6 + 16);  // about one token per six bytes in typical code
  for (;;) {
    if (!fstrings_.empty() && fstrings_.back().literal_mode) {
      if (!fstring_literal()) return false;
      continue;
    }
    if (at_bol_) {
      if (!line_start()) return false;
      if (at_bol_) continue;  // a blank line was consumed
    }
    while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\f')) ++pos_;
    if (pos_ >= n_) return finish();
    int c = s_[pos_];
    if (c == '#') {
      comment(false);
      continue;
    }
    if (uint32_t len = eol_len(pos_)) {
      if (brackets_.empty()) {
        emit(TokenKind::Newline, pos_, pos_ + len);
        line_open_ = false;
      }
      pos_ += len;
      ++line_;
      at_bol_ = true;
      continue;
    }
    if (c == '\\') {
      if (!continuation()) return false;
      continue;
    }
    if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
      if (!number()) return false;
      continue;
    }
    if (is_id_start(c)) {
      if (!name_or_string()) return false;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (!string(pos_, pos_, false, false)) return false;
      continue;
    }
    if (!op()) return false;
  }
}

// Indentation of a new physical line that starts a logical line (or a blank
// line, which is skipped whole).
bool Lexer::line_start() {
  int col = 0, alt = 0, cont_col = 0;
  for (;;) {
    int c = at(pos_);
    if (c == ' ') {
      ++col;
      ++alt;
    } else if (c == '\t') {
      col = (col / kTabSize + 1) * kTabSize;
      ++alt;
    } else if (c == '\f') {
      col = alt = 0;
    } else if (c == '\\') {
      // Indentation cannot be split over lines: the first continuation
      // decides the column.
      cont_col = cont_col ? cont_col : col;
      if (!continuation()) return false;
      continue;
    } else {
      break;
    }
    ++pos_;
  }
  int c = at(pos_);
  if (c == '#' || c == '\n' || c == '\r') {
    if (c == '#') comment(true);
    if (uint32_t len = eol_len(pos_)) {
      pos_ += len;
      ++line_;
      return true;  // still at the beginning of a line
    }
    at_bol_ = false;  // end of the source
    return true;
  }
  at_bol_ = false;
  if (c < 0 || !brackets_.empty()) return true;
  if (cont_col) col = alt = cont_col;
  const uint32_t here = pos_;
  if (col == cols_[indent_]) {
    if (alt != alt_cols_[indent_])
      return fail("inconsistent use of tabs and spaces in indentation", here);
  } else if (col > cols_[indent_]) {
    if (indent_ + 1 >= kMaxIndentDepth) return fail("too many levels of indentation", here);
    if (alt <= alt_cols_[indent_])
      return fail("inconsistent use of tabs and spaces in indentation", here);
    ++indent_;
    cols_[indent_] = col;
    alt_cols_[indent_] = alt;
    emit(TokenKind::Indent, here, here);
  } else {
    while (indent_ > 0 && col < cols_[indent_]) {
      --indent_;
      emit(TokenKind::Dedent, here, here);
    }
    if (col != cols_[indent_])
      return fail("unindent does not match any outer indentation level", here);
    if (alt != alt_cols_[indent_])
      return fail("inconsistent use of tabs and spaces in indentation", here);
  }
  return true;
}

// A backslash at pos_ joining the next physical line.
bool Lexer::continuation() {
  uint32_t len = eol_len(pos_ + 1);
  if (len == 0) return fail("unexpected character after line continuation character", pos_);
  pos_ += 1 + len;
  ++line_;
  if (pos_ >= n_) return fail("unexpected EOF while parsing", pos_);
  return true;
}

// Skips a comment; records `# type: ignore...` comments.
void Lexer::comment(bool blank_line) {
  const uint32_t start = pos_;
  uint32_t end = start;
  while (end < n_ && s_[end] != '\n' && s_[end] != '\r') ++end;
  pos_ = end;
  // '#', blanks, "type:", blanks, "ignore", then nothing or a character
  // that is neither ASCII alphanumeric nor non-ASCII.
  uint32_t p = start + 1;
  while (p < end && (s_[p] == ' ' || s_[p] == '\t')) ++p;
  if (end - p < 5 || std::memcmp(s_ + p, "type:", 5) != 0) return;
  p += 5;
  while (p < end && (s_[p] == ' ' || s_[p] == '\t')) ++p;
  if (end - p < 6 || std::memcmp(s_ + p, "ignore", 6) != 0) return;
  p += 6;
  if (p < end) {
    unsigned char c = s_[p];
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      return;
  }
  TypeIgnoreComment& t = r_.type_ignores.emplace_back();
  t.lineno = line_;
  t.tag.assign(view(p, end));
  // A type-ignore comment alone on its line takes the line end with it.
  if (blank_line) t.tag += '\n';
}

bool Lexer::name_or_string() {
  const uint32_t start = pos_;
  // String prefixes: b, r, u, f and the pairs of b or f with r, any case.
  if (kClass[s_[start]] & kPrefix) {
    bool b = false, r = false, u = false, f = false;
    uint32_t p = start;
    for (;;) {
      int c = at(p);
      if (!b && !u && !f && (c == 'b' || c == 'B')) {
        b = true;
      } else if (!b && !u && !r && !f && (c == 'u' || c == 'U')) {
        u = true;
      } else if (!r && !u && (c == 'r' || c == 'R')) {
        r = true;
      } else if (!f && !b && !u && (c == 'f' || c == 'F')) {
        f = true;
      } else {
        break;
      }
      ++p;
      int q = at(p);
      if (q == '"' || q == '\'') return string(start, p, f, r);
    }
  }
  uint32_t p = start + 1;
  bool non_ascii = s_[start] >= 0x80;
  while (p < n_) {
    const unsigned char c = s_[p];
    if (!(kClass[c] & kIdChar)) break;
    non_ascii |= c >= 0x80;
    ++p;
  }
  pos_ = p;
  emit(TokenKind::Name, start, p);
  if (!non_ascii) {
    toks_.back().text = view(start, p);
    return true;
  }
  // Every character must be XID_Start ('_' allowed) first, XID_Continue after.
  for (uint32_t q = start; q < p;) {
    uint32_t len;
    char32_t c = decode_utf8(s_ + q, len);
    bool ok;
    if (c < 0x80)
      ok = true;  // ASCII letters, digits and '_' (never a digit first)
    else if (q == start)
      ok = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
    else
      ok = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
    if (!ok) return fail(invalid_character_message(c, s_ + q, len), q);
    q += len;
  }
  std::string normalized;
  if (!nfkc_utf8(view(start, p), normalized)) return fail("invalid identifier", start);
  if (normalized == view(start, p)) {
    toks_.back().text = view(start, p);
  } else {
    r_.owned_text.push_back(std::make_unique<std::string>(std::move(normalized)));
    toks_.back().text = *r_.owned_text.back();
  }
  return true;
}

// A string literal (or the start of an f-string) whose prefix begins at
// `start` and whose quote is at `quote_pos`.
bool Lexer::string(uint32_t start, uint32_t quote_pos, bool fstring, bool raw) {
  const char quote = static_cast<char>(s_[quote_pos]);
  uint32_t size = (at(quote_pos + 1) == quote && at(quote_pos + 2) == quote) ? 3 : 1;
  uint32_t p = quote_pos + size;
  if (fstring) {
    if (fstrings_.size() >= kMaxFStringNesting) return fail("too many nested f-strings", start);
    emit(TokenKind::FStringStart, start, p);
    fstrings_.push_back(FString{quote, static_cast<uint8_t>(size), raw, true, start, 0, 0});
    pos_ = p;
    return true;
  }
  uint32_t closing = 0;
  for (;;) {
    // Skip ordinary bytes quickly.
    uint32_t q = p;
    while (q < n_ && !(kClass[s_[q]] & kStringStop)) ++q;
    if (q != p) {
      closing = 0;
      p = q;
    }
    if (p >= n_) break;
    unsigned char c = s_[p];
    if (c == static_cast<unsigned char>(quote)) {
      ++p;
      if (++closing == size) {
        emit(TokenKind::String, start, p);
        pos_ = p;
        return true;
      }
      continue;
    }
    closing = 0;
    if (c == '\\') {
      ++p;
      if (uint32_t len = eol_len(p)) {
        p += len;
        ++line_;
      } else if (p < n_) {
        ++p;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (size == 1) break;
      p += eol_len(p);
      ++line_;
      continue;
    }
    ++p;
  }
  // Unterminated. Inside an f-string field, a string opened with the
  // f-string's own quotes means the field lacks its '}'.
  if (const FString* f = current_fstring()) {
    if (f->quote == quote && f->quote_size == size) return fail("f-string: expecting '}'", start);
  }
  if (size == 3)
    return fail("unterminated triple-quoted string literal (detected at line " +
                    std::to_string(eof_line()) + ")",
                start);
  return fail("unterminated string literal (detected at line " + std::to_string(line_) + ")",
              start);
}

// Literal text of the innermost f-string, up to a field, the end of a format
// format spec or the closing quotes.
bool Lexer::fstring_literal() {
  FString& f = fstrings_.back();
  const bool in_spec = f.field_depth > 0;
  const unsigned char quote = static_cast<unsigned char>(f.quote);
  const uint32_t start = pos_;
  // Closing quotes.
  if (at(pos_) == quote &&
      (f.quote_size == 1 || (at(pos_ + 1) == quote && at(pos_ + 2) == quote))) {
    if (in_spec) return fail("f-string: expecting '}'", pos_);
    emit(TokenKind::FStringEnd, pos_, pos_ + f.quote_size);
    pos_ += f.quote_size;
    fstrings_.pop_back();
    return true;
  }
  auto open_field = [&](uint32_t at_brace) {
    if (f.field_depth + 1 > kMaxFieldNesting)
      return fail("f-string: expressions nested too deeply", at_brace);
    ++f.field_depth;
    f.literal_mode = false;
    pos_ = at_brace;
    return true;
  };
  // A field right here, without a literal piece before it.
  if (at(pos_) == '{' && at(pos_ + 1) != '{') return open_field(pos_);

  // Where the interpreter would start a new piece of the literal part:
  // after `{{`, `}}` and a `\N{...}` escape. When only line continuations
  // follow the last such point (or make up the whole run), the interpreter's
  // last piece decodes to nothing and is dropped, so the literal's range
  // ends at that point (or there is no piece at all).
  uint32_t split = 0;
  auto piece = [&](uint32_t end) {
    if (!in_spec && !f.raw) {
      const uint32_t from = split > start ? split : start;
      uint32_t i = from;
      while (i + 1 < end && s_[i] == '\\') {
        uint32_t len = eol_len(i + 1);
        if (len == 0) break;
        i += 1 + len;
      }
      if (i == end) end = from;
    }
    if (end > start || in_spec) {
      emit(TokenKind::FStringMiddle, start, end);
      toks_.back().text = view(start, end);
    }
  };
  uint32_t p = pos_;
  uint32_t closing = 0;
  bool named_escape = false;  // inside `\N{...}`
  for (;;) {
    if (p >= n_) break;
    unsigned char c = s_[p];
    if (c == quote) {
      ++p;
      if (++closing == f.quote_size) {
        p -= f.quote_size;
        if (in_spec) return fail("f-string: expecting '}'", p);
        piece(p);
        pos_ = p;
        return true;
      }
      continue;
    }
    closing = 0;
    if (c == '\n' || c == '\r') {
      if (f.quote_size == 1) {
        if (!in_spec) break;
        // The format spec ends at the line end; the field goes on.
        piece(p);
        pos_ = p;
        f.literal_mode = false;
        return true;
      }
      p += eol_len(p);
      ++line_;
      continue;
    }
    if (c == '{') {
      if (!in_spec && at(p + 1) == '{') {
        p += 2;
        split = p;
        named_escape = false;
        continue;
      }
      piece(p);
      return open_field(p);
    }
    if (c == '}') {
      if (named_escape) {
        ++p;
        split = p;
        named_escape = false;
        if (in_spec) {
          piece(p);
          pos_ = p;
          return true;
        }
        continue;
      }
      if (!in_spec) {
        if (at(p + 1) == '}') {
          p += 2;
          split = p;
          continue;
        }
        return fail("f-string: single '}' is not allowed", p);
      }
      // End of the format spec: the field's '}' follows.
      piece(p);
      pos_ = p;
      f.literal_mode = false;
      return true;
    }
    if (c == '\\') {
      ++p;
      int d = at(p);
      if (d == '{' || d == '}') continue;  // the brace keeps its meaning
      if (uint32_t len = eol_len(p)) {
        p += len;
        ++line_;
        continue;
      }
      if (!f.raw && d == 'N' && at(p + 1) == '{') {
        p += 2;
        named_escape = true;
        continue;
      }
      if (d >= 0) ++p;
      continue;
    }
    ++p;
  }
  if (f.quote_size == 3)
    return fail("unterminated triple-quoted f-string literal (detected at line " +
                    std::to_string(eof_line()) + ")",
                f.start);
  return fail("unterminated f-string literal (detected at line " + std::to_string(line_) + ")",
              f.start);
}

// After a number: a name character right behind it is an error, except for
// the keywords that may follow a number in valid code.
bool Lexer::end_of_number(uint32_t p, const char* kind) {
  int c = at(p);
  auto follows = [&](const char* rest) {
    size_t len = std::strlen(rest);
    return p + 1 + len <= n_ && std::memcmp(s_ + p + 1, rest, len) == 0;
  };
  bool keyword = false;
  switch (c) {
    case 'a':
      keyword = follows("nd");
      break;
    case 'e':
      keyword = follows("lse");
      break;
    case 'f':
      keyword = follows("or");
      break;
    case 'i': {
      int d = at(p + 1);
      keyword = d == 'f' || d == 'n' || d == 's';
      break;
    }
    case 'o':
      keyword = follows("r");
      break;
    case 'n':
      keyword = follows("ot");
      break;
    default:
      break;
  }
  if (keyword) return true;
  if (c >= 0 && c < 0x80 && is_id_char(c))
    return fail(std::string("invalid ") + kind + " literal", p);
  return true;
}

// Digits with single underscores between them; p is at a digit.
bool Lexer::decimal_tail(uint32_t& p) {
  for (;;) {
    while (is_digit(at(p))) ++p;
    if (at(p) != '_') return true;
    ++p;
    if (!is_digit(at(p))) return fail("invalid decimal literal", p);
  }
}

bool Lexer::number() {
  const uint32_t start = pos_;
  uint32_t p = pos_;
  auto done = [&](uint32_t end) {
    emit(TokenKind::Number, start, end);
    pos_ = end;
    return true;
  };
  bool fraction = false;
  bool exponent = false;
  bool imaginary = false;
  if (s_[p] == '.') {
    fraction = true;  // p at '.', a digit follows
  } else if (s_[p] == '0' && (at(p + 1) | 0x20) == 'x') {
    p += 2;
    do {
      if (at(p) == '_') ++p;
      if (!is_hex(at(p))) return fail("invalid hexadecimal literal", p);
      while (is_hex(at(p))) ++p;
    } while (at(p) == '_');
    if (!end_of_number(p, "hexadecimal")) return false;
    return done(p);
  } else if (s_[p] == '0' && ((at(p + 1) | 0x20) == 'o' || (at(p + 1) | 0x20) == 'b')) {
    const bool octal = (at(p + 1) | 0x20) == 'o';
    const char* kind = octal ? "octal" : "binary";
    const char top = octal ? '7' : '1';
    auto in_base = [&](int c) { return c >= '0' && c <= top; };
    p += 2;
    do {
      if (at(p) == '_') ++p;
      if (!in_base(at(p))) {
        if (is_digit(at(p)))
          return fail(std::string("invalid digit '") + static_cast<char>(at(p)) + "' in " + kind +
                          " literal",
                      p);
        return fail(std::string("invalid ") + kind + " literal", p);
      }
      while (in_base(at(p))) ++p;
    } while (at(p) == '_');
    if (is_digit(at(p)))
      return fail(
          std::string("invalid digit '") + static_cast<char>(at(p)) + "' in " + kind + " literal",
          p);
    if (!end_of_number(p, kind)) return false;
    return done(p);
  } else if (s_[p] == '0') {
    // Zeros, maybe with underscores; then other digits only for a float or
    // an imaginary literal.
    for (;;) {
      if (at(p) == '_') {
        ++p;
        if (!is_digit(at(p))) return fail("invalid decimal literal", p);
      }
      if (at(p) != '0') break;
      ++p;
    }
    bool nonzero = false;
    if (is_digit(at(p))) {
      nonzero = true;
      if (!decimal_tail(p)) return false;
    }
    int c = at(p);
    if (c == '.') {
      fraction = true;
    } else if (c == 'e' || c == 'E') {
      exponent = true;
    } else if (c == 'j' || c == 'J') {
      imaginary = true;
    } else if (nonzero) {
      return fail(
          "leading zeros in decimal integer literals are not permitted; use an 0o prefix for "
          "octal integers",
          start);
    } else {
      if (!end_of_number(p, "decimal")) return false;
      return done(p);
    }
  } else {
    if (!decimal_tail(p)) return false;
    int c = at(p);
    if (c == '.')
      fraction = true;
    else if (c == 'e' || c == 'E')
      exponent = true;
    else if (c == 'j' || c == 'J')
      imaginary = true;
  }
  if (fraction) {
    ++p;  // the '.'
    if (is_digit(at(p)) && !decimal_tail(p)) return false;
    int c = at(p);
    if (c == 'e' || c == 'E')
      exponent = true;
    else if (c == 'j' || c == 'J')
      imaginary = true;
  }
  if (exponent) {
    const uint32_t e = p;
    ++p;
    int c = at(p);
    if (c == '+' || c == '-') {
      ++p;
      if (!is_digit(at(p))) return fail("invalid decimal literal", p);
    } else if (!is_digit(c)) {
      // `1else`: the number ends before the 'e'.
      if (!end_of_number(e, "decimal")) return false;
      return done(e);
    }
    if (!decimal_tail(p)) return false;
    c = at(p);
    if (c == 'j' || c == 'J') imaginary = true;
  }
  if (imaginary) {
    ++p;
    if (!end_of_number(p, "imaginary")) return false;
    return done(p);
  }
  if (!end_of_number(p, "decimal")) return false;
  return done(p);
}

bool Lexer::open_bracket(char c, uint32_t offset) {
  if (brackets_.size() >= static_cast<size_t>(kMaxBracketDepth))
    return fail("too many nested parentheses", offset);
  brackets_.push_back(Bracket{c, offset, line_});
  if (FString* f = current_fstring()) ++f->bracket_depth;
  return true;
}

bool Lexer::close_bracket(char c, uint32_t offset) {
  FString* f = current_fstring();
  if (brackets_.empty()) return fail(std::string("unmatched '") + c + "'", offset);
  const Bracket open = brackets_.back();
  const char expected = open.ch == '(' ? ')' : open.ch == '[' ? ']' : '}';
  if (c != expected) {
    if (f && open.ch == '{' && f->bracket_depth == f->field_depth)
      return fail(std::string("f-string: unmatched '") + c + "'", offset);
    std::string m = std::string("closing parenthesis '") + c +
                    "' does not match opening parenthesis '" + open.ch + "'";
    if (open.line != line_) m += " on line " + std::to_string(open.line);
    return fail(std::move(m), offset);
  }
  brackets_.pop_back();
  if (f) {
    --f->bracket_depth;
    if (c == '}' && f->bracket_depth == f->field_depth - 1) {
      // The replacement field ends: back to the literal text (or the
      // enclosing format spec).
      --f->field_depth;
      f->literal_mode = true;
    }
  }
  return true;
}

bool Lexer::op() {
  const uint32_t p = pos_;
  const int c = s_[p];
  const int c2 = at(p + 1);
  const int c3 = at(p + 2);
  OpKind kind = OpKind::None;
  uint32_t len = 1;
  auto two = [&](OpKind k) {
    kind = k;
    len = 2;
  };
  auto three = [&](OpKind k) {
    kind = k;
    len = 3;
  };
  switch (c) {
    case '(':
      if (!open_bracket('(', p)) return false;
      kind = OpKind::LPar;
      break;
    case '[':
      if (!open_bracket('[', p)) return false;
      kind = OpKind::LSqb;
      break;
    case '{':
      if (!open_bracket('{', p)) return false;
      kind = OpKind::LBrace;
      break;
    case ')':
    case ']':
    case '}': {
      if (!close_bracket(static_cast<char>(c), p)) return false;
      kind = c == ')' ? OpKind::RPar : c == ']' ? OpKind::RSqb : OpKind::RBrace;
      break;
    }
    case ':': {
      FString* f = current_fstring();
      if (f && f->field_depth > 0 && f->bracket_depth == f->field_depth) {
        // The format spec of the field starts.
        kind = OpKind::Colon;
        f->literal_mode = true;
      } else if (c2 == '=') {
        two(OpKind::ColonEqual);
      } else {
        kind = OpKind::Colon;
      }
      break;
    }
    case ',':
      kind = OpKind::Comma;
      break;
    case ';':
      kind = OpKind::Semi;
      break;
    case '+':
      if (c2 == '=')
        two(OpKind::PlusEqual);
      else
        kind = OpKind::Plus;
      break;
    case '-':
      if (c2 == '=')
        two(OpKind::MinEqual);
      else if (c2 == '>')
        two(OpKind::RArrow);
      else
        kind = OpKind::Minus;
      break;
    case '*':
      if (c2 == '*') {
        if (c3 == '=')
          three(OpKind::DoubleStarEqual);
        else
          two(OpKind::DoubleStar);
      } else if (c2 == '=') {
        two(OpKind::StarEqual);
      } else {
        kind = OpKind::Star;
      }
      break;
    case '/':
      if (c2 == '/') {
        if (c3 == '=')
          three(OpKind::DoubleSlashEqual);
        else
          two(OpKind::DoubleSlash);
      } else if (c2 == '=') {
        two(OpKind::SlashEqual);
      } else {
        kind = OpKind::Slash;
      }
      break;
    case '|':
      if (c2 == '=')
        two(OpKind::VBarEqual);
      else
        kind = OpKind::VBar;
      break;
    case '&':
      if (c2 == '=')
        two(OpKind::AmperEqual);
      else
        kind = OpKind::Amper;
      break;
    case '<':
      if (c2 == '<') {
        if (c3 == '=')
          three(OpKind::LeftShiftEqual);
        else
          two(OpKind::LeftShift);
      } else if (c2 == '=') {
        two(OpKind::LessEqual);
      } else {
        kind = OpKind::Less;
      }
      break;
    case '>':
      if (c2 == '>') {
        if (c3 == '=')
          three(OpKind::RightShiftEqual);
        else
          two(OpKind::RightShift);
      } else if (c2 == '=') {
        two(OpKind::GreaterEqual);
      } else {
        kind = OpKind::Greater;
      }
      break;
    case '=':
      if (c2 == '=')
        two(OpKind::EqEqual);
      else
        kind = OpKind::Equal;
      break;
    case '.':
      if (c2 == '.' && c3 == '.')
        three(OpKind::Ellipsis);
      else
        kind = OpKind::Dot;
      break;
    case '%':
      if (c2 == '=')
        two(OpKind::PercentEqual);
      else
        kind = OpKind::Percent;
      break;
    case '~':
      kind = OpKind::Tilde;
      break;
    case '^':
      if (c2 == '=')
        two(OpKind::CircumflexEqual);
      else
        kind = OpKind::Circumflex;
      break;
    case '@':
      if (c2 == '=')
        two(OpKind::AtEqual);
      else
        kind = OpKind::At;
      break;
    case '!':
      if (c2 == '=') {
        two(OpKind::NotEqual);
      } else if (current_fstring()) {
        kind = OpKind::Exclamation;
      } else {
        return fail("invalid syntax", p);
      }
      break;
    default: {
      uint32_t clen = 1;
      char32_t cp = decode_utf8(s_ + p, clen);
      return fail(invalid_character_message(cp, s_ + p, clen), p);
    }
  }
  emit(TokenKind::Op, p, p + len, kind);
  pos_ = p + len;
  return true;
}

bool Lexer::finish() {
  if (!fstrings_.empty()) {
    const FString& f = fstrings_.back();
    return fail(f.quote_size == 3
                    ? "unterminated triple-quoted f-string literal (detected at line " +
                          std::to_string(line_) + ")"
                    : "f-string: expecting '}'",
                f.start);
  }
  if (!brackets_.empty()) {
    const Bracket& b = brackets_.back();
    return fail(std::string("'") + b.ch + "' was never closed", b.offset);
  }
  if (line_open_) emit(TokenKind::Newline, n_, n_);
  for (; indent_ > 0; --indent_) emit(TokenKind::Dedent, n_, n_);
  emit(TokenKind::EndMarker, n_, n_);
  return true;
}

}  // namespace

TokenizeResult tokenize(std::string_view source) {
  TokenizeResult result;
  if (source.size() >= (uint64_t{1} << 32)) {
    result.error.message = "source code is too large (4 GiB or more)";
    result.error.offset = 0;
    return result;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  bool nul = false;
  uint32_t fault = find_encoding_fault(bytes, static_cast<uint32_t>(source.size()), nul);
  if (fault != std::numeric_limits<uint32_t>::max()) {
    result.error.message =
        nul ? "source code cannot contain null bytes" : "invalid UTF-8 in source code";
    result.error.offset = fault;
    return result;
  }
  try {
    Lexer lexer(source, result);
    result.ok = lexer.run();
  } catch (const std::bad_alloc&) {
    result.ok = false;
    result.error.message = "out of memory while tokenizing";
    result.error.offset = 0;
  }
  if (!result.ok) result.tokens.clear();
  return result;
}

}  // namespace pyparse
