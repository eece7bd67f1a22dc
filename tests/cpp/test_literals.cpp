// Literal decoder tests: string and bytes escapes, \N{...} names, line
// endings, f-string pieces and numbers. Expected values were checked against
// CPython 3.12's ast.parse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pyparse/literals.h"

namespace pyparse {
namespace {

// One literal that must decode. `token` is the whole source text with prefix and quotes.
// `expected` is a std::string, not a char pointer, so that it can hold NUL bytes: rows with an
// embedded NUL build it with the `s` suffix, since a plain literal would be cut at the first NUL.
struct StringCase {
  const char* token;
  std::string expected;  // generalized UTF-8 or raw bytes
};

// Decodes a token placed at offset 100 and hands back the text, with the prefix flags left in
// `prefix` for the caller to check. EXPECT_TRUE rather than ASSERT_TRUE is needed in a function
// that returns a value; a failed decode is recorded with its message and offset, and the caller's
// loop goes on.
std::string decode_ok(std::string_view token, StringPrefix& prefix) {
  std::string out;
  LiteralError error;
  EXPECT_TRUE(decode_string_token(token, 100, prefix, out, error))
      << error.message << " at " << error.offset;
  return out;
}

TEST(LiteralTest, StringEscapes) {
  using namespace std::string_literals;
  // An octal escape takes at most three digits and stops at the first non-octal one: `\1012` is
  // 0o101 = 65 = 'A' followed by a plain '2', and `\08` is NUL followed by '8'. `\400` is 256, so
  // in str it becomes U+0100, two bytes in UTF-8.
  const StringCase cases[] = {
      {"'abc'", "abc"},
      {"''", ""},
      {"\"\"\"a\"b\"\"\"", "a\"b"},
      {R"('\\ \' \" \a \b \f \n \r \t \v')", "\\ ' \" \a \b \f \n \r \t \v"},
      {R"('\0')", "\0"s},
      {R"('\08')", "\0"s + "8"},
      {R"('\101\1012')", "AA2"},
      {R"('\777')", "\xC7\xBF"},  // U+01FF: above 0o377 is accepted in str
      {R"('\400')", "\xC4\x80"},
      {R"('\x41\xe9')", "A\xC3\xA9"},
      {R"('\u20ac\U0001F600')", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"('\U0010FFFF')", "\xF4\x8F\xBF\xBF"},
      // Lone surrogates keep their three-byte form.
      {R"('\ud800')", "\xED\xA0\x80"},
      {R"('\udfff\ud800')", "\xED\xBF\xBF\xED\xA0\x80"},
      // Unknown escapes stay as they are.
      {R"('\q\8\9 \{')", "\\q\\8\\9 \\{"},
      {"'\\\xC3\xA9'", "\\\xC3\xA9"},
      // Backslash-newline joins lines; CR LF and CR become LF.
      {"'a\\\nb'", "ab"},
      {"'a\\\r\nb'", "ab"},
      {"'''a\r\nb\rc'''", "a\nb\nc"},
      // Raw strings: no escapes, but line endings still change.
      {R"(r'\n\x\N{x}\'')", R"(\n\x\N{x}\')"},
      {"r'''a\\\r\nb'''", "a\\\nb"},
      {"R'\\\\'", "\\\\"},
      {"u'x'", "x"},
      {"'\xE2\x82\xAC'", "\xE2\x82\xAC"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.token);
    StringPrefix prefix;
    EXPECT_EQ(decode_ok(c.token, prefix), c.expected);
    // Read only after decode_ok has filled `prefix`. The flag tells callers whether the output is
    // UTF-8 text or raw bytes, which the string alone cannot show.
    EXPECT_FALSE(prefix.bytes);
  }
}

TEST(LiteralTest, BytesEscapes) {
  using namespace std::string_literals;
  const StringCase cases[] = {
      {R"(b'\x00\xff')", "\x00\xff"s},
      {R"(b'\777')", "\xff"},  // only the low eight bits are kept
      {R"(b'\400\1')", "\x00\x01"s},
      {R"(b'\u1234\U00012345\N{NULL}')", R"(\u1234\U00012345\N{NULL})"},
      {R"(B'\n\q')", "\n\\q"},
      {R"(rb'\x')", R"(\x)"},
      {R"(Br"\"")", R"(\")"},
      {"b'''a\r\nb'''", "a\nb"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.token);
    StringPrefix prefix;
    EXPECT_EQ(decode_ok(c.token, prefix), c.expected);
    EXPECT_TRUE(prefix.bytes);
  }
}

TEST(LiteralTest, NamedEscapes) {
  using namespace std::string_literals;
  // The numbered variation selectors fall in two ranges: VS1 is U+FE00, while VS17 starts again at
  // U+E0100, which puts VS256 at U+E01EF. The CJK compatibility row is in lower case and still
  // resolves, unlike the unified ideographs, whose lower-case spelling is refused in StringErrors.
  const StringCase cases[] = {
      {R"('\N{BULLET}')", "\xE2\x80\xA2"},
      {R"('\N{latin small letter a}')", "a"},
      {R"('\N{Latin Small Letter A}x')", "ax"},
      // Formal aliases of every type, case-insensitively.
      {R"('\N{LF}\N{null}\N{BYTE ORDER MARK}\N{NBSP}')", "\n\0\xEF\xBB\xBF\xC2\xA0"s},
      {R"('\N{LATIN CAPITAL LETTER GHA}\N{latin capital letter gha}')", "\xC6\xA2\xC6\xA2"},
      {R"('\N{EM}\N{FVS4}\N{vs1}\N{VS17}\N{VS256}')",
       "\x19\xE1\xA0\x8F\xEF\xB8\x80\xF3\xA0\x84\x80\xF3\xA0\x87\xAF"},
      // Algorithmic names: upper case only; four or five hex digits.
      {R"('\N{HANGUL SYLLABLE GAG}')", "\xEA\xB0\x81"},
      {R"('\N{CJK UNIFIED IDEOGRAPH-4E00}\N{CJK UNIFIED IDEOGRAPH-04E00}')",
       "\xE4\xB8\x80\xE4\xB8\x80"},
      {R"('\N{CJK UNIFIED IDEOGRAPH-2A6DF}')", "\xF0\xAA\x9B\x9F"},
      {R"('\N{cjk compatibility ideograph-f900}')", "\xEF\xA4\x80"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.token);
    StringPrefix prefix;
    EXPECT_EQ(decode_ok(c.token, prefix), c.expected);
  }
}

TEST(LiteralTest, StringErrors) {
  struct Case {
    const char* token;
    const char* message;
    uint32_t offset;  // the token starts at offset 100
  };
  // For a bad escape the offset is that of its backslash: in `'ab\x4'` the quote is at 100, a at
  // 101, b at 102 and the backslash at 103. For a non-ASCII character in bytes it is the
  // character's first byte, even after a backslash, hence 103 and not 102 in the last row. A
  // prefix shifts both by its length.
  const Case cases[] = {
      {R"('ab\x4')", "truncated \\xXX escape", 103},
      {R"('\xg0')", "truncated \\xXX escape", 101},
      {R"('\u12')", "truncated \\uXXXX escape", 101},
      {R"('\U0000FFF')", "truncated \\UXXXXXXXX escape", 101},
      {R"('\U00110000')", "illegal Unicode character", 101},
      {R"('\N')", "malformed \\N character escape", 101},
      {R"('\Nx')", "malformed \\N character escape", 101},
      {R"('\N{}')", "malformed \\N character escape", 101},
      {R"('\N{BULLET')", "malformed \\N character escape", 101},
      {R"('\N{NO SUCH CHARACTER}')", "unknown Unicode character name", 101},
      {R"('\N{ BULLET}')", "unknown Unicode character name", 101},
      // Named sequences and lower-case algorithmic names are not names.
      {R"('\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}')", "unknown Unicode character name",
       101},
      {R"('\N{hangul syllable ga}')", "unknown Unicode character name", 101},
      {R"('\N{HANGUL SYLLABLE Ga}')", "unknown Unicode character name", 101},
      {R"('\N{CJK UNIFIED IDEOGRAPH-4e00}')", "unknown Unicode character name", 101},
      {R"('\N{TANGUT IDEOGRAPH-17000}')", "unknown Unicode character name", 101},
      {R"('\N{VS257}')", "unknown Unicode character name", 101},
      {R"(b'\x4')", "invalid \\x escape", 102},
      {"b'\xC3\xA9'", "bytes can only contain ASCII literal characters", 102},
      {"rb'x\xC3\xA9'", "bytes can only contain ASCII literal characters", 104},
      {"b'\\\xC3\xA9'", "bytes can only contain ASCII literal characters", 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    StringPrefix prefix;
    std::string out;
    LiteralError error;
    // ASSERT ends the test here if the token decodes, because the message and offset below mean
    // something only after a failure.
    ASSERT_FALSE(decode_string_token(c.token, 100, prefix, out, error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.offset, c.offset);
  }
}

TEST(LiteralTest, Prefixes) {
  struct Case {
    const char* token;
    bool raw, bytes, fstring, u;
  };
  // Letters count in either case and either order. The two f-string rows stop at the opening
  // quotes, so the prefix must be readable without a closing quote.
  const Case cases[] = {
      {"'x'", false, false, false, false},    {"r'x'", true, false, false, false},
      {"Rb'x'", true, true, false, false},    {"bR'x'", true, true, false, false},
      {"U'x'", false, false, false, true},    {"fR'", true, false, true, false},
      {"F\"\"\"", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    StringPrefix p = read_string_prefix(c.token);
    EXPECT_EQ(p.raw, c.raw);
    EXPECT_EQ(p.bytes, c.bytes);
    EXPECT_EQ(p.fstring, c.fstring);
    EXPECT_EQ(p.u, c.u);
  }
}

TEST(LiteralTest, FStringMiddle) {
  // A piece is the literal text between replacement fields, without quotes or prefix, so rawness
  // has to be passed in separately.
  struct Case {
    const char* piece;
    bool raw;
    const char* expected;
  };
  // Undoubling applies to braces in the source, not to decoded ones: `\N{LEFT CURLY BRACKET}{{`
  // gives one brace from the name and one from the pair, so two in all. The braces around a name
  // belong to the escape and are not treated as a pair.
  const Case cases[] = {
      {"a{{b}}c", false, "a{b}c"},
      {"{{}}", false, "{}"},
      {"\\n\\t\\x41", false, "\n\tA"},
      {"\\n{{", true, "\\n{"},
      // A backslash before a brace stays, the braces are then undoubled.
      {"a\\{{b", false, "a\\{b"},
      {"\\{{x}}", true, "\\{x}"},
      // A trailing backslash (a piece that ends before a field) stays.
      {"\\", false, "\\"},
      {"a\\", false, "a\\"},
      {"\\N{BULLET} ", false, "\xE2\x80\xA2 "},
      {"\\N{LEFT CURLY BRACKET}{{", false, "{{"},
      {"a\\\nb", false, "ab"},
      {"a\r\nb\rc", false, "a\nb\nc"},
      {"a\r\nb", true, "a\nb"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    std::string out;
    LiteralError error;
    ASSERT_TRUE(decode_fstring_middle(c.piece, c.raw, 10, out, error)) << error.message;
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  LiteralError error;
  // The unclosed name starts at index 2 of a piece based at 10, so the error points at the
  // backslash, 12.
  ASSERT_FALSE(decode_fstring_middle("ab\\N{", false, 10, out, error));
  EXPECT_EQ(error.message, "malformed \\N character escape");
  EXPECT_EQ(error.offset, 12u);
}

TEST(LiteralTest, Integers) {
  struct Case {
    const char* token;
    // True for hex, octal and binary tokens alike: all three are stored as base 16 digits, while
    // decimal tokens keep their decimal digits.
    bool hex;
    // Normalized digits: no base prefix, underscores or leading zeros, and lower-case hex. Zero
    // keeps a single "0".
    const char* digits;
  };
  // Octal and binary digits are regrouped into fours from the right: 0o17 is 1111, so "f", and
  // 0B1111_0000_1 is 1 1110 0001, so "1e1". The long decimal and the row of sevens exceed 64 bits,
  // so the digits cannot pass through a machine integer.
  const Case cases[] = {
      {"0", false, "0"},
      {"00", false, "0"},
      {"0_0", false, "0"},
      {"1_000", false, "1000"},
      {"123456789012345678901234567890", false, "123456789012345678901234567890"},
      {"0x0", true, "0"},
      {"0X00FF", true, "ff"},
      {"0xdead_BEEF", true, "deadbeef"},
      {"0o0", true, "0"},
      {"0o17", true, "f"},
      {"0O1_777", true, "3ff"},
      {"0o7777777777777777777777", true, "3ffffffffffffffff"},
      {"0b0", true, "0"},
      {"0b1", true, "1"},
      {"0B1111_0000_1", true, "1e1"},
      {"0b0001", true, "1"},
  };
  // Declared before the values that draw on its resource, so it is destroyed after them.
  Arena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    ConstantValue v(arena.resource());
    LiteralError error;
    ASSERT_TRUE(decode_number_token(c.token, 0, v, error)) << error.message;
    EXPECT_EQ(v.kind, ConstantKind::Int);
    EXPECT_EQ(v.int_hex, c.hex);
    EXPECT_FALSE(v.int_negative);
    EXPECT_EQ(std::string_view(v.text), c.digits);
  }
}

TEST(LiteralTest, IntegerDigitLimit) {
  Arena arena;
  LiteralError error;
  ConstantValue v(arena.resource());
  const std::string at_limit(4300, '9');
  ASSERT_TRUE(decode_number_token(at_limit, 0, v, error));
  EXPECT_EQ(v.text.size(), 4300u);
  // Underscores do not count; all-zero literals are not limited.
  std::string over = "1";
  // One digit plus 4300 times "_1" makes 4301 digits in 8601 characters; only the digits are to be
  // counted.
  for (int i = 0; i < 4300; ++i) over += "_1";
  ConstantValue w(arena.resource());
  ASSERT_FALSE(decode_number_token(over, 7, w, error));
  EXPECT_EQ(error.message,
            "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 "
            "digits; use sys.set_int_max_str_digits() to increase the limit - Consider "
            "hexadecimal for huge integer literals to avoid decimal conversion limits.");
  // The limit concerns the whole literal, so the error points at the token's start.
  EXPECT_EQ(error.offset, 7u);
  ConstantValue z(arena.resource());
  EXPECT_TRUE(decode_number_token(std::string(5000, '0'), 0, z, error));
  ConstantValue h(arena.resource());
  // Hex digits are exempt from the limit, and the stored text has the 5000 digits without "0x".
  EXPECT_TRUE(decode_number_token("0x" + std::string(5000, 'f'), 0, h, error));
  EXPECT_EQ(h.text.size(), 5000u);
}

TEST(LiteralTest, FloatsAndImaginary) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* token;
    ConstantKind kind;
    // Compared with `real` for floats and with `imag` for imaginary literals, whose real part must
    // be zero.
    double value;
  };
  // Many rows sit on rounding borders. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and goes to the even one. The two 2.47e-324 rows lie on either side of half the smallest
  // subnormal, so one rounds up and the other to zero. Where many zeros meet a large exponent, the
  // two must be combined before judging range: 1e-24 times 1e330 is a finite 1e306.
  const Case cases[] = {
      {"1.0", ConstantKind::Float, 1.0},
      {"1.", ConstantKind::Float, 1.0},
      {".5", ConstantKind::Float, 0.5},
      {"1e10", ConstantKind::Float, 1e10},
      {"1_0.0_1e1_0", ConstantKind::Float, 100100000000.0},
      {"0.1", ConstantKind::Float, 0.1},
      {"9007199254740993.0", ConstantKind::Float, 9007199254740992.0},
      {"1.7976931348623157e308", ConstantKind::Float, 1.7976931348623157e308},
      {"1.7976931348623159e308", ConstantKind::Float, inf},
      {"2.4703282292062328e-324", ConstantKind::Float, 5e-324},
      {"2.4703282292062327e-324", ConstantKind::Float, 0.0},
      {"2.2250738585072011e-308", ConstantKind::Float, 2.225073858507201e-308},
      {"1e400", ConstantKind::Float, inf},
      {"1e-400", ConstantKind::Float, 0.0},
      {"0.000000000000000000000001e330", ConstantKind::Float, 1e306},
      {"100000000000000000000e-340", ConstantKind::Float, 1e-320},
      {"0e0", ConstantKind::Float, 0.0},
      {"1j", ConstantKind::Complex, 1.0},
      {"1.5J", ConstantKind::Complex, 1.5},
      {"1e400j", ConstantKind::Complex, inf},
      {"0j", ConstantKind::Complex, 0.0},
      {"09j", ConstantKind::Complex, 9.0},
      {"00.5j", ConstantKind::Complex, 0.5},
  };
  Arena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    ConstantValue v(arena.resource());
    LiteralError error;
    ASSERT_TRUE(decode_number_token(c.token, 0, v, error)) << error.message;
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == ConstantKind::Float) {
      // Exact equality is intended: a result one unit off in the last place must fail, and
      // infinity equals itself.
      EXPECT_EQ(v.real, c.value);
    } else {
      EXPECT_EQ(v.real, 0.0);
      EXPECT_EQ(v.imag, c.value);
    }
  }
}

}  // namespace
}  // namespace pyparse
