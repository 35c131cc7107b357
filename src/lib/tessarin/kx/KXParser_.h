// The C++-dialect and KVON parser proper. Every chapter of the dialect (lex, expr, decl, func, record,
// scope, stmt, one folder each) is a group of members of this class; the members stand here by chapter,
// in that order, after those every chapter shares.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include <vx/CParser.h>
#include <vx/cvar.h>

#include "kx/Operators.h"
#include "kx/lex/CppTokenContext.h"
#include "kx/lex/KXTool.h"
#include "kx/lex/OperandBytes.h"
#include "kx/lex/SourceRewrite.h"

namespace vx {

namespace detail {
// The scope loop of one scope kind and form (kx/scope).
template <uint8_t Mode, bool Single> class ScopeLoop;
} // namespace detail

class KXParser_ : public CParser<KXParser_, 11> {
public:
    // ==== Shared by every chapter: the parse states, token kinds, scope kinds, per-parse state and settings,
    // the specifier set and a scope loop's state.
    // -- Parse states, kinds 1 to 10.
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

    // -- Token kinds recorded in the token list.
    static constexpr uint8_t wordToken = 0;       // a word outside typeMode; an include name
    static constexpr uint8_t operatorToken = 1;   // operator bytes and operator words
    static constexpr uint8_t stringToken = 2;     // a string literal's opening quote; a map key
    static constexpr uint8_t commentToken = 4;    // a comment
    static constexpr uint8_t typeWordToken = 6;   // a word read in typeMode
    static constexpr uint8_t keywordToken = 8;    // keywords, also words re-marked as keywords
    static constexpr uint8_t numberToken = 9;     // numbers, "$" digits, hash arities
    static constexpr uint8_t callNameToken = 11;  // a name that opens a call
    static constexpr uint8_t characterToken = 13; // a character literal's opening quote
    // The name a declaration declares; that of a declared function, constructor or destructor.
    static constexpr uint8_t declaredNameToken = 10;
    static constexpr uint8_t declaredFunctionToken = 3;
    // The name a record or enumeration definition introduces, and an enumerator name.
    static constexpr uint8_t recordNameToken = 5;
    static constexpr uint8_t enumeratorToken = 6;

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

    // -- Tool context and per-parse state (set at every parseTop entry).
    KXTool tool;
    // Given their meaning by the declaration layers.
    uint64_t declarationWords[2] = {0, 0};
    uint64_t templateDepth = 0;
    // No debug line before "parse error".
    uint8_t quiet = 0;
    uint8_t templateFlag = 0;
    // Set by the scope loops while they read a block delimited by indentation; not reset at entry.
    uint8_t lineMode = 0;
    // Scope loops active on this parser, and switch bodies being read; both 0 at every entry.
    uint64_t scopeDepth = 0;
    uint64_t switchDepth = 0;
    // An explicit instantiation is being read.
    uint8_t explicitInstantiation = 0;
    // KVON rules throughout the lexer.
    uint8_t kvonMode = 0;
    // KVON strings pass through the environment expansion.
    uint8_t extendedKvon = 0;
    CVector<Conditional> conditionals;

    // -- Settings that persist across parses.
    uint16_t fileId = 0;
    bool lineComments = false;
    // KVON data is read by the direct reader when it can be; off, every KVON text goes through the
    // expression parser (the differential checks compare the two).
    bool directKVON = true;
    // The direct reader's elements of open lists, kept between parses.
    cvar::vector_t directElements_;

    // -- The specifier set and a scope loop's state.
    // The pending specifier prefix of a scope loop: specifier symbols, specifier nodes, attributes.
    using FlagSet = CHashSet<cvar, cvar::cset_hash>;
    // What one call of a scope loop owns: its parameters, the pending prefix and its Block.
    struct ScopeState {
        uint64_t baseColumn;
        uint64_t indent;
        const cstr& name;
        cvar templateHeads;
        cvar requiresClause;
        FlagSet flags;
        cvar::cfunc block;
        // Set while a specifier prefix is being read: no line-start test until it is used.
        bool prefixFlag = false;
    };

    friend struct KXOperatorsTestAccess;
    friend struct KXParserTestAccess;
    template <uint8_t Mode, bool Single> friend class detail::ScopeLoop;

    // ==== Lexer (kx/lex): entry points, names and terminators, comments and indentation, preprocessor lines,
    // numeric and quoted literals, interpolation, the source pass.
    // -- Entry points.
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

    // -- Names, keywords and terminators.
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
    // The end of the identifier at `offset`: KVON words in KVON mode, else name starts and bytes of
    // 0x80 or more, then also digits; `offset` itself when none begins there.
    uint64_t identifierEnd(uint64_t offset) const noexcept;

    // -- Comments, tokens and indentation.
    void skip();
    int64_t skip(cvar::cfunc& node, int32_t& marker);
    bool maybeTerm();
    uint64_t indent();
    uint64_t getIndent() const noexcept { return getIndent(pos_); }
    uint64_t getIndent(uint64_t offset) const noexcept;
    int64_t handleEnd(uint64_t offset) const noexcept;

    // -- Preprocessor lines.
    void preprocess(cvar::cfunc& body);
    cvar::cfunc preprocessorDef();
    void skipPlatformBranch();

    // -- Numeric literals.
    // The literal at the position (C++ grammar, or KVON's while kvonMode is set); `start` is the
    // offset of a minus sign the caller consumed before it, or the position when there is none.
    cvar number(uint64_t start);
    cvar kvonNumber(uint64_t start);
    // Digits of the base with single separators between them, into the current token; their count.
    uint64_t digitSequence(uint32_t base);
    // The steps of `number`: the digits, fraction and exponent (true when they make a floating literal);
    // the value of a floating and of an integer literal, `negative` cleared when the sign joins it.
    bool numberDigits_(uint32_t base);
    cvar floatingNumber_(cstr& spelling, const cstr& digitText, bool wrapper, bool plain, bool& negative);
    cvar integerNumber_(cstr& spelling, const cstr& digitText, uint32_t base, bool library, bool wrapper,
                        bool suffixEmpty, bool& negative);

    // -- Quoted literals, string literals, interpolation.
    // The extent of a quoted literal and its class; end 0 when no literal starts at the offset.
    struct QuotedScan {
        static constexpr uint64_t quoteMask = 0xFF;
        // Keeps its C++ spelling: a prefix, the raw form, a suffix, an escape C++ reads otherwise,
        // or a character literal that is not one plain character.
        static constexpr uint64_t spelledBit = uint64_t(1) << 8;
        // Holds `${` (plain or escaped) and has neither prefix nor raw form.
        static constexpr uint64_t interpolatesBit = uint64_t(1) << 16;
        uint64_t end = 0;
        uint64_t flags = 0;
        char quote() const noexcept { return char(flags & quoteMask); }
        bool spelled() const noexcept { return flags & spelledBit; }
        bool interpolates() const noexcept { return flags & interpolatesBit; }
    };
    // One piece of a joined literal: its first byte (prefix included) and the offset after its suffix.
    struct QuotedPart {
        uint64_t start;
        uint64_t end;
    };
    // The pieces of one literal: their spellings and ranges, and the cursor that gives each piece
    // the line of its first byte without moving the parser.
    struct QuotedPieces {
        cvar::vector_t parts;
        CVector<QuotedPart> ranges;
        uint64_t offset = 0;
        uint64_t line = 1;
    };
    // What `addInterpolationItem` appends to.
    struct InterpolationItems {
        const CVector<uint32_t>& lines;
        const KXParser_& parser;
        cvar::vector_t& sequence;
    };
    // Reads one embedded expression with the nested parser (a seam for the tests).
    using ExpressionReader = cvar (*)(class KXParser& nested, const cstr& expression);

