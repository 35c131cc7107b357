// Every word of the dialect that a scope loop acts on: one table of spelling, name, class and symbol
// hash, sorted by hash at compile time, and for each scope family the action of each word.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "kx/scope/ModeTraits.h"
#include "kx/scope/SymbolHash.h"

namespace vx::detail {

enum class WordClass : uint8_t {
    Specifier,
    // Keyword-led declarations and labels.
    Construct,
    Statement,
    // Statement words only where an operand follows their blank: print x, not print = 3.
    SoftStatement,
    // `task` before a name, `generic` before `<`, `module` and `import` before a module name.
    SoftTask,
    SoftGeneric,
    SoftModule,
    // Refused in every scope.
    Refusal,
};

// clang-format off
#define VX_DIALECT_KEYWORDS(X)                                                                        \
    X(Constinit, "constinit", Specifier)     X(Hybrid, "hybrid", Specifier)                           \
    X(Kernel, "kernel", Specifier)           X(Static, "static", Specifier)                           \
    X(Storable, "storable", Specifier)       X(ThreadLocal, "thread_local", Specifier)                \
    X(Consteval, "consteval", Specifier)     X(Constexpr, "constexpr", Specifier)                     \
    X(Defer, "defer", Specifier)             X(Gpu, "gpu", Specifier)                                 \
    X(Inline, "inline", Specifier)           X(Mutable, "mutable", Specifier)                         \
    X(GnuInline, "__inline", Specifier)                                                               \
    X(Packed, "packed", Specifier)           X(Virtual, "virtual", Specifier)                         \
    X(Const, "const", Specifier)             X(Volatile, "volatile", Specifier)                       \
    X(Explicit, "explicit", Specifier)       X(Alignas, "alignas", Specifier)                         \
    X(Extern, "extern", Specifier)           X(Friend, "friend", Specifier)                           \
    X(Task, "task", SoftTask)                X(Generic, "generic", SoftGeneric)                       \
    X(Module, "module", SoftModule)          X(Import, "import", SoftModule)                          \
    X(Namespace, "namespace", Construct)     X(Using, "using", Construct)                             \
    X(Typedef, "typedef", Construct)         X(StaticAssert, "static_assert", Construct)              \
    X(Concept, "concept", Construct)         X(Struct, "struct", Construct)                           \
    X(Class, "class", Construct)             X(Union, "union", Construct)                             \
    X(Enum, "enum", Construct)               X(Discrete, "discrete", Construct)                       \
    X(Template, "template", Construct)       X(Export, "export", Construct)                           \
    X(Asm, "asm", Construct)                 X(GnuAttribute, "__attribute__", Construct)              \
    X(GnuExtension, "__extension__", Construct)                                                       \
    X(End, "end", Construct)                 X(Public, "public", Construct)                           \
    X(Protected, "protected", Construct)     X(Private, "private", Construct)                         \
    X(Executors, "executors", Construct)     X(Handlers, "handlers", Construct)                       \
    X(OuterMethods, "outer_methods", Construct)                                                       \
    X(Case, "case", Statement)               X(Default, "default", Statement)                         \
    X(Goto, "goto", Statement)               X(Break, "break", Statement)                             \
    X(Continue, "continue", Statement)       X(Do, "do", Statement)                                   \
    X(While, "while", Statement)             X(For, "for", Statement)                                 \
    X(Forever, "forever", Statement)         X(If, "if", Statement)                                   \
    X(Switch, "switch", Statement)           X(Dispatch, "dispatch", Statement)                       \
    X(Return, "return", Statement)           X(CoReturn, "co_return", Statement)                      \
    X(Throw, "throw", Statement)             X(Try, "try", Statement)                                 \
    X(Delete, "delete", Statement)           X(Guard, "guard", Statement)                             \
    X(ReadGuard, "readGuard", Statement)     X(WriteGuard, "writeGuard", Statement)                   \
    X(Print, "print", SoftStatement)         X(Log, "log", SoftStatement)                             \
    X(Error, "error", SoftStatement)         X(Output, "output", SoftStatement)                       \
    X(Assert, "assert", SoftStatement)                                                                \
    X(Swift, "swift", Refusal)               X(SwiftMethods, "swift_methods", Refusal)                \
    X(Phase, "phase", Refusal)
// clang-format on

enum class Keyword : uint8_t {
#define VX_KEYWORD_ENUM(name, spelling, wordClass) name,
    VX_DIALECT_KEYWORDS(VX_KEYWORD_ENUM)
#undef VX_KEYWORD_ENUM
};

struct KeywordEntry {
    std::string_view spelling;
    Keyword word;
    WordClass wordClass;
    cuint128 hash;
};

constexpr KeywordEntry keywordEntry(std::string_view spelling, Keyword word, WordClass wordClass) noexcept {
    return KeywordEntry{spelling, word, wordClass, symbolHash(spelling)};
}

// In the order of the enumeration.
inline constexpr KeywordEntry keywordList[] = {
#define VX_KEYWORD_ENTRY(name, spelling, wordClass)                                                          \
    keywordEntry(spelling, Keyword::name, WordClass::wordClass),
    VX_DIALECT_KEYWORDS(VX_KEYWORD_ENTRY)
#undef VX_KEYWORD_ENTRY
};
inline constexpr size_t keywordCount = std::size(keywordList);
// The statement scopes know 75 words; the declaration scopes take the three guard words as names.
static_assert(keywordCount == 75);

constexpr bool listInOrder() {
    for (size_t i = 0; i < keywordCount; ++i)
        if (size_t(keywordList[i].word) != i) return false;
    return true;
}
static_assert(listInOrder());

// The same entries by ascending hash, for the lookup.
inline constexpr std::array<KeywordEntry, keywordCount> keywordsByHash = [] {
    std::array<KeywordEntry, keywordCount> sorted{};
    std::copy(std::begin(keywordList), std::end(keywordList), sorted.begin());
    std::sort(sorted.begin(), sorted.end(),
              [](const KeywordEntry& a, const KeywordEntry& b) { return a.hash < b.hash; });
    return sorted;
}();

constexpr bool hashesDistinct() {
    for (size_t i = 1; i < keywordCount; ++i)
        if (keywordsByHash[i - 1].hash == keywordsByHash[i].hash) return false;
    return true;
}
static_assert(hashesDistinct());

// The entry of a word whose symbol hash is `hash`; a hit is confirmed by the text, so a collision with
// another word never passes as the keyword.
constexpr const KeywordEntry* findKeyword(std::string_view word, cuint128 hash) noexcept {
    const auto* it = std::lower_bound(keywordsByHash.begin(), keywordsByHash.end(), hash,
                                      [](const KeywordEntry& e, cuint128 h) { return e.hash < h; });
    return it != keywordsByHash.end() && it->hash == hash && it->spelling == word ? it : nullptr;
}
// The lengths and first bytes of the words: most names of a text are refused before they are hashed.
struct KeywordShape {
    size_t shortest = ~size_t(0);
    size_t longest = 0;
    std::array<bool, 256> firstBytes{};
};
inline constexpr KeywordShape keywordShape = [] {
    KeywordShape shape;
    for (const KeywordEntry& e : keywordList) {
        shape.shortest = std::min(shape.shortest, e.spelling.size());
        shape.longest = std::max(shape.longest, e.spelling.size());
        shape.firstBytes[static_cast<unsigned char>(e.spelling[0])] = true;
    }
    return shape;
}();

inline const KeywordEntry* findKeyword(std::string_view word) noexcept {
    if (word.size() < keywordShape.shortest || word.size() > keywordShape.longest ||
        !keywordShape.firstBytes[static_cast<unsigned char>(word[0])])
        return nullptr;
    return findKeyword(word, cMurmurHash3(word.data(), word.size(), cSymbolSeed));
}
static_assert(findKeyword("namespace", symbolHash("namespace"))->word == Keyword::Namespace);
static_assert(findKeyword("namespaces", symbolHash("namespaces")) == nullptr);

// What a scope does with a word.
enum class Handler : uint8_t {
    // Not a keyword here: the general item path.
    Name,
    Specifier,
    ConstVolatile,
    Explicit,
    Alignas,
    Extern,
    Task,
    Namespace,
    Using,
    Typedef,
    StaticAssert,
    Concept,
    Record,
    Template,
    Generic,
    Export,
    Module,
    Asm,
    Goto,
    GnuAttribute,
    // `__extension__`: read and passed, the declaration after it read as usual.
    GnuExtension,
    End,
    Case,
    Default,
    // The pending check of the row, then its message.
    Refuse,
    // Statement words of the statement scopes; `head` names the node they build.
    Return,
    Throw,
    Jump,
    Forever,
    Delete,
    SoftStatement,
    TaskBody,
    Guard,
    // The compound statements, read by their statement parsers.
    IfStatement,
    WhileStatement,
    DoStatement,
    Switch,
    Dispatch,
    For,
    Try,
    // Access and section labels of a record body: `head` names the marker node.
    Access,
    Friend,
};

inline constexpr uint8_t noCheck = 0xFF;

struct KeywordAction {
    Keyword word;
    Handler handler;
    // The `checkModifiers` context run before the handler, or noCheck.
    uint8_t check;
    const char* message;
    // The node head a statement word builds, or the layer of a compound statement.
    const char* head = nullptr;
};

namespace actions {
using enum Keyword;
using H = Handler;
using KX = KXParser_;
inline constexpr const char* outside = "construct not allowed outside of function";
inline constexpr const char* access = "invalid access specifier";
inline constexpr uint8_t pending = KX::KeywordConstruct;

// clang-format off
// The rows that namespace scope and the statement scopes share: the specifiers of the pending prefix,
#define VX_SPECIFIER_ACTIONS                                                                      \
    {Constinit, H::Specifier, noCheck, nullptr}, {Hybrid, H::Specifier, noCheck, nullptr},        \
    {Kernel, H::Specifier, noCheck, nullptr},    {Static, H::Specifier, noCheck, nullptr},        \
    {Storable, H::Specifier, noCheck, nullptr},  {ThreadLocal, H::Specifier, noCheck, nullptr},   \
    {Consteval, H::Specifier, noCheck, nullptr}, {Constexpr, H::Specifier, noCheck, nullptr},     \
    {Defer, H::Specifier, noCheck, nullptr},     {Gpu, H::Specifier, noCheck, nullptr},           \
    {Inline, H::Specifier, noCheck, nullptr},    {Mutable, H::Specifier, noCheck, nullptr},       \
    {GnuInline, H::Specifier, noCheck, nullptr},                                                  \
    {Packed, H::Specifier, noCheck, nullptr},    {Virtual, H::Specifier, noCheck, nullptr},       \
    {Const, H::ConstVolatile, noCheck, nullptr}, {Volatile, H::ConstVolatile, noCheck, nullptr},  \
    {Explicit, H::Explicit, noCheck, nullptr},   {Alignas, H::Alignas, noCheck, nullptr},
// the record keywords and template heads,
#define VX_RECORD_AND_TEMPLATE_ACTIONS                                                     \
    {Struct, H::Record, noCheck, nullptr},       {Class, H::Record, noCheck, nullptr},     \
    {Union, H::Record, noCheck, nullptr},        {Enum, H::Record, noCheck, nullptr},      \
    {Discrete, H::Record, pending, nullptr},                                               \
    {Template, H::Template, noCheck, nullptr},   {Generic, H::Generic, noCheck, nullptr},
// and the words that belong in record bodies only.
#define VX_RECORD_BODY_WORD_ACTIONS                                                           \
    {Public, H::Refuse, pending, access},        {Protected, H::Refuse, pending, access},     \
    {Private, H::Refuse, pending, access},       {Executors, H::Refuse, pending, access},     \
    {Handlers, H::Refuse, pending, access},      {OuterMethods, H::Refuse, pending, access},  \
    {Friend, H::Refuse, noCheck, "a friend declaration requires class scope"},                \
    {Swift, H::Refuse, noCheck, "Swift generation is not supported by Dravel"},               \
    {SwiftMethods, H::Refuse, noCheck, "Swift generation is not supported by Dravel"},        \
    {Phase, H::Refuse, noCheck, "phase declarations are not supported by Dravel"},

inline constexpr KeywordAction namespaceScope[] = {
    VX_SPECIFIER_ACTIONS
    {Extern, H::Extern, noCheck, nullptr},       {Task, H::Task, noCheck, nullptr},
    {Namespace, H::Namespace, noCheck, nullptr},
    {Using, H::Using, KX::UsingDeclaration, nullptr},
    {Typedef, H::Typedef, pending, nullptr},
    {StaticAssert, H::StaticAssert, pending, nullptr},
    {Concept, H::Concept, KX::ConceptDefinition, nullptr},
    VX_RECORD_AND_TEMPLATE_ACTIONS
    {Export, H::Export, pending, nullptr},
    {Module, H::Module, pending, nullptr},       {Import, H::Module, pending, nullptr},
    {Asm, H::Asm, pending, nullptr},
    {Goto, H::Goto, noCheck, nullptr},
    {GnuAttribute, H::GnuAttribute, noCheck, nullptr},
    {GnuExtension, H::GnuExtension, noCheck, nullptr},
    {End, H::End, noCheck, nullptr},
    {Case, H::Case, pending, nullptr},           {Default, H::Default, pending, nullptr},
    VX_RECORD_BODY_WORD_ACTIONS
    {Break, H::Refuse, pending, outside},        {Continue, H::Refuse, pending, outside},
    {Do, H::Refuse, pending, outside},           {While, H::Refuse, pending, outside},
    {For, H::Refuse, pending, outside},          {Forever, H::Refuse, pending, outside},
    {If, H::Refuse, pending, outside},           {Switch, H::Refuse, pending, outside},
    {Dispatch, H::Refuse, pending, outside},     {Return, H::Refuse, pending, outside},
    {CoReturn, H::Refuse, pending, outside},     {Throw, H::Refuse, pending, outside},
    {Try, H::Refuse, pending, outside},          {Delete, H::Refuse, pending, outside},
    {Print, H::Refuse, pending, outside},        {Log, H::Refuse, pending, outside},
    {Error, H::Refuse, pending, outside},        {Output, H::Refuse, pending, outside},
    {Assert, H::Refuse, pending, outside},
    {Guard, H::Name, noCheck, nullptr},          {ReadGuard, H::Name, noCheck, nullptr},
    {WriteGuard, H::Name, noCheck, nullptr},
};

// The statement scopes: function bodies, nested blocks and the runs of switch bodies. A row calls the
// parsers and reads the bodies of the scope's own kind (its traits row), so the families share every
// row; a switch-body run ends at a label it did not open a brace for (a column of the traits row).
inline constexpr KeywordAction statementScope[] = {
    VX_SPECIFIER_ACTIONS
    {Extern, H::Extern, noCheck, nullptr},       {Task, H::TaskBody, noCheck, nullptr},
    {Namespace, H::Namespace, noCheck, nullptr},
    {Using, H::Using, KX::LocalUsing, nullptr},
    {Typedef, H::Typedef, pending, nullptr},
    {StaticAssert, H::StaticAssert, pending, nullptr},
    {Concept, H::Refuse, noCheck, "concept definition not allowed here"},
    VX_RECORD_AND_TEMPLATE_ACTIONS
    {Export, H::Refuse, pending, "export requires namespace scope"},
    {Module, H::Refuse, pending, "module declarations and imports require namespace scope"},
    {Import, H::Refuse, pending, "module declarations and imports require namespace scope"},
    {Asm, H::Asm, pending, nullptr},
    {Goto, H::Goto, noCheck, nullptr},
    {GnuAttribute, H::GnuAttribute, noCheck, nullptr},
    {GnuExtension, H::GnuExtension, noCheck, nullptr},
    {End, H::End, noCheck, nullptr},
    {Case, H::Case, pending, nullptr},           {Default, H::Default, pending, nullptr},
    VX_RECORD_BODY_WORD_ACTIONS
    {Break, H::Jump, pending, nullptr, "Break"}, {Continue, H::Jump, pending, nullptr, "Continue"},
    {Do, H::DoStatement, pending, nullptr},
    {While, H::WhileStatement, pending, nullptr},
    {For, H::For, pending, nullptr},
    {Forever, H::Forever, pending, nullptr},
    {If, H::IfStatement, pending, nullptr},
    {Switch, H::Switch, pending, nullptr},
    {Dispatch, H::Dispatch, pending, nullptr},
    {Return, H::Return, pending, nullptr, "Ret"},
    {CoReturn, H::Return, pending, nullptr, "CoReturn"},
    {Throw, H::Throw, pending, nullptr},
    {Try, H::Try, pending, nullptr},
    {Delete, H::Delete, pending, nullptr},
    {Print, H::SoftStatement, pending, nullptr, "Print"},
    {Log, H::SoftStatement, pending, nullptr, "NP"},
    {Error, H::SoftStatement, pending, nullptr, "Error"},
    {Output, H::SoftStatement, pending, nullptr, "Output"},
    {Assert, H::SoftStatement, pending, nullptr, "Assert"},
    {Guard, H::Guard, noCheck, nullptr, "Guard"},
    {ReadGuard, H::Guard, noCheck, nullptr, "ReadGuard"},
    {WriteGuard, H::Guard, noCheck, nullptr, "WriteGuard"},
};
// The record bodies: struct and class bodies of every code.
inline constexpr KeywordAction recordBody[] = {
    VX_SPECIFIER_ACTIONS
    {Extern, H::Extern, noCheck, nullptr},       {Task, H::Task, noCheck, nullptr},
    {Namespace, H::Namespace, noCheck, nullptr},
    {Using, H::Using, KX::UsingDeclaration, nullptr},
    {Typedef, H::Typedef, pending, nullptr},
    {StaticAssert, H::StaticAssert, pending, nullptr},
    {Concept, H::Refuse, noCheck, "concept definition not allowed here"},
    VX_RECORD_AND_TEMPLATE_ACTIONS
    {Export, H::Refuse, pending, "export requires namespace scope"},
    {Module, H::Refuse, pending, "module declarations and imports require namespace scope"},
    {Import, H::Refuse, pending, "module declarations and imports require namespace scope"},
    {Asm, H::Refuse, pending, "assembly declarations cannot be class members"},
    {Goto, H::Goto, noCheck, nullptr},
    {GnuAttribute, H::GnuAttribute, noCheck, nullptr},
    {GnuExtension, H::GnuExtension, noCheck, nullptr},
    {End, H::End, noCheck, nullptr},
    {Case, H::Case, pending, nullptr},           {Default, H::Default, pending, nullptr},
    {Public, H::Access, pending, nullptr, "Public"},
    {Protected, H::Access, pending, nullptr, "Protected"},
    {Private, H::Access, pending, nullptr, "Private"},
    {Executors, H::Access, pending, nullptr, "Executors"},
    {Handlers, H::Access, pending, nullptr, "Handlers"},
    {OuterMethods, H::Access, pending, nullptr, "OuterMethods"},
    {Friend, H::Friend, noCheck, nullptr},
    {Swift, H::Refuse, noCheck, "Swift generation is not supported by Dravel"},
    {SwiftMethods, H::Refuse, noCheck, "Swift generation is not supported by Dravel"},
    {Phase, H::Refuse, noCheck, "phase declarations are not supported by Dravel"},
    {Break, H::Refuse, pending, outside},        {Continue, H::Refuse, pending, outside},
    {Do, H::Refuse, pending, outside},           {While, H::Refuse, pending, outside},
    {For, H::Refuse, pending, outside},          {Forever, H::Refuse, pending, outside},
    {If, H::Refuse, pending, outside},           {Switch, H::Refuse, pending, outside},
    {Dispatch, H::Refuse, pending, outside},     {Return, H::Refuse, pending, outside},
    {CoReturn, H::Refuse, pending, outside},     {Throw, H::Refuse, pending, outside},
    {Try, H::Refuse, pending, outside},          {Delete, H::Refuse, pending, outside},
    {Print, H::Refuse, pending, outside},        {Log, H::Refuse, pending, outside},
    {Error, H::Refuse, pending, outside},        {Output, H::Refuse, pending, outside},
    {Assert, H::Refuse, pending, outside},
    {Guard, H::Name, noCheck, nullptr},          {ReadGuard, H::Name, noCheck, nullptr},
    {WriteGuard, H::Name, noCheck, nullptr},
};
#undef VX_SPECIFIER_ACTIONS
#undef VX_RECORD_AND_TEMPLATE_ACTIONS
#undef VX_RECORD_BODY_WORD_ACTIONS
// clang-format on
} // namespace actions

// A family's rows indexed by keyword; a word without a row is a name there.
template <size_t N>
constexpr std::array<KeywordAction, keywordCount> actionIndex(const KeywordAction (&rows)[N]) {
    std::array<KeywordAction, keywordCount> index{};
    for (size_t i = 0; i < keywordCount; ++i)
        index[i] = KeywordAction{Keyword(i), Handler::Name, noCheck, nullptr};
    for (const KeywordAction& row : rows)
        index[size_t(row.word)] = row;
    return index;
}

constexpr bool everyWordOnce(const KeywordAction* rows, size_t n) {
    std::array<unsigned, keywordCount> seen{};
    for (size_t i = 0; i < n; ++i)
        ++seen[size_t(rows[i].word)];
    for (unsigned count : seen)
        if (count != 1) return false;
    return true;
}
// Namespace scope and the statement scopes have one row for every word of the table.
static_assert(everyWordOnce(actions::namespaceScope, std::size(actions::namespaceScope)));
static_assert(everyWordOnce(actions::statementScope, std::size(actions::statementScope)));
static_assert(everyWordOnce(actions::recordBody, std::size(actions::recordBody)));
constexpr size_t wordsActedOn(const KeywordAction* rows, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        count += rows[i].handler != Handler::Name;
    return count;
}
static_assert(wordsActedOn(actions::namespaceScope, std::size(actions::namespaceScope)) == 72);
static_assert(wordsActedOn(actions::statementScope, std::size(actions::statementScope)) == 75);
static_assert(wordsActedOn(actions::recordBody, std::size(actions::recordBody)) == 72);

// The action rows of each family, indexed by keyword: the statement families share one set.
template <Family F> constexpr std::array<KeywordAction, keywordCount> familyActions() {
    if constexpr (F == Family::Namespace)
        return actionIndex(actions::namespaceScope);
    else if constexpr (F == Family::Record)
        return actionIndex(actions::recordBody);
    else
        return actionIndex(actions::statementScope);
}

} // namespace vx::detail
