// New expressions and the delete operators. A parenthesized group after `new` is read twice by a
// nested parser, as an allocation type and as placement arguments; the text around it decides which
// reading stands, and two groups that both read give a NewOrPlacement node with both readings.
#include <vx/cLimits.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"
#include "kx/lex/NestingGuard.h"

namespace vx {

namespace {

// Groups being read on this thread, nested inside one another, and whether one of them hit the
// limit: that failure ends every open reading instead of counting as a reading that does not parse.
thread_local uint64_t openGroups = 0;
thread_local bool groupsExceeded = false;

// Appended piece by piece, as the parser's limit messages (GCC 12 warns falsely on "literal" + number).
cstr allocationDepthMessage() {
    cstr text("allocation nesting limit exceeded (");
    text += std::to_string(cMaxAllocationGroupDepth);
    text += ")";
    return text;
}

// A newline is not a blank here, so a "(" or "{" on the next line is taken neither as a second
// group nor as an initializer.
bool lineBlank(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r';
}

bool alphanumeric(unsigned char c) noexcept {
    return detail::asciiIsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The flags come by value because two readings of one expression are built from the same set.
cvar newNode(cvar type, cvar placement, cvar initializer, KXParser_::FlagSet flags) {
    return cvar(cvar::cfunc("New", std::move(type), std::move(placement), std::move(initializer),
                            cvar(std::move(flags))));
}

// False as well for a group that did not read as arguments, where the value is none instead of a
// vector.
bool nonEmptyArguments(const cvar& arguments) {
    return arguments.deref().isVector() && !arguments.deref().asVector().empty();
}

} // namespace

// Entered after the word `new`. A leading group is held in both readings until the text behind it
// settles which one counts: a second group, a type name, or neither. Without a group the type is
// read directly.
template <bool Gpu> cvar KXParser_::newExpr(bool global) {
    const auto skipSpaces = [&] {
        while (lineBlank(peek()))
            step();
    };
    skip();
    FlagSet flags;
    if (global) flags.insert(cvar(cvar::csym("global")));
    cvar placement = cvar::none();
    if (peek() == '(') {
        cvar first = newParens();
        const cvar& firstType = first.asFunction().args[0];
        const cvar& firstArguments = first.asFunction().args[1];
        skipSpaces();
        if (peek() == '(') {
            cvar second = newParens();
            const cvar& secondType = second.asFunction().args[0];
            const cvar& secondArguments = second.asFunction().args[1];
            cvar initializer = newInitializer<Gpu>();
            flags.insert(cvar(cvar::csym("parenthesized")));
            cvar typeReading, placementReading;
            // As a type, the first group leaves the second to be the initializer, so nothing more
            // may follow: `new (A)(b)` can read this way, `new (A)(b){}` cannot.
            if (!firstType.isNone() && !secondArguments.isNone() && initializer.isNone())
                typeReading = newNode(firstType, cvar::none(), secondArguments, flags);
            // As placement, the first group needs at least one argument and the second must be a
            // type. This reading comes second because it moves the initializer that the test above
            // still inspects.
            if (nonEmptyArguments(firstArguments) && !secondType.isNone())
                placementReading = newNode(secondType, firstArguments, std::move(initializer), flags);
            if (!typeReading.isNull() && !placementReading.isNull())
                return cvar(cvar::cfunc("NewOrPlacement", firstType, std::move(typeReading),
                                        std::move(placementReading)));
            if (!typeReading.isNull()) return typeReading;
            if (!placementReading.isNull()) return placementReading;
            error("invalid parenthesized allocation");
        }
        // A type name on the same line makes the group placement arguments, as in `new (p) T`;
        // otherwise the group was itself the type, as in `new (T){1}`.
        if (nameStartAt(pos_) || (peek() == ':' && at(pos_ + 1) == ':')) {
            if (!nonEmptyArguments(firstArguments)) error("expected placement arguments");
            placement = firstArguments;
        } else {
            if (firstType.isNone()) error("expected an allocation type");
            flags.insert(cvar(cvar::csym("parenthesized")));
            return newNode(firstType, cvar::none(), newInitializer<Gpu>(), flags);
        }
    }
    cvar type = typeId<Gpu>(true, true, true);
    if (!typeCandidate(type)) error("expected an allocation type");
    skipSpaces();
    if (memberPointerEnd(pos_) != 0 || peek() == '*' || peek() == '&') {
        cstr declared;
        type = declarator(std::move(type), declared, true, false, nullptr, nullptr, nullptr);
        if (!declared.empty()) error("an allocation type cannot declare a name");
    } else {
        type = arraySuffixedType(type);
    }
    cvar initializer = newInitializer<Gpu>();
    return newNode(std::move(type), std::move(placement), std::move(initializer), flags);
}
template cvar KXParser_::newExpr<false>(bool);
template cvar KXParser_::newExpr<true>(bool);

// Starts on the "(" and returns NewParens(type, arguments), where a reading that failed is none;
// both failing is an error. The outer position moves only after both readings are done.
cvar KXParser_::newParens() {
    const uint64_t start = pos_;
    // The matching ")": brackets balanced, blanks, comments and quoted literals passed over.
    CVector<char> closers;
    uint64_t p = start;
    for (;;) {
        if (p >= size_) error("unterminated allocation parentheses");
        const uint64_t after = literalSpaceEnd(p);
        if (after > p) {
            p = after;
            continue;
        }
        const unsigned char c = at(p);
        // In `1'000` the quote separates digits; taken as the start of a literal it could hide the
        // closing parenthesis.
        const bool separator = c == '\'' && p > start && alphanumeric(at(p - 1)) && alphanumeric(at(p + 1));
        if (!separator) {
            const QuotedScan literal = quotedToken(p);
            if (literal.end != 0) {
                p = literal.end;
                continue;
            }
        }
        if (c == '(') {
            closers.push_back(')');
        } else if (c == '[') {
            closers.push_back(']');
        } else if (c == '{') {
            closers.push_back('}');
        } else if (!closers.empty() && c == static_cast<unsigned char>(closers.back())) {
            closers.pop_back();
            if (closers.empty()) break;
        }
        ++p;
    }
    const uint64_t end = p + 1;
    const cstr group = text(start, end);
    const CVector<uint32_t> lines = detail::nestedLines(group, line_);

    // Each group is read twice, and so is a group inside it: the innermost of three nested groups
    // may be read 2 * 2 * 2 = 8 times. The guard must precede the readings, since the handler
    // below relies on openGroups counting this group.
    const detail::NestingGuard open(*this, openGroups, {cMaxAllocationGroupDepth, allocationDepthMessage},
                                    &groupsExceeded);
    cvar typeReading = cvar::none(), argumentReading = cvar::none();
    CVector<Token> taken;
    {
        detail::CppTokenContext context(group, text_, start, 0);
        KXParser_ nested;
        nested.fileId = fileId;
        nested.lineComments = lineComments;
        const auto read = [&]<uint8_t EntryMode>() -> cvar {
            try {
                cvar reading = nested.parseBuffer<EntryMode>(group.data(), group.size(), cstr());
                remapLines_(reading, lines);
                return reading;
            } catch (const CParseError&) {
                if (!groupsExceeded) return cvar::none();
                // The limit fails the outermost group at its own line.
                if (openGroups == 1) error(allocationDepthMessage());
                // An inner group passes the limit failure outward, so that no enclosing group
                // mistakes it for a reading that merely failed.
                throw;
            }
        };
        typeReading = read.template operator()<64>();
        // Copied before the same nested parser is used again. When both readings succeed, the
        // tokens of the type reading are kept.
        if (!typeReading.isNone()) taken = nested.tokens_;
        argumentReading = read.template operator()<32>();
        if (typeReading.isNone() && !argumentReading.isNone()) taken = nested.tokens_;
    }
    if (typeReading.isNone() && argumentReading.isNone())
        error("expected an allocation type or placement arguments");
    for (Token t : taken) {
        // The low byte of a token word is its kind and the bits above hold its offset. Offset 2 in
        // a group that starts at 10 becomes 12, with the kind unchanged.
        t.word += uint32_t(start << 8);
        tokens_.push_back(t);
    }
    seek(end);
    line_ = lines.back();
    return cvar(cvar::cfunc("NewParens", std::move(typeReading), std::move(argumentReading)));
}

// Gives an argument list for "(", an Initializer node for "{", and none when neither follows;
// newExpr uses that none to accept a second group as the initializer.
template <bool Gpu> cvar KXParser_::newInitializer() {
    while (lineBlank(peek()))
        step();
    if (accept('(')) return cvar(funcArgs());
    if (!accept('{')) return cvar::none();
    skip();
    cvar::vector_t elements;
    if (!accept('}')) {
        for (;;) {
            cvar element = designatedInitializer<Gpu>();
            if (element.isNone()) {
                saveStates();
                element = expr<Gpu>(false, false, false, false, false, false, false);
                restoreStates();
            }
            elements.push_back(std::move(element));
            skip();
            if (accept('}')) break;
            expect(',');
            skip();
            // A trailing comma adds no element: `{1, 2,}` and `{1, 2}` both hold two.
            if (accept('}')) break;
        }
    }
    checkInitializer(elements);
    return cvar(cvar::cfunc("Initializer", cvar(std::move(elements))));
}
template cvar KXParser_::newInitializer<false>();
template cvar KXParser_::newInitializer<true>();

cvar KXParser_::deleteOperator(bool global) {
    while (lineBlank(peek()))
        step();
    bool array = false;
    if (accept('[')) {
        while (lineBlank(peek()))
            step();
        expect(']');
        array = true;
    }
    // Relies on four adjacent codes in the order plain, array, global, global array; `::delete[]`
    // adds 1 + 2 = 3.
    const uint16_t code = uint16_t(OperatorCode::Delete + (array ? 1 : 0) + (global ? 2 : 0));
    return OperatorDescriptor{cvar::None, OperatorDescriptor::Prefix, code, 0}.value();
}

} // namespace vx
