// Stand-ins for the statement scopes, which the statement layer replaces: the module scope reads
// only "target := value" and plain expression statements, which is what parseExpr and the root
// need; the one-statement and lambda-body scopes fail with a positioned error.
#include "xv/XVParser_.h"

namespace vx {

namespace {

void terminator(XVParser_& p) {
    while (!p.atEnd() && XVParser_::isBlank(p.peek()))
        p.step();
    if (p.atEnd()) return;
    if (p.peek() != '\n') p.error("expected terminator");
    p.advanceTo(p.position() + 1, false);
}

} // namespace

cvar XVParser_::moduleScope() {
    cvar::cfunc block("Block", cvar::vector_t{cvar()});
    while (true) {
        skip(&block);
        if (atEnd()) break;
        const uint32_t line = uint32_t(line_);
        cvar target = expr();
        while (!atEnd() && isBlank(peek()))
            step();
        if (peek() == ':' && at(pos_ + 1) == '=' && pos_ + 1 < size_) {
            token(operatorToken, 2);
            cvar value = expr();
            cvar statement = xvNode("VarSet", std::move(target), std::move(value));
            stamp(statement);
            statement.line_ = line;
            block.push(std::move(statement));
        } else {
            if (target.isFunc("Call", 1) || (target.isFunction() && target.asFunction().name == "ForEach"))
                error("statements other than assignments and expressions are not available yet");
            if (!target.isNone()) {
                stamp(target);
                target.deref().line_ = line;
            }
            block.push(std::move(target));
        }
        terminator(*this);
    }
    block.rehash();
    return cvar(std::move(block));
}

cvar XVParser_::oneStatement() {
    error("the one-statement scope is not available yet");
}

cvar XVParser_::lambdaBody() {
    error("the lambda body scope is not available yet");
}

} // namespace vx
