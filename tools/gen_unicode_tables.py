#!/usr/bin/env python3
"""Generates the Unicode tables of the C++-dialect lexer from the Unicode Character Database.

Writes src/lib/tessarin/kx/lex/UnicodeTables.h and UnicodeTables.cpp. The data files are read only here;
the library and its build use the generated tables.

    tools/gen_unicode_tables.py [--data DIR] [--out DIR]   regenerate the tables
    tools/gen_unicode_tables.py --check [--data DIR]       regenerate into a temporary directory and
                                                           compare with the committed tables

--check exits with 0 when the tables match, 1 when they differ and 77 when the data is missing.
"""

import argparse
import filecmp
import os
import sys
import tempfile

UCD_VERSION = "17.0.0"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "ucd-" + UCD_VERSION))
DEFAULT_OUT = os.path.join(ROOT, "src", "lib", "tessarin", "kx", "lex")
OUTPUTS = ("UnicodeTables.h", "UnicodeTables.cpp")
SKIP = 77

# Names formed from a prefix and the code point in hexadecimal (besides the Hangul syllables, which
# are stored as ordinary names). The ranges come from the data: the named First/Last ranges of
# UnicodeData.txt and the characters listed one by one whose name is the prefix and their code point.
ALGORITHMIC_PREFIXES = (
    "CJK UNIFIED IDEOGRAPH-",
    "CJK COMPATIBILITY IDEOGRAPH-",
    "EGYPTIAN HIEROGLYPH-",
    "TANGUT IDEOGRAPH-",
    "KHITAN SMALL SCRIPT CHARACTER-",
    "NUSHU CHARACTER-",
)
RANGE_PREFIXES = {"CJK Ideograph": "CJK UNIFIED IDEOGRAPH-", "Tangut Ideograph": "TANGUT IDEOGRAPH-"}
# Ranges of UnicodeData.txt whose characters have no Name property.
UNNAMED_RANGES = ("Non Private Use High Surrogate", "Private Use High Surrogate", "Low Surrogate",
                  "Private Use", "Plane 15 Private Use", "Plane 16 Private Use")
ALIAS_TYPES = ("correction", "control", "alternate")

