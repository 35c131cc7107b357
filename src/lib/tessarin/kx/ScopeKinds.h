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

// What the declaration path reads an item without a leading type as first: a structured binding
// (namespace scope), a constructor or destructor named after the record (record bodies), or a local
// declaration that ends the item either way (statement scopes).
enum class UntypedItem : uint8_t { Binding, SpecialMember, LocalDeclaration };
// A constructor or destructor named through its class before `(` (`A::A(`, `S<T>::~S(`): unread, the
// definition of a special member (namespace scope), or with `friend` the name of another class's member.
enum class QualifiedConstructor : uint8_t { Unread, Defined, Befriended };
// What makes a function declared through a function-type declarator gpu code besides the kind's own
// code: nothing (its specifiers are spent by then), `gpu` or `hybrid`, or also `kernel`.
enum class DeclaratorGpu : uint8_t { CodeOnly, GpuOrHybrid, GpuHybridOrKernel };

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

    // The declaration path (decl/DeclarationPath.cpp).
    UntypedItem untypedItem;
    // After the leading type the path passes line ends and comments; elsewhere blanks only.
    bool lineEndAfterType;
    // `T (name)` may be a variable of type T, kept beside the function reading.
    bool groupedVariable;
    // `name(` after a lone symbol declares a function written without a return type.
    bool untypedFunctions;
    QualifiedConstructor qualifiedConstructors;
    // The type after `operator` is read as a declaration head.
    bool conversionHead;
    // A conversion function's class becomes the scope of its declared name (elsewhere it stays the
    // conversion's qualifier), and of the written qualifiers only bit 16 carries over, as bit 1.
    bool conversionScope;
    // The later declarators of a group take the specifiers with the first declarator's attributes.
    bool attributesInGroupFlags;
    DeclaratorGpu declaratorGpu;
    // A function-type declarator's qualifier is the scope of the function.
    bool functionQualifiers;
    // The later declarators after a function take the template head and requires clause the function
    // had; elsewhere what the function left pending. After a function the pending prefix is cleared.
    bool functionKeepsHead;
    bool clearsAfterFunction;
    // Compile-time function values and initializers written without `=` are gpu expressions.
    bool gpuValues;
    // A compile-time function's node stands on the item's first line; elsewhere on its value's last.
    bool constantOnItemLine;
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
using enum UntypedItem;
using enum QualifiedConstructor;
using enum DeclaratorGpu;
constexpr bool yes = true, no = false;

