// Parsed and bound expression nodes: their moves, shared nodes and the conjuncts of an AND chain.
#include "sql/base/ValueExpr.h"

#include <utility>

namespace vx::rk {

// Moves parsed and bound expression nodes, puts them behind shared pointers and walks bound trees.
// The common fields travel through ExprFields, and the code here moves what each node type adds. A
// new member of ValueExpr has to be named in both its move constructor and its move assignment, or
// a move loses it. conjunctsOf and knownBefore recurse over a bound tree without changing it.
ParsedExpr::ParsedExpr(ParsedExpr&& other) noexcept
    : ExprFields(std::move(other)), query(std::move(other.query)) {}

ParsedExpr& ParsedExpr::operator=(ParsedExpr&& other) noexcept {
    if (this == &other) return *this;
    // The source may be a node inside this one's own tree, as when a node is replaced by its left
    // operand. Emptying it into a local first keeps its contents alive while the old fields are
    // dropped.
    ParsedExpr taken(std::move(other));
    takeFields(taken);
    query = std::move(taken.query);
    return *this;
}

std::shared_ptr<ParsedExpr> shareExpr(ParsedExpr&& node) {
    return std::make_shared<ParsedExpr>(std::move(node));
}

ValueExpr::ValueExpr(ValueExpr&& other) noexcept
    : ExprFields(std::move(other)), columnIndex(other.columnIndex), subquery(std::move(other.subquery)),
      rowSubquery(std::move(other.rowSubquery)), scalarSubquery(std::move(other.scalarSubquery)),
      rowTypes(std::move(other.rowTypes)), rowConvertsLeft(std::move(other.rowConvertsLeft)),
      conversion(std::move(other.conversion)), convertsLeft(other.convertsLeft) {
    // A moved-from vector has no guaranteed content, so both are emptied explicitly.
    other.rowTypes.clear();
    other.rowConvertsLeft.clear();
}

ValueExpr& ValueExpr::operator=(ValueExpr&& other) noexcept {
    if (this == &other) return *this;
    ValueExpr taken(std::move(other));
    takeFields(taken);
    columnIndex = taken.columnIndex;
    subquery = std::move(taken.subquery);
    rowSubquery = std::move(taken.rowSubquery);
    scalarSubquery = std::move(taken.scalarSubquery);
    rowTypes = std::move(taken.rowTypes);
    rowConvertsLeft = std::move(taken.rowConvertsLeft);
    conversion = std::move(taken.conversion);
    convertsLeft = taken.convertsLeft;
    return *this;
}

std::shared_ptr<ValueExpr> shareExpr(ValueExpr&& node) {
    return std::make_shared<ValueExpr>(std::move(node));
}

void conjunctsOf(const ValueExpr* node, std::vector<const ValueExpr*>& out) {
    if (!node) return;
    // Going left before right keeps written order: a AND (b AND c) gives a, b, c. An AND lacking
    // an operand is added whole.
    if (node->kind == ValueExpr::And && node->left && node->right) {
        conjunctsOf(node->left.get(), out);
        conjunctsOf(node->right.get(), out);
        return;
    }
    out.push_back(node);
}

bool knownBefore(const ValueExpr& node, uint64_t offset) {
    if (node.subquery || node.rowSubquery || node.scalarSubquery || node.window) return false;
    switch (node.kind) {
    case ValueExpr::Literal: return true;
    // With offset 3, column 2 is known and column 3 is not; an unbound column (-1) never is.
    case ValueExpr::Column: return node.columnIndex >= 0 && uint64_t(node.columnIndex) < offset;
    case ValueExpr::Window:
    case ValueExpr::Aggregate:
    case ValueExpr::ScalarSubquery:
    case ValueExpr::Exists:
    case ValueExpr::RowIn: return false;
    default: break;
    }
    for (const ValueExpr& arg : node.args)
        if (!knownBefore(arg, offset)) return false;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && !knownBefore(**link, offset)) return false;
    return true;
}

} // namespace vx::rk
