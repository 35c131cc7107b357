// The KVON writer's way to the stream: the text is collected and handed on in pieces, and whatever
// the pieces are, the stream receives the same bytes as token-by-token writing gives: strings
// escaped as kvonWriteString escapes them, output longer than a piece, deep indentation, objects
// that write to the stream themselves, refusals and streams that take only part of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kx/lex/KVONText.h"
#include "support/ValueBuilders.h"
#include "vx/KVONWriter.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using test::kvon;
using test::mapOf;

std::string quoted(const cstr& text) {
    cstr escaped(text);
    kvonWriteString(escaped);
    return "\"" + escaped + "\"";
}

// Bytes of every value, with plain runs of every length between them; deterministic.
cstr mixedBytes(size_t size, uint32_t seed) {
    cstr text;
    while (text.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        const size_t run = (seed >> 8) % 40;
        text.append(run, char('a' + run % 26));
        text += char(seed >> 24);
    }
    text.resize(size);
    return text;
}

TEST(KVONWriterStreamTest, StringsAreEscapedAsKvonWriteStringEscapes) {
    std::vector<cstr> texts;
    for (int byte = 0; byte < 256; ++byte) {
        texts.push_back(cstr(1, char(byte)));
        texts.push_back("ab" + cstr(1, char(byte)) + "cd");
    }
    // Lengths around and well beyond the writer's pieces, escapes falling on every boundary.
    for (const size_t size : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(5000)})
        texts.push_back(mixedBytes(size, uint32_t(size)));
    texts.push_back(cstr(3000, '"'));
    texts.push_back(cstr(2048, 'x') + "\n" + cstr(2048, 'y'));
    for (const cstr& text : texts) {
        EXPECT_EQ(kvon(cvar(text)), quoted(text)) << text.size() << " bytes";
        // A key that is not bare is quoted by the same escaper.
        if (!kvonIsBare(text) || text.find('\0') != cstr::npos) {
            cvar::map_t map;
            map.emplace(text, cvar(1));
            EXPECT_EQ(kvon(cvar(std::move(map))), "{\n  " + quoted(text) + ": 1\n}")
                << text.size() << " bytes";
        }
    }
}

TEST(KVONWriterStreamTest, OutputLongerThanAPieceArrivesWhole) {
    cvar::vector_t numbers;
    std::string expected = "[";
    for (int i = 0; i < 5000; ++i) {
        numbers.push_back(cvar(i));
        expected += (i ? " " : "") + std::to_string(i);
    }
    expected += "]";
    EXPECT_EQ(kvon(cvar(numbers)), expected);

    const cstr longKey(3000, 'k');
    cvar::map_t map;
    map.emplace(longKey, cvar(cstr(4000, 'v')));
    EXPECT_EQ(kvon(cvar(std::move(map))), "{\n  " + longKey + ": \"" + std::string(4000, 'v') + "\"\n}");
}

TEST(KVONWriterStreamTest, DeepIndentationAndTheCallersIndentation) {
    // Forty levels: more blanks than any one run the writer keeps.
    const int depth = 40;
    cvar value(7);
    for (int level = 0; level < depth; ++level)
        value = mapOf({{"k", value}});
    std::string expected;
    for (int level = 0; level < depth; ++level)
        expected += "{\n" + std::string(size_t(2 * (level + 1)), ' ') + "k: ";
    expected += "7";
    for (int level = depth - 1; level >= 0; --level)
        expected += "\n" + std::string(size_t(2 * level), ' ') + "}";
    EXPECT_EQ(kvon(value), expected);

    // The caller's indentation stands before the blanks of every level, whatever it is made of.
    EXPECT_EQ(kvon(mapOf({{"a", mapOf({{"b", cvar{1, mapOf({{"c", 2}})}}})}}), cstr("\t")),
              "{\n\t  a: {\n\t    b: [1\n\t    {\n\t      c: 2\n\t    }]\n\t  }\n\t}");
}

// An object whose text is "hello"; its output goes to the stream itself.
class HelloObject : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& method) override {
        if (method.name == "Str" && method.args.empty()) return cvar("hello");
        return callUnknown(method);
    }
    bool has(const cvar::cfunc& method) override { return method.name == "Str" && method.args.empty(); }
};

TEST(KVONWriterStreamTest, ObjectTextStandsInItsPlace) {
    const cvar object(new HelloObject);
    EXPECT_EQ(kvon(cvar{1, "s", object, 2, object}), "[1 \"s\" hello 2 hello]");
    EXPECT_EQ(kvon(cvar{cvar(cstr(2000, 'z')), object}), "[\"" + std::string(2000, 'z') + "\" hello]");
}

TEST(KVONWriterStreamTest, RefusalAfterLongOutputKeepsAllWrittenBefore) {
    cvar::vector_t elements;
    std::string before = "[";
    for (int i = 0; i < 3000; ++i) {
        elements.push_back(cvar(i));
        before += std::to_string(i) + " ";
    }
    elements.push_back(cvar::none());
    std::ostringstream os;
    EXPECT_THROW(kvonWriter(os, cvar(std::move(elements)), cstr(), 100, false), CError);
    EXPECT_EQ(os.str(), before);
}

// Takes the first `room` bytes and refuses the rest. It has no put area, so that every byte
// written passes through overflow or xsputn.
class ShortBuffer : public std::streambuf {
public:
    explicit ShortBuffer(size_t room) : room_(room) {}
    const std::string& str() const { return text_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (text_.size() >= room_) return traits_type::eof();
        text_ += traits_type::to_char_type(c);
        return c;
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        const size_t taken = std::min(size_t(count), room_ - text_.size());
        text_.append(bytes, taken);
        return std::streamsize(taken);
    }

private:
    size_t room_;
    std::string text_;
};

TEST(KVONWriterStreamTest, AStreamThatTakesPartGetsTheBeginningAndTurnsBad) {
    const cvar value = mapOf({{"name", cvar(cstr(1500, 'n'))}, {"list", cvar{1, 2, 3}}});
    const std::string whole = kvon(value);
    for (const size_t room : {size_t(0), size_t(5), size_t(900), whole.size() - 1}) {
        ShortBuffer buffer(room);
        std::ostream os(&buffer);
        kvonWriter(os, value, cstr(), 100, false);
        EXPECT_EQ(buffer.str(), whole.substr(0, room)) << room;
        EXPECT_TRUE(os.bad()) << room;
    }
    // A stream that throws on failure: the failure leaves the writer as an error of the family.
    ShortBuffer buffer(5);
    std::ostream os(&buffer);
    os.exceptions(std::ios::badbit);
    EXPECT_THROW(kvonWriter(os, value, cstr(), 100, false), CError);
    EXPECT_EQ(buffer.str(), whole.substr(0, 5));
}

} // namespace
} // namespace vx
