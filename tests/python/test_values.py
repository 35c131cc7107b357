"""Values built from Python objects and read back: every kind, the nesting limits, cycles, and the
value operations and special values of the module."""
import unittest

import _tessarin as t
from support import (APPEND, ASSIGN, BYTES, COPY, DELETE, ELEMENTS, ERASE, FUNCTION, GET, HAS, KVON,
                     NONE_VALUE, PARSED, READ_TAG, RESTORED, SET, SIZE, STORE, SYMBOL, WRITE_TAG, roundtrip,
                     wrapped)

TYPE_NONE, TYPE_NULL, TYPE_BOOL, TYPE_INTEGER, TYPE_FLOAT, TYPE_STRING = 1, 2, 4, 5, 6, 7
TYPE_SYMBOL, TYPE_VECTOR, TYPE_FUNCTION, TYPE_MAP, TYPE_BUFFER, TYPE_SET = 8, 9, 10, 11, 12, 16


def type_of(capsule):
    return t.value_op(capsule, READ_TAG)[0]


def nested_lists(levels, innermost=None):
    """levels lists nested in one another, the innermost holding `innermost` (or empty)."""
    value = [] if innermost is None else [innermost]
    for _ in range(levels - 1):
        value = [value]
    return value


class Handle:
    """An object of a Python layer above the module, which keeps its value in "_handle"."""

    def __init__(self, capsule):
        self._handle = capsule


class RoundTripTest(unittest.TestCase):
    def test_natural_values_come_back_equal(self):
        cases = [
            None, True, False, 0, -1, 2**63 - 1, -2**63, 2.5, -0.0, float("inf"), "", "text",
            "ünïcødé ✓ 𝄞", "nul\0inside", b"", b"\x00\xff bytes", [], [1, [2, [3, "x"]]],
            {}, {"a": 1, "b": [None, {"c": b"x"}], "": True},
        ]
        for case in cases:
            with self.subTest(case=case):
                back = roundtrip(case)
                self.assertEqual(back, case)
                self.assertIs(type(back), type(case))

    def test_other_sequences_and_buffers_take_their_nearest_form(self):
        self.assertEqual(roundtrip((1, (2, 3))), [1, [2, 3]])
        self.assertEqual(roundtrip(bytearray(b"ab")), b"ab")
        self.assertIs(type(roundtrip(bytearray(b"ab"))), bytes)

    def test_a_dict_comes_back_in_the_maps_order(self):
        value = t.value({f"k{i}": i for i in range(50)})
        back = t.native(value, wrapped)
        self.assertEqual(back, {f"k{i}": i for i in range(50)})
        self.assertEqual(list(back), t.native(t.value_op(value, ELEMENTS), wrapped))

    def test_bool_is_a_boolean_and_int_an_integer(self):
        self.assertEqual(type_of(t.value(True)), TYPE_BOOL)
        self.assertEqual(type_of(t.value(1)), TYPE_INTEGER)
        self.assertEqual(type_of(t.value(1.0)), TYPE_FLOAT)
        self.assertEqual(type_of(t.value(None)), TYPE_NULL)
        self.assertEqual(type_of(t.value(b"")), TYPE_BUFFER)
        self.assertEqual(type_of(t.value("")), TYPE_STRING)

    def test_subclasses_convert_as_their_base(self):
        class Number(int):
            pass

        class Text(str):
            pass

        class Mapping(dict):
            pass

        self.assertEqual(roundtrip([Number(7), Text("s"), Mapping(a=1), 1.5]), [7, "s", {"a": 1}, 1.5])

    def test_integers_beyond_64_bits_overflow(self):
        for number in (2**63, -2**63 - 1):
            with self.subTest(number=number):
                with self.assertRaises(OverflowError):
                    t.value([number])

    def test_sets_and_frozensets_become_sets_that_go_to_the_wrap_callable(self):
        for members in (set(), {1, 2, 3}, frozenset({"a"})):
            with self.subTest(members=members):
                seen = []
                capsule = t.value(members)
                self.assertEqual(type_of(capsule), TYPE_SET)
                t.native(capsule, lambda c: seen.append(c) or "set")
                self.assertEqual(len(seen), 1)
                self.assertEqual(type_of(seen[0]), TYPE_SET)
                self.assertEqual(t.value_op(seen[0], SIZE), len(members))
                self.assertEqual(sorted(t.native(t.value_op(seen[0], ELEMENTS), wrapped)), sorted(members))

    def test_symbols_none_and_function_nodes_go_to_the_wrap_callable(self):
        value = t.value([t.special(SYMBOL, "sym"), t.special(NONE_VALUE), t.special(FUNCTION, "f", [1, 2])])
        seen = []
        back = t.native(value, lambda capsule: seen.append(type_of(capsule)) or len(seen))
        self.assertEqual(back, [1, 2, 3])
        self.assertEqual(seen, [TYPE_SYMBOL, TYPE_NONE, TYPE_FUNCTION])

    def test_the_wrap_callable_gets_a_copy(self):
        original = t.value({"s": {1}})
        kept = []
        t.native(original, kept.append)
        t.value_op(kept[0], APPEND, 2)
        self.assertEqual(t.value_op(kept[0], SIZE), 2)
        self.assertEqual(t.value_op(t.value_op(original, GET, "s"), SIZE), 1)

    def test_a_failing_wrap_callable_fails_the_conversion(self):
        def refuse(capsule):
            raise LookupError("refused")

        with self.assertRaisesRegex(LookupError, "refused"):
            t.native(t.value([1, {2}]), refuse)
        with self.assertRaises(TypeError):
            t.native(t.value({2}), "not callable")

    def test_a_string_with_source_position_goes_to_the_wrap_callable(self):
        capsule = t.value("text")
        t.value_op(capsule, WRITE_TAG, (TYPE_STRING, 0, 0, 12))
        self.assertEqual(t.value_op(capsule, READ_TAG), (TYPE_STRING, 0, 0, 12))
        self.assertEqual(t.native(capsule, lambda c: "wrapped"), "wrapped")
        self.assertEqual(t.native(t.value("text"), lambda c: "wrapped"), "text")

    def test_capsules_and_handle_objects_convert_to_copies(self):
        inner = t.value([1, 2])
        value = t.value({"capsule": inner, "object": Handle(inner)})
        t.value_op(inner, APPEND, 3)
        self.assertEqual(t.native(value, wrapped), {"capsule": [1, 2], "object": [1, 2]})

    def test_invalid_utf8_fails_with_the_decoders_error_and_no_partial_result(self):
        encoded = t.native(t.value_op(t.value(["ok", "abc"]), STORE), wrapped)
        self.assertEqual(encoded.count(b"abc"), 1)
        broken = t.special(RESTORED, encoded.replace(b"abc", b"\xff\xfe\xfd"))
        with self.assertRaises(UnicodeDecodeError):
            t.native(broken, wrapped)


