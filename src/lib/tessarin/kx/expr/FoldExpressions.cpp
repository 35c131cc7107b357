// Fold expressions: `( ... op E )`, `( E op ... )` and `( E op ... op I )` become one Fold node in
// place of the items of the parenthesized expression.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// The operators that fold, by code, with the spelling that names them in the node.
const CHashMap<uint16_t, cstr>& foldOperators() {
    using C = OperatorCode;
    static const CHashMap<uint16_t, cstr> table = [] {
        const std::pair<uint16_t, const char*> entries[] = {
            {C::Add, "+"},        {C::Sub, "-"},       {C::Mul, "*"},      {C::Div, "/"},
            {C::Mod, "%"},        {C::BitXOr, "^"},    {C::BitAnd, "&"},   {C::BitOr, "|"},
            {C::ShiftL, "<<"},    {C::ShiftR, ">>"},   {C::Set, "="},      {C::AddBy, "+="},
            {C::SubBy, "-="},     {C::MulBy, "*="},    {C::DivBy, "/="},   {C::ModBy, "%="},
            {C::BitXOrBy, "^="},  {C::BitAndBy, "&="}, {C::BitOrBy, "|="}, {C::ShiftLBy, "<<="},
            {C::ShiftRBy, ">>="}, {C::EQ, "=="},       {C::NE, "!="},      {C::LT, "<"},
            {C::GT, ">"},         {C::LE, "<="},       {C::GE, ">="},      {C::And, "&&"},
            {C::Or, "||"},        {C::Comma, ","},     {C::DotStar, ".*"}, {C::ArrowStar, "->*"},
        };
        CHashMap<uint16_t, cstr> t;
        for (const auto& [code, spelling] : entries)
            t.insert_or_assign(code, cstr(spelling));
        return t;
    }();
    return table;
}

bool isEllipsis(const cvar& item) noexcept {
    return item.isFunc("Expand", 0);
}

// Operators that may not stand unparenthesized in an operand of a fold.
bool unparenthesizedInFold(uint16_t code) {
    return code == OperatorCode::Select || code == OperatorCode::Colon || code == OperatorCode::Pow ||
           code == OperatorCode::Compare || foldOperators().count(code) != 0;
}

} // namespace

void KXParser_::fold(Expr* expr, bool parenthesized) {
    const cvar::vector_t& items = expr->items;
    const size_t n = items.size();
    size_t i = n;
    for (size_t k = 0; k < n; ++k) {
        if (!isEllipsis(items[k])) continue;
        if (i != n) error("a fold expression has one ellipsis");
        i = k;
    }
    if (i == n) return;
    if (!parenthesized) error("a fold expression requires its own parentheses");
    if (i == 1 || n == 1 || i + 2 == n) error("missing fold operand");

    const uint16_t code = OperatorDescriptor::codeOf(i > 0 ? items[i - 1] : items[i + 1]);
    const auto op = foldOperators().find(code);
    if (op == foldOperators().end()) error("invalid fold operator");
    if (i > 0 && i + 1 < n && OperatorDescriptor::codeOf(items[i + 1]) != code)
        error("binary fold operators must match");

    // One side, from `from` up to `to`, reduced on a copy so that a failure leaves the items as they are.
    const auto operand = [&](size_t from, size_t to) {
        cvar::vector_t side;
        for (size_t k = from; k < to; ++k) {
            if (unparenthesizedInFold(OperatorDescriptor::codeOf(items[k])))
                error("parenthesize the expression used as a fold operand");
            side.push_back(items[k]);
        }
        reduce_(side);
        if (side.size() != 1 || isOperatorItem(side[0])) error("invalid fold operand");
        return std::move(side[0]);
    };
    cvar left = i > 0 ? operand(0, i - 1) : cvar::none();
    cvar right = i + 1 < n ? operand(i + 2, n) : cvar::none();

    cvar node(cvar::cfunc("Fold", cvar::csym(op->second), std::move(left), std::move(right)));
    if (!lineComments) {
        node.line_ = items[i].deref().line_;
        node.fileId_ = fileId;
    }
    expr->items.clear();
    expr->items.push_back(std::move(node));
    expr->modifiers = 0;
}

} // namespace vx
