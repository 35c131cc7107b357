// The words the SQL parsers read as keywords: one table of code and spelling, in spelling order. The
// tokenizer gives each bare word its code once; the parsers compare codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::rk {

// clang-format off
#define VX_SQL_KEYWORDS(X) \
    X(All, "all")                       X(And, "and")                       X(Any, "any")                   \
    X(As, "as")                         X(Asc, "asc")                       X(Between, "between")           \
    X(Both, "both")                     X(By, "by")                         X(Case, "case")                 \
    X(Cast, "cast")                     X(Check, "check")                   X(Constraint, "constraint")     \
    X(Cross, "cross")                   X(Current, "current")               X(CurrentDate, "current_date")  \
    X(CurrentTime, "current_time")      X(CurrentTimestamp, "current_timestamp")X(Default, "default")       \
    X(Delete, "delete")                 X(Desc, "desc")                     X(Distinct, "distinct")         \
    X(Else, "else")                     X(End, "end")                       X(Escape, "escape")             \
    X(Except, "except")                 X(Exists, "exists")                 X(False, "false")               \
    X(Fetch, "fetch")                   X(Filter, "filter")                 X(First, "first")               \
    X(Following, "following")           X(For, "for")                       X(Foreign, "foreign")           \
    X(From, "from")                     X(Full, "full")                     X(Group, "group")               \
    X(Groups, "groups")                 X(Having, "having")                 X(If, "if")                     \
    X(Ilike, "ilike")                   X(In, "in")                         X(Index, "index")               \
    X(Inner, "inner")                   X(Insert, "insert")                 X(Intersect, "intersect")       \
    X(Interval, "interval")             X(Into, "into")                     X(Is, "is")                     \
    X(Join, "join")                     X(Key, "key")                       X(Last, "last")                 \
    X(Lateral, "lateral")               X(Leading, "leading")               X(Left, "left")                 \
    X(Like, "like")                     X(Limit, "limit")                   X(Natural, "natural")           \
    X(Not, "not")                       X(Null, "null")                     X(Nulls, "nulls")               \
    X(Offset, "offset")                 X(On, "on")                         X(Or, "or")                     \
    X(Order, "order")                   X(Outer, "outer")                   X(Over, "over")                 \
    X(Partition, "partition")           X(Placing, "placing")               X(Preceding, "preceding")       \
    X(Precision, "precision")           X(Primary, "primary")               X(Range, "range")               \
    X(Recursive, "recursive")           X(Returning, "returning")           X(Right, "right")               \
    X(Row, "row")                       X(Rows, "rows")                     X(Select, "select")             \
    X(Set, "set")                       X(Similar, "similar")               X(Some, "some")                 \
    X(Table, "table")                   X(Then, "then")                     X(Time, "time")                 \
    X(To, "to")                         X(Trailing, "trailing")             X(True, "true")                 \
    X(Unbounded, "unbounded")           X(Union, "union")                   X(Unique, "unique")             \
    X(Update, "update")                 X(Using, "using")                   X(Values, "values")             \
    X(Varying, "varying")               X(When, "when")                     X(Where, "where")               \
    X(Window, "window")                 X(With, "with")                     X(Without, "without")           \
    X(Zone, "zone")
// clang-format on

enum class Keyword : uint8_t {
    // Numbers the keywords by expanding the table into enumerators, so each code is the word's
    // place in the list: None is 0, All is 1, And is 2, and Zone comes last at 100. Because the
    // codes follow the table, their order is also the spelling order. A word added in its place
    // moves the codes of the words after it, so code should use the enumerator names and not keep
    // the numbers. None comes before the table and has no spelling there, which keeps 0 free for
    // words that are not keywords.
    None,
// Takes the first half of each pair and drops the spelling, which another expansion of the same
// table can pick up instead. The capitalised codes also matter to the compiler: case, delete and
// default are reserved words of C++ and could not name enumerators. The macro is undefined right
// after use, so that the next expansion can define its own.
#define VX_SQL_KEYWORD_CODE(code, text) code,
    // The comma left after the last enumerator is allowed in C++. A code listed twice would not
    // compile, but a spelling listed twice under different codes would, giving one word two codes.
    // The uint8_t beneath the enum holds values up to 255, well above the present 100, and a table
    // grown past that would be rejected by the compiler.
    VX_SQL_KEYWORDS(VX_SQL_KEYWORD_CODE)
#undef VX_SQL_KEYWORD_CODE
};

// The keyword that a bare word spells (the tokenizer's lower-case text), or None.
Keyword keywordOf(std::string_view word);
// The keyword's spelling, as messages name it.
std::string_view keywordText(Keyword keyword);

} // namespace vx::rk
