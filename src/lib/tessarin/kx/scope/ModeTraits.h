// The scope loop's view of the scope kinds (ScopeKinds.h) and the invariants the loop relies on. The
// loop reads its kind's row at compile time; the keyword actions of each family are in Keywords.h.
#pragma once

#include <cstdint>

#include "kx/ScopeKinds.h"

namespace vx::detail {

// The loop's view of the scope kinds.
using ModeTraits = ScopeKind;
inline constexpr const ScopeKind (&traits)[13] = scopeKinds;

// The frame table of the loop: opening-brace step, end of the text in a braced body, line-start
// test, and the end after one item.
constexpr bool frameRow(KXParser_::Mode m, OpeningBrace brace, UnclosedBody unclosed, bool lineStart,
                        bool oneItem) {
    return traits[m].openingBrace == brace && traits[m].unclosedBody == unclosed &&
           traits[m].lineStartTest == lineStart && traits[m].endsAfterOneItem == oneItem;
}
static_assert(frameRow(KXParser_::NamespaceScope, OpeningBrace::None, UnclosedBody::Exit, true, false));
static_assert(frameRow(KXParser_::HostStruct, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::GpuStruct, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace, true,
                       false));
static_assert(frameRow(KXParser_::HybridStruct, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::HostClass, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace, true,
                       false));
static_assert(frameRow(KXParser_::GpuClass, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace, true,
                       false));
static_assert(frameRow(KXParser_::HybridClass, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::HostFunction, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::GpuFunction, OpeningBrace::Required, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::HostBlock, OpeningBrace::None, UnclosedBody::Exit, false, true));
static_assert(frameRow(KXParser_::GpuBlock, OpeningBrace::None, UnclosedBody::Exit, false, true));
static_assert(frameRow(KXParser_::HostSwitch, OpeningBrace::Optional, UnclosedBody::ExpectedClosingBrace,
                       true, false));
static_assert(frameRow(KXParser_::GpuSwitch, OpeningBrace::Optional, UnclosedBody::ExpectedClosingBrace, true,
                       false));

// Scope kinds 0 to 6 are declaration scopes, 7 to 12 statement scopes; 2, 5, 8, 10 and 12 are gpu code.
constexpr bool kindsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const ModeTraits& t = traits[m];
        if ((t.keywords == KeywordSet::Declaration) != (m <= 6) || t.statementsAllowed != (m >= 7))
            return false;
        if (t.gpu != (m == 2 || m == 5 || m == 8 || m == 10 || m == 12) || t.gpu != t.gpuExpressions)
            return false;
        // Nested blocks and switch bodies of a kind stay in its code (gpu kinds in 10 and 12).
        if (traits[t.nestedBlock].gpu != t.gpu || traits[t.switchBody].gpu != t.gpu) return false;
        if (traits[t.nestedBlock].family != Family::NestedBlock ||
            traits[t.switchBody].family != Family::SwitchBody)
            return false;
        // Local variables: context 7 in host statement scopes, 10 in gpu ones.
        if (m >= 7 && t.variableContext != (t.gpu ? KXParser_::GpuLocalVariable : KXParser_::LocalVariable))
            return false;
        // The nested blocks leave the indented-body flag as their caller set it.
        if (t.setsIndentedFlag != (t.family != Family::NestedBlock)) return false;
        // Only the switch bodies end their runs at labels and run the loop when no outer indentation is
        // known. The statement words read their bodies in the kind itself in switch bodies and the
        // nested blocks; elsewhere in the kind that reads a braced statement.
        const bool switchBody = t.family == Family::SwitchBody;
        if (t.labelsEndRun != switchBody || (t.bodyEntry == BodyEntry::RunWithoutOuter) != switchBody)
            return false;
        if (t.statementBodies != (switchBody || t.family == Family::NestedBlock ? t.mode : t.blockStatement))
            return false;
    }
    return true;
}
static_assert(kindsAgree());

} // namespace vx::detail
