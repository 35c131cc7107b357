// Function declarator completion: a declarator whose type is a function type becomes the function's
// node, with the requires clause, virtual specifiers and "=" form written after it on the same line.
#include "kx/KXParser_.h"
#include "kx/func/FunctionModes.h"

#include <cstring>

namespace vx {

// Skips no blanks on either side, so the cursor must already stand on the word. On a mismatch
// nothing is consumed and the caller can try the next word.
bool KXParser_::functionKeyword(const char* word) {
    if (!wordAt_(pos_, word)) return false;
    token(keywordToken, std::strlen(word));
    return true;
}

// Takes an empty `throw()` as another spelling of `noexcept`, so callers handle both the same way.
bool KXParser_::noexceptKeyword() {
    if (functionKeyword("noexcept")) return true;
    if (!wordAt_(pos_, "throw")) return false;
    uint64_t open = pos_ + 5;
    while (isBlank(at(open)))
        ++open;
    uint64_t close = open + 1;
    while (isBlank(at(close)))
        ++close;
    // Both parentheses are checked before a token is taken. For `throw(int)` the cursor therefore
    // stays on `throw`.
    if (at(open) != '(' || at(close) != ')') return false;
    token(keywordToken, 5);
    skipBlanks_();
    token(operatorToken, 1);
    skipBlanks_();
    token(operatorToken, 1);
    return true;
}

// Reads the parts in a fixed order: a requires clause, then override and final in either order,
// then one "=" form. The caller supplies the message for an unknown word after "=".
void KXParser_::functionTail(FlagSet& flags, const char* invalidModifier) {
    skipBlanks_();
    if (functionKeyword("requires")) {
        flags.insert(cvar(cvar::cfunc("RequiresClause", constraintExpr())));
        skipBlanks_();
    }
    for (;;) {
        if (functionKeyword("override"))
            flags.insert(cvar(cvar::csym("override")));
        else if (functionKeyword("final"))
            flags.insert(cvar(cvar::csym("final")));
        else
            break;
        skipBlanks_();
    }
    if (accept('=')) {
        skipBlanks_();
        if (functionKeyword("default")) {
            flags.insert(cvar(cvar::csym("default")));
        } else if (functionKeyword("delete")) {
            flags.insert(cvar(cvar::csym("delete")));
        } else if (peek() == '0') {
            step();
            flags.insert(cvar(cvar::csym("abstract")));
        } else {
            error(invalidModifier);
        }
    }
}

// The type must be a function type whose arguments are result type, parameters and qualifiers, in
// that order. It is held by value, so its parts are moved into the node.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::functionDeclarator(cvar type, cstr name, cvar& templateHeads, cvar& requiresClause,
                                          FlagSet& flags, cvar templateArgs, cvar scope) {
    constexpr detail::FunctionMode F = detail::rows[M];
    // Only what the caller collected is checked; nothing added below is.
    checkModifiers<F.declaratorContext>(templateHeads, requiresClause, flags);
    cvar::cfunc& function = type.asFunction();
    for (const cvar& qualifier : function.args[2].asSet())
        flags.insert(qualifier);

    // Everything below stands on the declarator's line.
    functionTail(flags, "invalid function modifier");

    // A qualified name: everything before the last "::" is one scope symbol.
    if (const size_t p = name.rfind("::"); name.size() >= 2 && p != cstr::npos) {
        // For "A::B::f" the last "::" is at 3 + 1 = 4, or p = 4, giving the scope "A::B" and the
        // name "f". For "::f", p is 0 and the scope is "::" itself. A scope passed in by the
        // caller becomes the outer part of a "Scope" node.
        cvar qualifier(cvar::csym(p == 0 ? cstr("::") : name.substr(0, p)));
        scope = scope.isNull() ? std::move(qualifier)
                               : cvar(cvar::cfunc("Scope", std::move(scope), std::move(qualifier)));
        name = name.substr(p + 2);
    }

    // A scope from either source makes the node a "MethodDef", whatever the mode.
    cvar::cfunc node(scope.isNull() ? cstr(F.declaratorHead) : cstr("MethodDef"));
    // The scope goes first and shifts the rest by one. The result type is then argument 2, where
    // functionBody looks for it under this head.
    if (!scope.isNull()) node.push(std::move(scope));
    node.push(cvar(cvar::cfunc(std::move(name), std::move(function.args[1].asVector()))));
    node.push(std::move(function.args[0]));
    node.push(cvar(std::move(flags)));
    flags = FlagSet();
    // Either template heads or template arguments bring in all three values. Absent arguments
    // become an empty list, which keeps the positions fixed.
    if (!templateHeads.isNull() || !templateArgs.isNone()) {
        node.push(std::move(templateHeads));
        node.push(std::move(requiresClause));
        node.push(templateArgs.isNone() ? cvar(cvar::vector_t()) : std::move(templateArgs));
        templateHeads = cvar();
        requiresClause = cvar();
    }
    node.rehash();
    return node;
}

#define VX_FUNCTION_DECLARATOR_MODE(M)                                                                       \
    template cvar::cfunc KXParser_::functionDeclarator<KXParser_::M>(cvar, cstr, cvar&, cvar&, FlagSet&,     \
                                                                     cvar, cvar);
VX_KX_EVERY_MODE(VX_FUNCTION_DECLARATOR_MODE)
#undef VX_FUNCTION_DECLARATOR_MODE

} // namespace vx
