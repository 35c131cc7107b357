/*
 * Parses JSON text into a tree of RenderJSONValue by recursive descent and looks up members in it.
 * The parsing functions share a text and a position, and each moves the position past what it
 * consumed, so they can be chained. parseRenderJSON requires the text to end after one value,
 * while parseRenderJSONValue leaves the position behind the value for its caller. Malformed input
 * ends in an exception, with no partial tree returned. cMaxRenderJSONDepth limits both the
 * recursion and the number of scratch lists.
 */
#include "render/model/Json.h"
#include "render/model/ModelFailure.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "render/model/ModelLimits.h"

namespace vx::rk {
namespace {

// The six ASCII whitespace bytes, whatever the locale.
bool isJSONSpace(char c) {
    // Wider than the JSON grammar, which has no vertical tab or form feed.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void skipSpace(std::string_view text, size_t& position) {
    while (position < text.size() && isJSONSpace(text[position]))
        ++position;
}

using model::fail;

struct Literal {
    std::string_view text;
    RenderJSONKind kind;
    bool value;
};
constexpr Literal cLiterals[] = {
    {"true", RenderJSONKind::Bool, true},
    {"false", RenderJSONKind::Bool, false},
    {"null", RenderJSONKind::Null, false},
};

void skipDigits(std::string_view text, size_t& position) {
    while (position < text.size() && isDigit(text[position]))
        ++position;
}

// Scans a number token without validating it, then converts it as std::stod does: the longest
// number at the token's start, std::invalid_argument when there is none, std::out_of_range when it
// does not fit a double. The conversion does not depend on the locale.
double scanNumber(std::string_view text, size_t& position) {
    const size_t start = position;
    if (position < text.size() && text[position] == '-') ++position;
    skipDigits(text, position);
    if (position < text.size() && text[position] == '.') {
        ++position;
        skipDigits(text, position);
    }
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
        skipDigits(text, position);
    }
    // Reached for any character that starts no value, since read() tries numbers last. This is
    // also what refuses the trailing comma in "[1,]".
    if (position == start) fail("Render JSON token is invalid");
    double result = 0.0;
    const char* first = text.data() + start;
    // The position is already past the whole token, so an unfinished exponent is dropped: "1e+"
    // gives 1 and parsing goes on after the sign. A lone "-" holds no number and throws.
    const auto [end, error] = std::from_chars(first, text.data() + position, result);
    if (error == std::errc::invalid_argument) throw std::invalid_argument("stod");
    // std::stod also refuses results that underflow into the subnormal range.
    if (error == std::errc::result_out_of_range || (result != 0.0 && std::fabs(result) < DBL_MIN))
        throw std::out_of_range("stod");
    (void)end;
    return result;
}

// Reads one value with its nested ones. The items of an open array or object gather in a scratch
// list of its depth, kept across containers, and move into the container once it is complete, so
// each container allocates once.
class Reader {
public:
    // Both outer lists get their full size here and never grow, so a reference to one depth's list
    // stays valid while deeper levels are read.
    Reader(std::string_view text, size_t& position)
        : text_(text), position_(position), elements_(cMaxRenderJSONDepth), members_(cMaxRenderJSONDepth) {}

    // `depth` counts the arrays and objects around the value.
    RenderJSONValue value(size_t depth) {
        RenderJSONValue result;
        read(depth, result);
        return result;
    }

private:
    // Fills `result`, a new value, in place.
    void read(size_t depth, RenderJSONValue& result) {
        skipSpace(text_, position_);
        if (position_ >= text_.size()) fail("Render JSON is incomplete");
        const char c = text_[position_];
        if (c == '{' || c == '[') {
            // Also keeps the scratch index in range: depths 0 to cMaxRenderJSONDepth - 1 have a
            // list.
            if (depth >= cMaxRenderJSONDepth) fail("Render JSON nesting is too deep");
            if (c == '{')
                object(depth, result);
            else
                array(depth, result);
            return;
        }
        if (c == '"') {
            result.kind = RenderJSONKind::String;
            result.string = parseRenderJSONString(text_, position_);
            return;
        }
        // Matches a prefix only. For "truex" the value is read and the x is left over, which
        // parseRenderJSON then refuses as trailing data.
        for (const Literal& literal : cLiterals) {
            if (text_.substr(position_, literal.text.size()) == literal.text) {
                position_ += literal.text.size();
                result.kind = literal.kind;
                result.boolean = literal.value;
                return;
            }
        }
        result.kind = RenderJSONKind::Number;
        result.number = scanNumber(text_, position_);
    }