# Sizes the tables must have for this version of the database.
EXPECTED = {
    "starts": 691,
    "continues": 401,
    "combiningClasses": 403,
    "quickChecks": 122,
    "quickChecksNo": 73,
    "quickChecksMaybe": 49,
    "decompositions": 2081,
    "singletons": 1035,
    "compositions": 961,
    "excludedCompositions": 85,
    "nameText": 1161948,  # the names, each with its NUL, and the NUL that ends the text
    "names": 45890,
    "namedCodePoints": 45828,
    "hangulNames": 11172,
    "algorithmicNames": 18,
}

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def data_lines(path):
    """Yields the fields of every data line (comments and blank lines dropped), stripped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def merge_ranges(points):
    """Turns a {code point: value} map into sorted (first, last, value) runs of equal values."""
    ranges = []
    for cp in sorted(points):
        value = points[cp]
        if ranges and ranges[-1][1] == cp - 1 and ranges[-1][2] == value:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp, value])
    return [tuple(r) for r in ranges]


def read_unicode_data(data):
    """Returns (names {code point: name}, classes {code point: class}, mappings {code point: [..]},
    named ranges [(label, first, last)])."""
    names, classes, mappings, ranges = {}, {}, {}, []
    first_of = {}
    for fields in data_lines(os.path.join(data, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name, ccc, decomposition = fields[1], int(fields[3]), fields[5]
        if ccc:
            classes[cp] = ccc
        if decomposition and not decomposition.startswith("<"):
            mappings[cp] = [int(part, 16) for part in decomposition.split()]
        if name.startswith("<"):
            label, _, end = name[1:-1].rpartition(", ")
            if end == "First":
                first_of[label] = cp
            elif end == "Last":
                ranges.append((label, first_of.pop(label), cp))
            elif name != "<control>":
                raise SystemExit("unexpected name in UnicodeData.txt: " + name)
            continue
        names[cp] = name
    if first_of:
        raise SystemExit("unclosed ranges in UnicodeData.txt: " + ", ".join(first_of))
    return names, classes, mappings, ranges


def hangul_names(data):
    jamo = {}
    for fields in data_lines(os.path.join(data, "Jamo.txt")):
        jamo[int(fields[0], 16)] = fields[1]
    names = {}
    for s in range(HANGUL_LAST - HANGUL_FIRST + 1):
        lead, vowel, trail = 0x1100 + s // 588, 0x1161 + (s % 588) // 28, s % 28
        name = "HANGUL SYLLABLE " + jamo[lead] + jamo[vowel] + (jamo[0x11A7 + trail] if trail else "")
        names[HANGUL_FIRST + s] = name
    return names


def algorithmic_names(names, ranges):
    """Returns the (prefix, first, last) runs of names formed from a prefix and the code point, and
    the set of their code points."""
    prefix_of = {}
    for cp, name in names.items():
        for prefix in ALGORITHMIC_PREFIXES:
            if name == prefix + "%04X" % cp:
                prefix_of[cp] = prefix
    for label, first, last in ranges:
        base = label.split(" Extension ")[0].replace(" Supplement", "")
        if base in RANGE_PREFIXES:
            for cp in range(first, last + 1):
                prefix_of[cp] = RANGE_PREFIXES[base]
        elif label != "Hangul Syllable" and label not in UNNAMED_RANGES:
            raise SystemExit("unexpected range in UnicodeData.txt: " + label)
    return [(prefix, first, last) for first, last, prefix in merge_ranges(prefix_of)], set(prefix_of)


def read_aliases(data):
    aliases = []
    for fields in data_lines(os.path.join(data, "NameAliases.txt")):
        if fields[2] in ALIAS_TYPES:
            aliases.append((fields[1], int(fields[0], 16)))
    return aliases


def read_property(path, prop, value=None):
    """Returns the set of code points listed for the property (with the given value, if any)."""
    points = set()
    for fields in data_lines(path):
        if fields[1] == prop and (value is None or fields[2] == value):
            first, last = code_range(fields[0])
            points.update(range(first, last + 1))
    return points


def check_combining_classes(data, classes):
    """The classes of UnicodeData.txt must agree with DerivedCombiningClass.txt."""
    derived = {}
    for fields in data_lines(os.path.join(data, "extracted", "DerivedCombiningClass.txt")):
        ccc = int(fields[1])
        if ccc:
            first, last = code_range(fields[0])
            for cp in range(first, last + 1):
                derived[cp] = ccc
    if derived != classes:
        raise SystemExit("UnicodeData.txt and DerivedCombiningClass.txt disagree on combining classes")


def name_text_size(entries):
    return sum(len(name) + 1 for name, _ in entries) + 1


def build(data):
    names, classes, mappings, ranges = read_unicode_data(data)
    check_combining_classes(data, classes)
    core = os.path.join(data, "DerivedCoreProperties.txt")
    norm = os.path.join(data, "DerivedNormalizationProps.txt")

    xid_start = read_property(core, "XID_Start")
    xid_continue = read_property(core, "XID_Continue")
    starts = merge_ranges(dict.fromkeys(xid_start, 1))
    continues = merge_ranges(dict.fromkeys(xid_continue - xid_start, 1))
    combining = merge_ranges(classes)

    quick = dict.fromkeys(read_property(norm, "NFC_QC", "N"), 1)
    quick.update(dict.fromkeys(read_property(norm, "NFC_QC", "M"), 2))
    quick_checks = merge_ranges(quick)

    decompositions = sorted((cp, m[0], m[1] if len(m) > 1 else 0) for cp, m in mappings.items())
    excluded = read_property(norm, "Full_Composition_Exclusion")
    pairs = [(cp, m) for cp, m in mappings.items() if len(m) == 2]
    compositions = sorted((m[0], m[1], cp) for cp, m in pairs if cp not in excluded)

    algorithmic, algorithmic_points = algorithmic_names(names, ranges)
    hangul = hangul_names(data)
    entries = [(name, cp) for cp, name in names.items() if cp not in algorithmic_points]
    entries += [(name, cp) for cp, name in hangul.items()]
    entries += read_aliases(data)
    entries = sorted((name.encode("ascii"), cp) for name, cp in entries)
    for (a, _), (b, _) in zip(entries, entries[1:]):
        if a == b:
            raise SystemExit("duplicate name: " + a.decode())

    sizes = {
        "starts": len(starts),
        "continues": len(continues),
        "combiningClasses": len(combining),
        "quickChecks": len(quick_checks),
        "quickChecksNo": sum(1 for r in quick_checks if r[2] == 1),
        "quickChecksMaybe": sum(1 for r in quick_checks if r[2] == 2),
        "decompositions": len(decompositions),
        "singletons": sum(1 for d in decompositions if d[2] == 0),
        "compositions": len(compositions),
        "excludedCompositions": len(pairs) - len(compositions),
        "nameText": name_text_size(entries),
        "names": len(entries),
        "namedCodePoints": len({cp for _, cp in entries}),
        "hangulNames": len(hangul),
        "algorithmicNames": len(algorithmic),
    }
    wrong = ["%s: %d, expected %d" % (k, sizes[k], v) for k, v in EXPECTED.items() if sizes[k] != v]
    if wrong:
        raise SystemExit("unexpected table sizes:\n  " + "\n  ".join(wrong))

    return {
        "starts": starts,
        "continues": continues,
        "combiningClasses": combining,
        "quickChecks": quick_checks,
        "decompositions": decompositions,
        "compositions": compositions,
        "names": entries,
        "algorithmicNames": algorithmic,
    }


HEADER = "// Generated by tools/gen_unicode_tables.py from the Unicode Character Database %s; do not edit.\n" % (
    UCD_VERSION)


def wrap(items, separator=",", indent="    ", width=110):
    """Joins the items, each followed by the separator, into lines of at most `width` columns."""
    lines, line = [], indent
    for item in items:
        piece = item + separator
        if len(line) + len(piece) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def render_header(t):
    n = lambda key: len(t[key])
    return HEADER + """// The Unicode data of the C++-dialect lexer: identifier classes, canonical combining classes, the
