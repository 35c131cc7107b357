// "Data_drv": CSV files read into typed rows (quotes, separators and line ends inside fields, every line
// end, empty cells, a byte order mark, a large file), the file and CSV refusals, and the methods that
// count, reach, rescale, shrink and print the rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScriptSupport.h"
#include "support/TempDir.h"

namespace vx::test {
namespace {

struct CSVFiles {
    TempDir dir;
    // A "Data_drv" over a file of these bytes.
    cvar load(const std::string& bytes, const std::string& name = "data.csv") {
        writeFile(dir.file(name), bytes);
        return makeObject("Data_drv", {cvar(cstr(dir.file(name)))});
    }
    std::string errorLoading(const std::string& bytes) {
        return errorOf([&] { load(bytes); });
    }
};

std::string printed(const cvar& data) {
    return std::string(static_cast<const cstr&>(data.call(cfunc("text"))));
}

int64_t count(const cvar& data, const char* method) {
    return int64_t(data.call(cfunc(method)));
}

TEST(DataObject, LoadsTypedRowsUnderTheHeader) {
    CSVFiles f;
    const cvar data = f.load("a,b\n1,2.5\n");
    EXPECT_EQ(count(data, "rowCount"), 1);
    EXPECT_EQ(count(data, "columnCount"), 2);
    EXPECT_EQ(printed(data), "[1 2.5]\n");
    for (const char* method :
         {"rowCount", "columnCount", "rows", "minimums", "maximums", "normalize", "text"})
        EXPECT_TRUE(answers(data, cfunc(method))) << method;
    EXPECT_TRUE(answers(data, cfunc("row", 0)));
    EXPECT_TRUE(answers(data, cfunc("removeColumn", 0)));
    EXPECT_EQ(errorOf([&] { data.call(cfunc("rowCount", 1)); }), "invalid function: rowCount(1)");
}

TEST(DataObject, CreatorArgumentsAndExtensions) {
    CSVFiles f;
    EXPECT_EQ(errorOf([] { makeObject("Data_drv"); }), "invalid arguments");
    EXPECT_EQ(errorOf([] { makeObject("Data_drv", {cvar("a.csv"), cvar("b.csv")}); }), "invalid arguments");
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"data.txt", "unrecognized extension: txt"},
        {"data.CSV", "unrecognized extension: CSV"},
        {".csv", "unrecognized extension: "},
        {"data.", "unrecognized extension: "},
        {"a.tar.csv", "<no error>"},
        {"a.b.csv", "<no error>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { f.load("x\n1\n", c.name); }), c.message) << c.name;
    EXPECT_EQ(errorOf([&] { makeObject("Data_drv", {cvar(cstr(f.dir.file("sub/")))}); }),
              "unrecognized extension: ");
}

TEST(DataObject, FileRefusals) {
    CSVFiles f;
    const std::string directory = f.dir.file("d.csv"), missing = f.dir.file("m.csv");
    std::filesystem::create_directory(directory);
    EXPECT_EQ(errorOf([&] { makeObject("Data_drv", {cvar(cstr(directory))}); }),
              "input path is a directory: " + directory);
    EXPECT_EQ(errorOf([&] { makeObject("Data_drv", {cvar(cstr(missing))}); }),
              "failed to inspect input file: " + missing);
    EXPECT_EQ(errorOf([&] { makeObject("Data_drv", {cvar(cstr(std::string("a\0b.csv", 7)))}); }),
              "input path contains a NUL byte");
}

TEST(DataObject, AnythingButTextGivesAnEmptyObject) {
    const cvar data = makeObject("Data_drv", {cvar(5)});
    EXPECT_EQ(count(data, "rowCount"), 0);
    EXPECT_EQ(text(data.call(cfunc("minimums"))), "[]");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("text")); }), "var holds a non-vector");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("normalize")); }), "var holds a non-vector");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("columnCount")); }), "invalid operand");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("row", 0)); }), "invalid operand");
}

TEST(DataObject, EmptyFilesAndHeadersAlone) {
    CSVFiles f;
    for (const char* bytes : {"", "a,b", "a,b\n", "a,b\r\n"}) {
        const cvar data = f.load(bytes);
        EXPECT_EQ(count(data, "rowCount"), 0) << bytes;
        EXPECT_EQ(count(data, "columnCount"), 0) << bytes;
        EXPECT_EQ(printed(data), "");
        EXPECT_TRUE(data.call(cfunc("normalize")).isNone());
        EXPECT_EQ(text(data.call(cfunc("maximums"))), "[]");
    }
}

