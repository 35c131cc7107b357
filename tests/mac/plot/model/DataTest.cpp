/*
 * Checks how a plot's data section becomes a PlotData: columns of doubles, the text levels of
 * categorical columns and the order of the names. Tests parse a whole section, or add columns one
 * at a time with parseDataColumn and the setters, and read the values back through column.
 * Expressions can refer to columns already present, so the order of entries matters in the vector
 * form but not in the map form. The last tests check the row and value limits, one of them in a
 * child process under a memory bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "PlotRecord.h"
#include "plot/model/Data.h"
#include "plot/model/PlotLimits.h"
#include "support/Child.h"
#include "support/MemoryLimit.h"

namespace vx::rk::test {
namespace {

using detail::columnValue;
using detail::columnValues;

// Returns by value, so a result stays usable after the data is changed again.
std::vector<double> column(const PlotData& data, const std::string& name) {
    return columnValues(data, name);
}

// A map's iteration order depends on the insertion order and the bucket count, so both are varied.
// Were y evaluated before x is in place, x would be an unknown name and the values of y NaN.
TEST(PlotData, ExpressionsWaitForTheVectorsWhateverTheMapOrder) {
    for (bool xFirst : {true, false})
        for (size_t buckets : {1, 64}) {
            cvar::map_t map;
            map.rehash(buckets);
            const cvar x = readKVON("[1, 2, 3, 4, 5]"), y = readKVON("x * 2");
            if (xFirst) {
                map.emplace("x", x);
                map.emplace("y", y);
            } else {
                map.emplace("y", y);
                map.emplace("x", x);
            }
            const PlotData data = detail::parseData(cvar(std::move(map)));
            EXPECT_EQ(column(data, "y"), (std::vector<double>{2, 4, 6, 8, 10}));
        }
}

// A single text entry makes the whole column categorical, so 1 and true become the levels "1" and
// "true". The column then holds level numbers: in r the symbol b and the text "b" are the same
// level, which gives 0, 1, 0.
TEST(PlotData, TextColumnsKeepLevelsInOrderOfFirstAppearance) {
    const PlotData data = detail::parseData(readKVON(R"({m: ["a", 1, true], r: [b, "a", "b"], n: [1, 2]})"));
    EXPECT_EQ(data.text.at("m"), (std::vector<std::string>{"a", "1", "true"}));
    EXPECT_EQ(column(data, "m"), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(data.text.at("r"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(column(data, "r"), (std::vector<double>{0, 1, 0}));
    EXPECT_FALSE(data.text.count("n"));
}

// Comparing each text with the levels found so far would take about ten billion comparisons here,
// which the five second bound is there to rule out.
TEST(PlotData, ManyDistinctTextsStayQuick) {
    std::vector<std::string> texts;
    for (int i = 0; i < 200000; ++i)
        texts.push_back("level " + std::to_string(i % 100000));
    PlotData data;
    const auto start = std::chrono::steady_clock::now();
    detail::setTextColumn(data, "t", texts);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
    EXPECT_EQ(data.text.at("t").size(), 100000u);
    // Row 100001 repeats the text of row 1 and so has to find level 1 again.
    EXPECT_EQ(column(data, "t")[100001], 1);
}

// Replacing g keeps its place in the order, but its levels must go, because the new numbers are no
// longer level numbers. An empty column is still entered in the order.
TEST(PlotData, SettingANumericColumnKeepsTheOrderAndDropsLevels) {
    PlotData data =
        detail::parseData(readKVON(R"([{name: "g", values: ["a", "b"]}, {name: "v", values: [1]}])"));
    detail::setNumericColumn(data, "g", {5, 6, 7});
    detail::setNumericColumn(data, "w", {});
    EXPECT_EQ(data.order, (std::vector<std::string>{"g", "v", "w"}));
    EXPECT_FALSE(data.text.count("g"));
    EXPECT_EQ(column(data, "g"), (std::vector<double>{5, 6, 7}));
    EXPECT_TRUE(column(data, "w").empty());
}

// Here n is the row count for expressions that bring no length of their own: rep(7) fills n rows,
// while a vector keeps its three entries although n is 7. A count of 2.5 rounds to 3, and zero or
// negative counts give no rows. range includes its end and is empty when the step is zero or
// points the wrong way. At 1e17 neighbouring doubles are 16 apart, so adding 1 makes no progress
// and the range stops after one value.
TEST(PlotData, Generators) {
    const PlotData none;
    const struct {
        const char* expr;
        uint64_t n;
        std::vector<double> expected;
    } rows[] = {
        {"seq(0, 1, 5)", 0, {0, 0.25, 0.5, 0.75, 1}},
        {"seq(3)", 4, {3, 3, 3, 3}},
        {"linspace(2, 4, 1)", 9, {2}},
        {"Seq(2, 4, 0)", 9, {}},
        {"seq(2, 4, -3)", 9, {}},
        {"range(1, 2, 0.5)", 0, {1, 1.5, 2}},
        {"range(5, 1)", 0, {}},
        {"range(5, 1, -2)", 0, {5, 3, 1}},
        {"range(1, 5, 0)", 0, {}},
        {"range(3)", 0, {3}},
        {"range(1e17, 2e17, 1)", 0, {1e17}},
        {"repeat(7, 2.5)", 0, {7, 7, 7}},
        {"rep(7)", 2, {7, 7}},
        {"Repeat(1, -2)", 5, {}},
        {"[1, \"2x\", null]", 7, {1, 2, NAN}},
        {"row * 2", 3, {0, 2, 4}},
        {"row * 2", 0, {0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expr);
        const std::vector<double> got = detail::evalColumn(readKVON(row.expr), none, row.n);
        // Fatal, because the loop below indexes both vectors by the same i.
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            if (std::isnan(row.expected[i]))
                EXPECT_TRUE(std::isnan(got[i]));
            else
                EXPECT_EQ(got[i], row.expected[i]) << i;
    }
}

// The bound x in seq is read once, at row 0, where it is 4, which gives 0, 2, 4. A plain
// expression is evaluated for each row.
TEST(PlotData, GeneratorArgumentsAreExpressionsAtRowZero) {
    const PlotData data = detail::parseData(
        readKVON(R"([{name: "x", values: [4, 9]}, {name: "s", value: seq(0, x, 3)}, {name: "c", expr: x}])"));
    EXPECT_EQ(column(data, "s"), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(column(data, "c"), (std::vector<double>{4, 9}));
}

// Knuth's MMIX generator and Box-Muller, written out.
struct Lcg {
    // The state is advanced before it is used, so the seed itself is not an output.
    uint64_t s;
    double next() {
        // Unsigned overflow wraps at 2^64, which is the modulus this generator needs.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly, and dividing by 2^53 gives a value in [0, 1).
        return double(s >> 11) / 9007199254740992.0;
    }
};

// Seeds 0 and 1 give the same column, and a call without a seed starts from 17. The expected
// values use fma to match its single rounding bit for bit.
TEST(PlotData, RandomColumnsFollowTheSeed) {
    const PlotData none;
    EXPECT_EQ(detail::evalColumn(readKVON("uniform(3, 0, 1, 1)"), none, 0),
              detail::evalColumn(readKVON("uniform(3, 0, 1, 0)"), none, 0));
    Lcg lcg{17};
    const std::vector<double> uniform = detail::evalColumn(readKVON("uniform(2, -1, 3)"), none, 0);
    ASSERT_EQ(uniform.size(), 2u);
    const double u0 = lcg.next(), u1 = lcg.next();
    EXPECT_EQ(uniform[0], std::fma(4.0, u0, -1.0));
    EXPECT_EQ(uniform[1], std::fma(4.0, u1, -1.0));

    Lcg box{17};
    const std::vector<double> normal = detail::evalColumn(readKVON("normal()"), none, 2);
    ASSERT_EQ(normal.size(), 2u);
    for (double got : normal) {
        // Each normal value uses two draws, the radius first and then the angle; swapping them
        // changes the column. The floor of 1e-12 keeps the logarithm finite when the first draw is
        // 0.
        const double a = std::max(box.next(), 1e-12), b = box.next();
        EXPECT_EQ(got, std::fma(1.0 * std::sqrt(-2 * std::log(a)), std::cos(2 * 3.141592653589793 * b), 0.0));
    }
    EXPECT_EQ(detail::evalColumn(readKVON("normal(4, 1, 2, 99)"), none, 0),
              detail::evalColumn(readKVON("normal(4, 1, 2, 99)"), none, 0));
}

// A negative or unreadable n does not set the length. The rows then follow the columns already
// there, three once x exists, or a single row while the data is empty.
TEST(PlotData, EntryLengths) {
    PlotData data;
    detail::parseDataColumn(data, readKVON(R"({name: "z", expr: row, n: -4})"));
    EXPECT_EQ(column(data, "z"), (std::vector<double>{0}));
    detail::parseDataColumn(data, readKVON(R"({name: "x", values: [1, 2, 3]})"));
    detail::parseDataColumn(data, readKVON(R"({name: "y", expr: row, n: -4})"));
    EXPECT_EQ(column(data, "y"), (std::vector<double>{0, 1, 2}));
    detail::parseDataColumn(data, readKVON(R"({name: "w", value: x + 1, n: "2.5"})"));
    EXPECT_EQ(column(data, "w"), (std::vector<double>{2, 3, 4}));
    detail::parseDataColumn(data, readKVON(R"({name: "u", expr: 1, n: "abc"})"));
    EXPECT_EQ(column(data, "u"), (std::vector<double>{1, 1, 1}));
}

// Entries without a name, without values or that are no map are skipped, and the ones after them
// are still read. b has three rows and a only two, so a's last value is repeated for c, giving 10,
// 20, 20.
TEST(PlotData, VectorFormSkipsMalformedEntries) {
    const PlotData data = detail::parseData(readKVON(
        R"([{name: "a", values: [1, 2]}, {name: "b", value: seq(0, 1, 3)}, {name: "c", expr: a * 10},
            {values: [1]}, 5, {name: "d"}, {name: "t", values: [p, q]}])"));
    EXPECT_EQ(data.order, (std::vector<std::string>{"a", "b", "c", "t"}));
    EXPECT_EQ(column(data, "c"), (std::vector<double>{10, 20, 20}));
    EXPECT_TRUE(detail::parseData(readKVON("5")).order.empty());
}

// A row past the end reads the last value, and an empty column, which still counts as present,
// reads as NaN. An unknown column throws here, whereas an unknown name inside an expression gives
// NaN.
TEST(PlotData, ColumnLookups) {
    PlotData data;
    detail::setNumericColumn(data, "v", {1, 2, 3});
    detail::setNumericColumn(data, "e", {});
    EXPECT_EQ(columnValue(data, "v", 10), 3);
    EXPECT_EQ(columnValue(data, "v", 1), 2);
    EXPECT_TRUE(std::isnan(columnValue(data, "e", 0)));
    EXPECT_TRUE(detail::hasColumn(data, "e"));
    EXPECT_FALSE(detail::hasColumn(data, "q"));
    EXPECT_EQ(runtimeErrorOf([&] { columnValue(data, "q", 0); }), "Plot2 data column not found: q");
}

// Both generators ask for far more rows than the limit, and the time bound shows that they stop
// there instead of running through them.
TEST(PlotData, GeneratedColumnsStopAtTheRowLimit) {
    const auto start = std::chrono::steady_clock::now();
    const PlotSpec spec =
        detail::parsePlotSpec(readKVON("{data: {a: range(0, 1, 1e-300), b: seq(0, 1, 1e12)}}"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(column(spec.data, "a").size(), cMaxGeneratedRows);
    EXPECT_EQ(column(spec.data, "b").size(), cMaxGeneratedRows);
    // Truncation does not change the spacing: it still follows from the requested 1e12 points.
    EXPECT_EQ(column(spec.data, "b")[1], 1 / (1e12 - 1));
    // The expected list is parsed and printed again, so both sides have the same formatting.
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)),
              kvonText(readKVON(R"(["0 data.a: data column truncated to 16777216 rows",
                                    "0 data.b: data column truncated to 16777216 rows"])")));
    EXPECT_LT(seconds, 20);
}

// The values held and the diagnostics of a data section read under a memory bound of 640 MiB, far below
// what 24 columns at the row limit take (3 GiB).
std::string boundedSection(const std::string& data) {
    // The memory limit applies to the whole process, so it is set in a child and the other tests
    // are not bound by it.
    const vx::test::ChildReport report = vx::test::runInChildWithReport(120, [&] {
        vx::test::limitMemory(uint64_t(640) << 20);
        std::string out;
        const std::string outcome = vx::test::outcomeOf([&] {
            const PlotSpec spec = detail::parsePlotSpec(readKVON("{data: " + data + "}"));
            for (const std::string& name : spec.data.order)
                out += name + ":" + std::to_string(column(spec.data, name).size()) + " ";
            out += kvonText(diagnosticsValue(spec.diagnostics));
        });
        // An error is returned as the text, so running out of memory shows up as a mismatch with
        // the expected sizes.
        return outcome == "no error" ? out : outcome;
    });
    EXPECT_EQ(report.ending(), "exit 0");
    return report.text;
}

// The section holds 33554432 values, exactly two columns at the row limit of 16777216. So c0 and
// c1 fill it, and the others keep their names with no rows. The section's diagnostic appears once,
// however many columns it cuts.
TEST(PlotData, TheSectionStopsAtItsValueLimit) {
    std::string many = "[";
    for (int i = 0; i < 24; ++i)
        many += "{name: c" + std::to_string(i) + ", value: seq(0, 1, 1e12)}, ";
    many += "]";
    std::string sizes = "c0:16777216 c1:16777216 ";
    for (int i = 2; i < 24; ++i)
        sizes += "c" + std::to_string(i) + ":0 ";
    const std::string rows = "data column truncated to 16777216 rows";
    const std::string section = "\"0 data: data section truncated to 33554432 values\"";
    // In the second case a and b take 33554416 values, which leaves 16 for c and none for d. In
    // the third, a shrinks to one value, and 1 + 16777216 + 16777215 meets the limit exactly, so
    // no section diagnostic is expected.
    const struct {
        std::string data, want;
    } cases[] = {
        {many, sizes + "[\"0 data.c0: " + rows + "\" \"0 data.c1: " + rows + "\" " + section + "]"},
        // Copies and expressions take room as generators do; a column that fits keeps its rows.
        {"[{name: a, value: seq(0, 1, 1e12)}, {name: b, value: rep(1, 16777200)}, {name: c, value: a},"
         " {name: d, expr: a * 2}]",
         "a:16777216 b:16777200 c:16 d:0 [\"0 data.a: " + rows + "\" " + section + "]"},
        // A replaced column gives its room back.
        {"[{name: a, value: seq(0, 1, 1e12)}, {name: a, value: [1]}, {name: b, value: seq(0, 1, 1e12)},"
         " {name: c, value: rep(0, 16777215)}]",
         "a:1 b:16777216 c:16777215 [\"0 data.a: " + rows + "\" \"0 data.b: " + rows + "\"]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundedSection(c.data), c.want) << c.data;
}

} // namespace
} // namespace vx::rk::test
