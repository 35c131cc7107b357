// What follows a record or enumeration definition: nothing, the storage of an anonymous union, or
// declarators of the record's type (variables, or typedef names) in a "RecordGroup".
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

// An unnamed record carries a symbol with an empty name in its first argument, not a null value.
bool emptySymbol(const cvar& value) {
    return value.isSymbol() && value.deref().sym_->name.empty();
}

} // namespace

// Splits the set: words that belong to a declared variable or typedef are returned, and the rest
// stays in `flags`. From {static, X} the caller gets {static} and keeps {X}.
KXParser_::FlagSet KXParser_::recordVariableFlags(FlagSet& flags) {
    static const FlagSet variableWords = [] {
        FlagSet set;
        for (const char* word : {"const", "volatile", "static", "extern", "thread_local", "inline",
                                 "constexpr", "constinit", "mutable", "typedef"})
            set.insert(symbolValue(word));
        return set;
    }();
    FlagSet taken, rest;
    // A flag that is not a symbol, such as an attribute with arguments, goes to the rest without a
    // lookup.
    for (const cvar& flag : flags)
        (flag.isSymbol() && variableWords.count(flag) ? taken : rest).insert(flag);
    flags = std::move(rest);
    return taken;
}

// Takes const and volatile out of the caller's set and wraps the type in them. What remains in the
// set describes the declaration and no longer the type.
cvar KXParser_::recordQualifiedType(cvar type, FlagSet& qualifiers) {
    FlagSet found;
    for (const char* word : {"const", "volatile"}) {
        const cvar qualifier = symbolValue(word);
        if (qualifiers.erase(qualifier)) found.insert(qualifier);
    }
    if (found.empty()) return type;
    return cvar(cvar::cfunc("Qualified", std::move(type), cvar(std::move(found))));
}

cvar KXParser_::recordGroup(cvar::cfunc definition, cvar::vector_t declarations) {
    // Read before the definition is moved. The first argument carries the line of the record's
    // head, while line_ by now may be the line of its closing brace or later.
    const uint64_t line = definition.args.empty() ? line_ : definition.args[0].deref().line_;
    cvar record(std::move(definition));
    stampItem(record, line);
    cvar group(cvar::cfunc("RecordGroup", std::move(record), cvar(std::move(declarations))));
    stampItem(group, line);
    return group;
}

// Finishes a record that declares nothing after its body. Leftover specifiers are an error, except
// for the storage of an anonymous union.
template <KXParser_::Mode M>
cvar KXParser_::recordWithoutDeclarators(cvar::cfunc record, FlagSet& flags, bool terminator,
                                         uint64_t indent) {
    static const FlagSet storage = [] {
        FlagSet set;
        set.insert(symbolValue("static"));
        set.insert(symbolValue("thread_local"));
        return set;
    }();
    // These three arguments are the name, a list that can take a storage entry, and the body.
    const bool anonymousUnion =
        record.name == "Union" && record.args.size() == 3 && emptySymbol(record.args[0]);
    if (anonymousUnion) {
        checkFlags(storage, flags);
        if (!flags.empty()) {
            // The entry makes this list non-empty, so the shortening further down is skipped and
            // the storage survives in the node.
            record.args[1].asVector().push_back(cvar(cvar::cfunc("Storage", cvar(std::move(flags)))));
            flags.clear();
        }
    } else if (!flags.empty()) {
        error("declaration specifiers require a declarator");
    }
    // Without a name or a declarator nothing could refer to such a class; an unnamed union is
    // handled above as an anonymous one.
    if ((record.name == "Struct" || record.name == "Class") && !record.args.empty() &&
        emptySymbol(record.args[0]))
        error("an unnamed class requires a declarator");
    if (terminator) term<M>(indent);
    // A union with an empty list drops it: the node becomes Union(name, body), or Union(body) when
    // it has no name.
    if (record.name == "Union" && record.args.size() == 3 && record.args[1].isVector() &&
        record.args[1].asVector().empty() && record.args[0].isSymbol()) {
        cvar name = std::move(record.args[0]);
        cvar body = std::move(record.args[2]);
        cvar::cfunc reduced = emptySymbol(name) ? cvar::cfunc("Union", std::move(body))
                                                : cvar::cfunc("Union", std::move(name), std::move(body));
        return cvar(std::move(reduced));
    }
    return cvar(std::move(record));
}

