// The pipe forms that attach a body to a range: `range|{ block }`, `range|statement`, and a "|" at
// the end of a line, whose block on the following lines belongs to the caller. Each is the whole
// expression; the element variable `__` refers to each element in turn.
#include "kx/KXParser_.h"

namespace vx {

cvar KXParser_::pipeVariable(bool gpuStatement) const {
    cvar::cfunc type("Type", cvar::csym("auto"), 0, "&");
    cvar::cfunc variable("Var", cvar::csym("__"), std::move(type));
    if (gpuStatement) {
        FlagSet spaces;
        spaces.insert(cvar(cvar::csym("thread")));
        variable.push(cvar(std::move(spaces)));
        variable.rehash();
    }
    cvar node(std::move(variable));
    stampNode(node, line_);
    return node;
}

bool KXParser_::pipe_(ExprCall& call, Expr* state, int form) {
    (void)state;
    if (form == 2) {
        step();
        cvar range = takeLastValue(stack_.back());
        call.result = cvar(cvar::cfunc("PipeFor", cvar(), std::move(range)));
        return true;
    }
    if (form == 0) {
        step();
    } else {
        token(operatorToken, 1);
    }
    cvar variable = pipeVariable(form == 1 && call.gpu);
    cvar range = takeLastValue(stack_.back());
    cvar body;
    saveStates();
    if (form == 0) {
        body = cvar(scope<HostFunction>());
    } else {
        body = cvar(cvar::cfunc("Block", stmt<HostFunction>()));
    }
    restoreStates();
    if (form == 1) accept(';');
    call.result = cvar(cvar::cfunc("PipeFor", std::move(variable), std::move(range), std::move(body)));
    return true;
}

} // namespace vx
