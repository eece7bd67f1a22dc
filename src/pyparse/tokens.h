// Tokens of Python 3.12 source, as the tokenizer hands them to the parser.
//
// The whole source is tokenized up front into a vector; the parser walks it
// by index (and may back up). F-strings are split by the tokenizer itself,
// as in Python 3.12 (PEP 701): FStringStart, then FStringMiddle pieces and
// the tokens of each replacement field, then FStringEnd.
//
// Notes for the parser (documentation only, the interface is unchanged):
//  * A replacement field is Op LBrace, the expression's tokens, optionally
//    Op Equal (debug `=`; `==` is EqEqual), optionally Op Exclamation and a
//    Name (the conversion), optionally Op Colon followed by the format spec,
//    then Op RBrace. A `:` directly inside the field's braces (no other
//    bracket open) always starts the format spec, even before `=`.
//  * FStringMiddle outside any field (the f-string's literal part): one piece
//    per maximal run of literal text, never empty; doubled braces `{{`/`}}`
//    stay in it as two characters. [start, end) is the run's source text,
//    which is also the range CPython gives the (concatenated) Constant;
//    only backslash-newline continuations that end a run after a `{{`,
//    `}}` or `\N{...}`, or that make up a whole run, are left out (CPython
//    drops them the same way; not in raw f-strings, where they are text),
//    so a few bytes may be covered by no token.
//  * FStringMiddle inside a format spec: split exactly as CPython splits
//    them, and possibly EMPTY (start == end): after the format spec's `:` or after
//    a nested field's `}`, a piece is emitted unless a nested field `{x`
//    follows immediately; a piece also ends after the `}` of a `\N{...}`
//    escape. CPython keeps every such piece as a Constant of the format spec
//    (empty ones included), except that a format spec made of one single empty
//    piece becomes an empty JoinedStr (e.g. f"{x:}"). Example:
//    f"{x:{y}}" gives Colon, LBrace, Name, RBrace, FStringMiddle "", RBrace.
//    Every format spec ends with an FStringMiddle (maybe empty); CPython
//    ends the format spec's JoinedStr where that last piece ends, which is before
//    the line break when a single-quoted format spec ends at one (f"{x:a<LF>}").
//  * Decode format-spec pieces with raw=false even in a raw f-string:
//    CPython 3.12 processes escapes there (rf"{x:\n}" has a line feed as
//    its format spec).
//  * The text of a debug field `{expr=}` is source text, but CPython sees
//    every CR LF and lone CR as LF there too (f'''{x<CR><LF>=}''' gives
//    "x<LF>=").
//  * Keywords (soft ones too) must be recognised on the Name token's raw
//    source text, not on `text`: CPython matches keywords before NFKC, so
//    `if = 1` spelled with the fullwidth letters U+FF49 U+FF46 assigns the
//    identifier "if".
//  * Newline covers the line-ending bytes (LF, CR LF or a lone CR), or is
//    empty at the end of the source for an unterminated last line.
//  * Indent/Dedent sit at the first character of the line that causes them
//    (Dedents at the end of the source: empty there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pyparse {

enum class TokenKind : uint8_t {
  EndMarker,
  Newline,  // logical end of line (none for blank and comment-only lines)
  Indent,
  Dedent,
  Name,           // identifier or keyword; `text` holds the NFKC-normalised name
  Number,         // integer, float or imaginary literal; [start, end) is its source text
  String,         // one complete non-f string literal with its prefix and quotes
  FStringStart,   // prefix and opening quote(s) of an f-string, e.g. `rf"""`
  FStringMiddle,  // a literal piece of an f-string or of a format spec
  FStringEnd,     // closing quote(s) of an f-string
  Op,             // operator or delimiter: see `op`
};

enum class OpKind : uint8_t {
  None,
  LPar,              // (
  RPar,              // )
  LSqb,              // [
  RSqb,              // ]
  LBrace,            // {
  RBrace,            // }
  Colon,             // :
  Comma,             // ,
  Semi,              // ;
  Plus,              // +
  Minus,             // -
  Star,              // *
  Slash,             // /
  VBar,              // |
  Amper,             // &
  Less,              // <
  Greater,           // >
  Equal,             // =
  Dot,               // .
  Percent,           // %
  EqEqual,           // ==
  NotEqual,          // !=
  LessEqual,         // <=
  GreaterEqual,      // >=
  Tilde,             // ~
  Circumflex,        // ^
  LeftShift,         // <<
  RightShift,        // >>
  DoubleStar,        // **
  PlusEqual,         // +=
  MinEqual,          // -=
  StarEqual,         // *=
  SlashEqual,        // /=
  PercentEqual,      // %=
  AmperEqual,        // &=
  VBarEqual,         // |=
  CircumflexEqual,   // ^=
  LeftShiftEqual,    // <<=
  RightShiftEqual,   // >>=
  DoubleStarEqual,   // **=
  DoubleSlash,       // //
  DoubleSlashEqual,  // //=
  At,                // @
  AtEqual,           // @=
  RArrow,            // ->
  Ellipsis,          // ...
  ColonEqual,        // :=
  Exclamation,       // !  (only inside f-string replacement fields)
};

struct Token {
  TokenKind kind = TokenKind::EndMarker;
  OpKind op = OpKind::None;
  // Byte range in the source. Newline: the line ending (LF, CR LF or CR;
  // or the end of the source for an implicit final newline: start == end). Indent/Dedent and
  // EndMarker: empty ranges at the position where they arise.
  uint32_t start = 0;
  uint32_t end = 0;
  // Name: the identifier after NFKC normalisation (a view into the source
  // when already normalised, else into the TokenizeResult's storage).
  // FStringMiddle: the raw source text of the piece (doubled braces and
  // escapes not yet processed; see literals.h).
  std::string_view text;
};

struct TypeIgnoreComment {
  uint32_t lineno = 0;  // 1-based line of the comment
  std::string tag;      // text after `ignore`, as CPython reports it
};

struct TokenizeError {
  std::string message;  // description, e.g. "unterminated string literal"
  uint32_t offset = 0;  // byte offset the description refers to
};

struct TokenizeResult {
  bool ok = false;
  std::vector<Token> tokens;  // ends with EndMarker when ok
  std::vector<TypeIgnoreComment> type_ignores;
  TokenizeError error;  // set when !ok
  // Backing store for normalised identifiers that Token::text points into.
  // (A deque-like container whose elements never move.)
  std::vector<std::unique_ptr<std::string>> owned_text;
};

// Tokenizes a whole source (UTF-8, not necessarily valid: invalid UTF-8 is a
// tokenize error). Thread-safe: no global mutable state.
TokenizeResult tokenize(std::string_view source);

}  // namespace pyparse
