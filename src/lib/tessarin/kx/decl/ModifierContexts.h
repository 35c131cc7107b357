// The 18 declaration contexts of the specifier checks: for each, its tests in the order they run and
// the specifier words it allows, in the order the grammar lists them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kx/KXParser_.h"

namespace vx::detail {

enum class ModifierTest : uint8_t {
    End,
    // A template head is present: "template definition not allowed here".
    NoTemplateHead,
    // A requires clause without a template head: "requires specification not allowed here".
    NoBareRequires,
    // Any requires clause: "requires specification not allowed here".
    NoRequires,
    // Any flag at all, attributes included: "flags not allowed here".
    NoFlags,
    // Any flag at all: "flags not allowed on concept definition".
    NoConceptFlags,
    // Every flag in the context's allowed words (`checkFlags`).
    AllowedWords,
};

struct ModifierContext {
    KXParser_::Modified context;
    std::array<ModifierTest, 3> tests;
    std::array<std::string_view, 11> words;

    constexpr unsigned wordCount() const noexcept {
        unsigned n = 0;
        while (n < words.size() && !words[n].empty())
            ++n;
        return n;
    }
};

inline constexpr const char* templateHeadMessage = "template definition not allowed here";
inline constexpr const char* requiresMessage = "requires specification not allowed here";
inline constexpr const char* flagsMessage = "flags not allowed here";
inline constexpr const char* conceptFlagsMessage = "flags not allowed on concept definition";

namespace contexts {
using enum ModifierTest;
using M = KXParser_::Modified;

// clang-format off
inline constexpr ModifierContext modifierContexts[KXParser_::modifiedContexts] = {
    {M::KeywordConstruct,    {NoTemplateHead, NoFlags},          {}},
    {M::Destructor,          {NoTemplateHead, AllowedWords},     {"virtual", "constexpr", "inline", "defer"}},
    {M::Constructor,         {AllowedWords},                     {"constexpr", "consteval", "inline", "explicit", "defer"}},
    {M::RecordDefinition,    {AllowedWords},                     {"storable", "packed", "gpu", "hybrid", "alignas"}},
    {M::UsingDeclaration,    {NoBareRequires, AllowedWords},     {"gpu", "hybrid"}},
    {M::LocalUsing,          {NoTemplateHead, NoFlags},          {}},
    {M::NamespaceVariable,   {NoBareRequires, AllowedWords},     {"alignas", "consteval", "constexpr", "constinit", "extern", "inline", "static", "thread_local", "gpu", "hybrid"}},
    {M::LocalVariable,       {NoTemplateHead, AllowedWords},     {"static", "constexpr", "consteval", "inline", "extern", "constinit", "thread_local", "alignas"}},
    {M::MemberVariable,      {NoBareRequires, AllowedWords},     {"alignas", "consteval", "constexpr", "constinit", "extern", "friend", "inline", "mutable", "static", "thread_local", "virtual"}},
    {M::GpuMemberVariable,   {NoTemplateHead, AllowedWords},     {"alignas", "constexpr", "extern", "inline", "mutable", "static", "device", "constant", "thread", "threadgroup"}},
    {M::GpuLocalVariable,    {NoTemplateHead, AllowedWords},     {"static", "mutable", "constexpr", "inline", "extern", "alignas", "device", "constant", "thread", "threadgroup"}},
    {M::ArrowConstant,       {NoTemplateHead, NoRequires, AllowedWords}, {"gpu", "hybrid"}},
    {M::FreeFunction,        {AllowedWords},                     {"consteval", "constexpr", "explicit", "extern", "inline", "static", "defer", "gpu", "hybrid", "task", "kernel"}},
    {M::MemberFunction,      {AllowedWords},                     {"consteval", "constexpr", "explicit", "extern", "friend", "inline", "static", "virtual", "defer", "task"}},
    {M::GpuMemberFunction,   {AllowedWords},                     {"static", "virtual", "constexpr", "extern", "friend", "inline", "defer", "task", "gpu", "hybrid"}},
    {M::ConceptDefinition,   {NoConceptFlags, NoRequires},       {}},
    {M::CompileTimeFunction, {AllowedWords},                     {"inline", "constexpr"}},
    {M::Enumeration,         {AllowedWords},                     {"gpu", "hybrid"}},
};
// clang-format on
} // namespace contexts
using contexts::modifierContexts;
using M = KXParser_::Modified;

constexpr bool contextsInOrder() {
    for (unsigned i = 0; i < KXParser_::modifiedContexts; ++i)
        if (modifierContexts[i].context != i) return false;
    return true;
}
static_assert(contextsInOrder(), "one row per context, in the order of the enumeration");
// The counts the grammar gives for its allowed sets.
static_assert(modifierContexts[M::NamespaceVariable].wordCount() == 10);
static_assert(modifierContexts[M::LocalVariable].wordCount() == 8);
static_assert(modifierContexts[M::MemberVariable].wordCount() == 11);
static_assert(modifierContexts[M::GpuMemberVariable].wordCount() == 10);
static_assert(modifierContexts[M::GpuLocalVariable].wordCount() == 10);
static_assert(modifierContexts[M::FreeFunction].wordCount() == 11);
static_assert(modifierContexts[M::MemberFunction].wordCount() == 10);
static_assert(modifierContexts[M::GpuMemberFunction].wordCount() == 10);
static_assert(modifierContexts[M::KeywordConstruct].wordCount() == 0 &&
              modifierContexts[M::LocalUsing].wordCount() == 0);

} // namespace vx::detail
