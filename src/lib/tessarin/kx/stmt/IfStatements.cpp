// If statements: `if`, `if constexpr`, `if consteval` and `if !consteval`, the condition with or
// without parentheses, an optional init-statement, else-parts and else-if chains.
#include <cstring>
#include <vector>

#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

namespace vx {

namespace {

// An else-part replaces the none of IfConsteval and of the four-argument forms, else it is appended.
void attachElse(cvar::cfunc& node, cvar&& elsePart) {
    if (node.name == "IfConsteval" || node.args.size() == 4)
        node.args.back() = std::move(elsePart);
    else
        node.push(std::move(elsePart));
    node.rehash();
}

} // namespace

bool KXParser_::statementKeyword_(const char* word) {
    const uint64_t length = std::strlen(word);
    if (size_ - pos_ < length || std::memcmp(text_ + pos_, word, length) != 0) return false;
    if (pos_ + length < size_ && wordContinues(at(pos_ + length))) return false;
    token(keywordToken, length);
    return true;
}

bool KXParser_::elseFollows_(uint64_t blockIndent) {
    const uint32_t start = pos_;
    const uint64_t startLine = line_;
    const size_t startTokens = tokens_.size();
    skip();
    const uint32_t found = pos_;
    if (!statementKeyword_("else")) {
        seek(start);
        line_ = startLine;
        return false;
    }
    // An else on a later line belongs to this if only when its line is indented at least as deep as
    // the block holding the if; one on the line where the then-part ends always does.
    const bool laterLine = line_ != startLine || start == 0 || at(start - 1) == '\n';
    if (blockIndent != 0 && laterLine) {
        // The line start lies within the text just skipped.
        uint64_t lineBegin = found;
        while (lineBegin > 0 && at(lineBegin - 1) != '\n')
            --lineBegin;
        uint64_t spaces = 0;
        while (at(lineBegin + spaces) == ' ')
            ++spaces;
        if (spaces < blockIndent) {
            tokens_.resize(startTokens);
            seek(start);
            line_ = startLine;
            return false;
        }
    }
    while (isBlank(peek()))
        ++pos_;
    return true;
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::ifLink_(uint64_t outerIndent, bool& isConsteval) {
    const auto blanks = [this] {
        while (isBlank(peek()))
            ++pos_;
    };
    blanks();
    const bool isConstexpr = statementKeyword_("constexpr");
    blanks();
    const uint32_t afterConstexpr = pos_;
    bool negated = false;
    isConsteval = false;
    if (!isConstexpr) {
        negated = accept('!');
        blanks();
        isConsteval = statementKeyword_("consteval");
        if (isConsteval)
            blanks();
        else
            seek(afterConstexpr);
    }
    cvar init = cnone;
    cvar condition;
    if (!isConsteval) {
        if (accept('(')) {
            if (accept(';')) init = cvar(cvar::cfunc("Pass"));
            condition = stmt<M>();
            if (init.isNone() && accept(';')) {
                init = std::move(condition);
                condition = stmt<M>();
            }
            expect(')');
        } else {
            condition =
                expr<detail::traits[M].gpuExpressions>(false, false, true, false, false, false, false);
        }
        stampItem(condition, line_);
        blanks();
    }
    cvar then(block<M>(outerIndent));
    if (isConsteval) return cvar::cfunc("IfConsteval", cvar(negated), std::move(then), cnone);
    const char* head = isConstexpr ? "IfConstexpr" : "If";
    if (init.isNone()) return cvar::cfunc(head, std::move(condition), std::move(then));
    return cvar::cfunc(head, std::move(init), std::move(condition), std::move(then), cnone);
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::ifStmt(uint64_t outerIndent, uint64_t blockIndent) {
    // The links of an else-if chain, outermost first: each takes the node after it as its else-part.
    std::vector<cvar::cfunc> chain;
    bool isConsteval = false;
    cvar::cfunc node = ifLink_<M>(outerIndent, isConsteval);
    while (elseFollows_(blockIndent)) {
        // An if consteval never chains: its else-part is a block even when it starts with `if`.
        if (isConsteval || !statementKeyword_("if")) {
            attachElse(node, cvar(block<M>(outerIndent)));
            break;
        }
        chain.push_back(std::move(node));
        node = ifLink_<M>(outerIndent, isConsteval);
    }
    while (!chain.empty()) {
        cvar::cfunc outer = std::move(chain.back());
        chain.pop_back();
        attachElse(outer, cvar(std::move(node)));
        node = std::move(outer);
    }
    return node;
}

#define VX_IF_STATEMENT_MODE(M)                                                                              \
    template cvar::cfunc KXParser_::ifStmt<KXParser_::M>(uint64_t, uint64_t);                                \
    template cvar::cfunc KXParser_::ifLink_<KXParser_::M>(uint64_t, bool&);
VX_KX_STATEMENT_PARSER_MODES(VX_IF_STATEMENT_MODE)
#undef VX_IF_STATEMENT_MODE

} // namespace vx
