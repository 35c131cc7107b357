"""Errors: failures of the C interface reach Python as tessarin.CError with their kind and causes;
the module's own refusals are the usual Python errors."""
import unittest

import _tessarin as t
from support import FUNCTION, GET, PARSED, RECEIVE, SIZE


class CErrorTest(unittest.TestCase):
    def test_the_exception_type(self):
        self.assertTrue(issubclass(t.CError, Exception))
        self.assertEqual(t.CError.__name__, "CError")
        self.assertEqual(t.CError.__module__, "tessarin")

    def test_an_error_without_cause(self):
        with self.assertRaises(t.CError) as caught:
            t.special(FUNCTION, "f", "not a vector")
        self.assertEqual(str(caught.exception), "function arguments must be a vector")
        self.assertEqual(caught.exception.kind, "CError")
        self.assertIsNone(caught.exception.__cause__)

    def test_a_translated_error_keeps_its_cause_as_another_cerror(self):
        with self.assertRaises(t.CError) as caught:
            t.value_op(t.value({"a": 1}), GET, "missing")
        error = caught.exception
        self.assertEqual(error.kind, "COutOfRangeError")
        self.assertIn("key not found", str(error))
        cause = error.__cause__
        self.assertIsInstance(cause, t.CError)
        self.assertEqual(cause.kind, "CError")
        self.assertIn("key not found", str(cause))
        self.assertIsNone(cause.__cause__)

    def test_each_kind_by_the_call_that_fails(self):
        cases = [
            ("CParseError", lambda: t.special(PARSED, "{a: [1, 2")),
            ("CError", lambda: t.value_op(t.value(1), SIZE)),
            ("CError", lambda: t.runtime(1)),
            ("CError", lambda: t.network_op(t.network(t.runtime(2), 0), RECEIVE, float("inf"))),
        ]
        for kind, call in cases:
            with self.subTest(kind=kind):
                with self.assertRaises(t.CError) as caught:
                    call()
                self.assertEqual(caught.exception.kind, kind)
                self.assertTrue(str(caught.exception))

    def test_messages_of_the_c_interface_reach_python_whole(self):
        with self.assertRaisesRegex(t.CError, "^runtime needs 2 to 256 workers$"):
            t.runtime(257)
        with self.assertRaisesRegex(t.CError, "^receive timeout must be finite$"):
            t.network_op(t.network(t.runtime(2), 0), RECEIVE, float("nan"))

    def test_argument_errors_are_pythons_own(self):
        cases = [
            (TypeError, lambda: t.value_op(t.value(1))),
            (ValueError, lambda: t.value_op(t.runtime(2), SIZE)),
            (OverflowError, lambda: t.runtime(-1)),
            (TypeError, lambda: t.runtime("2")),
            (TypeError, lambda: t.special(PARSED, b"bytes")),
            (UnicodeEncodeError, lambda: t.value("\ud800")),
        ]
        for error, call in cases:
            with self.subTest(error=error):
                with self.assertRaises(error):
                    call()


if __name__ == "__main__":
    unittest.main()
