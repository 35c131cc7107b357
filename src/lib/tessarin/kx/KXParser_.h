// The C++-dialect and KVON parser proper. Every layer of the dialect (lexer, expressions,
// declarators, functions, scopes) is a group of members of this class, one .cpp per layer.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include <vx/CParser.h>
#include <vx/cvar.h>

#include "kx/CppTokenContext.h"
#include "kx/KXTool.h"
#include "kx/Operators.h"
#include "kx/SourceRewrite.h"

namespace vx {

class KXParser_ : public CParser<KXParser_, 11> {
public:
    // ---- parse states, kinds 1 to 10 ----
    struct Expr : State {
        cvar::vector_t items;
        uint64_t modifiers = 0;
        void reset() {
            items.clear();
            modifiers = 0;
        }
    };
    struct ListState : State {
        cvar::vector_t values;
        void reset() { values.clear(); }
    };
    struct Map : State {
        CHashMap<cstr, cvar> entries;
        cstr key;
        void reset() { entries.clear(); }
    };
    struct ParenState : State {
        void reset() {}
    };
    struct CallState : State {
        cstr name;
        cvar::vector_t args;
        cvar::vector_t templateArgs;
        uint64_t templated = 0;
        void reset() {
            args.clear();
            templateArgs.clear();
            templated = 0;
        }
    };
    struct IndexState : State {
        cvar target;
        void reset() {}
    };
    struct SetState : State {
        CHashSet<cvar, cvar::cset_hash> elements;
        void reset() { elements.clear(); }
    };
    struct TemplateArgsState : State {
        cvar tmpl;
        cvar::vector_t args;
        void reset() { args.clear(); }
    };
    struct BraceState : State {
        cvar::vector_t items;
        void reset() { items.clear(); }
    };
    struct ValueCallState : State {
        cvar callee;
        cvar::vector_t args;
        void reset() { args.clear(); }
    };
    using States = std::tuple<State, Expr, ListState, Map, ParenState, CallState, IndexState, SetState,
                              TemplateArgsState, BraceState, ValueCallState>;

    // Frees one state; one of another kind is returned unchanged.
    static State* destroy(State* state) noexcept { return destroyState<States>(state); }

    // Scope kinds: they select the instances of the scope loops and of `term`.
    enum Mode : uint8_t {
        NamespaceScope = 0,
        HostStruct = 1,
        GpuStruct = 2,
        HybridStruct = 3,
        HostClass = 4,
        GpuClass = 5,
        HybridClass = 6,
        HostFunction = 7,
        GpuFunction = 8,
        HostBlock = 9,
        GpuBlock = 10,
        HostSwitch = 11,
        GpuSwitch = 12,
    };

    // An open preprocessor conditional.
    struct Conditional {
        uint8_t platform = 0;
        uint8_t elseSeen = 0;
        uint8_t skipped = 0;
    };

    KXParser_() = default;

    // ---- tool context and per-parse state (set at every parseTop entry) ----
    KXTool tool;
    // Given their meaning by the declaration layers.
    uint64_t declarationWords[2] = {0, 0};
    uint64_t templateDepth = 0;
    // No debug line before "parse error".
    uint8_t quiet = 0;
    uint8_t templateFlag = 0;
    // Set by the scope loops while they read a block delimited by indentation; not reset at entry.
    uint8_t lineMode = 0;
    // KVON rules throughout the lexer.
    uint8_t kvonMode = 0;
    // KVON strings pass through the environment expansion.
    uint8_t extendedKvon = 0;
    CVector<Conditional> conditionals;

    // ---- settings that persist across parses ----
    uint16_t fileId = 0;
    bool lineComments = false;