// NFC quick check, canonical decompositions and compositions and the character names. Every table
// is sorted by its first field and searched by binary search.
#pragma once

#include <cstdint>

namespace vx::detail::cppUnicode {

// A run of code points sharing a value; only the low byte of the value is used.
struct Range {
    std::uint32_t first;
    std::uint32_t last; // inclusive
    std::uint32_t value;
};

// One level of a canonical mapping; second is 0 for a one-character mapping.
struct Decomposition {
    std::uint32_t codePoint;
    std::uint32_t first;
    std::uint32_t second;
};

// A primary composite, sorted by first, then second.
struct Composition {
    std::uint32_t first;
    std::uint32_t second;
    std::int32_t composite;
};

// A name of nameText (its offset) and the code point it names.
struct NameIndexEntry {
    std::uint32_t offset;
    std::uint32_t codePoint;
};

// Code points first to last are named prefix followed by their code point in hexadecimal.
struct AlgorithmicName {
    const char* prefix;
    std::uint32_t first;
    std::uint32_t last;
};

extern const Range starts[%d];           // XID_Start, value 1
extern const Range continues[%d];        // XID_Continue without XID_Start, value 1
extern const Range combiningClasses[%d]; // Canonical_Combining_Class when not 0
extern const Range quickChecks[%d];      // NFC_Quick_Check: 1 No, 2 Maybe; absent is Yes
extern const Decomposition decompositions[%d];
extern const Composition compositions[%d];
// The names, each followed by a NUL byte, in ascending byte order; the last byte is the NUL that
// ends the text.
extern const char nameText[%d];
extern const NameIndexEntry nameIndex[%d];
extern const AlgorithmicName algorithmicNames[%d];

} // namespace vx::detail::cppUnicode
""" % (n("starts"), n("continues"), n("combiningClasses"), n("quickChecks"), n("decompositions"),
       n("compositions"), name_text_size(t["names"]), n("names"), n("algorithmicNames"))


def hex_records(records):
    return ["{" + ", ".join("0x%X" % v if i < 2 else str(v) for i, v in enumerate(r)) + "}" for r in records]


def render_source(t):
    out = [HEADER, '#include "kx/lex/UnicodeTables.h"\n\nnamespace vx::detail::cppUnicode {\n']

    def table(decl, items):
        out.append("%s = {\n%s\n};\n" % (decl, wrap(items)))

    for key in ("starts", "continues", "combiningClasses", "quickChecks"):
        table("const Range %s[%d]" % (key, len(t[key])), hex_records(t[key]))
    table("const Decomposition decompositions[%d]" % len(t["decompositions"]),
          ["{0x%X, 0x%X, 0x%X}" % d for d in t["decompositions"]])
    table("const Composition compositions[%d]" % len(t["compositions"]),
          ["{0x%X, 0x%X, 0x%X}" % c for c in t["compositions"]])

    # The text as one string literal per line; a name that begins with an octal digit starts a new
    # literal so that it cannot extend the "\0" before it.
    names = t["names"]
    lines = []
    for name, _ in names:
        piece = name.decode() + "\\0"
        if lines and len(lines[-1]) + len(piece) + 1 <= 110 and not name[:1].isdigit():
            lines[-1] = lines[-1][:-1] + piece + '"'
        else:
            lines.append('    "' + piece + '"')
    out.append("const char nameText[%d] =\n%s;\n" % (name_text_size(names), "\n".join(lines)))
    offsets, offset = [], 0
    for name, cp in names:
        offsets.append("{%d, 0x%X}" % (offset, cp))
        offset += len(name) + 1
    table("const NameIndexEntry nameIndex[%d]" % len(names), offsets)
    table("const AlgorithmicName algorithmicNames[%d]" % len(t["algorithmicNames"]),
          ['{"%s", 0x%X, 0x%X}' % a for a in t["algorithmicNames"]])
    out.append("\n} // namespace vx::detail::cppUnicode\n")
    return "\n".join(out)


def generate(data, out_dir):
    tables = build(data)
    os.makedirs(out_dir, exist_ok=True)
    for file_name, text in zip(OUTPUTS, (render_header(tables), render_source(tables))):
        with open(os.path.join(out_dir, file_name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=DEFAULT_DATA, help="directory of the Unicode Character Database")
    parser.add_argument("--out", default=DEFAULT_OUT, help="directory of the generated tables")
    parser.add_argument("--check", action="store_true", help="compare a fresh generation with --out")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.data, "UnicodeData.txt")):
        print("Unicode Character Database not found in %s" % args.data, file=sys.stderr)
        return SKIP if args.check else 1
    if not args.check:
        generate(args.data, args.out)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        generate(args.data, tmp)
        differ = [f for f in OUTPUTS if not os.path.isfile(os.path.join(args.out, f))
                  or not filecmp.cmp(os.path.join(tmp, f), os.path.join(args.out, f), shallow=False)]
    for f in differ:
        print("%s differs from the generated table" % os.path.join(args.out, f), file=sys.stderr)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
