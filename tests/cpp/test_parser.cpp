// Tests of the Python 3.12 parser: trees and byte ranges against dumps
// taken from CPython 3.12's ast.parse (tests/cpp/ast_dump.py writes the
// same text), error texts, nesting limits and concurrent use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pyparse/parser.h"
#include "tree_dump.h"

namespace pyparse {
namespace {

// Parses Python text with parse_python_module and checks the outcome in three ways: as a full tree
// dump, as an exact error message, or as plain acceptance. The table tests walk kTreeCases and
// kErrorCases, while the limit tests build long sources with repeat and kShapes and measure the
// resulting dumps with dump_depth. This helper serves the tests that want one string whatever
// happens: a dump for an accepted source, or "ERROR: " and the message for a refused one. A dump
// begins with "Module(", so callers tell the two apart by looking at the start. The thread test
// reuses kTreeCases as its input, so an edit to that table changes both tests.
std::string dump_or_error(std::string_view source) {
  // The second argument is the same placeholder name in the tests here. It does not show up in the
  // messages that kErrorCases expects, which carry a byte offset and no file name.
  ParseOutcome r = parse_python_module(source, "<test>");
  // The outcome is checked before the module is touched, because the next statement dereferences
  // it. The prefix is a contract with the limit and thread tests, which search for "ERROR" at
  // position 0; changing its spelling would turn their refusal checks into failures or let an
  // error pass as a tree.
  if (!r.ok()) return "ERROR: " + r.error;
  // The dump is built into a string that the caller owns, so nothing of the outcome needs to
  // outlive this call.
  return testing::dump_tree(*r.module);
}

// One row pairs a source with the complete text of its tree. Ranges are written as @start-end,
// with the end one past the last byte. In "x = 1, 2," the value starts at byte 4 and the trailing
// comma is byte 8, so the tuple is @4-9: the comma belongs to an unparenthesised tuple. In "y =
// (1, 2,)" the range covers the parentheses instead, @14-21.
struct TreeCase {
  // Shown when a row fails, and also used as a key: ConcurrentParsesAgree skips one row by
  // comparing this text, so renaming that row would put its source back into the joined input.
  const char* name;
  // Ends at the first null byte, since it is a plain C string. Rows other than the empty one
  // finish with a newline and start at column 0, which the thread test depends on when it joins
  // them. The split literals in the non-ASCII rows are deliberate to keep: a \x escape swallows
  // every hex digit after it, so closing the literal fixes where each byte ends.
  const char* source;
  // Offsets count bytes, not characters: a two-byte letter at the start of a line is a Name at
  // @0-2. Operators, contexts and helper nodes such as arguments, comprehension, withitem and
  // match_case have no range. A conversion is the character code of its letter, so !r gives 114,
  // !s gives 115 and !a gives 97, with -1 for none. Inside quoted values a quote is written \x27,
  // a backslash \x5c and a newline \x0a, and dump_depth relies on that escaping of quotes.
  const char* expected;  // ast_dump.py's dump of CPython's tree
};

// Each expected dump was written by CPython 3.12: same nodes, fields,
// contexts and byte ranges.
const TreeCase kTreeCases[] = {
    {"tuple_ranges", "x = 1, 2,\ny = (1, 2,)\nz = ()\n",
     "Module(body=[Assign(targets=[Name(id='x', ctx=Store)@0-1], "
     "value=Tuple(elts=[Constant(value=1, kind=None)@4-5, Constant(value=2, kind=None)@7-8], "
     "ctx=Load)@4-9, type_comment=None)@0-9, Assign(targets=[Name(id='y', ctx=Store)@10-11], "
     "value=Tuple(elts=[Constant(value=1, kind=None)@15-16, Constant(value=2, kind=None)@18-19], "
     "ctx=Load)@14-21, type_comment=None)@10-21, Assign(targets=[Name(id='z', ctx=Store)@22-23], "
     "value=Tuple(elts=[], ctx=Load)@26-28, type_comment=None)@22-28], type_ignores=[])"},
    {"parentheses", "(a) + (b)\n(a).b\n(a)(x)\nx = (yield)\n-(a)\n",
     "Module(body=[Expr(value=BinOp(left=Name(id='a', ctx=Load)@1-2, op=Add, right=Name(id='b', "
     "ctx=Load)@7-8)@0-9)@0-9, Expr(value=Attribute(value=Name(id='a', ctx=Load)@11-12, attr='b', "
     "ctx=Load)@10-15)@10-15, Expr(value=Call(func=Name(id='a', ctx=Load)@17-18, "
     "args=[Name(id='x', ctx=Load)@20-21], keywords=[])@16-22)@16-22, Assign(targets=[Name(id='x', "
     "ctx=Store)@23-24], value=Yield(value=None)@28-33, type_comment=None)@23-34, "
     "Expr(value=UnaryOp(op=USub, operand=Name(id='a', ctx=Load)@37-38)@35-39)@35-39], "
     "type_ignores=[])"},
    {"generator_argument", "f(x for x in y)\nf((x for x in y), 1)\n",
     "Module(body=[Expr(value=Call(func=Name(id='f', ctx=Load)@0-1, "
     "args=[GeneratorExp(elt=Name(id='x', ctx=Load)@2-3, "
     "generators=[comprehension(target=Name(id='x', ctx=Store)@8-9, iter=Name(id='y', "
     "ctx=Load)@13-14, ifs=[], is_async=0)])@1-15], keywords=[])@0-15)@0-15, "
     "Expr(value=Call(func=Name(id='f', ctx=Load)@16-17, args=[GeneratorExp(elt=Name(id='x', "
     "ctx=Load)@19-20, generators=[comprehension(target=Name(id='x', ctx=Store)@25-26, "
     "iter=Name(id='y', ctx=Load)@30-31, ifs=[], is_async=0)])@18-32, Constant(value=1, "
     "kind=None)@34-35], keywords=[])@16-36)@16-36], type_ignores=[])"},
    {"starred_and_keywords", "f(*a, k=1, **b)\n*a, b = c\nx = *a, *b\n",
     "Module(body=[Expr(value=Call(func=Name(id='f', ctx=Load)@0-1, "
     "args=[Starred(value=Name(id='a', ctx=Load)@3-4, ctx=Load)@2-4], keywords=[keyword(arg='k', "
     "value=Constant(value=1, kind=None)@8-9)@6-9, keyword(arg=None, value=Name(id='b', "
     "ctx=Load)@13-14)@11-14])@0-15)@0-15, Assign(targets=[Tuple(elts=[Starred(value=Name(id='a', "
     "ctx=Store)@17-18, ctx=Store)@16-18, Name(id='b', ctx=Store)@20-21], ctx=Store)@16-21], "
     "value=Name(id='c', ctx=Load)@24-25, type_comment=None)@16-25, Assign(targets=[Name(id='x', "
     "ctx=Store)@26-27], value=Tuple(elts=[Starred(value=Name(id='a', ctx=Load)@31-32, "
     "ctx=Load)@30-32, Starred(value=Name(id='b', ctx=Load)@35-36, ctx=Load)@34-36], "
     "ctx=Load)@30-36, type_comment=None)@26-36], type_ignores=[])"},
    {"decorated_def", "@d\n@e.f(1)\nasync def f(a, /, b=1, *c, d, e=2, **f) -> int: pass;\n",
     "Module(body=[AsyncFunctionDef(name='f', args=arguments(posonlyargs=[arg(arg='a', "
     "annotation=None, type_comment=None)@23-24], args=[arg(arg='b', annotation=None, "
     "type_comment=None)@29-30], vararg=arg(arg='c', annotation=None, type_comment=None)@35-36, "
     "kwonlyargs=[arg(arg='d', annotation=None, type_comment=None)@38-39, arg(arg='e', "
     "annotation=None, type_comment=None)@41-42], kw_defaults=[None, Constant(value=2, "
     "kind=None)@43-44], kwarg=arg(arg='f', annotation=None, type_comment=None)@48-49, "
     "defaults=[Constant(value=1, kind=None)@31-32]), body=[Pass()@59-63], "
     "decorator_list=[Name(id='d', ctx=Load)@1-2, Call(func=Attribute(value=Name(id='e', "
     "ctx=Load)@4-5, attr='f', ctx=Load)@4-7, args=[Constant(value=1, kind=None)@8-9], "
     "keywords=[])@4-10], returns=Name(id='int', ctx=Load)@54-57, type_comment=None, "
     "type_params=[])@11-64], type_ignores=[])"},
    {"class_type_params", "class C[T: int, *Ts, **P](B, metaclass=M):\n    x: T\n",
     "Module(body=[ClassDef(name='C', bases=[Name(id='B', ctx=Load)@26-27], "
     "keywords=[keyword(arg='metaclass', value=Name(id='M', ctx=Load)@39-40)@29-40], "
     "body=[AnnAssign(target=Name(id='x', ctx=Store)@47-48, annotation=Name(id='T', "
     "ctx=Load)@50-51, value=None, simple=1)@47-51], decorator_list=[], "
     "type_params=[TypeVar(name='T', bound=Name(id='int', ctx=Load)@11-14)@8-14, "
     "TypeVarTuple(name='Ts')@16-19, ParamSpec(name='P')@21-24])@0-51], type_ignores=[])"},
    {"if_elif_else", "if a:\n    pass\nelif b:\n    x = 1\nelse:\n    y = 2  # c\n\nz = 3\n",
     "Module(body=[If(test=Name(id='a', ctx=Load)@3-4, body=[Pass()@10-14], "
     "orelse=[If(test=Name(id='b', ctx=Load)@20-21, body=[Assign(targets=[Name(id='x', "
     "ctx=Store)@27-28], value=Constant(value=1, kind=None)@31-32, type_comment=None)@27-32], "
     "orelse=[Assign(targets=[Name(id='y', ctx=Store)@43-44], value=Constant(value=2, "
     "kind=None)@47-48, type_comment=None)@43-48])@15-48])@0-48, Assign(targets=[Name(id='z', "
     "ctx=Store)@55-56], value=Constant(value=3, kind=None)@59-60, type_comment=None)@55-60], "
     "type_ignores=[])"},
    {"try_handlers",
     "try:\n    a\nexcept E as e:\n    b\nexcept:\n    c\nelse:\n    d\nfinally:\n    e\ntry:\n    "
     "pass\nexcept* (A, B):\n    pass\n",
     "Module(body=[Try(body=[Expr(value=Name(id='a', ctx=Load)@9-10)@9-10], "
     "handlers=[ExceptHandler(type=Name(id='E', ctx=Load)@18-19, name='e', "
     "body=[Expr(value=Name(id='b', ctx=Load)@30-31)@30-31])@11-31, ExceptHandler(type=None, "
     "name=None, body=[Expr(value=Name(id='c', ctx=Load)@44-45)@44-45])@32-45], "
     "orelse=[Expr(value=Name(id='d', ctx=Load)@56-57)@56-57], finalbody=[Expr(value=Name(id='e', "
     "ctx=Load)@71-72)@71-72])@0-72, TryStar(body=[Pass()@82-86], "
     "handlers=[ExceptHandler(type=Tuple(elts=[Name(id='A', ctx=Load)@96-97, Name(id='B', "
     "ctx=Load)@99-100], ctx=Load)@95-101, name=None, body=[Pass()@107-111])@87-111], orelse=[], "
     "finalbody=[])@73-111], type_ignores=[])"},
    {"loops",
     "for *a, b in c:\n    continue\nelse:\n    break\nwhile x := f():\n    pass\nasync def g():\n "
     "   async for x, in y: pass\n    async with a as b, c: pass\n",
     "Module(body=[For(target=Tuple(elts=[Starred(value=Name(id='a', ctx=Store)@5-6, "
     "ctx=Store)@4-6, Name(id='b', ctx=Store)@8-9], ctx=Store)@4-9, iter=Name(id='c', "
     "ctx=Load)@13-14, body=[Continue()@20-28], orelse=[Break()@39-44], type_comment=None)@0-44, "
     "While(test=NamedExpr(target=Name(id='x', ctx=Store)@51-52, value=Call(func=Name(id='f', "
     "ctx=Load)@56-57, args=[], keywords=[])@56-59)@51-59, body=[Pass()@65-69], orelse=[])@45-69, "
     "AsyncFunctionDef(name='g', args=arguments(posonlyargs=[], args=[], vararg=None, "
     "kwonlyargs=[], kw_defaults=[], kwarg=None, defaults=[]), "
     "body=[AsyncFor(target=Tuple(elts=[Name(id='x', ctx=Store)@99-100], ctx=Store)@99-101, "
     "iter=Name(id='y', ctx=Load)@105-106, body=[Pass()@108-112], orelse=[], "
     "type_comment=None)@89-112, AsyncWith(items=[withitem(context_expr=Name(id='a', "
     "ctx=Load)@128-129, optional_vars=Name(id='b', ctx=Store)@133-134), "
     "withitem(context_expr=Name(id='c', ctx=Load)@136-137, optional_vars=None)], "
     "body=[Pass()@139-143], type_comment=None)@117-143], decorator_list=[], returns=None, "
     "type_comment=None, type_params=[])@70-143], type_ignores=[])"},
    {"fstring_spec_quirks",
     "f\"ab{x!r:>{w}} cd\" \"ef\"\nf\"{x:{w}}\"\nf\"{x:{y:{z}}}\"\nf\"{x:}\"\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='ab', kind=None)@2-4, "
     "FormattedValue(value=Name(id='x', ctx=Load)@5-6, conversion=114, "
     "format_spec=JoinedStr(values=[Constant(value='>', kind=None)@9-10, "
     "FormattedValue(value=Name(id='w', ctx=Load)@11-12, conversion=-1, format_spec=None)@10-13, "
     "Constant(value='', kind=None)@13-13])@8-13)@4-14, Constant(value=' cdef', "
     "kind=None)@14-23])@0-23)@0-23, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load)@27-28, "
     "conversion=-1, format_spec=JoinedStr(values=[FormattedValue(value=Name(id='w', "
     "ctx=Load)@30-31, conversion=-1, format_spec=None)@29-32, Constant(value='', "
     "kind=None)@32-32])@28-32)@26-33])@24-34)@24-34, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load)@38-39, "
     "conversion=-1, format_spec=JoinedStr(values=[FormattedValue(value=Name(id='y', "
     "ctx=Load)@41-42, conversion=-1, "
     "format_spec=JoinedStr(values=[FormattedValue(value=Name(id='z', ctx=Load)@44-45, "
     "conversion=-1, format_spec=None)@43-46, Constant(value='', kind=None)@46-46])@42-46)@40-47, "
     "Constant(value='', kind=None)@47-47])@39-47)@37-48])@35-49)@35-49, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load)@53-54, "
     "conversion=-1, format_spec=JoinedStr(values=[])@54-55)@52-56])@50-57)@50-57], "
     "type_ignores=[])"},
    {"fstring_debug", "f\"{x = }\"\nf\"{x=:>3}\"\nf\"{x=!s}\"\nf\"a{x=}\"\nf\"{1+2 = # c\n}\"\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='x = ', kind=None)@3-7, "
     "FormattedValue(value=Name(id='x', ctx=Load)@3-4, conversion=114, "
     "format_spec=None)@2-8])@0-9)@0-9, Expr(value=JoinedStr(values=[Constant(value='x=', "
     "kind=None)@13-15, FormattedValue(value=Name(id='x', ctx=Load)@13-14, conversion=-1, "
     "format_spec=JoinedStr(values=[Constant(value='>3', "
     "kind=None)@16-18])@15-18)@12-19])@10-20)@10-20, "
     "Expr(value=JoinedStr(values=[Constant(value='x=', kind=None)@24-26, "
     "FormattedValue(value=Name(id='x', ctx=Load)@24-25, conversion=115, "
     "format_spec=None)@23-29])@21-30)@21-30, Expr(value=JoinedStr(values=[Constant(value='ax=', "
     "kind=None)@33-37, FormattedValue(value=Name(id='x', ctx=Load)@35-36, conversion=114, "
     "format_spec=None)@34-38])@31-39)@31-39, Expr(value=JoinedStr(values=[Constant(value='1+2 = "
     "\\x0a', kind=None)@43-53, FormattedValue(value=BinOp(left=Constant(value=1, "
     "kind=None)@43-44, op=Add, right=Constant(value=2, kind=None)@45-46)@43-46, conversion=114, "
     "format_spec=None)@42-54])@40-55)@40-55], type_ignores=[])"},
    {"fstring_concatenation",
     "u\"a\" f\"b{x}\" \"c\"\nf\"\" \"\"\nf\"{x}\" \"\" \"a\"\n\"\" f\"{x}\" u\"\" "
     "\"a\"\nrf\"{a:\\n}\\n\"\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='ab', kind='u')@0-8, "
     "FormattedValue(value=Name(id='x', ctx=Load)@9-10, conversion=-1, format_spec=None)@8-11, "
     "Constant(value='c', kind=None)@13-16])@0-16)@0-16, "
     "Expr(value=JoinedStr(values=[])@17-23)@17-23, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load)@27-28, "
     "conversion=-1, format_spec=None)@26-29, Constant(value='a', kind=None)@31-37])@24-37)@24-37, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load)@44-45, "
     "conversion=-1, format_spec=None)@43-46, Constant(value='a', kind='u')@48-55])@38-55)@38-55, "
     "Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='a', ctx=Load)@60-61, "
     "conversion=-1, format_spec=JoinedStr(values=[Constant(value='\\x0a', "
     "kind=None)@62-64])@61-64)@59-65, Constant(value='\\x5cn', kind=None)@65-67])@56-68)@56-68], "
     "type_ignores=[])"},
    {"nested_fstrings", "f'{f\"{x!a}\"}' f'''{\ny\n}'''\n",
     "Module(body=[Expr(value=JoinedStr(values=[FormattedValue(value=JoinedStr(values=["
     "FormattedValue(value=Name(id='x', ctx=Load)@6-7, conversion=97, "
     "format_spec=None)@5-10])@3-11, conversion=-1, format_spec=None)@2-12, "
     "FormattedValue(value=Name(id='y', ctx=Load)@20-21, conversion=-1, "
     "format_spec=None)@18-23])@0-26)@0-26], type_ignores=[])"},
    {"string_literals", "u\"a\" \"b\"\nU\"c\"\nb\"x\" rb\"\\y\"\n\"\\N{EM DASH}\\x41\"\n",
     "Module(body=[Expr(value=Constant(value='ab', kind='u')@0-8)@0-8, "
     "Expr(value=Constant(value='c', kind=None)@9-13)@9-13, Expr(value=Constant(value=b'x\\x5cy', "
     "kind=None)@14-25)@14-25, Expr(value=Constant(value='\\xe2\\x80\\x94A', "
     "kind=None)@26-43)@26-43], type_ignores=[])"},
    {"soft_keywords",
     "match = 1\nmatch(x)\nmatch[x]\nmatch.x = 2\ntype = 2\ntype(x)\n_ = 3\ncase = 4\n",
     "Module(body=[Assign(targets=[Name(id='match', ctx=Store)@0-5], value=Constant(value=1, "
     "kind=None)@8-9, type_comment=None)@0-9, Expr(value=Call(func=Name(id='match', "
     "ctx=Load)@10-15, args=[Name(id='x', ctx=Load)@16-17], keywords=[])@10-18)@10-18, "
     "Expr(value=Subscript(value=Name(id='match', ctx=Load)@19-24, slice=Name(id='x', "
     "ctx=Load)@25-26, ctx=Load)@19-27)@19-27, Assign(targets=[Attribute(value=Name(id='match', "
     "ctx=Load)@28-33, attr='x', ctx=Store)@28-35], value=Constant(value=2, kind=None)@38-39, "
     "type_comment=None)@28-39, Assign(targets=[Name(id='type', ctx=Store)@40-44], "
     "value=Constant(value=2, kind=None)@47-48, type_comment=None)@40-48, "
     "Expr(value=Call(func=Name(id='type', ctx=Load)@49-53, args=[Name(id='x', ctx=Load)@54-55], "
     "keywords=[])@49-56)@49-56, Assign(targets=[Name(id='_', ctx=Store)@57-58], "
     "value=Constant(value=3, kind=None)@61-62, type_comment=None)@57-62, "
     "Assign(targets=[Name(id='case', ctx=Store)@63-67], value=Constant(value=4, kind=None)@70-71, "
     "type_comment=None)@63-71], type_ignores=[])"},
    {"match_patterns",
     "match x, *y:\n    case [1, *r] | {\"a\": 2, **kw} | C(1, b=2) | -1+2j | None | a.b as z:\n   "
     "     pass\n    case (a, b) | () | [] | {} | (c):\n        pass\n    case _ if x:\n        "
     "pass\n    case \"s\" \"t\" | b\"t\" | f\"u\" | 1.5 | True:\n        pass\n",
     "Module(body=[Match(subject=Tuple(elts=[Name(id='x', ctx=Load)@6-7, "
     "Starred(value=Name(id='y', ctx=Load)@10-11, ctx=Load)@9-11], ctx=Load)@6-11, "
     "cases=[match_case(pattern=MatchAs(pattern=MatchOr(patterns=[MatchSequence(patterns=["
     "MatchValue(value=Constant(value=1, kind=None)@23-24)@23-24, "
     "MatchStar(name='r')@26-28])@22-29, MatchMapping(keys=[Constant(value='a', kind=None)@33-36], "
     "patterns=[MatchValue(value=Constant(value=2, kind=None)@38-39)@38-39], rest='kw')@32-46, "
     "MatchClass(cls=Name(id='C', ctx=Load)@49-50, patterns=[MatchValue(value=Constant(value=1, "
     "kind=None)@51-52)@51-52], kwd_attrs=['b'], kwd_patterns=[MatchValue(value=Constant(value=2, "
     "kind=None)@56-57)@56-57])@49-58, MatchValue(value=BinOp(left=UnaryOp(op=USub, "
     "operand=Constant(value=1, kind=None)@62-63)@61-63, op=Add, right=Constant(value=complex(0, "
     "2), kind=None)@64-66)@61-66)@61-66, MatchSingleton(value=None)@69-73, "
     "MatchValue(value=Attribute(value=Name(id='a', ctx=Load)@76-77, attr='b', "
     "ctx=Load)@76-79)@76-79])@22-79, name='z')@22-84, guard=None, body=[Pass()@94-98]), "
     "match_case(pattern=MatchOr(patterns=[MatchSequence(patterns=[MatchAs(pattern=None, "
     "name='a')@109-110, MatchAs(pattern=None, name='b')@112-113])@108-114, "
     "MatchSequence(patterns=[])@117-119, MatchSequence(patterns=[])@122-124, "
     "MatchMapping(keys=[], patterns=[], rest=None)@127-129, MatchAs(pattern=None, "
     "name='c')@133-134])@108-135, guard=None, body=[Pass()@145-149]), "
     "match_case(pattern=MatchAs(pattern=None, name=None)@159-160, guard=Name(id='x', "
     "ctx=Load)@164-165, body=[Pass()@175-179]), "
     "match_case(pattern=MatchOr(patterns=[MatchValue(value=Constant(value='st', "
     "kind=None)@189-196)@189-196, MatchValue(value=Constant(value=b't', "
     "kind=None)@199-203)@199-203, MatchValue(value=JoinedStr(values=[Constant(value='u', "
     "kind=None)@208-209])@206-210)@206-210, MatchValue(value=Constant(value=1.5, "
     "kind=None)@213-216)@213-216, MatchSingleton(value=True)@219-223])@189-223, guard=None, "
     "body=[Pass()@233-237])])@0-237], type_ignores=[])"},
    {"type_alias", "type X[T] = list[T]\ntype Y = int\n",
     "Module(body=[TypeAlias(name=Name(id='X', ctx=Store)@5-6, type_params=[TypeVar(name='T', "
     "bound=None)@7-8], value=Subscript(value=Name(id='list', ctx=Load)@12-16, slice=Name(id='T', "
     "ctx=Load)@17-18, ctx=Load)@12-19)@0-19, TypeAlias(name=Name(id='Y', ctx=Store)@25-26, "
     "type_params=[], value=Name(id='int', ctx=Load)@29-32)@20-32], type_ignores=[])"},
    {"with_forms",
     "with (a as b, c as d): pass\nwith (a, b): pass\nwith (a, b) as c: pass\nwith (a): pass\nwith "
     "a as (b, *c): pass\n",
     "Module(body=[With(items=[withitem(context_expr=Name(id='a', ctx=Load)@6-7, "
     "optional_vars=Name(id='b', ctx=Store)@11-12), withitem(context_expr=Name(id='c', "
     "ctx=Load)@14-15, optional_vars=Name(id='d', ctx=Store)@19-20)], body=[Pass()@23-27], "
     "type_comment=None)@0-27, With(items=[withitem(context_expr=Name(id='a', ctx=Load)@34-35, "
     "optional_vars=None), withitem(context_expr=Name(id='b', ctx=Load)@37-38, "
     "optional_vars=None)], body=[Pass()@41-45], type_comment=None)@28-45, "
     "With(items=[withitem(context_expr=Tuple(elts=[Name(id='a', ctx=Load)@52-53, Name(id='b', "
     "ctx=Load)@55-56], ctx=Load)@51-57, optional_vars=Name(id='c', ctx=Store)@61-62)], "
     "body=[Pass()@64-68], type_comment=None)@46-68, "
     "With(items=[withitem(context_expr=Name(id='a', ctx=Load)@75-76, optional_vars=None)], "
     "body=[Pass()@79-83], type_comment=None)@69-83, "
     "With(items=[withitem(context_expr=Name(id='a', ctx=Load)@89-90, "
     "optional_vars=Tuple(elts=[Name(id='b', ctx=Store)@95-96, Starred(value=Name(id='c', "
     "ctx=Store)@99-100, ctx=Store)@98-100], ctx=Store)@94-101)], body=[Pass()@103-107], "
     "type_comment=None)@84-107], type_ignores=[])"},
    {"subscripts", "a[1:2, *b]\na[*b]\na[::]\na[x:=1]\na[:, 1:]\na[()]\n",
     "Module(body=[Expr(value=Subscript(value=Name(id='a', ctx=Load)@0-1, "
     "slice=Tuple(elts=[Slice(lower=Constant(value=1, kind=None)@2-3, upper=Constant(value=2, "
     "kind=None)@4-5, step=None)@2-5, Starred(value=Name(id='b', ctx=Load)@8-9, ctx=Load)@7-9], "
     "ctx=Load)@2-9, ctx=Load)@0-10)@0-10, Expr(value=Subscript(value=Name(id='a', "
     "ctx=Load)@11-12, slice=Tuple(elts=[Starred(value=Name(id='b', ctx=Load)@14-15, "
     "ctx=Load)@13-15], ctx=Load)@13-15, ctx=Load)@11-16)@11-16, "
     "Expr(value=Subscript(value=Name(id='a', ctx=Load)@17-18, slice=Slice(lower=None, upper=None, "
     "step=None)@19-21, ctx=Load)@17-22)@17-22, Expr(value=Subscript(value=Name(id='a', "
     "ctx=Load)@23-24, slice=NamedExpr(target=Name(id='x', ctx=Store)@25-26, "
     "value=Constant(value=1, kind=None)@28-29)@25-29, ctx=Load)@23-30)@23-30, "
     "Expr(value=Subscript(value=Name(id='a', ctx=Load)@31-32, slice=Tuple(elts=[Slice(lower=None, "
     "upper=None, step=None)@33-34, Slice(lower=Constant(value=1, kind=None)@36-37, upper=None, "
     "step=None)@36-38], ctx=Load)@33-38, ctx=Load)@31-39)@31-39, "
     "Expr(value=Subscript(value=Name(id='a', ctx=Load)@40-41, slice=Tuple(elts=[], "
     "ctx=Load)@42-44, ctx=Load)@40-45)@40-45], type_ignores=[])"},
    {"comprehensions",
     "[y := f(x) for x in z if (w := x)]\n{k: v for k, v in d.items() if k for _ in x}\n{a async "
     "for a in b}\n",
     "Module(body=[Expr(value=ListComp(elt=NamedExpr(target=Name(id='y', ctx=Store)@1-2, "
     "value=Call(func=Name(id='f', ctx=Load)@6-7, args=[Name(id='x', ctx=Load)@8-9], "
     "keywords=[])@6-10)@1-10, generators=[comprehension(target=Name(id='x', ctx=Store)@15-16, "
     "iter=Name(id='z', ctx=Load)@20-21, ifs=[NamedExpr(target=Name(id='w', ctx=Store)@26-27, "
     "value=Name(id='x', ctx=Load)@31-32)@26-32], is_async=0)])@0-34)@0-34, "
     "Expr(value=DictComp(key=Name(id='k', ctx=Load)@36-37, value=Name(id='v', ctx=Load)@39-40, "
     "generators=[comprehension(target=Tuple(elts=[Name(id='k', ctx=Store)@45-46, Name(id='v', "
     "ctx=Store)@48-49], ctx=Store)@45-49, iter=Call(func=Attribute(value=Name(id='d', "
     "ctx=Load)@53-54, attr='items', ctx=Load)@53-60, args=[], keywords=[])@53-62, "
     "ifs=[Name(id='k', ctx=Load)@66-67], is_async=0), comprehension(target=Name(id='_', "
     "ctx=Store)@72-73, iter=Name(id='x', ctx=Load)@77-78, ifs=[], is_async=0)])@35-79)@35-79, "
     "Expr(value=SetComp(elt=Name(id='a', ctx=Load)@81-82, "
     "generators=[comprehension(target=Name(id='a', ctx=Store)@93-94, iter=Name(id='b', "
     "ctx=Load)@98-99, ifs=[], is_async=1)])@80-100)@80-100], type_ignores=[])"},
    {"contexts",
     "del a, (b, c), [d.e, f[0]]\n[x for (x, *y) in z]\na = b.c = d[e] = (f, [g, *h]) = 1\n",
     "Module(body=[Delete(targets=[Name(id='a', ctx=Del)@4-5, Tuple(elts=[Name(id='b', "
     "ctx=Del)@8-9, Name(id='c', ctx=Del)@11-12], ctx=Del)@7-13, "
     "List(elts=[Attribute(value=Name(id='d', ctx=Load)@16-17, attr='e', ctx=Del)@16-19, "
     "Subscript(value=Name(id='f', ctx=Load)@21-22, slice=Constant(value=0, kind=None)@23-24, "
     "ctx=Del)@21-25], ctx=Del)@15-26])@0-26, Expr(value=ListComp(elt=Name(id='x', "
     "ctx=Load)@28-29, generators=[comprehension(target=Tuple(elts=[Name(id='x', ctx=Store)@35-36, "
     "Starred(value=Name(id='y', ctx=Store)@39-40, ctx=Store)@38-40], ctx=Store)@34-41, "
     "iter=Name(id='z', ctx=Load)@45-46, ifs=[], is_async=0)])@27-47)@27-47, "
     "Assign(targets=[Name(id='a', ctx=Store)@48-49, Attribute(value=Name(id='b', ctx=Load)@52-53, "
     "attr='c', ctx=Store)@52-55, Subscript(value=Name(id='d', ctx=Load)@58-59, slice=Name(id='e', "
     "ctx=Load)@60-61, ctx=Store)@58-62, Tuple(elts=[Name(id='f', ctx=Store)@66-67, "
     "List(elts=[Name(id='g', ctx=Store)@70-71, Starred(value=Name(id='h', ctx=Store)@74-75, "
     "ctx=Store)@73-75], ctx=Store)@69-76], ctx=Store)@65-77], value=Constant(value=1, "
     "kind=None)@80-81, type_comment=None)@48-81], type_ignores=[])"},
    {"annotations", "(a): int = 1\na.b: int\nx: int\nx[0]: int = yield\n",
     "Module(body=[AnnAssign(target=Name(id='a', ctx=Store)@1-2, annotation=Name(id='int', "
     "ctx=Load)@5-8, value=Constant(value=1, kind=None)@11-12, simple=0)@0-12, "
     "AnnAssign(target=Attribute(value=Name(id='a', ctx=Load)@13-14, attr='b', ctx=Store)@13-16, "
     "annotation=Name(id='int', ctx=Load)@18-21, value=None, simple=0)@13-21, "
     "AnnAssign(target=Name(id='x', ctx=Store)@22-23, annotation=Name(id='int', ctx=Load)@25-28, "
     "value=None, simple=1)@22-28, AnnAssign(target=Subscript(value=Name(id='x', ctx=Load)@29-30, "
     "slice=Constant(value=0, kind=None)@31-32, ctx=Store)@29-33, annotation=Name(id='int', "
     "ctx=Load)@35-38, value=Yield(value=None)@41-46, simple=0)@29-46], type_ignores=[])"},
    {"lambdas", "lambda a, /, b=1, *c, d, e=2, **f: 0\nlambda *, k: k\nlambda: (yield)\n",
     "Module(body=[Expr(value=Lambda(args=arguments(posonlyargs=[arg(arg='a', annotation=None, "
     "type_comment=None)@7-8], args=[arg(arg='b', annotation=None, type_comment=None)@13-14], "
     "vararg=arg(arg='c', annotation=None, type_comment=None)@19-20, kwonlyargs=[arg(arg='d', "
     "annotation=None, type_comment=None)@22-23, arg(arg='e', annotation=None, "
     "type_comment=None)@25-26], kw_defaults=[None, Constant(value=2, kind=None)@27-28], "
     "kwarg=arg(arg='f', annotation=None, type_comment=None)@32-33, defaults=[Constant(value=1, "
     "kind=None)@15-16]), body=Constant(value=0, kind=None)@35-36)@0-36)@0-36, "
     "Expr(value=Lambda(args=arguments(posonlyargs=[], args=[], vararg=None, "
     "kwonlyargs=[arg(arg='k', annotation=None, type_comment=None)@47-48], kw_defaults=[None], "
     "kwarg=None, defaults=[]), body=Name(id='k', ctx=Load)@50-51)@37-51)@37-51, "
     "Expr(value=Lambda(args=arguments(posonlyargs=[], args=[], vararg=None, kwonlyargs=[], "
     "kw_defaults=[], kwarg=None, defaults=[]), body=Yield(value=None)@61-66)@52-67)@52-67], "
     "type_ignores=[])"},
    {"numbers",
     "0x1F; 1_000; 1.5e3; 3j; 10**100; 0o17; 0b1; 0xffffffffffffffffffffffff; 1e400; .5\n",
     "Module(body=[Expr(value=Constant(value=31, kind=None)@0-4)@0-4, "
     "Expr(value=Constant(value=1000, kind=None)@6-11)@6-11, Expr(value=Constant(value=1500, "
     "kind=None)@13-18)@13-18, Expr(value=Constant(value=complex(0, 3), kind=None)@20-22)@20-22, "
     "Expr(value=BinOp(left=Constant(value=10, kind=None)@24-26, op=Pow, right=Constant(value=100, "
     "kind=None)@28-31)@24-31)@24-31, Expr(value=Constant(value=15, kind=None)@33-37)@33-37, "
     "Expr(value=Constant(value=1, kind=None)@39-42)@39-42, "
     "Expr(value=Constant(value=79228162514264337593543950335, kind=None)@44-70)@44-70, "
     "Expr(value=Constant(value=inf, kind=None)@72-77)@72-77, Expr(value=Constant(value=0.5, "
     "kind=None)@79-81)@79-81], type_ignores=[])"},
    {"imports", "from ...a.b import (c as d, e,)\nfrom . import *\nimport a.b as c, d\n",
     "Module(body=[ImportFrom(module='a.b', names=[alias(name='c', asname='d')@20-26, "
     "alias(name='e', asname=None)@28-29], level=3)@0-31, ImportFrom(module=None, "
     "names=[alias(name='*', asname=None)@46-47], level=1)@32-47, Import(names=[alias(name='a.b', "
     "asname='c')@55-63, alias(name='d', asname=None)@65-66])@48-66], type_ignores=[])"},
    {"simple_statements",
     "global a, b\nnonlocal c\nassert x, 'm'\nraise E from e\nraise\nreturn\nreturn *a, b\npass; x "
     "+= 1; y @= 2\n",
     "Module(body=[Global(names=['a', 'b'])@0-11, Nonlocal(names=['c'])@12-22, "
     "Assert(test=Name(id='x', ctx=Load)@30-31, msg=Constant(value='m', kind=None)@33-36)@23-36, "
     "Raise(exc=Name(id='E', ctx=Load)@43-44, cause=Name(id='e', ctx=Load)@50-51)@37-51, "
     "Raise(exc=None, cause=None)@52-57, Return(value=None)@58-64, "
     "Return(value=Tuple(elts=[Starred(value=Name(id='a', ctx=Load)@73-74, ctx=Load)@72-74, "
     "Name(id='b', ctx=Load)@76-77], ctx=Load)@72-77)@65-77, Pass()@78-82, "
     "AugAssign(target=Name(id='x', ctx=Store)@84-85, op=Add, value=Constant(value=1, "
     "kind=None)@89-90)@84-90, AugAssign(target=Name(id='y', ctx=Store)@92-93, op=MatMult, "
     "value=Constant(value=2, kind=None)@97-98)@92-98], type_ignores=[])"},
    {"operators",
     "a if b else c\nnot a and b or c\na < b <= c is not d not in e\n-a ** -b\na | b ^ c & d << e "
     ">> f + g - h * i / j // k % l @ m\nawait x\n",
     "Module(body=[Expr(value=IfExp(test=Name(id='b', ctx=Load)@5-6, body=Name(id='a', "
     "ctx=Load)@0-1, orelse=Name(id='c', ctx=Load)@12-13)@0-13)@0-13, Expr(value=BoolOp(op=Or, "
     "values=[BoolOp(op=And, values=[UnaryOp(op=Not, operand=Name(id='a', ctx=Load)@18-19)@14-19, "
     "Name(id='b', ctx=Load)@24-25])@14-25, Name(id='c', ctx=Load)@29-30])@14-30)@14-30, "
     "Expr(value=Compare(left=Name(id='a', ctx=Load)@31-32, ops=[Lt, LtE, IsNot, NotIn], "
     "comparators=[Name(id='b', ctx=Load)@35-36, Name(id='c', ctx=Load)@40-41, Name(id='d', "
     "ctx=Load)@49-50, Name(id='e', ctx=Load)@58-59])@31-59)@31-59, Expr(value=UnaryOp(op=USub, "
     "operand=BinOp(left=Name(id='a', ctx=Load)@61-62, op=Pow, right=UnaryOp(op=USub, "
     "operand=Name(id='b', ctx=Load)@67-68)@66-68)@61-68)@60-68)@60-68, "
     "Expr(value=BinOp(left=Name(id='a', ctx=Load)@69-70, op=BitOr, right=BinOp(left=Name(id='b', "
     "ctx=Load)@73-74, op=BitXor, right=BinOp(left=Name(id='c', ctx=Load)@77-78, op=BitAnd, "
     "right=BinOp(left=BinOp(left=Name(id='d', ctx=Load)@81-82, op=LShift, right=Name(id='e', "
     "ctx=Load)@86-87)@81-87, op=RShift, right=BinOp(left=BinOp(left=Name(id='f', ctx=Load)@91-92, "
     "op=Add, right=Name(id='g', ctx=Load)@95-96)@91-96, op=Sub, "
     "right=BinOp(left=BinOp(left=BinOp(left=BinOp(left=BinOp(left=Name(id='h', ctx=Load)@99-100, "
     "op=Mult, right=Name(id='i', ctx=Load)@103-104)@99-104, op=Div, right=Name(id='j', "
     "ctx=Load)@107-108)@99-108, op=FloorDiv, right=Name(id='k', ctx=Load)@112-113)@99-113, "
     "op=Mod, right=Name(id='l', ctx=Load)@116-117)@99-117, op=MatMult, right=Name(id='m', "
     "ctx=Load)@120-121)@99-121)@91-121)@81-121)@77-121)@73-121)@69-121)@69-121, "
     "Expr(value=Await(value=Name(id='x', ctx=Load)@128-129)@122-129)@122-129], type_ignores=[])"},
    {"displays", "{**a, 'b': 1}\n{1, *b}\n[*a, *b]\n{}\n[]\n",
     "Module(body=[Expr(value=Dict(keys=[None, Constant(value='b', kind=None)@6-9], "
     "values=[Name(id='a', ctx=Load)@3-4, Constant(value=1, kind=None)@11-12])@0-13)@0-13, "
     "Expr(value=Set(elts=[Constant(value=1, kind=None)@15-16, Starred(value=Name(id='b', "
     "ctx=Load)@19-20, ctx=Load)@18-20])@14-21)@14-21, "
     "Expr(value=List(elts=[Starred(value=Name(id='a', ctx=Load)@24-25, ctx=Load)@23-25, "
     "Starred(value=Name(id='b', ctx=Load)@28-29, ctx=Load)@27-29], ctx=Load)@22-30)@22-30, "
     "Expr(value=Dict(keys=[], values=[])@31-33)@31-33, Expr(value=List(elts=[], "
     "ctx=Load)@34-36)@34-36], type_ignores=[])"},
    {"empty", "", "Module(body=[], type_ignores=[])"},
    {"comment_only", "# comment\n\n   \n", "Module(body=[], type_ignores=[])"},
    {"type_ignores", "x = 1  # type: ignore\ny = 2  # type: ignore[abc]\n",
     "Module(body=[Assign(targets=[Name(id='x', ctx=Store)@0-1], value=Constant(value=1, "
     "kind=None)@4-5, type_comment=None)@0-5, Assign(targets=[Name(id='y', ctx=Store)@22-23], "
     "value=Constant(value=2, kind=None)@26-27, type_comment=None)@22-27], "
     "type_ignores=[TypeIgnore(lineno=1, tag=''), TypeIgnore(lineno=2, tag='[abc]')])"},
    {"line_continuation_and_crlf", "x = 1 + \\\n    2\r\ny = [\r\n  3,\r\n]\r\n",
     "Module(body=[Assign(targets=[Name(id='x', ctx=Store)@0-1], "
     "value=BinOp(left=Constant(value=1, kind=None)@4-5, op=Add, right=Constant(value=2, "
     "kind=None)@14-15)@4-15, type_comment=None)@0-15, Assign(targets=[Name(id='y', "
     "ctx=Store)@17-18], value=List(elts=[Constant(value=3, kind=None)@26-27], ctx=Load)@21-31, "
     "type_comment=None)@17-31], type_ignores=[])"},
    {"unicode_names",
     "\xc3"
     "\xa9"
     " = '\xc3"
     "\xbc"
     "'\n\xef"
     "\xac"
     "\x81"
     " = 1\nx = \xc3"
     "\xa9"
     ".\xef"
     "\xac"
     "\x81"
     "\n",
     "Module(body=[Assign(targets=[Name(id='\\xc3\\xa9', ctx=Store)@0-2], "
     "value=Constant(value='\\xc3\\xbc', kind=None)@5-9, type_comment=None)@0-9, "
     "Assign(targets=[Name(id='fi', ctx=Store)@10-13], value=Constant(value=1, kind=None)@16-17, "
     "type_comment=None)@10-17, Assign(targets=[Name(id='x', ctx=Store)@18-19], "
     "value=Attribute(value=Name(id='\\xc3\\xa9', ctx=Load)@22-24, attr='fi', ctx=Load)@22-28, "
     "type_comment=None)@18-28], type_ignores=[])"},
    {"normalised_keyword_names",
     "\xef"
     "\xbd"
     "\x89"
     "\xef"
     "\xbd"
     "\x86"
     " = 1\n\xef"
     "\xbc"
     "\xb4"
     "\xef"
     "\xbd"
     "\x92"
     "\xef"
     "\xbd"
     "\x95"
     "\xef"
     "\xbd"
     "\x85"
     "\n\xef"
     "\xbd"
     "\x8d"
     "\xef"
     "\xbd"
     "\x81"
     "\xef"
     "\xbd"
     "\x94"
     "\xef"
     "\xbd"
     "\x83"
     "\xef"
     "\xbd"
     "\x88"
     " = \xef"
     "\xbd"
     "\x94"
     "\xef"
     "\xbd"
     "\x99"
     "\xef"
     "\xbd"
     "\x90"
     "\xef"
     "\xbd"
     "\x85"
     "\n",
     "Module(body=[Assign(targets=[Name(id='if', ctx=Store)@0-6], value=Constant(value=1, "
     "kind=None)@9-10, type_comment=None)@0-10, Expr(value=Name(id='True', ctx=Load)@11-23)@11-23, "
     "Assign(targets=[Name(id='match', ctx=Store)@24-39], value=Name(id='type', ctx=Load)@42-54, "
     "type_comment=None)@24-54], type_ignores=[])"},
    {"fstring_debug_continuations",
     "f'{a=\\\n}'\nf'{a \\\n = }'\nf'{a=\\\n!r}'\nf'''{a \\\n  + b=}'''\nf'''{a  # c \\\n  + "
     "b=}'''\nf'''{a\r\n  + b=}'''\nf'{\"\\\\\" = }'\nf'''{a # x\r\n = }'''\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='a=', kind=None)@3-7, "
     "FormattedValue(value=Name(id='a', ctx=Load)@3-4, conversion=114, "
     "format_spec=None)@2-8])@0-9)@0-9, Expr(value=JoinedStr(values=[Constant(value='a  = ', "
     "kind=None)@13-20, FormattedValue(value=Name(id='a', ctx=Load)@13-14, conversion=114, "
     "format_spec=None)@12-21])@10-22)@10-22, Expr(value=JoinedStr(values=[Constant(value='a=', "
     "kind=None)@26-30, FormattedValue(value=Name(id='a', ctx=Load)@26-27, conversion=114, "
     "format_spec=None)@25-33])@23-34)@23-34, Expr(value=JoinedStr(values=[Constant(value='a   + "
     "b=', kind=None)@40-50, FormattedValue(value=BinOp(left=Name(id='a', ctx=Load)@40-41, op=Add, "
     "right=Name(id='b', ctx=Load)@48-49)@40-49, conversion=114, "
     "format_spec=None)@39-51])@35-54)@35-54, Expr(value=JoinedStr(values=[Constant(value='a  "
     "\\x0a  + b=', kind=None)@60-75, FormattedValue(value=BinOp(left=Name(id='a', "
     "ctx=Load)@60-61, op=Add, right=Name(id='b', ctx=Load)@73-74)@60-74, conversion=114, "
     "format_spec=None)@59-76])@55-79)@55-79, Expr(value=JoinedStr(values=[Constant(value='a\\x0a  "
     "+ b=', kind=None)@85-94, FormattedValue(value=BinOp(left=Name(id='a', ctx=Load)@85-86, "
     "op=Add, right=Name(id='b', ctx=Load)@92-93)@85-93, conversion=114, "
     "format_spec=None)@84-95])@80-98)@80-98, "
     "Expr(value=JoinedStr(values=[Constant(value='\"\\x5c\" = ', kind=None)@102-109, "
     "FormattedValue(value=Constant(value='\\x5c', kind=None)@102-106, conversion=114, "
     "format_spec=None)@101-110])@99-111)@99-111, Expr(value=JoinedStr(values=[Constant(value='a "
     "\\x0a = ', kind=None)@117-127, FormattedValue(value=Name(id='a', ctx=Load)@117-118, "
     "conversion=114, format_spec=None)@116-128])@112-131)@112-131], type_ignores=[])"},
    {"fstring_debug_escapes",
     "f'{\"\\\\\" = }'\nf'{\"\\n\" = }'\nrf'{\"\\n\" = }'\nf'{\"\\N{EM DASH}\" = }'\nf'{\"{{\" = "
     "}'\nf'{\"\\x41\" = }'\nf'{\"\\\\N{EM DASH}\" = }'\nf'{\"\\d\" = }'\nf'{x = !r:{\"\\t\"}}'\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='\"\\x5c\" = ', kind=None)@3-10, "
     "FormattedValue(value=Constant(value='\\x5c', kind=None)@3-7, conversion=114, "
     "format_spec=None)@2-11])@0-12)@0-12, Expr(value=JoinedStr(values=[Constant(value='\"\\x0a\" "
     "= ', kind=None)@16-23, FormattedValue(value=Constant(value='\\x0a', kind=None)@16-20, "
     "conversion=114, format_spec=None)@15-24])@13-25)@13-25, "
     "Expr(value=JoinedStr(values=[Constant(value='\"\\x5cn\" = ', kind=None)@30-37, "
     "FormattedValue(value=Constant(value='\\x0a', kind=None)@30-34, conversion=114, "
     "format_spec=None)@29-38])@26-39)@26-39, "
     "Expr(value=JoinedStr(values=[Constant(value='\"\\xe2\\x80\\x94\" = ', kind=None)@43-59, "
     "FormattedValue(value=Constant(value='\\xe2\\x80\\x94', kind=None)@43-56, conversion=114, "
     "format_spec=None)@42-60])@40-61)@40-61, Expr(value=JoinedStr(values=[Constant(value='\"{{\" "
     "= ', kind=None)@65-72, FormattedValue(value=Constant(value='{{', kind=None)@65-69, "
     "conversion=114, format_spec=None)@64-73])@62-74)@62-74, "
     "Expr(value=JoinedStr(values=[Constant(value='\"A\" = ', kind=None)@78-87, "
     "FormattedValue(value=Constant(value='A', kind=None)@78-84, conversion=114, "
     "format_spec=None)@77-88])@75-89)@75-89, "
     "Expr(value=JoinedStr(values=[Constant(value='\"\\x5cN{EM DASH}\" = ', kind=None)@93-110, "
     "FormattedValue(value=Constant(value='\\x5cN{EM DASH}', kind=None)@93-107, conversion=114, "
     "format_spec=None)@92-111])@90-112)@90-112, "
     "Expr(value=JoinedStr(values=[Constant(value='\"\\x5cd\" = ', kind=None)@116-123, "
     "FormattedValue(value=Constant(value='\\x5cd', kind=None)@116-120, conversion=114, "
     "format_spec=None)@115-124])@113-125)@113-125, Expr(value=JoinedStr(values=[Constant(value='x "
     "= ', kind=None)@129-133, FormattedValue(value=Name(id='x', ctx=Load)@129-130, "
     "conversion=114, format_spec=JoinedStr(values=[FormattedValue(value=Constant(value='\\x09', "
     "kind=None)@137-141, conversion=-1, format_spec=None)@136-142, Constant(value='', "
     "kind=None)@142-142])@135-142)@128-143])@126-144)@126-144], type_ignores=[])"},
    // CPython 3.12 cuts the debug text at a top-level `!=`.
    {"fstring_debug_not_equal",
     "f\"{a == b = }\"\nf\"{a != b = }\"\nf\"{a != b = !r}\"\nf\"{a != b = :>3}\"\nf\"{(a != b) = "
     "}\"\nf\"{[a != b] = }\"\nf\"{a(x != y) = }\"\nf\"{a != b != c = }\"\nf\"{'!' = }\"\nf\"{a != "
     "b=}\"\nf\"{a!=b=}\"\nf\"{a == b=}\"\nf\"{ {a: b != c} = }\"\n",
     "Module(body=[Expr(value=JoinedStr(values=[Constant(value='a == b = ', kind=None)@3-12, "
     "FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@3-4, ops=[Eq], "
     "comparators=[Name(id='b', ctx=Load)@8-9])@3-9, conversion=114, "
     "format_spec=None)@2-13])@0-14)@0-14, Expr(value=JoinedStr(values=[Constant(value='a ', "
     "kind=None)@18-27, FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@18-19, "
     "ops=[NotEq], comparators=[Name(id='b', ctx=Load)@23-24])@18-24, conversion=114, "
     "format_spec=None)@17-28])@15-29)@15-29, Expr(value=JoinedStr(values=[Constant(value='a ', "
     "kind=None)@33-42, FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@33-34, "
     "ops=[NotEq], comparators=[Name(id='b', ctx=Load)@38-39])@33-39, conversion=114, "
     "format_spec=None)@32-45])@30-46)@30-46, Expr(value=JoinedStr(values=[Constant(value='a ', "
     "kind=None)@50-59, FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@50-51, "
     "ops=[NotEq], comparators=[Name(id='b', ctx=Load)@55-56])@50-56, conversion=-1, "
     "format_spec=JoinedStr(values=[Constant(value='>3', "
     "kind=None)@60-62])@59-62)@49-63])@47-64)@47-64, "
     "Expr(value=JoinedStr(values=[Constant(value='(a != b) = ', kind=None)@68-79, "
     "FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@69-70, ops=[NotEq], "
     "comparators=[Name(id='b', ctx=Load)@74-75])@69-75, conversion=114, "
     "format_spec=None)@67-80])@65-81)@65-81, Expr(value=JoinedStr(values=[Constant(value='[a != "
     "b] = ', kind=None)@85-96, FormattedValue(value=List(elts=[Compare(left=Name(id='a', "
     "ctx=Load)@86-87, ops=[NotEq], comparators=[Name(id='b', ctx=Load)@91-92])@86-92], "
     "ctx=Load)@85-93, conversion=114, format_spec=None)@84-97])@82-98)@82-98, "
     "Expr(value=JoinedStr(values=[Constant(value='a(x != y) = ', kind=None)@102-114, "
     "FormattedValue(value=Call(func=Name(id='a', ctx=Load)@102-103, "
     "args=[Compare(left=Name(id='x', ctx=Load)@104-105, ops=[NotEq], comparators=[Name(id='y', "
     "ctx=Load)@109-110])@104-110], keywords=[])@102-111, conversion=114, "
     "format_spec=None)@101-115])@99-116)@99-116, Expr(value=JoinedStr(values=[Constant(value='a "
     "', kind=None)@120-134, FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@120-121, "
     "ops=[NotEq, NotEq], comparators=[Name(id='b', ctx=Load)@125-126, Name(id='c', "
     "ctx=Load)@130-131])@120-131, conversion=114, format_spec=None)@119-135])@117-136)@117-136, "
     "Expr(value=JoinedStr(values=[Constant(value='\\x27!\\x27 = ', kind=None)@140-146, "
     "FormattedValue(value=Constant(value='!', kind=None)@140-143, conversion=114, "
     "format_spec=None)@139-147])@137-148)@137-148, Expr(value=JoinedStr(values=[Constant(value='a "
     "', kind=None)@152-159, FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@152-153, "
     "ops=[NotEq], comparators=[Name(id='b', ctx=Load)@157-158])@152-158, conversion=114, "
     "format_spec=None)@151-160])@149-161)@149-161, "
     "Expr(value=JoinedStr(values=[Constant(value='a', kind=None)@165-170, "
     "FormattedValue(value=Compare(left=Name(id='a', ctx=Load)@165-166, ops=[NotEq], "
     "comparators=[Name(id='b', ctx=Load)@168-169])@165-169, conversion=114, "
     "format_spec=None)@164-171])@162-172)@162-172, Expr(value=JoinedStr(values=[Constant(value='a "
     "== b=', kind=None)@176-183, FormattedValue(value=Compare(left=Name(id='a', "
     "ctx=Load)@176-177, ops=[Eq], comparators=[Name(id='b', ctx=Load)@181-182])@176-182, "
     "conversion=114, format_spec=None)@175-184])@173-185)@173-185, "
     "Expr(value=JoinedStr(values=[Constant(value=' {a: b != c} = ', kind=None)@189-204, "
     "FormattedValue(value=Dict(keys=[Name(id='a', ctx=Load)@191-192], "
     "values=[Compare(left=Name(id='b', ctx=Load)@194-195, ops=[NotEq], comparators=[Name(id='c', "
     "ctx=Load)@199-200])@194-200])@190-201, conversion=114, "
     "format_spec=None)@188-205])@186-206)@186-206], type_ignores=[])"},
};

// The whole dump is compared as one string, so a change in a field, in the order of nodes, in a
// context or in a single offset fails the row. A change to the dump format therefore has to be
// made in the dumper and in the expected texts together.
TEST(ParserTrees, MatchCPython) {
  // Each row is parsed by a call of its own and its offsets start again at 0, so rows can be added
  // or reordered without touching the expected text of the others.
  for (const TreeCase& c : kTreeCases) {
    // The trace lasts until the end of this iteration and is attached to failures raised inside
    // it. Without it a failure would show two long dumps and the same source line for each row,
    // with nothing to say which row was meant.
    SCOPED_TRACE(c.name);
    // The left side is a std::string, so this compares characters rather than pointers. A source
    // that is wrongly refused fails here too, and the report then shows "ERROR: " with the
    // parser's message in place of a tree. As an EXPECT it lets the remaining rows run.
    EXPECT_EQ(dump_or_error(c.source), c.expected);
  }
}

// One row pairs a source with the complete message, which ends in " at byte offset N", counted
// from 0. In "f(a=1, b)" the late positional argument b is byte 7, and that is the number
// expected. The offset may also equal the length of the source: "try:\n  pass" has 11 bytes, and
// the missing handler is reported at 11.
struct ErrorCase {
  // Doubles as the label of the row, since there is no name field. Many rows leave out the final
  // newline, so these cases also exercise errors found right at the end of the input.
  const char* source;
  // Wording and offset are both fixed, and near neighbours in the table differ on purpose. "a, f()
  // = 1" gets the hint about '==' and offset 3, while "(a, f()) = 1" gets the short text and
  // offset 4, so a change to how targets are checked has to keep the two forms apart. Offsets are
  // in bytes here as well: the name written with five three-byte letters fills bytes 0 to 14, a
  // space is byte 15, and the error falls on x at 16.
  const char* error;
};

// Sources CPython's parser rejects, with our error text.
const ErrorCase kErrorCases[] = {
    {"f() = 1",
     "cannot assign to function call here. Maybe you meant '==' instead of '='? at byte offset 0"},
    {"a, f() = 1",
     "cannot assign to function call here. Maybe you meant '==' instead of '='? at byte offset 3"},
    {"(a, f()) = 1", "cannot assign to function call at byte offset 4"},
    {"x = 1 = 2", "cannot assign to literal at byte offset 4"},
    {"None = 1", "cannot assign to None at byte offset 0"},
    {"(yield) = 1",
     "cannot assign to yield expression here. Maybe you meant '==' instead of '='? at byte offset "
     "1"},
    {"x = yield = 1", "assignment to yield expression not possible at byte offset 4"},
    {"del f()", "cannot delete function call at byte offset 4"},
    {"del *a", "cannot delete starred at byte offset 4"},
    {"(a, b) += 1", "'tuple' is an illegal expression for augmented assignment at byte offset 0"},
    {"a.b := 1", "cannot use assignment expressions with attribute at byte offset 0"},
    {"(a.b := 1)", "cannot use assignment expressions with attribute at byte offset 1"},
    {"f(**a, *b)",
     "iterable argument unpacking follows keyword argument unpacking at byte offset 7"},
    {"f(a=1, b)", "positional argument follows keyword argument at byte offset 7"},
    {"f(**a, b)", "positional argument follows keyword argument unpacking at byte offset 7"},
    {"f(x for x in y, 1)", "Generator expression must be parenthesized at byte offset 2"},
    {"f(a.b=1)",
     "expression cannot contain assignment, perhaps you meant \"==\"? at byte offset 2"},
    {"f(True=1)", "cannot assign to True at byte offset 2"},
    {"print 1",
     "Missing parentheses in call to 'print'. Did you mean print(...)? at byte offset 0"},
    {"def f(a=1, b): pass",
     "parameter without a default follows parameter with a default at byte offset 11"},
    {"def f(*): pass", "named arguments must follow bare * at byte offset 6"},
    {"def f(**k, a): pass", "arguments cannot follow var-keyword argument at byte offset 11"},
    {"def f(a, /, b, /): pass", "/ may appear only once at byte offset 15"},
    {"def f(/, a): pass", "at least one argument must precede / at byte offset 6"},
    {"def f(*a=1): pass", "var-positional argument cannot have default value at byte offset 8"},
    {"def f(a, (b, c)): pass", "Function parameters cannot be parenthesized at byte offset 9"},
    {"lambda (a): 0", "Lambda expression parameters cannot be parenthesized at byte offset 7"},
    {"\"a\" b\"c\"", "cannot mix bytes and nonbytes literals at byte offset 0"},
    {"if x:\npass", "expected an indented block after 'if' statement on line 1 at byte offset 6"},
    {"  x = 1", "unexpected indent at byte offset 2"},
    {"else: pass", "invalid syntax at byte offset 0"},
    {"x := 1", "invalid syntax at byte offset 2"},
    {"try:\n  pass", "expected 'except' or 'finally' block at byte offset 11"},
    {"try:\n  pass\nexcept:\n  pass\nexcept* E:\n  pass",
     "cannot have both 'except' and 'except*' on the same 'try' at byte offset 27"},
    {"try:\n  pass\nexcept A, B:\n  pass",
     "multiple exception types must be parenthesized at byte offset 19"},
    {"x = (1 2)", "invalid syntax. Perhaps you forgot a comma? at byte offset 5"},
    {"f(a, b=1 c)", "invalid syntax. Perhaps you forgot a comma? at byte offset 5"},
    {"if x = 1: pass",
     "invalid syntax. Maybe you meant '==' or ':=' instead of '='? at byte offset 3"},
    {"x = [a = 1]",
     "invalid syntax. Maybe you meant '==' or ':=' instead of '='? at byte offset 5"},
    {"import a from b", "Did you mean to use 'from ... import ...' instead? at byte offset 0"},
    // Keywords are recognised before NFKC: this is the name `match`.
    {"\xef\xbd\x8d\xef\xbd\x81\xef\xbd\x94\xef\xbd\x83\xef\xbd\x88 x:\n case 1: pass",
     "invalid syntax at byte offset 16"},
    {"from a import b,",
     "trailing comma not allowed without surrounding parentheses at byte offset 15"},
    {"a, b: int", "only single target (not tuple) can be annotated at byte offset 0"},
    {"[a]: int", "only single target (not list) can be annotated at byte offset 0"},
    {"f(): int", "illegal target for annotation at byte offset 0"},
    // `(x)` is taken as the whole target, then the colon is missing.
    {"(x).y: int", "illegal target for annotation at byte offset 0"},
    {"((x))[0]: int", "illegal target for annotation at byte offset 0"},
    // Without a comma a starred subject makes `match *a` an expression.
    {"match *a:\n  case _: pass", "illegal target for annotation at byte offset 0"},
    {"for * *a, b in c: pass", "invalid syntax at byte offset 6"},
    {"f() += 1",
     "'function call' is an illegal expression for augmented assignment at byte offset 0"},
    {"match x:\n  case 1+1: pass",
     "imaginary number required in complex literal at byte offset 18"},
    {"match x:\n  case a as _: pass", "cannot use '_' as a target at byte offset 21"},
    {"match x:\n  case C(a=1, b): pass",
     "positional patterns follow keyword patterns at byte offset 23"},
    {"match x:\n  case *a: pass", "invalid syntax at byte offset 18"},
    {"match x:\n  case (*a): pass", "invalid syntax at byte offset 19"},
    {"match x:\npass",
     "expected an indented block after 'match' statement on line 1 at byte offset 9"},
    {"def f[*Ts: int](): pass", "cannot use bound with TypeVarTuple at byte offset 9"},
    {"f\"{}\"", "f-string: valid expression required before '}' at byte offset 3"},
    {"f\"{x!}\"", "f-string: missing conversion character at byte offset 5"},
    {"f\"{x!z}\"",
     "f-string: invalid conversion character 'z': expected 's', 'r', or 'a' at byte offset 5"},
    {"f\"{x!r=}\"", "f-string: expecting ':' or '}' at byte offset 6"},
    {"f\"{lambda: 1}\"",
     "f-string: lambda expressions are not allowed without parentheses at byte offset 3"},
    {"[*x for x in y]", "iterable unpacking cannot be used in comprehension at byte offset 1"},
    {"{**x for x in y}", "dict unpacking cannot be used in dict comprehension at byte offset 1"},
    {"{x: *y}", "cannot use a starred expression in a dictionary value at byte offset 4"},
    {"(*a)", "cannot use starred expression here at byte offset 1"},
    {"x = 1 if 2", "expected 'else' after 'if' expression at byte offset 4"},
    {"0777",
     "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
     "integers at byte offset 0"},
    {"'\\N{foo}'", "unknown Unicode character name at byte offset 1"},
    {"x = 'abc", "unterminated string literal (detected at line 1) at byte offset 4"},
    {"x = [1, 2\n", "'[' was never closed at byte offset 4"},
};

// Checks two things for each row, in this order: that the source is refused at all, and that the
// message is the expected one. The first is fatal to the test and the second is not, so a wrong
// text is reported and the loop goes on, while an accepted source ends the run at that row.
TEST(ParserErrors, RejectedWithMessage) {
  for (const ErrorCase& c : kErrorCases) {
    // The source itself is the label, so a failure shows the Python text that was being parsed.
    // Sources with line breaks appear over several lines in the report.
    SCOPED_TRACE(c.source);
    // Calls the parser directly instead of going through dump_or_error, because the table holds
    // bare messages without the "ERROR: " prefix and because the outcome is needed for two
    // separate checks.
    ParseOutcome r = parse_python_module(c.source, "<test>");
    // A fatal check returns from the whole test body, not just from this iteration. Rows after an
    // unexpectedly accepted source are not tried, so fix that row first and run again before
    // judging the rest of the table.
    ASSERT_FALSE(r.ok());
    // Compares the full text, including the offset. For "x = 1 = 2" it must name byte 4, the
    // literal in the middle that is wrongly used as a target, and not the first target at 0 or the
    // last value at 8.
    EXPECT_EQ(r.error, c.error);
  }
}

// Sources that look wrong but that ast.parse accepts (their faults are
// found by the compiler, not the parser).
TEST(ParserErrors, CompilerErrorsAreAccepted) {
  // Several entries sit next to a refused form in kErrorCases and mark the border between the two.
  // "(x).y = 1" is accepted while "(x).y: int" is refused, and "(1).b: int" and "(x, y)[0]: int"
  // are accepted although "((x))[0]: int" is not, because only a name in parentheses is taken as a
  // complete annotation target. Likewise "del ()" passes and "del *a" does not. Moving a check
  // from a later stage into the parser would make entries here fail.
  const char* sources[] = {
      "nonlocal x\n",
      "return 1\n",
      "break\ncontinue\n",
      "def f(a, a): pass\n",
      "f(a=1, a=2)\n",
      "await x\n",
      "[x async for x in y]\n",
      "*a = 1\n",
      "*a\n",
      "x = *a\n",
      "with a as *b: pass\n",
      "for *a in b: pass\n",
      "yield x\n",
      "lambda: (yield)\n",
      "match x:\n  case f'x': pass\n",
      "f'{*a,}'\n",
      "del ()\n",
      "(1).b: int\n",
      "(x, y)[0]: int\n",
      "(x).y = 1\n",
  };
  for (const char* s : sources) {
    // Labels a failure with the snippet, which matters more here than elsewhere because the check
    // below prints only that a condition was false.
    SCOPED_TRACE(s);
    // Only acceptance is tested, so this list says nothing about the shape of the trees. A snippet
    // whose tree matters belongs in kTreeCases, where the dump is compared. The check is not
    // fatal, so one run lists every snippet that is refused.
    EXPECT_TRUE(parse_python_module(s, "<test>").ok());
  }
}

// Greatest nesting of parentheses in a dump: the depth of the tree (lists
// are written with brackets, which are not counted).
int dump_depth(const std::string& dump) {
  // depth is the number of parentheses open at the current character and best is the highest value
  // it has reached. For "Module(body=[], type_ignores=[])" the result is 1. For the dump of "x =
  // 1" it is 3, from Module, Assign and then Name or Constant, which are siblings and so count
  // once. An empty string gives 0.
  int depth = 0, best = 0;
  // Needed because string values in a dump can hold parentheses that are not nodes. The debug text
  // '(a != b) = ' in one of the tree rows is such a value, and an unmatched one would shift the
  // count for the rest of the dump.
  bool in_str = false;
  for (char c : dump) {
    // A plain toggle is enough only because the dump never writes a bare quote inside a value: it
    // appears as \x27 there, as in '\x27!\x27 = '. If the dump format began to use a backslash and
    // a quote instead, the state would flip in the middle of a value and the depth would be wrong
    // from there on.
    if (c == '\'') in_str = !in_str;
    // The opening quote has already switched the flag on and is skipped here along with the
    // contents. The closing quote switches it off and falls through, which is harmless since it is
    // neither kind of parenthesis.
    if (in_str) continue;
    // The count is raised before it is compared, so the node just opened is included. Comparing
    // first would report one level too few for the innermost node.
    if (c == '(') best = std::max(best, ++depth);
    // Closing lowers the current count and leaves best alone, so siblings do not add up. In
    // Call(func=Name(...), args=[Name(...)]) each Name is at level 2 and the result is 2, not 3.
    if (c == ')') --depth;
  }
  // For the "unary" shape with n minus signs the answer is n + 3: Module, Expr, n UnaryOp nodes
  // and the Constant. This is the figure that the limit test compares with its bound.
  return best;
}

// Describes a way of making the syntax tree deep. Keeping the generator as a function of n lets
// the limit test ask one shape for a moderate, a borderline and an excessive size.
struct Shape {
  // Used only as the label in failure reports, so it needs to be distinct but is otherwise free.
  const char* name;
  // A plain function pointer, so the lambdas in kShapes must not capture anything. The argument is
  // a repeat count and not a tree depth: "unary" gains one node for each repeat, but "method call"
  // gains an Attribute and a Call, so n = 1000 already means about 2000 levels there. Tests must
  // not assume that a given n lands on the same side of the bound for every shape.
  std::string (*make)(int n);
};

// Joins n copies of s with nothing between them, so callers include their own spaces and line
// breaks in s, as in "not " or "elif a: pass\n". For example, repeat("+a", 3) gives "+a+a+a". Zero
// or a negative n gives an empty string, because the loop does not run.
std::string repeat(const char* s, int n) {
  std::string out;
  // Appends in place, so the string grows as it goes and is not copied for each step. That matters
  // for the calls with 100000 repeats, where building a fresh string every time would cost
  // quadratic time.
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The shapes deepen the tree from different sides. Prefix forms such as "unary", "lambda" and
// "if-else" nest to the right, as does "power", while "binop", "attribute", "call" and "subscript"
// nest to the left: a+a+a is a BinOp whose left operand is another BinOp. A parser can build the
// left-nested kind in a loop, without deep recursion, yet the tree is just as deep. The later rows
// place a deep part inside another construct. No shape leaves a growing number of brackets open,
// so the separate bracket limit does not interfere.
const Shape kShapes[] = {
    {"unary", [](int n) { return repeat("-", n) + "1"; }},
    {"not", [](int n) { return repeat("not ", n) + "1"; }},
    {"binop", [](int n) { return "a" + repeat("+a", n); }},
    {"mixed binop", [](int n) { return "a" + repeat("+a*b", n); }},
    {"power", [](int n) { return "a" + repeat("**a", n); }},
    {"attribute", [](int n) { return "a" + repeat(".b", n); }},
    {"call", [](int n) { return "a" + repeat("()", n); }},
    {"method call", [](int n) { return "a" + repeat(".b()", n); }},
    {"subscript", [](int n) { return "a" + repeat("[0]", n); }},
    {"lambda", [](int n) { return repeat("lambda: ", n) + "0"; }},
    {"if-else", [](int n) { return repeat("a if b else ", n) + "c"; }},
    {"call argument", [](int n) { return "f(" + repeat("a+", n) + "a)"; }},
    {"assignment value", [](int n) { return "x = " + repeat("-", n) + "1"; }},
    {"starred", [](int n) { return "*" + repeat("-", n) + "a, b"; }},
    {"fstring field", [](int n) { return "f'{" + repeat("-", n) + "1}'"; }},
    {"nested def", [](int n) { return "def f():\n return " + repeat("~", n) + "1\n"; }},
    {"pattern", [](int n) { return "match x:\n case " + repeat("a.", n) + "b: pass\n"; }},
    {"elif chain", [](int n) { return "if a: pass\n" + repeat("elif a: pass\n", n); }},
};

// Runs seven parses for each shape: one of moderate size, five around the bound and one far beyond
// it. Together they show that the bound is not too strict, that accepted trees respect it, and
// that excessive input ends in an ordinary error. A new kind of nesting in the parser should get a
// row in kShapes so that it passes through all three stages.
TEST(ParserLimits, TreesStayWithinTheDepthBound) {
  for (const Shape& s : kShapes) {
    // Several stages share this label. The borderline check adds n to its message where the name
    // alone would not identify the failing input.
    SCOPED_TRACE(s.name);
    // Moderately deep: accepted, as CPython accepts it.
    std::string ok = dump_or_error(s.make(1000));
    // Searching backwards from position 0 can match only at the very start, so npos means that the
    // text does not begin with "ERROR". Finding the word elsewhere would not count. The message is
    // cut to 200 characters because the dump of a tree with 1000 levels is far too long to read;
    // substr accepts shorter strings as well.
    EXPECT_EQ(ok.rfind("ERROR", 0), std::string::npos) << ok.substr(0, 200);
    // Around the bound: either accepted with a tree within the bound (the
    // module and statement levels aside) or refused as too complex.
    const std::string too_deep =
        "too complex: expression nesting exceeds " + std::to_string(kMaxTreeDepth) + " levels";
    // The sizes are derived from kMaxTreeDepth, so they follow the constant when it changes. The
    // exact size at which a shape starts to be refused is left open, since shapes differ in nodes
    // per repeat and in the nodes wrapped around them. What is required is that each outcome,
    // whichever it is, agrees with the bound.
    for (int n : {kMaxTreeDepth - 100, kMaxTreeDepth - 10, kMaxTreeDepth, kMaxTreeDepth + 10,
                  kMaxTreeDepth + 100}) {
      // Either result is legitimate at these sizes, so the text is kept and examined before
      // deciding which check applies.
      std::string d = dump_or_error(s.make(n));
      // A result of 0 means that the text begins with "ERROR", which is a refusal. Anything else
      // is a dump, and only a dump may be handed to dump_depth.
      if (d.rfind("ERROR", 0) == 0) {
        // Looks for the phrase anywhere in the text, because "ERROR: " stands before it and more
        // text may follow. A refusal for some other reason, such as a syntax error in the
        // generated source, fails here. The number of levels in the phrase comes from the
        // constant, so the message and the limit cannot drift apart unnoticed.
        EXPECT_NE(d.find(too_deep), std::string::npos) << d;
      } else {
        // The allowance of 3 is for nodes above the deep expression. In "nested def" these are
        // Module, FunctionDef and Return, and in "pattern" they are Module, Match and match_case.
        // A kind of statement that adds more wrappers would need this figure looked at again. The
        // size is printed because five of them share one label.
        EXPECT_LE(dump_depth(d), kMaxTreeDepth + 3) << n;
      }
    }
    // Far too deep: refused, never a crash.
    std::string deep = dump_or_error(s.make(100000));
    // At this size a recursive step without a depth check could exhaust the stack and end the
    // whole test program, so merely reaching this line is part of the result. The check is a
    // little looser than the borderline one: it requires the text to begin with "ERROR: too
    // complex" but does not look at the number of levels. The unsigned 0u matches the unsigned
    // type that rfind returns.
    EXPECT_EQ(deep.rfind("ERROR: too complex", 0), 0u) << deep.substr(0, 200);
  }
}

// Uses the same 100000 repeats at which each entry of kShapes has to be refused, but in forms that
// make the tree wider and not deeper. "a < a < a" is a single Compare with two operators and two
// comparators, "a or a or a" is a single BoolOp, and adjacent strings are joined into one
// Constant. The limit therefore has to count levels of the tree, not tokens or operators, or
// ordinary long files would be refused.
TEST(ParserLimits, FlatChainsAreNotNesting) {
  // Comparisons, boolean operators, tuples and statements grow flat lists.
  for (std::string s : {"a" + repeat(" < a", 100000), "a" + repeat(" or a", 100000),
                        repeat("a, ", 100000), repeat("x = 1\n", 100000), repeat("'s' ", 100000)}) {
    // Acceptance is all that is asked, and no dump is built. The final comma left by repeat("a, ",
    // 100000) is valid, as it is in the first row of kTreeCases, and the final space after the
    // last string is harmless too.
    EXPECT_TRUE(parse_python_module(s, "<test>").ok());
  }
}

// Tests the limit on open brackets from both sides, with 199 accepted and 201 refused. This limit
// is separate from kMaxTreeDepth and has its own message, so a change to one should leave the
// results for the other as they were.
TEST(ParserLimits, BracketsAndIndentation) {
  // Parentheses around an expression produce no node: the row "parentheses" shows (a) as just the
  // Name at @1-2. This source is therefore a shallow tree under 199 brackets, and it can only run
  // into the bracket limit, not the one on tree depth.
  std::string parens = repeat("(", 199) + "a" + repeat(")", 199);
  EXPECT_TRUE(parse_python_module(parens, "<test>").ok());
  // The closing brackets balance the opening ones, so the only thing wrong with this source is the
  // nesting. An unbalanced one could be refused as never closed and would prove nothing about the
  // limit.
  std::string too_many = repeat("(", 201) + "a" + repeat(")", 201);
  // The outcome is kept in a variable because both the refusal and the message are examined.
  ParseOutcome r = parse_python_module(too_many, "<test>");
  // Fatal, so the message is not examined when the source was accepted; the report then names the
  // real failure alone.
  ASSERT_FALSE(r.ok());
  // Checks only for the phrase and leaves the offset open, unlike the rows of kErrorCases, which
  // fix the entire text. The full message is printed on failure, so a refusal for another reason
  // can be recognised at once.
  EXPECT_NE(r.error.find("too many nested parentheses"), std::string::npos) << r.error;
}

// The size used is 2 to the power of 32, or 4294967296, the first value that an unsigned 32-bit
// number cannot hold. It tests the exact edge of the refusal without allocating such a buffer. The
// shift needs a size_t wider than 32 bits.
TEST(ParserLimits, SourcesOf4GiBAreRefused) {
  // Gives the view a real, non-null address to start from, while the length claims far more than
  // the one byte behind it. This holds only as long as the size check in the parser comes before
  // anything that reads the source. Moving a scan of the text, such as a look for a byte order
  // mark or for line ends, ahead of that check would make this test read outside the object.
  static const char byte = 'x';
  // Only the size is looked at before refusing: the bytes are never read.
  std::string_view huge(&byte, std::size_t{1} << 32);
  // Passes the view directly to the parser. Copying it into a std::string first would read all the
  // claimed bytes.
  ParseOutcome r = parse_python_module(huge, "<test>");
  // Fatal, because the comparison of messages below has meaning only for a refused source.
  ASSERT_FALSE(r.ok());
  // The refusal uses the same form as the syntax errors, ending in a byte offset, which is 0
  // because no position in the text was reached. The comparison is exact, so the wording of the
  // limit is fixed as well.
  EXPECT_EQ(r.error, "source too large: 4 GiB or more at byte offset 0");
}

// Eight threads parse one shared source 20 times each, 160 parses in all, and the results have to
// match a parse made beforehand on a single thread. This would expose mutable state shared between
// calls, such as a common cache or buffer, that lets one parse disturb another. The comparisons
// are made on the main thread after all workers have finished.
TEST(ParserThreads, ConcurrentParsesAgree) {
  // Filled completely before the first thread starts and only read afterwards, which is why the
  // threads can share it without a lock.
  std::string source;
  // Joining the rows gives a varied input that reaches most of the grammar in one parse. It works
  // because each row used ends its last line and the next one begins at column 0, which also
  // closes any indented block. A new row without a final newline would run into the one after it.
  for (const TreeCase& c : kTreeCases) {
    // Wrapping the name in a string_view makes this a comparison of text; two plain pointers would
    // be compared by address. The row is matched by its exact name, so renaming it in the table
    // without changing it here would add its source to the input.
    if (std::string_view(c.name) != "line_continuation_and_crlf") source += c.source;
  }
  // Computed by the same function before any thread exists, so it serves as the reference. The
  // expected texts of the table cannot be used for this, because in the joined source the offsets
  // of every row after the first are shifted.
  std::string expected = dump_or_error(source);
  // Without this check the test could pass for the wrong reason: if the joined source were
  // refused, all threads would return the same error and agree with each other. It is fatal, and
  // it runs before any thread has been started, so leaving the test here is harmless.
  ASSERT_EQ(expected.rfind("ERROR", 0), std::string::npos) << expected;
  // Created with all eight elements from the start. Each thread writes to its own element, which
  // is allowed without a lock, whereas adding elements from the threads would move the storage
  // while others were using it.
  std::vector<std::string> results(8);
  // Every thread put in here has to be joined before the vector is destroyed, since destroying a
  // joinable std::thread ends the program. For that reason no fatal check may be placed between
  // starting the threads and joining them.
  std::vector<std::thread> threads;
  // The bound has to stay equal to the size of results, because t is used as an index into it.
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs;
    // by reference, several threads could write to the same slot or past the end. The source and
    // the results are captured by reference and outlive the threads, since the join comes before
    // the end of the test.
    threads.emplace_back([&, t] {
      // Repeating the parse makes it far more likely that the threads really overlap, as a single
      // short parse could finish before the next thread has started. Each round assigns to the
      // same slot, so what remains for the comparison is the dump of the last round.
      for (int i = 0; i < 20; ++i) results[t] = dump_or_error(source);
    });
  }
  // Taken by reference because a std::thread cannot be copied. Joining also guarantees that what
  // each thread wrote to its slot is visible here, so the comparison has to stay after this loop.
  for (auto& th : threads) th.join();
  // Not fatal, so a failure shows how many of the threads disagreed. A slot that was left empty
  // would fail as well, because the reference is known to be a dump.
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace pyparse
