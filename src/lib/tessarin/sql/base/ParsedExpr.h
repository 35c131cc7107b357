// The node of a SQL value expression as the parser reads it: names unresolved, every subquery held as
// its parsed tree. The binder builds a ValueExpr from it and never changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

struct QueryBody;
struct AggregateCall;
struct ParsedWindow;

// The codes of an expression node, the same for the parsed node and the bound one.
struct ExprCodes {
    enum Kind : uint32_t {
        Literal = 0,
        Column = 1,
        Function = 2,
        Cast = 3,
        Case = 4,
        ScalarSubquery = 5,
        Exists = 6,
        RowIn = 7,
        Window = 8,
        Compare = 9,
        Between = 10,
        In = 11,
        Like = 12,
        And = 13,
        Or = 14,
        Not = 15,
        IsNull = 16,
        IsNotNull = 17,
        Negate = 18,
        Add = 19,
        Subtract = 20,
        Multiply = 21,
        Divide = 22,
        // An aggregate call: args[0] is its argument (none for count(*)), then the expressions of its
        // ORDER BY; `right` is its FILTER condition.
        Aggregate = 23,
    };
    enum class Op : int32_t {
        Eq = 0,
        Ne = 1,
        Lt = 2,
        Le = 3,
        Gt = 4,
        Ge = 5,
        IsDistinctFrom = 6,
        IsNotDistinctFrom = 7,
        // x IS TRUE and x IS FALSE: never null, a stored Boolean (0 or 1) counts as its truth value.
        IsTrue = 8,
        IsFalse = 9,
        In = 14,
        NotIn = 15,
        Between = 16,
        NotBetween = 17,
        Like = 18,
        NotLike = 19,
        ILike = 20,
        NotILike = 21,
        SimilarTo = 22,
        NotSimilarTo = 23,
    };
    enum class Quantifier : int32_t { None = 0, Any = 1, All = 2 };
};

// The fields a parsed node and a bound node share, over the node's own type and its window's.
template <class NodeType, class WindowType> struct ExprFields : ExprCodes {
    Kind kind = Literal;
    cvar value;
    cstr table;
    cstr column;
    cstr function;
    cstr castType;
    int32_t windowFunction = 0;
    // Its OVER specification.
    std::shared_ptr<WindowType> window;
    Op op = Op::Eq;
    Quantifier quantifier = Quantifier::None;
    // A literal read from bound parameter `parameter` (0-based): its value comes from the statement's
    // bound values when it runs; -1 for other nodes.
    int32_t parameter = -1;
    std::vector<NodeType> args;
    std::shared_ptr<NodeType> left;
    std::shared_ptr<NodeType> right;
    std::shared_ptr<NodeType> escape;
    std::shared_ptr<const AggregateCall> aggregate;

    ExprFields() = default;
    explicit ExprFields(Kind k) : kind(k) {}
    // A copy is deep in its own fields and args and shares the nodes behind its links.
    ExprFields(const ExprFields& other) = default;
    ExprFields& operator=(const ExprFields& other) = default;
    // A move takes every field over; the source keeps its kind and numbers, the rest is emptied.
    ExprFields(ExprFields&& other) noexcept
        : kind(other.kind), value(std::move(other.value)), table(std::move(other.table)),
          column(std::move(other.column)), function(std::move(other.function)),
          castType(std::move(other.castType)), windowFunction(other.windowFunction),
          window(std::move(other.window)), op(other.op), quantifier(other.quantifier),
          parameter(other.parameter), args(std::move(other.args)), left(std::move(other.left)),
          right(std::move(other.right)), escape(std::move(other.escape)),
          aggregate(std::move(other.aggregate)) {
        other.table.clear();
        other.column.clear();
        other.function.clear();
        other.castType.clear();
        other.args.clear();
    }
    ~ExprFields() = default;

protected:
    // The move assignment's fields from a node taken out of the source first, since the source may hang
    // below this node.
    void takeFields(ExprFields& taken) noexcept {
        kind = taken.kind;
        value = std::move(taken.value);
        table = std::move(taken.table);
        column = std::move(taken.column);
        function = std::move(taken.function);
        castType = std::move(taken.castType);
        windowFunction = taken.windowFunction;
        window = std::move(taken.window);
        op = taken.op;
        quantifier = taken.quantifier;
        parameter = taken.parameter;
        args = std::move(taken.args);
        left = std::move(taken.left);
        right = std::move(taken.right);
        escape = std::move(taken.escape);
        aggregate = std::move(taken.aggregate);
    }
};

struct ParsedExpr : ExprFields<ParsedExpr, ParsedWindow> {
    // The subquery of a scalar, EXISTS, IN, quantified or row-value node, parsed with its statement.
    std::shared_ptr<const QueryBody> query;

    ParsedExpr() = default;
    explicit ParsedExpr(Kind k) : ExprFields(k) {}
    ParsedExpr(const ParsedExpr& other) = default;
    ParsedExpr& operator=(const ParsedExpr& other) = default;
    ParsedExpr(ParsedExpr&& other) noexcept;
    ParsedExpr& operator=(ParsedExpr&& other) noexcept;
    ~ParsedExpr() = default;
};

// A shared node made by moving the tree in.
std::shared_ptr<ParsedExpr> shareExpr(ParsedExpr&& node);

// The frame of a window and the codes of the window functions, the same for a parsed window and a
// bound one.
struct WindowFrame {
    // Frame bound kinds.
    enum Bound : uint32_t {
        UnboundedPreceding = 0,
        Preceding = 1,
        CurrentRow = 2,
        Following = 3,
        UnboundedFollowing = 4
    };
    // Window function codes.
    enum Function : int32_t {
        RowNumber = 0,
        Rank = 1,
        DenseRank = 2,
        CountStar = 3,
        Count = 4,
        Sum = 5,
        Avg = 6,
        Min = 7,
        Max = 8,
        Lead = 9,
        Lag = 10,
        FirstValue = 11,
        LastValue = 12
    };

    bool hasFrame = false;
    uint32_t frameStart = UnboundedPreceding;
    int64_t frameStartOffset = 0;
    uint32_t frameEnd = CurrentRow;
    int64_t frameEndOffset = 0;
};

// One ORDER BY item of a window as read.
struct ParsedWindowOrder {
    ParsedExpr expr;
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};

// A window call's arguments and FILTER with its OVER specification, or a WINDOW clause's definition.
struct ParsedWindow : WindowFrame {
    // A named window given as OVER name, resolved at binding; empty for OVER ( ... ).
    cstr name;
    std::vector<ParsedExpr> args;
    std::vector<ParsedExpr> partitionBy;
    std::vector<ParsedWindowOrder> orderBy;
    bool hasFilter = false;
    ParsedExpr filter;
};

struct NamedWindow {
    cstr name;
    ParsedWindow spec;
};

// Fails for a frame that starts with UNBOUNDED FOLLOWING or ends with UNBOUNDED PRECEDING.
void checkFrame(const WindowFrame& frame);

} // namespace vx::rk
