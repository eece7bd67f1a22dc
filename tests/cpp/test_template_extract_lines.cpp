// Line index, statement lines, template key and the validation passes of
// template parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pyparse/parser.h"
#include "template_extract/template_extract.h"

namespace {

namespace te = tesvaro::template_extract;
using tesvaro::core::CoreErrorKind;

// A line index holds offset 0 plus the offset just after each LF, so "a\nb\n" gives 0, 2 and 4,
// the last being an empty line that starts at the end of the text. The empty source still has one
// line. A lone CR starts no line, which leaves "a\rb\rc" with the single entry 0.
TEST(TemplateLines, LineStarts) {
  struct Case {
    std::string source;
    te::LineIndex starts;
  };
  const Case cases[] = {
      {"", {0}},        {"a\nb\n", {0, 2, 4}}, {"a\r\nb\r\n", {0, 3, 6}},
      {"a\rb\rc", {0}}, {"\n\n", {0, 1, 2}},   {"x = 1", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(te::build_line_starts(c.source), c.starts);
    // The context carries the same starts as the bare index. None of these sources holds a marker,
    // and both name sets come back empty.
    te::ExtractionContext context = te::build_line_index(c.source);
    EXPECT_EQ(context.line_starts, c.starts);
    EXPECT_TRUE(context.imported_names.empty());
    EXPECT_TRUE(context.exported_names.empty());
  }
}

TEST(TemplateLines, LineOfOffset) {
  const te::LineIndex abc = te::build_line_starts("a\nb\n");
  const std::pair<uint32_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {99, 3}};
  for (auto [offset, line] : cases) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(te::line_of_offset(abc, offset), line);
  }
  EXPECT_EQ(te::line_of_offset(te::build_line_starts(""), 0), 1u);
  EXPECT_EQ(te::line_of_offset({}, 5), 0u);
  // CR LF: the LF ends the line, the next begins after it.
  const te::LineIndex crlf = te::build_line_starts("a\r\nb");
  EXPECT_EQ(te::line_of_offset(crlf, 1), 1u);
  EXPECT_EQ(te::line_of_offset(crlf, 2), 1u);
  EXPECT_EQ(te::line_of_offset(crlf, 3), 2u);
  EXPECT_EQ(te::line_of_offset(te::build_line_starts("a\rb\rc"), 4), 1u);
}

TEST(TemplateLines, StatementLine) {
  // Each source puts the statement of interest last, on line 3.
  struct Case {
    const char* tail;
    uint64_t line;
  };
  const Case cases[] = {
      {"def f(): pass", 3},
      {"async def f(): pass", 3},
      {"@d\nclass C: pass", 4},
      {"return 1", 3},
      {"x = 1", 3},
      {"x: int = 1", 3},
      {"if a: pass", 3},
      {"with a: pass", 3},
      {"try: pass\nfinally: pass", 3},
      {"import a", 3},
      {"from a import b", 3},
      {"f()", 3},
      // Kinds not located give 1 wherever they stand.
      {"for a in b: pass", 1},
      {"while a: pass", 1},
      {"del a", 1},
      {"raise E", 1},
      {"x += 1", 1},
      {"pass", 1},
      {"async with a: pass", 1},
      {"try: pass\nexcept* E: pass", 1},
      {"assert a", 1},
      {"global a", 1},
  };
  for (const Case& c : cases) {
    std::string source = std::string("x = 0\n\n") + c.tail + "\n";
    SCOPED_TRACE(source);
    auto parsed = pyparse::parse_python_module(source, "<test>");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // The tail is parsed after x = 0, so it is the last item of the body. The reference points
    // into the tree held by parsed and must not outlive it.
    const pyparse::Stmt& statement = *parsed.module->body.back();
    EXPECT_EQ(te::statement_line(statement, te::build_line_starts(source)), c.line);
  }
}

