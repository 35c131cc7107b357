// Predicates and rewrites over type trees: what can only be a type, what may be one, pointer levels
// and function types inside a declarator, the base type of a declaration group, class keys, and
// constrained placeholders.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// Two-word types match only as one symbol with a single space between the words.
constexpr const char* definiteWordList[] = {
    "void", "bool", "char",      "wchar_t", "char8_t", "char16_t",    "char32_t", "short",
    "int",  "long", "long long", "float",   "double",  "long double", "auto",
};

// Reads `sym_` without a test, so the caller must have established that the value is a symbol.
bool definiteWord(const cvar& symbol) {
    static const CHashSet<cstr> set = [] {
        try {
            CHashSet<cstr> s;
            for (const char* w : definiteWordList)
                s.insert(cstr(w));
            return s;
        } catch (...) {
            translateCurrentException();
        }
    }();
    return set.count(symbol.deref().sym_->name) != 0;
}

// The type of a parameter node: its only argument, else its second.
const cvar& parameterType(const cvar& parameter) {
    // An unnamed parameter is `Var(type)`, a named one `Var(name, type)`.
    const cvar::cfunc& node = parameter.asFunction();
    return node.args.size() == 1 ? node.args[0] : node.args[1];
}

cvar qualifiedBy(cvar type, cvar::set_t&& qualifiers) {
    return cvar(cvar::cfunc("Qualified", std::move(type), cvar(std::move(qualifiers))));
}

} // namespace

// True only if the tree cannot be read as a value. Wrappers are peeled through their first
// argument until a deciding node is left: `int*` ends at `int` and is definite, `T*` ends at `T`,
// which might name a variable, and is not. A function type needs both its result and its
// parameters to be definite, so `int(T)` fails.
bool KXParser_::definiteType(const cvar& form) const {
    const cvar* v = &form.deref();
    for (;;) {
        if (v->isFunc("ConstrainedType", 2) || v->isFunc("ElaboratedType", 2) || v->isFunc("DeclType", 1) ||
            v->isFunc("Typename", 1))
            return true;
        if (v->isFunc("FunctionType", 3))
            return definiteType(v->f_->args[0]) && definiteParameters(v->f_->args[1]);
        if (v->isFunc("Type", 3) || v->isFunc("Qualified", 2) || v->isFunc("AttributedType", 2) ||
            v->isFunc("ArrayType", 2) || v->isFunc("Expand", 1)) {
            v = &v->f_->args[0].deref();
            continue;
        }
        return v->t_ == cvar::Symbol && definiteWord(*v);
    }
}

bool KXParser_::definiteParameters(const cvar& parameters) const {
    // No parameter list at all is not definite, whereas an empty list passes the loop and returns
    // true.
    if (parameters.isNone()) return false;
    const cvar& list = parameters.deref();
    // The parameters may come as the arguments of a function node or as a plain vector.
    const cvar::vector_t& elements = list.t_ == cvar::Function ? list.f_->args : list.asVector();
    for (const cvar& parameter : elements) {
        if (parameter.isFunc("Ellipsis") || parameter.isFunc("ThisParam")) continue;
        if (!definiteType(parameterType(parameter))) return false;
    }
    return true;
}

// The looser counterpart of `definiteType`: it looks at the outermost node only and accepts any
// symbol, so a `T` that may be a variable passes.
bool KXParser_::typeCandidate(const cvar& form) const {
    const cvar& v = form.deref();
    return v.t_ == cvar::Symbol || v.isFunc("Type", 3) || v.isFunc("Qualified", 2) ||
           v.isFunc("AttributedType", 2) || v.isFunc("ConstrainedType", 2) || v.isFunc("ElaboratedType", 2) ||
           v.isFunc("Scope", 2) || v.isFunc("Templated", 2) || v.isFunc("DeclType", 1) ||
           v.isFunc("Typename", 1);
}

// Searches every level, not just the outer one: a `Type` node whose modifier text is not empty,
// such as "*" or "&", ends the search with true.
bool KXParser_::hasPointerDeclarator(const cvar& type) {
    const cvar* v = &type.deref();
    for (;;) {
        if (v->isFunc("AttributedType", 2) || v->isFunc("Qualified", 2)) {
            v = &v->f_->args[0].deref();
        } else if (v->isFunc("ConstrainedType", 2)) {
            // The first argument is the constraint; the type itself is the second.
            v = &v->f_->args[1].deref();
        } else if (v->isFunc("Type", 3)) {
            const cvar& modifiers = v->f_->args[2].deref();
            if (modifiers.t_ == cvar::String && !modifiers.s_->empty()) return true;
            v = &v->f_->args[0].deref();
        } else {
            return false;
        }
    }
}

// Finds a function type beneath pointers, arrays and qualifiers, so a pointer to a function
// counts. For a member pointer the search goes on in the second argument.
bool KXParser_::functionDeclaratorType(const cvar& type) {
    const cvar* v = &type.deref();
    for (;;) {
        if (v->isFunc("FunctionType", 3)) return true;
        if (v->isFunc("Type", 3) || v->isFunc("Qualified", 2) || v->isFunc("AttributedType", 2) ||
            v->isFunc("ArrayType", 2))
            v = &v->f_->args[0].deref();
        else if (v->isFunc("MemberPointer", 2))
            v = &v->f_->args[1].deref();
        else
            return false;
    }
}

