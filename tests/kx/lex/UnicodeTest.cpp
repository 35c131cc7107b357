/*
 * Checks the Unicode tables and the functions that search them: names to code points, identifier
 * classes, canonical decomposition and composition to NFC. Two tests hold the tables to their
 * sizes and to the sort order that the searches depend on. Short lists of chosen cases then cover
 * the edges, and sweeps compare the results with files of the Unicode Character Database. Those
 * files are read through dataLines from a directory fixed at build time, and a sweep is skipped
 * when its main file yields no lines.
 */
#include "kx/lex/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace u = vx::detail::cppUnicode;
using Seq = vx::CVector<std::uint32_t>;

namespace {

// The answer of lookupName for an unknown name. It lies above 0x10FFFF, so it cannot be mistaken
// for a code point, and in particular not for U+0000, which NULL resolves to.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// The length is passed along, so a NUL inside the string is part of the name being looked up.
std::uint32_t lookup(const std::string& name) {
    return u::lookupName(name.data(), name.size());
}

// Upper case and at least four digits: 0x61 gives 0061 and 0x1F9EE gives 1F9EE. Besides printing,
// this builds the names that end in a code point, and the lookup refuses lower case and extra
// zeros there, so the format must not change.
std::string hex(std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", c);
    return buf;
}

// For example 0065 0301. Sequences are often compared in this form, so that a failure prints
// readable code points.
std::string show(const Seq& s) {
    std::string out;
    for (std::uint32_t c : s)
        out += (out.empty() ? "" : " ") + hex(c);
    return out;
}

// Reads back what show writes: hexadecimal numbers separated by blanks. An empty text gives an
// empty sequence, and an item that does not start as a number makes stoul throw.
Seq parseSeq(const std::string& text) {
    Seq s;
    std::istringstream in(text);
    std::string item;
    while (in >> item)
        s.push_back(std::uint32_t(std::stoul(item, nullptr, 16)));
    return s;
}

// The lines of a file of the Unicode Character Database, split at ';' with comments removed.
// Empty when the data is not beside the checkout.
std::vector<std::vector<std::string>> dataLines(const std::string& file) {
    std::vector<std::vector<std::string>> lines;
    // A missing file leaves the stream in a failed state, so the loop below ends at once and the
    // result is empty.
    std::ifstream in(std::filesystem::path(TESSARIN_UNICODE_DATA) / file);
    std::string line;
    while (std::getline(in, line)) {
        // Without a # the search gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));
        // The test for a blank line comes first, so that the first character exists when it is
        // read. Lines that start with @ are headings such as the part marks of the normalization
        // file, not data.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '@') continue;
        std::vector<std::string> fields;
        std::istringstream fs(line);
        std::string field;
        while (std::getline(fs, field, ';')) {
            // Blanks around a field are dropped, and a field of blanks alone becomes empty but
            // still counts. A blank left between the last semicolon and a comment thus adds a
            // field.
            const auto b = field.find_first_not_of(' '), e = field.find_last_not_of(' ');
            fields.push_back(b == std::string::npos ? "" : field.substr(b, e - b + 1));
        }
        lines.push_back(fields);
    }
    return lines;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test itself. The path is joined to the message as an adjacent literal, so it must be defined as
// a string literal.
#define REQUIRE_DATA(lines)                                                                                  \
    if ((lines).empty()) GTEST_SKIP() << "Unicode Character Database not found in " TESSARIN_UNICODE_DATA

// Both ends are inclusive: 0041..005A gives 0x41 and 0x5A, and a single 00AA gives 0xAA twice.
std::pair<std::uint32_t, std::uint32_t> codeRange(const std::string& text) {
    const auto dots = text.find("..");
    const std::uint32_t first = std::uint32_t(std::stoul(text.substr(0, dots), nullptr, 16));
    return {first, dots == std::string::npos ? first
                                             : std::uint32_t(std::stoul(text.substr(dots + 2), nullptr, 16))};
}

} // namespace

// These counts change when the tables are generated from other data and must then be updated
// together. The two values of quickChecks add up to its size, 73 + 49 = 122, which leaves no room
// for a third value. A decomposition with a second part of 0 maps to a single code point: 1035 of
// 2081, the other 1046 being pairs.
TEST(UnicodeTest, TableSizes) {
    EXPECT_EQ(std::size(u::starts), 691u);
    EXPECT_EQ(std::size(u::continues), 401u);
    EXPECT_EQ(std::size(u::combiningClasses), 403u);
    EXPECT_EQ(std::size(u::quickChecks), 122u);
    EXPECT_EQ(std::count_if(std::begin(u::quickChecks), std::end(u::quickChecks),
                            [](const u::Range& r) { return r.value == 1; }),
              73);
    EXPECT_EQ(std::count_if(std::begin(u::quickChecks), std::end(u::quickChecks),
                            [](const u::Range& r) { return r.value == 2; }),
              49);
    EXPECT_EQ(std::size(u::decompositions), 2081u);
    EXPECT_EQ(std::count_if(std::begin(u::decompositions), std::end(u::decompositions),
                            [](const u::Decomposition& d) { return d.second == 0; }),
              1035);
    EXPECT_EQ(std::size(u::compositions), 961u);
    EXPECT_EQ(std::size(u::nameText), 1161948u);
    EXPECT_EQ(std::size(u::nameIndex), 45890u);
    EXPECT_EQ(std::size(u::algorithmicNames), 18u);
}

// The binary searches rely on sorted, non-overlapping tables, and the name index on offsets that
// start each name of the text in turn.
TEST(UnicodeTest, TablesAreSortedAndConsistent) {
    // The span gives tables of different lengths one type, so that one loop can go over them.
    for (std::span<const u::Range> table :
         {std::span<const u::Range>(u::starts), std::span<const u::Range>(u::continues),
          std::span<const u::Range>(u::combiningClasses), std::span<const u::Range>(u::quickChecks)}) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_LE(table[i].first, table[i].last);
            // A lookup gives 0 for a code point in no range, as for U+0041 in the combining
            // classes, so a stored 0 could not be told from a miss.
            EXPECT_NE(table[i].value, 0u);
            if (i > 0) {
                // Strictly less, since ranges are inclusive: a shared end point would already be
                // an overlap. Ranges that touch, one ending right before the next starts, are
                // allowed.
                EXPECT_LT(table[i - 1].last, table[i].first) << "at " << hex(table[i].first);
            }
        }
    }
    for (std::size_t i = 1; i < std::size(u::decompositions); ++i)
        EXPECT_LT(u::decompositions[i - 1].codePoint, u::decompositions[i].codePoint);
    // Ordered by the first code point and then by the second. The comparison is strict, so no pair
    // occurs twice with two results.
    for (std::size_t i = 1; i < std::size(u::compositions); ++i) {
        const auto &a = u::compositions[i - 1], &b = u::compositions[i];
        EXPECT_TRUE(a.first < b.first || (a.first == b.first && a.second < b.second)) << i;
    }
    // The offset where the next name must start: the sum of the lengths so far, with one NUL for
    // each name. The first name is ABACUS, so the second entry must have the offset 6 + 1 = 7.
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < std::size(u::nameIndex); ++i) {
        ASSERT_EQ(u::nameIndex[i].offset, expected) << i;
        const char* name = u::nameText + expected;
        expected += std::uint32_t(std::strlen(name) + 1);
        if (i > 0) {
            // Names ascend in byte order, and because equality fails too, a name that occurs twice
            // would be caught.
            EXPECT_LT(std::strcmp(u::nameText + u::nameIndex[i - 1].offset, name), 0) << name;
        }
    }
    EXPECT_EQ(expected + 1, std::size(u::nameText)); // the NUL that ends the text
    EXPECT_EQ(u::nameText[expected], '\0');
}

