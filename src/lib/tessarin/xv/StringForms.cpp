// Strings as operands: joining adjacent strings, interpolated strings, the hash-call forms, and
// the '$' variables.
#include "xv/XVParser_.h"

namespace vx {

bool XVParser_::stringForm(char quote) {
    ExprState* e = current();
    if (!insideMap() && !e->terms.empty() && !isMarker(e->terms.back()) && e->terms.back().isString()) {
        token(stringToken, 1);
        CVector<uint32_t> lines;
        const uint32_t line = uint32_t(line_);
        cstr text = quotedText(quote, &lines);
        if (!text.empty() && hasInterpolates(text)) {
            Operator add = Add;
            add.line = line;
            e->terms.push_back(add.marker());
            for (cvar& part : interpolate(text, lines))
                pushTerm(e, std::move(part));
        } else {
            *e->terms.back().deref().s_ += text;
        }
        return false;
    }
    if (operandBefore(e)) {
        if (topLevel()) error("parse error");
        nextElement();
        return false;
    }
    token(stringToken, 1);
    CVector<uint32_t> lines;
    cstr text = quotedText(quote, &lines);
    if (hasInterpolates(text)) {
        for (cvar& part : interpolate(text, lines))
            pushTerm(e, std::move(part));
        return peek() == '{' && !atEnd();
    }
    if (detail::asciiIsDigit(peek()) && !atEnd()) {
        uint64_t arity = 0;
        try {
            arity = unsignedDecimal(numberToken, pos_);
        } catch (const CParseError&) {
            error("invalid hash arity");
        }
        if (peek() != '#' || atEnd()) error("expected: #");
        ++pos_;
        pushTerm(e, xvNode("Call", xvNode("cHash", std::move(text), cvar(int64_t(arity)))));
        return false;
    }
    if (peek() == '#' && !atEnd()) {
        ++pos_;
        pushTerm(e, xvNode("Call", xvNode("cHash", std::move(text))));
        return false;
    }
    pushTerm(e, cvar(std::move(text)));
    return false;
}

void XVParser_::dollarVariable() {
    ++pos_;
    const unsigned char c = peek();
    cvar value;
    if (detail::asciiIsDigit(c) && !atEnd()) {
        uint64_t n = 0;
        try {
            n = unsignedDecimal(numberToken, pos_);
        } catch (const CParseError&) {
            error("invalid $ variable");
        }
        value = xvSymbol("__" + std::to_string(n));
    } else if (c == 'k' && !atEnd()) {
        ++pos_;
        value = xvNode("Key");
    } else if (c == 'v' && !atEnd()) {
        ++pos_;
        value = xvNode("Val");
    } else if (c == 'e' && !atEnd()) {
        ++pos_;
        value = xvSymbol("__e");
    } else {
        value = xvSymbol("__");
    }
    pushTerm(current(), std::move(value));
}

} // namespace vx
