// Declarators: pointer, reference and member-pointer prefixes, the pack ellipsis, the declared name or
// a grouped inner declarator, and array and function suffixes, assembled outside-in around one place.
#include "vx/cLimits.h"
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"
#include "kx/lex/NestingGuard.h"

namespace vx {

namespace {

// Bounds the active `countedDeclarator` calls. Modifiers read in a loop add no call, so
// `declaratorLevel` counts them separately.
constexpr detail::NestingLimit declaratorLimit{cMaxDeclaratorDepth,
                                               [] { return cstr("declarator nesting limit exceeded"); }};

// The level count of the declarators around one, given back when it ends.
struct DeclaratorLevels {
    uint64_t& levels;
    // The count on entry, which the destructor writes back even when an error unwinds. It is not
    // zero for a declarator inside another one's parameter list, so inner levels add to those
    // around them.
    const uint64_t around;
    explicit DeclaratorLevels(uint64_t& l) : levels(l), around(l) {}
    ~DeclaratorLevels() { levels = around; }
};

} // namespace

// Compares the whole identifier: `constant` does not match `const`, because the lengths 8 and 5
// differ.
bool KXParser_::wordAt_(uint64_t offset, const char* word) const noexcept {
    const uint64_t end = identifierEnd(offset);
    const uint64_t n = std::char_traits<char>::length(word);
    if (end - offset != n) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (at(offset + i) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// Stops at a line end, which may finish the declaration, so `line_` needs no update here.
void KXParser_::skipBlanks_() noexcept {
    while (isBlank(peek()))
        ++pos_;
}

// `end` must come from `memberPointerEnd` for the current position, since the search relies on a
// `::` before the `*`. The class text goes through a nested expression parse, and its lines are
// then mapped back to this text.
cvar KXParser_::memberPointerClass_(uint64_t end) {
    // The class runs to the last "::" before the '*'.
    uint64_t colons = end - 1;
    // For `A::B::*` from 0 to 7 the walk goes from 6 down to 5, the second colon of the last pair,
    // so the class is the first four characters, `A::B`.
    while (colons > pos_ && !(at(colons - 1) == ':' && at(colons) == ':'))
        --colons;
    const uint64_t classEnd = colons - 1;
    const cstr classText = text(pos_, classEnd);
    const CVector<uint32_t> lines = detail::nestedLines(classText, line_);
    cvar tree;
    {
        detail::CppTokenContext context(classText, text_, pos_, 0);
        KXParser nested;
        nested.setFileId(fileId);
        nested.setLineComments(lineComments);
        tree = nested.parseExpr(classText);
    }
    remapLines_(tree, lines);
    stampNode(tree, line_);
    addToken(typeWordToken, pos_, end);
    // The nested parse did not move this parser, so the prefix is passed here in one step.
    advanceTo(end, false);
    return tree;
}

// Called once per pointer, reference, member pointer and array bound. Each wraps the type in one
// more node, so `****p` grows a deep tree without any recursion while reading. The 128th level is
// accepted and the next one is an error.
void KXParser_::declaratorLevel() {
    if (declaratorLevels >= cMaxDeclaratorDepth) error("declarator nesting limit exceeded");
    ++declaratorLevels;
}

// Gives the levels back once the whole declarator is read. Grouped inner declarators call
// `countedDeclarator` directly, so their levels stay in the total of the declarator around them.
cvar KXParser_::declarator(cvar type, cstr& name, bool abstractAllowed, bool nested, cvar* templateArgs,
                           cvar* attributes, cvar* scope) {
    const DeclaratorLevels levels(declaratorLevels);
    return countedDeclarator(std::move(type), name, abstractAllowed, nested, templateArgs, attributes, scope);
}

cvar KXParser_::countedDeclarator(cvar type, cstr& name, bool abstractAllowed, bool nested,
                                  cvar* templateArgs, cvar* attributes, cvar* scope) {
    const detail::NestingGuard depth(*this, declaratorDepth, declaratorLimit);
    skipBlanks_();

    cvar chain = pointerChain();

    bool pack = false;
    if (peek() == '.' && at(pos_ + 1) == '.' && at(pos_ + 2) == '.') {
        token(operatorToken, 3);
        pack = true;
        skipBlanks_();
    }

    cvar inner = cvar::none();
    bool grouped = false;
    // Where an unnamed declarator is allowed, `(x)` is not taken as a name in parentheses, because
    // it could as well be a parameter list.
    if (groupedDeclarator(!abstractAllowed)) {
        // No line end ends a declaration inside the parentheses: the look-ahead passed them too.
        advanceTo(pastSpace(pos_ + 1), false);
        // None as the type leaves the innermost place open for the suffixes and prefixes outside
        // the parentheses. The name, template arguments, attributes and scope found inside go
        // straight to the caller's variables.
        inner = countedDeclarator(cvar::none(), name, abstractAllowed, true, templateArgs, attributes, scope);
        advanceTo(pastSpace(pos_), false);
        expect(')');
        grouped = true;
    } else if (nameStartAt(pos_) || (peek() == ':' && at(pos_ + 1) == ':')) {
        declaratorName(name, templateArgs, attributes, scope);
    } else if (!abstractAllowed && name.empty()) {
        error("expected declarator name");
    }

    // A `(` is read as parameters only inside or after a group; for a plain `f(int)` it is left to
    // the caller.
    cvar result = declaratorSuffix(std::move(inner), grouped || nested);
    // The order of the fills gives the precedence. `int *p[3]` has the suffix outermost and
    // becomes an array of pointers. In `int (*p)[3]` the group already holds the pointer, the
    // suffix fills its place, and `int` goes in last: a pointer to an array.
    result = fillDeclarator(std::move(result), chain);
    result = fillDeclarator(std::move(result), type);
    if (pack) result = cvar(cvar::cfunc("Expand", std::move(result)));
    return result;
}

// Each modifier wraps those before it, so the one nearest the name is outermost and the open place
// for the type stays innermost. Returns None when there is no modifier.
cvar KXParser_::pointerChain() {
    cvar chain = cvar::none();
    for (;;) {
        if (peek() == '*' || peek() == '&') {
            declaratorLevel();
            cstr modifier(1, char(peek()));
            token(typeWordToken, 1);
            if (modifier[0] == '&' && peek() == '&') {
                // The first `&` was consumed with its token; stepping over the second makes `&&`
                // one modifier and one level.
                ++pos_;
                modifier = "&&";
            }
            chain = cvar(cvar::cfunc("Type", std::move(chain), cvar(int64_t(0)), cvar(std::move(modifier))));
        } else if (const uint64_t end = memberPointerEnd(pos_)) {
            declaratorLevel();
            cvar cls = memberPointerClass_(end);
            // The class is the first argument and the chain the second, unlike the other nodes;
            // `declaratorPlace` depends on this.
            chain = cvar(cvar::cfunc("MemberPointer", std::move(cls), std::move(chain)));
        } else {
            break;
        }
        // Space after a modifier is accepted only before a qualifier: `* const p` passes, `* p` is
        // an error.
        if (isSpace(peek())) {
            uint64_t p = pos_;
            while (isBlank(at(p)))
                ++p;
            if (!wordAt_(p, "const") && !wordAt_(p, "volatile") && !wordAt_(p, "__restrict") &&
                !wordAt_(p, "__restrict__"))
                error("space after pointer or reference modifier");
        }
        skipBlanks_();
        // A set, so a repeated qualifier counts once.
        cvar::set_t qualifiers;
        for (;;) {
            if (acceptKeyword(keywordToken, "const"))
                qualifiers.insert(cvar(cvar::csym("const")));
            else if (acceptKeyword(keywordToken, "volatile"))
                qualifiers.insert(cvar(cvar::csym("volatile")));
            // The GNU spellings of C's restrict qualifier.
            else if (acceptKeyword(keywordToken, "__restrict") || acceptKeyword(keywordToken, "__restrict__"))
                qualifiers.insert(cvar(cvar::csym("__restrict")));
            else
                break;
            skipBlanks_();
        }
        if (!qualifiers.empty())
            chain = cvar(cvar::cfunc("Qualified", std::move(chain), cvar(std::move(qualifiers))));
        if (peek() == '[' && at(pos_ + 1) == '[')
            chain = cvar(cvar::cfunc("AttributedType", std::move(chain), cvar(attributeSeq())));
        if (cvar::vector_t gnu; gnuAttributes(gnu))
            chain = cvar(cvar::cfunc("AttributedType", std::move(chain), cvar(std::move(gnu))));
    }
    return chain;
}

void KXParser_::declaratorName(cstr& name, cvar* templateArgs, cvar* attributes, cvar* scope) {
    if (!name.empty()) error("multiple declarator names");
    token(declaredNameToken, 0);
    // The parameter `name` hides the member of the same name, hence `this->`.
    name = this->name<true>(false);
    // With neither output given, a `<` after the name is left unread for the caller.
    if (templateArgs || scope) {
        while (peek() == '<') {
            // Whether the arguments belong to a qualifier or to the declared name shows only
            // afterwards. In `A<int>::B<char>::f` each `::` moves the part before it into `scope`,
            // which ends as the two templated parts, and `f` stays as the name.
            cvar arguments(templateArguments());
            skipBlanks_();
            if (peek() == ':' && at(pos_ + 1) == ':') {
                if (!scope) error("qualified declarator not allowed here");
                token(operatorToken, 2);
                cvar component(cvar::cfunc("Templated", cvar::csym(name), std::move(arguments)));
                if (scope->isNull())
                    *scope = std::move(component);
                else
                    *scope = cvar(cvar::cfunc("Scope", std::move(*scope), std::move(component)));
                skipBlanks_();
                acceptKeyword(keywordToken, "template");
                skipBlanks_();
                token(declaredNameToken, 0);
                name = this->name<true>(false);
                continue;
            }
            if (!templateArgs) error("template arguments require a template declaration");
            *templateArgs = std::move(arguments);
            break;
        }
    }
    skipBlanks_();
    if (attributes && peek() == '[' && at(pos_ + 1) == '[') {
        // None means no attributes so far; the list is created on first use, and later groups are
        // appended in the order written.
        if (attributes->isNone()) *attributes = cvar(cvar::vector_t());
        for (cvar& a : attributeSeq())
            attributes->asVector().push_back(std::move(a));
    }
    // GNU groups after the name belong to the declaration, as the attributes before them.
    if (cvar::vector_t gnu; attributes && gnuAttributes(gnu, true)) {
        if (attributes->isNone()) *attributes = cvar(cvar::vector_t());
        for (cvar& a : gnu)
            attributes->asVector().push_back(std::move(a));
    }
}

// Reads a type and then an unnamed declarator, with function suffixes allowed. The declarator
// reader still accepts a name, so it is caught and refused here.
cvar KXParser_::trailingReturnType() {
    cvar returned = typeId<false>(true, true, false);
    cstr declared;
    returned = declarator(std::move(returned), declared, true, true, nullptr, nullptr, nullptr);
    if (!declared.empty()) error("a trailing return cannot declare a name");
    return returned;
}

// Reads array bounds only, as parameter lists are switched off. For `int`, `[2][3]` becomes an
// array of 2 whose element is an array of 3 `int`.
cvar KXParser_::arraySuffixedType(const cvar& type) {
    const DeclaratorLevels levels(declaratorLevels);
    return fillDeclarator(declaratorSuffix(cvar::none(), false), type);
}

// Appends suffixes left to right, each inside the one before, and returns the value with its
// innermost place still open for the type.
cvar KXParser_::declaratorSuffix(cvar inner, bool allowFunction) {
    cvar value = std::move(inner);
    // Each suffix takes the innermost place and leaves its own for the next.
    cvar* place = &declaratorPlace(value);
    const auto fill = [&](cvar&& suffix) {
        *place = std::move(suffix);
        place = &place->deref().asFunction().args[0];
    };
    bool parameters = false;
    for (;;) {
        skipBlanks_();
        // Two brackets begin attributes, so this test has to come before a single `[` is accepted
        // as a bound.
        if (peek() == '[' && at(pos_ + 1) == '[') return value;
        if (parameters && peek() == '(') return value;
        if (accept('[')) {
            declaratorLevel();
            skipBlanks_();
            // An empty `[]` keeps None as its bound.
            cvar bound = cvar::none();
            if (!accept(']')) {
                // A bound is a value: in type mode `size_t(n) + 1` would end at the call.
                bound = expr<false>(false, false, false, false, false, false, false);
                skipBlanks_();
                expect(']');
            }
            fill(cvar(cvar::cfunc("ArrayType", cvar::none(), std::move(bound))));
            skipBlanks_();
            if (peek() == '[' && at(pos_ + 1) == '[')
                value = cvar(cvar::cfunc("AttributedType", std::move(value), cvar(attributeSeq())));
            continue;
        }
        // One function suffix ends the run; the parameter lists nest as declarator calls.
        if (allowFunction && accept('(')) {
            cvar list(funcParams<NamespaceScope>());
            cvar::set_t qualifiers;
            cvar::vector_t gnu;
            // The parts after the parameter list may come in any order; the loop ends at the first
            // text that is none of them.
            for (;;) {
                skipBlanks_();
                // As in a function head, a GNU group may stand on a later line.
                if (const uint64_t p = pastSpace(pos_);
                    p != pos_ && (gnuAttributeEnd(p) != 0 || asmLabelEnd(p) != 0))
                    advanceTo(p, false);
                if (gnuAttributes(gnu, true)) continue;
                if (acceptKeyword(keywordToken, "const")) {
                    qualifiers.insert(cvar(cvar::csym("const")));
                } else if (acceptKeyword(keywordToken, "volatile")) {
                    qualifiers.insert(cvar(cvar::csym("volatile")));
                } else if (peek() == '&') {
                    ++pos_;
                    // One `&` is already consumed, so a second one accepted here makes it `&&`.
                    qualifiers.insert(cvar(cvar::csym(accept('&') ? "&&" : "&")));
                } else if (noexceptKeyword()) {
                    skipBlanks_();
                    if (accept('(')) {
                        cvar condition = expr<false>(false, false, false, false, false, false, false);
                        qualifiers.insert(cvar(cvar::cfunc("noexcept", std::move(condition))));
                        skipBlanks_();
                        expect(')');
                    } else {
                        qualifiers.insert(cvar(cvar::csym("noexcept")));
                    }
                } else if (peek() == '-' && at(pos_ + 1) == '>') {
                    token(operatorToken, 2);
                    skipBlanks_();
                    qualifiers.insert(cvar(cvar::cfunc("TrailingReturn", trailingReturnType())));
                } else if (peek() == '[' && at(pos_ + 1) == '[') {
                    qualifiers.insert(cvar(cvar::cfunc("TypeAttributes", cvar(attributeSeq()))));
                } else {
                    break;
                }
            }
            // GNU groups may stand between the qualifiers; they are collected over the whole loop
            // and stored as one entry, and only when there are some.
            if (!gnu.empty()) qualifiers.insert(cvar(cvar::cfunc("Attributes", cvar(std::move(gnu)))));
            fill(cvar(
                cvar::cfunc("FunctionType", cvar::none(), std::move(list), cvar(std::move(qualifiers)))));
            parameters = true;
            continue;
        }
        return value;
    }
}

// Follows the wrapped type from node to node down to None. The declarator must still have such an
// open place, so it cannot be called on one whose type is already filled in. For None itself it
// returns the argument.
cvar& KXParser_::declaratorPlace(cvar& declarator) {
    cvar* place = &declarator;
    while (place->deref().t_ != cvar::None) {
        cvar::cfunc& node = place->deref().asFunction();
        place = &node.args[node.args.size() == 2 && node.name == "MemberPointer" ? 1 : 0];
    }
    return *place;
}

// Filling with None leaves the place open, so a grouped declarator can be completed later by its
// surroundings. If the declarator is None, the result is simply `type`.
cvar KXParser_::fillDeclarator(cvar declarator, const cvar& type) {
    declaratorPlace(declarator) = type;
    return declarator;
}

} // namespace vx
