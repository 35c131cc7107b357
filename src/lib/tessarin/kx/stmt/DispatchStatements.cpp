// Dispatch statements, lowered as they are read to a Switch over a call of `cDispatch_`: a label
// written with a backquote before a name is a call of `cHash` with the name, and every case body
// that holds statements ends with Break().
#include "kx/KXParser_.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

namespace vx {

namespace {

cvar generatedCall(const char* head, cvar argument) {
    return cvar(cvar::cfunc("Call", cvar(cvar::cfunc(head, std::move(argument)))));
}

} // namespace

template <KXParser_::Mode M> cvar::cfunc KXParser_::dispatchStmt(uint64_t outerIndent) {
    constexpr Mode K = detail::traits[M].switchBody;
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    skipBlanks_();
    const bool parenthesized = accept('(');
    cvar selector = generatedCall("cDispatch_", expr<gpu>(false, false, false, false, false, false, false));
    if (parenthesized) expect(')');
    stampItem(selector, line_);

    // The brace of a braced body stands on the head's line.
    const uint64_t width = switchBodyOpening_(false);
    const bool braced = width == 0;
    const uint64_t caseIndent = outerIndent != 0 ? outerIndent : width;
    cvar::vector_t cases;
    cvar defaultBody = cvar::none();
    for (;;) {
        const uint64_t start = pos_;
        if (braced) {
            skip();
            if (accept('}')) break;
        } else {
            skipBlanks_();
        }
        if (wordAt_(pos_, "case")) {
            token(keywordToken, 4);
            skipBlanks_();
            cvar label;
            if (accept('`')) {
                cvar name = expr<gpu>(false, false, false, false, false, false, false);
                if (!name.isSymbol()) error("invalid dispatch case");
                label = generatedCall("cHash", cvar(name.deref().sym_->name));
            } else {
                label = expr<gpu>(false, false, false, false, false, false, false);
            }
            skipBlanks_();
            accept(':');
            cvar::cfunc caseBody = block<K>(caseIndent);
            if (!braced) caseLineEnd_();
            const bool filled = !caseBody.args.empty();
            if (filled) {
                caseBody.push(cvar(cvar::cfunc("Break")));
                caseBody.rehash();
            }
            cvar::vector_t entry;
            entry.push_back(std::move(label));
            entry.push_back(cvar(std::move(caseBody)));
            cases.push_back(cvar(std::move(entry)));
            // An indented statement ends at a line less indented than its labels.
            if (filled && !braced && getIndent() < width) break;
        } else if (wordAt_(pos_, "default")) {
            if (!defaultBody.isNone()) error("duplicate default case");
            token(keywordToken, 7);
            skipBlanks_();
            accept(':');
            defaultBody = cvar(block<K>(caseIndent));
            if (!braced) caseLineEnd_();
            if (!braced && getIndent() < width) break;
        } else if (!braced) {
            seek(start);
            break;
        } else {
            error("invalid case specifier");
        }
    }
    return cvar::cfunc("Switch", std::move(selector), cvar(std::move(cases)), std::move(defaultBody));
}

// The statement scopes reach the dispatch statement; each instance reads its bodies in the
// switch-body kind of its row.
#define VX_DISPATCH_MODE(M) template cvar::cfunc KXParser_::dispatchStmt<KXParser_::M>(uint64_t);
VX_KX_STATEMENT_PARSER_MODES(VX_DISPATCH_MODE)
#undef VX_DISPATCH_MODE

} // namespace vx
