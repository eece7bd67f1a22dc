"""CPython side of tree_dump.h: the same text dump of ast.parse's tree.

Usage:
  ast_dump.py one SOURCE_TEXT                 print the dump of one source
Run it with the Python 3.12 interpreter.
"""

import ast
import sys
import warnings


def line_starts(data):
    starts = [0]
    i, n = 0, len(data)
    while i < n:
        c = data[i]
        if c == 0x0A:
            starts.append(i + 1)
        elif c == 0x0D:
            if i + 1 < n and data[i + 1] == 0x0A:
                i += 1
            starts.append(i + 1)
        i += 1
    return starts


def quote(b, prefix=""):
    out = [prefix, "'"]
    for c in b:
        if 0x20 <= c < 0x7F and c not in (0x5C, 0x27):
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    out.append("'")
    return "".join(out)


def real(v):
    return "%.17g" % v


def const(v):
    if v is None:
        return "None"
    if v is True:
        return "True"
    if v is False:
        return "False"
    if v is Ellipsis:
        return "..."
    if isinstance(v, str):
        return quote(v.encode("utf-8", "surrogatepass"))
    if isinstance(v, bytes):
        return quote(v, "b")
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return real(v)
    if isinstance(v, complex):
        return "complex(%s, %s)" % (real(v.real), real(v.imag))
    if isinstance(v, tuple):
        return "(" + ", ".join(const(x) for x in v) + ")"
    raise TypeError(type(v))


SIMPLE = (ast.expr_context, ast.operator, ast.boolop, ast.unaryop, ast.cmpop)


def dump(tree, data):
    starts = line_starts(data)

    def off(line, col):
        return starts[line - 1] + col

    def val(v, parent_const=False):
        if isinstance(v, list):
            return "[" + ", ".join(val(x) for x in v) + "]"
        if isinstance(v, ast.AST):
            return node(v)
        if parent_const:
            return const(v)
        if v is None:
            return "None"
        if isinstance(v, str):
            return quote(v.encode("utf-8", "surrogatepass"))
        if isinstance(v, int):
            return str(v)
        return const(v)

    def node(n):
        name = type(n).__name__
        if isinstance(n, SIMPLE):
            return name
        parts = []
        for f in n._fields:
            v = getattr(n, f, None)
            is_const = (isinstance(n, ast.Constant) and f == "value") or (
                isinstance(n, ast.MatchSingleton) and f == "value")
            parts.append(f + "=" + val(v, is_const))
        s = name + "(" + ", ".join(parts) + ")"
        if "lineno" in n._attributes and hasattr(n, "lineno"):
            s += "@%d-%d" % (off(n.lineno, n.col_offset), off(n.end_lineno, n.end_col_offset))
        return s

    return node(tree)


def parse_dump(text):
    data = text.encode("utf-8", "surrogatepass")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tree = ast.parse(text, type_comments=False)
        ti = ast.parse(text, type_comments=True).type_ignores
    tree.type_ignores = ti
    return dump(tree, data)


def main():
    sys.set_int_max_str_digits(0)
    if len(sys.argv) != 3 or sys.argv[1] != "one":
        sys.exit(__doc__)
    print(parse_dump(sys.argv[2]))


if __name__ == "__main__":
    main()
