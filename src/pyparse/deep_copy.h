// Deep copies of syntax trees.
//
// Every function copies the whole subtree, byte ranges included, into the
// given arena; the copy shares nothing with the original, so either can be
// edited or released without touching the other. The recursion follows the
// tree's nesting, which the parser bounds by kMaxTreeDepth.
#pragma once

#include "pyparse/syntax_tree.h"

namespace pyparse {

// A new module holding a copy of `module`'s body and type ignores.
ParsedModulePtr clone_module(const ParsedModule& module);

// A list (allocated in `arena`) of copies of the statements.
List<Stmt*> clone_stmt_list(const List<Stmt*>& statements, Arena& arena);

Stmt* clone_stmt(const Stmt& statement, Arena& arena);
Expr* clone_expr(const Expr& expression, Arena& arena);
// nullptr stays nullptr.
Expr* clone_optional_expr(const Expr* expression, Arena& arena);
Pattern* clone_pattern(const Pattern& pattern, Arena& arena);
// A constant value whose text and elements live in `arena`.
ConstantValue clone_constant(const ConstantValue& value, Arena& arena);

Arguments* clone_arguments(const Arguments& arguments, Arena& arena);
Arg* clone_arg(const Arg& arg, Arena& arena);
Keyword* clone_keyword(const Keyword& keyword, Arena& arena);
Alias* clone_alias(const Alias& alias, Arena& arena);
WithItem* clone_with_item(const WithItem& item, Arena& arena);
MatchCase* clone_match_case(const MatchCase& match_case, Arena& arena);
Comprehension* clone_comprehension(const Comprehension& comprehension, Arena& arena);
ExceptHandler* clone_except_handler(const ExceptHandler& handler, Arena& arena);
TypeParam* clone_type_param(const TypeParam& param, Arena& arena);

}  // namespace pyparse