TEST(UnicodeTest, LookupName) {
    struct Case {
        std::string name;
        std::uint32_t codePoint;
    };
    const std::string cjk = "CJK UNIFIED IDEOGRAPH-";
    // The match is exact: another letter case, a doubled blank or a trailing blank finds nothing.
    // The case built with length 21 is a valid name of 20 characters plus a NUL, and that extra
    // byte must make it fail. Names that end in a code point need it in upper case without
    // padding, so 4E00 is found but 04E00 is not, and the number must lie in a range that belongs
    // to that very prefix.
    const Case cases[] = {
        {"LATIN SMALL LETTER A", 0x61},
        {"LATIN SMALL LETTER E WITH ACUTE", 0xE9},
        {"latin small letter e with acute", none},
        {"LATIN SMALL LETTER E WITH  ACUTE", none},
        {"LATIN SMALL LETTER E WITH ACUTE ", none},
        {"LATIN SMALL LETTER", none}, // a proper prefix of names
        {"", none},
        {std::string("LATIN SMALL LETTER A\0", 21), none},
        {"ABACUS", 0x1F9EE}, // the first name
        {"ZWSP", none},      // an abbreviation
        {"ZERO WIDTH NO-BREAK SPACE", 0xFEFF},
        {"BYTE ORDER MARK", 0xFEFF}, // alternate alias
        {"NULL", 0x0},               // control aliases
        {"HORIZONTAL TABULATION", 0x9},
        {"CHARACTER TABULATION", 0x9},
        {"LATIN CAPITAL LETTER GHA", 0x1A2}, // correction alias
        {"LATIN CAPITAL LETTER OI", 0x1A2},  // and the name it corrects
        {"NUL", none},
        {"TAB", none},
        {"BOM", none},
        {"PADDING CHARACTER", none}, // figment
        {"<control>", none},
        {"HANGUL SYLLABLE GA", 0xAC00},
        {"HANGUL SYLLABLE GAG", 0xAC01},
        {"HANGUL SYLLABLE HIH", 0xD7A3},
        {"HANGUL SYLLABLE", none},
        {cjk + "4E00", 0x4E00},
        {cjk + "9FFF", 0x9FFF},
        {cjk + "3400", 0x3400},
        {cjk + "4e00", none},
        {cjk + "04E00", none},
        {cjk + "004E00", none},
        {cjk + "4E0", none},
        {cjk + "4E00 ", none},
        {cjk + "4E0G", none},
        {cjk + "A000", none},
        {cjk + "20000", 0x20000},
        {cjk + "2A6E0", none}, // between two ranges
        {cjk + "2B81D", 0x2B81D},
        {cjk + "323B0", 0x323B0}, // Extension J
        {cjk + "33479", 0x33479},
        {cjk + "3347A", none},
        {cjk + "0020000", none},
        {cjk + "F900", none},
        {"CJK COMPATIBILITY IDEOGRAPH-F900", 0xF900},
        {"CJK COMPATIBILITY IDEOGRAPH-FA6E", none},
        {"CJK COMPATIBILITY IDEOGRAPH-2FA1D", 0x2FA1D},
        {"EGYPTIAN HIEROGLYPH-13460", 0x13460},
        {"EGYPTIAN HIEROGLYPH-A001", none},
        {"TANGUT IDEOGRAPH-17000", 0x17000},
        {"TANGUT IDEOGRAPH-18D1E", 0x18D1E},
        {"TANGUT IDEOGRAPH-18800", none}, // a Tangut component, named otherwise
        {"KHITAN SMALL SCRIPT CHARACTER-18CFF", 0x18CFF},
        {"KHITAN SMALL SCRIPT CHARACTER-18CFE", none},
        {"NUSHU CHARACTER-1B170", 0x1B170},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup(c.name), c.codePoint) << '"' << c.name << '"';

    // The name is bounded by its length, not by a NUL.
    const char text[] = "CJK UNIFIED IDEOGRAPH-4E00A";
    // The array has 22 + 5 characters and a NUL, 28 bytes, so 26 are passed and the last A is cut
    // off. The lookup must not read on to it.
    EXPECT_EQ(u::lookupName(text, sizeof text - 2), 0x4E00u);
    EXPECT_EQ(u::lookupName("LATIN SMALL LETTER AB", 20), 0x61u);
}

