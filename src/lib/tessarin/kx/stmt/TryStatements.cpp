// The try statement and the function try block: the protected body and its catch clauses, each a
// pair of the caught parameter (a declaration, "...", or the framework's error for a bare `catch`)
// and the handler. Bodies are read by the function-body kind of the caller's code (host or gpu).
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"

namespace vx {

bool KXParser_::catchKeyword() {
    const uint64_t start = pos_, startLine = line_;
    const size_t tokens = tokens_.size();
    skip();
    if (wordAt_(pos_, "catch")) {
        token(keywordToken, 5);
        return true;
    }
    // Not a clause: the blanks, lines and comments passed stay for the statement's terminator.
    tokens_.resize(tokens);
    seek(start);
    line_ = startLine;
    return false;
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::tryStmt(uint64_t outerIndent, bool functionTry) {
    constexpr Mode bodies = detail::traits[M].blockStatement;
    skipBlanks_();
    cvar body(block<bodies>(outerIndent));
    cvar::vector_t clauses;
    while (catchKeyword()) {
        skipBlanks_();
        cvar parameter;
        if (accept('(')) {
            skipBlanks_();
            if (accept(keywordToken, "...")) {
                parameter = cvar(cvar::csym("..."));
            } else {
                parameter = cvar(varDef<HostFunction, false, true, false>());
            }
            stampItem(parameter, line_);
            skip();
            expect(')');
        } else {
            cvar error(cvar::cfunc("Type", cvar(cvar::csym("CError")), cvar(int64_t(0)), cvar(cstr("&"))));
            parameter = cvar(cvar::cfunc("Var", cvar(cvar::csym("__e")), std::move(error)));
            stampItem(parameter, line_);
        }
        skipBlanks_();
        cvar handler(block<bodies>(outerIndent));
        cvar::vector_t clause;
        clause.push_back(std::move(parameter));
        clause.push_back(std::move(handler));
        clauses.push_back(cvar(std::move(clause)));
    }
    if (clauses.empty()) error("invalid try/catch stmt");
    return cvar::cfunc(functionTry ? "FunctionTry" : "Try", std::move(body), cvar(std::move(clauses)));
}

// The kinds whose code has a built function-body loop.
#define VX_TRY_STATEMENT_MODE(M) template cvar::cfunc KXParser_::tryStmt<KXParser_::M>(uint64_t, bool);
VX_TRY_STATEMENT_MODE(NamespaceScope)
VX_TRY_STATEMENT_MODE(HostStruct)
VX_TRY_STATEMENT_MODE(HybridStruct)
VX_TRY_STATEMENT_MODE(HostClass)
VX_TRY_STATEMENT_MODE(HybridClass)
VX_TRY_STATEMENT_MODE(HostFunction)
VX_TRY_STATEMENT_MODE(GpuFunction)
VX_TRY_STATEMENT_MODE(HostBlock)
VX_TRY_STATEMENT_MODE(HostSwitch)
VX_TRY_STATEMENT_MODE(GpuBlock)
VX_TRY_STATEMENT_MODE(GpuSwitch)
#undef VX_TRY_STATEMENT_MODE

} // namespace vx
