// `[[` at the start of a declaration: a vector of vectors as the declaration's type, or an attribute
// sequence. Decided by look-ahead alone, the last test a nested parse of the bracketed type.
#include "kx/KXParser_.h"

namespace vx {

bool KXParser_::nestedVectorDeclaration(const cstr& scopeName) {
    if (insideMarkedRange()) return false;
    // The bracket group.
    cstr expected;
    uint64_t p = pos_;
    for (;; ++p) {
        if (p >= size_) return false;
        const unsigned char c = at(p);
        if (c == '(' || c == '[' || c == '{') {
            expected += c == '(' ? ')' : c == '[' ? ']' : '}';
        } else if (c == ')' || c == ']' || c == '}') {
            if (expected.empty() || static_cast<unsigned char>(expected.back()) != c) return false;
            expected.pop_back();
            if (expected.empty()) break;
        }
    }
    const uint64_t groupEnd = p + 1;
    p = groupEnd;
    while (isBlank(at(p)))
        ++p;
    if (p >= size_) return false;
    if (at(p) == '&' || at(p) == '*') return true;
    // A GNU group after the brackets is no declarator name: the brackets are attributes before it.
    if (gnuAttributeEnd(p) != 0) return false;
    const uint64_t nameEnd = kvonMode ? detail::scanIdentifier(*this, p).first : identifierEnd(p);
    if (nameEnd == p) return false;
    const cstr name = text(p, nameEnd);
    p = nameEnd;
    while (isBlank(at(p)))
        ++p;
    const unsigned char c = p < size_ ? at(p) : 0;
    if (name == scopeName && c == '(') return false;
    if (c == '(') {
        uint64_t depth = 0;
        for (; p < size_; ++p) {
            if (at(p) == '(') ++depth;
            if (at(p) == ')' && --depth == 0) break;
        }
        if (p < size_) {
            ++p;
            while (isBlank(at(p)))
                ++p;
            if (at(p) == '-' && at(p + 1) == '>') return false;
        }
    } else if (!(p >= size_ || c == '\n' || c == ',' || (c == ':' && at(p + 1) != ':') || c == ';' ||
                 c == '=' || c == '[' || c == '{')) {
        // A bit-field's `:` may follow the name; a `::` continues a qualified type after attributes.
        return false;
    }
    try {
        checkName(name);
        const cstr group = "(" + text(pos_, groupEnd) + ")";
        KXParser_ nested;
        const cvar type = nested.parseBuffer<64>(group.data(), group.size(), cstr());
        if (!type.isFunc("Templated", 2) || !type[0].isSym("CVector")) return false;
        const cvar& elements = type[1].deref();
        if (elements.t_ != cvar::Vector || elements.v_->empty()) return false;
        const cvar& inner = (*elements.v_)[0];
        return inner.isFunc("Templated", 2) && inner[0].isSym("CVector");
    } catch (const CParseError&) {
        return false;
    }
}

} // namespace vx
