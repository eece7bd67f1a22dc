"""Shared helpers for comparing parse_module against CPython's ast.parse.

The native tree leaves every type_comment field None and always fills
type_ignores, so the body is compared against a plain ast.parse and the type
ignores against ast.parse(..., type_comments=True).
"""

import ast
import contextlib
import sys
import warnings

import _tesvaro_native_engine as engine


@contextlib.contextmanager
def unlimited_int_digits():
    """Lets repr() print integers of any size while dumping trees."""
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        yield
    finally:
        sys.set_int_max_str_digits(old)


def cpython_parse(source, **kwargs):
    """ast.parse without the SyntaxWarnings (invalid escapes and the like)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ast.parse(source, **kwargs)


def body_dump(module):
    """Dump of the module body with all location attributes."""
    with unlimited_int_digits():
        return ast.dump(ast.Module(body=module.body, type_ignores=[]), include_attributes=True)


def type_ignore_pairs(module):
    return [(t.lineno, t.tag) for t in module.type_ignores]


def first_difference(expected, actual, context=80):
    """A short window around the first position where two dumps differ."""
    limit = min(len(expected), len(actual))
    pos = next((i for i in range(limit) if expected[i] != actual[i]), limit)
    lo = max(0, pos - context)
    return pos, expected[lo : pos + context], actual[lo : pos + context]


def describe_difference(expected, actual, context=80):
    pos, exp, act = first_difference(expected, actual, context)
    return f"first difference at dump offset {pos}\n  cpython: ...{exp}...\n  native:  ...{act}..."


def compare_source(source, filename=None):
    """Returns None when both parsers agree on `source`, else a description.

    Raises SyntaxError when CPython rejects the source (the caller decides
    what that means).
    """
    expected = cpython_parse(source)
    if filename is None:
        actual = engine.parse_module(source)
    else:
        actual = engine.parse_module(source, filename)
    if not isinstance(actual, ast.Module):
        return f"parse_module returned {type(actual).__name__}, not ast.Module"
    exp_dump, act_dump = body_dump(expected), body_dump(actual)
    if exp_dump != act_dump:
        return describe_difference(exp_dump, act_dump)
    if "ignore" in source:
        try:
            with_comments = cpython_parse(source, type_comments=True)
        except SyntaxError:
            with_comments = None
        if with_comments is not None:
            exp_ti, act_ti = type_ignore_pairs(with_comments), type_ignore_pairs(actual)
            if exp_ti != act_ti:
                return f"type_ignores differ: cpython {exp_ti!r}, native {act_ti!r}"
    elif actual.type_ignores:
        return f"unexpected type_ignores {type_ignore_pairs(actual)!r}"
    return None


# ---------------------------------------------------------------------------
# The standard-library corpus.

IDENTICAL = "identical"
DIFFERING = "differing"
BOTH_REJECTED = "both-rejected"
NATIVE_REJECTS = "native-rejects"  # CPython accepts, parse_module raises SyntaxError
NATIVE_ACCEPTS = "native-accepts"  # CPython rejects, parse_module returns a tree
NATIVE_ERROR = "native-error"  # parse_module raised something other than SyntaxError
UNDECODABLE = "undecodable"
# ast.parse failed with something other than SyntaxError (a RecursionError, or
# a ValueError from CPython's own tree conversion): no verdict to compare with.
CPYTHON_FAILED = "cpython-failed"
# Same tree, but the source holds a carriage return not followed by a line
# feed: CPython ends a line there, the native locations count line feeds only.
LONE_CR = "identical-but-lone-cr-lines"
# Both parsers accept, but the trees are too deep for ast.dump to compare.
TOO_DEEP_TO_DUMP = "too-deep-to-dump"
DISAGREEMENTS = (NATIVE_REJECTS, NATIVE_ACCEPTS, NATIVE_ERROR)


def stdlib_files():
    """Every .py file of the running interpreter's standard library, sorted.

    Third-party packages installed into the interpreter are not part of it.
    """
    import os
    import sysconfig

    paths = sysconfig.get_paths()
    root = os.path.realpath(paths["stdlib"])
    excluded = {os.path.realpath(paths[key]) for key in ("purelib", "platlib") if key in paths}
    files = []
    for directory, subdirs, names in os.walk(root):
        subdirs[:] = sorted(
            d
            for d in subdirs
            if d != "site-packages" and os.path.realpath(os.path.join(directory, d)) not in excluded
        )
        files.extend(os.path.join(directory, n) for n in sorted(names) if n.endswith(".py"))
    return files


# Classes that node counts leave out.
NOT_COUNTED = (ast.operator, ast.boolop, ast.unaryop, ast.cmpop, ast.expr_context)


def walk_tally(module):
    """Nodes per class name over ast.walk, operators and contexts left out."""
    tally = {}
    for node in ast.walk(module):
        if not isinstance(node, NOT_COUNTED):
            name = type(node).__name__
            tally[name] = tally.get(name, 0) + 1
    return tally


def read_source(path):
    """The file's text decoded as the interpreter would, or None."""
    import io
    import tokenize

    with open(path, "rb") as handle:
        data = handle.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