class RefusedObjectsTest(unittest.TestCase):
    def test_objects_of_no_convertible_kind(self):
        for case in (t.runtime(2), object(), Handle("not a capsule"), 1j, [1, object()]):
            with self.subTest(case=case):
                with self.assertRaisesRegex(TypeError, "^expected a native value or CVar$"):
                    t.value(case)

    def test_dict_keys_must_be_strings(self):
        for case in ({1: "a"}, {"ok": {b"k": 1}}):
            with self.subTest(case=case):
                with self.assertRaisesRegex(TypeError, "^cvar map keys must be strings$"):
                    t.value(case)

    def test_containers_that_contain_themselves(self):
        looped = [1]
        looped.append(looped)
        mapping = {}
        mapping["self"] = [mapping]
        for case in (looped, mapping, [[looped]]):
            with self.subTest(case=type(case)):
                with self.assertRaisesRegex(ValueError, "^cyclic or excessively nested value$"):
                    t.value(case)

    def test_a_container_shared_twice_converts_twice(self):
        inner = [1, 2]
        self.assertEqual(roundtrip([inner, inner, {"a": inner}]), [[1, 2], [1, 2], {"a": [1, 2]}])

    def test_a_dict_changed_by_conversion_is_walked_as_it_was(self):
        changing = {}

        class Grows:
            @property
            def _handle(self):
                for i in range(100):
                    changing[f"new{i}"] = i
                return t.value(1)

        changing["a"] = Grows()
        changing["b"] = 2
        self.assertEqual(roundtrip(changing), {"a": 1, "b": 2})


