// Structured bindings: the look-ahead that sees one at the start of a declaration, and the bracketed
// names with their initializer.
#include "kx/KXParser_.h"

namespace vx {

// Pure look-ahead: it moves only `p`. In `const auto& [a, b]` it passes `const`, `auto` and `&`,
// then finds `[`. `auto x[3]` stops at `x` and fails, and a leading `static` fails too, as `auto`
// has not been seen yet.
bool KXParser_::bindingAhead() const {
    uint64_t p = pos_;
    bool sawAuto = false;
    for (;;) {
        const uint64_t end = identifierEnd(p);
        if (end == p) break;
        if (wordAt_(p, "auto"))
            sawAuto = true;
        else if (!wordAt_(p, "const") && !wordAt_(p, "volatile"))
            break;
        p = end;
        while (isBlank(at(p)))
            ++p;
    }
    if (!sawAuto) return false;
    while (at(p) == '&' || at(p) == '*') {
        ++p;
        while (isBlank(at(p)))
            ++p;
        if (p >= size_) return false;
    }
    return at(p) == '[';
}

// Expects the type to be read already and the position at `[`, blanks aside. The flags are checked
// first, then moved into the node.
template <bool Gpu> cvar::cfunc KXParser_::bindingDef(cvar type, FlagSet& flags) {
    static const FlagSet allowed = [] {
        try {
            FlagSet words;
            for (const char* w : {"static", "thread_local", "extern", "inline", "constexpr", "consteval",
                                  "constinit", "alignas"})
                words.insert(cvar(cvar::csym(w)));
            return words;
        } catch (...) {
            translateCurrentException();
        }
    }();
    checkFlags(allowed, flags);
    // In gpu code a binding passes the check of the other gpu local variables too.
    if constexpr (Gpu) checkModifiers<GpuLocalVariable>(cvar(), cvar(), flags);
    skipBlanks_();
    expect('[');
    cvar::vector_t names;
    // `]` is tested only after a name, so an empty list or a trailing comma still goes to the name
    // reader.
    for (;;) {
        skipBlanks_();
        token(declaredNameToken, 0);
        cvar name(cvar::csym(this->name<false>(false)));
        stampNode(name, line_);
        names.push_back(std::move(name));
        skipBlanks_();
        if (accept(']')) break;
        expect(',');
    }
    skipBlanks_();
    const char* head = "Binding";
    cvar initializer = cvar::none();
    // `=` and `(` are consumed, but `{` is only peeked at, since the expression reader needs it to
    // read the braced list.
    if (accept('=')) {
        head = "BindingSet";
        initializer = expr<Gpu>(false, false, false, false, false, false, false);
    } else if (peek() == '{') {
        head = "BindingInit";
        initializer = expr<Gpu>(false, false, false, false, false, false, false);
    } else if (accept('(')) {
        head = "BindingArgs";
        initializer = cvar(funcArgs());
    }
    cvar::cfunc node(head, cvar(std::move(names)), std::move(type), cvar(std::move(flags)));
    // Gives the caller a definite empty set after the move.
    flags = FlagSet();
    // `none` means no initializer was written, so plain `Binding` keeps three arguments and the
    // other heads get a fourth.
    if (!initializer.isNone()) node.push(std::move(initializer));
    node.rehash();
    return node;
}

template cvar::cfunc KXParser_::bindingDef<false>(cvar, FlagSet&);
template cvar::cfunc KXParser_::bindingDef<true>(cvar, FlagSet&);

} // namespace vx