// Every name the database derives, read from its own list of names and aliases.
TEST(UnicodeTest, LookupEveryName) {
    const auto names = dataLines("extracted/DerivedName.txt");
    REQUIRE_DATA(names);
    std::size_t count = 0;
    for (const auto& f : names) {
        const auto [first, last] = codeRange(f[0]);
        // A star stands for the code point in hexadecimal. A line for 4E00..9FFF with CJK UNIFIED
        // IDEOGRAPH-* yields one name for each code point, from CJK UNIFIED IDEOGRAPH-4E00 on.
        const auto star = f[1].find('*');
        for (std::uint32_t c = first; c <= last; ++c, ++count) {
            const std::string name = star == std::string::npos ? f[1] : f[1].substr(0, star) + hex(c);
            // Fatal, so that a broken table stops at the first wrong name and does not report
            // thousands.
            ASSERT_EQ(lookup(name), c) << name;
        }
        if (star != std::string::npos) {
            // The code points just outside the range must not be reached through its prefix. This
            // catches a range in the table that is one too long at either end.
            EXPECT_NE(lookup(f[1].substr(0, star) + hex(first - 1)), first - 1);
            EXPECT_NE(lookup(f[1].substr(0, star) + hex(last + 1)), last + 1);
        }
    }
    // A lower bound on the names tried, so that a file which was read but hardly understood does
    // not pass with a handful of checks.
    EXPECT_GT(count, 45000u);
    for (const auto& f : dataLines("NameAliases.txt")) {
        // Aliases of these three kinds resolve like names, while the rest must give none. That
        // agrees with ZWSP, an abbreviation, and PADDING CHARACTER, a figment, in the fixed cases.
        const bool formal = f[2] == "correction" || f[2] == "control" || f[2] == "alternate";
        EXPECT_EQ(lookup(f[1]), formal ? std::stoul(f[0], nullptr, 16) : none) << f[1] << " (" << f[2] << ")";
    }
}

