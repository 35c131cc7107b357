// The 13 scope kinds of the dialect parser, one row each: every column is one thing a kind decides,
// for the scope loop, the declaration routines and the function declarations alike. The routines are
// templates over the kind and read its row at compile time; ModeTraits.h, DeclarationModes.h and
// FunctionModes.h hold the checks each family of routines relies on.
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

// How a record body declares its member functions (NotRecord: not a record body). Host: the host form, bodies
// by their own specifiers, friends of other classes' members read through their qualified names. Gpu: every
// member function is gpu code, declared in the gpu form with `gpu` among its specifiers. Hybrid: the gpu form
// only with `gpu`, a gpu body with `gpu`, `hybrid` or `kernel`. Neither of the last two reads friends
// through another class.
enum class MemberFunctions : uint8_t { NotRecord, Host, Gpu, Hybrid };

struct ScopeKind {
    KXParser_::Mode mode;
    Family family;
    // Gpu code: the gpu form of function declarations (parameter qualifiers and address spaces only).
    bool gpu;
    bool hybrid;

    // The loop's frame.
    OpeningBrace openingBrace;
    UnclosedBody unclosedBody;
    // Blank lines, comment lines and the dedent end of indented bodies, at the start of a line.
    bool lineStartTest;
    // The loop ends when its Block holds an item at the start of an iteration.
    bool endsAfterOneItem;
    // The indented-body flag is set from `indent` while the loop runs (it is saved and restored always).
    bool setsIndentedFlag;
    // A braced body consumes its `}` and its end line; an indented one leaves them.
    bool consumesClose;
    BodyEntry bodyEntry;
    // A `case` or `default` ends a run that the loop did not open with its own brace, unread.
    bool labelsEndRun;

    // The loop's items.
    KeywordSet keywords;
    bool statementsAllowed;
    // The expression instance of the kind's constructs, initializers and bit-field widths: `expr<true>`
    // in gpu code.
    bool gpuExpressions;
    BraceItem braceItem;
    TildeItem tildeItem;

    // The kinds of the bodies opened here.
    KXParser_::Mode nestedBlock;
    KXParser_::Mode switchBody;
    // The kind that reads a braced block standing as one statement.
    KXParser_::Mode blockStatement;
    // The kind whose entries read the bodies of `forever`, `task` and the guard statements.
    KXParser_::Mode statementBodies;
    KXParser_::Mode constructorBody;
    // The function-body kind of the constructors and destructors declared here.
    KXParser_::Mode specialMemberBodies;

    // Declarations: the allowed specifiers of variables and of function declarations.
    KXParser_::Modified variableContext;
    KXParser_::Modified functionContext;
    // A record body: bit-fields, member functions, no qualified member names without `friend`.
    bool record;
    // `=>` adds "constant" besides "constexpr" and "static".
    bool arrowConstant;
    // "constexpr" adds "constant".
    bool constexprConstant;
    // A parenthesized list that reads both as parameters and as arguments keeps the variable reading
    // beside the function declaration.
    bool callReading;
    // A qualified variable name needs `friend` among the flags (everywhere but namespace scope).
    bool qualifiedNeedsFriend;
    // `T name :` is a variable that ends the statement before the `:` (a range-for head); elsewhere
    // the `:` would start a bit-field.
    bool colonVariable;
    MemberFunctions memberFunctions;

    // Function declarators: the head of a function that is not named through a scope, and the allowed
    // specifiers `functionDeclarator` checks.
    const char* declaratorHead;
    KXParser_::Modified declaratorContext;
    // `funcDecl` has a free and a member instance here.
    bool freeForm;
    bool memberForm;
};

