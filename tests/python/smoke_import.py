"""Imports the module and makes a few calls; exits non-zero on any failure.

Run under every interpreter the abi3 module should load in.
"""

import sys


def main():
    import _tesvaro_native_engine as m

    assert len(m.__all__) == 60, len(m.__all__)
    assert m.__all__[0] == "version" and m.__all__[-1] == "template_package_v2_snapshot"
    assert m.version() == "1.0.7"
    caps = m.capabilities()
    assert caps["version"] == m.version()
    assert len(caps["engine_features"]) == 42
    assert m.self_test() is True
    engine = m.engine_create()
    snapshot = m.engine_snapshot(engine)
    assert snapshot["kind"] == "engine" and snapshot["closed"] is False
    assert m.engine_close(engine) is None
    assert engine.snapshot()["generation"] == 1
    try:
        m.engine_close()
    except TypeError as exc:
        assert "missing required argument 'handle'" in str(exc), exc
    else:
        raise AssertionError("engine_close() without arguments did not raise")
    import ast

    tree = m.parse_module("x = f(1, *a)\n")
    assert ast.unparse(tree) == "x = f(1, *a)", ast.unparse(tree)
    composable = m.compile_composable("x = 1\n")
    assert composable.node_counts() == {"Assign": 1, "Constant": 1, "Module": 1, "Name": 1}
    print("smoke import ok:", sys.version.split()[0])


if __name__ == "__main__":
    try:
        main()
    except BaseException as exc:  # report anything, including the fault exception
        print("smoke import failed:", repr(exc), file=sys.stderr)
        sys.exit(1)
