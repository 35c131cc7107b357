// While loops: the condition in parentheses (one statement, a declaration included) or without
// them (an expression up to the body), then the body; `while (c);` has none.
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

namespace vx {

template <KXParser_::Mode M> cvar::cfunc KXParser_::whileStmt(uint64_t outerIndent) {
    skip();
    cvar condition;
    if (accept('(')) {
        condition = stmt<M>();
        stampItem(condition, line_);
        skip();
        expect(')');
        while (isBlank(peek()))
            ++pos_;
        if (accept(';')) return cvar::cfunc("While", std::move(condition));
    } else {
        condition = expr<detail::traits[M].gpuExpressions>(false, false, true, false, false, false, false);
        stampItem(condition, line_);
        while (isBlank(peek()))
            ++pos_;
    }
    return cvar::cfunc("While", std::move(condition), cvar(block<M>(outerIndent)));
}

#define VX_WHILE_STATEMENT_MODE(M) template cvar::cfunc KXParser_::whileStmt<KXParser_::M>(uint64_t);
VX_KX_STATEMENT_PARSER_MODES(VX_WHILE_STATEMENT_MODE)
#undef VX_WHILE_STATEMENT_MODE

} // namespace vx
