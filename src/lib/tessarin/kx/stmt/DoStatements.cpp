// Do loops: a braced or indented body, the word `while`, the condition with or without
// parentheses, and the statement's terminator.
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

namespace vx {

template <KXParser_::Mode M> cvar::cfunc KXParser_::doStmt(uint64_t outerIndent) {
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    while (isBlank(peek()))
        ++pos_;
    // There is no one-line body: without a `{` or a line end the body entry asks for the brace.
    cvar body(scope<M>(outerIndent, cstr()));
    while (isBlank(peek()))
        ++pos_;
    expectKeyword(keywordToken, "while");
    skip();
    cvar condition;
    if (accept('(')) {
        condition = expr<gpu>(false, false, false, false, false, false, false);
        stampItem(condition, line_);
        expect(')');
        while (isBlank(peek()))
            ++pos_;
        // A `}` closing the enclosing braces ends the statement too.
        term<M>(0);
    } else {
        condition = expr<gpu>(false, false, false, false, false, false, false);
        stampItem(condition, line_);
        while (isBlank(peek()))
            ++pos_;
        term<M>(outerIndent);
    }
    return cvar::cfunc("Do", std::move(condition), std::move(body));
}

#define VX_DO_STATEMENT_MODE(M) template cvar::cfunc KXParser_::doStmt<KXParser_::M>(uint64_t);
VX_KX_STATEMENT_PARSER_MODES(VX_DO_STATEMENT_MODE)
#undef VX_DO_STATEMENT_MODE

} // namespace vx
