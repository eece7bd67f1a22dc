// Tokenizer tests: token streams, exact ranges, errors, type-ignore comments
// and limits. Expected streams were checked against CPython 3.12's own
// tokenizer.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pyparse/tokens.h"

namespace pyparse {
namespace {

// Checks the tokenizer by running it over small Python snippets and comparing what comes back with
// hand-written expectations. The helpers at the top turn a token list into one line of text:
// render() shows kinds and source text, and render_ranges() shows kinds and byte ranges. Most
// tests are tables: each row is tokenized under a trace that names its source, the ok flag is
// asserted, and the result is then compared. The rest probe size and nesting limits and runs on
// several threads. Each kind has its own short code here, and the expected strings in the tables
// are spelled with these codes, so changing one means changing the tables too.
const char* kind_name(TokenKind k) {
  switch (k) {
    case TokenKind::EndMarker:
      return "END";
    case TokenKind::Newline:
      return "NL";
    case TokenKind::Indent:
      return "IN";
    case TokenKind::Dedent:
      return "DE";
    case TokenKind::Name:
      return "N";
    case TokenKind::Number:
      return "#";
    case TokenKind::String:
      return "S";
    case TokenKind::FStringStart:
      return "FS";
    case TokenKind::FStringMiddle:
      return "FM";
    case TokenKind::FStringEnd:
      return "FE";
    case TokenKind::Op:
      return "O";
  }
  return "?";
}

// "N:x O:= #:1 NL END": kind, then the token's source text for tokens that
// have some (Name: the normalised text).
std::string render(std::string_view src, const TokenizeResult& r) {
  // Entries are joined by single spaces, with no space before the first, so the expected strings
  // can be compared byte for byte.
  std::string out;
  for (const Token& t : r.tokens) {
    if (!out.empty()) out += ' ';
    out += kind_name(t.kind);
    if (t.kind == TokenKind::Name) {
      out += ':';
      // Names show the token's text rather than the source slice, because the two can differ: a
      // source of U+210C renders as "N:H".
      out += t.text;
    } else if (t.start != t.end || t.kind == TokenKind::FStringMiddle) {
      // A Newline token that covers a real line ending prints as a bare "NL", the same as the
      // empty one added at the end of input. The streams therefore don't depend on line endings;
      // render_ranges() is what tells the two apart. An empty FStringMiddle does keep its colon
      // and prints "FM:", so the empty pieces of a format spec stay visible. Other empty tokens,
      // such as Indent and Dedent, print only their code.
      if (t.kind != TokenKind::Newline) {
        out += ':';
        out += src.substr(t.start, t.end - t.start);
      }
    }
  }
  return out;
}

// Writes each token as its kind and a half-open byte range. For "x  # c\n" the result is "N[0,1)
// NL[6,7) END[7,7)": the comment yields no token, and the end marker is empty at the length of the
// input. Token text is left out, so this form checks positions and kinds only.
std::string render_ranges(const TokenizeResult& r) {
  std::string out;
  for (const Token& t : r.tokens) {
    if (!out.empty()) out += ' ';
    out += kind_name(t.kind);
    out += '[' + std::to_string(t.start) + ',' + std::to_string(t.end) + ')';
  }
  return out;
}

// One table row: a snippet and the line a renderer must produce for it. TokenStreams expects the
// output of render() and ExactRanges that of render_ranges(), so rows can't be moved between the
// two tables.
struct StreamCase {
  const char* source;
  const char* expected;
};

// Covers which tokens come out and in what order. Positions are left to ExactRanges, so a row here
// stays readable when it mixes many features. A new row must be valid input, because every case
// has to tokenize without an error; rejected input belongs in Errors.
TEST(TokenizerTest, TokenStreams) {
  const StreamCase cases[] = {
      {"x = 1\n", "N:x O:= #:1 NL END"},
      {"x", "N:x NL END"},
      {"", "END"},
      {"\n\n  \n# only a comment\n", "END"},
      {"if x:\n    y\n\n  # c\n    z\nw\n", "N:if N:x O:: NL IN N:y NL N:z NL DE N:w NL END"},
      {"def f():\n\tif x:\n\t\treturn\n",
       "N:def N:f O:( O:) O:: NL IN N:if N:x O:: NL IN N:return NL DE DE END"},
      // Implicit joining inside brackets, backslash continuation.
      {"a = (1,\n  2)  # c\n", "N:a O:= O:( #:1 O:, #:2 O:) NL END"},
      {"x = 1 + \\\n  2\n", "N:x O:= #:1 O:+ #:2 NL END"},
      // A continuation line at the start of a line keeps the first column.
      {"if x:\n    \\\n  y\n", "N:if N:x O:: NL IN N:y NL DE END"},
      // Form feed resets the column.
      {"if x:\n\f    y\n", "N:if N:x O:: NL IN N:y NL DE END"},
      // Line endings: CR LF and lone CR.
      {"a\r\nb\rc", "N:a NL N:b NL N:c NL END"},
      // Operators, longest match first.
      {"a->b := c != d **= e //= f >>= g <<= h @= i ... j",
       "N:a O:-> N:b O::= N:c O:!= N:d O:**= N:e O://= N:f O:>>= N:g O:<<= N:h O:@= N:i O:... N:j "
       "NL END"},
      {"x[1:2, ...]; y<=z>=w==v",
       "N:x O:[ #:1 O:: #:2 O:, O:... O:] O:; N:y O:<= N:z O:>= N:w "
       "O:== N:v NL END"},
      // Numbers.
      {"0 00 0_0 1_000 0x_1F 0o17 0b1_0 1.5 1. .5 1e5 1E-5 1_0.0_1e+1_0 1j 1.5J 09.5 09j 0e5",
       "#:0 #:00 #:0_0 #:1_000 #:0x_1F #:0o17 #:0b1_0 #:1.5 #:1. #:.5 #:1e5 #:1E-5 "
       "#:1_0.0_1e+1_0 #:1j #:1.5J #:09.5 #:09j #:0e5 NL END"},
      {"1..real", "#:1. O:. N:real NL END"},
      // Keywords glued to numbers are split off, as CPython accepts them.
      {"1if x else 2", "#:1 N:if N:x N:else #:2 NL END"},
      {"0x1for x in y", "#:0x1f N:or N:x N:in N:y NL END"},
      {"1else", "#:1 N:else NL END"},
      {"1jif 0o7in", "#:1j N:if #:0o7 N:in NL END"},
      // Strings and prefixes.
      {"'a' \"b\" '''c\nd''' r'\\'' b\"\" Rb'x' bR'x' u'x' F'x'",
       "S:'a' S:\"b\" S:'''c\nd''' S:r'\\'' S:b\"\" S:Rb'x' S:bR'x' S:u'x' FS:F' FM:x FE:' NL END"},
      {"'a\\\nb'", "S:'a\\\nb' NL END"},
      {"ub'x'", "N:ub S:'x' NL END"},
      // F-strings: literal runs keep doubled braces; fields are tokens.
      {"f\"a{{b}}c{x!r}d\"", "FS:f\" FM:a{{b}}c O:{ N:x O:! N:r O:} FM:d FE:\" NL END"},
      {"f'{x=}' f'{ x = !r:>5}'",
       "FS:f' O:{ N:x O:= O:} FE:' FS:f' O:{ N:x O:= O:! N:r O:: FM:>5 O:} FE:' NL END"},
      // Format specs: split as CPython splits them, empty pieces included.
      {"f'{x:>{w}.{p}f}'",
       "FS:f' O:{ N:x O:: FM:> O:{ N:w O:} FM:. O:{ N:p O:} FM:f O:} FE:' NL END"},
      {"f'{x:}'", "FS:f' O:{ N:x O:: FM: O:} FE:' NL END"},
      {"f'{x:{y}}'", "FS:f' O:{ N:x O:: O:{ N:y O:} FM: O:} FE:' NL END"},
      {"f'{x:{{}}}'", "FS:f' O:{ N:x O:: FM: O:{ O:{ O:} O:} FM: O:} FE:' NL END"},
      {"f'{x:\\N{BULLET}abc}'", "FS:f' O:{ N:x O:: FM:\\N{BULLET} FM:abc O:} FE:' NL END"},
      // A ':' inside brackets of the field is not a format spec; `!=` stays.
      {"f'{x[1:2]}{a!=b}{(y:=1)}'",
       "FS:f' O:{ N:x O:[ #:1 O:: #:2 O:] O:} O:{ N:a O:!= N:b O:} O:{ O:( N:y O::= #:1 O:) O:} "
       "FE:' NL END"},
      // The field's top-level ':' wins over ':='.
      {"f'{x:=1}'", "FS:f' O:{ N:x O:: FM:=1 O:} FE:' NL END"},
      // Backslash before a brace: the brace keeps its meaning.
      {"f'\\{6}' rf'\\{{x}}'", "FS:f' FM:\\ O:{ #:6 O:} FE:' FS:rf' FM:\\{{x}} FE:' NL END"},
      // \N{...} in a non-raw f-string is an escape, in a raw one a field.
      {"f'\\N{DASH}' rf'\\N{x}'", "FS:f' FM:\\N{DASH} FE:' FS:rf' FM:\\N O:{ N:x O:} FE:' NL END"},
      // PEP 701: same quotes inside fields, nesting, comments and newlines.
      {"f\"{f\"{x}\"}\"", "FS:f\" O:{ FS:f\" O:{ N:x O:} FE:\" O:} FE:\" NL END"},
      {"f'''{x # c\n}'''", "FS:f''' O:{ N:x O:} FE:''' NL END"},
      {"f'{1 +\n 2}'", "FS:f' O:{ #:1 O:+ #:2 O:} FE:' NL END"},
      {"f'{x:a\nb}'", "FS:f' O:{ N:x O:: FM:a N:b O:} FE:' NL END"},
      {"f'''a\n{x}'''", "FS:f''' FM:a\n O:{ N:x O:} FE:''' NL END"},
      {"f''", "FS:f' FE:' NL END"},
      // Line continuations that end a run after `{{`, `}}` or `\N{...}`, or
      // that are the whole run, belong to no piece (CPython drops them);
      // raw f-strings keep them as text.
      {"f'a}}\\\n'", "FS:f' FM:a}} FE:' NL END"},
      {"f'\\N{DASH}\\\n{x}'", "FS:f' FM:\\N{DASH} O:{ N:x O:} FE:' NL END"},
      {"f'\\\n{x}'", "FS:f' O:{ N:x O:} FE:' NL END"},
      {"f'a\\\nb}}\\\nc'", "FS:f' FM:a\\\nb}}\\\nc FE:' NL END"},
      {"rf'a}}\\\n'", "FS:rf' FM:a}}\\\n FE:' NL END"},
      {"f'a\"b' f\"\"\"x\"\"y\"\"\"", "FS:f' FM:a\"b FE:' FS:f\"\"\" FM:x\"\"y FE:\"\"\" NL END"},
  };
  for (const StreamCase& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells a reader which snippet
    // failed.
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(c.source);
    // ASSERT leaves the whole test function, so the rows after a failing one don't run. A mismatch
    // in the EXPECT below only records a failure and goes on to the next row.
    ASSERT_TRUE(r.ok) << r.error.message << " at " << r.error.offset;
    EXPECT_EQ(render(c.source, r), c.expected);
  }
}

// Pins down where tokens begin and end, in bytes. In the row with the accented letter, that letter
// takes two bytes, so the string token covers [0,4) and the plus sign starts at 5. In the first
// row a CR LF pair counts as two bytes, which makes its Newline [5,7), while Indent and Dedent are
// empty ranges placed at the first token of their line.
TEST(TokenizerTest, ExactRanges) {
  const StreamCase cases[] = {
      // Newline covers the line ending; the implicit one is empty at the end.
      {"if x:\r\n    y = 1\r\n\r\nz",
       "N[0,2) N[3,4) O[4,5) NL[5,7) IN[11,11) N[11,12) O[13,14) #[15,16) NL[16,18) DE[20,20) "
       "N[20,21) NL[21,21) END[21,21)"},
      {"x\ry\n", "N[0,1) NL[1,2) N[2,3) NL[3,4) END[4,4)"},
      {"if a:\n  b\n", "N[0,2) N[3,4) O[4,5) NL[5,6) IN[8,8) N[8,9) NL[9,10) DE[10,10) END[10,10)"},
      // A comment after code: Newline is the line end after it.
      {"x  # c\n", "N[0,1) NL[6,7) END[7,7)"},
      {"x  # c", "N[0,1) NL[6,6) END[6,6)"},
      // Byte offsets with non-ASCII text before.
      {"'é' + x", "S[0,4) O[5,6) N[7,8) NL[8,8) END[8,8)"},
      // A UTF-8 byte order mark is skipped; offsets stay those of the input.
      {"f'a{{{x}}}b'",
       "FS[0,2) FM[2,5) O[5,6) N[6,7) O[7,8) FM[8,11) FE[11,12) NL[12,12) END[12,12)"},
      {"f'{x:{y}}'",
       "FS[0,2) O[2,3) N[3,4) O[4,5) O[5,6) N[6,7) O[7,8) FM[8,8) O[8,9) FE[9,10) "
       "NL[10,10) END[10,10)"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(c.source);
    ASSERT_TRUE(r.ok) << r.error.message << " at " << r.error.offset;
    // The expected text includes the empty tokens at the end of input, so a shifted NL or END
    // fails the row as well.
    EXPECT_EQ(render_ranges(r), c.expected);
  }
}

// Maps each operator spelling to its OpKind. Every operator is put inside parentheses, which makes
// it the second token of the stream. The text need not be valid Python: "(->)" is no expression,
// but the tokenizer accepts it because it only splits the text.
TEST(TokenizerTest, OpKinds) {
  struct Case {
    const char* source;
    OpKind op;
  };
  const Case cases[] = {
      {"(", OpKind::LPar},
      {"[", OpKind::LSqb},
      {"{", OpKind::LBrace},
      {":", OpKind::Colon},
      {",", OpKind::Comma},
      {";", OpKind::Semi},
      {"+", OpKind::Plus},
      {"-", OpKind::Minus},
      {"*", OpKind::Star},
      {"/", OpKind::Slash},
      {"|", OpKind::VBar},
      {"&", OpKind::Amper},
      {"<", OpKind::Less},
      {">", OpKind::Greater},
      {"=", OpKind::Equal},
      {".", OpKind::Dot},
      {"%", OpKind::Percent},
      {"==", OpKind::EqEqual},
      {"!=", OpKind::NotEqual},
      {"<=", OpKind::LessEqual},
      {">=", OpKind::GreaterEqual},
      {"~", OpKind::Tilde},
      {"^", OpKind::Circumflex},
      {"<<", OpKind::LeftShift},
      {">>", OpKind::RightShift},
      {"**", OpKind::DoubleStar},
      {"+=", OpKind::PlusEqual},
      {"-=", OpKind::MinEqual},
      {"*=", OpKind::StarEqual},
      {"/=", OpKind::SlashEqual},
      {"%=", OpKind::PercentEqual},
      {"&=", OpKind::AmperEqual},
      {"|=", OpKind::VBarEqual},
      {"^=", OpKind::CircumflexEqual},
      {"<<=", OpKind::LeftShiftEqual},
      {">>=", OpKind::RightShiftEqual},
      {"**=", OpKind::DoubleStarEqual},
      {"//", OpKind::DoubleSlash},
      {"//=", OpKind::DoubleSlashEqual},
      {"@", OpKind::At},
      {"@=", OpKind::AtEqual},
      {"->", OpKind::RArrow},
      {"...", OpKind::Ellipsis},
      {":=", OpKind::ColonEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(std::string("(") + c.source + ")");
    // "({" and the like leave a bracket open: close what the case opened.
    std::string src = std::string("(") + c.source;
    // Only the three opening brackets need a partner. For "{" the source becomes "({" and then
    // "({})", while for "+" nothing is added here and it ends as "(+)".
    if (c.op == OpKind::LPar) src += ")";
    if (c.op == OpKind::LSqb) src += "]";
    if (c.op == OpKind::LBrace) src += "}";
    // This closes the outer parenthesis and has to come after the inner closer, since brackets
    // must match in nesting order.
    src += ")";
    r = tokenize(src);
    ASSERT_TRUE(r.ok) << r.error.message;
    // Guards the index below: the shortest stream of interest holds the outer "(", the operator
    // and a ")".
    ASSERT_GE(r.tokens.size(), 3u);
    EXPECT_EQ(r.tokens[1].kind, TokenKind::Op);
    EXPECT_EQ(r.tokens[1].op, c.op);
    // The length check shows that the operator was taken whole. If "**=" were split into "**" and
    // "=", token 1 would be two bytes long instead of three.
    EXPECT_EQ(r.tokens[1].end - r.tokens[1].start, std::string_view(c.source).size());
  }
  // A lone "!" is an error outside an f-string, as the "a ! b" row in Errors shows, so this
  // operator can't go in the table and is tested as a conversion marker. The tokens are
  // FStringStart, "{", the name x and then "!", which puts it at index 3.
  TokenizeResult r = tokenize("f'{x!r}'");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tokens[3].op, OpKind::Exclamation);
}

// Checks that a name token carries its normalised spelling and that separate storage is used only
// when that spelling differs from the source. The ligature row turns a single character followed
// by x into the three letters "fix". The sources are written as byte escapes so that the test
// doesn't depend on how an editor or compiler treats this file's encoding.
TEST(TokenizerTest, NonAsciiNames) {
  struct Case {
    const char* source;
    const char* expected;
    bool owned;  // the normalised text differs from the source
  };
  const Case cases[] = {
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // été
      {"\xE2\x84\x8C", "H", true},                        // ℌ
      {"\xEF\xAC\x81x", "fix", true},                     // ﬁx
      {"x\xCC\x81", "x\xCC\x81", false},                  // no precomposed form: unchanged
      {"_\xCC\x81", "_\xCC\x81", false},                  // '_' then a combining mark
      {"x\xC2\xB7", "x\xC2\xB7", false},                  // middle dot continues
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(c.source);
    ASSERT_TRUE(r.ok) << r.error.message;
    // The name is the first token of each row, and its kind is asserted before the text is looked
    // at.
    ASSERT_EQ(r.tokens[0].kind, TokenKind::Name);
    EXPECT_EQ(r.tokens[0].text, c.expected);
    // Each source holds one name, so owned_text has one entry when normalisation changed it and
    // none when it didn't. A row with two changed names would need a count here instead of the
    // bool.
    EXPECT_EQ(r.owned_text.size(), c.owned ? 1u : 0u);
  }
}

// One rejected snippet with the exact message and the zero-based byte offset the error must carry.
// The message is compared in full, so rewording one in the tokenizer means updating its rows here.
struct ErrorCase {
  const char* source;
  const char* message;
  uint32_t offset;
};

// Checks the wording and the position of each error. The offset isn't always where scanning
// stopped: an unterminated string is reported at its start, so "x = 'abc\n" gives 4, and an
// unclosed bracket at the bracket itself. In "x = [1, (2\n" both brackets are open and the
// innermost one, at 8, is reported rather than the one at 4. Number errors point into the literal,
// as with "1__0", where 2 is the second underscore.
TEST(TokenizerTest, Errors) {
  const ErrorCase cases[] = {
      // Encoding.
      {"x = '\xFF'", "invalid UTF-8 in source code", 5},
      {"x = '\xC3'", "invalid UTF-8 in source code", 5},
      {"\xED\xA0\x80", "invalid UTF-8 in source code", 0},  // encoded surrogate
      // Characters.
      {"a $ b", "invalid character '$' (U+0024)", 2},
      {"a ? b", "invalid character '?' (U+003F)", 2},
      {"`a`", "invalid character '`' (U+0060)", 0},
      {"a ! b", "invalid syntax", 2},
      {"x = \x0b"
       "1",
       "invalid non-printable character U+000B", 4},
      {"\xE2\x82\xAC", "invalid character '\xE2\x82\xAC' (U+20AC)", 0},
      {"a\xE2\x82\xAC", "invalid character '\xE2\x82\xAC' (U+20AC)", 1},
      {"ab\xC2\xA0", "invalid non-printable character U+00A0", 2},
      {"\xE2\x80\x8B", "invalid non-printable character U+200B", 0},
      // The source is text: a leading U+FEFF is a character, not a byte-order mark.
      {"\xEF\xBB\xBFx = 1", "invalid non-printable character U+FEFF", 0},
      {"\xCC\x81x", "invalid character '\xCC\x81' (U+0301)", 0},
      {"\xC2\xB7x", "invalid character '\xC2\xB7' (U+00B7)", 0},
      // Indentation.
      {"if x:\n\ty\n        z\n", "inconsistent use of tabs and spaces in indentation", 17},
      {"if x:\n        y\n\tz\n", "inconsistent use of tabs and spaces in indentation", 17},
      {"if x:\n    y\n   z\n", "unindent does not match any outer indentation level", 15},
      {"if x:\n    y\n  \\\n    z\n", "unindent does not match any outer indentation level", 20},
      {"if x:\n    y\n\f  z\n", "unindent does not match any outer indentation level", 15},
      // Continuation lines.
      {"x = 1 \\ 2", "unexpected character after line continuation character", 6},
      {"x = 1 \\", "unexpected character after line continuation character", 6},
      {"x = 1 \\\n", "unexpected EOF while parsing", 8},
      // Brackets.
      {"a)", "unmatched ')'", 1},
      {"(a]", "closing parenthesis ']' does not match opening parenthesis '('", 2},
      {"(a\n]", "closing parenthesis ']' does not match opening parenthesis '(' on line 1", 3},
      {"x = [1, (2\n", "'(' was never closed", 8},
      {"}", "unmatched '}'", 0},
      // Numbers.
      {"1__0", "invalid decimal literal", 2},
      {"1_", "invalid decimal literal", 2},
      {"0_1",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix "
       "for octal integers",
       0},
      {"0777",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix "
       "for octal integers",
       0},
      {"0b12", "invalid digit '2' in binary literal", 3},
      {"0b", "invalid binary literal", 2},
      {"0b1_", "invalid binary literal", 4},
      {"0o8", "invalid digit '8' in octal literal", 2},
      {"0o18", "invalid digit '8' in octal literal", 3},
      {"0x", "invalid hexadecimal literal", 2},
      {"0xg", "invalid hexadecimal literal", 2},
      {"0x1and 2", "invalid hexadecimal literal", 4},
      {"1e", "invalid decimal literal", 1},
      {"1e+", "invalid decimal literal", 3},
      {"1e_5", "invalid decimal literal", 1},
      {"1_e5", "invalid decimal literal", 2},
      {"1._5", "invalid decimal literal", 2},
      {"1.5_", "invalid decimal literal", 4},
      {"1jj", "invalid imaginary literal", 2},
      {"1abc", "invalid decimal literal", 1},
      {"1_if x else 2", "invalid decimal literal", 2},
      // Strings.
      {"x = 'abc\n", "unterminated string literal (detected at line 1)", 4},
      {"x = (\n'abc", "unterminated string literal (detected at line 2)", 6},
      {"'\\", "unterminated string literal (detected at line 1)", 0},
      {"\"\"\"abc\n", "unterminated triple-quoted string literal (detected at line 1)", 0},
      {"'''a\n\nb", "unterminated triple-quoted string literal (detected at line 3)", 0},
      {"b'''a\n", "unterminated triple-quoted string literal (detected at line 1)", 0},
      // F-strings.
      {"f'abc", "unterminated f-string literal (detected at line 1)", 0},
      {"f'abc\n'", "unterminated f-string literal (detected at line 1)", 0},
      {"f'''abc\n", "unterminated triple-quoted f-string literal (detected at line 1)", 0},
      {"f'}'", "f-string: single '}' is not allowed", 2},
      {"f'{x:a}}b}'", "f-string: single '}' is not allowed", 7},
      {"f'{x}}'", "f-string: single '}' is not allowed", 5},
      {"f'{'", "f-string: expecting '}'", 3},
      {"f'{x'", "f-string: expecting '}'", 4},
      {"f'{x:abc'", "f-string: expecting '}'", 8},
      {"f'{x:{y:{z:{w}}}}'", "f-string: expressions nested too deeply", 11},
      {"f'{)}'", "f-string: unmatched ')'", 3},
      // `r'` starts a raw string that runs to the end of the line.
      {"f'{x!r'", "f-string: expecting '}'", 5},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(c.source);
    // Stops the test if a snippet is accepted, because the error fields checked next only matter
    // for a failed result.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, c.message);
    EXPECT_EQ(r.error.offset, c.offset);
    // A failed run hands back no partial stream: even when the error comes late in the source, the
    // token list must be empty.
    EXPECT_TRUE(r.tokens.empty());
  }
  // The length is passed explicitly because a view built from a plain C string would end at the
  // null byte and hold just "x". That is also why this case sits outside the table, whose sources
  // are C strings. The null byte is at offset 1.
  TokenizeResult r = tokenize(std::string_view("x\0y", 3));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.message, "source code cannot contain null bytes");
  EXPECT_EQ(r.error.offset, 1u);
}

// Tests each limit from both sides where that is cheap: the largest accepted size must pass and
// the next one must fail with its own message. Changing a limit in the tokenizer means changing
// both numbers of its pair.
TEST(TokenizerTest, Limits) {
  // 99 nested blocks are fine, the 100th indentation level is refused.
  auto nested_ifs = [](int levels) {
    std::string s;
    // Every line is indented one space more than the one before, and one extra space is enough to
    // open a level. For two levels the source is "if x:\n if x:\n  pass\n".
    for (int i = 0; i < levels; ++i) s += std::string(i, ' ') + "if x:\n";
    // The closing pass line supplies the deepest indentation. The first if sits at column 0 and
    // opens no level, so without this line there would be one level fewer than the argument says.
    s += std::string(levels, ' ') + "pass\n";
    return s;
  };
  EXPECT_TRUE(tokenize(nested_ifs(99)).ok);
  TokenizeResult deep = tokenize(nested_ifs(100));
  ASSERT_FALSE(deep.ok);
  EXPECT_EQ(deep.error.message, "too many levels of indentation");

  // Builds n opening brackets followed by n closing ones, so the nesting depth is exactly n and
  // the text is balanced. The failure for 201 can therefore come only from the depth.
  auto parens = [](int n) { return std::string(n, '(') + std::string(n, ')'); };
  EXPECT_TRUE(tokenize(parens(200)).ok);
  TokenizeResult many = tokenize(parens(201));
  ASSERT_FALSE(many.ok);
  EXPECT_EQ(many.error.message, "too many nested parentheses");
  // Offsets count from zero, so 200 is the 201st opening parenthesis, the first one past the
  // limit.
  EXPECT_EQ(many.error.offset, 200u);

  // Three replacement fields nested through format specs are allowed.
  EXPECT_TRUE(tokenize("f'{x:{y:{z}}}'").ok);

  // Offsets are 32-bit: sources of 4 GiB or more are refused before any
  // byte is read (the view below is never dereferenced).
  static const char byte = 'x';
  // The size is 4294967296, one more than the largest 32-bit value. Writing size_t{1} makes the
  // shift happen in a 64-bit type where size_t is that wide; shifting a plain int by 32 would be
  // undefined. The view claims far more than the single byte behind it, so the size check has to
  // stay ahead of any read.
  TokenizeResult huge = tokenize(std::string_view(&byte, size_t{1} << 32));
  ASSERT_FALSE(huge.ok);
  EXPECT_EQ(huge.error.message, "source code is too large (4 GiB or more)");
}

// Checks which comments count as type-ignore markers and what is recorded for them. The marker may
// be followed by punctuation, including "_" and "-", but a letter, a digit or a non-ASCII
// character directly after "ignore" disqualifies it. An empty expected list means that the snippet
// must still tokenize but record nothing.
TEST(TokenizerTest, TypeIgnoreComments) {
  struct Case {
    const char* source;
    std::vector<std::pair<uint32_t, std::string>> expected;
  };
  const Case cases[] = {
      {"# type: ignore", {{1, "\n"}}},
      {"x = 1  # type: ignore[attr]\n", {{1, "[attr]"}}},
      {"#type:ignore\n", {{1, "\n"}}},
      {"#  type:  ignore  foo\n", {{1, "  foo\n"}}},
      {"# type:ignore\t\n", {{1, "\t\n"}}},
      {"#\ttype:\tignore\n", {{1, "\n"}}},
      {"# type: ignore_x\n", {{1, "_x\n"}}},
      {"# type: ignore-x\n", {{1, "-x\n"}}},
      {"# type: ignorex\n", {}},
      {"# type: ignore2\n", {}},
      {"# type: ignore\xC3\xA9\n", {}},
      {"# type: int\n", {}},
      {"# typo: ignore\n", {}},
      {"x = 1\r\ny = [\n  # type: ignore\n]  # type: ignore\n", {{3, "\n"}, {4, ""}}},
      {"a\rb # type: ignore", {{2, ""}}},
      {"f'''{x # type: ignore\n}'''", {{1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TokenizeResult r = tokenize(c.source);
    ASSERT_TRUE(r.ok) << r.error.message;
    std::vector<std::pair<uint32_t, std::string>> got;
    // Reducing the entries to pairs lets a single vector comparison check their number, order and
    // content together.
    for (const TypeIgnoreComment& t : r.type_ignores) got.emplace_back(t.lineno, t.tag);
    EXPECT_EQ(got, c.expected);
  }
}

// Tokenizes one source on four threads at once and expects the same text as a run made beforehand
// on a single thread. It would catch mutable state shared between calls, such as a common buffer
// or a table filled on first use without protection.
TEST(TokenizerTest, ConcurrentRunsAgree) {
  std::string src;
  // Two hundred small functions make each run long enough to overlap with the others. Every
  // function has indentation, an f-string with a nested format spec and a name that needs
  // normalising, so those paths run concurrently too.
  for (int i = 0; i < 200; ++i)
    src += "def f" + std::to_string(i) + "(a, b=1):\n    return f'{a!r:>{b}}' + \xE2\x84\x8C\n";
  // The reference is computed and checked before any thread starts, so a source that doesn't
  // tokenize is reported here and not as a mismatch between threads.
  const TokenizeResult ref = tokenize(src);
  ASSERT_TRUE(ref.ok);
  const std::string expected = render(src, ref);
  // Sized up front so that each thread writes only to its own element. Growing the vector from the
  // threads would move the strings while others write to them.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop variable changes while the threads
  // run; a reference would let two threads pick the same slot. The source is shared by reference
  // and is only read.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) got[t] = render(src, tokenize(src));
    });
  // Joining has to come before the comparison: it ends all writes to the results, and destroying a
  // thread that is still joinable would terminate the program.
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace pyparse
