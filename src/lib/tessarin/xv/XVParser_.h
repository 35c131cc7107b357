// The script-language parser proper: driver, lexer, expression machine and operator reduction,
// each a group of members of this class, one component per file.
#pragma once

#include <cstdint>
#include <tuple>

#include <vx/CParser.h>
#include <vx/cvar.h>

#include "kx/lex/OperandBytes.h"

namespace vx {

class XVParser_ : public CParser<XVParser_, 10> {
public:
    // ---- parse states of the expression machine, kinds 1 to 9 ----
    struct ExprState : State {
        cvar::vector_t terms;
        // Markers among the terms of '?' (a ':' then selects) and of '.' or ':' members (an
        // unspaced '|' then gives a field default), so that neither test rescans the terms.
        uint32_t selects = 0;
        uint32_t members = 0;
        // A case value: a ':' attached to an operand and followed by a blank or a line end ends it.
        bool endsAtColon = false;
        void reset() {
            terms.clear();
            selects = 0;
            members = 0;
            endsAtColon = false;
        }
    };
    struct VectorState : State {
        cvar::vector_t values;
        void reset() { values.clear(); }
    };
    struct MapState : State {
        cvar::map_t entries;
        cstr key;
        MapState() { entries.max_load_factor(1.0f); }
        void reset() {
            entries.clear();
            key.clear();
        }
    };
    struct GroupState : State {
        void reset() {}
    };
    struct CallState : State {
        cstr name;
        cvar::vector_t args;
        void reset() { args.clear(); }
    };
    struct IndexState : State {
        cvar target;
        void reset() {}
    };
    struct SetState : State {
        cvar::set_t members;
        SetState() { members.max_load_factor(1.0f); }
        void reset() { members.clear(); }
    };
    struct ExprCallState : State {
        cvar callee;
        cvar::vector_t args;
        void reset() { args.clear(); }
    };
    struct RecordState : State {
        cstr name;
        cvar::vector_t elements;
        void reset() { elements.clear(); }
    };
    using States = std::tuple<State, ExprState, VectorState, MapState, GroupState, CallState, IndexState,
                              SetState, ExprCallState, RecordState>;
    enum Kind : uint8_t {
        ExprKind = 1,
        VectorKind = 2,
        MapKind = 3,
        GroupKind = 4,
        CallKind = 5,
        IndexKind = 6,
        SetKind = 7,
        ExprCallKind = 8,
        RecordKind = 9,
    };

    static State* destroy(State* state) noexcept { return destroyState<States>(state); }

    // ---- token kinds ----
    static constexpr uint8_t nameToken = 0;
    static constexpr uint8_t operatorToken = 1;
    static constexpr uint8_t stringToken = 2;
    static constexpr uint8_t commentToken = 4;
    static constexpr uint8_t keywordToken = 8;
    static constexpr uint8_t numberToken = 9;
    static constexpr uint8_t callNameToken = 11;

    // ---- operator markers: a none value carrying form, code and line ----
    struct Operator {
        uint8_t tag = cvar::None;
        uint8_t form = 0;
        uint16_t code = 0;
        uint32_t line = 0;
        static constexpr uint8_t Infix = 0, Prefix = 2, Postfix = 4;
        cvar marker() const noexcept;
    };
    static_assert(sizeof(Operator) == 8, "an operator marker is 8 bytes");
    struct OperatorGroup {
        uint8_t rightToLeft = 0;
        CVector<Operator> descriptors;
    };
    static const CVector<OperatorGroup> operators;
    static const Operator Add;

    static bool isMarker(const cvar& v) noexcept;
    static uint16_t markerCode(const cvar& v) noexcept;
    static uint8_t markerForm(const cvar& v) noexcept;

    // ---- settings that persist across parses ----
    uint16_t fileId = 0;
    bool discard = true;
    // Set by the "module" statement; cleared at every parse.
    cstr moduleName;

    // ---- driver and root ----
    // The root for the driver; mode 0 is the only one.
    template <uint8_t Mode> cvar parseTop();
    cvar parseFile(const cstr& path);
    cvar parseExpr(const cstr& text);
    void stamp(cvar& value) const noexcept;
    // Forgets the last parse's states and tokens.
    void dropLastParse() noexcept {
        releaseStates_();
        tokens_.clear();
    }