// clang-format off
//   mode                family         gpu   hybrid  brace      unclosed               line  one   flag  close  entry             labels  keywords      stmts  gpuX  braceItem      tildeItem         nested         switch          block             bodies            ctor body         special           variable context       function context       record  =>const  constexpr  call  qual  colon  members     head       declarator check    free  member  untyped           line   ()var untyped qualified  head  scope  attrs  declaratorGpu       qual  keep  clear  gpuV  line1
inline constexpr ScopeKind scopeKinds[13] = {
    {K::NamespaceScope,  Namespace,     no,   no,     None,      Exit,                  yes,  no,   yes,  no,    MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::NamespaceVariable,  K::FreeFunction,       no,     no,      no,        yes,  no,   no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes,  Binding,           no,    yes,  yes,  Defined,     yes,  no,    no,    GpuHybridOrKernel,  yes,  no,   no,    no,   no},
    {K::HostStruct,      Record,        no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::MemberVariable,     K::MemberFunction,     yes,    no,      no,        no,   yes,  no,    Host,       "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::GpuStruct,       Record,        yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    yes,  BraceInvalid,  TildeDestructor,  K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    yes,     yes,       no,   yes,  no,    Gpu,        "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::HybridStruct,    Record,        no,   yes,    Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    no,      yes,       no,   yes,  no,    Hybrid,     "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::HostClass,       Record,        no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::MemberVariable,     K::MemberFunction,     yes,    no,      no,        no,   yes,  no,    Host,       "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::GpuClass,        Record,        yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    yes,  BraceInvalid,  TildeDestructor,  K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    yes,     yes,       no,   yes,  no,    Gpu,        "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::HybridClass,     Record,        no,   yes,    Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Declaration,  no,    no,   BraceInvalid,  TildeDestructor,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::GpuMemberVariable,  K::GpuMemberFunction,  yes,    no,      yes,       no,   yes,  no,    Hybrid,     "Method",  K::MemberFunction,  no,   yes,  SpecialMember,     no,    no,   yes,  Befriended,  no,   no,    no,    GpuOrHybrid,        yes,  yes,  no,    no,   no},
    {K::HostFunction,    FunctionBody,  no,   no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Statement,    yes,   no,   BraceBlock,    TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   no,   yes},
    {K::GpuFunction,     FunctionBody,  yes,  no,     Required,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   MeasuredOuter,    no,     Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuFunction,   K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  yes,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   yes,  yes},
    {K::HostBlock,       NestedBlock,   no,   no,     None,      Exit,                  no,   yes,  no,   no,    MeasuredOuter,    no,     Statement,    yes,   no,   BraceBlock,    TildeInvalid,     K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostBlock,     K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  yes,   NotRecord,  "Func",    K::FreeFunction,    yes,  no,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   no,   yes},
    {K::GpuBlock,        NestedBlock,   yes,  no,     None,      Exit,                  no,   yes,  no,   no,    MeasuredOuter,    no,     Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuBlock,      K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  yes,   NotRecord,  "Func",    K::FreeFunction,    yes,  no,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   yes,  yes},
    {K::HostSwitch,      SwitchBody,    no,   no,     Optional,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   RunWithoutOuter,  yes,    Statement,    yes,   no,   BraceBlock,    TildeExpression,  K::HostBlock,  K::HostSwitch,  K::HostFunction,  K::HostSwitch,    K::HostFunction,  K::HostFunction,  K::LocalVariable,      K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  no,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   no,   yes},
    {K::GpuSwitch,       SwitchBody,    yes,  no,     Optional,  ExpectedClosingBrace,  yes,  no,   yes,  yes,   RunWithoutOuter,  yes,    Statement,    yes,   yes,  BraceBlock,    TildeInvalid,     K::GpuBlock,   K::GpuSwitch,   K::GpuFunction,   K::GpuSwitch,     K::GpuFunction,   K::HostFunction,  K::GpuLocalVariable,   K::FreeFunction,       no,     no,      no,        yes,  yes,  no,    NotRecord,  "Func",    K::FreeFunction,    yes,  no,  LocalDeclaration,  yes,   no,   no,   Unread,      no,   yes,   yes,   CodeOnly,           no,   no,   yes,   yes,  yes},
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

// The declaration path's columns: namespace scope, the record bodies and the statement scopes each read
// their items one way; the statement scopes alone pass line ends after the type, scope conversions, let
// later declarators take the first one's attributes, clear the prefix after a function and put a
// compile-time function on the item's line; their gpu kinds alone read its values as gpu expressions.
constexpr bool declarationPathAgrees() {
    for (unsigned m = 0; m < 13; ++m) {
        const ScopeKind& k = scopeKinds[m];
        const bool statement = k.statementsAllowed;
        const UntypedItem untyped = m == 0     ? UntypedItem::Binding
                                    : k.record ? UntypedItem::SpecialMember
                                               : UntypedItem::LocalDeclaration;
        if (statement == (m == 0 || k.record) || k.untypedItem != untyped) return false;
        if (k.lineEndAfterType != statement || k.conversionScope != statement ||
            k.attributesInGroupFlags != statement || k.clearsAfterFunction != statement ||
            k.constantOnItemLine != statement || k.gpuValues != (statement && k.gpu))
            return false;
        if (k.groupedVariable != (m == 0) || k.conversionHead != (m == 0) ||
            k.untypedFunctions == statement || k.functionQualifiers == statement ||
            k.functionKeepsHead != k.record)
            return false;
        const QualifiedConstructor qualified = m == 0     ? QualifiedConstructor::Defined
                                               : k.record ? QualifiedConstructor::Befriended
                                                          : QualifiedConstructor::Unread;
        const DeclaratorGpu declaratorGpu = m == 0     ? DeclaratorGpu::GpuHybridOrKernel
                                            : k.record ? DeclaratorGpu::GpuOrHybrid
                                                       : DeclaratorGpu::CodeOnly;
        if (k.qualifiedConstructors != qualified || k.declaratorGpu != declaratorGpu) return false;
    }
    return true;
}
static_assert(declarationPathAgrees(), "the declaration path's columns as the families say");

} // namespace vx::detail
