// The bodies of statements and one-statement forms: a braced block, an indented block, or one
// statement on the head's line, read through the scope loops of the statement's kind.
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"

namespace vx {

namespace {

bool isLabel(const cvar& s) {
    return s.isFunc("Label", 1) || s.isFunc("Case", 1) || s.isFunc("Default", 0);
}

bool isComment(const cvar& s) {
    return s.isFunc("Comment", 1) || s.isFunc("LineComment", 1);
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
    cvar::vector_t items;
    cvar statement = shortStmt<M>(items);
    items.push_back(std::move(statement));
    cvar::cfunc body("Block", std::move(items));
    body.rehash();
    return body;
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
    following.args.prepend(cvar(std::move(braced)));
    following.rehash();
    return following;
}

template <KXParser_::Mode M> cvar KXParser_::shortStmt() {
    cvar::vector_t comments;
    return shortStmt<M>(comments);
}

template <KXParser_::Mode M> cvar KXParser_::shortStmt(cvar::vector_t& comments) {
    constexpr Mode nested = detail::traits[M].nestedBlock;
    // A chain of labels is read in a loop; each label takes what follows it as its statement.
    cvar::vector_t labels;
    cvar statement;
    for (;;) {
        // Comments before the statement are no part of it: they go to the caller's Block. A line
        // marker here has no item before it to take its line.
        cvar::cfunc before("Block");
        int32_t marker = lineComments ? 0 : -1;
        skip(before, marker);
        for (cvar& comment : before.args)
            comments.push_back(std::move(comment));
        if (accept(';')) {
            statement = cvar(cvar::cfunc("Pass"));
            break;
        }
        cvar::cfunc one = scope<nested, false>(1, 1, cstr(), cvar(), cvar(), FlagSet());
        if (scopeItems(one) != 1) error("expected one statement");
        for (cvar& item : one.args)
            if (isComment(item))
                comments.push_back(std::move(item));
            else
                statement = std::move(item);
        if (!isLabel(statement)) break;
        labels.push_back(std::move(statement));
    }
    while (!labels.empty()) {
        cvar label = std::move(labels.back());
        labels.pop_back();
        label.push(std::move(statement));
        label.asFunction().rehash();
        statement = std::move(label);
    }
    return statement;
}

template <KXParser_::Mode M> cvar KXParser_::stmt() {
    constexpr Mode nested = detail::traits[M].nestedBlock;
    cvar::cfunc one = scope<nested>();
    // A head keeps no comments: those before its statement are dropped.
    if (scopeItems(one) != 1) error("expected one statement");
    for (cvar& item : one.args)
        if (!isComment(item)) return std::move(item);
    error("expected one statement");
}

#define VX_STATEMENT_BLOCK_MODE(M)                                                                           \
    template cvar::cfunc KXParser_::block<KXParser_::M>(uint64_t);                                           \
    template cvar::cfunc KXParser_::bracedBlock<KXParser_::M>(uint64_t);                                     \
    template cvar KXParser_::shortStmt<KXParser_::M>();                                                      \
    template cvar KXParser_::shortStmt<KXParser_::M>(cvar::vector_t&);                                       \
    template cvar KXParser_::stmt<KXParser_::M>();
VX_STATEMENT_BLOCK_MODE(NamespaceScope)
VX_STATEMENT_BLOCK_MODE(HostFunction)
VX_STATEMENT_BLOCK_MODE(HostBlock)
VX_STATEMENT_BLOCK_MODE(HostSwitch)
VX_STATEMENT_BLOCK_MODE(GpuFunction)
VX_STATEMENT_BLOCK_MODE(GpuBlock)
VX_STATEMENT_BLOCK_MODE(GpuSwitch)
#undef VX_STATEMENT_BLOCK_MODE
template cvar KXParser_::stmt<KXParser_::HostStruct>();
template cvar KXParser_::stmt<KXParser_::HostClass>();
template cvar KXParser_::stmt<KXParser_::GpuStruct>();
template cvar KXParser_::stmt<KXParser_::HybridStruct>();
template cvar KXParser_::stmt<KXParser_::GpuClass>();
template cvar KXParser_::stmt<KXParser_::HybridClass>();

} // namespace vx