// Gives the type shared by all names of a declaration group, without the pointer parts of the
// first declarator: from `int* p, n;` the base for `n` is `int`. Constness of the base itself is
// kept, so `const int* p, n;` yields `const int`.
cvar KXParser_::declarationBase(const cvar& type) const {
    const cvar* v = &type.deref();
    for (;;) {
        if (v->isFunc("AttributedType", 2)) {
            // Attributes directly on the base stay with it; those around a pointer belong to that
            // declarator and are dropped with it. Qualifiers around a pointer are treated the same
            // way below.
            if (!hasPointerDeclarator(v->f_->args[0])) return *v;
            v = &v->f_->args[0].deref();
        } else if (v->isFunc("ConstrainedType", 2)) {
            return cvar(
                cvar::cfunc("ConstrainedType", cvar(v->f_->args[0]), declarationBase(v->f_->args[1])));
        } else if (v->isFunc("Qualified", 2) && hasPointerDeclarator(v->f_->args[0])) {
            v = &v->f_->args[0].deref();
        } else {
            break;
        }
    }
    if (!v->isFunc("Type", 3)) return *v;
    const cvar::vector_t& args = v->f_->args;
    cvar base = declarationBase(args[0]);
    // With a pointer further in, the flags of this outer node apply to the pointer, not to the
    // base, and are left out.
    if (hasPointerDeclarator(args[0])) return base;
    int64_t flags = args[1].isInteger() ? args[1].deref().i_ : 0;
    const cvar& modifiers = args[2].deref();
    // `PostConst` is removed together with a non-empty modifier text; without modifiers it stays
    // on the base.
    if (modifiers.t_ == cvar::String && !modifiers.s_->empty()) flags &= ~int64_t(KXTool::Bits::PostConst);
    // A `Type` node with neither flags nor modifiers would say nothing, so the bare base is
    // returned.
    if (flags == 0) return base;
    return cvar(cvar::cfunc("Type", std::move(base), cvar(flags), cvar("")));
}

// Pushes the class key down to the innermost type instead of wrapping the whole: `struct A*`
// becomes a pointer `Type` around `ElaboratedType(struct, A)`. Each level is changed in place and
// must be rehashed on the way out.
cvar KXParser_::elaboratedType(cvar type, const cstr& key) {
    cvar& v = type.deref();
    if (v.isFunc("Type", 3) || v.isFunc("Qualified", 2) || v.isFunc("AttributedType", 2)) {
        cvar::cfunc& node = v.asFunction();
        node.args[0] = elaboratedType(std::move(node.args[0]), key);
        node.rehash();
        return type;
    }
    return cvar(cvar::cfunc("ElaboratedType", cvar(cvar::csym(key)), std::move(type)));
}

// Look-ahead for `auto` or `decltype(auto)`, with whitespace allowed between the parts.
// `decltype(x)` fails at the inner word, and `decltype(auto` without its `)` fails at the last
// test.
bool KXParser_::placeholderAhead() const {
    const auto wordAt = [this](uint64_t p) {
        const uint64_t end = kvonMode ? detail::scanIdentifier(*this, p).first : identifierEnd(p);
        return std::pair<cstr, uint64_t>(end > p ? text(p, end) : cstr(), end);
    };
    const auto pastWhite = [this](uint64_t p) {
        while (isSpace(at(p)))
            ++p;
        return p;
    };
    auto [word, end] = wordAt(pos_);
    if (word == "auto") return true;
    if (word != "decltype") return false;
    uint64_t p = pastWhite(end);
    if (at(p) != '(') return false;
    auto [inner, innerEnd] = wordAt(pastWhite(p + 1));
    if (inner != "auto") return false;
    return at(pastWhite(innerEnd)) == ')';
}

// Moves qualifiers written before the constraint over to the placeholder. In `const C auto& x` the
// constraint is reduced to `C` and the `auto` beneath the reference becomes `Qualified(auto,
// {const})`, so `const` applies to the deduced type and not to the reference.
void KXParser_::constrainPlaceholder(cvar& constraint, cvar& placeholder) {
    cvar::set_t qualifiers;
    for (;;) {
        const cvar& c = constraint.deref();
        if (c.isFunc("Type", 3) && c.f_->args[2].isString() && c.f_->args[2].deref().s_->empty()) {
            const int64_t flags = c.f_->args[1].isInteger() ? c.f_->args[1].deref().i_ : 0;
            // A flag within this mask is refused; a nonzero value outside it becomes `const`.
            if (flags & 0xee) error("invalid constrained type qualifier");
            if (flags != 0) qualifiers.insert(cvar(cvar::csym("const")));
        } else if (c.isFunc("Qualified", 2)) {
            for (const cvar& q : c.f_->args[1].asSet())
                qualifiers.insert(q);
        } else {
            break;
        }
        // Taken into a local first: assigning the child straight to `constraint` could destroy the
        // node that still holds it.
        cvar inner = std::move(constraint.deref().asFunction().args[0]);
        constraint = std::move(inner);
    }
    if (qualifiers.empty()) return;
    const auto isPlace = [](const cvar& v) { return v.isSym("auto") || v.isFunc("DeclType", 1); };
    cvar* place = &placeholder.deref();
    // Follows first arguments down to `auto` or `DeclType`; if the path ends before that, the
    // placeholder is left as it is.
    while (!isPlace(*place)) {
        if (place->t_ != cvar::Function || place->f_->args.empty()) return;
        place = &place->f_->args[0].deref();
    }
    *place = qualifiedBy(std::move(*place), std::move(qualifiers));
}

} // namespace vx