    QuotedScan quotedToken(uint64_t offset) const;
    uint64_t literalSpaceEnd(uint64_t offset) const;
    // After a backslash: the dialect's octal, \a \f \v, \x, \o, \u, \U and \N escapes; false,
    // consuming nothing, for any other escape and in KVON mode.
    bool stringEscape(cstr& out);
    // `count` all ones: no limit.
    uint32_t escapeDigits(uint32_t base, uint64_t count, uint32_t maximum, bool exact);
    bool acceptInToken(char c);
    // The body of a plain double-quoted literal after its opening quote; `lines` receives the line
    // of every decoded byte.
    cstr quotedText(CVector<uint32_t>* lines);
    cstr quotedSpelling(uint64_t start, uint64_t end) const;
    uint32_t hexQuadAt(uint64_t offset) const;
    bool quotedLiteral(cvar& out, bool literalOnly, bool* interpolated);
    cvar stringLiteral();
    cstr kvonString(char quote);
    // Length of the UTF-8 sequence at the position, whose first byte is 0x80 or above; a malformed
    // sequence is refused as KVON refuses it in strings and keys.
    unsigned kvonUtf8Length() const;
    void addQuotedPart(QuotedPieces& pieces, uint64_t start, uint64_t end);
    uint32_t kvonHexQuad();
    static bool hasInterpolates(const cstr& text) noexcept;
    static bool interpolationAt_(const cstr& text, uint64_t i) noexcept;
    // Text items and Call(vx::cStr(expression)) items with Add markers between them.
    cvar::vector_t interpolate(const cstr& text, const CVector<uint32_t>& lines);
    cvar::vector_t interpolate_(const cstr& text, const CVector<uint32_t>& lines, ExpressionReader read);
    // The offset of the `}` that closes the interpolation opened by the `${` at `start`.
    uint64_t interpolationEnd_(const cstr& text, uint64_t start) const;
    cvar interpolatedLiteral(cvar::vector_t& parts, CVector<QuotedPart>& ranges);
    static void addInterpolationItem(InterpolationItems& items, cvar&& value, uint64_t index);
    static void appendLiteralItem(cvar::vector_t& items, cvar&& value);
    // This parser's file id and `line` on a value made by the literal readers, unless lines are off.
    void stampLiteral(cvar& value, uint64_t line) const noexcept;

    // -- Word values and context tests of the expression parser.
    cvar wordValue(cstr&& word) const;
    bool inMapState() const noexcept;

    // -- The parameter-list reading of parenthesized lists.
    void requireParameterTypes(const cvar::vector_t& parameters) const;

private:
    // -- The source pass and the lexers' name bytes.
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

public:
    // ==== Expressions (kx/expr): the operator table and reduction, the expression parser's states, frame,
    // operands and operator spellings, brackets and maps, and the expression forms.
    // -- Operator-function names and declarator lookahead.
    void finishOperator(cstr& name);
    bool templateAhead(uint64_t offset, bool relaxed, uint64_t* closeEnd) const;
    bool templateLineBreak_(uint64_t offset, uint64_t i) const;
    bool templateCloseFits_(uint64_t offset, uint64_t i, bool typed) const;
    bool cppPointerOperator(bool isType) const;

    // -- Operators: the table, the node builders, KVON precedences, the reduction.
    // Twenty levels, tightest first; read-only after load.
    static const CVector<OperatorLevel> operators;
    static constexpr OperatorDescriptor Add{cvar::None, OperatorDescriptor::Binary, OperatorCode::Add, 0};
    static constexpr OperatorDescriptor Cast{cvar::None, OperatorDescriptor::Binary, OperatorCode::Cast, 0};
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
    // Fails when a part of the value lies deeper than cMaxKVONDepth levels, the value being at `depth`.
    void checkDepth(const cvar& value, unsigned long depth) const;
    // Reduces an expression's operands and operator descriptors in place.
    void reduce_(cvar::vector_t& items);

    // -- The expression parser: one call, states, frame, words, texts, operands, operators, brackets, maps.
    // One call of the expression parser: its seven flags, and what a handler hands back.
    struct ExprCall {
        bool typeMode = false;
        bool commaOperator = false;
        bool condition = false;
        bool declarationHead = false;
        bool initializer = false;
        bool constraint = false;
        bool operandOnly = false;
        bool gpu = false;
        // A "//" comment was read since the last newline.
        bool lineComment = false;
        cvar result;
    };
    // The eight one-byte fields of an expression state's modifier record, in `Expr::modifiers`.
    enum ModifierField : unsigned {
        ModPresent = 0,
        ModQualifier = 1,
        // The type-flag bits of `unsigned` and of the gpu address space: 0x02, then 0x20, 0x40 or 0x80.
        ModAddressSpace = 2,
        ModFirst = 3,
        ModVolatile = 6,
        ModPack = 7,
    };
    static constexpr uint8_t unsignedFlag = 0x02;
    static uint8_t modifierField(const Expr* state, unsigned field) noexcept {
        return uint8_t(state->modifiers >> (8 * field));
    }
    static void setModifierField(Expr* state, unsigned field, uint8_t value) noexcept {
        state->modifiers =
            (state->modifiers & ~(uint64_t(0xFF) << (8 * field))) | (uint64_t(value) << (8 * field));
    }

    // Items and states.
    static bool isOperatorItem(const cvar& item) noexcept { return OperatorDescriptor::of(item) != nullptr; }
    // No items, or the last one is an operator other than the postfix increment and decrement.
    static bool operandExpected(const Expr* state) noexcept;
    static bool operatorExpected(const Expr* state) noexcept { return !operandExpected(state); }
    // The top state as an expression state; null when another kind is on top.
    Expr* topExpr() const noexcept;
    // The state directly below the top one; null when there is none.
    State* belowTop() const noexcept { return stack_.size() >= 2 ? stack_[stack_.size() - 2] : nullptr; }
    bool topLevel() const noexcept { return stack_.size() == 1; }
    // Appends a stamped value to the items of the top expression state.
    void pushItem(cvar&& value);
    void pushOperator(OperatorCode::Code code, uint8_t arity, uint64_t length);
    // Line and file id on a node built from a nested parse, unless it carries a line or lines are off.
    void stampNode(cvar& value, uint64_t line) const noexcept;
    void saveStates();
    void restoreStates();
    // An expression read on a stack of its own, all flags but typeMode clear; by the caller's instance,
    // or by the host instance when `host` is set.
    cvar nestedExpr_(const ExprCall& call, bool typeMode, bool host = false);

    // Finishing steps.
    cvar takeValue(State* state);
    cvar takeLastValue(State* state);
    bool takeModifiers_(Expr* state, uint8_t& flags, cstr& text) const;
    static bool attachedAfter(unsigned char c) noexcept { return detail::attachedAfter(c); }
    static bool attachedAfterStar(unsigned char c) noexcept;
    cvar reduceType(State* state);
    cvar reduceLastType(State* state);
    // The two above: `last` frees the state and requires an empty stack afterwards.
    cvar reduceValue_(State* state, bool last);
    void reduceExpr(State*& state);

