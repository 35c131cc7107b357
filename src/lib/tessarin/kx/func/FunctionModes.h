// What the function declaration routines do differently in each scope kind: one row per Mode for the
// declarator completion and the instances of `funcDecl`, and one row per form of `funcDecl` for the
// specifier steps it tries after the parameter list.
#pragma once

#include "kx/KXParser_.h"

namespace vx::detail {

struct FunctionMode {
    KXParser_::Mode mode;
    // The head `functionDeclarator` gives a function that is not named through a scope.
    const char* declaratorHead;
    // The allowed specifiers `functionDeclarator` checks.
    KXParser_::Modified declaratorContext;
    // `funcDecl` has a free and a member instance here.
    bool freeForm;
    bool memberForm;
    // The gpu form of `funcDecl`: parameter qualifiers and address spaces only.
    bool gpuForm;
    // The function-body kind of the constructors and destructors declared here.
    KXParser_::Mode specialMemberBodies;
};

namespace functionModes {
using K = KXParser_;
constexpr bool yes = true, no = false;
// clang-format off
//  mode              declarator head  declarator check   free member gpu  special member bodies
inline constexpr FunctionMode rows[13] = {
    {K::NamespaceScope, "Func",   K::FreeFunction,   yes, yes, no,  K::HostFunction},
    {K::HostStruct,     "Method", K::MemberFunction, no,  yes, no,  K::HostFunction},
    {K::GpuStruct,      "Method", K::MemberFunction, no,  yes, yes, K::GpuFunction},
    {K::HybridStruct,   "Method", K::MemberFunction, no,  yes, no,  K::HostFunction},
    {K::HostClass,      "Method", K::MemberFunction, no,  yes, no,  K::HostFunction},
    {K::GpuClass,       "Method", K::MemberFunction, no,  yes, yes, K::GpuFunction},
    {K::HybridClass,    "Method", K::MemberFunction, no,  yes, no,  K::HostFunction},
    {K::HostFunction,   "Func",   K::FreeFunction,   yes, yes, no,  K::HostFunction},
    {K::GpuFunction,    "Func",   K::FreeFunction,   yes, yes, yes, K::HostFunction},
    {K::HostBlock,      "Func",   K::FreeFunction,   yes, no,  no,  K::HostFunction},
    {K::GpuBlock,       "Func",   K::FreeFunction,   yes, no,  yes, K::HostFunction},
    {K::HostSwitch,     "Func",   K::FreeFunction,   yes, no,  no,  K::HostFunction},
    {K::GpuSwitch,      "Func",   K::FreeFunction,   yes, no,  yes, K::HostFunction},
};
// clang-format on
} // namespace functionModes
using functionModes::rows;

// The specifier steps of one form of `funcDecl`, tried in this order in every pass: attributes, then
// each group that the form has.
struct FunctionForm {
    // const (or `#`), volatile, `&` and `&&`.
    bool qualifiers;
    // override and final.
    bool virtualSpecifiers;
    // device and thread.
    bool addressSpaces;
    // noexcept, `->`, requires, and the "=" forms after the loop.
    bool hostSteps;
};

// clang-format off
//                                          qualifiers virtual address host
inline constexpr FunctionForm hostFree   = {false,     false,  false,  true};
inline constexpr FunctionForm gpuFree    = {false,     false,  false,  false};
inline constexpr FunctionForm hostMember = {true,      true,   false,  true};
inline constexpr FunctionForm gpuMember  = {true,      false,  true,   false};
// clang-format on

constexpr FunctionForm functionForm(KXParser_::Mode mode, bool member) {
    if (member) return rows[mode].gpuForm ? gpuMember : hostMember;
    return rows[mode].gpuForm ? gpuFree : hostFree;
}

constexpr bool functionRowsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const FunctionMode& f = rows[m];
        const bool record = m >= 1 && m <= 6;
        const bool gpu = m == 2 || m == 5 || m == 8 || m == 10 || m == 12;
        if (f.mode != m || f.gpuForm != gpu) return false;
        if ((f.declaratorContext == KXParser_::MemberFunction) != record) return false;
        // No free form in record bodies; member forms where records and namespace scope define them.
        if (f.freeForm == record || f.memberForm != (m <= 8)) return false;
        // Constructors and destructors of gpu records have gpu bodies, all others host bodies.
        if (f.specialMemberBodies != (record && gpu ? KXParser_::GpuFunction : KXParser_::HostFunction))
            return false;
    }
    return true;
}
static_assert(functionRowsAgree(), "one row per scope kind; member checks in record bodies only");

} // namespace vx::detail
