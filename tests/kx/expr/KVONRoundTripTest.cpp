// Writer and reader agree: every value the notation expresses, written by the KVON writer, reads back
// as an equal tree. A property test over generated values, and the exceptions of the notation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::canonical;

std::string written(const cvar& value) {
    std::ostringstream os;
    kvonWriter(os, value, cstr(), 100, false);
    return os.str();
}

// Values of every kind the notation writes, nested a few levels. Strings are UTF-8 (a KVON string
// holds nothing else); symbols and call heads are KVON words; non-finite floats are left out, the
// writer puts strings in their place (see NonFiniteFloatsBecomeStrings).
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    cvar value(int depth) {
        if (depth <= 0 || pick(3) == 0) return scalar();
        switch (pick(6)) {
        case 0: return collection<cvar::vector_t>(depth, 5);
        case 1: return collection<cvar::map_t>(depth, 5);
        case 2: return collection<cvar::set_t>(depth, 4);
        case 3: return call(depth);
        default: return operatorNode(depth);
        }
    }

private:
    std::mt19937_64 rng_;

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

    cvar scalar() {
        switch (pick(7)) {
        case 0: return cvar();
        case 1: return cvar(pick(2) == 0);
        case 2: return integer();
        case 3: return floating();
        case 4:
        case 5: return cvar(text());
        default: return cvar(cvar::csym(word()));
        }
    }

    cvar integer() {
        static const int64_t special[] = {0,
                                          1,
                                          -1,
                                          2147483647,
                                          -2147483648LL,
                                          std::numeric_limits<int64_t>::max(),
                                          std::numeric_limits<int64_t>::min()};
        switch (pick(3)) {
        case 0: return cvar(special[pick(std::size(special))]);
        case 1: return cvar(int64_t(pick(2000)) - 1000);
        default: return cvar(int64_t(rng_()));
        }
    }

    cvar floating() {
        static const double special[] = {0.0,    -0.0,  0.5,  1.0,    -2.5,   0.1,
                                         1e16,   1e17,  1e21, 1e-310, -1e308, 4.9406564584124654e-324,
                                         123.25, 3.0e-5};
        if (pick(2) == 0) return cvar(special[pick(std::size(special))]);
        for (;;) {
            const uint64_t bits = rng_();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d)) return cvar(d);
        }
    }

    // Code points of every class the writer treats apart: controls, quotes, backslash, ASCII,
    // two-, three- and four-byte sequences.
    cstr text() {
        cstr out;
        const uint64_t n = pick(8);
        for (uint64_t i = 0; i < n; ++i) {
            switch (pick(7)) {
            case 0: out += char(pick(32)); break;
            case 1: out += "\"\\/'$(#"[pick(7)]; break;
            case 2: out += char(0x7F); break;
            case 3: out += cEncodeUTF8(uint32_t(0x80 + pick(0x800 - 0x80))); break;
            case 4: {
                uint32_t cp = uint32_t(0x800 + pick(0x10000 - 0x800));
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x20AC;
                out += cEncodeUTF8(cp);
                break;
            }
            case 5: out += cEncodeUTF8(uint32_t(0x10000 + pick(0x110000 - 0x10000))); break;
            default: out += char(0x20 + pick(0x5F)); break;
            }
        }
        return out;
    }

    cstr word() {
        static const char first[] = "abcxyzABCXYZ_#";
        static const char rest[] = "abcXYZ019_#";
        for (;;) {
            cstr w(1, first[pick(sizeof first - 1)]);
            const uint64_t n = pick(6);
            for (uint64_t i = 0; i < n; ++i)
                w += rest[pick(sizeof rest - 1)];
            if (w != "true" && w != "false" && w != "null" && w != "none") return w;
        }
    }

    cstr key() {
        switch (pick(4)) {
        case 0: return word();
        case 1: return "#";
        default: return text();
        }
    }

    // A vector, map or set of up to `most - 1` generated elements.
    template <class C> cvar collection(int depth, uint64_t most) {
        C c;
        const uint64_t n = pick(most);
        for (uint64_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<C, cvar::vector_t>)
                c.push_back(value(depth - 1));
            else if constexpr (std::is_same_v<C, cvar::map_t>)
                c.insert_or_assign(key(), value(depth - 1));
            else
                c.insert(value(depth - 1));
        }
        return cvar(std::move(c));
    }

    // Call-form nodes, the operator heads among them with argument counts the writer does not
    // print as operators.
    cvar call(int depth) {
        static const char* const heads[] = {"f", "Point", "node_1", "Add", "Neg", "Set"};
        const char* head = heads[pick(std::size(heads))];
        uint64_t n = pick(4);
        if (std::strcmp(head, "Neg") == 0 && n == 1) n = 2;
        if ((std::strcmp(head, "Add") == 0 || std::strcmp(head, "Set") == 0) && n == 2) n = 3;
        cvar::vector_t args;
        for (uint64_t i = 0; i < n; ++i)
            args.push_back(value(depth - 1));
        return cvar(cvar::cfunc(cstr(head), std::move(args)));
    }

    cvar operatorNode(int depth) {
        static const char* const binary[] = {"Set", "Yields", "Or",  "And", "EQ",  "NE",  "LT",  "GT",
                                             "LE",  "GE",     "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
        if (pick(5) == 0) return cvar(cvar::cfunc(cstr(pick(2) ? "Neg" : "Not"), value(depth - 1)));
        return cvar(cvar::cfunc(cstr(binary[pick(std::size(binary))]), value(depth - 1), value(depth - 1)));
    }
};