TEST(DataObject, RowsAndTheirLineEnds) {
    CSVFiles f;
    const struct {
        const char* bytes;
        const char* rows;
    } cases[] = {
        {"a,b\r\n1,2\r\n3,4\r\n", "[1 2]\n[3 4]\n"},
        {"a,b\n1,2\r3,4\r\n5,6", "[1 2]\n[3 4]\n[5 6]\n"},
        {"a\n1\n\n", "[1]\n[\"\"]\n"},
        {"a,b,c\n,,\n1,,x\n", "[\"\" \"\" \"\"]\n[1 \"\" \"x\"]\n"},
        {"\xEF\xBB\xBF"
         "a,b\n1,2\n",
         "[1 2]\n"},
        {"\xEF\xBB\xBF"
         "\"a\",b\n1,2\n",
         "[1 2]\n"}, // a quoted first name after the byte order mark
        // The text form writes strings as they are.
        {"a,b\n\"x\"\"y\",\"p\\\"q\"\n", "[\"x\"y\" \"p\"q\"]\n"},
        {"a,b\n\"1,2\",\"one\ntwo\"\n", "[\"1,2\" \"one\ntwo\"]\n"},
        {"a,b\n\"cr\rkept\",\"\"\n", "[\"cr\rkept\" \"\"]\n"},
        {"a\n\"\xC3\xA9t\xC3\xA9\"\n", "[\"\xC3\xA9t\xC3\xA9\"]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(f.load(c.bytes)), c.rows) << c.bytes;
}

TEST(DataObject, CSVRefusalsNameTheLineOfTheRow) {
    CSVFiles f;
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"a,b\n1,2\n\n", "CSV error at line 3: CSV width mismatch"},
        {"a,b\n1,2,3\n", "CSV error at line 2: CSV width mismatch"},
        {"a,b\n\"x\" ,1\n", "CSV error at line 2: invalid quoted CSV field"},
        {"a,b\nx\"y,1\n", "CSV error at line 2: invalid quoted CSV field"},
        {"\"a\" ,b\n1,2\n", "invalid quoted CSV field"},
        {"a\n\"x\\\"\n", "CSV error at line 2: unterminated quoted CSV field"},
        {"a\n\"open\n", "CSV error at line 2: unterminated quoted CSV field"},
        {"\"a\nb\",c\n1\n", "CSV error at line 3: CSV width mismatch"},
        {"a,b\n\"1\n2\",3\n4\n", "CSV error at line 4: CSV width mismatch"},
        {std::string("a\n\"x\0y\"\n", 8), "CSV error at line 2: embedded null in CSV input"},
        {std::string("a\0,b\n", 5), "embedded null in CSV input"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.errorLoading(c.bytes), c.message) << c.bytes;
}

TEST(DataObject, FieldsAreTypedByTheirText) {
    const struct {
        const char* field;
        cvar value;
    } cases[] = {
        {" 12 ", 12},
        {"+5", 5},
        {"-0", 0},
        {"007", 7},
        {"1e3", 1000},
        {"5.", 5},
        {"2.0", 2},
        {".5", 0.5},
        {"2.5", 2.5},
        {"-2.5e-1", -0.25},
        {"9223372036854775807", 9223372036854775807ll},
        {"9223372036854775808", 9223372036854775808.0},
        {"1e19", 1e19},
        {"-9223372036854775809", -9223372036854775807ll - 1},
        {"\"12\"", 12},
        {"\" 2.5 \"", 2.5},
        {"+-5", "+-5"},
        {"+", "+"},
        {"-", "-"},
        {"inf", "inf"},
        {"nan", "nan"},
        {"-infinity", "-infinity"},
        {"1e400", "1e400"},
        {"0x10", "0x10"},
        {"1 2", "1 2"},
        {"+ 5", "+ 5"},
        {" abc ", " abc "},
        {"", ""},
    };
    std::string bytes = "v\n";
    for (const auto& c : cases)
        bytes += std::string(c.field) + "\n";
    CSVFiles f;
    const cvar data = f.load(bytes);
    ASSERT_EQ(count(data, "rowCount"), int64_t(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const cvar& cell = data.call(cfunc("row", i)).deref()[0];
        EXPECT_EQ(cell.tag(), cases[i].value.tag()) << cases[i].field;
        EXPECT_EQ(text(cell), text(cases[i].value)) << cases[i].field;
    }
}

TEST(DataObject, NormalizeRescalesFromTheKeptExtremes) {
    CSVFiles f;
    const cvar data = f.load("x,y\n1,10\n3,10\n");
    EXPECT_TRUE(data.call(cfunc("normalize")).isNone());
    EXPECT_EQ(printed(data), "[0.0 0.0]\n[1.0 0.0]\n");
    EXPECT_EQ(text(data.call(cfunc("minimums"))), "[1.0 10.0]");
    EXPECT_EQ(text(data.call(cfunc("maximums"))), "[3.0 10.0]");
    data.call(cfunc("normalize"));
    EXPECT_EQ(text(data.call(cfunc("minimums"))), "[0.0 0.0]");
    EXPECT_EQ(text(data.call(cfunc("maximums"))), "[3.0 10.0]");
    EXPECT_EQ(double(data.call(cfunc("row", 1)).deref()[0]), 1.0 / 3.0);
    EXPECT_EQ(printed(data), "[0.0 0.0]\n[0.333333 0.0]\n");
}

TEST(DataObject, NormalizeRefusesTextCellsBeforeChangingAny) {
    CSVFiles f;
    const cvar data = f.load("x,y\n1,a\n3,b\n");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("normalize")); }), "var holds a non-numeric");
    EXPECT_EQ(printed(data), "[1 \"a\"]\n[3 \"b\"]\n");
    // A row shortened through its reference is refused, not read past its end.
    const cvar shortened = f.load("x,y\n1,2\n3,4\n");
    shortened.call(cfunc("row", 1)).deref().asVector().pop_back();
    EXPECT_NE(errorOf([&] { shortened.call(cfunc("normalize")); }), "<no error>");
    EXPECT_EQ(printed(shortened), "[1 2]\n[3]\n");
}

