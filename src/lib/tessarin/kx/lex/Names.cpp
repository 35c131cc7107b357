// Names, keywords and terminators: the small readers that every declaration, statement and
// expression layer calls.
#include "kx/KXParser_.h"

#include <string_view>

namespace vx {

namespace {

// The keywords and alternative tokens of C++20, `operator` excepted.
// clang-format off
constexpr const char* keywordList[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
    "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try",
    "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "xor_eq"
};
// clang-format on
static_assert(std::size(keywordList) == 91);

// The qualifiers count as fundamental words too, so a combined name that begins with `const` or
// `volatile` passes fundamentalName.
constexpr const char* fundamentalList[] = {
    "signed", "unsigned", "short",    "long",     "int",      "char",     "double",
    "float",  "bool",     "void",     "wchar_t",  "char8_t",  "char16_t", "char32_t",
    "auto",   "const",    "volatile", "__int128", "_Complex",
};

// A set built once per process; a failed build is tried again at the next call.
template <size_t L> const CHashSet<cstr>& wordSet(const char* const (&words)[L]) {
    // There is one set per array length, not per array: two lists of equal length would share the
    // set of whichever was used first. The lists here have 91 and 19 words, and a new list must
    // keep its length distinct.
    static const CHashSet<cstr> set = [&] {
        try {
            CHashSet<cstr> s;
            for (const char* w : words)
                s.insert(cstr(w));
            return s;
        } catch (...) {
            translateCurrentException();
        }
    }();
    return set;
}

// Scope kinds whose `term` is the nested form: the statement body of a nested block.
constexpr bool nestedTerm[] = {false, false, false, false, false, false, false,
                               false, false, true,  true,  false, false};

// The size test comes first because the subtraction would wrap around for a string shorter than
// the tail.
bool endsWith(const cstr& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

} // namespace

bool KXParser_::fundamentalName(const cstr& name) {
    // A combined name ("long long") is tested by its first word.
    const size_t space = name.find(' ');
    // For "long long" only "long" is looked up; a name without a blank is looked up whole.
    return wordSet(fundamentalList).count(space == cstr::npos ? name : cstr(name.substr(0, space))) != 0;
}

// Reads the end of a statement or declaration: blanks, then one ';' or one newline. The nested
// form at indent 0 needs no terminator and returns without moving. End of input is not a
// terminator and leads to the error.
template <KXParser_::Mode M> void KXParser_::term(uint64_t indent) {
    constexpr bool nested = nestedTerm[M];
    if (nested && indent == 0) return;
    while (isBlank(peek()))
        ++pos_;
    if (!atEnd()) {
        const unsigned char c = peek();
        if (c == ';') {
            ++pos_;
            return;
        }
        if (c == '\n') {
            ++pos_;
            // The newline is consumed here, so the line count has to advance with it or later
            // positions would be a line short.
            ++line_;
            return;
        }
        // The brace is accepted as an end but left unread, so that the caller can still see it and
        // close its body. With an indent, or in the nested form, it is an error.
        if (c == '}' && indent == 0 && !nested) return;
    }
    error("expected terminator");
}
// The template is defined in this source file, so each mode that other files call needs its
// instantiation here; a mode left out fails at link time.
template void KXParser_::term<KXParser_::NamespaceScope>(uint64_t);
template void KXParser_::term<KXParser_::HostStruct>(uint64_t);
template void KXParser_::term<KXParser_::GpuStruct>(uint64_t);
template void KXParser_::term<KXParser_::HybridStruct>(uint64_t);
template void KXParser_::term<KXParser_::HostClass>(uint64_t);
template void KXParser_::term<KXParser_::GpuClass>(uint64_t);
template void KXParser_::term<KXParser_::HybridClass>(uint64_t);
template void KXParser_::term<KXParser_::HostFunction>(uint64_t);
template void KXParser_::term<KXParser_::GpuFunction>(uint64_t);
template void KXParser_::term<KXParser_::HostBlock>(uint64_t);
template void KXParser_::term<KXParser_::GpuBlock>(uint64_t);
template void KXParser_::term<KXParser_::HostSwitch>(uint64_t);
template void KXParser_::term<KXParser_::GpuSwitch>(uint64_t);

// Continues a name whose first bytes, from `start` to pos_, are already in the token. The
// unqualified form adds name bytes only. The qualified form also joins parts across "::" and "~"
// and drops the space between them: `a :: b` yields "a::b", while the token spans the whole text.
template <bool Qualified> cstr KXParser_::name(uint64_t start, bool stopAtFundamental) {
    cstr result = textSince(start);
    if constexpr (!Qualified) {
        (void)stopAtFundamental;
        while (nameByteAt(pos_)) {
            result += char(peek());
            extendToken(1);
        }
    } else {
        // Blanks and newlines after "::" or "~" join the token but not the name.
        auto takeSpace = [this] {
            while (isBlank(peek()) || peek() == '\n') {
                // The byte is tested before extendToken moves pos_ past it; afterwards peek()
                // would show the next one.
                const bool newline = peek() == '\n';
                extendToken(1);
                if (newline) ++line_;
            }
        };
        // `operator` is never a qualifier: a `::` after it starts a conversion type (`operator ::T`).
        auto operatorWord = [&result] { return result == "operator" || endsWith(result, "::operator"); };
        // Nor is any other keyword: across blanks the `::` starts what follows it (`new ::T`,
        // `const ::T`, `typename ::T`, `return ::f()`).
        auto keywordWord = [this, &result] { return !kvonMode && wordSet(keywordList).count(result) != 0; };
        for (;;) {
            const unsigned char c = peek();
            if (nameByteAt(pos_)) {
                result += char(c);
                extendToken(1);
            } else if (c == ':' && at(pos_ + 1) == ':') {
                if (operatorWord()) break;
                // Leaves the "::" unread, so that after a type word such as `int` it can begin a
                // separate, globally qualified name.
                if (stopAtFundamental && fundamentalName(result)) return result;
                result += "::";
                extendToken(2);
                takeSpace();
            } else if (c == '~' && endsWith(result, "::")) {
                // A '~' joins only directly after "::", as in `A::~A`; anywhere else it ends the
                // name and is left to the caller.
                result += '~';
                extendToken(1);
                takeSpace();
            } else if (isBlank(c) || c == '\n') {
                if (stopAtFundamental && fundamentalName(result)) return result;
                if (operatorWord() || keywordWord()) break;
                // Looks ahead with a separate offset, so that space is taken only when "::"
                // follows. For `foo bar` the loop ends with pos_ right after `foo`, and the blank
                // stays outside the token. In line mode a newline ends the search.
                uint64_t p = pos_;
                while (isBlank(at(p)) || (!lineMode && at(p) == '\n'))
                    ++p;
                if (at(p) != ':' || at(p + 1) != ':') break;
                extendOver(p);
            } else {
                break;
            }
        }
    }
    // Operator symbols are mostly not name bytes, so the loops above stop right after the word
    // `operator`, and finishOperator takes over from there. Both forms of the template reach this
    // test.
    if (result == "operator" || endsWith(result, "::operator")) finishOperator(result);
    return result;
}

// Reads a name from its first byte: a name start or, in the qualified form, a leading "::". That
// start is put into the token, the overload above reads the rest, and the result is checked
// against the keywords.
template <bool Qualified> cstr KXParser_::name(bool allowThis) {
    const uint64_t start = pos_;
    if (nameStartAt(pos_))
        extendToken(1);
    else if (Qualified && peek() == ':' && at(pos_ + 1) == ':')
        extendToken(2);
    else
        error("expected name");
    cstr result = name<Qualified>(start, false);
    // The exemption covers the bare word only: `this::x` is still checked and fails on its part
    // `this`.
    if (!(allowThis && result == "this")) checkName(result);
    return result;
}

template cstr KXParser_::name<false>(uint64_t, bool);
template cstr KXParser_::name<true>(uint64_t, bool);
template cstr KXParser_::name<false>(bool);
template cstr KXParser_::name<true>(bool);

// Tests each part between "::" separately, so `a::class` fails on `class`. A leading "::" gives an
// empty part, which is skipped. KVON names are exempt.
void KXParser_::checkName(const cstr& name) const {
    if (kvonMode) return;
    const CHashSet<cstr>& keywords = wordSet(keywordList);
    for (const cstr& part : cSplit(name, "::"))
        if (!part.empty() && keywords.count(part)) error("a C++ keyword cannot be used as a name: " + part);
}

// Counts the blanks at the start of the line that holds `offset`, wherever in the line it points.
// In "a\n  b", offset 4 goes back to line start 2 and the result is 2. An offset past the end is
// treated as the end.
uint64_t KXParser_::lineIndent(uint64_t offset) const noexcept {
    if (offset > size_) offset = size_;
    uint64_t start = offset;
    while (start > 0 && at(start - 1) != '\n')
        --start;
    if (start >= size_) return 0;
    uint64_t end = start;
    while (end < size_ && isBlank(at(end)))
        ++end;
    return end - start;
}

// Tells whether a member access or qualification follows, across blanks and newlines, without
// moving pos_. A '.' counts only if a name follows it and a second '.' does not, so ".." and "..."
// are refused; "::" and "->" count by themselves.
bool KXParser_::memberAhead(uint64_t offset) const noexcept {
    const uint64_t p = pastSpace(offset);
    if (p >= size_) return false;
    const unsigned char c = at(p);
    if (c == '.') {
        if (at(p + 1) == '.') return false;
        return nameStartAt(pastSpace(p + 1));
    }
    return (c == ':' && at(p + 1) == ':') || (c == '-' && at(p + 1) == '>');
}

// Only looks: line_ is not advanced for the newlines passed over, so a caller that moves to the
// result has to account for them.
uint64_t KXParser_::pastSpace(uint64_t offset) const noexcept {
    while (offset < size_ && (isBlank(at(offset)) || at(offset) == '\n'))
        ++offset;
    return offset;
}

// Returns `offset` itself when no identifier starts there, so an equal result means "none".
// Outside KVON mode a digit is accepted only after the first byte.
uint64_t KXParser_::identifierEnd(uint64_t offset) const noexcept {
    if (kvonMode) return detail::scanIdentifier(*this, offset).first;
    uint64_t end = offset;
    while (end < size_ && (nameStartAt(end) || (end > offset && detail::asciiIsDigit(at(end)))))
        ++end;
    return end;
}

} // namespace vx
