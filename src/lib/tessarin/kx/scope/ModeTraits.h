// What varies between the 13 scope kinds of the one scope loop: a row per kind. The loop reads its
// row at compile time; the keyword actions of each family are in Keywords.h.
#pragma once

#include <cstdint>

#include "kx/KXParser_.h"

namespace vx::detail {

enum class Family : uint8_t { Namespace, Record, FunctionBody, NestedBlock, SwitchBody };
inline constexpr unsigned familyCount = 5;

// The opening-brace step of the loop form when the body is not indented.
enum class OpeningBrace : uint8_t { None, Required, Optional };
// The end of the text inside a braced body.
enum class UnclosedBody : uint8_t { Exit, ExpectedClosingBrace };
enum class KeywordSet : uint8_t { Declaration, Statement };
// A `{` not followed by a name, and a `~`, at the start of an item.
enum class BraceItem : uint8_t { BraceInvalid, BraceBlock };
enum class TildeItem : uint8_t { TildeInvalid, TildeDestructor, TildeExpression };
// The body entry: the indentation measured for an unbraced body also becomes the outer indentation
// when none is known, or, in the switch bodies, an unknown outer indentation runs the loop at once.
enum class BodyEntry : uint8_t { MeasuredOuter, RunWithoutOuter };

struct ModeTraits {
    KXParser_::Mode mode;
    Family family;
    bool gpu;
    bool hybrid;
    OpeningBrace openingBrace;
    UnclosedBody unclosedBody;
    // Blank lines, comment lines and the dedent end of indented bodies, at the start of a line.
    bool lineStartTest;
    // The loop ends when its Block holds an item at the start of an iteration.
    bool endsAfterOneItem;
    // The indented-body flag is set from `indent` while the loop runs (it is saved and restored always).
    bool setsIndentedFlag;
    KeywordSet keywords;
    bool statementsAllowed;
    // The expression instance of the loop's own constructs: `expr<true>` in gpu code.
    bool gpuExpressions;
    KXParser_::Mode nestedBlock;
    KXParser_::Mode switchBody;
    // The kind that reads a braced block standing as one statement.
    KXParser_::Mode blockStatement;
    KXParser_::Modified memberFunctionContext;
    KXParser_::Modified localVariableContext;
    KXParser_::Mode constructorBody;
    // A braced body consumes its `}` and its end line; an indented one leaves them.
    bool consumesClose;
    BraceItem braceItem;
    TildeItem tildeItem;
    // A `case` or `default` ends a run that the loop did not open with its own brace, unread.
    bool labelsEndRun;
    BodyEntry bodyEntry;
    // The kind whose entries read the bodies of `forever`, `task` and the guard statements.
    KXParser_::Mode statementBodies;
};

namespace modes {
using K = KXParser_;
using enum Family;
using enum OpeningBrace;
using enum UnclosedBody;
using enum KeywordSet;
using enum BraceItem;
using enum TildeItem;
using enum BodyEntry;
constexpr bool yes = true, no = false;

// clang-format off
//  mode             family        gpu  hybrid brace     unclosed              line  one  flag  keywords     stmts gpuX nested        switch         block           member function       local variable         ctor body        close braceItem         tildeItem        labels entry            bodies
inline constexpr ModeTraits traits[13] = {
    {K::NamespaceScope, Namespace,    no,  no,  None,     Exit,                 yes,  no,  yes,  Declaration, no,  no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::FreeFunction,      K::NamespaceVariable,  K::HostFunction, no,  BraceInvalid,     TildeInvalid,    no,  MeasuredOuter,   K::HostFunction},
    {K::HostStruct,     Record,       no,  no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::MemberFunction,    K::MemberVariable,     K::HostFunction, yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::HostFunction},
    {K::GpuStruct,      Record,       yes, no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  yes, K::GpuBlock,  K::GpuSwitch,  K::GpuFunction,  K::GpuMemberFunction, K::GpuMemberVariable,  K::GpuFunction,  yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::GpuFunction},
    {K::HybridStruct,   Record,       no,  yes, Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::GpuMemberFunction, K::GpuMemberVariable,  K::HostFunction, yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::HostFunction},
    {K::HostClass,      Record,       no,  no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::MemberFunction,    K::MemberVariable,     K::HostFunction, yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::HostFunction},
    {K::GpuClass,       Record,       yes, no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  yes, K::GpuBlock,  K::GpuSwitch,  K::GpuFunction,  K::GpuMemberFunction, K::GpuMemberVariable,  K::GpuFunction,  yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::GpuFunction},
    {K::HybridClass,    Record,       no,  yes, Required, ExpectedClosingBrace, yes,  no,  yes,  Declaration, no,  no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::GpuMemberFunction, K::GpuMemberVariable,  K::HostFunction, yes, BraceInvalid,     TildeDestructor, no,  MeasuredOuter,   K::HostFunction},
    {K::HostFunction,   FunctionBody, no,  no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Statement,   yes, no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::FreeFunction,      K::LocalVariable,      K::HostFunction, yes, BraceBlock,       TildeInvalid,    no,  MeasuredOuter,   K::HostFunction},
    {K::GpuFunction,    FunctionBody, yes, no,  Required, ExpectedClosingBrace, yes,  no,  yes,  Statement,   yes, yes, K::GpuBlock,  K::GpuSwitch,  K::GpuFunction,  K::FreeFunction,      K::GpuLocalVariable,   K::GpuFunction,  yes, BraceBlock,       TildeInvalid,    no,  MeasuredOuter,   K::GpuFunction},
    {K::HostBlock,      NestedBlock,  no,  no,  None,     Exit,                 no,   yes, no,   Statement,   yes, no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::FreeFunction,      K::LocalVariable,      K::HostFunction, no,  BraceBlock,       TildeInvalid,    no,  MeasuredOuter,   K::HostBlock},
    {K::GpuBlock,       NestedBlock,  yes, no,  None,     Exit,                 no,   yes, no,   Statement,   yes, yes, K::GpuBlock,  K::GpuSwitch,  K::GpuFunction,  K::FreeFunction,      K::GpuLocalVariable,   K::GpuFunction,  no,  BraceBlock,       TildeInvalid,    no,  MeasuredOuter,   K::GpuBlock},
    {K::HostSwitch,     SwitchBody,   no,  no,  Optional, ExpectedClosingBrace, yes,  no,  yes,  Statement,   yes, no,  K::HostBlock, K::HostSwitch, K::HostFunction, K::FreeFunction,      K::LocalVariable,      K::HostFunction, yes, BraceBlock,       TildeExpression, yes, RunWithoutOuter, K::HostSwitch},
    {K::GpuSwitch,      SwitchBody,   yes, no,  Optional, ExpectedClosingBrace, yes,  no,  yes,  Statement,   yes, yes, K::GpuBlock,  K::GpuSwitch,  K::GpuFunction,  K::FreeFunction,      K::GpuLocalVariable,   K::GpuFunction,  yes, BraceBlock,       TildeInvalid,    yes, RunWithoutOuter, K::GpuSwitch},
};
// clang-format on
} // namespace modes
using modes::traits;

constexpr bool rowsInOrder() {
    for (unsigned m = 0; m < 13; ++m)
        if (traits[m].mode != m) return false;
    return true;
}
static_assert(rowsInOrder(), "one row per scope kind, in the order of the enumeration");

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
        if (m >= 7 &&
            t.localVariableContext != (t.gpu ? KXParser_::GpuLocalVariable : KXParser_::LocalVariable))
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
