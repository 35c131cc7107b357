// The specifier checks of declarations: a flag set against an allowed set, the 18 contexts over one
// table, and the attribute-name reader with the filing of attributes into a flag set.
#include "kx/decl/ModifierContexts.h"

#include <utility>

namespace vx {

// Repeats whole passes until one takes nothing, so words and GNU groups may come mixed and in any
// order. For `int static __attribute__((pure)) inline f()` the first pass takes `static` and the
// group, the second `inline`, the third nothing. A repeated word collapses in the set.
void KXParser_::specifiersAfterType(FlagSet& flags) {
    static constexpr const char* words[] = {"constexpr", "consteval", "constinit",   "inline",
                                            "static",    "extern",    "thread_local"};
    for (bool taken = true; taken;) {
        taken = false;
        for (const char* word : words)
            if (functionKeyword(word)) {
                flags.insert(cvar(cvar::csym(word)));
                skipBlanks_();
                taken = true;
            }
        // GNU groups there (`int __attribute__((pure)) f();`) belong to the declaration.
        if (cvar::vector_t gnu; gnuAttributes(gnu)) {
            // Goes through `attributeFlags` so that several groups end up in one `Attributes`
            // entry.
            attributeFlags(flags, std::move(gnu));
            taken = true;
        }
    }
}

namespace {

using detail::ModifierTest;

// The allowed words of a context as a set of symbols, built once per context.
template <KXParser_::Modified C> const KXParser_::FlagSet& allowedFlagsOf() {
    // Initialized on first use. If building it throws, the static stays uninitialized and the next
    // call tries again.
    static const KXParser_::FlagSet allowedFlags = [] {
        try {
            KXParser_::FlagSet set;
            const detail::ModifierContext& row = detail::modifierContexts[C];
            for (unsigned i = 0; i < row.wordCount(); ++i)
                set.insert(cvar(cvar::csym(cstr(row.words[i]))));
            return set;
        } catch (...) {
            translateCurrentException();
        }
    }();
    return allowedFlags;
}

// Only null counts as absent. An empty head list, such as `memberFunction` sets for `friend void
// f<int>(int);`, is present and trips the `NoTemplateHead` test.
bool present(const cvar& value) noexcept {
    return !value.isNull();
}

} // namespace

// Attribute entries are passed over. A plain word is looked up itself, a function node by its head
// alone, so `alignas(16)` needs just `alignas` in the allowed set. Other values are errors.
void KXParser_::checkFlags(const FlagSet& allowed, const FlagSet& flags) const {
    for (const cvar& element : flags) {
        const cvar& flag = element.deref();
        if (flag.isFunc("Attributes", 1) || flag.isFunc("TypeAttributes", 1)) continue;
        if (flag.isSymbol()) {
            if (!allowed.count(flag)) error("invalid flag: " + flag.sym_->name);
        } else if (flag.isFunction()) {
            const cstr& head = flag.f_->name;
            if (!allowed.count(cvar(cvar::csym(head)))) error("invalid attr: " + head);
        } else {
            error("invalid attr: " + flag.toString());
        }
    }
}

// Runs the tests in the order of the context's row, so with several violations the row order
// decides which message appears. `End` lets a row use fewer tests than it has room for.
template <KXParser_::Modified C>
void KXParser_::checkModifiers(const cvar& templateHeads, const cvar& requiresClause,
                               const FlagSet& flags) const {
    for (const ModifierTest test : detail::modifierContexts[C].tests) {
        switch (test) {
        case ModifierTest::End: return;
        case ModifierTest::NoTemplateHead:
            if (present(templateHeads)) error(detail::templateHeadMessage);
            break;
        case ModifierTest::NoBareRequires:
            // A clause is accepted here if a template head stands with it; `NoRequires` rejects it
            // in either case.
            if (present(requiresClause) && !present(templateHeads)) error(detail::requiresMessage);
            break;
        case ModifierTest::NoRequires:
            if (present(requiresClause)) error(detail::requiresMessage);
            break;
        case ModifierTest::NoFlags:
            if (!flags.empty()) error(detail::flagsMessage);
            break;
        case ModifierTest::NoConceptFlags:
            if (!flags.empty()) error(detail::conceptFlagsMessage);
            break;
        case ModifierTest::AllowedWords: checkFlags(allowedFlagsOf<C>(), flags); break;
        }
    }
}

namespace {

using CheckFunction = void (KXParser_::*)(const cvar&, const cvar&, const KXParser_::FlagSet&) const;

// Entry i holds the check for context i, which is what lets a context known only at run time reach
// a template.
template <size_t... C>
constexpr std::array<CheckFunction, sizeof...(C)> checkTable(std::index_sequence<C...>) {
    return {&KXParser_::checkModifiers<KXParser_::Modified(C)>...};
}
// Every context is instantiated here, through the table the keyword tables dispatch by.
constexpr auto checks = checkTable(std::make_index_sequence<KXParser_::modifiedContexts>());

} // namespace

void KXParser_::checkModifiers(Modified context, const cvar& templateHeads, const cvar& requiresClause,
                               const FlagSet& flags) const {
    // Guards the table access below: valid contexts run from 0 to `modifiedContexts` - 1.
    if (context >= modifiedContexts) error("invalid declaration context");
    (this->*checks[context])(templateHeads, requiresClause, flags);
}

cstr KXParser_::attributeName() {
    const uint64_t end = identifierEnd(pos_);
    if (end == pos_) error("expected an attribute name");
    // Saved first, because consuming the token moves `pos_` and the name is cut out afterwards.
    const uint64_t start = pos_;
    tokenTo(wordToken, end);
    return text(start, end);
}

// Keeps a single `Attributes` entry per flag set: the held list is copied, its entry erased, the
// new attributes appended, and the result inserted. Older attributes therefore stay in front. An
// empty input still leaves an entry, if only an empty one.
void KXParser_::attributeFlags(FlagSet& flags, cvar::vector_t&& attributes) const {
    cvar::vector_t merged;
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        const cvar& flag = it->deref();
        if (!flag.isFunc("Attributes", 1)) continue;
        const cvar& held = flag.f_->args[0].deref();
        if (held.isVector()) merged = *held.v_;
        flags.erase(it);
        // The erase invalidates the iterator, so the loop must end here; one entry is all there
        // can be while additions go through this method.
        break;
    }
    for (cvar& attribute : attributes)
        merged.push_back(std::move(attribute));
    flags.insert(cvar(cvar::cfunc("Attributes", cvar(std::move(merged)))));
}

} // namespace vx