TEST(DataObject, RowsAreReachedAndChangedThroughReferences) {
    CSVFiles f;
    const cvar data = f.load("a,b\n1,2\n3,4\n");
    const cvar first = data.call(cfunc("row", 0));
    ASSERT_TRUE(first.isReference());
    first.deref()[0] = cvar(99);
    EXPECT_EQ(printed(data), "[99 2]\n[3 4]\n");
    cvar all = data.call(cfunc("rows"));
    ASSERT_TRUE(all.isReference());
    all.deref().asVector().push_back(vec({5, 6}));
    EXPECT_EQ(count(data, "rowCount"), 3);
    EXPECT_NE(errorOf([&] { data.call(cfunc("row", 3)); }), "<no error>");
    EXPECT_EQ(errorOf([&] { data.call(cfunc("row", "x")); }), "var holds a non-numeric");
}

TEST(DataObject, RemoveColumnShrinksEveryRow) {
    CSVFiles f;
    const cvar data = f.load("a,b\n1,2\n3,4\n");
    EXPECT_TRUE(data.call(cfunc("removeColumn", 0)).isNone());
    EXPECT_EQ(printed(data), "[2]\n[4]\n");
    EXPECT_EQ(count(data, "columnCount"), 1);
    // An index past some row's end changes no row.
    EXPECT_NE(errorOf([&] { data.call(cfunc("removeColumn", 1)); }), "<no error>");
    EXPECT_EQ(printed(data), "[2]\n[4]\n");
}

TEST(DataObject, AHundredThousandRows) {
    std::string bytes = "id,share,name\r\n";
    for (int i = 0; i < 100000; ++i)
        bytes +=
            std::to_string(i) + "," + std::to_string(i) + ".5,\"row " + std::to_string(i) + ", quoted\"\r\n";
    CSVFiles f;
    const cvar data = f.load(bytes, "large.csv");
    EXPECT_EQ(count(data, "rowCount"), 100000);
    EXPECT_EQ(count(data, "columnCount"), 3);
    EXPECT_EQ(text(data.call(cfunc("row", 54321)).deref()), "[54321 54321.5 \"row 54321, quoted\"]");
    data.call(cfunc("removeColumn", 2));
    data.call(cfunc("normalize"));
    EXPECT_EQ(text(data.call(cfunc("row", 99999)).deref()), "[1.0 1.0]");
    EXPECT_EQ(text(data.call(cfunc("maximums"))), "[99999.0 99999.5]");
}

} // namespace
} // namespace vx::test
