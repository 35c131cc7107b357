// Look-ahead over declarator text that consumes nothing: grouped and abstract declarators,
// member-pointer prefixes and the end of a declarator-like text; and the two nested readings of a
// parenthesized list.
#include "vx/cLimits.h"

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"
#include "kx/lex/NestingGuard.h"

namespace vx {

namespace {

// Nested readings of parenthesized lists active on this thread: each reading may meet another list.
thread_local uint64_t nestedReadings = 0;

} // namespace

// Looks only at what follows the `(`. A `*`, `&`, second `(` or member-pointer prefix is enough,
// as in `(*p)` or `(C::*m)`; the rest of the group is not checked.
bool KXParser_::groupedDeclarator(bool allowName) {
    if (peek() != '(') return false;
    const uint64_t p = pastSpace(pos_ + 1);
    // A plain name counts only when the group closes right after it: `(x)` is taken, `(x + 1)` is
    // not.
    if (allowName && nameStartAt(p) && at(pastSpace(identifierEnd(p))) == ')') return true;
    const unsigned char c = at(p);
    if (c == '*' || c == '&' || c == '(') return true;
    return memberPointerEnd(p) != 0;
}

// Tests the first character cheaply, then walks to the matching `)` and refuses at the first thing
// an unnamed declarator cannot hold. `(*const)` passes, while `(*p)` fails at `p`. What follows
// the group plays no part.
bool KXParser_::abstractDeclarator() const {
    if (peek() != '(') return false;
    uint64_t p = pastSpace(pos_ + 1);
    const unsigned char first = at(p);
    if (first != '*' && first != '&' && first != '(' && memberPointerEnd(p) == 0) return false;
    uint64_t depth = 1;
    // The walk starts again just behind the opening parenthesis with depth 1, so the `)` met at
    // depth 1 is its partner.
    p = pos_ + 1;
    while (p < size_) {
        const unsigned char c = at(p);
        if (c == '(') {
            ++depth;
            ++p;
        } else if (c == ')') {
            if (depth == 1) return true;
            --depth;
            ++p;
        } else if (c == '[') {
            // Bounds are passed by counting brackets, whatever they contain, so a name in `(*[n])`
            // does not make the declarator a named one.
            uint64_t brackets = 0;
            do {
                if (at(p) == '[') ++brackets;
                if (at(p) == ']') --brackets;
                ++p;
            } while (p < size_ && brackets != 0);
            if (brackets != 0) return false;
        } else if (nameStartAt(p) || c == ':') {
            // A word is allowed as the start of a member-pointer prefix or as a cv-qualifier; any
            // other word would be a declared name.
            if (const uint64_t prefixEnd = memberPointerEnd(p)) {
                p = prefixEnd;
            } else {
                if (!wordAt_(p, "const") && !wordAt_(p, "volatile")) return false;
                p = identifierEnd(p);
            }
        } else if (isSpace(c) || c == '*' || c == '&') {
            ++p;
        } else {
            return false;
        }
    }
    return false;
}

// Returns the offset after the `*` of a prefix such as `A::B::*`, here 7 when `A` is at 0, or 0
// when there is none. A prefix takes at least three characters, so 0 cannot be a real end.
uint64_t KXParser_::memberPointerEnd(uint64_t offset) const {
    const unsigned char first = at(offset);
    if (!(isNameStart(first) || first == ':' || highNameByte(first)) || offset >= size_) return 0;
    uint64_t p = offset;
    while (p < size_) {
        const unsigned char c = at(p);
        if (c == ':' && at(p + 1) == ':') {
            const uint64_t after = pastSpace(p + 2);
            if (at(after) == '*') return after + 1;
            p += 2;
        } else if (c == '<') {
            // Template arguments are passed as one group, so a `::*` inside `A<B::*>` is not
            // mistaken for the end of the prefix.
            p = bracketGroupEnd(p);
            if (p == 0) return 0;
        } else if (nameByteAt(p) || isSpace(c)) {
            ++p;
        } else {
            return 0;
        }
    }
    return 0;
}

// Returns the offset after the matching closer, or 0 for a group that never closes. Results are
// remembered by offset, also for the groups met inside, so repeated look-aheads do not scan the
// same text again. The open groups sit in a list instead of on the call stack, so deep nesting
// costs no recursion.
uint64_t KXParser_::bracketGroupEnd(uint64_t open) const {
    if (const auto known = bracketGroupEnds.find(open); known != bracketGroupEnds.end()) return known->second;
    const auto closer = [this](uint64_t at_) { return at(at_) == '<' ? '>' : at(at_) == '(' ? ')' : ']'; };
    // The groups open around the scan, innermost last; a closer of another group is passed over.
    CVector<uint64_t> opens;
    opens.push_back(open);
    uint64_t p = open + 1;
    while (!opens.empty()) {
        if (p >= size_) {
            // Whatever is still open at the end of the text is unclosed, and each such group gets
            // its own 0.
            for (const uint64_t o : opens)
                bracketGroupEnds.insert_or_assign(o, uint64_t(0));
            return 0;
        }
        const unsigned char c = at(p);
        if (c == static_cast<unsigned char>(closer(opens.back()))) {
            // For `<(a)>` at offset 0 the inner group is recorded first, 1 to 4, and then the
            // outer one, 0 to 5.
            bracketGroupEnds.insert_or_assign(opens.back(), p + 1);
            opens.pop_back();
            ++p;
        } else if (c == '<' || c == '(' || c == '[') {
            const auto known = bracketGroupEnds.find(p);
            if (known == bracketGroupEnds.end()) {
                opens.push_back(p);
                ++p;
            } else if (known->second != 0) {
                p = known->second;
            } else {
                // A group inside is known to be unclosed, so the groups around it cannot close
                // either; jumping to the end records 0 for them.
                p = size_;
            }
        } else {
            ++p;
        }
    }
    return bracketGroupEnds.find(open)->second;
}

// Returns where the text stops at depth zero: at a line end, `;`, a brace, an unmatched closer or
// the end of the buffer. With `requireSign` it returns 0 unless something typical of a declarator
// was seen, such as `::*`, `[[`, `(*` or `(x)`.
uint64_t KXParser_::declaratorProbeEnd(bool requireSign) const {
    bool sign = !requireSign;
    uint64_t depth = 0;
    uint64_t p = pos_;
    while (p < size_) {
        const unsigned char c = at(p);
        // Closers at depth zero leave the loop here, so the decrement below runs with a depth of
        // at least one and cannot wrap.
        if (depth == 0 && (c == '\n' || c == ')' || c == ';' || c == ']' || c == '{' || c == '}')) break;
        if (c == ')' || c == ']') {
            --depth;
            ++p;
        } else if (c == '"' || c == '\'') {
            ++p;
            while (p < size_ && at(p) != c) {
                // The character after a backslash is stepped over, so an escaped quote does not
                // end the literal.
                if (at(p) == '\\') ++p;
                ++p;
            }
            ++p;
        } else if (c == '/' && at(p + 1) == '*') {
            p += 2;
            while (p < size_ && !(at(p) == '*' && at(p + 1) == '/'))
                ++p;
            p += 2;
        } else if (c == '/' && at(p + 1) == '/') {
            while (p < size_ && at(p) != '\n')
                ++p;
        } else if (c == ':' && at(p + 1) == ':') {
            uint64_t q = p + 2;
            while (isBlank(at(q)))
                ++q;
            if (at(q) == '*') sign = true;
            p += 2;
        } else if (c == '[') {
            if (at(p + 1) == '[') sign = true;
            ++depth;
            ++p;
        } else if (c == '(') {
            ++depth;
            uint64_t q = p + 1;
            while (isBlank(at(q)))
                ++q;
            const unsigned char n = at(q);
            if (n == '*' || n == '&' || n == '(' || memberPointerEnd(q) != 0) {
                sign = true;
            } else if (nameStartAt(q)) {
                uint64_t r = identifierEnd(q);
                while (isBlank(at(r)))
                    ++r;
                if (at(r) == ')') sign = true;
            }
            ++p;
        } else {
            ++p;
        }
    }
    // An unfinished literal or comment can carry `p` beyond the buffer, and callers cut text with
    // this offset.
    if (p > size_) p = size_;
    return sign ? p : 0;
}

// Decides from the first words alone: `()`, a leading type keyword or two names on one line, as in
// `(T x)`, mean parameters. `(a, b)` gives false, since a comma follows the first name.
bool KXParser_::parameterListStart(uint64_t open) const {
    const uint64_t first = pastSpace(open + 1);
    if (at(first) == ')') return true;
    for (const char* word :
         {"const", "volatile", "unsigned", "signed", "struct", "class", "enum", "typename"})
        if (wordAt_(first, word)) return true;
    // Two names in a row (`T x`) begin no value, unless the first is an operator's word.
    if (!nameStartAt(first)) return false;
    for (const char* word : {"new", "delete", "sizeof", "alignof", "noexcept", "throw", "co_await", "typeid",
                             "decltype", "requires"})
        if (wordAt_(first, word)) return false;
    uint64_t next = identifierEnd(first);
    while (isBlank(at(next)))
        ++next;
    return next > identifierEnd(first) && nameStartAt(next);
}

// Reads the same text twice, once per entry mode, and returns both results in one node, with None
// for a reading that fails to parse. The position of this parser does not move.
cvar KXParser_::parenthesizedDeclarations() {
    // Each list is read once per offset of this parse; a list inside a nested reading is that
    // reading's own, so the nesting of readings is bounded instead.
    if (const auto known = parenReadings.find(pos_); known != parenReadings.end()) return known->second;
    static constexpr detail::NestingLimit readingLimit{
        cMaxDeclaratorDepth, [] { return cstr("declarator nesting limit exceeded"); }};
    // Each reading runs in a fresh parser whose members start anew, so the nesting is counted per
    // thread instead of in the parser.
    const detail::NestingGuard reading(*this, nestedReadings, readingLimit);

    const uint64_t end = declaratorProbeEnd(false);
    const cstr list = text(pos_, end ? end : pos_);
    const CVector<uint32_t> lines = detail::nestedLines(list, line_);
    const auto read = [&]<uint8_t EntryMode>() -> cvar {
        try {
            detail::CppTokenContext context(list, text_, pos_, 0);
            KXParser_ nested;
            nested.fileId = fileId;
            nested.lineComments = lineComments;
            cvar result = nested.parseBuffer<EntryMode>(list.data(), list.size(), cstr());
            // The nested parser saw only the cut-out text; the table built from `line_` brings its
            // lines back to those of the outer text.
            remapLines_(result, lines);
            return result;
        } catch (const CParseError&) {
            // Only a parse error turns into None; other exceptions leave the function, and then
            // nothing is remembered for this offset.
            return cvar::none();
        }
    };
    cvar node(
        cvar::cfunc("ParenDeclarations", read.template operator()<16>(), read.template operator()<32>()));
    parenReadings.insert_or_assign(uint64_t(pos_), node);
    return node;
}

} // namespace vx
