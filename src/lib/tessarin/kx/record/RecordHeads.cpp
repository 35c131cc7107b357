// Struct, class and union heads: the record's attributes, its name, `final`, the base clause and the
// record specifiers; the body is read by the record-body loop of the record's kind.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using K = KXParser_;

// What differs between the struct, class and union forms of the head.
struct RecordFormRow {
    // Head of the node for a record without a body; `definition` heads the one with a body.
    // `struct S;` gives StructDecl and `struct S {}` gives Struct.
    const char* declaration;
    const char* definition;
    // The access of a base written without one.
    const char* defaultAccess;
    // The body kinds: host, gpu, hybrid.
    K::Mode host;
    // The union row names HostStruct three times, so a union's body is read the same way whichever
    // flag structDecl finds.
    K::Mode gpu;
    K::Mode hybrid;
    // A newline right after the keyword and its attributes makes an anonymous record.
    bool anonymousAtNewline;
};

// clang-format off
//            declaration   definition default    host           gpu            hybrid           anonymous at newline
constexpr RecordFormRow recordForms[3] = {
    /* struct */ {"StructDecl", "Struct", "Public",  K::HostStruct, K::GpuStruct,  K::HybridStruct, false},
    /* class  */ {"ClassDecl",  "Class",  "Private", K::HostClass,  K::GpuClass,   K::HybridClass,  false},
    /* union  */ {"UnionDecl",  "Union",  "Public",  K::HostStruct, K::HostStruct, K::HostStruct,   true},
};
// clang-format on

using detail::symbolValue;

// A value taken over from the caller, which is left null.
cvar takeOver(cvar& value) {
    // A reference is copied out through deref(), so the value it refers to is not moved from; a
    // plain value is moved.
    cvar taken = value.isReference() ? value.deref() : std::move(value);
    value = cvar();
    return taken;
}

// The innermost part of a record name, past the second argument of each "Scope" node.
cvar& innermostName(cvar& name) {
    // Returns a reference into `name` itself, which lets specializationArguments replace that part
    // in place. Scope(a, Scope(b, c)) yields c; a name without a "Scope" node yields itself.
    cvar* v = &name.deref();
    while (v->isFunc("Scope", 2))
        v = &v->asFunction().args[1].deref();
    return *v;
}

} // namespace

// Loops until none of the three forms matches, so they may be mixed and repeated in any order.
// What is read is added to the flags the caller already collected.
void KXParser_::recordAttributes(FlagSet& flags) {
    for (;;) {
        if (peek() == '[' && at(pos_ + 1) == '[') {
            attributeFlags(flags, attributeSeq());
        } else if (functionKeyword("alignas")) {
            skipBlanks_();
            expect('(');
            cvar alignment = expr<false>(false, false, false, false, false, false, false);
            skipBlanks_();
            expect(')');
            flags.insert(cvar(cvar::cfunc("alignas", std::move(alignment))));
        } else if (cvar::vector_t group; gnuAttributeGroup(group)) {
            // `struct __attribute__((...)) S`: the group is the record's, as after its body.
            if (group[0].isFunc("Packed", 0))
                flags.insert(symbolValue("packed"));
            else
                attributeFlags(flags, std::move(group));
        } else {
            return;
        }
        skipBlanks_();
    }
}

