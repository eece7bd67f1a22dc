"""CPython side of tree_dump.h: the same text dump of ast.parse's tree.

Usage:
  ast_dump.py compare LISTFILE NATIVE_DUMPS   compare against the dumps that
      `PYPARSE_DUMP_LIST=LISTFILE PYPARSE_DUMP_OUT=NATIVE_DUMPS
       cpp_tests --gtest_filter=ParserCorpus.*` wrote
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


def read_source(path):
    """The file's text in its declared encoding, line ends untouched."""
    import io
    import tokenize
    with open(path, "rb") as f:
        data = f.read()
    encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
    text = data.decode(encoding)
    return text[1:] if text.startswith("\ufeff") else text


def main():
    sys.set_int_max_str_digits(0)
    if sys.argv[1] == "one":
        print(parse_dump(sys.argv[2]))
        return
    paths = [p for p in open(sys.argv[2]).read().split("\n") if p]
    native = open(sys.argv[3], encoding="utf-8", errors="surrogateescape").read().split("\n=== ")
    got = {}
    for chunk in native:
        chunk = chunk.removeprefix("=== ")
        if not chunk.strip():
            continue
        path, _, body = chunk.partition("\n")
        got[path] = body.rstrip("\n")
    same = differ = both_err = only_native_err = only_cpython_err = 0
    for p in paths:
        try:
            exp = parse_dump(read_source(p))
        except (SyntaxError, ValueError, UnicodeDecodeError, RecursionError, MemoryError) as e:
            exp = None
            err = e
        act = got.get(p)
        if act is None:
            print("MISSING", p)
            continue
        if exp is None:
            if act.startswith("ERROR:"):
                both_err += 1
            else:
                only_cpython_err += 1
                print("ACCEPTED-BUT-CPYTHON-REJECTS", p, err)
            continue
        if act.startswith("ERROR:"):
            only_native_err += 1
            print("REJECTED", p, act[:300])
            continue
        if exp == act:
            same += 1
            continue
        differ += 1
        i = next((k for k in range(min(len(exp), len(act))) if exp[k] != act[k]), min(len(exp), len(act)))
        print("DIFF", p, "at", i)
        print("  cpython:", exp[max(0, i - 150): i + 150])
        print("  native :", act[max(0, i - 150): i + 150])
    print(f"same={same} differ={differ} rejected={only_native_err} "
          f"accepted_invalid={only_cpython_err} both_invalid={both_err}")


if __name__ == "__main__":
    main()
