// Template parameter heads: the C++ form after `template` and the dialect's short form after
// `generic`, each read into the vector of its parameter nodes.
#include <vx/cLimits.h>

#include "kx/KXParser_.h"
#include "kx/lex/NestingGuard.h"

namespace vx {

namespace {

void append(cvar::vector_t& parameters, cvar::cfunc&& node) {
    parameters.push_back(cvar(std::move(node)));
}

// An empty name becomes a null value rather than a symbol with empty text, so an unnamed parameter
// still keeps its argument position in the node.
cvar symbolOrNull(cstr&& name) {
    return name.empty() ? cvar() : cvar(cvar::csym(std::move(name)));
}

} // namespace

cstr KXParser_::templateDepthMessage() {
    return "template parameter nesting limit exceeded";
}

// A head that the end of the text cuts off is refused, never returned partial.
void KXParser_::headNotCutOff_() const {
    if (atEnd()) error("unexpected EOF");
}

// Consumes the word only when it matches. On false the position has not moved, so callers can test
// one keyword after another.
bool KXParser_::templateKeyword_(const char* word) {
    if (!wordAt_(pos_, word)) return false;
    tokenTo(keywordToken, identifierEnd(pos_));
    return true;
}

cstr KXParser_::parameterName_(bool qualified) {
    headNotCutOff_();
    token(typeWordToken, 0);
    return qualified ? name<true>(false) : name<false>(false);
}

// The requires clause after a head's list; without one, what follows the list stays unread.
void KXParser_::requiresAfterHead_(cvar& requiresClause) {
    // skip() may pass newlines and count them, so the line is saved together with the position.
    const uint64_t end = pos_, endLine = line_;
    skip();
    if (templateKeyword_("requires")) {
        requiresClause = constraintExpr();
        return;
    }
    // No clause follows: the blanks are given back. Restoring the position without the line would
    // count the newlines between twice once the caller reads them again.
    seek(end);
    line_ = endLine;
}

// Expects the `=` to have been taken already. A text that ends right after it is refused here,
// before the type is parsed.
cvar KXParser_::headDefaultType_() {
    skip();
    headNotCutOff_();
    return typeId<false>(false, true, false);
}

cvar KXParser_::headDefaultValue_() {
    skip();
    headNotCutOff_();
    return expr<false>(false, false, false, false, false, false, false);
}

// Returns the parameter nodes as a vector and writes requiresClause only when a clause follows the
// list, so the caller's value stands otherwise.
cvar KXParser_::templateDef(cvar& requiresClause) {
    static constexpr detail::NestingLimit limit{cMaxTemplateDepth, templateDepthMessage};
    // Held until the function returns. A template-template parameter comes back here through
    // templateTemplateParameter_, so `template<template<template<class> class> class X>` is three
    // levels deep.
    const detail::NestingGuard depth(*this, templateDepth, limit);
    skip();
    expect('<');
    cvar::vector_t parameters;
    skip();
    // `template<>` returns at once, without looking for a requires clause.
    if (accept('>')) return cvar(std::move(parameters));

    for (;;) {
        skip();
        headNotCutOff_();
        cvar::vector_t attributes;
        // Kept apart from the vector, because `[[]]` may yield no attributes and still counts as
        // attributed.
        bool attributed = false;
        if (peek() == '[' && at(pos_ + 1) == '[') {
            attributes = attributeSeq();
            attributed = true;
            skip();
            if (wordAt_(pos_, "class") || wordAt_(pos_, "typename") || wordAt_(pos_, "template"))
                error("attributes cannot precede a template type parameter");
        }

        if (wordAt_(pos_, "template")) {
            // The look-ahead has to run first, since templateKeyword_ consumes `typename`. For
            // `typename T::type N` the word must stay unread so that nonTypeParameter_ gets the
            // whole type.
            parameters.push_back(templateTemplateParameter_());
        } else if (!dependentTypeAhead_() && (templateKeyword_("class") || templateKeyword_("typename"))) {
            // An unnamed type parameter has already taken its separator, so the check for ',' or
            // '>' below must be bypassed. With no value the separator is still unread and control
            // falls through to it.
            if (const std::optional<bool> ended = typeParameter_(parameters)) {
                if (*ended) break;
                continue;
            }
        } else {
            parameters.push_back(nonTypeParameter_(std::move(attributes), attributed));
        }

        skip();
        headNotCutOff_();
        if (accept(',')) continue;
        if (accept('>')) break;
        error("expected ',' or '>' after template parameter");
    }

    requiresAfterHead_(requiresClause);
    return cvar(std::move(parameters));
}

// `typename` before a qualified or templated name names the type of a non-type parameter
// (`typename E<T>::type* = nullptr`), not a type parameter.
bool KXParser_::dependentTypeAhead_() const {
    if (!wordAt_(pos_, "typename")) return false;
    // Eight is the length of `typename`. The scan uses its own offset and leaves pos_ alone.
    uint64_t q = pos_ + 8;
    while (isBlank(at(q)) || at(q) == '\n')
        ++q;
    if (at(q) == ':' && at(q + 1) == ':') return true;
    if (!nameStartAt(q)) return false;
    q = identifierEnd(q);
    while (isBlank(at(q)))
        ++q;
    // `typename T::value_type N` is recognised by the `::` after T and `typename E<T>::type` by
    // the template list, while `typename T,` and `typename T = int` give false and stay type
    // parameters.
    return (at(q) == ':' && at(q + 1) == ':') || (at(q) == '<' && templateAhead(q, false, nullptr));
}

// A template-template parameter from its `template` keyword.
cvar KXParser_::templateTemplateParameter_() {
    // Taken before the inner list is read, because that list may run over several lines and the
    // node is stamped with the line it starts on.
    const uint64_t line = line_;
    templateKeyword_("template");
    cvar innerConstraint;
    cvar inner = templateDef(innerConstraint);
    // templateDef accepts an empty list for the outer head, so the refusal has to be made here.
    if (inner.asVector().empty()) error("a template-template parameter list cannot be empty");
    skip();
    headNotCutOff_();
    // Holds only what departs from a plain `class`: `template<class> class C` leaves it empty,
    // `template<class> typename... C` puts both typename and pack in it.
    FlagSet kinds;
    if (templateKeyword_("typename"))
        kinds.insert(cvar(cvar::csym("typename")));
    else if (!templateKeyword_("class"))
        error("expected class or typename in a template-template parameter");
    skip();
    if (accept(operatorToken, "...")) kinds.insert(cvar(cvar::csym("pack")));
    skip();
    cvar name = nameStartAt(pos_) ? cvar(cvar::csym(parameterName_(false))) : cvar();
    cvar::cfunc node("TemplateTemplate", std::move(name), std::move(inner), std::move(innerConstraint),
                     cvar(std::move(kinds)));
    skip();
    if (accept('=')) {
        // The default becomes a fifth argument after the node was built with four, hence the
        // rehash that follows.
        node.push(headDefaultType_());
        node.rehash();
    }
    cvar parameter(std::move(node));
    stampItem(parameter, line);
    return parameter;
}

// A type parameter after its `class` or `typename`. An unnamed one takes the `,` or `>` after it:
// true when that ended the list, false after a `,`; none when the separator is still to be read.
std::optional<bool> KXParser_::typeParameter_(cvar::vector_t& parameters) {
    skip();
    if (accept(operatorToken, "...")) {
        skip();
        headNotCutOff_();
        if (peek() == ',' || peek() == '>') {
            append(parameters, cvar::cfunc("TemplatePack"));
            if (accept(',')) return false;
            // Only '>' can stand here, since the peek allowed two characters and the ',' was just
            // ruled out.
            step();
            return true;
        }
        append(parameters, cvar::cfunc("TemplatePack", cvar(cvar::csym(parameterName_(false)))));
    } else if (accept('=')) {
        // An unnamed parameter with a default keeps a null in the name's place: `class = int`
        // gives TemplateType(null, int), so the default is the second argument here as well.
        append(parameters, cvar::cfunc("TemplateType", cvar(), headDefaultType_()));
    } else if (peek() == ',' || peek() == '>') {
        append(parameters, cvar::cfunc("TemplateType"));
        if (accept(',')) return false;
        step();
        return true;
    } else {
        cvar name(cvar::csym(parameterName_(false)));
        skip();
        if (accept('='))
            append(parameters, cvar::cfunc("TemplateType", std::move(name), headDefaultType_()));
        else
            append(parameters, cvar::cfunc("TemplateType", std::move(name)));
    }
    return std::nullopt;
}

// A non-type parameter: its specifiers and declarator, a pack or a default, and its attributes.
cvar KXParser_::nonTypeParameter_(cvar::vector_t&& attributes, bool attributed) {
    const uint64_t line = line_;
    cvar type = typeId<false>(true, true, false);
    skip();
    cstr name;
    bool pack = false;
    if (accept(operatorToken, "...")) {
        pack = true;
        skip();
        if (nameStartAt(pos_)) name = parameterName_(false);
        skip();
        if (peek() == '[' && at(pos_ + 1) == '[') {
            attributed = true;
            for (cvar& a : attributeSeq())
                attributes.push_back(std::move(a));
        }
    } else {
        // None marks that the declarator met no attributes, which an empty vector could not tell
        // apart from an empty attribute list.
        cvar after = cvar::none();
        type = declarator(std::move(type), name, true, true, nullptr, &after, nullptr);
        if (!after.isNone()) {
            attributed = true;
            for (cvar& a : after.asVector())
                attributes.push_back(std::move(a));
        }
    }
    skip();
    // A pack written inside the declarator arrives wrapped in Expand. Unwrapping it leaves the
    // same state as the `...` branch above: the bare type and pack set.
    if (type.isFunc("Expand", 1)) {
        // Moved out through a local, because the argument is owned by the very node that the
        // assignment to type replaces.
        cvar inner = std::move(type.asFunction().args[0]);
        type = std::move(inner);
        pack = true;
    }

    cvar node;
    if (pack) {
        if (peek() == '=') error("a template parameter pack cannot have a default argument");
        // The type comes first and a null fills in for a missing name, so this node has two
        // arguments, whereas the TemplatePack of a type parameter has at most its name.
        node = cvar(cvar::cfunc("TemplatePack", std::move(type), symbolOrNull(std::move(name))));
    } else if (accept('=')) {
        cvar value = headDefaultValue_();
        // `int = 3` gives VarSet(null, int, 3), keeping the null, while the unnamed Var below
        // drops the name and holds the type alone.
        node = cvar(cvar::cfunc("VarSet", symbolOrNull(std::move(name)), std::move(type), std::move(value)));
    } else if (name.empty()) {
        node = cvar(cvar::cfunc("Var", std::move(type)));
    } else {
        node = cvar(cvar::cfunc("Var", cvar(cvar::csym(std::move(name))), std::move(type)));
    }
    // Wrapped before the stamp, so the line goes on the outermost node.
    if (attributed) node = attributeDeclaration(std::move(node), std::move(attributes));
    stampItem(node, line);
    return node;
}

cvar KXParser_::genericDef(cvar& requiresClause) {
    skip();
    expect('<');
    cvar::vector_t parameters;
    for (;;) {
        skip();
        headNotCutOff_();
        // Closes an empty list, and also a list whose last parameter had a default or a type,
        // since those paths leave the '>' unread.
        if (accept('>')) break;
        // Whether this word is a parameter name or a type is known only from what follows, so a
        // qualified name is allowed. In `generic<T, Size N = 3>` T becomes a TemplateType, while
        // Size becomes the type in VarSet(N, Size, 3).
        cvar first(cvar::csym(parameterName_(true)));
        skip();
        if (accept('=')) {
            append(parameters, cvar::cfunc("TemplateType", std::move(first), headDefaultType_()));
            skip();
            accept(',');
            continue;
        }
        if (peek() == ',' || peek() == '>') {
            append(parameters, cvar::cfunc("TemplateType", std::move(first)));
            if (accept(',')) continue;
            step();
            break;
        }
        const uint64_t line = line_;
        cvar second(cvar::csym(parameterName_(false)));
        // The line goes on the name symbol, not on the Var or VarSet around it, unlike in
        // nonTypeParameter_.
        stampItem(second, line);
        skip();
        if (accept('=')) {
            cvar value = headDefaultValue_();
            append(parameters, cvar::cfunc("VarSet", std::move(second), std::move(first), std::move(value)));
        } else {
            append(parameters, cvar::cfunc("Var", std::move(second), std::move(first)));
        }
        skip();
        accept(',');
    }

    requiresAfterHead_(requiresClause);
    return cvar(std::move(parameters));
}

} // namespace vx