    // ---- statements ----
    // The kinds of the one statement loop; their differences are the rows of ScopeTraits.
    enum class ScopeKind : uint8_t { Module, Block, Statement, Case, Class, Lambda };
    template <ScopeKind K> cvar scope(uint64_t base, uint64_t indent, const cstr& className = cstr());
    // Open statement scopes on this thread, shared by every kind and every parser object.
    static thread_local uint64_t scopeDepth_;
    cvar moduleScope();
    cvar oneStatement();
    cvar lambdaBody();
    template <ScopeKind K> void term(uint64_t indent);
    // Reads one statement into out; true when it ends the scope.
    template <ScopeKind K> bool statement(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line);
    // Its steps: a statement that begins with an expression, and one whose expression is a call (a
    // function definition when a body follows).
    template <ScopeKind K>
    bool expressionStatement(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line);
    template <ScopeKind K>
    bool callStatement(cvar::cfunc& out, cvar&& call, uint64_t base, uint64_t indent, uint32_t line);
    template <ScopeKind K>
    void functionDefinition(cvar::cfunc& out, cvar&& call, uint64_t base, uint64_t indent, uint32_t line);
    template <ScopeKind K> void multipleAssignment(cvar::cfunc& out, cvar&& first, uint32_t line);
    cstr name(uint8_t kind);
    void stampAt(cvar& value, uint32_t line) const noexcept;
    void skipBlanks() noexcept;
    bool assignmentFollows() const noexcept {
        return pos_ + 1 < size_ && at(pos_) == ':' && at(pos_ + 1) == '=';
    }
    // Passes blanks and a line comment after a head; whether a newline ends the head's line.
    bool headEnds();
    // Moves past the newline that ends a head; the indentation of the body's first code line.
    uint64_t openBody();
    // Spaces that open the first line from `from` that is neither blank nor a comment line.
    uint64_t bodyIndent(uint64_t from) const noexcept;
    static uint64_t innerBase(uint64_t base, uint64_t n) noexcept { return base != 0 ? base : n; }
    cvar block(uint64_t base);
    cvar caseBlock(uint64_t base);
    cvar ifStmt(uint64_t base, uint64_t indent);
    cvar forStmt(uint64_t base);
    cvar whileStmt(uint64_t base);
    cvar switchStmt(uint64_t base);
    cvar caseValue();
    cvar tryStmt(uint64_t base);
    cvar classStmt(uint64_t base);
    void member(cvar::cfunc& out, uint64_t base, uint64_t indent, const cstr& className);
    // Its steps: a constructor or destructor (the class's name and `(` at [start, end)), and a member
    // function or variable after its name.
    void specialMember(cvar::cfunc& out, uint64_t base, uint64_t indent, const cstr& className,
                       bool destructor, uint64_t start, uint64_t end, uint32_t line);
    void namedMember(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line);
    cvar::vector_t memberParams();
    cvar memberBody(uint64_t base, uint64_t indent, bool method, uint32_t line);
    struct Restore {
        uint32_t pos;
        uint64_t line;
        size_t tokens;
    };
    Restore mark() const noexcept { return {pos_, line_, tokens_.size()}; }
    void rewind(const Restore& r);

    // ---- lexer ----
    // Look-aheads remember where they stopped, so that none rereads the same bytes: the end of the
    // last run of name bytes and dots scanned for a '(' (with the run's start), and the end of the
    // last run of blanks scanned for a '"'. Both hold for the text of one parse.
    struct LookaheadMemory {
        uint64_t dottedFrom = 0, dottedEnd = 0;
        uint64_t blanksFrom = 0, blanksEnd = 0;
    };
    LookaheadMemory lookahead_;
    uint64_t dottedRunEnd(uint64_t from) noexcept;
    uint64_t blankRunEnd(uint64_t from) noexcept;
    int64_t skip(cvar::cfunc* statements);
    uint64_t getIndent() const noexcept;
    cstr blockComment();
    void lineComment(uint64_t openerLength);
    cstr dottedName(uint64_t start);
    static cvar literalWord(const cstr& word);
    static bool endsOperand(unsigned char c) noexcept { return detail::endsOperand(c); }
    static bool endsName(unsigned char c) noexcept { return detail::attachedAfter(c); }
    bool isMap(bool argumentMode) const;
    cstr mapKey(uint64_t start);

    // ---- numbers ----
    cvar radixNumber(uint64_t prefixLength, int base);
    cvar decimalNumber(uint64_t start);
    int64_t integerValue(const cstr& text) const;
    double floatValue(const cstr& text) const;
    uint64_t unsignedDecimal(uint8_t kind, uint64_t start);

    // ---- strings ----
    cstr quotedText(char quote, CVector<uint32_t>* lines);
    uint32_t unicodeEscape();
    static bool hasInterpolates(const cstr& text) noexcept;
    cvar::vector_t interpolate(const cstr& text, const CVector<uint32_t>& lines);
    void remapLines_(cvar& value, const CVector<uint32_t>& lines) const;

