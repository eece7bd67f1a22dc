"""Path selectors (through a demand query's build_match and owner_match) and identifier
bindings: the matching rules, lazy validation, quoting of bad parts, long paths."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import SCHEMA, engine, rec, register, demand

RESERVED = SCHEMA + "invalid path selector: reserved path selector character in "
EMPTY = SCHEMA + "invalid path selector: empty path selector part"


def matches(selector, path):
    """Whether `selector` matches the build path `path` (raises the selector's error)."""
    e = engine(with_bundle=False)
    m.register_surface_bundle(e, __import__("assembly_fixtures").bundle())
    s = m.assembly_state_create(e)
    m.assembly_state_append_occurrence(e, s, register(e, [rec("k")]), path)
    return bool(demand(e, s, ["k"], build=selector))


class MatchTest(unittest.TestCase):
    def test_rules(self):
        cases = [
            ([], [], True), ([], ["a"], False),
            (["*"], [], True), (["*"], ["a", "b", "c"], True),
            (["+"], [], False), (["+"], ["a"], True), (["+"], ["a", "b"], True),
            (["."], [], False), (["."], ["a"], True), (["."], ["a", "b"], False),
            (["?"], [], True), (["?"], ["a"], True), (["?"], ["a", "b"], False),
            (["a", "*"], ["a"], True), (["a", "*"], ["a", "b", "c"], True),
            (["a", "*"], ["b", "a"], False),
            (["*", "a"], ["x", "y", "a"], True), (["*", "a"], ["a", "x"], False),
            (["a", "+", "b"], ["a", "x", "b"], True), (["a", "+", "b"], ["a", "x", "y", "b"], True),
            (["a", "+", "b"], ["a", "b"], False),
            (["A"], ["a"], False), (["é"], ["é"], True), (["é"], ["e\u0301"], False),
            (["*", "*", "?", "x"], ["x"], True), (["?", "?"], ["a", "b", "c"], False),
            (["a", ".", "*", "b"], ["a", "q", "b"], True),
        ]
        for selector, path, expected in cases:
            with self.subTest(selector=selector, path=path):
                self.assertIs(matches(selector, path), expected)

    def test_lazy_validation(self):
        # (selector, path, error message or the match result)
        cases = [
            ([""], [], EMPTY), ([""], ["a"], EMPTY),
            (["x", "a/b"], ["y"], False), (["x", "a/b"], [], False),
            (["x", "a/b"], ["x"], RESERVED + '"a/b"'), (["x", "a/b"], ["x", "y"], RESERVED + '"a/b"'),
            (["**"], ["a"], RESERVED + '"**"'), (["/"], [], RESERVED + '"/"'),
            (["a*"], ["a"], RESERVED + '"a*"'),
            # The first alternative reaching a true result ends the match: "x" matched
            # through "*" taking nothing, so "" after "*" is never reached in that branch...
            (["*", "x"], ["x"], True),
            # ...but a part reached on the way fails even when a later branch would match.
            (["?", "", "x"], ["x"], EMPTY),
            (["*", "x", "b."], ["x"], RESERVED + '"b."'),
            (["x", "*", ""], ["x", "y"], EMPTY),
            # The first invalid part reached in left-to-right order is the one reported.
            (["*", "", "a/b"], ["q"], EMPTY),
            (["a", "", "b"], ["b"], False),
        ]
        for selector, path, expected in cases:
            with self.subTest(selector=selector, path=path):
                if isinstance(expected, bool):
                    self.assertIs(matches(selector, path), expected)
                else:
                    with self.assertRaises(ValueError) as caught:
                        matches(selector, path)
                    self.assertEqual(str(caught.exception), expected)

    def test_quoting_of_the_bad_part(self):
        cases = [
            ('a"b*', r'"a\"b*"'), ("a\\b/", r'"a\\b/"'), ("\t*", r'"\t*"'), ("\x00.", r'"\0."'),
            ("\r\n+", r'"\r\n+"'), ("e\u0301*", r'"e\u{301}*"'), ("\u00a0?", r'"\u{a0}?"'),
            ("\u200b/", r'"\u{200b}/"'), ("é/ß", '"é/ß"'), ("'*", "\"'*\""),
            ("\u20dd.", r'"\u{20dd}."'), ("\u0903.", r'"\u{903}."'), ("\x7f*", r'"\u{7f}*"'),
        ]
        for part, quoted in cases:
            with self.subTest(part=part):
                with self.assertRaises(ValueError) as caught:
                    matches([part], ["x"])
                self.assertEqual(str(caught.exception), RESERVED + quoted)

    def test_long_paths_and_many_stars(self):
        long_path = ["s"] * 100_000
        for selector, path, expected in [
                (["*", "x"], long_path, False), (["*", "*", "x"], long_path, False),
                (["+", "x"], long_path, False), (["*", "x"], long_path + ["x"], True),
                (["+", "s"], long_path, True), (["*"] * 2000, ["u"] * 2000, True),
                (["*"] * 2000 + ["x"], ["u"] * 2000, False),
                (["*"] * 2000 + ["a/b"], ["u"] * 2000, RESERVED + '"a/b"')]:
            with self.subTest(parts=len(selector), segments=len(path), last=selector[-1]):
                if isinstance(expected, bool):
                    self.assertIs(matches(selector, path), expected)
                else:
                    with self.assertRaises(ValueError) as caught:
                        matches(selector, path)
                    self.assertEqual(str(caught.exception), expected)


class OwnerAndBindingTest(unittest.TestCase):
    def setUp(self):
        self.e = engine()
        # Records: (0) name x owned by [x, z, x]; (1) name x owned by [y]; (2) no name.
        self.t = register(self.e, [rec("identifier.demand", "x", "", ["x", "z", "x"]),
                                   rec("identifier.demand", "x", "", ["y"]),
                                   rec("identifier.demand", "", "", ["y"])])
        self.s = m.assembly_state_create(self.e)
        self.o0 = m.assembly_state_append_occurrence(self.e, self.s, self.t, ["A"])
        self.o1 = m.assembly_state_append_occurrence(self.e, self.s, self.t, ["B"])

    def find(self, **options):
        return demand(self.e, self.s, ["identifier.demand"], **options)

    def overlay(self, occurrence, record, label, kind="identifier"):
        r = m.assembly_state_record_handle(self.e, self.s, occurrence, record)
        m.assembly_state_append_overlay(self.e, self.s, r, kind, label)

    def test_owner_path_is_matched_as_bound(self):
        self.assertEqual(self.find(owner=["x", "z", "x"]), [[0, 0], [1, 0]])
        # Request binding x -> y in occurrence 0: every segment "x" reads "y", "y" stays.
        bound = self.find(owner=["y", "z", "y"], bindings=[(0, "x", "y")])
        self.assertEqual(bound, [[0, 0]])
        self.assertEqual(self.find(owner=["y"], bindings=[(0, "x", "y")]), [[0, 1], [0, 2],
                                                                          [1, 1], [1, 2]])

    def test_overlays_and_request_bindings(self):
        self.assertEqual(self.find(name="x"), [[0, 0], [0, 1], [1, 0], [1, 1]])
        self.overlay(self.o0, 0, "first")
        self.overlay(self.o0, 1, "second")  # same name x in occurrence 0: the later one wins
        self.assertEqual(self.find(name="x"), [[1, 0], [1, 1]])
        self.assertEqual(self.find(name="first"), [])
        self.assertEqual(self.find(name="second"), [[0, 0], [0, 1]])
        # A request binding for the same occurrence and name replaces both.
        self.assertEqual(self.find(name="third", bindings=[(0, "x", "third")]), [[0, 0], [0, 1]])
        # Overlays of other kinds take no part.
        self.overlay(self.o1, 0, "ignored", kind="identifier_suffix")
        self.overlay(self.o1, 0, "ignored", kind="external")
        self.assertEqual(self.find(name="x"), [[1, 0], [1, 1]])

    def test_empty_name_matches_unbound_empty_names_only_with_bindings(self):
        self.assertEqual(self.find(name=""), [])
        self.assertEqual(self.find(name="", bindings=[(7, "q", "r")]), [[0, 2], [1, 2]])

    def test_identifier_overlay_on_a_nameless_record_fails_every_search(self):
        self.overlay(self.o1, 2, "n")
        for options in ({}, {"name": "x"}, {"build": ["A"]}):
            with self.subTest(**options):
                with self.assertRaises(ValueError) as caught:
                    self.find(**options)
                self.assertEqual(str(caught.exception), SCHEMA +
                                 "identifier overlay target record is missing a resource name")


if __name__ == "__main__":
    unittest.main()