// Eight bytes make 16 hexadecimal digits after the "template:" prefix. The 56-byte message is a
// useful length: with SHA-256's one padding byte and 8 length bytes it needs 65 bytes, one more
// than a 64-byte block, so the padding spills into a second block.
TEST(TemplateKey, Sha256Vectors) {
  // FIPS 180-4 example messages: the key carries the digest's first 8 bytes.
  struct Case {
    std::string message;
    const char* key;
  };
  const Case cases[] = {
      {"", "template:e3b0c44298fc1c14"},
      {"abc", "template:ba7816bf8f01cfea"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "template:248d6a61d20638b8"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "template:cf5b16a778af8380"},
      {std::string(1000000, 'a'), "template:cdc76e5c9914fb92"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 20 characters, or a failure on the last case would print a million
    // letters.
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(te::compute_template_key(c.message), c.key);
  }
  // No normalisation: a trailing line feed, CR LF and NUL bytes all count.
  EXPECT_NE(te::compute_template_key("x = 1"), te::compute_template_key("x = 1\n"));
  EXPECT_NE(te::compute_template_key("a\n"), te::compute_template_key("a\r\n"));
  // The explicit length 3 keeps the NUL and the b in the string. Built from the literal alone, the
  // string would stop at the NUL and equal "a", and the two keys would match.
  EXPECT_NE(te::compute_template_key(std::string("a\0b", 3)), te::compute_template_key("a"));
}

TEST(TemplateKey, SourceSummary) {
  EXPECT_EQ(te::make_source_summary(7, 3), "compile line=7 records=3");
  // The largest 32-bit unsigned line must print unchanged; passing it through a signed 32-bit type
  // would give -1.
  EXPECT_EQ(te::make_source_summary(4294967295u, 0), "compile line=4294967295 records=0");
}

// --- validation passes -----------------------------------------------------

constexpr const char* kPrefix = " must appear in the contiguous top-of-Tesvaro-scope prefix";

// This builder and the ones below spell out whole messages with only the line left open. The table
// compares them exactly, so a change of wording in the library has to be repeated here.
std::string pyimport_error(int line) {
  return "tesvaro_pyimport(...) at line " + std::to_string(line) + kPrefix;
}
std::string elif_error(int line) {
  return "tesvaro_elif(...) at line " + std::to_string(line) +
         " is valid only in real elif position";
}
std::string elif_body_error(int line) {
  return "tesvaro_elif marker body at line " + std::to_string(line) + " must be empty-equivalent";
}
// An insert is refused when tesvaro_insert is called by its bare name in an expression, and that
// includes defaults, annotations, class keywords, match guards and lambda bodies. The name without
// a call, a call through an attribute, the text inside a string and a class pattern that merely
// looks like a call are accepted.
std::string insert_error(int line) {
  return "tesvaro_insert(...) is internal emitted-source metadata and cannot be authored directly "
         "at line " +
         std::to_string(line);
}

// The two columns show where validate_template_source goes further than parse_template_source: an
// authored insert is refused by the first only. Prefix and elif errors come from both with the
// same message, so those rows carry the text twice.
struct ValidationCase {
  const char* source;
  std::string parse_error;     // "" when parse_template_source accepts it
  std::string validate_error;  // "" when validate_template_source accepts it
};

TEST(TemplateValidation, Passes) {
  const ValidationCase cases[] = {
      {"", "", ""},
      {"\"doc\"\nfrom __future__ import annotations\ntesvaro_comment('c')\ntesvaro_keep(a)\n"
       "tesvaro_export(b)\ntesvaro_import(c)\ntesvaro_bind_external(d)\ntesvaro_pyimport(os)\n"
       "tesvaro_pyimport(sys)\nx = 1\n",
       "", ""},
      {"x = 1\ntesvaro_pyimport(os)\n", pyimport_error(2), pyimport_error(2)},
      {"import os\ntesvaro_pyimport(os)\n", pyimport_error(2), pyimport_error(2)},
      {"from .__future__ import a\ntesvaro_pyimport(os)\n", "", ""},
      {"b'x'\ntesvaro_pyimport(os)\n", pyimport_error(2), pyimport_error(2)},
      // Each body has its own prefix.
      {"x = 1\ndef f():\n    tesvaro_pyimport(os)\n", "", ""},
      {"def f():\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3), pyimport_error(3)},
      {"class C:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3), pyimport_error(3)},
      {"with a:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3), pyimport_error(3)},
      {"if a:\n    pass\nelse:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(5),
       pyimport_error(5)},
      {"try:\n    pass\nexcept E:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(5),
       pyimport_error(5)},
      // Try: body, else, finally, then the handlers.
      {"try:\n    pass\nexcept E:\n    x = 1\n    tesvaro_pyimport(a)\nfinally:\n    x = 1\n"
       "    tesvaro_pyimport(b)\n",
       pyimport_error(8), pyimport_error(8)},
      // Places not entered.
      {"for a in b:\n    x = 1\n    tesvaro_pyimport(os)\n", "", ""},
      {"while a:\n    x = 1\n    tesvaro_pyimport(os)\n", "", ""},
      {"async def f():\n    async with a:\n        x = 1\n        tesvaro_pyimport(os)\n", "", ""},
      {"match a:\n    case 1:\n        x = 1\n        tesvaro_pyimport(os)\n", "", ""},
      {"try:\n    x = 1\n    tesvaro_pyimport(os)\nexcept* E:\n    pass\n", "", ""},
      // A pyimport through an attribute is no directive and closes the prefix.
      {"m.tesvaro_pyimport(a)\ntesvaro_pyimport(b)\n", pyimport_error(2), pyimport_error(2)},
      // Elif positions.
      {"if tesvaro_elif(x):\n    pass\n", elif_error(1), elif_error(1)},
      {"if a:\n    pass\nelif tesvaro_elif(x):\n    pass\n    tesvaro_comment('c')\n", "", ""},
      {"if a:\n    pass\nelse:\n    if tesvaro_elif(x):\n        pass\n", "", ""},
      {"if a:\n    pass\nelse:\n    pass\n    if tesvaro_elif(x):\n        pass\n", elif_error(5),
       elif_error(5)},
      {"if a:\n    if tesvaro_elif(x):\n        pass\n", elif_error(2), elif_error(2)},
      {"if a:\n    pass\nelif tesvaro_elif(x):\n    'doc'\n", elif_body_error(4),
       elif_body_error(4)},
      {"if a:\n    pass\nelif tesvaro_elif(x):\n    ...\n", elif_body_error(4), elif_body_error(4)},
      // The body statement's line follows statement_line: 1 for a loop.
      {"if a:\n    pass\nelif tesvaro_elif(x):\n    for i in j:\n        pass\n",
       elif_body_error(1), elif_body_error(1)},
      {"if a:\n    pass\nelif b:\n    pass\nelif tesvaro_elif(x):\n    pass\n", "", ""},
      {"def f():\n    if tesvaro_elif(x):\n        pass\n", elif_error(2), elif_error(2)},
      {"try:\n    pass\nfinally:\n    if tesvaro_elif(x):\n        pass\n", elif_error(4),
       elif_error(4)},
      {"for a in b:\n    if tesvaro_elif(x):\n        pass\n", "", ""},
      {"while a:\n    if tesvaro_elif(x):\n        pass\n", "", ""},
      // The prefix pass runs over the whole module before the elif pass.
      {"if tesvaro_elif(x):\n    pass\nx = 1\ntesvaro_pyimport(os)\n", pyimport_error(4),
       pyimport_error(4)},
      // Authored inserts (validate only).
      {"@tesvaro_insert(x)\ndef f():\n    pass\n", "", insert_error(1)},
      {"y = 1\nz = [tesvaro_insert(a, b)]\n", "", insert_error(2)},
      {"o.tesvaro_insert(x, 1)\n", "", ""},
      {"tesvaro_insert\n", "", ""},
      {"x = 'tesvaro_insert(a, b)'\n", "", ""},
      {"def f(a=tesvaro_insert(x, y)): pass\n", "", insert_error(1)},
      {"def f(a: tesvaro_insert(x, y)): pass\n", "", insert_error(1)},
      {"def f() -> tesvaro_insert(x, y): pass\n", "", insert_error(1)},
      {"class C(k=tesvaro_insert(x, y)): pass\n", "", insert_error(1)},
      {"match a:\n    case {1: tesvaro_insert.b}:\n        pass\n    case C(x=tesvaro_insert(a, "
       "b)):\n"
       "        pass\n",
       "", ""},
      {"match a:\n    case 1 if tesvaro_insert(a, b):\n        pass\n", "", insert_error(2)},
      {"with tesvaro_insert(a, b) as c:\n    pass\n", "", insert_error(1)},
      {"type T[X: tesvaro_insert(a, b)] = int\n", "", insert_error(1)},
      {"lambda: tesvaro_insert(a, b)\n", "", insert_error(1)},
      // Field order: a def's body comes before its decorators.
      {"@tesvaro_insert(x)\ndef f():\n    tesvaro_insert(a, b)\n", "", insert_error(3)},
      // The normalised spelling is the Name tesvaro_insert too.
      {"\xef\xbd\x94" "esvaro_insert(x, 1)\n", "", insert_error(1)},
      // A validation error comes first.
      {"x = 1\ntesvaro_pyimport(a)\ntesvaro_insert(a, 1)\n", pyimport_error(2), pyimport_error(2)},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = te::parse_template_source(c.source, "<test>");
    if (c.parse_error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().kind, CoreErrorKind::kSchema);
      EXPECT_EQ(parsed.error().message, c.parse_error);
    }
    // This call gets the source text, not the tree from above, so its verdict stands apart from
    // the first result.
    auto validated = te::validate_template_source(c.source, "<test>");
    if (c.validate_error.empty()) {
      EXPECT_TRUE(validated.ok()) << validated.error().message;
    } else {
      ASSERT_FALSE(validated.ok());
      EXPECT_EQ(validated.error().kind, CoreErrorKind::kSchema);
      EXPECT_EQ(validated.error().message, c.validate_error);
    }
  }
}

TEST(TemplateValidation, SyntaxErrorsCarryTheFilename) {
  // The length 3 is needed for the last text. Without it the string would end at the NUL and be
  // the valid program "a".
  const std::string sources[] = {"x = (", "def", std::string("a\0b", 3)};
  for (const std::string& text : sources) {
    SCOPED_TRACE(text);
    // Each call gets its own filename, and the error must return the one it was given. Only the
    // byte offset phrase of the message is compared; the rest of the wording is left open.
    auto parsed = te::parse_template_source(text, "<file.py>");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, CoreErrorKind::kSyntax);
    EXPECT_EQ(parsed.error().filename, "<file.py>");
    EXPECT_NE(parsed.error().message.find(" at byte offset "), std::string::npos);
    auto validated = te::validate_template_source(text, "<other>");
    ASSERT_FALSE(validated.ok());
    EXPECT_EQ(validated.error().kind, CoreErrorKind::kSyntax);
    EXPECT_EQ(validated.error().filename, "<other>");
  }
}

// A directive here is a whole expression statement that calls a bare name such as tesvaro_keep.
// The arguments are not examined: tesvaro_export() and tesvaro_import(1, 2) both count.
// tesvaro_comment does not count, although it leaves the pyimport prefix open. Parentheses around
// the name leave no trace in the tree, so (tesvaro_keep)(a) counts as well.
TEST(TemplateValidation, BoundaryDirectives) {
  struct Case {
    const char* source;
    bool directive;
  };
  const Case cases[] = {
      {"tesvaro_pyimport(a)", true}, {"tesvaro_export()", true},    {"tesvaro_import(1, 2)", true},
      {"tesvaro_keep(a)", true},     {"tesvaro_comment(a)", false}, {"x = tesvaro_keep(a)", false},
      {"m.tesvaro_keep(a)", false},  {"tesvaro_keep", false},       {"(tesvaro_keep)(a)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The parser is called directly, without the template passes, so the answer depends on the
    // statement alone.
    auto parsed = pyparse::parse_python_module(c.source, "<test>");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(te::is_boundary_directive(*parsed.module->body[0]), c.directive);
  }
}

}  // namespace