// The two tables do not overlap: a letter that may start an identifier is in starts alone,
// although it may also continue one. A caller that tests for a continuing character must therefore
// ask both. The cases sit on the edges of ranges, such as 0xD6, 0xD7 and 0xD8, where the middle
// one belongs to neither.
TEST(UnicodeTest, IdentifierClassBoundaries) {
    struct Case {
        std::uint32_t c;
        bool start, cont;
    };
    const Case cases[] = {
        {'A', true, false},      {'Z', true, false},       {'@', false, false},     {'[', false, false},
        {'a', true, false},      {'z', true, false},       {'_', false, true},      {'0', false, true},
        {'9', false, true},      {'$', false, false},      {0xAA, true, false},     {0xB7, false, true},
        {0xC0, true, false},     {0xD6, true, false},      {0xD7, false, false},    {0xD8, true, false},
        {0xF7, false, false},    {0x300, false, true},     {0x36F, false, true},    {0x370, true, false},
        {0x2206, false, false},  {0x4E00, true, false},    {0x9FFF, true, false},   {0xAC00, true, false},
        {0xD7A3, true, false},   {0xD800, false, false},   {0x1F600, false, false}, {0x323B0, true, false},
        {0x33479, true, false},  {0x3347A, false, false},  {0xE0100, false, true},  {0xE01EF, false, true},
        {0xE01F0, false, false}, {0x10FFFF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u::inRanges(u::starts, c.c), c.start) << hex(c.c);
        EXPECT_EQ(u::inRanges(u::continues, c.c), c.cont) << hex(c.c);
    }
    // The accent above has class 230 and the one below has 220, which puts the lower mark first
    // when marks are sorted. A letter has no entry and gives 0, the class of a starter.
    EXPECT_EQ(u::rangeValue(u::combiningClasses, 0x301), 230);
    EXPECT_EQ(u::rangeValue(u::combiningClasses, 0x316), 220);
    EXPECT_EQ(u::rangeValue(u::combiningClasses, 0x41), 0);
}

