// The one template of free and member function declarations: the parameter list, the specifier loop
// of the form, the "=" forms, and the end of the head. FreeFunctions.cpp and MemberFunctions.cpp
// build the result nodes and instantiate it.
#pragma once

#include "kx/KXParser_.h"
#include "kx/func/FunctionModes.h"

namespace vx {

template <KXParser_::Mode M, bool Member>
cvar::cfunc KXParser_::funcDecl(cvar& type, cstr& name, cvar& templateHeads, cvar& requiresClause,
                                FlagSet& flags, cvar::vector_t& templateArgs, const cvar& scope) {
    static_assert(Member ? detail::rows[M].memberForm : detail::rows[M].freeForm);
    constexpr detail::FunctionForm F = detail::functionForm(M, Member);
    FunctionHead head{type,  name, templateHeads, requiresClause, flags, templateArgs,
                      scope, {},   false,         cvar()};
    head.parameters = funcParams<M>();
    head.untyped = type.isNull();
    if (head.untyped) type = cvar(cvar::csym("void"));

    // The end of the head: what a lookahead passes beyond it is read again by the caller.
    uint64_t endPos = pos_, endLine = line_;
    const auto mark = [&] {
        endPos = pos_;
        endLine = line_;
    };
    while (!atEnd()) {
        const uint64_t lineBefore = line_;
        skip();
        // An attribute list that opens a later line begins the first statement of an indented body.
        const HeadStep step = functionSpecifier_<M, Member>(head, line_ != lineBefore);
        if (step == HeadStep::None) break;
        mark();
        if (step == HeadStep::Last) break;
    }
    if constexpr (F.hostSteps) {
        skip();
        if (accept('=')) {
            skip();
            if (functionKeyword("default")) {
                flags.insert(cvar(cvar::csym("default")));
            } else if (functionKeyword("delete")) {
                flags.insert(cvar(cvar::csym("delete")));
            } else if (peek() == '0') {
                ++pos_;
                flags.insert(cvar(cvar::csym("abstract")));
            } else {
                error("invalid modifier");
            }
            mark();
        }
    }
    if (endPos > size_) error("unexpected EOF");
    seek(endPos);
    line_ = endLine;

    cvar::cfunc node = Member ? memberFunctionNode(head) : freeFunctionNode(head);
    if (!lineComments) {
        cvar& first = node.args[0].deref();
        first.fileId_ = fileId;
        first.line_ = uint32_t(endLine);
    }
    return node;
}

template <KXParser_::Mode M, bool Member>
KXParser_::HeadStep KXParser_::functionSpecifier_(FunctionHead& head, bool lineEnded) {
    constexpr detail::FunctionForm F = detail::functionForm(M, Member);
    FlagSet& flags = head.flags;
    const auto add = [&](const char* word) { flags.insert(cvar(cvar::csym(word))); };
    if (peek() == '[' && at(pos_ + 1) == '[' && !lineEnded) {
        flags.insert(cvar(cvar::cfunc("TypeAttributes", cvar(attributeSeq()))));
        return HeadStep::Taken;
    }
    // A GNU group or assembler label joins the declaration's attributes, on a later line too (as
    // glibc writes them).
    if (cvar::vector_t gnu; gnuAttributes(gnu, true)) {
        attributeFlags(flags, std::move(gnu));
        return HeadStep::Taken;
    }
    if constexpr (F.qualifiers) {
        // A `#` that opens a line starts a preprocessor line; it is no const.
        const auto opensLine = [&] {
            uint64_t p = pos_;
            while (p > 0 && isBlank(at(p - 1)))
                --p;
            return p == 0 || at(p - 1) == '\n';
        };
        if (functionKeyword("const") || (peek() == '#' && !opensLine())) {
            if (peek() == '#') ++pos_;
            add("const");
            return HeadStep::Taken;
        }
        if (functionKeyword("volatile")) {
            add("volatile");
            return HeadStep::Taken;
        }
        if (accept('&')) {
            add(accept('&') ? "&&" : "&");
            return HeadStep::Taken;
        }
    }
    // The specifier words of the form, each taken as written.
    if constexpr (F.virtualSpecifiers) {
        for (const char* word : {"override", "final"})
            if (functionKeyword(word)) {
                add(word);
                return HeadStep::Taken;
            }
    }
    if constexpr (F.addressSpaces) {
        for (const char* word : {"device", "thread"})
            if (functionKeyword(word)) {
                add(word);
                return HeadStep::Taken;
            }
    }
    if constexpr (F.hostSteps) return hostSpecifier_(head);
    return HeadStep::None;
}

inline KXParser_::HeadStep KXParser_::hostSpecifier_(FunctionHead& head) {
    FlagSet& flags = head.flags;
    if (noexceptKeyword()) {
        skipBlanks_();
        if (accept('(')) {
            skipBlanks_();
            cvar condition = expr<false>(false, false, false, false, false, false, false);
            flags.insert(cvar(cvar::cfunc("noexcept", std::move(condition))));
            skipBlanks_();
            expect(')');
        } else {
            flags.insert(cvar(cvar::csym("noexcept")));
        }
        return HeadStep::Taken;
    }
    if (peek() == '-' && at(pos_ + 1) == '>') {
        token(operatorToken, 2);
        if (head.untyped && !head.name.empty() && head.scope.isNull()) {
            skipBlanks_();
            head.guide = typeId<false>(true, true, false);
        } else if (head.type.isSym("auto")) {
            skipBlanks_();
            flags.insert(cvar(cvar::cfunc("TrailingReturn", trailingReturnType())));
        } else {
            error("a trailing return requires auto");
        }
        return HeadStep::Taken;
    }
    if (functionKeyword("requires")) {
        flags.insert(cvar(cvar::cfunc("RequiresClause", constraintExpr())));
        return HeadStep::Last;
    }
    return HeadStep::None;
}

} // namespace vx
