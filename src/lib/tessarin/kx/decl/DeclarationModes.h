// What the declaration routines do differently in each scope kind: one row per Mode. The routines
// are one template each over the Mode and read their row at compile time.
#pragma once

#include "kx/KXParser_.h"

namespace vx::detail {

// How a record body declares its member functions. Host: the host form, bodies by their own
// specifiers, friends of other classes' members read through their qualified names. Gpu: every member
// function is gpu code, declared in the gpu form with `gpu` among its specifiers. Hybrid: the gpu form
// only with `gpu`, a gpu body with `gpu`, `hybrid` or `kernel`. Neither of the last two reads friends
// through another class.
enum class MemberFunctions : uint8_t { None, Host, Gpu, Hybrid };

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
    // A parenthesized list that reads both as parameters and as arguments keeps the variable reading
    // beside the function declaration.
    bool callReading;
    // A qualified variable name needs `friend` among the flags (everywhere but namespace scope).
    bool qualifiedNeedsFriend;
    KXParser_::Modified variableContext;
    KXParser_::Modified functionContext;
    // `T name :` is a variable that ends the statement before the `:` (a range-for head); elsewhere
    // the `:` would start a bit-field.
    bool colonVariable;
    MemberFunctions memberFunctions;
};

namespace declarationModes {
using K = KXParser_;
using enum MemberFunctions;
constexpr bool yes = true, no = false;
// clang-format off
//  mode               record gpuX =>const constexpr call qual variable context    function context      colon members
inline constexpr DeclarationMode rows[13] = {
    {K::NamespaceScope, no,  no,  no,  no,  yes, no,  K::NamespaceVariable, K::FreeFunction,      no,  None},
    {K::HostStruct,     yes, no,  no,  no,  no,  yes, K::MemberVariable,    K::MemberFunction,    no,  Host},
    {K::GpuStruct,      yes, yes, yes, yes, no,  yes, K::GpuMemberVariable, K::GpuMemberFunction, no,  Gpu},
    {K::HybridStruct,   yes, no,  no,  yes, no,  yes, K::GpuMemberVariable, K::GpuMemberFunction, no,  Hybrid},
    {K::HostClass,      yes, no,  no,  no,  no,  yes, K::MemberVariable,    K::MemberFunction,    no,  Host},
    {K::GpuClass,       yes, yes, yes, yes, no,  yes, K::GpuMemberVariable, K::GpuMemberFunction, no,  Gpu},
    {K::HybridClass,    yes, no,  no,  yes, no,  yes, K::GpuMemberVariable, K::GpuMemberFunction, no,  Hybrid},
    {K::HostFunction,   no,  no,  no,  no,  yes, yes, K::LocalVariable,     K::FreeFunction,      no,  None},
    {K::GpuFunction,    no,  yes, no,  no,  yes, yes, K::GpuLocalVariable,  K::FreeFunction,      no,  None},
    {K::HostBlock,      no,  no,  no,  no,  yes, yes, K::LocalVariable,     K::FreeFunction,      yes, None},
    {K::GpuBlock,       no,  yes, no,  no,  yes, yes, K::GpuLocalVariable,  K::FreeFunction,      yes, None},
    {K::HostSwitch,     no,  no,  no,  no,  yes, yes, K::LocalVariable,     K::FreeFunction,      no,  None},
    {K::GpuSwitch,      no,  yes, no,  no,  yes, yes, K::GpuLocalVariable,  K::FreeFunction,      no,  None},
};
// clang-format on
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
        if ((d.memberFunctions != MemberFunctions::None) != d.record) return false;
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
