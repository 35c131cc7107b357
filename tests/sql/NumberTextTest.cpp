// The number reader reads what the C library's strtod and strtoll read, in the C locale, with a subnormal
// a double and a number beyond its type's range marked.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sql/base/NumberText.h"

namespace vx::test {
namespace {

using rk::detail::readDouble;
using rk::detail::readInteger;

const std::string kNumberTexts[] = {
    "",
    " ",
    "1",
    "+1",
    "-1",
    "--1",
    "+-1",
    "- 1",
    " \t\n\v\f\r7x",
    "1.5e3",
    "1E-3",
    "1e",
    "1e+",
    "7e+x",
    ".5",
    "-.5",
    "+.5",
    "5.",
    ".",
    "e5",
    "007",
    "12abc",
    "1.2.3",
    "0x1p3",
    "0X1.8P1",
    "-0x10",
    "0x",
    "0xg",
    "0x-1",
    "0x+1",
    "0x1p99999",
    "inf",
    "-Infinity",
    "infinit",
    "nan",
    "-NAN",
    "4.9406564584124654e-324",
    "3e-324",
    "2e-324",
    "1e-310",
    "-1e-320",
    "2.2250738585072014e-308",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "1e999",
    "-1e999",
    "1e-400",
    "0e-999",
    "-0.0",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "99999999999999999999",
    "18446744073709551616",
    std::string(400, '9'),
    "0." + std::string(400, '0') + "1",
    std::string("5\0"
                "1",
                3),
};

TEST(SQLNumberTextTest, DoublesReadAsStrtodReadsThem) {
    for (const std::string& text : kNumberTexts) {
        SCOPED_TRACE("text: '" + text + "'");
        errno = 0;
        char* end = nullptr;
        const double wanted = std::strtod(text.c_str(), &end);
        const bool range = errno == ERANGE && (std::isinf(wanted) || wanted == 0);
        const auto read = readDouble(text);
        EXPECT_EQ(read.length, size_t(end - text.c_str()));
        EXPECT_EQ(read.outOfRange, range);
        if (std::isnan(wanted)) {
            EXPECT_TRUE(std::isnan(read.value));
        } else if (!range) {
            EXPECT_EQ(std::bit_cast<uint64_t>(read.value), std::bit_cast<uint64_t>(wanted)) << read.value;
        }
    }
}

TEST(SQLNumberTextTest, IntegersReadAsStrtollReadsThem) {
    for (const std::string& text : kNumberTexts) {
        SCOPED_TRACE("text: '" + text + "'");
        errno = 0;
        char* end = nullptr;
        const long long wanted = std::strtoll(text.c_str(), &end, 10);
        const auto read = readInteger(text);
        EXPECT_EQ(read.length, size_t(end - text.c_str()));
        EXPECT_EQ(read.outOfRange, errno == ERANGE);
        EXPECT_EQ(read.value, wanted);
    }
}

TEST(SQLNumberTextTest, WholeIsOneNumberWithinRangeAndNothingElse) {
    const struct {
        const char* text;
        bool wholeDouble;
        bool wholeInteger;
    } cases[] = {
        {"12", true, true},      {" -12", true, true},    {"12 ", false, false},
        {"1e-310", true, false}, {"1e999", false, false}, {"99999999999999999999", true, false},
        {"", false, false},      {"x", false, false},     {"0x10", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readDouble(c.text).whole(c.text), c.wholeDouble) << c.text;
        EXPECT_EQ(readInteger(c.text).whole(c.text), c.wholeInteger) << c.text;
    }
}

} // namespace
} // namespace vx::test
