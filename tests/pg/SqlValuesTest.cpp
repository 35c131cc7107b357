// Column types, identifiers, statement keywords and the conversion of values, without a server.
#include <gtest/gtest.h>

#include <cstring>

#include "pg/CDB_.h"
#include "support/ErrorOf.h"

namespace vx::test {
namespace {

using namespace vx::rk;

// Type names must match exactly: "integer" is found elsewhere in these tests, "Integer" is not. An
// OID that no column type claims gives a null pointer instead of an error, so callers have to test
// it.
TEST(ColumnTypeTest, NamesAreCaseSensitiveAndCvarAcceptsEveryValue) {
    EXPECT_EQ(errorOf([] { findColumnType("Integer"); }), "CDB: unsupported column type: Integer");
    EXPECT_EQ(findColumnType("cvar").tag, 0);
    EXPECT_TRUE(findColumnType("cvar").serialised);
    EXPECT_STREQ(findColumnType("float").sqlType, "double precision");
    EXPECT_EQ(columnTypeForOid(oid::Bytea)->name, std::string("buffer"));
    EXPECT_EQ(columnTypeForOid(oid::Int4), nullptr);
}

// The limit counts the bytes of the bare name, before quoting: 63 letters pass although the quoted
// result has 65 bytes, and 64 are refused. A quote inside the name is doubled, so it cannot end
// the identifier early.
TEST(IdentifierTest, QuotesAndLengthLimits) {
    EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(quoteIdentifier(std::string(63, 'x')), "\"" + std::string(63, 'x') + "\"");
    EXPECT_EQ(errorOf([] { quoteIdentifier(std::string(64, 'x')); }),
              "CDB: identifiers must contain 1 through 63 bytes");
    std::string wide;
    for (int i = 0; i < 21; ++i)
        wide += "\xe2\x82\xac"; // 21 three-byte characters
    EXPECT_EQ(quoteIdentifier(wide), "\"" + wide + "\"");
    // The explicit length keeps the NUL in the string; built from the literal alone it would be
    // just "a" and pass.
    EXPECT_EQ(errorOf([] { quoteIdentifier(std::string("a\0b", 3)); }),
              "CDB: SQL text cannot contain NUL; use a serialized cvar column");
}

TEST(IdentifierTest, QualifiedNames) {
    struct Case {
        const char* text;
        const char* quoted;
        const char* error;
    };
    // Exactly one of quoted and error is set in each row. A dot inside quotes does not split the
    // name, and a doubled quote stays doubled on output. "a.b." is refused for its second dot,
    // while "a." fails on its empty second part.
    const Case cases[] = {
        {"orders", "\"orders\"", nullptr},
        {"Orders", "\"Orders\"", nullptr},
        {"sales.items", "\"sales\".\"items\"", nullptr},
        {"\"a\"\"b.c\".c", "\"a\"\"b.c\".\"c\"", nullptr},
        {"a.b.c", nullptr, "CDB: expected table or schema.table"},
        {"a.b.", nullptr, "CDB: expected table or schema.table"},
        {"a.", nullptr, "CDB: identifiers must contain 1 through 63 bytes"},
        {"", nullptr, "CDB: identifiers must contain 1 through 63 bytes"},
        {"\"ab", nullptr, "CDB: unterminated quoted identifier"},
        {"\"a\"b", nullptr, "CDB: invalid qualified identifier"},
        {"a\"b", nullptr, "CDB: quote must begin an identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error)
            EXPECT_EQ(errorOf([&] { parseQualifiedName(c.text); }), c.error);
        else
            EXPECT_EQ(parseQualifiedName(c.text), c.quoted);
    }
}

TEST(StatementKeywordTest, SkipsWhitespaceAndNestedComments) {
    struct Case {
        const char* text;
        const char* keyword;
        const char* error;
    };
    const Case cases[] = {
        {" \t\n/* a /* nested */ still */ -- line\n begin", "BEGIN", nullptr},
        {"commit prepared 'x'", "COMMIT", nullptr},
        {"/**/select 1", "SELECT", nullptr},
        {"update_t", "UPDATE", nullptr},
        {"/*/ select 1", nullptr, "CDB: unterminated SQL comment"},
        {"/* open", nullptr, "CDB: unterminated SQL comment"},
        {"", nullptr, "CDB: expected a SQL statement"},
        {"-- only a comment", nullptr, "CDB: expected a SQL statement"},
        {"(select 1)", nullptr, "CDB: expected a SQL statement"},
        {"\vselect 1", nullptr, "CDB: expected a SQL statement"}, // vertical tab is no whitespace
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error)
            EXPECT_EQ(errorOf([&] { statementKeyword(c.text); }), c.error);
        else
            EXPECT_EQ(statementKeyword(c.text), c.keyword);
    }
}

TEST(SqlValueTest, NativeConversions) {
    struct Case {
        cvar value;
        const char* type;
        std::string text;
    };
    // Floats are written with up to 17 significant digits, enough for a double to be read back
    // unchanged: 0.1 becomes 0.10000000000000001, while 2.0 loses its trailing zero. The smallest
    // integer is written as a subtraction because 9223372036854775808 does not fit a long long
    // literal.
    const Case cases[] = {
        {cvar(true), "bool", "true"},
        {cvar(int64_t(-9223372036854775807LL - 1)), "integer", "-9223372036854775808"},
        {cvar(0.1), "float", "0.10000000000000001"},
        {cvar(2.0), "float", "2"},
        {cvar(1e20), "float", "1e+20"},
        {cvar(1e-5), "float", "1.0000000000000001e-05"},
        {cvar("text"), "string", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SqlValue v = toSqlValue(c.value, &findColumnType(c.type));
        EXPECT_TRUE(v.present);
        EXPECT_FALSE(v.binary);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(toSqlValue(c.value, nullptr).text, c.text);
    }
}

TEST(SqlValueTest, NullsBuffersAndSerialisedKinds) {
    EXPECT_FALSE(toSqlValue(cvar(), &findColumnType("float")).present);
    EXPECT_FALSE(toSqlValue(cvar(), nullptr).present);
    CBuffer bytes(3);
    std::memcpy(bytes.data(), "a\0b", 3);
    // Buffers travel as binary, so the NUL that is refused in text at the end of this test is kept
    // here.
    const SqlValue raw = toSqlValue(cvar(std::move(bytes)), nullptr);
    EXPECT_TRUE(raw.binary);
    EXPECT_EQ(raw.text, std::string("a\0b", 3));
    // These kinds go out serialised even without a column type. cvar::none() is a value of its
    // own: unlike the null cvar() it is present.
    for (const cvar& v : {cvar(cvar::csym("s")), cvar{cvar(1), cvar(2)}, cvar::none()}) {
        const SqlValue s = toSqlValue(v, nullptr);
        EXPECT_TRUE(s.present && s.binary);
        EXPECT_EQ(deserialise(s.text.data(), s.text.size()), v);
    }
    EXPECT_EQ(errorOf([] { toSqlValue(cvar(1), &findColumnType("float")); }),
              "CDB: value does not match column type float");
    EXPECT_EQ(errorOf([] { toSqlValue(cvar(std::string("a\0b", 3)), nullptr); }),
              "CDB: SQL text cannot contain NUL; use a serialized cvar column");
}

TEST(SqlValueTest, TagMetadataNeedsASerialisedColumn) {
    // The value itself is null and would be sent as absent, but its tag would be lost with it, so
    // a native column refuses it. The cvar column keeps the tag by sending the null as present,
    // serialised bytes.
    cvar tagged;
    tagged.line_ = 7;
    EXPECT_EQ(errorOf([&] { toSqlValue(tagged, &findColumnType("integer")); }),
              "CDB: tag metadata requires a serialized cvar column");
    const SqlValue s = toSqlValue(tagged, &findColumnType("cvar"));
    ASSERT_TRUE(s.present && s.binary);
    const cvar back = deserialise(s.text.data(), s.text.size());
    EXPECT_EQ(back.h_, tagged.h_);
}

TEST(SqlValueTest, PointersAndObjectsAreNeverStored) {
    int target = 0;
    EXPECT_EQ(errorOf([&] { toSqlValue(cvar::pointer(&target), nullptr); }),
              "CDB: pointer values cannot be stored");
    EXPECT_EQ(errorOf([&] { toSqlValue(cvar{cvar::pointer(&target)}, &findColumnType("cvar")); }),
              "CDB: pointer values cannot be stored");
}

// Gives a value of `levels` levels, the number at the bottom counted as one: nested(1) is 1 and
// nested(3) is {{1}}.
cvar nested(int levels) {
    cvar v = cvar(1);
    for (int i = 1; i < levels; ++i)
        v = cvar{v};
    return v;
}

TEST(SqlValueTest, NestingIsLimitedTo256Levels) {
    EXPECT_NO_THROW(serialise(nested(256)));
    EXPECT_EQ(errorOf([] { serialise(nested(257)); }),
              "CDB: value nesting or reference cycle exceeds 256 levels");
    cvar cycle;
    // The value refers to itself, so no leaf ever ends the descent; the level limit is what stops
    // it.
    cycle = cvar::reference(cycle);
    EXPECT_EQ(errorOf([&] { serialise(cycle); }), "CDB: value nesting or reference cycle exceeds 256 levels");
}

// The checks that bulk rows pass before anything is sent refuse what the conversion refuses.
TEST(SqlValueTest, ChecksRefuseWhatConversionRefuses) {
    int target = 0;
    cvar taggedNull;
    taggedNull.line_ = 7;
    cvar taggedNumber(5);
    taggedNumber.line_ = 7;
    CBuffer bytes(2);
    std::memcpy(bytes.data(), "\0x", 2);
    const cvar values[] = {cvar(true),
                           cvar(3),
                           cvar(0.25),
                           cvar("text"),
                           cvar(std::string("a\0b", 3)),
                           cvar(),
                           taggedNull,
                           taggedNumber,
                           cvar(std::move(bytes)),
                           cvar(cvar::csym("s")),
                           cvar{cvar(1), cvar("x")},
                           cvar{cvar::pointer(&target)},
                           cvar::pointer(&target),
                           nested(257),
                           cvar::none()};
    // The null entry stands for a parameter without a column type; with the 14 names it makes 15
    // types, tried against 15 values, or 225 pairs.
    std::vector<const ColumnType*> types{nullptr};
    for (const char* name : {"bool", "integer", "float", "string", "buffer", "symbol", "function", "vector",
                             "map", "set", "packed", "none", "pointer", "cvar"})
        types.push_back(&findColumnType(name));
    size_t refused = 0;
    for (const cvar& value : values)
        for (const ColumnType* type : types) {
            SCOPED_TRACE(value.toString() + " as " + (type ? type->name : "a parameter"));
            // The conversion's outcome is the reference: both functions have to accept, or refuse
            // with the same message.
            const std::string converted = errorOf([&] { toSqlValue(value, type); });
            EXPECT_EQ(errorOf([&] { checkSqlValue(value, type); }), converted);
            refused += converted != "<no error>";
        }
    // Guards the comparison above, which would also hold if neither function refused anything.
    EXPECT_GT(refused, 50u) << "the table holds refusals of every kind";
}

TEST(SqlValueTest, DeserialiseRefusesTrailingBytes) {
    std::string bytes = serialise(cvar("x"));
    EXPECT_EQ(deserialise(bytes.data(), bytes.size()), cvar("x"));
    bytes += '\x01';
    EXPECT_EQ(errorOf([&] { deserialise(bytes.data(), bytes.size()); }), "CDB: trailing serialized bytes");
}

TEST(SqlValueTest, HexIsLowerCaseHighNibbleFirst) {
    // The length 4 is needed because the first byte is NUL. Each byte gives two digits, so 0x0f
    // keeps its leading zero.
    EXPECT_EQ(hexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

} // namespace
} // namespace vx::test
