// The bodies of statements and one-statement forms: a braced block, an indented block, or one
// statement on the head's line, read through the scope loops of the statement's kind.
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"

namespace vx {

namespace {

bool isLabel(const cvar& s) {
    return s.isFunc("Label", 1) || s.isFunc("Case", 1) || s.isFunc("Default", 0);
}

} // namespace

template <KXParser_::Mode M> cvar::cfunc KXParser_::block(uint64_t outerIndent) {
    if (!atEnd()) {
        if (peek() == '\n') {
            const uint64_t brace = pastSpace(pos_);
            if (brace < size_ && at(brace) == '{') return bracedBlock<M>(outerIndent);
        }
        if (peek() == '{' || peek() == '\n') return scope<M>(outerIndent, cstr());
    }
    return cvar::cfunc("Block", shortStmt<M>());
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::bracedBlock(uint64_t outerIndent) {
    const uint64_t start = pos_;
    const uint64_t brace = pastSpace(pos_);
    const auto newlineBetween = [&](uint64_t from, uint64_t to) {
        for (uint64_t r = from; r < to; ++r)
            if (at(r) == '\n') return true;
        return false;
    };
    uint64_t column = 0;
    bool deeper = false;
    if (newlineBetween(start, brace)) {
        uint64_t lineBegin = brace;
        while (lineBegin > 0 && at(lineBegin - 1) != '\n')
            --lineBegin;
        column = brace - lineBegin;
        deeper = column > lineIndent(start);
    }
    advanceTo(brace, false);
    cvar::cfunc braced = scope<M>();
    if (!deeper) return braced;
    const uint64_t next = pastSpace(pos_);
    if (!newlineBetween(pos_, next)) return braced;
    const std::string_view word(text_ + next, identifierEnd(next) - next);
    if (word == "else" || word == "catch" || word == "case" || word == "default") return braced;
    // The statements after the `}` at the column of the `{` belong to the same body.
    cvar::cfunc following =
        scope<M, false>(outerIndent != 0 ? outerIndent : column, column, cstr(), cvar(), cvar(), FlagSet());
    if (following.args.empty()) return braced;
    braced.name = "StmtBlock";
    braced.rehash();
    following.args.insert(following.args.begin(), cvar(std::move(braced)));
    following.rehash();
    return following;
}

template <KXParser_::Mode M> cvar KXParser_::shortStmt() {
    constexpr Mode nested = detail::traits[M].nestedBlock;
    // A chain of labels is read in a loop; each label takes what follows it as its statement.
    cvar::vector_t labels;
    cvar statement;
    for (;;) {
        while (isBlank(peek()))
            step();
        if (accept(';')) {
            statement = cvar(cvar::cfunc("Pass"));
            break;
        }
        cvar::cfunc one = scope<nested, false>(1, 1, cstr(), cvar(), cvar(), FlagSet());
        if (one.args.size() != 1) error("expected one statement");
        statement = std::move(one.args[0]);
        if (!isLabel(statement)) break;
        labels.push_back(std::move(statement));
    }
    while (!labels.empty()) {
        cvar label = std::move(labels.back());
        labels.pop_back();
        cvar::cfunc& node = label.asFunction();
        node.push(std::move(statement));
        node.rehash();
        statement = std::move(label);
    }
    return statement;
}

template <KXParser_::Mode M> cvar KXParser_::stmt() {
    constexpr Mode nested = detail::traits[M].nestedBlock;
    cvar::cfunc one = scope<nested>();
    if (one.args.size() != 1) error("expected one statement");
    return std::move(one.args[0]);
}

#define VX_STATEMENT_BLOCK_MODE(M)                                                                           \
    template cvar::cfunc KXParser_::block<KXParser_::M>(uint64_t);                                           \
    template cvar::cfunc KXParser_::bracedBlock<KXParser_::M>(uint64_t);                                     \
    template cvar KXParser_::shortStmt<KXParser_::M>();                                                      \
    template cvar KXParser_::stmt<KXParser_::M>();
VX_STATEMENT_BLOCK_MODE(HostFunction)
VX_STATEMENT_BLOCK_MODE(GpuFunction)
#undef VX_STATEMENT_BLOCK_MODE
template cvar KXParser_::stmt<KXParser_::NamespaceScope>();

} // namespace vx
