// Text helpers of the value model.
#include <gtest/gtest.h>

#include <sstream>

#include "vx/cvar.h"

using vx::cstr;

namespace {

TEST(Strings, Split) {
    const struct {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a.b.", ".", {"a", "b", ""}}, {"", ".", {""}},          {"abc", ".", {"abc"}},
        {"a::b", "::", {"a", "b"}},    {"aaa", "aa", {"", "a"}}, {".a", ".", {"", "a"}},
        {"a..b", ".", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        const auto pieces = vx::cSplit(cstr(c.text), cstr(c.separator));
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.text;
    }
}

TEST(Strings, UpperAndCapitalize) {
    EXPECT_EQ(vx::cToUpper(cstr("abz-09_\xc3\xa9~")), "ABZ-09_\xc3\xa9~");
    EXPECT_EQ(vx::cCapitalize(cstr("set")), "Set");
    EXPECT_EQ(vx::cCapitalize(cstr("9lives")), "9lives");
    EXPECT_EQ(vx::cCapitalize(cstr("")), "");
    EXPECT_EQ(vx::cCapitalize(cstr("\xe9t\xe9")), "\xe9t\xe9");
}

TEST(Strings, EncodeUTF8) {
    const struct {
        uint32_t code;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0xE000, "\xee\x80\x80"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::cEncodeUTF8(c.code), c.bytes) << std::hex << c.code;

    const struct {
        uint32_t code;
        const char* message;
    } refused[] = {{0xD800, "invalid Unicode surrogate"},
                   {0xDFFF, "invalid Unicode surrogate"},
                   {0x110000, "invalid unicode character"},
                   {0xFFFFFFFF, "invalid unicode character"}};
    for (const auto& r : refused) {
        try {
            vx::cEncodeUTF8(r.code);
            ADD_FAILURE() << std::hex << r.code;
        } catch (const vx::CError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST(Strings, DecimalAndStream) {
    EXPECT_EQ(vx::cStr(0), "0");
    EXPECT_EQ(vx::cStr(4294967295u), "4294967295");
    std::ostringstream os;
    os.width(6);
    os.fill('*');
    os << cstr("a\0b", 3);
    EXPECT_EQ(os.str(), std::string("***a\0b", 6));
}

} // namespace