TEST(KVONRoundTrip, GeneratedValuesReadBackEqual) {
    KVONParser parser;
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Generator generate(seed);
        const cvar original = generate.value(int(1 + seed % 5));
        const std::string text = written(original);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", text:\n" + text);
        cvar back;
        try {
            back = parser.parse(cstr(text), false);
        } catch (const CError& e) {
            ADD_FAILURE() << "read failed: " << e.message();
            continue;
        }
        ASSERT_EQ(canonical(back), canonical(original));
    }
}

TEST(KVONRoundTrip, WriterFormsReadBack) {
    // The shapes of the writer's own examples, checked by tree.
    const cvar samples[] = {
        cvar(cvar::cfunc("Sub", cvar::cfunc("Sub", cvar::csym("a"), cvar::csym("b")), cvar::csym("c"))),
        cvar(cvar::cfunc("Sub", cvar::csym("a"), cvar::cfunc("Sub", cvar::csym("b"), cvar::csym("c")))),
        cvar(cvar::cfunc("Set", cvar::cfunc("Set", cvar::csym("a"), cvar::csym("b")), cvar::csym("c"))),
        cvar(cvar::cfunc("Pow", cvar::cfunc("Neg", cvar::csym("x")), 2)),
        cvar(cvar::cfunc("Yields", cvar::cfunc("Set", cvar::csym("a"), cvar::csym("b")), cvar::csym("c"))),
        cvar(cvar::cfunc("Sub", 0, cvar::cfunc("Neg", 1))),
        cvar(cvar::cfunc("Not", cvar::cfunc("Not", cvar::csym("x")))),
        cvar(cvar::vector_t{1, cvar(cvar::map_t{{"a", cvar(1)}}), -2, cvar(cvar::cfunc("Neg", 3))}),
        cvar(cvar::map_t{{"", cvar(1)}, {cstr("k\0y", 3), cvar("v")}, {"#", cvar(cvar::csym("Head"))}}),
    };
    KVONParser parser;
    for (const cvar& sample : samples) {
        const std::string text = written(sample);
        SCOPED_TRACE(text);
        EXPECT_EQ(canonical(parser.parse(cstr(text), false)), canonical(sample));
    }
}

// The notation has no float literal for infinities and not-a-number: the writer puts the strings
// "@inf", "-@inf" and "@nan" in their place, which read back as those strings.
TEST(KVONRoundTrip, NonFiniteFloatsBecomeStrings) {
    const double inf = std::numeric_limits<double>::infinity();
    const cvar value(cvar::vector_t{inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1.5});
    KVONParser parser;
    EXPECT_EQ(canonical(parser.parse(cstr(written(value)), false)), R"(["@inf" "-@inf" "@nan" f1.5])");
}

} // namespace
} // namespace vx
