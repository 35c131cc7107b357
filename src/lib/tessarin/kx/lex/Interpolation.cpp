// String interpolation: `${expression}` inside a plain string literal. The decoded text is split
// into text runs and embedded expressions, each expression read by a nested parser whose lines are
// mapped back to the literal's, and the parts are joined by additions.
#include "kx/KXParser_.h"

#include <algorithm>

#include <vx/KXParser.h>

namespace vx {

namespace {

cvar readExpression(KXParser& nested, const cstr& expression) {
    return nested.parseExpr(expression);
}

// Entries beyond the map read as line 0 (no line) rather than outside it.
uint32_t lineAt(const CVector<uint32_t>& lines, uint64_t index) noexcept {
    return index < lines.size() ? lines[index] : 0;
}

bool holdsNul(const cvar& value) noexcept {
    const cvar& v = value.deref();
    return v.tag() == cvar::String && v.s_->find('\0') != cstr::npos;
}

// Call(vx::cstr(text, length)): a text with a NUL byte, which a plain string value cannot carry
// into the generated code.
cvar sizedText(cvar&& text) {
    // The length is read before the move, because the arguments of one call have no set order.
    const int64_t length = int64_t(text.deref().s_->size());
    return cvar(cvar::cfunc("Call", cvar::cfunc("vx::cstr", std::move(text), length)));
}

} // namespace

// An odd number of backslashes before the dollar sign escapes it: one backslash makes `${` plain
// text, while two are an escaped backslash followed by a real interpolation.
bool KXParser_::interpolationAt_(const cstr& text, uint64_t i) noexcept {
    if (i + 1 >= text.size() || text[i] != '$' || text[i + 1] != '{') return false;
    uint64_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 0;
}

bool KXParser_::hasInterpolates(const cstr& text) noexcept {
    for (size_t i = text.find('$'); i != cstr::npos; i = text.find('$', i + 1))
        if (interpolationAt_(text, i)) return true;
    return false;
}

// Returns the offset of the brace that closes the interpolation whose dollar sign is at `start`.
// Braces inside quotes and comments do not count: for `${f("}")}` at 0 the result is 8, not 5. The
// depth starts at 1 for the opening brace, which the loop skips.
uint64_t KXParser_::interpolationEnd_(const cstr& text, uint64_t start) const {
    enum { Code, LineComment, BlockComment, Quoted } state = Code;
    char quote = 0;
    uint64_t depth = 1;
    const uint64_t size = text.size();
    for (uint64_t k = start + 2; k < size; ++k) {
        const char c = text[k];
        const char next = k + 1 < size ? text[k + 1] : 0;
        switch (state) {
        case LineComment:
            if (c == '\n') state = Code;
            break;
        case BlockComment:
            if (c == '*' && next == '/') {
                state = Code;
                ++k;
            }
            break;
        case Quoted:
            // The byte after a backslash is passed over, so an escaped quote does not end the
            // literal.
            if (c == '\\')
                ++k;
            else if (c == quote)
                state = Code;
            break;
        case Code:
            if (c == '"' || c == '\'') {
                state = Quoted;
                quote = c;
            } else if (c == '/' && (next == '/' || next == '*')) {
                state = next == '/' ? LineComment : BlockComment;
                ++k;
            } else if (c == '}') {
                if (--depth == 0) return k;
            } else if (c == '{') {
                if (++depth > cMaxInterpolationDepth) error("interpolation nesting limit exceeded");
            }
            break;
        }
    }
    // Also reached when a quote or comment is still open at the end of the text, since a brace in
    // it closes nothing.
    error("unterminated string interpolation");
}

void KXParser_::addInterpolationItem(InterpolationItems& items, cvar&& value, uint64_t index) {
    const uint32_t line = lineAt(items.lines, index);
    items.parser.stampLiteral(value, line);
    if (holdsNul(value)) {
        value = sizedText(std::move(value));
        // The wrapping call is a new node, so it is stamped as well.
        items.parser.stampLiteral(value, line);
    }
    // A marker goes in front of every item but the first, so items sit at even positions and
    // markers at odd ones; interpolatedLiteral steps by two on the strength of this.
    if (!items.sequence.empty()) items.sequence.push(cOperatorMarker{Add.code, line});
    items.sequence.push_back(std::move(value));
}

cvar::vector_t KXParser_::interpolate(const cstr& text, const CVector<uint32_t>& lines) {
    return interpolate_(text, lines, &readExpression);
}

// Walks the decoded text, where `lines` gives the source line of each byte. Empty text runs yield
// no item, so `${a}${b}` gives just two calls with a marker between them, and an empty text gives
// an empty sequence.
cvar::vector_t KXParser_::interpolate_(const cstr& text, const CVector<uint32_t>& lines,
                                       ExpressionReader read) {
    // Nodes of the nested parse take this parser's file id, and no lines when lines are off here.
    KXParser nested;
    nested.setFileId(fileId);
    nested.setLineComments(lineComments);
    cvar::vector_t sequence;
    InterpolationItems items{lines, *this, sequence};

    uint64_t pos = 0;
    for (;;) {
        uint64_t j = pos;
        while (j < text.size() && !interpolationAt_(text, j))
            ++j;
        if (j >= text.size()) {
            if (pos < text.size()) addInterpolationItem(items, cvar(cstr(text.substr(pos))), pos);
            return sequence;
        }
        if (pos < j) addInterpolationItem(items, cvar(cstr(text.substr(pos, j - pos))), pos);

        const uint64_t k = interpolationEnd_(text, j);
        // Line n of the expression text lies on source line expressionLines[n - 1].
        CVector<uint32_t> expressionLines{lineAt(lines, j)};
        // A newline at i starts the next expression line at i + 1, so that byte's line is the one
        // recorded.
        for (uint64_t i = j + 2; i < k; ++i)
            if (text[i] == '\n') expressionLines.push_back(lineAt(lines, i + 1));

        cvar tree;
        try {
            tree = read(nested, cstr(text.substr(j + 2, k - (j + 2))));
        } catch (const CParseError& e) {
            const int64_t nestedLine = std::max<int64_t>(int64_t(e.line()) - 1, 0);
            const uint32_t line =
                expressionLines[std::min<uint64_t>(uint64_t(nestedLine), expressionLines.size() - 1)];
            cstr message;
            if (!name_.empty()) message += name_ + ":";
            message += std::to_string(line);
            message += ": invalid string interpolation: ";
            message += e.what();
            throw CParseError(message, int32_t(line));
        }
        // Until this call the tree carries lines of the nested text; the wrapping nodes built next
        // take the line of the dollar sign instead.
        remapLines_(tree, expressionLines);
        addInterpolationItem(items, cvar(cvar::cfunc("Call", cvar::cfunc("vx::cStr", std::move(tree)))), j);
        pos = k + 1;
    }
}

// Joins neighbouring strings into one item, which keeps the line of the first. Calls are never
// merged, so they keep their place between the strings.
void KXParser_::appendLiteralItem(cvar::vector_t& items, cvar&& value) {
    if (value.isString() && !items.empty() && items.back().isString()) {
        *items.back().deref().s_ += *value.deref().s_;
        return;
    }
    items.push_back(std::move(value));
}

// Turns a run of adjacent literal pieces into one expression: each piece adds items in source
// order, then the items are folded into additions. `parts` and `ranges` run in parallel,
// `parts[i]` being the value of the piece at `ranges[i]`.
cvar KXParser_::interpolatedLiteral(cvar::vector_t& parts, CVector<QuotedPart>& ranges) {
    cvar::vector_t items;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const QuotedPart piece = ranges[i];
        // Blanks and comments between pieces get no token.
        advanceTo(piece.start, false);
        const bool inside = insideMarkedRange(text_, piece.start);
        const bool raw = at(piece.start) == 'R' && at(piece.start + 1) == '"';
        // A piece opening with an encoding prefix other than a bare R stops here.
        if (at(piece.start) != '"' && !raw) error("interpolation requires ordinary character strings");
        if (at(piece.end - 1) != '"') error("literal suffixes cannot be applied to interpolation");

        // Raw pieces and pieces in plain C++ ranges are not searched for interpolations; their
        // value stays whole inside a StringLiteral node.
        if (raw || inside) {
            token(stringToken, 0);
            advanceTo(piece.end, true);
            const cvar literal(cvar::cfunc("StringLiteral", cvar(cvar::vector_t{parts[i]})));
            // The length is the literal's size less its terminating null: "abc" has size 4 and
            // gives 3, and embedded nulls are counted.
            cvar item(
                cvar::cfunc("Call", cvar::cfunc("vx::cstr", literal,
                                                cvar::cfunc("Sub", cvar::cfunc("Sizeof", literal), 1))));
            stampLiteral(item, parts[i].line_);
            appendLiteralItem(items, std::move(item));
            continue;
        }
        const uint64_t line = line_;
        token(stringToken, 1);
        CVector<uint32_t> lines;
        const cstr decoded = quotedText(&lines);
        if (hasInterpolates(decoded)) {
            cvar::vector_t sequence = interpolate(decoded, lines);
            // The Add markers at the odd positions are dropped: the items are folded below.
            for (size_t k = 0; k < sequence.size(); k += 2)
                appendLiteralItem(items, std::move(sequence[k]));
        } else {
            cvar value(decoded);
            stampLiteral(value, line);
            appendLiteralItem(items, std::move(value));
        }
    }

    cvar result;
    bool first = true;
    for (cvar& item : items) {
        const uint32_t line = item.line_;
        // Tested only after neighbouring strings are joined, so the length covers the whole joined
        // text. Strings with a null from interpolate are already calls by now.
        if (holdsNul(item)) {
            item = sizedText(std::move(item));
            stampLiteral(item, line);
        }
        if (first) {
            result = std::move(item);
            first = false;
        } else {
            // The fold leans left: items a, b, c become Add(Add(a, b), c), and each sum takes the
            // line of its right operand.
            cvar sum(cvar::cfunc("Add", std::move(result), std::move(item)));
            stampLiteral(sum, line);
            result = std::move(sum);
        }
    }
    return result;
}

} // namespace vx