class NestingLimitTest(unittest.TestCase):
    def test_python_objects_may_nest_256_levels(self):
        self.assertEqual(roundtrip(nested_lists(257)), nested_lists(257))
        with self.assertRaisesRegex(ValueError, "^cyclic or excessively nested value$"):
            t.value(nested_lists(258))
        # Scalars count as a level too.
        with self.assertRaisesRegex(ValueError, "^cyclic or excessively nested value$"):
            t.value(nested_lists(257, innermost=1))

    def test_values_may_nest_256_levels(self):
        value = t.value([])
        for _ in range(257):
            outer = t.value([])
            t.value_op(outer, APPEND, value)
            value = outer
        with self.assertRaisesRegex(ValueError, "^value nesting exceeds 256$"):
            t.native(value, wrapped)
        self.assertEqual(t.native(t.value_op(value, GET, 0), wrapped), nested_lists(257))

    def test_a_maps_keys_count_two_levels(self):
        # A map at depth d has its key list at d + 1 and its keys at d + 2.
        self.assertEqual(roundtrip(nested_lists(254, {"k": 1})), nested_lists(254, {"k": 1}))
        self.assertEqual(roundtrip(nested_lists(255, {})), nested_lists(255, {}))
        for deep in (nested_lists(255, {"k": 1}), nested_lists(256, {})):
            value = t.value(deep)
            with self.assertRaisesRegex(ValueError, "^value nesting exceeds 256$"):
                t.native(value, wrapped)


class ValueOperationTest(unittest.TestCase):
    def test_reading_operations_make_new_values(self):
        value = t.value({"a": [1, 2], "b": "xy"})
        self.assertEqual(t.value_op(value, SIZE), 2)
        copy = t.value_op(value, COPY)
        t.value_op(copy, SET, "c", 3)
        self.assertEqual(t.native(value, wrapped), {"a": [1, 2], "b": "xy"})
        self.assertEqual(t.native(t.special(PARSED, t.native(t.value_op(value, KVON), wrapped)), wrapped),
                         {"a": [1, 2], "b": "xy"})
        self.assertEqual(t.native(t.special(RESTORED, t.native(t.value_op(value, STORE), wrapped)), wrapped),
                         {"a": [1, 2], "b": "xy"})
        self.assertEqual(sorted(t.native(t.value_op(value, ELEMENTS), wrapped)), ["a", "b"])
        self.assertEqual(t.native(t.value_op(t.value("xy"), BYTES), wrapped), b"xy")
        self.assertEqual(t.native(t.value_op(t.special(SYMBOL, "sym"), BYTES), wrapped), b"sym")

    def test_changing_operations(self):
        value = t.value([1])
        self.assertIsNone(t.value_op(value, APPEND, {"k": None}))
        self.assertEqual(t.native(value, wrapped), [1, {"k": None}])
        self.assertIsNone(t.value_op(value, SET, 0, "one"))
        self.assertIsNone(t.value_op(value, SET, -1, b"last"))
        self.assertEqual(t.native(value, wrapped), ["one", b"last"])
        self.assertIsNone(t.value_op(value, ASSIGN, {"m": 1}))
        self.assertIs(t.value_op(value, HAS, "m"), True)
        self.assertIsNone(t.value_op(value, DELETE, "m"))
        self.assertIs(t.value_op(value, HAS, "m"), False)

    def test_indexes_count_from_the_end_when_negative(self):
        value = t.value([10, 20, 30])
        self.assertEqual(t.native(t.value_op(value, GET, -1), wrapped), 30)
        self.assertEqual(t.native(t.value_op(value, GET, 0), wrapped), 10)
        for index in (-4, 3):
            for op in (GET, SET, DELETE):
                with self.subTest(index=index, op=op):
                    with self.assertRaisesRegex(IndexError, "^cvar index out of range$"):
                        t.value_op(value, op, index, 0)

    def test_only_map_keys_can_be_deleted(self):
        with self.assertRaisesRegex(TypeError, "^only map keys can be deleted$"):
            t.value_op(t.value([1, 2]), DELETE, 0)
        value = t.value({"a": 1, "b": 2})
        t.value_op(value, DELETE, "a")
        t.value_op(value, DELETE, "missing")
        self.assertEqual(t.native(value, wrapped), {"b": 2})

    def test_erase_range_cuts_the_count_at_the_end(self):
        text = t.value("abcdef")
        t.value_op(text, ERASE, 1, 2)
        self.assertEqual(t.native(text, wrapped), "adef")
        vector = t.value([1, 2, 3, 4])
        t.value_op(vector, ERASE, 2, 100)
        self.assertEqual(t.native(vector, wrapped), [1, 2])
        with self.assertRaises(t.CError):
            t.value_op(vector, ERASE, 3, 1)
        with self.assertRaises(OverflowError):
            t.value_op(vector, ERASE, -1, 1)

    def test_tags_are_read_and_written_in_their_fields(self):
        value = t.value(5)
        t.value_op(value, WRITE_TAG, (TYPE_INTEGER, 255, 65535, 2**32 - 1))
        self.assertEqual(t.value_op(value, READ_TAG), (TYPE_INTEGER, 255, 65535, 2**32 - 1))
        for fields in ((TYPE_INTEGER, 256, 0, 0), (TYPE_INTEGER, 0, 65536, 0), (TYPE_INTEGER, 0, 0, 2**32),
                       (TYPE_INTEGER + 2**32, 0, 0, 0), (TYPE_INTEGER, -1, 0, 0), (TYPE_INTEGER, 0, 0, 2**64)):
            with self.subTest(fields=fields):
                with self.assertRaisesRegex(OverflowError, "^tag field out of range$"):
                    t.value_op(value, WRITE_TAG, fields)
        self.assertEqual(t.value_op(value, READ_TAG), (TYPE_INTEGER, 255, 65535, 2**32 - 1))
        with self.assertRaises(t.CError):
            t.value_op(value, WRITE_TAG, (TYPE_STRING, 0, 0, 0))
        with self.assertRaises(TypeError):
            t.value_op(value, WRITE_TAG, [TYPE_INTEGER, 0, 0, 0])

    def test_operation_codes_outside_the_table(self):
        for op in (15, -1):
            with self.subTest(op=op):
                with self.assertRaisesRegex(ValueError, "^invalid value operation$"):
                    t.value_op(t.value(1), op)

    def test_value_op_needs_a_value_capsule(self):
        with self.assertRaises(ValueError):
            t.value_op(t.runtime(2), SIZE)
        with self.assertRaises(ValueError):
            t.value_op("text", SIZE)


