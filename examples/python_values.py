"""python_values: the Python module _tessarin. A Python object becomes a value, its KVON text is read
back, a KVON text is parsed into a value, and both come back as Python objects.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/python_values.py
"""
import _tessarin as t

# Operation codes of value_op and special (the module's C-level interface).
KVON = 4
PARSED = 3


def main():
    value = t.value({"scores": [1, 2.5]})
    # The text form, on one line.
    print("kvon:", " ".join(t.native(t.value_op(value, KVON), repr).split()))
    parsed = t.special(PARSED, "{a: [1, 2.5, \"s\"]}")
    print("native:", t.native(parsed, repr))
    try:
        t.special(PARSED, "{a: [1")
    except t.CError as error:
        print("refused:", type(error).__name__)


if __name__ == "__main__":
    main()
