// Enumerations: the plain, scoped and opaque forms after `enum`, and the discrete form after
// `discrete`; both read a braced or an indented list of enumerators.
#include "kx/KXParser_.h"

namespace vx {

// Pure lookahead: neither pos_ nor line_ changes, and a block comment that is never closed yields
// size_.
uint64_t KXParser_::pastSpaceAndComments(uint64_t offset) const noexcept {
    for (;;) {
        offset = pastSpace(offset);
        if (at(offset) != '/') return offset;
        if (at(offset + 1) == '/') {
            while (offset < size_ && at(offset) != '\n')
                ++offset;
        } else if (at(offset + 1) == '*') {
            offset += 2;
            while (offset < size_ && !(at(offset) == '*' && at(offset + 1) == '/'))
                ++offset;
            if (offset >= size_) return size_;
            offset += 2;
        } else {
            return offset;
        }
    }
}

// Reads the head, then the body, into a node of four arguments: underlying type, name, flags and
// enumerators. The flags passed in are moved into the node and the caller's set is left empty.
template <KXParser_::Mode M, bool Discrete>
cvar::cfunc KXParser_::enumDef(uint64_t terminatorIndent, FlagSet& flags, bool ownTerminator) {
    skipBlanks_();
    const uint64_t headLine = line_;
    bool classForm = false;
    if constexpr (!Discrete) {
        classForm = functionKeyword("class") || functionKeyword("struct");
        skipBlanks_();
    }
    if (peek() == '[' && at(pos_ + 1) == '[') attributeFlags(flags, attributeSeq());

    cvar underlying, enumName;
    const auto underlyingType = [&] {
        skipBlanks_();
        underlying = typeId<false>(false, true, false);
    };
    // The discrete form has a fixed head: the name, the colon and the underlying type are all
    // required.
    if constexpr (Discrete) {
        token(recordNameToken, 0);
        enumName = cvar(cvar::csym(name<false>(false)));
        skipBlanks_();
        expect(':');
        underlyingType();
        skipBlanks_();
    } else {
        // Three heads are told apart here: a colon at once is an unnamed enumeration with an
        // underlying type, a brace is an unnamed one without, and anything else must be a name,
        // with an optional type after it.
        if (accept(':')) {
            underlyingType();
        } else if (peek() != '{') {
            token(recordNameToken, 0);
            enumName = cvar(cvar::csym(name<true>(false)));
            skipBlanks_();
            if (accept(':')) underlyingType();
        }
        skipBlanks_();
        // An opaque declaration takes its own semicolon whatever ownTerminator says. Its node has
        // three arguments instead of four, and recordDeclarators uses that count to recognize a
        // definition.
        if (accept(';')) {
            if (enumName.isNull()) error("an opaque enum declaration requires a name");
            cvar::cfunc opaque(classForm ? "EnumClassDecl" : "EnumDecl", std::move(underlying),
                               std::move(enumName), cvar(std::move(flags)));
            // A moved-from set has no specified content, so it is cleared to give the caller a set
            // that is certainly empty.
            flags.clear();
            return opaque;
        }
    }

    cvar::cfunc node(Discrete    ? "Discrete"
                     : classForm ? "EnumClass"
                                 : "Enum",
                     std::move(underlying), std::move(enumName), cvar(std::move(flags)),
                     cvar(cvar::vector_t()));
    flags.clear();
    stampItem(node.args[0], headLine);
    // Enumerators are appended in place through this reference, so node.args must not grow or be
    // replaced while the body is read.
    cvar::vector_t& entries = node.args[3].asVector();
    const uint64_t blockIndent = enumBodyOpening_();
    // Indented bodies return here without reading a terminator; ownTerminator matters only after a
    // closing brace.
    if (blockIndent != 0) {
        indentedEnumerators_<M>(entries, blockIndent, terminatorIndent);
        return node;
    }
    CHashSet<cstr> seen;
    for (;;) {
        skip();
        // Tested before a name is read, which accepts both an empty body and a comma before the
        // closing brace.
        if (accept('}')) break;
        const uint64_t entryLine = line_;
        token(enumeratorToken, 0);
        cstr entryName = name<true>(false);
        skip();
        if (enumerator_<M>(entries, seen, true, terminatorIndent, std::move(entryName), entryLine)) break;
    }
    if (ownTerminator) {
        skipBlanks_();
        term<M>(terminatorIndent);
    }
    return node;
}

// A `{` after blanks, line ends and comments opens a braced body (0); otherwise a comment may end
// the head's line and the next line must be indented (its indentation).
uint64_t KXParser_::enumBodyOpening_() {
    // Looks ahead without moving. If there is no brace, pos_ is still at the end of the head,
    // where a comment on that line can be recorded and the line end is still there for indent().
    const uint64_t brace = pastSpaceAndComments(pos_);
    if (brace < size_ && at(brace) == '{') {
        skip();
        expect('{');
        return 0;
    }
    skipBlanks_();
    // One comment after the head on its line, kept as a comment token; its line end stays.
    if (peek() == '/' && (at(pos_ + 1) == '/' || at(pos_ + 1) == '*')) {
        uint64_t end = pos_ + 2;
        if (at(pos_ + 1) == '/') {
            while (end < size_ && at(end) != '\n')
                ++end;
        } else {
            while (end < size_ && !(at(end) == '*' && at(end + 1) == '/'))
                ++end;
            // An unclosed block comment runs to the end of the source.
            end = end < size_ ? end + 2 : size_;
        }
        token(commentToken, 0);
        advanceTo(end, true);
        skipBlanks_();
    }
    const uint64_t blockIndent = indent();
    // Because an indentation of zero is refused, a return value of 0 can stand for the braced form
    // alone.
    if (blockIndent == 0) error("expected '{' or an indented body");
    return blockIndent;
}

// The enumerators of an indented body, one a line, up to the first line indented less.
template <KXParser_::Mode M>
void KXParser_::indentedEnumerators_(cvar::vector_t& entries, uint64_t blockIndent,
                                     uint64_t terminatorIndent) {
    CHashSet<cstr> seen;
    for (;;) {
        uint64_t spaces = 0;
        // Steps over blank lines, including those that hold only spaces, and counts each one. It
        // stops with `spaces` set to the indentation of the next line that has content.
        for (;;) {
            while (at(pos_ + spaces) == ' ')
                ++spaces;
            if (pos_ + spaces >= size_ || at(pos_ + spaces) != '\n') break;
            ++line_;
            seek(pos_ + spaces + 1);
            spaces = 0;
        }
        // pos_ is still at the start of this line, so the shallower line that ends the body keeps
        // its indentation for whoever reads it next. Deeper lines than blockIndent are accepted as
        // enumerators.
        if (atEnd() || spaces < blockIndent) break;
        skipBlanks_();
        const uint64_t entryLine = line_;
        token(enumeratorToken, 0);
        cstr entryName = name<true>(false);
        // Only blanks are skipped, since the line end is the separator that enumerator_ has to
        // see.
        skipBlanks_();
        enumerator_<M>(entries, seen, false, terminatorIndent, std::move(entryName), entryLine);
    }
}

// One enumerator after its name; true when it ended a braced body.
template <KXParser_::Mode M>
bool KXParser_::enumerator_(cvar::vector_t& entries, CHashSet<cstr>& seen, bool braced,
                            uint64_t terminatorIndent, cstr&& entryName, uint64_t entryLine) {
    // The set gets its own copy of the name; the next line moves the original away, so this check
    // has to come first.
    if (!seen.insert(entryName).second) error("duplicate enum entry: " + entryName);
    cvar item(cvar::csym(std::move(entryName)));
    stampItem(item, entryLine);
    cvar attributes;
    if (peek() == '[' && at(pos_ + 1) == '[') {
        FlagSet set;
        attributeFlags(set, attributeSeq());
        attributes = cvar(std::move(set));
    }
    // Builds one entry: the name, its value, and a third element only if there are attributes. It
    // moves item and attributes out, so it may run once per enumerator; each case below calls it
    // once.
    const auto append = [&](cvar value) {
        cvar::vector_t element;
        element.push_back(std::move(item));
        element.push_back(std::move(value));
        if (!attributes.isNull()) element.push_back(std::move(attributes));
        entries.push_back(cvar(std::move(element)));
    };
    if (atEnd()) error("parse error");
    switch (peek()) {
    case '\n':
        step();
        ++line_;
        // A none value means that no value was written.
        append(cvar::none());
        return false;
    case ',':
        if (!braced) error("invalid separator");
        step();
        append(cvar::none());
        return false;
    case '=': {
        step();
        append(expr<false>(false, false, false, false, false, false, false));
        if (!braced) {
            // In an indented body the line end after a value is consumed and counted here;
            // anything else, such as the end of the source, is left to term.
            skipBlanks_();
            if (!atEnd() && peek() == '\n') {
                step();
                ++line_;
            } else {
                term<M>(terminatorIndent);
            }
            return false;
        }
        skip();
        // In a braced body the value ends at a brace, which closes the list, or at a comma, after
        // which the loop in enumDef goes on.
        if (accept('}')) return true;
        if (accept(',')) return false;
        error("parse error");
    }
    case '}':
        if (!braced) error("invalid closing brace");
        step();
        append(cvar::none());
        return true;
    default: error("parse error");
    }
}

// The template bodies live in this source file, so both forms are instantiated for every mode for
// use elsewhere. The two helper templates follow from these.
#define VX_ENUM_MODE(M)                                                                                      \
    template cvar::cfunc KXParser_::enumDef<KXParser_::M, false>(uint64_t, FlagSet&, bool);                  \
    template cvar::cfunc KXParser_::enumDef<KXParser_::M, true>(uint64_t, FlagSet&, bool);
VX_KX_EVERY_MODE(VX_ENUM_MODE)
#undef VX_ENUM_MODE

} // namespace vx