    // ---- entry points ----
    // The body of a parse for an entry mode: 0 translation unit, 1 KVON value, 3 extended KVON
    // value, 4 expression, 8 declarator probe, 16 parameter list, 32 call arguments, 64 allocation
    // type. Only the drivers call it.
    template <uint8_t EntryMode> cvar parseTop();
    // Reads a file and runs the driver for the mode on it, the path as source name.
    template <uint8_t EntryMode> cvar parseFile(const cstr& path);
    // A null text: nothing is parsed and the last parse's states and tokens are dropped.
    [[noreturn]] void nullInput_();
    // Gives the nodes of a tree read by a nested parser the outer lines of `lines` and this file id.
    void remapLines_(cvar& value, const CVector<uint32_t>& lines) const;
    // A type, read by the expression parser in type mode; with a placeholder after it when allowed.
    template <bool Gpu> cvar typeId(bool declarationHead, bool placeholder, bool operandOnly);
    // One diagnostic line with the next 100 bytes of the text.
    void debug() const;
    // Whether the offset of `text` lies in a C++ token range of this thread's contexts.
    static bool insideMarkedRange(const char* text, uint64_t offset) noexcept;
    bool insideMarkedRange() const noexcept { return insideMarkedRange(text_, pos_); }

    // ---- names, keywords and terminators ----
    // Consumes the terminator of a statement; `indent` is the block's indentation width (0 braced).
    template <Mode M> void term(uint64_t indent);
    // An unqualified (false) or qualified (true) name at the position, into the current token.
    template <bool Qualified> cstr name(bool allowThis);
    // The text from `start` through the rest of the name; the qualified form stops before "::" after
    // a fundamental type word when `stopAtFundamental` is set.
    template <bool Qualified> cstr name(uint64_t start, bool stopAtFundamental);
    void checkName(const cstr& name) const;
    uint64_t lineIndent(uint64_t offset) const noexcept;
    bool memberAhead(uint64_t offset) const noexcept;
    // One of the fundamental type specifier words or a cv qualifier.
    static bool fundamentalName(const cstr& name);

    // ---- operator-function names and declarator lookahead ----
    void finishOperator(cstr& name);
    bool templateAhead(uint64_t offset, bool relaxed, uint64_t* closeEnd) const;
    bool cppPointerOperator(bool isType) const;
    // The end of the identifier at `offset`: KVON words in KVON mode, else name starts and bytes of
    // 0x80 or more, then also digits; `offset` itself when none begins there.
    uint64_t identifierEnd(uint64_t offset) const noexcept;

    // ---- comments, tokens and indentation ----
    void skip();
    int64_t skip(cvar::cfunc& node, int32_t& marker);
    bool maybeTerm();
    uint64_t indent();
    uint64_t getIndent() const noexcept { return getIndent(pos_); }
    uint64_t getIndent(uint64_t offset) const noexcept;
    int64_t handleEnd(uint64_t offset) const noexcept;

    // ---- preprocessor lines ----
    void preprocess(cvar::cfunc& body);
    cvar::cfunc preprocessorDef();
    void skipPlatformBranch();

    // ---- operators: the table, the node builders, KVON precedences, the reduction ----
    // Twenty levels, tightest first; read-only after load.
    static const CVector<OperatorLevel> operators;
    static constexpr OperatorDescriptor Add{cvar::None, OperatorDescriptor::Binary, 2, 0};
    static constexpr OperatorDescriptor Cast{cvar::None, OperatorDescriptor::Binary, 44, 0};
    // The node of a binary code, and of a prefix or postfix code; the none value for a code without one.
    static cvar func(unsigned long code, cvar&& a, cvar&& b);
    static cvar func(unsigned long code, cvar&& a);
    // The builders of the codes that reshape their operands; each one-operand form gives none.
    static cvar flipCast(cvar&& a, cvar&& b);
    static cvar flipCast(cvar&& a);
    static cvar dot(cvar&& a, cvar&& b);
    static cvar dot(cvar&& a);
    static cvar execute(cvar&& a, cvar&& b);
    static cvar execute(cvar&& a);
    static cvar arrow(cvar&& a, cvar&& b);
    static cvar arrow(cvar&& a);
    static cvar equals(cvar&& a, cvar&& b);
    static cvar equals(cvar&& a);
    static cvar shiftLeft(cvar&& a, cvar&& b);
    static cvar shiftLeft(cvar&& a);
    static cvar field(cvar&& a, cvar&& b);
    static cvar field(cvar&& a);
    static cvar alternate(cvar&& a, cvar&& b);
    static cvar alternate(cvar&& a);
    // Field reads along the chain of first arguments become field writes.
    static void convertPutFields(cvar& target);
    // Precedence (smaller binds tighter) and grouping of a KVON operator code.
    int kvonPrecedence(unsigned int code, bool& leftAssociative) const;
    // Precedence climbing over the items from `position`, absorbing operators up to `limit`.
    cvar reduceKVON(cvar::vector_t& items, unsigned long& position, int limit, unsigned long depth);
    // Fails when a part of the value lies deeper than 256 levels, the value being at `depth`.
    void checkDepth(const cvar& value, unsigned long depth) const;
    // Reduces an expression's operands and operator descriptors in place.
    void reduce_(cvar::vector_t& items);
    friend struct KXOperatorsTestAccess;
    // ---- end of operators ----