// Decides from the bytes around pos_ whether declarators follow the definition, and returns either
// the record alone or a RecordGroup of the record and its declarations.
template <KXParser_::Mode M>
cvar KXParser_::recordDeclarators(cvar::cfunc record, uint64_t indent, FlagSet flags) {
    const bool definition =
        record.name == "Struct" || record.name == "Class" || record.name == "Union" ||
        ((record.name == "Enum" || record.name == "EnumClass") && record.args.size() == 4);
    // Declarators start on the line of the closing brace, or after the attributes taken there.
    const bool attributesBefore = pos_ == recordAttributesEnd_ && pos_ > 0 && at(pos_ - 1) == ')';
    // Cleared at once, so that the mark serves one definition only.
    recordAttributesEnd_ = 0;
    bool terminator = false, declarators = false;
    // An indented body does not end in a brace, so it gets neither declarators nor a terminator
    // here.
    if (definition && pos_ > 0 && (at(pos_ - 1) == '}' || attributesBefore)) {
        skipBlanks_();
        terminator = true;
        const unsigned char c = peek();
        // A declarator can begin with a name, a pointer or reference mark, or a parenthesis, as in
        // `struct { } *p, (*q);`.
        declarators = !atEnd() && (nameStartAt(pos_) || c == '*' || c == '&' || c == '(');
    }

    if (!declarators) return recordWithoutDeclarators<M>(std::move(record), flags, terminator, indent);

    if (record.args.size() == 6) error("a class template cannot have trailing declarators");
    // The declarators' own specifiers may follow the body too: `struct { } inline constexpr x{};`.
    static constexpr const char* trailingWords[] = {"const",     "volatile",     "static",
                                                    "extern",    "thread_local", "inline",
                                                    "constexpr", "constinit",    "mutable"};
    // Each round consumes one specifier word and stops at the first other word, which begins the
    // declarator. Repeated words collapse in the set. `typedef` is not in the list, so it counts
    // only in front of the record.
    while (!atEnd()) {
        const char* word = nullptr;
        for (const char* w : trailingWords)
            if (wordAt_(pos_, w)) word = w;
        if (!word) break;
        tokenTo(keywordToken, identifierEnd(pos_));
        flags.insert(symbolValue(word));
        skipBlanks_();
    }
    const bool typedefMode = flags.erase(symbolValue("typedef")) != 0;
    // Must run before the check that follows: it removes const and volatile, which a typedef may
    // have. `typedef const struct { } T;` passes, while a `static` would still be in the set and
    // is refused.
    const cvar base = recordQualifiedType(cvar(cvar::cfunc("RecordType")), flags);
    if (typedefMode && !flags.empty()) error("invalid typedef specifiers");

    cvar::vector_t declarations;
    // Every declarator starts from the same base, a RecordType node without arguments that stands
    // for the record in the same group.
    for (;;) {
        const uint64_t line = line_;
        cstr name;
        cvar attributes = cvar::none();
        cvar declared = declarator(base, name, false, typedefMode, nullptr, &attributes, nullptr);
        cvar node;
        if (!typedefMode) {
            // A copy for each declarator, so that attributes written on one variable do not carry
            // over to the next.
            FlagSet own = flags;
            if (!attributes.isNone()) attributeFlags(own, std::move(attributes.asVector()));
            node = declarationNode<M>(std::move(declared), std::move(name), cvar(), cvar(), own);
        } else {
            if (name.find("::") != cstr::npos) error("invalid typedef name");
            node = cvar(cvar::cfunc("Typedef", cvar(cvar::csym(std::move(name))), std::move(declared)));
            if (!attributes.isNone())
                node = attributeDeclaration(std::move(node), std::move(attributes.asVector()));
        }
        stampItem(node, line);
        if (node.isFunction() && !node.asFunction().args.empty()) stampItem(node.asFunction().args[0], line);
        declarations.push_back(std::move(node));
        skipBlanks_();
        if (!accept(',')) break;
        skipBlanks_();
    }
    // One terminator closes the whole list.
    term<M>(indent);
    return recordGroup(std::move(record), std::move(declarations));
}

// Instantiates the entry point for every mode; recordWithoutDeclarators is instantiated through
// it.
#define VX_RECORD_DECLARATORS_MODE(M)                                                                        \
    template cvar KXParser_::recordDeclarators<KXParser_::M>(cvar::cfunc, uint64_t, FlagSet);
VX_KX_EVERY_MODE(VX_RECORD_DECLARATORS_MODE)
#undef VX_RECORD_DECLARATORS_MODE

} // namespace vx