// Appends exactly one node and returns true, or returns false before anything is consumed.
// recordAttributes relies on this when it reads group[0].
bool KXParser_::gnuAttributeGroup(cvar::vector_t& modifiers) {
    const uint64_t q = gnuAttributeEnd(pos_);
    if (q == 0) return false;
    // Found from the start of the word, so it has to be computed before tokenTo moves the
    // position.
    uint64_t open = identifierEnd(pos_);
    while (isBlank(at(open)))
        ++open;
    tokenTo(keywordToken, q);
    // Cuts off the double brackets on both sides. With `__attribute__((packed))` at 0, open is 13
    // and q is 23, so the range 15 to 21 holds `packed`.
    cstr text = this->text(open + 2, q - 2);
    size_t first = 0, last = text.size();
    while (first < last && isBlank(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && isBlank(static_cast<unsigned char>(text[last - 1])))
        --last;
    // Only a group holding nothing but this word becomes Packed. A longer list such as `packed,
    // aligned(4)` stays one GnuAttribute node with its text untrimmed.
    if (text.substr(first, last - first) == "packed")
        modifiers.push_back(cvar(cvar::cfunc("Packed")));
    else
        modifiers.push_back(cvar(cvar::cfunc("GnuAttribute", cvar(std::move(text)))));
    return true;
}

// Reads a head from just after its keyword and returns either a declaration node or, after reading
// the body through scope(), a definition node. F indexes recordForms, so the RecordKey values must
// follow the order of its rows.
template <KXParser_::RecordKey F>
cvar::cfunc KXParser_::structDecl(uint64_t bodyIndent, uint64_t enclosingIndent, uint64_t lineIndent,
                                  cvar& templateHeads, cvar& requiresClause, FlagSet& flags) {
    // Has to be constexpr, because row.host, row.gpu and row.hybrid serve as template arguments of
    // scope() below.
    constexpr RecordFormRow row = recordForms[F];
    skipBlanks_();
    recordAttributes(flags);
    // Kept now because reading the body moves line_ on; the name is stamped with this line at the
    // end.
    const uint64_t nameLine = line_;
    token(recordNameToken, 0);

    // An anonymous record keeps this empty symbol as its name, and its label stays empty too.
    cvar name = cvar(cvar::csym(cstr()));
    cstr label;
    const unsigned char first = peek();
    if (first == '\n' && !row.anonymousAtNewline) error("expected class name");
    if (first != '{' && first != '\n') {
        name = typeId<false>(false, true, false);
        // Steps down to the plain symbol: for `a::S<int>` past the Scope node to Templated, then
        // to its first argument S. A name that does not end in a symbol is refused.
        cvar* inner = &innermostName(name);
        if (inner->isFunc("Templated", 2)) inner = &inner->asFunction().args[0].deref();
        if (!inner->isSymbol()) error("expected class name");
        label = inner->deref().sym_->name;
        // The symbol's own text may still be qualified, and the body needs the last part only: in
        // `a::b` the colons are at 1, so substr(3) leaves `b`.
        const size_t colons = label.rfind("::");
        if (label.size() >= 2 && colons != cstr::npos) label = label.substr(colons + 2);
        checkName(label);
    }

    skipBlanks_();
    // Moves only if the next thing after the white space is `{`. This must come before the
    // line-end test, or a brace on its own line at the same indent would be taken for the end of a
    // declaration.
    const uint64_t brace = pastSpace(pos_);
    if (brace < size_ && at(brace) == '{') advanceTo(brace, false);

    // `;`, or a line end not followed by a deeper line, ends a declaration.
    const unsigned char end = peek();
    if (!atEnd() && (end == ';' || end == '\n')) {
        // The next line must be deeper than both indents to count as a body. With enclosingIndent
        // 0 and lineIndent 4, an indent of 4 ends the declaration while 8 goes on to the
        // definition.
        const uint64_t deeper = getIndent();
        if (deeper <= enclosingIndent || deeper <= lineIndent) {
            step();
            if (end == '\n') ++line_;
            return recordDeclaration(row.declaration, name, templateHeads, requiresClause, flags);
        }
    }

    // Reached by definitions only; a declaration has returned above with the template arguments
    // still inside its name.
    cvar::vector_t templateArgs = specializationArguments(name, templateHeads);

    cvar::vector_t modifiers;
    skipBlanks_();
    if (functionKeyword("final")) {
        modifiers.push_back(cvar(cvar::cfunc("Final")));
        skipBlanks_();
    }

    bool gpu = false, hybrid = false;
    recordModifiers(flags, modifiers, gpu, hybrid);
    if (peek() == ':') {
        step();
        baseSpecifiers(modifiers, row.defaultAccess);
    }

    // gpu and hybrid are never both true, as recordModifiers lets gpu win.
    cvar::cfunc body = gpu      ? scope<row.gpu>(bodyIndent, label)
                       : hybrid ? scope<row.hybrid>(bodyIndent, label)
                                : scope<row.host>(bodyIndent, label);

    recordEndAttributes(modifiers);

    // Three arguments without a template head, six with one; the body comes last in both shapes.
    // takeOver leaves the caller's head and requires clause null.
    cvar::cfunc node =
        templateHeads.isNull()
            ? cvar::cfunc(row.definition, std::move(name), cvar(std::move(modifiers)), cvar(std::move(body)))
            : cvar::cfunc(row.definition, std::move(name), cvar(std::move(modifiers)),
                          takeOver(templateHeads), takeOver(requiresClause), cvar(std::move(templateArgs)),
                          cvar(std::move(body)));
    stampItem(node.args[0], nameLine);
    return node;
}

// Strips the arguments from `name` in place and returns them: Templated(S, [int]) becomes S and
// [int] is returned. A name without arguments is left alone and gives an empty vector.
cvar::vector_t KXParser_::specializationArguments(cvar& name, const cvar& templateHeads) {
    cvar::vector_t templateArgs;
    cvar& inner = innermostName(name);
    if (inner.isFunc("Templated", 2)) {
        if (templateHeads.isNull()) error("a class specialization requires a template head");
        cvar::cfunc& templated = inner.asFunction();
        // Both parts are moved to locals first, since assigning to `inner` replaces the node that
        // holds them.
        cvar arguments = std::move(templated.args[1]);
        cvar plain = std::move(templated.args[0]);
        if (arguments.isVector()) templateArgs = std::move(arguments.asVector());
        inner = std::move(plain);
    }
    return templateArgs;
}

void KXParser_::recordEndAttributes(cvar::vector_t& modifiers) {
    // `__attribute__((...))` groups after the body join the modifiers; declarators may follow them.
    const bool closedByBrace = pos_ > 0 && at(pos_ - 1) == '}';
    const uint64_t afterBody = pos_;
    uint64_t afterGroups = pos_;
    skipBlanks_();
    while (gnuAttributeGroup(modifiers)) {
        // Marks the end of the last group before the blanks after it, so the seek below hands
        // those blanks back to the caller.
        afterGroups = pos_;
        skipBlanks_();
    }
    seek(afterGroups);
    // Set only if the body ended in `}` and at least one group was read.
    if (closedByBrace && afterGroups != afterBody) recordAttributesEnd_ = afterGroups;
}

// Builds a node of one to four arguments: the name, then the template heads and requires clause as
// a pair, then the flags if there are some. The pair is pushed together even if the clause is
// null, which keeps the positions fixed.
cvar::cfunc KXParser_::recordDeclaration(const char* head, const cvar& name, cvar& templateHeads,
                                         cvar& requiresClause, FlagSet& flags) {
    cvar declared = name;
    cvar::cfunc node(head, std::move(declared));
    if (!templateHeads.isNull()) {
        node.push(takeOver(templateHeads));
        node.push(takeOver(requiresClause));
    }
    if (!flags.empty()) {
        node.push(cvar(std::move(flags)));
        // A moved-from set has no guaranteed content, so it is emptied explicitly.
        flags.clear();
    }
    node.rehash();
    return node;
}

// Turns the collected flags into modifier nodes in a fixed order and leaves the caller's set
// empty. Flags not named here, such as `static`, get no node; recordItem calls recordVariableFlags
// before the head is parsed.
void KXParser_::recordModifiers(FlagSet& flags, cvar::vector_t& modifiers, bool& gpu, bool& hybrid) {
    FlagSet own = std::move(flags);
    flags.clear();
    for (const cvar& flag : own)
        if (flag.isFunc("Attributes", 1) || flag.isFunc("alignas", 1)) modifiers.push_back(flag);
    if (own.count(symbolValue("storable"))) modifiers.push_back(cvar(cvar::cfunc("Storable")));
    gpu = own.count(symbolValue("gpu")) != 0;
    hybrid = !gpu && own.count(symbolValue("hybrid")) != 0;
    if (gpu) modifiers.push_back(cvar(cvar::cfunc("GPU")));
    if (hybrid) modifiers.push_back(cvar(cvar::cfunc("Hybrid")));
    if (own.count(symbolValue("packed"))) modifiers.push_back(cvar(cvar::cfunc("Packed")));
}

void KXParser_::baseSpecifiers(cvar::vector_t& modifiers, const char* defaultAccess) {
    while (!atEnd()) {
        skip();
        // Reset for every base: in `class D : public A, B` the result is Public(A) and Private(B).
        cstr access = defaultAccess;
        bool accessWritten = false;
        FlagSet baseFlags;
        if (peek() == '[' && at(pos_ + 1) == '[') {
            attributeFlags(baseFlags, attributeSeq());
            skip();
        }
        // Takes `virtual` and an access word in either order, each at most once.
        for (;;) {
            if (functionKeyword("virtual")) {
                if (baseFlags.count(symbolValue("virtual"))) error("duplicate virtual base specifier");
                baseFlags.insert(symbolValue("virtual"));
            } else if (const char* written = functionKeyword("public")      ? "Public"
                                             : functionKeyword("protected") ? "Protected"
                                             : functionKeyword("private")   ? "Private"
                                                                            : nullptr) {
                // Tested by a separate flag because the written access may equal the default, as
                // in `struct S : public public A`.
                if (accessWritten) error("duplicate base access specifier");
                accessWritten = true;
                access = written;
            } else {
                break;
            }
            skipBlanks_();
        }
        cvar base = typeId<false>(false, true, false);
        skipBlanks_();
        if (peek() == '.' && at(pos_ + 1) == '.' && at(pos_ + 2) == '.') {
            token(operatorToken, 3);
            // The expansion wraps the type and the access node goes around it: `public B...`
            // becomes Public(Expand(B)).
            base = cvar(cvar::cfunc("Expand", std::move(base)));
        }
        if (baseFlags.empty())
            modifiers.push_back(cvar(cvar::cfunc(access, std::move(base))));
        else
            modifiers.push_back(cvar(cvar::cfunc(access, std::move(base), cvar(std::move(baseFlags)))));
        // The search for a comma may cross line ends. Without one, position and line are both
        // restored, so the body reader still sees the line end and indent after the last base.
        const uint64_t back = pos_, backLine = line_;
        skip();
        if (accept(',')) continue;
        seek(back);
        line_ = uint32_t(backLine);
        break;
    }
}

// Checks the flags gathered so far and leaves the rest to structDecl. Attributes read from here on
// come after that check.
cvar::cfunc KXParser_::unionDef(uint64_t bodyIndent, uint64_t enclosingIndent, uint64_t lineIndent,
                                cvar& templateHeads, cvar& requiresClause, FlagSet& flags) {
    static const FlagSet allowed = [] {
        FlagSet set;
        for (const char* word : {"static", "thread_local", "alignas", "packed"})
            set.insert(symbolValue(word));
        return set;
    }();
    checkFlags(allowed, flags);
    skipBlanks_();
    if (functionKeyword("alignas")) {
        skipBlanks_();
        expect('(');
        cvar alignment = expr<false>(false, false, false, false, false, false, false);
        flags.insert(cvar(cvar::cfunc("alignas", std::move(alignment))));
        skipBlanks_();
        expect(')');
    }
    return structDecl<UnionKey>(bodyIndent, enclosingIndent, lineIndent, templateHeads, requiresClause,
                                flags);
}

// The template's body is in this source file while other files call it, so these two forms are
// instantiated here; unionDef above already instantiates the union form.
template cvar::cfunc KXParser_::structDecl<KXParser_::StructKey>(uint64_t, uint64_t, uint64_t, cvar&, cvar&,
                                                                 FlagSet&);
template cvar::cfunc KXParser_::structDecl<KXParser_::ClassKey>(uint64_t, uint64_t, uint64_t, cvar&, cvar&,
                                                                FlagSet&);

} // namespace vx
