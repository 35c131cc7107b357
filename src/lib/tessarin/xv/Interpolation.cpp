// String interpolation: "${...}" pieces read by a nested parser, with their lines mapped back to
// the lines of the enclosing text.
#include <vx/CError.h>
#include <vx/XVParser.h>

#include "xv/XVParser_.h"

namespace vx {

namespace {

// Counts the interpolations open inside each other on this thread. Each level has its own parser
// object, so the count cannot live in the parser.
thread_local uint64_t interpolationNesting = 0;

// The destructor lowers the count on a parse error as well, so a failed interpolation does not use
// up the limit for later ones.
struct NestingGuard {
    NestingGuard() { ++interpolationNesting; }
    ~NestingGuard() { --interpolationNesting; }
};

// The index of the next "${" at or after `from` whose '$' follows an even run of backslashes.
size_t nextInterpolation(const cstr& text, size_t from) noexcept {
    for (size_t i = from; i + 1 < text.size(); ++i) {
        if (text[i] != '$' || text[i + 1] != '{') continue;
        // One backslash before "${" leaves it as plain text; two are an escaped backslash, and the
        // interpolation begins.
        size_t slashes = 0;
        while (slashes < i && text[i - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0) return i;
    }
    return cstr::npos;
}

} // namespace

// Cuts the text into terms joined by Add markers: "a${b}c" gives "a", Add, the call of cStr on b,
// Add, "c". lines holds the outer line of each byte of text. Empty pieces are left out, so empty
// text returns no terms.
cvar::vector_t XVParser_::interpolate(const cstr& text, const CVector<uint32_t>& lines) {
    cvar::vector_t parts;
    const auto lineAt = [&](size_t i) { return i < lines.size() ? lines[i] : uint32_t(line_); };
    const auto append = [&](cvar&& part, uint32_t line) {
        if (!parts.empty()) {
            Operator add = Add;
            add.line = line;
            parts.push_back(add.marker());
        }
        cvar& v = part.deref();
        v.fileId_ = fileId;
        v.line_ = line;
        parts.push_back(std::move(part));
    };
    size_t start = 0;
    while (true) {
        const size_t dollar = nextInterpolation(text, start);
        if (dollar == cstr::npos) {
            if (start < text.size()) append(cvar(cstr(text, start)), lineAt(start));
            return parts;
        }
        if (dollar > start) append(cvar(cstr(text, start, dollar - start)), lineAt(start));
        size_t i = dollar + 2;
        uint64_t depth = 1;
        // Looks for the '}' that matches the opening brace. Braces inside quotes and comments do
        // not count, and nested ones raise depth, so "${f({a: 1})}" ends at the last brace.
        while (true) {
            if (i >= text.size()) error("unterminated string interpolation");
            const char c = text[i];
            if (c == '"' || c == '\'') {
                // Stops on the closing quote, which the ++i at the end of the round passes. An
                // unclosed quote runs to the end of the text and fails at the check on top.
                for (++i; i < text.size() && text[i] != c; ++i)
                    if (text[i] == '\\') ++i;
            } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
                while (i < text.size() && text[i] != '\n')
                    ++i;
                continue;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                const size_t close = text.find("*/", i + 2);
                if (close == cstr::npos) error("unterminated string interpolation");
                i = close + 1;
            } else if (c == '{') {
                if (++depth > cMaxInterpolationDepth) error("interpolation nesting limit exceeded");
            } else if (c == '}') {
                if (--depth == 0) break;
            }
            ++i;
        }
        const size_t from = dollar + 2;
        const cstr inner(text, from, i - from);
        CVector<uint32_t> innerLines{lineAt(dollar)};
        for (size_t k = 0; k < inner.size(); ++k)
            if (inner[k] == '\n') innerLines.push_back(lineAt(from + k + 1));
        // Both limits bound the recursion of parsers within parsers. They are tested outside the
        // try block, so this level does not wrap their errors as an invalid interpolation.
        if (interpolationNesting >= cMaxInterpolationNesting) error("interpolation nesting limit exceeded");
        if (nestedParses_ >= maxSavedStacks) error("parser nesting limit exceeded");
        cvar tree;
        try {
            NestingGuard guard;
            const NestedParse counted;
            XVParser nestedParser;
            nestedParser.setFileId(fileId);
            tree = nestedParser.parseExpr(inner);
        } catch (const CParseError& e) {
            const int32_t failing = e.line();
            // A line of 0 or less becomes 0 and one past the list takes its last entry, so the
            // index stays in range. The rethrown error carries the outer line, which an enclosing
            // interpolation can map again.
            const uint32_t outer = failing <= 0                          ? 0
                                   : size_t(failing) > innerLines.size() ? innerLines.back()
                                                                         : innerLines[size_t(failing) - 1];
            cstr message;
            if (!name_.empty()) message += name_ + ":";
            message += std::to_string(outer) + ": invalid string interpolation: " + e.message();
            throw CParseError(message, int32_t(outer));
        }
        // Remapping comes before the wrapping, while the lines in tree still count from the start
        // of inner.
        remapLines_(tree, innerLines);
        append(xvNode("Call", xvNode("cStr", std::move(tree))), lineAt(dollar));
        start = i + 1;
    }
}

void XVParser_::remapLines_(cvar& value, const CVector<uint32_t>& lines) const {
    // An explicit work list replaces recursion, so the depth of vectors, functions and maps costs
    // no call stack.
    CVector<cvar*> work{&value};
    while (!work.empty()) {
        cvar& v = work.back()->deref();
        work.pop_back();
        // Lines count from 1 and 0 means none; a line beyond the list is left as it is.
        if (v.tag() != cvar::None && v.line_ != 0 && v.line_ <= lines.size()) {
            v.line_ = lines[v.line_ - 1];
            v.fileId_ = fileId;
        }
        if (v.isVector()) {
            for (cvar& e : v.asVector())
                work.push_back(&e);
        } else if (v.isFunction()) {
            for (cvar& e : v.asFunction().args)
                work.push_back(&e);
        } else if (v.isMap()) {
            for (auto& entry : *v.m_)
                work.push_back(&entry.second);
        } else if (v.isSet()) {
            // Set members cannot be changed in place, so they are copied out, remapped and
            // inserted into a new set. The copies are local, hence the recursion instead of
            // pointers on the work list.
            cvar::vector_t members(v.set_->begin(), v.set_->end());
            for (cvar& m : members)
                remapLines_(m, lines);
            cvar::set_t rebuilt;
            rebuilt.max_load_factor(1.0f);
            for (cvar& m : members)
                rebuilt.insert(std::move(m));
            *v.set_ = std::move(rebuilt);
        }
    }
}

} // namespace vx
