// Blocks written right after a call, `f(args) { ... }`: an initializer or map literal given as the
// last argument, a lambda given as the last argument when the block uses the implicit parameters
// `__0`, `__1`, ..., or a block attached to the call (CallBlock).
#include <vx/cLimits.h>

#include <cctype>

#include "kx/KXParser_.h"
#include "kx/func/LambdaNesting.h"

namespace vx {

namespace {

// `__` followed by one or more decimal digits and nothing else.
bool implicitParameterName(const cstr& name) {
    if (name.size() < 3 || name[0] != '_' || name[1] != '_') return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (!detail::asciiIsDigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

} // namespace

cstr KXParser_::implicitParameterMessage() {
    return "too many implicit parameters";
}

bool KXParser_::isLambdaBlock(const cvar& value, uint64_t& count) const {
    // Searched from a work list: an expression tree may be far deeper than the native stack allows.
    bool found = false;
    CVector<const cvar*> pending;
    pending.push_back(&value);
    while (!pending.empty()) {
        const cvar& v = pending.back()->deref();
        pending.pop_back();
        if (v.isSymbol()) {
            const cstr& name = v.sym_->name;
            if (!implicitParameterName(name)) continue;
            uint64_t index = 0;
            for (size_t i = 2; i < name.size(); ++i) {
                const uint64_t digit = uint64_t(name[i] - '0');
                if (index > (UINT64_MAX - digit) / 10) error("invalid conversion: " + name.substr(2));
                index = index * 10 + digit;
            }
            if (index >= cMaxImplicitParameters) error(implicitParameterMessage());
            if (index + 1 > count) count = index + 1;
            found = true;
        } else if (v.isFunction()) {
            // A nested lambda keeps its own implicit parameters.
            if (v.f_->name == "Lambda") continue;
            const cvar::vector_t& args = v.f_->args;
            for (size_t i = args.size(); i-- > 0;)
                pending.push_back(&args[i]);
        }
    }
    return found;
}

// Called at the `{`; the call node is the expression parser's, and the returned node takes its place.
cvar::cfunc KXParser_::callBlock(cvar::cfunc call) {
    const detail::LambdaNesting nesting(*this);
    const unsigned char first = call.name.empty() ? 0 : static_cast<unsigned char>(call.name[0]);
    if (std::isupper(first) || isMap(false)) {
        saveStates();
        cvar value = expr<false>(false, false, false, false, false, false, false);
        restoreStates();
        call.push(std::move(value));
        call.rehash();
        return cvar::cfunc("Call", std::move(call));
    }
    saveStates();
    cvar block(scope<HostFunction>());
    const uint64_t line = line_;
    restoreStates();
    uint64_t count = 0;
    if (!isLambdaBlock(block, count))
        return cvar::cfunc("CallBlock", cvar(std::move(call)), std::move(block));
    cvar::vector_t parameters;
    for (uint64_t i = 0; i < count; ++i) {
        cvar parameter = implicitParameter(cvar(cvar::csym("__" + std::to_string(i))));
        stampItem(parameter, line);
        parameters.push_back(std::move(parameter));
    }
    call.push(cvar(cvar::cfunc("Lambda", cvar(true), cvar(cvar::vector_t()), cvar(std::move(parameters)),
                               cvar(), cvar(), std::move(block))));
    call.rehash();
    return cvar::cfunc("Call", std::move(call));
}

} // namespace vx