namespace scopeKindRows {
using K = KXParser_;
using enum Family;
using enum OpeningBrace;
using enum UnclosedBody;
using enum KeywordSet;
using enum BraceItem;
using enum TildeItem;
using enum BodyEntry;
using enum MemberFunctions;
constexpr bool yes = true, no = false;

// clang-format off
//   mode                family         gpu   hybrid  brace      unclosed               line  one   flag  close  entry             labels  keywords      stmts  gpuX  braceItem      tildeItem         nested         switch          block             bodies            ctor body         special           variable context       function context       record  =>const  constexpr  call  qual  colon  members     head       declarator check    free  member
inline constexpr ScopeKind scopeKinds[13] = {
    {K::NamespaceScope,  Namespace,     no,   no,     None,      Exit,                  yes,  no,   yes,  no,    MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::NamespaceVariable,  K::FreeFunction,       no,     no,      no,        yes,  no,   no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes},
    {K::HostStruct,      Record,        no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::MemberVariable,     K::MemberFunction,     yes,    no,      no,        no,   yes,  no,    Host,       "Method",  K::MemberFunction,  no,   yes},
    {K::GpuStruct,       Record,        yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    yes,  BraceInvalid,  TildeDestructor,  K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    yes,     yes,       no,   yes,  no,    Gpu,        "Method",  K::MemberFunction,  no,   yes},
    {K::HybridStruct,    Record,        no,   yes,    Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    no,      yes,       no,   yes,  no,    Hybrid,     "Method",  K::MemberFunction,  no,   yes},
    {K::HostClass,       Record,        no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::MemberVariable,     K::MemberFunction,     yes,    no,      no,        no,   yes,  no,    Host,       "Method",  K::MemberFunction,  no,   yes},
    {K::GpuClass,        Record,        yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    yes,  BraceInvalid,  TildeDestructor,  K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    yes,     yes,       no,   yes,  no,    Gpu,        "Method",  K::MemberFunction,  no,   yes},
    {K::HybridClass,     Record,        no,   yes,    Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    no,      yes,       no,   yes,  no,    Hybrid,     "Method",  K::MemberFunction,  no,   yes},
    {K::HostFunction,    FunctionBody,  no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Statement,    yes,   no,   BraceBlock,    TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes},
    {K::GpuFunction,     FunctionBody,  yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes},
    {K::HostBlock,       NestedBlock,   no,   no,     None,      Exit,                  no,   yes,  no,   no,    MeasuredOuter,    no,     Statement,    yes,   no,   BraceBlock,    TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostBlock,     K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  yes,   NotRecord,  "Func",    K::FreeFunction,    yes,  no},
    {K::GpuBlock,        NestedBlock,   yes,  no,     None,      Exit,                  no,   yes,  no,   no,    MeasuredOuter,    no,     Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuBlock,      K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  yes,   NotRecord,  "Func",    K::FreeFunction,    yes,  no},
    {K::HostSwitch,      SwitchBody,    no,   no,     Optional,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   RunWithoutOuter,  yes,    Statement,    yes,   no,   BraceBlock,    TildeExpression,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostSwitch,    K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  no},
    {K::GpuSwitch,       SwitchBody,    yes,  no,     Optional,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   RunWithoutOuter,  yes,    Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuSwitch,     K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  no},
};
// clang-format on
} // namespace scopeKindRows
using scopeKindRows::scopeKinds;

constexpr bool scopeKindsInOrder() {
    for (unsigned m = 0; m < 13; ++m)
        if (scopeKinds[m].mode != m) return false;
    return true;
}
static_assert(scopeKindsInOrder(), "one row per scope kind, in the order of the enumeration");

// Scope kinds 1 to 6 are record bodies; 2, 5, 8, 10 and 12 are gpu code, whose expressions are gpu
// expressions.
constexpr bool codeAndRecordsAgree() {
    for (unsigned m = 0; m < 13; ++m) {
        const ScopeKind& k = scopeKinds[m];
        if (k.record != (k.family == Family::Record) || k.record != (m >= 1 && m <= 6)) return false;
        if (k.gpu != (m == 2 || m == 5 || m == 8 || m == 10 || m == 12) || k.gpu != k.gpuExpressions)
            return false;
    }
    return true;
}
static_assert(codeAndRecordsAgree());

} // namespace vx::detail