// Both classes over every code point, against the property list of the database.
TEST(UnicodeTest, IdentifierClassesMatchDatabase) {
    const auto props = dataLines("DerivedCoreProperties.txt");
    REQUIRE_DATA(props);
    // One flag per code point from 0 to 0x10FFFF, false unless a line of the file sets it.
    std::vector<bool> start(0x110000), cont(0x110000);
    for (const auto& f : props) {
        if (f[1] != "XID_Start" && f[1] != "XID_Continue") continue;
        const auto [first, last] = codeRange(f[0]);
        for (std::uint32_t c = first; c <= last; ++c)
            (f[1] == "XID_Start" ? start : cont)[c] = true;
    }
    for (std::uint32_t c = 0; c < 0x110000; ++c) {
        ASSERT_EQ(u::inRanges(u::starts, c), start[c]) << hex(c);
        // In the database XID_Continue includes the XID_Start characters, so these are taken out
        // before comparing. The letter A has both properties but is expected in starts only, while
        // the underscore is expected here.
        ASSERT_EQ(u::inRanges(u::continues, c), cont[c] && !start[c]) << hex(c);
    }
}

TEST(UnicodeTest, Decompose) {
    struct Case {
        std::uint32_t c;
        Seq expected;
    };
    // Mappings are applied until nothing more decomposes: 0x1E08 gives 0xC7 and 0x301, and 0xC7 in
    // turn gives 0x43 and 0x327. Hangul follows the arithmetic of the standard: 0xD7A3 is syllable
    // 11171 = 18 * 588 + 20 * 28 + 27, hence 0x1100 + 18, 0x1161 + 20 and 0x11A7 + 27.
    const Case cases[] = {
        {0x41, {0x41}},
        {0xE9, {0x65, 0x301}},
        {0x1E08, {0x43, 0x327, 0x301}}, // two levels
        {0x212B, {0x41, 0x30A}},        // a singleton, then a pair
        {0x2126, {0x3A9}},
        {0xAC00, {0x1100, 0x1161}},
        {0xAC01, {0x1100, 0x1161, 0x11A8}},
        {0xD7A3, {0x1112, 0x1175, 0x11C2}},
        {0xFB01, {0xFB01}}, // a compatibility mapping only
    };
    for (const Case& c : cases) {
        // The sequence starts with an unrelated element, which must survive: decompose appends to
        // its output and does not replace it.
        Seq out{0x7};
        u::decompose(c.c, out);
        Seq expected{0x7};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << hex(c.c);
    }
}

TEST(UnicodeTest, IsNFC) {
    struct Case {
        Seq s;
        bool nfc;
        Seq composed;
    };
    // Where the answer is true, the composed form repeats the input. In the case 0x1E0A 0x323 the
    // first character opens into 0x44 0x307, sorting puts 0x323 (220) before 0x307 (230), and 0x44
    // with 0x323 gives 0x1E0C, which leaves 0x307 over. Two marks of equal class do not change
    // places, and a mark that finds no composition stays behind the base.
    const Case cases[] = {
        {{}, true, {}},
        {{0xE9}, true, {0xE9}},
        {{0x65, 0x301}, false, {0xE9}},
        {{0x301, 0x65}, true, {0x301, 0x65}},
        {{0x1100, 0x1161}, false, {0xAC00}},
        {{0xAC00, 0x11A8}, false, {0xAC01}},
        {{0xAC01, 0x11A8}, true, {0xAC01, 0x11A8}}, // an LVT syllable takes no further trail
        {{0xAC00, 0x11A7}, true, {0xAC00, 0x11A7}}, // U+11A7 is not a trailing consonant
        {{0x1100, 0x1176}, true, {0x1100, 0x1176}}, // nor U+1176 a vowel that composes
        {{0x61, 0x301, 0x316}, false, {0xE1, 0x316}},
        {{0x61, 0x316, 0x301}, false, {0xE1, 0x316}},
        {{'c', 'a', 'f', 0xE9}, true, {'c', 'a', 'f', 0xE9}},
        {{'x', 0xB7}, true, {'x', 0xB7}},
        {{'a', 'b', 'c'}, true, {'a', 'b', 'c'}},
        {{0x212B}, false, {0xC5}},                 // a singleton decomposition (quick check No)
        {{0x1E0A, 0x323}, false, {0x1E0C, 0x307}}, // the dot below composes first
        {{0x41, 0x30A, 0x30A}, false, {0xC5, 0x30A}},
        {{0x0B47, 0x0B3E}, false, {0x0B4B}},                        // two starters compose
        {{0x0B47, 0x0300, 0x0B3E}, true, {0x0B47, 0x0300, 0x0B3E}}, // blocked by the mark
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u::isNFC(c.s), c.nfc) << show(c.s);
        EXPECT_EQ(show(u::toNFC(c.s)), show(c.composed)) << show(c.s);
    }
}

