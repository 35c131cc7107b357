#include "render/model/Json.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "render/model/ModelLimits.h"

namespace vx::rk {
namespace {

// The six ASCII whitespace bytes, whatever the locale.
bool isJSONSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void skipSpace(std::string_view text, size_t& position) {
    while (position < text.size() && isJSONSpace(text[position]))
        ++position;
}

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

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
    if (position == start) fail("Render JSON token is invalid");
    double result = 0.0;
    const char* first = text.data() + start;
    const auto [end, error] = std::from_chars(first, text.data() + position, result);
    if (error == std::errc::invalid_argument) throw std::invalid_argument("stod");
    // std::stod also refuses results that underflow into the subnormal range.
    if (error == std::errc::result_out_of_range || (result != 0.0 && std::fabs(result) < DBL_MIN))
        throw std::out_of_range("stod");
    (void)end;
    return result;
}

RenderJSONValue parseValue(std::string_view text, size_t& position, size_t depth);

void parseArray(std::string_view text, size_t& position, size_t depth, RenderJSONValue& value) {
    value.kind = RenderJSONKind::Array;
    ++position;
    skipSpace(text, position);
    if (position < text.size() && text[position] == ']') {
        ++position;
        return;
    }
    for (;;) {
        value.elements.push_back(parseValue(text, position, depth + 1));
        skipSpace(text, position);
        if (position >= text.size()) fail("Render JSON array is incomplete");
        if (text[position] == ']') {
            ++position;
            return;
        }
        expectRenderJSONChar(text, position, ',');
    }
}

void parseObject(std::string_view text, size_t& position, size_t depth, RenderJSONValue& value) {
    value.kind = RenderJSONKind::Object;
    ++position;
    skipSpace(text, position);
    if (position < text.size() && text[position] == '}') {
        ++position;
        return;
    }
    for (;;) {
        RenderJSONMember member;
        member.key = parseRenderJSONString(text, position);
        expectRenderJSONChar(text, position, ':');
        member.value = parseValue(text, position, depth + 1);
        value.members.push_back(std::move(member));
        skipSpace(text, position);
        if (position >= text.size()) fail("Render JSON object is incomplete");
        if (text[position] == '}') {
            ++position;
            return;
        }
        expectRenderJSONChar(text, position, ',');
    }
}

// `depth` counts the arrays and objects around the value.
RenderJSONValue parseValue(std::string_view text, size_t& position, size_t depth) {
    skipSpace(text, position);
    if (position >= text.size()) fail("Render JSON is incomplete");
    RenderJSONValue value;
    const char c = text[position];
    if (c == '{' || c == '[') {
        if (depth >= cMaxRenderJSONDepth) fail("Render JSON nesting is too deep");
        if (c == '{')
            parseObject(text, position, depth, value);
        else
            parseArray(text, position, depth, value);
        return value;
    }
    if (c == '"') {
        value.kind = RenderJSONKind::String;
        value.string = parseRenderJSONString(text, position);
        return value;
    }
    for (const Literal& literal : cLiterals) {
        if (text.substr(position, literal.text.size()) == literal.text) {
            position += literal.text.size();
            value.kind = literal.kind;
            value.boolean = literal.value;
            return value;
        }
    }
    value.kind = RenderJSONKind::Number;
    value.number = scanNumber(text, position);
    return value;
}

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

void expectRenderJSONChar(std::string_view text, size_t& position, char byte) {
    skipSpace(text, position);
    if (position >= text.size() || text[position] != byte) fail("Render JSON parse failed");
    ++position;
}

std::string parseRenderJSONString(std::string_view text, size_t& position) {
    expectRenderJSONChar(text, position, '"');
    std::string result;
    while (position < text.size()) {
        const char c = text[position++];
        if (c == '"') return result;
        if (c != '\\') {
            result.push_back(c);
            continue;
        }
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
    return parseValue(text, position, 0);
}

RenderJSONValue parseRenderJSON(std::string_view text) {
    size_t position = 0;
    RenderJSONValue root = parseValue(text, position, 0);
    skipSpace(text, position);
    if (position < text.size()) fail("Render JSON contains trailing data");
    return root;
}

const RenderJSONValue* findMember(const RenderJSONValue& value, std::string_view key) {
    if (value.kind != RenderJSONKind::Object) return nullptr;
    for (const RenderJSONMember& member : value.members)
        if (member.key == key) return &member.value;
    return nullptr;
}

} // namespace vx::rk