    // The frame: one turn of the loop, and the ways an element or the whole expression ends.
    bool exprStep_(ExprCall& call);
    bool exprByte_(ExprCall& call, Expr* state, unsigned char c);
    bool finish_(ExprCall& call);
    // At top level the expression is finished; otherwise the element is closed into its container.
    bool endElement_(ExprCall& call);
    // The element is closed into its container; at top level this is "parse error".
    void closeElement_();
    bool newline_(ExprCall& call, Expr* state);
    [[noreturn]] void noHandler_() const;
    // The byte before the position; 0 at the start.
    unsigned char prev() const noexcept { return pos_ > 0 ? at(pos_ - 1) : 0; }
    static bool isSpace(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool endsOperand(unsigned char c) noexcept { return detail::endsOperand(c); }

    // Single- and triple-quoted texts; the position is after the opening quote or quotes.
    cstr singleQuotedText();
    cstr tripleQuotedText(CVector<uint32_t>& lines);
    template <bool Triple> cstr quotedBody_(CVector<uint32_t>* lines);

    // Operands.
    bool digits_(ExprCall& call, Expr* state);
    bool doubleQuote_(ExprCall& call, Expr* state);
    bool singleQuote_(ExprCall& call, Expr* state);
    bool dollar_(ExprCall& call, Expr* state);
    bool word_(ExprCall& call, Expr* state);
    // The steps of `word_`, over what they share; each gives none when the word goes on to the next.
    struct WordRead {
        uint64_t start;
        bool inMap;
        bool memberName;
        // Set once the name is read: the name, its line and token, and whether it is a call's name.
        cstr name;
        uint64_t line = 0;
        size_t nameToken = 0;
        bool callName = false;
    };
    // Before the name: operator and cast words, a comprehension, the end of the operand before it, a
    // prefixed literal.
    std::optional<bool> wordBeforeName_(ExprCall& call, Expr* state, const WordRead& w);
    // A `const` or `volatile` after the element inside brackets qualifies it.
    void qualifyElement_(Expr* state);
    // The name and its `::template`, label, global and operator-function forms.
    std::optional<bool> wordName_(ExprCall& call, Expr* state, WordRead& w);
    std::optional<bool> operatorFunctionName_(ExprCall& call, WordRead& w);
    // Keywords that begin an operand or make the name a call's.
    std::optional<bool> wordKeyword_(ExprCall& call, WordRead& w);
    // The name before `#` or `(`, and a member name.
    std::optional<bool> wordCall_(ExprCall& call, Expr* state, WordRead& w);
    // Symbol words, truth values, fundamental types, qualifiers and gpu address spaces.
    std::optional<bool> wordQualifier_(ExprCall& call, Expr* state, WordRead& w);
    void markWordKeyword_(const WordRead& w);
    bool kvonWord_(ExprCall& call, Expr* state);
    bool dotName_(ExprCall& call, Expr* state);
    bool tilde_(ExprCall& call, Expr* state);
    // A string value, expanded in extended KVON mode, and its "#" hash suffixes outside KVON mode.
    void pushText_(cstr&& text);
    // Decimal digits as one number token and their value; an overflow fails with the message.
    uint64_t digitRun_(const char* overflowMessage);
    // A name followed by "#" with typeMode or commaOperator: the reference type ends the expression.
    bool referenceType_(ExprCall& call, Expr* state, cvar&& symbol);
    // A name or ".name" form directly followed by "(": a named call with or without named arguments.
    void namedCall_(cstr&& name, bool mapLookahead);

    // Operator spellings.
    bool plus_(ExprCall& call, Expr* state);
    bool minus_(ExprCall& call, Expr* state);
    bool star_(ExprCall& call, Expr* state);
    bool slash_(ExprCall& call, Expr* state);
    bool percent_(ExprCall& call, Expr* state);
    bool ampersand_(ExprCall& call, Expr* state);
    bool ampersandOperator_(ExprCall& call, Expr* state, unsigned char next, bool last);
    bool bang_(ExprCall& call, Expr* state);
    bool equal_(ExprCall& call, Expr* state);
    bool less_(ExprCall& call, Expr* state);
    bool greater_(ExprCall& call, Expr* state);
    bool caret_(ExprCall& call, Expr* state);
    bool bar_(ExprCall& call, Expr* state);
    bool question_(ExprCall& call, Expr* state);
    bool comma_(ExprCall& call, Expr* state);
    bool colon_(ExprCall& call, Expr* state);
    bool dot_(ExprCall& call, Expr* state);
    bool hash_(ExprCall& call, Expr* state);
    bool backquote_(ExprCall& call, Expr* state);
    // A pointer or reference modifier on the operand before the position, the byte joining the token.
    void typeModifier_(Expr* state, char c, bool marked);
    // The operator words of the dialect ("and", "not", ...); true when `word` was one and was pushed.
    bool operatorWord_(const cstr& word, uint64_t start);
    // "as", "as?", "as!", "as#" and the type read after them; true when one was read.
    bool castWord_(ExprCall& call, uint64_t start);

    // Parentheses, calls, casts and template arguments.
    bool openParen_(ExprCall& call, Expr* state);
    bool closeParen_(ExprCall& call, Expr* state);
    // Its steps: `()` closing a call without arguments; the `)` after named arguments.
    void closeEmptyParens_();
    void closeNamedArguments_(ExprCall& call, cvar&& value);
    void closeCall_(CallState* call, cvar&& lastArgument, bool hasArgument);
    void castDecision_(cvar&& value);
    void openTemplateArgs_();
    void closeTemplateArgs_(Expr* state);
    // Appends a finished node to the items of the state that is on top, without a stamp.
    void pushIntoEnclosing_(cvar&& node);

    // Brackets, braces, pipes and special forms.
    bool openBracket_(ExprCall& call, Expr* state);
    bool closeBracket_(ExprCall& call, Expr* state);
    bool openBrace_(ExprCall& call, Expr* state);
    bool closeBrace_(ExprCall& call, Expr* state);
    // Forms of a pipe: 0 "|{", 1 "|" before a statement, 2 "|" at the end of a line.
    bool pipe_(ExprCall& call, Expr* state, int form);
    void slashCall_(ExprCall& call, Expr* state);
    bool comprehension_(ExprCall& call, Expr* state, uint64_t start, bool ranged);
    // The symbol "CVector", "CHashSet" or "CHashMap" over the type arguments.
    static cvar templatedShorthand(const char* container, cvar::vector_t&& types);

    // Map literals.
    bool isMap(bool namedArguments) const;
    cstr mapKey(unsigned long start);
    void afterMapKey(Map* map, State*& state);
    void mapHead(State*& state);
    bool mapByte_(Map* map, unsigned char c);
    void closeMap_(Map* map);
    // The map value of a closed map literal into the enclosing expression, with the New and Forge forms.
    void pushMapValue_(cvar&& map);

    // -- The expression parser's entry.
    template <bool Gpu>
    cvar expr(bool typeMode, bool commaOperator, bool condition, bool declarationHead, bool initializer,
              bool constraint, bool operandOnly);

    // -- Expression forms: designators, folds, new and delete, database access, pipes.
    // At a "." that may begin a designator: the Designate or DesignateInit node with its value read;
    // none, with nothing consumed, when no designator starts there.
    template <bool Gpu> cvar designatedInitializer();
    // Fails when designated and positional elements mix or a designator repeats: over a vector of
    // elements, or over the arguments of a node.
    template <class Elements> void checkInitializer(const Elements& elements) const;
    // At the ")" of an expression state: an ellipsis among its items makes them one Fold node;
    // `parenthesized` says the parentheses are a group of their own.
    void fold(Expr* expr, bool parenthesized);
    // After `new`: the New or NewOrPlacement node; the position ends after the allocation.
    template <bool Gpu> cvar newExpr(bool global);
    // The parenthesized group at the position read as an allocation type and as arguments.
    cvar newParens();
    // After an allocation type: none, the arguments of "(...)" or the Initializer of "{...}".
    template <bool Gpu> cvar newInitializer();
    // After `delete`: the prefix descriptor of the plain or array form.
    cvar deleteOperator(bool global);
    // The database forms after "table:get", "table:forward", "table:backward", "table:query", from
    // their "("; the table slot stays null for the field builder.
    cvar dbGet();
    cvar dbTraverse(cstr&& kind);
    cvar::vector_t dbFields();
    // The element variable `__` of the pipe forms; the gpu statement form adds its address space.
    cvar pipeVariable(bool gpuStatement) const;

    // -- Casts and decltype types.
    // Whether an operand can start at `p`, making the parenthesized type before it a cast.
    bool castOperandAt_(uint64_t p) const;
    // Whether the group opened at `open` holds only fundamental type words, cv qualifiers and pointer
    // or reference modifiers, and an operand or another group follows it.
    bool fundamentalCastAt_(uint64_t open) const;
    // Whether the operand before the position is a `decltype(...)` written against it.
    bool declTypeBefore(const Expr* state) const;
    // Whether the operand before the position is a call or a parenthesized value.
    bool callOrParenBefore(const Expr* state) const;

    // ==== Declarations (kx/decl): type nodes and declarators, specifier checks, namespaces and modules,
    // attributes, variables and declaration groups, parameters, using and typedef, local declarations.
    // -- Type nodes, declarators and their inspection.
    // The base wrapped as Qualified (volatile) and Type (flags, modifiers); unchanged without either.
    cvar typeNode(cvar base, uint8_t flags, const cstr& modifiers, bool isVolatile) const;
    // The rest of a fundamental type word sequence after `firstWord`: its type name; const, volatile
    // and unsigned go to the state's modifier record.
    cstr fundamental(cstr firstWord, Expr* state);
    // A pointer or reference modifier on the operand before it; a fourth one folds the first three.
    void addTypeModifier(Expr* state, char c);
    // `const` and `volatile` written after a type, each with the modifiers that follow it.
    cvar typeQualifiers(cvar type);
    bool definiteParameters(const cvar& parameters) const;
    static bool hasPointerDeclarator(const cvar& type);
    static bool functionDeclaratorType(const cvar& type);
    static cvar elaboratedType(cvar type, const cstr& key);
    cvar declaratorSuffix(cvar inner, bool allowFunction);
    // `type` with the array suffixes at the position, as `new T[n]` and a variable's `[n]` read them.
    cvar arraySuffixedType(const cvar& type);
    // The type after a trailing return's `->` and its blanks, with an abstract declarator (`int (&)[3]`).
    cvar trailingReturnType();
    // The declarator with `type` in its innermost place (a copy of `type` for none).
    static cvar fillDeclarator(cvar declarator, const cvar& type);
    // The innermost place of a declarator: the none that its type fills.
    static cvar& declaratorPlace(cvar& declarator);
    // Counts one pointer, reference or array level of the declarator being read.
    void declaratorLevel();
    bool abstractDeclarator() const;
    // The end of a declarator-like text from the position, or 0 when `requireSign` finds no sign of one.
    uint64_t declaratorProbeEnd(bool requireSign) const;
    // ParenDeclarations(parameter reading, argument reading) of the list at the position.
    cvar parenthesizedDeclarations();
    // Whether the list that opens at `open` is empty or begins as no value does (`const`, `unsigned`,
    // two names in a row): a list that reads as parameters or not at all.
    bool parameterListStart(uint64_t open) const;
    // Declarator calls in progress; the levels of the declarator being read with those of the
    // declarators it lies in; the readings of parenthesized lists of this parse, by offset.
    uint64_t declaratorDepth = 0;
    uint64_t declaratorLevels = 0;
    CHashMap<uint64_t, cvar> parenReadings;

    // -- Type tests, declarators and their lookahead.
    bool typeCandidate(const cvar& value) const;
    bool definiteType(const cvar& value) const;
    cvar declarator(cvar type, cstr& name, bool abstractAllowed, bool nested, cvar* templateArgs,
                    cvar* attributes, cvar* scope);
    // The declarator's reading, whose levels count on in the declarator around it.
    cvar countedDeclarator(cvar type, cstr& name, bool abstractAllowed, bool nested, cvar* templateArgs,
                           cvar* attributes, cvar* scope);
    cvar declarationBase(const cvar& type) const;
    bool groupedDeclarator(bool allowName);
    // The offset after the '*' of a member-pointer prefix starting at `offset`, or 0.
    uint64_t memberPointerEnd(uint64_t offset) const;
    // The offset after the bracket group that `<`, `(` or `[` at `open` begins, or 0 when the text ends
    // inside it; each group matched is remembered for the parse, so no text is scanned twice.
    uint64_t bracketGroupEnd(uint64_t open) const;
    mutable CHashMap<uint64_t, uint64_t> bracketGroupEnds;
    bool placeholderAhead() const;
    void constrainPlaceholder(cvar& constraint, cvar& placeholder);

    // -- Specifier checks, namespaces, modules and static assertions.
    // The declaration contexts of the specifier checks.
    enum Modified : uint8_t {
        KeywordConstruct = 0,
        Destructor = 1,
        Constructor = 2,
        RecordDefinition = 3,
        UsingDeclaration = 4,
        LocalUsing = 5,
        NamespaceVariable = 6,
        LocalVariable = 7,
        MemberVariable = 8,
        GpuMemberVariable = 9,
        GpuLocalVariable = 10,
        ArrowConstant = 11,
        FreeFunction = 12,
        MemberFunction = 13,
        GpuMemberFunction = 14,
        ConceptDefinition = 15,
        CompileTimeFunction = 16,
        Enumeration = 17,
    };
    static constexpr unsigned modifiedContexts = 18;
    void checkFlags(const FlagSet& allowed, const FlagSet& flags) const;
    template <Modified C>
    void checkModifiers(const cvar& templateHeads, const cvar& requiresClause, const FlagSet& flags) const;
    // The instance of `checkModifiers` for a context known only at run time (the keyword tables).
    void checkModifiers(Modified context, const cvar& templateHeads, const cvar& requiresClause,
                        const FlagSet& flags) const;
    cstr attributeName();
    // Files attribute nodes into the one "Attributes" node of the flag set.
    void attributeFlags(FlagSet& flags, cvar::vector_t&& attributes) const;
    template <Mode M> cvar::cfunc namespaceDef(FlagSet& flags);
    template <Mode M> cvar::cfunc usingNamespaceDef(unsigned long terminator);
    cvar::cfunc linkageDef();
    cvar::cfunc moduleDef(bool exported, bool import);
    cstr moduleName();
    cvar::cfunc staticAssert();

    // -- Attributes, variables and declaration groups.
    // Every attribute sequence that starts at the position, merged into one vector.
    cvar::vector_t attributeSeq();
    // A declaration node with the attributes written in front of its declaration.
    cvar attributeDeclaration(cvar&& item, cvar::vector_t&& attributes);
    // Whether the `[[` at the position opens a vector-of-vectors type rather than attributes.
    bool nestedVectorDeclaration(const cstr& name);
    cvar::cfunc variableNode(const cstr& head, const cstr& name, cvar type, const cvar& templateHeads,
                             FlagSet flags, cvar initializer);
    template <Mode M>
    cvar variableDecl(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                      FlagSet flags);
    // The bit-field of a record body, at its `:`.
    template <Mode M> cvar bitField(cvar type, cstr name, const cvar& templateHeads, FlagSet flags);
    // A declarator whose parenthesized list reads as parameters: the function declaration, with the
    // argument reading as an alternative at namespace scope.
    template <Mode M>
    cvar functionReading(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                         FlagSet flags, const cvar& readings);
    template <Mode M>
    cvar declarationNode(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                         const FlagSet& flags);
    template <Mode M>
    cvar declarationGroup(cvar first, const cvar& base, const cvar& templateHeads, const cvar& requiresClause,
                          const FlagSet& flags, uint64_t terminator);
    template <Mode M>
    cvar variableGroup(cvar type, cstr name, const cvar& base, const cvar& templateHeads,
                       const cvar& requiresClause, const FlagSet& flags, uint64_t terminator,
                       const FlagSet* baseFlags);
    bool bindingAhead() const;
    template <bool Gpu> cvar::cfunc bindingDef(cvar type, FlagSet& flags);
    // Steps shared by the declaration paths (DeclarationSteps.cpp): the "Using" node of `Name => Type`,
    // which takes the pending template head and flags; a constrained placeholder after the type; the
    // Scope name of a qualified declarator; a declaration node whose declared name is `fullName`.
    cvar yieldsAlias(ScopeState& state, cvar::cfunc& yields);
    void placeholderType(cvar& type, bool gpu = false);
    static cvar scopedName(cvar qualifier, const cstr& name, cvar templateArgs);
    template <Mode M>
    cvar renamedDeclaration(cvar declared, const cstr& name, cvar fullName, ScopeState& state);

    // -- GNU attribute groups.
    // The end of the `__attribute__ ((...))` group at `offset`, or 0 when none stands there; a group
    // that the end of the text cuts off fails with "unexpected EOF".
    uint64_t gnuAttributeEnd(uint64_t offset) const;
    // One past the `)` closing the balanced group whose `(` is at `offset`; "unexpected EOF" when the
    // end of the text cuts it off.
    uint64_t balancedGroupEnd(uint64_t offset) const;
    // The end of the `__asm ("name")` or `__asm__ ("name")` label at `offset`, or 0 when none stands there.
    uint64_t asmLabelEnd(uint64_t offset) const;
    // Every group at the position, blanks between, each appended as "GnuAttribute"(text inside the
    // double parentheses); with `labels`, after a declarator, also each assembler label as
    // "GnuAsm"(text inside its parentheses). False, consuming nothing, when none stands there.
    bool gnuAttributes(cvar::vector_t& attributes, bool labels = false);
    // The `[[...]]` sequences and GNU groups after a declared name, into the flags.
    void nameAttributes(FlagSet& flags);

    // -- Parameter declarations and variable names.
    // One parameter declaration at the position. `Placeholders`: a `C auto` after the type gives the
    // AutoVar forms (clear: the type is read with placeholder recognition instead); `Full` is set in
    // every instance; `Defaults`: "=" after the declarator introduces a default value. The catch
    // parameter is the instance <M, false, true, false>.
    template <Mode M, bool Placeholders, bool Full, bool Defaults> cvar::cfunc varDef();
    // varDef after an explicit object parameter's `this` (`objectParameter`), which a second one refuses.
    template <Mode M, bool Placeholders, bool Full, bool Defaults>
    cvar::cfunc parameter_(bool objectParameter);
    // The whole declared name read again as one expression when template arguments and qualification
    // follow the name the declarator read; null, consuming nothing, when the text has no such shape.
    cvar variableName(const cstr& name, bool templated);

    // -- Using, alias and typedef declarations.
    // After `using`, when neither `namespace` nor `enum` follows: a using-declaration (under no
    // template head and with no flags) or an alias, which takes the template head and the flags.
    template <Mode M> cvar::cfunc usingDef(uint64_t terminator, cvar& templateHeads, FlagSet& flags);
    // After `typedef`: one entry, a DeclGroup of entries, or the record form's node.
    template <Mode M> cvar typedefDef(uint64_t terminator);

    // -- Local declarations of the statement scopes.
    // A statement of a function body, nested block or switch body that shows a declarator sign, tried
    // as a declaration on a nested parser over a copy of its text. True: the declaration is read
    // through its terminator and `result` holds it, as "DeclOrExpr" with the expression reading; the
    // flags are emptied and the template head and requires clause nulled. False: nothing changed.
    template <Mode M>
    bool localDeclarator(cvar& result, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                         uint64_t indent);
    // The statement text from `start` to the position, terminator left out, read as one expression;
    // none when it does not parse.
    cvar localExpressionReading(uint64_t start, const CVector<uint32_t>& lines);

    // -- Specifiers after a declaration's type.
    // Storage and constexpr specifiers and GNU attribute groups written between a declaration's type
    // and its declarator (`X<T> constexpr f()`), into the flags; blanks after each are passed.
    void specifiersAfterType(FlagSet& flags);

    // -- The declaration path, one over the scope kind's row.
    // The declaration path of a scope (kx/decl/DeclarationPath.cpp): an item that starts with a type
    // or a name. In the statement scopes (Modes 7 to 12) the loop calls it with a null leading type
    // first: it then reads a local declaration when the text is one, and otherwise consumes nothing and
    // pushes nothing, and the loop reads an expression statement; with a leading type the item is a
    // declaration.
    template <Mode M> void declarationPath(ScopeState& state, cvar&& leadingType);
    // One item of a declaration path as it is read: where it starts, the type written first, what the
    // declarator made of it, and the declared name with its qualifier, template arguments and attributes.
    struct DeclarationItem {
        DeclarationItem(uint64_t line, uint64_t column, cvar&& type)
            : line(line), column(column), type(std::move(type)) {}
        uint64_t line;
        // The indentation of the item's line in a record body: an initializer list goes on at it.
        uint64_t column;
        cvar type;
        // The declared type: a "FunctionType" for a function declarator; null when none was written.
        cvar declared;
        cvar base;
        // The specifiers that the later declarators of a group take.
        FlagSet flagCopy;
        cstr name;
        // None when no template arguments follow the name; the declarator's, then the name's.
        cvar templateArgs = cvar::none();
        cvar attributes = cvar::none();
        cvar qualifier;
        cvar conversionQualifier;
        // Template arguments after the name that go on to a function (namespace scope).
        cvar nameArguments = cvar::none();
        // The variable reading of `T (name)`, or null.
        cvar variableReading;
        bool heldVariable = false, groupedName = false, conversion = false, befriended = false;
        // A member function's: its parameter list is open (a `::` after it starts a parameter, not more
        // of the name); it is a constructor or destructor named through its class.
        bool listOpen = true, special = false, constructor = false;
    };
    // The one declaration path over the scope kind's row: an item that starts with a type or a name, or
    // in a record body with `~` (`destructor`). Each step reads a part of the item into `item`; a step
    // that returns false has pushed what the item declares, or, in a statement scope, found no
    // declaration.
    template <Mode M> void declarationItem(ScopeState& state, cvar&& leadingType, bool destructor);
    template <Mode M> bool untypedItem(ScopeState& state, DeclarationItem& item, bool destructor);
    template <Mode M> void typeSuffix(ScopeState& state, DeclarationItem& item);
    template <Mode M> bool declaredName(ScopeState& state, DeclarationItem& item);
    template <Mode M> void conversionType(DeclarationItem& item, cvar qualifier);
    // Namespace scope: `T (name)` read as a variable or a grouped declarator name.
    void groupedVariable(ScopeState& state, DeclarationItem& item);
    // Record bodies: the constructor or destructor named after the record; false when it is one.
    template <Mode M> bool specialMemberItem(ScopeState& state, DeclarationItem& item, bool destructor);
    // What follows the declared name, by family.
    void namespaceTail(ScopeState& state, DeclarationItem& item);
    bool namespaceNameArguments(ScopeState& state, DeclarationItem& item);
    template <Mode M> void memberTail(ScopeState& state, DeclarationItem& item);
    template <Mode M> void statementTail(ScopeState& state, DeclarationItem& item);
    template <Mode M> void statementCall(ScopeState& state, DeclarationItem& item);
    // A member function named by the declarator, from its `<` or `(` on; its own and a friend's name.
    template <Mode M> void memberFunction(ScopeState& state, DeclarationItem& item);
    template <Mode M>
    cvar::cfunc ownMemberFunction(ScopeState& state, DeclarationItem& item, cvar::vector_t& arguments);
    template <Mode M>
    cvar::cfunc friendMemberFunction(ScopeState& state, DeclarationItem& item, cvar::vector_t& arguments,
                                     bool gpu, bool headless);
    // The items the paths share: each pushes what it declares.
    void pushDeclaration(ScopeState& state, cvar&& node, uint64_t line);
    static void clearPendingPrefix(ScopeState& state);
    static bool gpuDeclaration(const FlagSet& flags, bool kernel);
    void markDeclaredFunction();
    template <Mode M> void aliasItem(ScopeState& state, DeclarationItem& item);
    template <Mode M> void groupItem(ScopeState& state, DeclarationItem& item, cvar&& node);
    // `name<...>` read as a variable template's specialisation or a member of a class template.
    template <Mode M> bool renamedItem(ScopeState& state, DeclarationItem& item);
    template <Mode M> void qualifiedItem(ScopeState& state, DeclarationItem& item);
    template <Mode M> bool variableEnds(const DeclarationItem& item, unsigned char next) const;
    template <Mode M> void variableItem(ScopeState& state, DeclarationItem& item);
    template <Mode M> void functionItem(ScopeState& state, DeclarationItem& item);
    // `T name<arguments> = value` after its arguments: false, consuming nothing, without the `=`.
    template <Mode M>
    bool compileTimeFunction(ScopeState& state, DeclarationItem& item, cvar::vector_t& arguments);
    // An indented body's `Type name value`.
    template <Mode M> void indentedInitializer(ScopeState& state, DeclarationItem& item);
    // The member, class and scope of a name qualified with "::".
    struct MemberName {
        cstr member;
        cstr owner;
        cvar scope;
    };
    static MemberName memberName(const cstr& name, size_t last);

    // -- Steps of the local declarator, the declarators, namespace definitions, parameters, using items
    //    and variable names.
    // The local declarator's steps: whether the rest of a nested parser's text after its probe reads as a
    // declaration list; the declaration of a committed probe.
    bool declarationListFollows(const cvar& probe);
    // A local declarator's probe as a nested parser reads it: the declaration, and where it ends (offset,
    // line, tokens). Read: false when the text is no declaration list; committed: the probe's tokens and
    // lines join this parse, which goes on after its declarator, and the line map is returned.
    struct LocalProbe {
        cvar tree;
        uint64_t end = 0, line = 0;
        size_t tokens = 0;
    };
    bool readLocalProbe(const cstr& probeText, LocalProbe& probe);
    CVector<uint32_t> commitLocalProbe(KXParser_& nested, LocalProbe& probe, const cstr& probeText,
                                       uint64_t start, uint64_t startLine);
    template <Mode M>
    cvar localDeclaration(cvar::cfunc& parsed, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                          const FlagSet& laterFlags, uint64_t indent);
    // The declarator's steps: the pointer, reference and member-pointer prefixes with their qualifiers
    // and attributes, as the chain `fillDeclarator` fills; the declared name with its template
    // arguments, the scope parts they qualify, and the attributes after it.
    cvar pointerChain();
    void declaratorName(cstr& name, cvar* templateArgs, cvar* attributes, cvar* scope);
    // A namespace definition's steps: one name of `a::inline b::c` with its flags; the names after the
    // first, at `::`; the definition node of the names and the body, taking the flags.
    struct NamespaceName {
        cstr name;
        FlagSet flags;
    };
    void nestedNamespaceNames(CVector<NamespaceName>& names);
    cvar::cfunc namespaceNode(CVector<NamespaceName>& names, FlagSet& flags, cvar body, uint64_t line);
    // A parameter's steps: `...` after its type, or a type ending in one, as a pack; the "AutoVar" of a
    // constrained `C auto` parameter, with its default.
    void parameterPack(cvar& type);
    template <bool Gpu, bool Defaults>
    cvar::cfunc autoParameter(cvar&& constraint, cstr& name, cvar& collector);
    // A using item's steps: the using-declarations of a list (one "Using" each, a "DeclGroup" of several)
    // through the terminator; the `const` and `volatile` words at the position, as before or after a record
    // defined in place.
    template <Mode M> cvar::cfunc usingDeclarations(uint64_t terminator);
    void recordTypeQualifiers(FlagSet& qualifiers);
    // The end of the whole name `variableName` reads again, found by a bracket scan from the position;
    // false when the text there is no such name.
    bool variableNameEnd(const cstr& name, bool templated, uint64_t& end);

private:
    // -- Declarator and attribute helpers.
    // Declarator helpers: the class of a member-pointer prefix ending at `end`, read by a nested parser;
    // whether exactly `word` stands at the offset; blanks.
    cvar memberPointerClass_(uint64_t end);
    bool wordAt_(uint64_t offset, const char* word) const noexcept;
    void skipBlanks_() noexcept;
    // Attribute helpers: the `)` that closes the argument text opened at `open`; an argument text read
    // as one expression by a nested parser.
    uint64_t attributeArgumentsEnd_(uint64_t open) const;
    cvar attributeExpression_(const cstr& arguments, uint64_t start, uint64_t firstLine);

public:
    // ==== Functions (kx/func): template arguments and heads, parameter lists and call arguments, lambdas,
    // constraints, function declarators and bodies, constructors and destructors.
    // -- Template arguments.
    cvar::vector_t templateArguments();

    // -- Parameter lists and call arguments.
    template <Mode M> cvar::vector_t funcParams();
    cvar::vector_t funcArgs();

    // -- Lambdas and trailing call blocks.
    // Whether the `[` just consumed opens a lambda; looks ahead only.
    bool isLambda() const;
    // The Lambda node, from just after the `[` through the end of the body.
    cvar::cfunc lambdaDef();
    // Its steps: the captures after the `[` (a lone `&` first sets `byReference`); one named capture
    // after its `&`; the template head and attributes before the parameters; the specifiers after them.
    cvar::vector_t lambdaCaptures_(bool& byReference);
    cvar lambdaCapture_(bool reference);
    cvar lambdaTemplateHead_(FlagSet& specifiers);
    void lambdaSpecifiers_(FlagSet& specifiers);
    // Var(name, auto&): the implicit parameter of a lambda, and of a block that trails a call.
    static cvar implicitParameter(cvar name);
    // The node that takes the place of a call followed by a block; the position is at the `{`.
    cvar::cfunc callBlock(cvar::cfunc call);
    // Whether the value uses an implicit parameter `__N` outside nested lambdas; `count` is raised to
    // one more than the highest index found.
    bool isLambdaBlock(const cvar& value, uint64_t& count) const;
    static cstr implicitParameterMessage();

    // -- Concepts, constraints and requires expressions.
    // Whether a constraint is a primary expression, or a chain of && and || over primary expressions.
    static bool primaryConstraint(const cvar& e);
    // The constraint of a requires clause, after the keyword: refused unless primary; the outer
    // parentheses are dropped.
    cvar constraintExpr();
    // A requires expression after its keyword: Requires(parameter vector, Block(requirements)).
    cvar requiresDef();

    // -- Function declarators, heads and bodies.
    // A function declaration between its `(` and the end of its head, as `funcDecl` reads it.
    struct FunctionHead {
        cvar& type;
        cstr& name;
        cvar& templateHeads;
        cvar& requiresClause;
        FlagSet& flags;
        cvar::vector_t& templateArgs;
        const cvar& scope;
        cvar::vector_t parameters;
        // No type was written; it reads "void" from the start of the head on.
        bool untyped = false;
        // The type after `->` of a deduction guide; null for every other function.
        cvar guide;
    };
    // The function node of a declarator whose type is a function type.
    template <Mode M>
    cvar::cfunc functionDeclarator(cvar type, cstr name, cvar& templateHeads, cvar& requiresClause,
                                   FlagSet& flags, cvar templateArgs, cvar scope);
    // A function declaration from just after the `(` of its parameter list to the end of its head.
    template <Mode M, bool Member>
    cvar::cfunc funcDecl(cvar& type, cstr& name, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                         cvar::vector_t& templateArgs, const cvar& scope);
    // One specifier after a function's parameter list into the head's flags: none, one taken, or the
    // last one (a requires clause); the host forms' noexcept, trailing return and requires clause.
    enum class HeadStep : uint8_t { None, Taken, Last };
    template <Mode M, bool Member> HeadStep functionSpecifier_(FunctionHead& head, bool lineEnded);
    HeadStep hostSpecifier_(FunctionHead& head);
    // The function steps of the namespace-scope declaration path; pushes what the item declares.
    void namespaceFunction(ScopeState& state, DeclarationItem& item);
    // Its steps: the template arguments after the name and, when a `::` follows them, the templated scope
    // they belong to (else null); what the function pushes once its body is read, with the variable
    // readings of the same text beside it.
    cvar templatedFunctionScope(ScopeState& state, DeclarationItem& item, cvar::vector_t& templateArgs);
    // The variable of the same text when the parenthesized list after the name reads as values too; null
    // when it does not.
    cvar functionInitializerReading(ScopeState& state, const DeclarationItem& item);
    void namespaceFunctionEnd(ScopeState& state, DeclarationItem& item, cvar::cfunc&& node,
                              cvar&& initializerReading, const cvar& headCopy, const cvar& requiresCopy,
                              uint64_t bodyStart, uint64_t bodyLine);
    // After a name and its template arguments (`scope`) at `::`: the rest of a qualified name, part by part,
    // as its scope; `name` becomes the last part and `lastArguments` its template arguments, with
    // `destructorName` a last part `~S` is read.
    cvar scopeParts(cstr& name, cvar scope, cvar::vector_t& lastArguments, bool destructorName);
    // The text of a function body from `start` to the position read again as one expression; null
    // when it is none.
    cvar bodyInitializer(uint64_t start, uint64_t firstLine);
    // The result nodes of the two forms of `funcDecl`.
    cvar::cfunc freeFunctionNode(FunctionHead& head);
    cvar::cfunc memberFunctionNode(FunctionHead& head);
    cvar::cfunc deductionGuideNode(FunctionHead& head);
    // Whether the keyword stands at the position, followed by no identifier byte; consumed as a
    // keyword token when it does.
    bool functionKeyword(const char* word);
    // The body or the end of a function declaration after its head: "Decl" appended without a body.
    template <Mode M>
    cvar::cfunc functionBody(cvar::cfunc node, uint64_t blockIndent, uint64_t outerIndent, bool gpu);

    // -- Constructors and destructors.
    // The class of a constructor or destructor name qualified with its own class (`A::A`, `A::~A`),
    // else empty.
    static cstr specialClassName(const cvar& name);
    // `Scope(Q, A::A)` as `Scope(Scope(Q, A), A)` when that names a constructor or destructor of a class
    // nested in a class template (`B<T>::A::A`); else the name as it is.
    static cvar nestedSpecialMember(cvar name);
    // After the `(` of a constructor: "Ctor"; `defaulted` is set by `= default` and `= delete`.
    template <Mode M>
    cvar::cfunc ctorDecl(const cstr& name, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                         bool& defaulted);
    // The same through a qualified name: "CtorDef" with `scope` in front.
    template <Mode M>
    cvar::cfunc ctorDecl(cvar& scope, const cstr& name, cvar& templateHeads, cvar& requiresClause,
                         FlagSet& flags);
    template <Mode M> cvar::cfunc dtorDecl(const cstr& name, FlagSet& flags);
    template <Mode M> cvar::cfunc dtorDecl(cvar& scope, const cstr& name, FlagSet& flags);
    // A constructor or destructor defined outside its class, after the `(` of its parameter list;
    // `scope` is its class.
    void namespaceSpecialMember(ScopeState& state, cvar scope, const cstr& owner, bool constructor,
                                uint64_t line);
    // A destructor defined through a qualified name takes the pending template head as its last
    // argument, and the requires clause among its flags.
    void destructorTemplate(cvar::cfunc& node, ScopeState& state);
    // The requires clause, `override`, `final` and `= default`, `= delete` or `= 0` after a function's
    // or destructor's parameter list, into the flags; anything else after `=` fails with
    // `invalidModifier`.
    void functionTail(FlagSet& flags, const char* invalidModifier);
    // After the keyword `noexcept`: the symbol, or "noexcept"(e) for `noexcept(e)`; `whiteSpace` passes
    // line ends and comments, otherwise only blanks.
    void noexceptSpecifier(FlagSet& flags, bool whiteSpace);
    // The member initializer list after its `:`; `indent` is the constructor line's indentation.
    cvar::vector_t ctorInit(uint64_t indent);
    bool memberInitializers_(cvar::cfunc& node, uint64_t column);
    // What follows a constructor's or destructor's declarator: "Decl" on the head, or the initializer
    // vector (constructors) and the body. `defaulted` lets a line end close the declaration.
    template <Mode M>
    cvar::cfunc specialMemberBody(cvar::cfunc node, bool constructor, bool defaulted, uint64_t column,
                                  ScopeState& state);

    // -- Template heads, explicit instantiation, compile-time functions.
    static cstr templateDepthMessage();
    // The CTFunc node of `type name<arguments> = value`; everything passed is moved into it.
    cvar::cfunc ctFunc(cvar& type, cstr& name, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                       cvar::vector_t& templateArgs, cvar& value);
    // Template head helpers: the end of the text refused; a keyword at the position recorded and
    // consumed; a parameter name as a declared-name token; a default type or value after its "=";
    // one non-type parameter; the requires clause after the list.
    void headNotCutOff_() const;
    bool templateKeyword_(const char* word);
    cstr parameterName_(bool qualified);
    cvar headDefaultType_();
    cvar headDefaultValue_();
    cvar nonTypeParameter_(cvar::vector_t&& attributes, bool attributed);
    void requiresAfterHead_(cvar& requiresClause);
    // Parameters of a template head: whether `typename` begins a non-type parameter's type; a
    // template-template parameter; a type parameter, whose unnamed form reads the `,` or `>` after it and
    // gives whether that ended the list (none for the other forms).
    bool dependentTypeAhead_() const;
    cvar templateTemplateParameter_();
    std::optional<bool> typeParameter_(cvar::vector_t& parameters);

    // -- Templates, generics, concepts and explicit instantiations.
    cvar templateDef(cvar& requiresClause);
    cvar genericDef(cvar& requiresClause);
    cvar::cfunc conceptDef(cvar& templateHeads);
    cvar::cfunc instantiationDef(uint64_t baseColumn, uint64_t indent, FlagSet& flags);

    // -- Function try blocks.
    // Whether a function try block starts at the position: `try` after any white space, unless it
    // begins a line indented deeper than `blockIndent`; its keyword is consumed when it does.
    bool beginFunctionTry(uint64_t blockIndent);

    // -- Exception specifications.
    // The keyword `noexcept`, or the empty dynamic exception specification `throw()` that means the
    // same (blanks allowed inside), consumed as its tokens; false, consuming nothing, otherwise.
    bool noexceptKeyword();

    // ==== Records (kx/record): record heads, bodies' items and declarators, unions and enumerations.
    // -- Record items, type definitions and declarators.
    // Records and enums, after their keyword: struct, class, union, enum, discrete.
    template <Mode M> void recordItem(ScopeState& state, const cstr& keyword);
    // A record definition standing as the type of a typedef or alias: true after reading it into
    // `definition`; false, with nothing consumed, when none starts at the position.
    template <Mode M> bool recordTypeDefinition(cvar::cfunc& definition, FlagSet& flags, uint64_t terminator);
    // The declarators and the terminator after a record definition.
    template <Mode M> cvar recordDeclarators(cvar::cfunc record, uint64_t terminator, FlagSet flags);
    // The type qualified by the `const` and `volatile` the set holds; they leave the set.
    cvar recordQualifiedType(cvar type, FlagSet& qualifiers);
    cvar recordGroup(cvar::cfunc definition, cvar::vector_t declarations);

    // -- Record heads, unions and enumerations.
    enum RecordKey : uint8_t { StructKey, ClassKey, UnionKey };
    // The `[[...]]` sequences, `alignas(...)` and `__attribute__((...))` groups of a record head, into
    // its flag set.
    void recordAttributes(FlagSet& flags);
    // A record after its key: "StructDecl" and kin for a declaration, "Struct" and kin for a
    // definition, whose body the record-body loop of its kind reads. Takes over the flag set, and the
    // template head and requires clause when the head is not null.
    template <RecordKey F>
    cvar::cfunc structDecl(uint64_t bodyIndent, uint64_t enclosingIndent, uint64_t lineIndent,
                           cvar& templateHeads, cvar& requiresClause, FlagSet& flags);
    // A union after its key: the flag check, one `alignas`, then the union form of `structDecl`.
    cvar::cfunc unionDef(uint64_t bodyIndent, uint64_t enclosingIndent, uint64_t lineIndent,
                         cvar& templateHeads, cvar& requiresClause, FlagSet& flags);
    // One `__attribute__((...))` group at the position into the modifiers ("Packed" for `packed`);
    // false, consuming nothing, when none stands there.
    bool gnuAttributeGroup(cvar::vector_t& modifiers);
    // The end of the `__attribute__` groups last taken after a record's closing brace.
    uint64_t recordAttributesEnd_ = 0;
    // An enumeration after `enum` (`Discrete` false) or `discrete`; `ownTerminator` reads the
    // terminator after a braced body.
    template <Mode M, bool Discrete>
    cvar::cfunc enumDef(uint64_t terminatorIndent, FlagSet& flags, bool ownTerminator);
    // Its steps: the opening of the body; the enumerators of an indented body; one enumerator after its
    // name, true when it ended a braced body.
    uint64_t enumBodyOpening_();
    template <Mode M>
    void indentedEnumerators_(cvar::vector_t& entries, uint64_t blockIndent, uint64_t terminatorIndent);
    template <Mode M>
    bool enumerator_(cvar::vector_t& entries, CHashSet<cstr>& seen, bool braced, uint64_t terminatorIndent,
                     cstr&& entryName, uint64_t entryLine);
    // The words of the flag set that belong to the declarators after a record; they leave the set.
    FlagSet recordVariableFlags(FlagSet& flags);
    // The first offset from `offset` on that is not a blank, a newline or inside a comment.
    uint64_t pastSpaceAndComments(uint64_t offset) const noexcept;

    // -- Steps of record heads and of record items without declarators.
    // The record head's steps: the node of a record declared without a body, taking the pending
    // template head and flags; the modifiers the flags give (gpu and hybrid records say so); the base
    // specifiers after `:`, as modifiers.
    cvar::cfunc recordDeclaration(const char* head, const cvar& name, cvar& templateHeads,
                                  cvar& requiresClause, FlagSet& flags);
    void recordModifiers(FlagSet& flags, cvar::vector_t& modifiers, bool& gpu, bool& hybrid);
    void baseSpecifiers(cvar::vector_t& modifiers, const char* defaultAccess);
    // The template arguments of a class specialization's name, taken out of it; the GNU attribute groups
    // after a record's body, as modifiers.
    cvar::vector_t specializationArguments(cvar& name, const cvar& templateHeads);
    void recordEndAttributes(cvar::vector_t& modifiers);
    // A record item with no declarators after its body: the record itself (an anonymous union takes the
    // storage specifiers), through the terminator when the body ended on this line.
    template <Mode M>
    cvar recordWithoutDeclarators(cvar::cfunc record, FlagSet& flags, bool terminator, uint64_t indent);

    // ==== Scopes (kx/scope): the scope loops and their items.
    // -- Scope loops.
    // The loop (`Single` false) or the one-declaration form (`Single` true) of scope kind M.
    template <Mode M, bool Single>
    cvar::cfunc scope(uint64_t baseColumn, uint64_t indent, const cstr& name, cvar templateHeads,
                      cvar requiresClause, FlagSet flags);
    // The whole-scope entry: a translation unit, or a body whose `{` the caller consumed.
    template <Mode M> cvar::cfunc scope();
    // The body entry: a braced body at the next `{`, otherwise the indented body on the next line.
    template <Mode M> cvar::cfunc scope(uint64_t baseColumn, const cstr& name);
    // The items of a scope's Block: its arguments other than the kept comments.
    static size_t scopeItems(const cvar::cfunc& block) noexcept {
        size_t n = 0;
        for (const cvar& item : block.args)
            n += !(item.isFunc("Comment", 1) || item.isFunc("LineComment", 1));
        return n;
    }
    // The line and file id on an item a scope loop collects, unless line comments are on.
    void stampItem(cvar& item, uint64_t line) const noexcept;
    static cstr scopeDepthMessage();

    // ==== Statements (kx/stmt): blocks, if, while, do, switch, dispatch, for and try statements.
    // -- Statement blocks.
    // The body of a compound statement: braced, indented, or one statement on the head's line.
    template <Mode M> cvar::cfunc block(uint64_t outerIndent);
    // A braced block at the next `{`; one opening an indented body takes the lines after its `}`.
    template <Mode M> cvar::cfunc bracedBlock(uint64_t outerIndent);
    // One statement on the rest of the line with its terminator; labels take the statement after them.
    // The comments before the statement are dropped, or moved to `comments`.
    template <Mode M> cvar shortStmt();
    template <Mode M> cvar shortStmt(cvar::vector_t& comments);
    // Exactly one statement, its terminator left in place.
    template <Mode M> cvar stmt();

    // -- If, while and do statements.
    // From after `if` through its last else-part; `blockIndent` is the indentation of the indented
    // block that holds the statement, 0 in a braced scope. An else-if chain is read in a loop.
    template <Mode M> cvar::cfunc ifStmt(uint64_t outerIndent, uint64_t blockIndent);
    // From after `while` through the body, or the `;` of a body-less parenthesised form.
    template <Mode M> cvar::cfunc whileStmt(uint64_t outerIndent);
    // From after `do` through the terminator after the condition.
    template <Mode M> cvar::cfunc doStmt(uint64_t outerIndent);
    // One if of a chain after its `if`: the head and the then-part as a node without else-part.
    template <Mode M> cvar::cfunc ifLink_(uint64_t outerIndent, bool& isConsteval);
    // Takes `word` at the position as a keyword token when no word byte follows it.
    bool statementKeyword_(const char* word);
    // Consumes the `else` of an if whose then-part ends at the position, when it belongs to it;
    // otherwise the position and the line counter stay.
    bool elseFollows_(uint64_t blockIndent);

    // -- Switch and dispatch statements.
    // A switch statement after its keyword: Switch(condition, body) or SwitchInit(init, condition, body),
    // the body one Block of labels and statements in source order.
    template <Mode M> cvar::cfunc switchStmt(uint64_t outerIndent);
    template <Mode M> cvar::cfunc switchBody_(uint64_t outerIndent);
    // A dispatch statement after its keyword: Switch(Call(cDispatch_(value)), [[label, body]...], the
    // default body or none); every case body with statements ends with Break().
    template <Mode M> cvar::cfunc dispatchStmt(uint64_t outerIndent);
    // The opening of a switch or dispatch body after the head: blanks and comments on the head's line
    // are passed; a `{` (also at the start of a later line when `braceOnLaterLine`) is consumed with
    // the white space after it and 0 returned; otherwise the next line must be indented, and its
    // indentation is returned.
    uint64_t switchBodyOpening_(bool braceOnLaterLine);
    // After a case body of an indented switch or dispatch body: blanks, a line comment and the line
    // feed that end the body's last line, so that a braced body is followed by the next label's line.
    void caseLineEnd_();

    // -- For and try statements.
    // A for statement after its keyword: "For", "RangeFor" or "SpanFor".
    template <Mode M> cvar::cfunc forStmt(uint64_t outerIndent);
    // Its steps: the body; the span loop over a label's variable; the range loop after the `:` that
    // follows two clauses.
    template <Mode M> cvar forBody_(uint64_t outerIndent);
    template <Mode M> cvar::cfunc labelSpanFor_(cvar& label, uint64_t outerIndent, uint64_t headLine);
    template <Mode M>
    cvar::cfunc pairRangeFor_(cvar& init, cvar& condition, uint64_t outerIndent, uint64_t headLine);
    // One clause of a for head (`first`: the init clause): a declaration that a single `:` ends, the
    // key declaration of a key-value loop, or one statement.
    template <Mode M> cvar forClause(bool first);
    // The first `;`, `:` (not `::`), `=`, `?` or unmatched closing bracket from the offset outside
    // brackets, literals and comments; the end of the text when there is none.
    uint64_t clauseStop(uint64_t offset) const noexcept;
    // Whether the clause at the offset is a declaration (not a lone name) before a single `:`.
    bool rangeDeclarationAhead(uint64_t offset) const noexcept;
    // Whether the init clause is one variable declared by type and name before a range declaration.
    bool keyValueKeyAhead() const;
    // A try block and its catch clauses after `try`: "Try", or "FunctionTry" for a function try block.
    template <Mode M> cvar::cfunc tryStmt(uint64_t outerIndent, bool functionTry);
    // Whether the whole word `catch` follows blanks, newlines and comments; consumed when it does,
    // and nothing is consumed when it does not.
    bool catchKeyword();
};

} // namespace vx

// The scope kinds for explicit instantiations of the templates over the Mode: X(Mode) for each kind
// of statement scope, and for every kind.
#define VX_KX_STATEMENT_MODES(X)                                                                             \
    X(HostFunction) X(GpuFunction) X(HostBlock) X(GpuBlock) X(HostSwitch) X(GpuSwitch)
#define VX_KX_EVERY_MODE(X)                                                                                  \
    X(NamespaceScope)                                                                                        \
    X(HostStruct)                                                                                            \
    X(GpuStruct) X(HybridStruct) X(HostClass) X(GpuClass) X(HybridClass) VX_KX_STATEMENT_MODES(X)