// Runs of marks longer than the in-place sort handles keep the order of marks of equal class.
TEST(UnicodeTest, LongMarkRunsSortStably) {
    Seq s{0x61};
    const std::uint32_t marks[] = {0x301, 0x317, 0x300, 0x316, 0x302}; // 230, 220, 230, 220, 230
    // Sixty rounds of the five marks: 120 of class 220 and 180 of class 230, interleaved so that
    // sorting has to move them.
    for (int i = 0; i < 300; ++i)
        s.push_back(marks[i % 5]);
    // Sorted: the marks of class 220, then those of class 230, each in their order; then the first
    // mark of class 230 (U+0301) composes with the base, and the others stay.
    Seq expected{0xE1};
    for (int i = 0; i < 300; ++i)
        if (marks[i % 5] == 0x317 || marks[i % 5] == 0x316) expected.push_back(marks[i % 5]);
    // Starts at 1 because the mark at index 0 is the U+0301 that went into the base. The result
    // has 1 + 120 + 179 = 300 code points, one fewer than the input.
    for (int i = 1; i < 300; ++i)
        if (marks[i % 5] != 0x317 && marks[i % 5] != 0x316) expected.push_back(marks[i % 5]);
    EXPECT_FALSE(u::isNFC(s));
    EXPECT_EQ(show(u::toNFC(s)), show(expected));
    // The composed form must itself count as NFC, so composing has reached a stable result.
    EXPECT_TRUE(u::isNFC(expected));
}

// Every case of the conformance file: the composition of each column, the answer of isNFC, and
// the decomposition of single characters; characters not listed are unchanged.
TEST(UnicodeTest, NormalizationConformance) {
    const auto lines = dataLines("NormalizationTest.txt");
    REQUIRE_DATA(lines);
    std::vector<bool> listed(0x110000);
    for (const auto& f : lines) {
        // Five columns are needed, and more are allowed because a blank before the trailing
        // comment is kept as an extra field.
        ASSERT_GE(f.size(), 5u);
        Seq c[5];
        for (int i = 0; i < 5; ++i)
            c[i] = parseSeq(f[i]);
        for (int i = 0; i < 5; ++i) {
            // The columns are the source, its NFC, NFD, NFKC and NFKD. The first three are
            // canonically equivalent and compose to the second, and the two compatibility forms
            // compose to the fourth.
            const Seq& nfc = i < 3 ? c[1] : c[3];
            ASSERT_EQ(show(u::toNFC(c[i])), show(nfc)) << "column " << i + 1 << " of " << show(c[0]);
            // The answer must be true exactly when the column is already equal to its own
            // composition, so both wrong answers are caught.
            ASSERT_EQ(u::isNFC(c[i]), c[i] == nfc) << "column " << i + 1 << " of " << show(c[0]);
        }
        // decompose takes one code point, so only sources of a single character can be compared
        // with the NFD column. They are also marked as listed, which exempts them from the sweep
        // below.
        if (c[0].size() == 1) {
            listed[c[0][0]] = true;
            Seq d;
            u::decompose(c[0][0], d);
            ASSERT_EQ(show(d), show(c[2])) << show(c[0]);
        }
    }
    Seq one(1), d;
    for (std::uint32_t x = 0; x < 0x110000; ++x) {
        // Surrogates are left out because they are not characters on their own and have no place
        // in a normalized text.
        if (listed[x] || (x >= 0xD800 && x <= 0xDFFF)) continue;
        one[0] = x;
        ASSERT_TRUE(u::isNFC(one)) << hex(x);
        // Needed on each round, since decompose appends to what the sequence already holds.
        d.clear();
        u::decompose(x, d);
        ASSERT_EQ(d, one) << hex(x);
    }
}
