// The declaration routines' view of the scope kinds (ScopeKinds.h) and the invariants they rely on.
// The routines are one template each over the Mode and read their row at compile time.
#pragma once

#include "kx/ScopeKinds.h"

namespace vx::detail {

// The declaration routines' view of the scope kinds.
using DeclarationMode = ScopeKind;
namespace declarationModes {
inline constexpr const ScopeKind (&rows)[13] = scopeKinds;
} // namespace declarationModes
using declarationModes::rows;

constexpr bool declarationRowsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const DeclarationMode& d = rows[m];
        if (d.mode != m || d.record != (m >= 1 && m <= 6)) return false;
        const bool gpu = m == 2 || m == 5 || m == 8 || m == 10 || m == 12;
        // `=>` adds "constant" in gpu record bodies only; statement scopes add none.
        if (d.gpuExpressions != gpu || d.arrowConstant != (gpu && d.record)) return false;
        if (d.callReading != !d.record || d.qualifiedNeedsFriend != (m != 0)) return false;
        // Only the nested blocks end a variable at a single `:`.
        if (d.colonVariable != (m == 9 || m == 10)) return false;
        // Member functions in record bodies only; checked with context 13 in host records and 14 in
        // gpu and hybrid ones.
        if ((d.memberFunctions != MemberFunctions::NotRecord) != d.record) return false;
        if (d.record && (d.functionContext == KXParser_::GpuMemberFunction) !=
                            (d.memberFunctions != MemberFunctions::Host))
            return false;
        if (d.record && (d.memberFunctions == MemberFunctions::Gpu) != gpu) return false;
        // The class bodies behave as the struct bodies of the same code.
        if (m >= 4 && m <= 6 &&
            (d.variableContext != rows[m - 3].variableContext ||
             d.constexprConstant != rows[m - 3].constexprConstant ||
             d.functionContext != rows[m - 3].functionContext ||
             d.memberFunctions != rows[m - 3].memberFunctions))
            return false;
    }
    return true;
}
static_assert(declarationRowsAgree(), "one row per scope kind; gpu and record columns as the kinds say");
// The namespace-scope and record rows of the variable declarators' table.
static_assert(rows[0].variableContext == KXParser_::NamespaceVariable && !rows[0].constexprConstant);
static_assert(rows[1].variableContext == KXParser_::MemberVariable && !rows[1].constexprConstant);
static_assert(rows[2].variableContext == KXParser_::GpuMemberVariable && rows[2].constexprConstant);
static_assert(rows[3].variableContext == KXParser_::GpuMemberVariable && rows[3].constexprConstant &&
              !rows[3].arrowConstant);
// The statement scopes: local contexts 7 (host) and 10 (gpu), no "constant" from `constexpr`, and
// function declarations checked as free functions.
constexpr bool statementRowsAgree() {
    for (unsigned m = 7; m < 13; ++m) {
        const DeclarationMode& d = rows[m];
        const auto local = d.gpuExpressions ? KXParser_::GpuLocalVariable : KXParser_::LocalVariable;
        if (d.variableContext != local || d.constexprConstant || d.functionContext != KXParser_::FreeFunction)
            return false;
    }
    return true;
}
static_assert(statementRowsAgree());

} // namespace vx::detail
