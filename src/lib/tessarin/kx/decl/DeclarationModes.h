// What the declaration routines do differently in each scope kind: one row per Mode. The routines
// are one template each over the Mode and read their row at compile time.
#pragma once

#include "kx/KXParser_.h"

namespace vx::detail {

struct DeclarationMode {
    KXParser_::Mode mode;
    // A record body: bit-fields, member functions, no qualified member names without `friend`.
    bool record;
    // Initializers and bit-field widths are read by the gpu expression parser.
    bool gpuExpressions;
    // `=>` adds "constant" besides "constexpr" and "static".
    bool arrowConstant;
    // "constexpr" adds "constant".
    bool constexprConstant;
    KXParser_::Modified variableContext;
    KXParser_::Modified functionContext;
};

namespace declarationModes {
using K = KXParser_;
constexpr bool yes = true, no = false;
// clang-format off
//  mode              record gpuX  =>const constexpr variable context     function context
inline constexpr DeclarationMode rows[13] = {
    {K::NamespaceScope, no,  no,  no,  no,  K::NamespaceVariable, K::FreeFunction},
    {K::HostStruct,     yes, no,  no,  no,  K::MemberVariable,    K::MemberFunction},
    {K::GpuStruct,      yes, yes, yes, yes, K::GpuMemberVariable, K::MemberFunction},
    {K::HybridStruct,   yes, no,  no,  yes, K::GpuMemberVariable, K::MemberFunction},
    {K::HostClass,      yes, no,  no,  no,  K::MemberVariable,    K::MemberFunction},
    {K::GpuClass,       yes, yes, yes, yes, K::GpuMemberVariable, K::MemberFunction},
    {K::HybridClass,    yes, no,  no,  yes, K::GpuMemberVariable, K::MemberFunction},
    {K::HostFunction,   no,  no,  no,  no,  K::LocalVariable,     K::FreeFunction},
    {K::GpuFunction,    no,  yes, yes, no,  K::GpuLocalVariable,  K::FreeFunction},
    {K::HostBlock,      no,  no,  no,  no,  K::LocalVariable,     K::FreeFunction},
    {K::GpuBlock,       no,  yes, yes, no,  K::GpuLocalVariable,  K::FreeFunction},
    {K::HostSwitch,     no,  no,  no,  no,  K::LocalVariable,     K::FreeFunction},
    {K::GpuSwitch,      no,  yes, yes, no,  K::GpuLocalVariable,  K::FreeFunction},
};
// clang-format on
} // namespace declarationModes
using declarationModes::rows;

constexpr bool declarationRowsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const DeclarationMode& d = rows[m];
        if (d.mode != m || d.record != (m >= 1 && m <= 6)) return false;
        const bool gpu = m == 2 || m == 5 || m == 8 || m == 10 || m == 12;
        if (d.gpuExpressions != gpu || d.arrowConstant != gpu) return false;
        // The class bodies behave as the struct bodies of the same code.
        if (m >= 4 && m <= 6 &&
            (d.variableContext != rows[m - 3].variableContext ||
             d.constexprConstant != rows[m - 3].constexprConstant))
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

} // namespace vx::detail