    // ---- numeric literals ----
    // The literal at the position (C++ grammar, or KVON's while kvonMode is set); `start` is the
    // offset of a minus sign the caller consumed before it, or the position when there is none.
    cvar number(uint64_t start);
    cvar kvonNumber(uint64_t start);
    // Digits of the base with single separators between them, into the current token; their count.
    uint64_t digitSequence(uint32_t base);
    // ---- end of numeric literals ----

    // ---- layers built elsewhere (expressions, declarators, functions, scopes) ----
    template <bool Gpu>
    cvar expr(bool typeMode, bool commaOperator, bool condition, bool declarationHead, bool initializer,
              bool constraint, bool operandOnly);
    bool typeCandidate(const cvar& value) const;
    bool definiteType(const cvar& value) const;
    cvar declarator(cvar type, cstr& name, bool abstractAllowed, bool nested, cvar* templateArgs,
                    cvar* attributes, cvar* scope);
    cvar declarationBase(const cvar& type) const;
    bool groupedDeclarator(bool allowName);
    // The offset after the '*' of a member-pointer prefix starting at `offset`, or 0.
    uint64_t memberPointerEnd(uint64_t offset) const;
    bool placeholderAhead() const;
    void constrainPlaceholder(cvar& constraint, cvar& placeholder);
    template <Mode M> cvar::vector_t funcParams();
    cvar::vector_t funcArgs();
    // The braced entry of the scope loop of kind M.
    template <Mode M> cvar::cfunc scope();

private:
    friend struct KXParserTestAccess;

    // The rewrite the source pass makes of the installed text; no replacements when the text needs
    // no change.
    detail::SourceRewrite sourceRewrite_() const;
    // parseTop for the modes that read dialect source: the mode's body over the rewritten text.
    template <uint8_t EntryMode> cvar rewrittenBody_();
    template <uint8_t EntryMode> cvar modeBody_();
    // What a translation unit must satisfy after its declarations.
    void finishTranslationUnit_();
    // The rule of the lexers: outside KVON mode bytes of 0x80 or more belong to names.
    bool highNameByte(unsigned char c) const noexcept { return c >= 0x80 && !kvonMode; }
    bool nameStartAt(uint64_t offset) const noexcept {
        return offset < size_ && (isNameStart(at(offset)) || highNameByte(at(offset)));
    }
    bool nameByteAt(uint64_t offset) const noexcept {
        return offset < size_ && (isNameByte(at(offset)) || highNameByte(at(offset)));
    }
    // The first offset from `offset` on that is not a blank or newline.
    uint64_t pastSpace(uint64_t offset) const noexcept;
    // Consumes blanks and newlines up to `offset` into the current token, counting newlines.
    void extendOver(uint64_t offset) { advanceTo(offset, true); }
    static int32_t lineMarkerValue(const cstr& digits);
    // A layer that is not built yet.
    [[noreturn]] void unavailable(const char* layer) const;
};

} // namespace vx
