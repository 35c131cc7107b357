// What the function declaration routines read of the scope kinds (ScopeKinds.h: the declarator
// completion and the instances of `funcDecl`), and one row per form of `funcDecl` for the specifier
// steps it tries after the parameter list.
#pragma once

#include "kx/ScopeKinds.h"

namespace vx::detail {

// The function routines' view of the scope kinds.
using FunctionMode = ScopeKind;
namespace functionModes {
inline constexpr const ScopeKind (&rows)[13] = scopeKinds;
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
    if (member) return rows[mode].gpu ? gpuMember : hostMember;
    return rows[mode].gpu ? gpuFree : hostFree;
}

constexpr bool functionRowsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const FunctionMode& f = rows[m];
        const bool record = m >= 1 && m <= 6;
        const bool gpu = m == 2 || m == 5 || m == 8 || m == 10 || m == 12;
        if (f.mode != m || f.gpu != gpu) return false;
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