    // The iterators give the item count in advance, so assign allocates the target once at its
    // exact size. clear() keeps the scratch capacity for the next container at this depth.
    template <class T> static void moveInto(std::vector<T>& scratch, std::vector<T>& target) {
        target.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
        scratch.clear();
    }

    void array(size_t depth, RenderJSONValue& result) {
        result.kind = RenderJSONKind::Array;
        ++position_;
        skipSpace(text_, position_);
        // The empty array is handled apart because the loop below expects a value each time round.
        if (position_ < text_.size() && text_[position_] == ']') {
            ++position_;
            return;
        }
        // Empty on entry, since moveInto clears it whenever a container at this depth completes;
        // after an exception the whole Reader is discarded.
        std::vector<RenderJSONValue>& items = elements_[depth];
        for (;;) {
            read(depth + 1, items.emplace_back()); // nested values use the lists of deeper levels
            skipSpace(text_, position_);
            if (position_ >= text_.size()) fail("Render JSON array is incomplete");
            if (text_[position_] == ']') {
                ++position_;
                moveInto(items, result.elements);
                return;
            }
            expectRenderJSONChar(text_, position_, ',');
        }
    }

    // Works as array() does, with a quoted key and a colon before each value. Duplicate keys are
    // all kept, in document order.
    void object(size_t depth, RenderJSONValue& result) {
        result.kind = RenderJSONKind::Object;
        ++position_;
        skipSpace(text_, position_);
        if (position_ < text_.size() && text_[position_] == '}') {
            ++position_;
            return;
        }
        std::vector<RenderJSONMember>& items = members_[depth];
        for (;;) {
            RenderJSONMember& member = items.emplace_back();
            member.key = parseRenderJSONString(text_, position_);
            expectRenderJSONChar(text_, position_, ':');
            read(depth + 1, member.value);
            skipSpace(text_, position_);
            if (position_ >= text_.size()) fail("Render JSON object is incomplete");
            if (text_[position_] == '}') {
                ++position_;
                moveInto(items, result.members);
                return;
            }
            expectRenderJSONChar(text_, position_, ',');
        }
    }

    std::string_view text_;
    size_t& position_;
    std::vector<std::vector<RenderJSONValue>> elements_; // by depth
    std::vector<std::vector<RenderJSONMember>> members_;
};

char escapedByte(char c) {
    switch (c) {
    case '"':
    case '/':
    case '\\': return c;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: fail("Render JSON escape is unsupported");
    }
}

} // namespace

// Skips whitespace in front of the expected byte, so callers need not, and leaves the position
// just after it.
void expectRenderJSONChar(std::string_view text, size_t& position, char byte) {
    skipSpace(text, position);
    if (position >= text.size() || text[position] != byte) fail("Render JSON parse failed");
    ++position;
}

// Leaves the position after the closing quote. Bytes other than quotes and backslashes are copied
// unchanged, so UTF-8 text passes through as it is.
std::string parseRenderJSONString(std::string_view text, size_t& position) {
    expectRenderJSONChar(text, position, '"');
    std::string result;
    while (position < text.size()) {
        // A run of ordinary bytes at once.
        size_t end = position;
        while (end < text.size() && text[end] != '"' && text[end] != '\\')
            ++end;
        result.append(text.data() + position, end - position);
        position = end;
        if (position >= text.size()) break;
        const char c = text[position++];
        if (c == '"') return result;
        // A backslash was the last character of the text.
        if (position >= text.size()) fail("Render JSON escape is incomplete");
        const char escape = text[position++];
        if (escape == 'u') {
            // Every \u escape, each half of a surrogate pair included, stands for one '?'.
            if (text.size() - position < 4) fail("Render JSON unicode escape is incomplete");
            position += 4;
            result.push_back('?');
            continue;
        }
        result.push_back(escapedByte(escape));
    }
    fail("Render JSON string is unterminated");
}

RenderJSONValue parseRenderJSONValue(std::string_view text, size_t& position) {
    return Reader(text, position).value(0);
}

RenderJSONValue parseRenderJSON(std::string_view text) {
    size_t position = 0;
    RenderJSONValue root = Reader(text, position).value(0);
    // Whitespace after the root value is allowed; anything else is an error.
    skipSpace(text, position);
    if (position < text.size()) fail("Render JSON contains trailing data");
    return root;
}

// Returns null for a value that is not an object, so callers can look up without testing the kind
// first. With duplicate keys the first one wins. The pointer refers into `value` and is valid only
// as long as that tree is unchanged.
const RenderJSONValue* findMember(const RenderJSONValue& value, std::string_view key) {
    if (value.kind != RenderJSONKind::Object) return nullptr;
    for (const RenderJSONMember& member : value.members)
        if (member.key == key) return &member.value;
    return nullptr;
}

} // namespace vx::rk