class SpecialValueTest(unittest.TestCase):
    def test_each_kind(self):
        self.assertEqual(type_of(t.special(NONE_VALUE)), TYPE_NONE)
        symbol = t.special(SYMBOL, "name✓")
        self.assertEqual(type_of(symbol), TYPE_SYMBOL)
        self.assertEqual(t.native(t.value_op(symbol, BYTES), wrapped), "name✓".encode())
        function = t.special(FUNCTION, "f", [1, "two"])
        self.assertEqual(type_of(function), TYPE_FUNCTION)
        self.assertEqual(t.value_op(function, SIZE), 2)
        self.assertEqual(t.native(t.value_op(function, GET, 1), wrapped), "two")
        self.assertEqual(t.native(t.special(PARSED, '{a: [1, 2.5, "s"]}'), wrapped), {"a": [1, 2.5, "s"]})
        encoded = t.native(t.value_op(t.value([None, b"\x00"]), STORE), wrapped)
        self.assertEqual(t.native(t.special(RESTORED, encoded), wrapped), [None, b"\x00"])

    def test_refused_arguments(self):
        with self.assertRaisesRegex(t.CError, "^function arguments must be a vector$"):
            t.special(FUNCTION, "f")
        with self.assertRaises(t.CError):
            t.special(RESTORED, b"\x01\x02\x03")
        with self.assertRaises(TypeError):
            t.special(RESTORED, "text is not bytes")
        for kind in (5, -1):
            with self.subTest(kind=kind):
                with self.assertRaisesRegex(ValueError, "^invalid special value$"):
                    t.special(kind)


if __name__ == "__main__":
    unittest.main()