    // ---- expression machine ----
    // What a step of the expression machine leaves: the expression goes on, ends, or ends in a pipe.
    enum class ExprStep : uint8_t { Next, End, Pipe };
    // The byte under the cursor with what surrounds it, as every step reads it.
    struct ExprByte {
        ExprState* e = nullptr;
        unsigned char c = 0, next = 0, before = 0;
        bool operand = false, outer = false, first = false, last = false;
    };
    cvar expr(bool caseValue = false);
    ExprByte byteUnderCursor(ExprState* e) const noexcept;
    // The steps, one per byte class (Expression.cpp maps each byte to its step).
    ExprStep endStep(const ExprByte& b);
    [[noreturn]] ExprStep invalidStep(const ExprByte& b);
    ExprStep nameStep(const ExprByte& b);
    ExprStep backtickStep(const ExprByte& b);
    ExprStep numberStep(const ExprByte& b);
    ExprStep blankStep(const ExprByte& b);
    ExprStep newlineStep(const ExprByte& b);
    ExprStep commaStep(const ExprByte& b);
    ExprStep closeParenStep(const ExprByte& b);
    ExprStep closeBracketStep(const ExprByte& b);
    ExprStep closeBraceStep(const ExprByte& b);
    ExprStep openParenStep(const ExprByte& b);
    ExprStep openBracketStep(const ExprByte& b);
    ExprStep openBraceStep(const ExprByte& b);
    ExprStep quoteStep(const ExprByte& b);
    ExprStep dollarStep(const ExprByte& b);
    ExprStep hashStep(const ExprByte& b);
    ExprStep dotStep(const ExprByte& b);
    ExprStep colonStep(const ExprByte& b);
    ExprStep plusStep(const ExprByte& b);
    ExprStep minusStep(const ExprByte& b);
    ExprStep starStep(const ExprByte& b);
    ExprStep slashStep(const ExprByte& b);
    ExprStep percentStep(const ExprByte& b);
    ExprStep equalsStep(const ExprByte& b);
    ExprStep bangStep(const ExprByte& b);
    ExprStep tildeStep(const ExprByte& b);
    ExprStep ampersandStep(const ExprByte& b);
    ExprStep barStep(const ExprByte& b);
    ExprStep caretStep(const ExprByte& b);
    ExprStep questionStep(const ExprByte& b);
    ExprStep angleStep(const ExprByte& b);
    // Shared pieces of the steps.
    ExprStep juxtaposed(const ExprByte& b);
    ExprStep juxtaposedStrict(const ExprByte& b);
    ExprStep stepping(const ExprByte& b, uint16_t postfix, uint16_t prefix);
    ExprStep pushed(uint8_t form, uint16_t code, uint64_t length, bool recorded = true);
    void pushTerm(State* state, cvar&& value);
    // Records the operator's bytes as one token (or only passes them) and pushes its marker.
    void pushOperator(uint8_t form, uint16_t code, uint64_t length, bool recorded = true);
    cvar finishExpr();
    void nextElement();
    static bool operandBefore(const ExprState* e) noexcept;
    bool topLevel() const noexcept { return stack_.size() == 1; }
    ExprState* current() const noexcept { return static_cast<ExprState*>(stack_.back()); }
    // Runs a complete sub-expression, statement or body on a fresh stack.
    template <class F> cvar nested(F&& read);
    // Nested parses open on this thread, across parser objects (interpolations run parsers of
    // their own); bounded like the saved stacks of one parser.
    static thread_local uint64_t nestedParses_;
    struct NestedParse {
        NestedParse() noexcept { ++nestedParses_; }
        ~NestedParse() { --nestedParses_; }
        NestedParse(const NestedParse&) = delete;
        NestedParse& operator=(const NestedParse&) = delete;
    };

    // ---- operand forms ----
    bool nameForm();
    void memberName();
    void openCall(cstr&& name);
    bool closeParen();
    void closeBracket();
    void closeBrace();
    bool closeCall(cvar::vector_t&& args, const cstr& name, bool namedArguments);
    bool closeNamedCall();
    void closeMap();
    void mapStep(MapState* map);
    void afterMapKey(MapState* map);
    void startHashEntry(MapState* map);
    bool stringForm(char quote);
    void dollarVariable();
    void applyForm();
    void forExpression();
    cvar braceForm();
    cvar pipe();
    cvar lambda();
    void lambdaArity(const cvar& body, int32_t& highest) const;
    bool insideMap() const noexcept;
    void retag(uint8_t kind) noexcept;
    static cvar deep(cvar&& container);
    void checkParameters(const cvar::vector_t& params) const;

    // ---- reduction ----
    void reduce(cvar::vector_t& terms);
    cvar reduceAndPop();
    cvar func(uint16_t code, cvar&& l, cvar&& r);
    cvar func(uint16_t code, cvar&& x);
    cvar equals(cvar&& target, cvar&& value);
    cvar shiftLeft(cvar&& l, cvar&& r);
    cvar field(cvar&& l, cvar&& r);
    cvar property(cvar&& l, cvar&& r);
    cvar alternate(cvar&& l, cvar&& r);
    static void convertPutFields(cvar& target);
};

template <class F> cvar XVParser_::nested(F&& read) {
    if (savedStacks_.size() >= maxSavedStacks || nestedParses_ >= maxSavedStacks)
        error("parser nesting limit exceeded");
    const NestedParse counted;
    savedStacks_.push_back(std::move(stack_));
    stack_ = Stack();
    cvar value = read();
    while (!stack_.empty())
        pop();
    stack_ = std::move(savedStacks_.back());
    savedStacks_.pop_back();
    return value;
}

// Building nodes.
cvar xvNode(const char* head, cvar::vector_t&& args);
template <class... A> cvar xvNode(const char* head, A&&... args) {
    cvar::vector_t list;
    (list.push_back(cvar(std::forward<A>(args))), ...);
    return xvNode(head, std::move(list));
}
cvar xvSymbol(const cstr& name);

} // namespace vx