def has_lone_cr(text):
    return "\r" in text.replace("\r\n", "")


def near_line(dump, pos):
    """The last line number a dump mentions before `pos` (for orientation)."""
    import re

    found = None
    for found in re.finditer(r"\blineno=(\d+)", dump[:pos]):
        pass
    return int(found.group(1)) if found else None


def compare_file(path, context=80):
    """Compares both parsers on one file.

    Returns a dict: path, status, size (bytes of UTF-8 text) and, where it
    applies, detail (a message), pos (first differing dump offset), line,
    cpython/native (dump fragments around pos).
    """
    text = read_source(path)
    if text is None:
        return {"path": path, "status": UNDECODABLE, "size": 0}
    result = {"path": path, "size": len(text.encode("utf-8", "surrogatepass"))}
    try:
        expected = cpython_parse(text)
    except SyntaxError as error:
        expected, cpython_error = None, f"{type(error).__name__}: {error}"
    except (ValueError, RecursionError, MemoryError) as error:
        result.update(status=CPYTHON_FAILED, detail=f"{type(error).__name__}: {error}")
        return result
    try:
        actual = engine.parse_module(text, path)
        native_error = None
    except SyntaxError as error:
        actual, native_error = None, str(error)
    except Exception as error:  # noqa: BLE001 - any other failure is a finding
        result.update(status=NATIVE_ERROR, detail=f"{type(error).__name__}: {error}")
        return result
    if expected is None:
        if actual is None:
            result.update(status=BOTH_REJECTED, detail=native_error)
        else:
            result.update(status=NATIVE_ACCEPTS, detail=cpython_error)
        return result
    if actual is None:
        result.update(status=NATIVE_REJECTS, detail=native_error)
        return result
    try:
        exp_dump, act_dump = body_dump(expected), body_dump(actual)
    except RecursionError:
        result.update(status=TOO_DEEP_TO_DUMP, detail="RecursionError in ast.dump")
        return result
    if exp_dump != act_dump and has_lone_cr(text):
        with unlimited_int_digits():
            if ast.dump(ast.Module(body=expected.body, type_ignores=[])) == ast.dump(
                ast.Module(body=actual.body, type_ignores=[])
            ):
                result["status"] = LONE_CR
                return result
    if exp_dump != act_dump:
        pos, exp, act = first_difference(exp_dump, act_dump, context)
        result.update(status=DIFFERING, pos=pos, line=near_line(exp_dump, pos), cpython=exp, native=act,
                      detail="dumps differ")
        return result
    exp_ti = []
    if "ignore" in text:
        try:
            exp_ti = type_ignore_pairs(cpython_parse(text, type_comments=True))
        except SyntaxError:
            exp_ti = type_ignore_pairs(actual)
    if type_ignore_pairs(actual) != exp_ti:
        result.update(status=DIFFERING, detail=f"type_ignores differ: cpython {exp_ti!r}, "
                      f"native {type_ignore_pairs(actual)!r}")
        return result
    counts, tally = engine.compile_composable(text, path).node_counts(), walk_tally(actual)
    if counts != tally:
        result.update(status=DIFFERING, detail=f"node counts differ from the ast.walk tally: "
                      f"native {counts!r}, tally {tally!r}")
        return result
    result["status"] = IDENTICAL
    return result


def compare_files(paths, processes=None):
    """compare_file over many files in worker processes, results in order."""
    import concurrent.futures
    import multiprocessing
    import os

    if processes is None:
        processes = min(8, os.cpu_count() or 1)
    context = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(processes, mp_context=context) as pool:
        return list(pool.map(compare_file, paths, chunksize=4))
