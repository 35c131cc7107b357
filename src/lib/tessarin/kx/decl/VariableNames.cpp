// Declared names that go on with template arguments and qualification after the part the declarator
// read (`pi<float>`, `Box<int>::count`): the whole name is found by a bracket scan and read again as
// one expression.
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"

namespace vx {

namespace {

// An apostrophe between two letters or digits separates digits (`1'000`); it opens no literal.
bool digitSeparator(const KXParser_& p, uint64_t offset, uint64_t start) noexcept {
    return p.at(offset) == '\'' && offset > start && detail::asciiIsAlnum(p.at(offset - 1)) &&
           detail::asciiIsAlnum(p.at(offset + 1));
}

} // namespace

bool KXParser_::variableNameEnd(const cstr& name, bool templated, uint64_t& end) {
    bool qualified = name.find("::") != cstr::npos;
    const uint64_t start = pos_;
    uint64_t cursor = start;
    cstr closers;
    const auto blanksFrom = [this](uint64_t p) {
        while (p < size_ && isBlank(at(p)))
            ++p;
        return p;
    };

    // A list after a qualified name that reads only as values: constructor arguments. The readings are
    // kept by offset with the lines of the position, so only a list on the name's line is read here.
    const auto argumentsOnly = [&](uint64_t open) {
        if (parameterListStart(open)) return false;
        for (uint64_t i = start; i < open; ++i)
            if (at(i) == '\n') return false;
        const uint64_t name = pos_;
        seek(open);
        const cvar readings = parenthesizedDeclarations();
        seek(name);
        return readings[0].isNone() && !readings[1].isNone();
    };

    for (;;) {
        if (!closers.empty()) {
            if (const uint64_t past = literalSpaceEnd(cursor); past > cursor) {
                cursor = past;
                continue;
            }
            if (!digitSeparator(*this, cursor, start))
                if (const QuotedScan quoted = quotedToken(cursor); quoted.end != 0) {
                    cursor = quoted.end;
                    continue;
                }
        }
        const unsigned char c = at(cursor);
        if (c == '<') {
            if (closers.empty() || closers.back() == '>') closers += '>';
        } else if (closers.empty()) {
            // The arguments are closed: a further qualification continues the name, else it ends.
            const uint64_t after = blanksFrom(cursor);
            if (after >= size_) return false;
            if (at(after) == ':' && at(after + 1) == ':') {
                uint64_t word = blanksFrom(after + 2);
                uint64_t wordEnd = identifierEnd(word);
                if (text(word, wordEnd) == "template") {
                    word = blanksFrom(wordEnd);
                    wordEnd = identifierEnd(word);
                }
                qualified = true;
                // An operator function is no variable, also when its operator starts with `=`.
                if (wordEnd == word || text(word, wordEnd) == "operator") return false;
                cursor = wordEnd;
                continue;
            }
            if (!templated && !qualified) return false;
            const unsigned char next = at(after);
            if (next != '\n' && next != ',' && next != ';' && next != '=' && next != '[' && next != '{' &&
                !(next == '(' && qualified && argumentsOnly(after)))
                return false;
            end = cursor;
            return true;
        } else if (c == '(') {
            closers += ')';
        } else if (c == '[') {
            closers += ']';
        } else if (c == '{') {
            closers += '}';
        } else if (c == static_cast<unsigned char>(closers.back())) {
            closers.pop_back();
        }
        if (cursor + 1 >= size_) return false;
        ++cursor;
    }
}

cvar KXParser_::variableName(const cstr& name, bool templated) {
    const uint64_t start = pos_;
    uint64_t end = 0;
    if (!variableNameEnd(name, templated, end)) return cvar();
    const cstr span = text(start, end);
    cvar tree;
    {
        KXParser nested;
        nested.setFileId(fileId);
        nested.setLineComments(lineComments);
        tree = nested.parseExpr(name + span);
    }
    remapLines_(tree, detail::nestedLines(span, line_));
    token(wordToken, 0);
    advanceTo(end, true);
    skipBlanks_();
    return tree;
}

} // namespace vx
