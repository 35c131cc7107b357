// Switch statements: an optional init statement, a condition with or without parentheses, and a
// braced or indented body read as one flat list of labels and statements. Case bodies are runs of the
// switch-body kind of the statement's scope kind.
#include "kx/KXParser_.h"
#include "kx/lex/NestingGuard.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

namespace vx {

uint64_t KXParser_::switchBodyOpening_(bool braceOnLaterLine) {
    skipBlanks_();
    for (;;) {
        if (peek() == '/' && at(pos_ + 1) == '/') {
            token(commentToken, 2);
            while (!atEnd() && peek() != '\n')
                extendToken(1);
        } else if (peek() == '/' && at(pos_ + 1) == '*') {
            token(commentToken, 2);
            while (!(peek() == '*' && at(pos_ + 1) == '/')) {
                if (atEnd()) error("unterminated block comment");
                const bool newline = peek() == '\n';
                extendToken(1);
                if (newline) ++line_;
            }
            extendToken(2);
        } else {
            break;
        }
        skipBlanks_();
    }
    if (braceOnLaterLine) {
        const uint64_t brace = pastSpace(pos_);
        if (brace < size_ && at(brace) == '{') advanceTo(brace, false);
    }
    if (accept('{')) {
        skip();
        return 0;
    }
    // A body is never read as braced without its brace.
    const uint64_t width = indent();
    if (width == 0) error("expected '{' or an indented body");
    return width;
}

void KXParser_::caseLineEnd_() {
    // A body read up to a line start (a one-line body with its terminator, an indented block) is done.
    if (pos_ == 0 || at(pos_ - 1) == '\n') return;
    uint64_t q = pos_;
    while (isBlank(at(q)))
        ++q;
    if (at(q) == '/' && at(q + 1) == '/') {
        advanceTo(q, false);
        token(commentToken, 2);
        while (!atEnd() && peek() != '\n')
            extendToken(1);
        q = pos_;
    }
    if (q < size_ && at(q) == '\n') advanceTo(q + 1, false);
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::switchStmt(uint64_t outerIndent) {
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    // The switch statements being read, for the labels the scope loops meet inside braces.
    const detail::NestingGuard depth(switchDepth);
    skipBlanks_();
    cvar init = cvar::none();
    cvar condition;
    if (accept('(')) {
        if (accept(';')) init = cvar(cvar::cfunc("Pass"));
        condition = stmt<M>();
        if (init.isNone() && accept(';')) {
            init = std::move(condition);
            condition = stmt<M>();
        }
        expect(')');
    } else {
        condition = expr<gpu>(false, false, false, false, false, false, false);
    }
    stampItem(condition, line_);
    cvar::cfunc body = switchBody_<M>(outerIndent);
    if (init.isNone()) return cvar::cfunc("Switch", std::move(condition), cvar(std::move(body)));
    return cvar::cfunc("SwitchInit", std::move(init), std::move(condition), cvar(std::move(body)));
}

// The body of a switch statement after its head: one Block of labels and statements.
template <KXParser_::Mode M> cvar::cfunc KXParser_::switchBody_(uint64_t outerIndent) {
    constexpr Mode K = detail::traits[M].switchBody;
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    const uint64_t width = switchBodyOpening_(true);
    const bool braced = width == 0;
    const uint64_t caseIndent = outerIndent != 0 ? outerIndent : width;
    cvar::cfunc body("Block");
    bool defaultSeen = false;
    for (;;) {
        const uint64_t start = pos_;
        if (braced) {
            skip();
            if (accept('}')) break;
        } else {
            skipBlanks_();
        }
        bool labelled = true;
        if (wordAt_(pos_, "case")) {
            token(keywordToken, 4);
            cvar label(cvar::cfunc("Case", expr<gpu>(false, false, false, false, false, false, false)));
            stampItem(label, line_);
            body.push(std::move(label));
        } else if (wordAt_(pos_, "default")) {
            if (defaultSeen) error("duplicate default case");
            defaultSeen = true;
            token(keywordToken, 7);
            cvar label(cvar::cfunc("Default"));
            stampItem(label, line_);
            body.push(std::move(label));
        } else if (!braced) {
            // A line that begins with no label belongs to the enclosing scope, its blanks unread.
            seek(start);
            break;
        } else {
            if (atEnd()) error("expected closing brace");
            // Statements before the first label and after a braced case body keep their place.
            labelled = false;
        }
        if (labelled) {
            skipBlanks_();
            accept(':');
        }
        skipBlanks_();
        const uint64_t next = pastSpace(pos_);
        const bool ownBrace = next < size_ && at(next) == '{';
        cvar::cfunc run =
            braced ? scope<K, false>(0, 0, cstr(), cvar(), cvar(), FlagSet()) : block<K>(caseIndent);
        // A run that stops where it started (at an end line, say) would repeat forever.
        if (braced && pos_ == start) error("expected closing brace");
        if (!braced) caseLineEnd_();
        if (ownBrace) {
            run.name = "StmtBlock";
            run.rehash();
            body.push(cvar(std::move(run)));
        } else {
            for (cvar& item : run.args)
                body.push(std::move(item));
        }
    }
    body.rehash();
    return body;
}

// The statement scopes reach the switch statement; each instance reads its case bodies in the
// switch-body kind of its row.
#define VX_SWITCH_MODE(M) template cvar::cfunc KXParser_::switchStmt<KXParser_::M>(uint64_t);
VX_KX_STATEMENT_PARSER_MODES(VX_SWITCH_MODE)
#undef VX_SWITCH_MODE

} // namespace vx
