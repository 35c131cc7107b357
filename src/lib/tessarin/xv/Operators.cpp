// The operator table, the reduction of a term list into operator nodes, and the node builders.
#include <cstring>

#include "xv/XVParser_.h"

namespace vx {

namespace {

using Op = XVParser_::Operator;

// Turns a flat list of operands and operator markers into one expression node. reduceAndPop takes
// the list from the current expression state, and reduce walks the table from the tightest level
// to the loosest, replacing an operator and its operands by the node that func builds. Markers are
// None values with the operator code in fileId_, the form in zero_ and the line in line_, so they
// can sit among the operands. Codes that need more than a named node go to helpers such as field
// and equals.
constexpr Op infix(uint16_t code) {
    return Op{cvar::None, Op::Infix, code, 0};
}
constexpr Op prefix(uint16_t code) {
    return Op{cvar::None, Op::Prefix, code, 0};
}
constexpr Op postfix(uint16_t code) {
    return Op{cvar::None, Op::Postfix, code, 0};
}

// Operator codes with a node of their own name.
const char* headOf(uint16_t code) noexcept {
    // Codes 19, 21, 32, 52, 54 and 61 stand in the operator table but not here, because the
    // two-operand func shapes their nodes before it asks for a head.
    switch (code) {
    case 2: return "Add";
    case 3: return "Mul";
    case 4: return "Sub";
    case 5: return "Div";
    case 6: return "Neg";
    case 7: return "Not";
    case 8: return "Mod";
    case 9: return "LT";
    case 10: return "GT";
    case 11: return "LE";
    case 12: return "GE";
    case 13: return "EQ";
    case 14: return "NE";
    case 15: return "And";
    case 16: return "Or";
    case 20: return "Colon";
    case 22: return "AddBy";
    case 23: return "SubBy";
    case 24: return "MulBy";
    case 25: return "DivBy";
    case 26: return "ModBy";
    case 27: return "ShiftLBy";
    case 28: return "ShiftRBy";
    case 29: return "BitAndBy";
    case 30: return "BitXOrBy";
    case 31: return "BitOrBy";
    case 33: return "ShiftR";
    case 34: return "BitOr";
    case 35: return "BitAnd";
    case 36: return "BitXOr";
    case 37: return "BitComplement";
    case 39: return "PostDec";
    case 40: return "PostInc";
    case 41: return "Dec";
    case 42: return "Inc";
    case 45: return "Star";
    case 46: return "Amp";
    case 49: return "Comma";
    case 51: return "Move";
    case 53: return "Has";
    case 60: return "Pow";
    default: return nullptr;
    }
}

// These are exactly the codes of the table's prefix and postfix entries, and each has a head in
// headOf; a new one must be added in all three places.
bool unary(uint16_t code) noexcept {
    switch (code) {
    case 6:
    case 7:
    case 37:
    case 39:
    case 40:
    case 41:
    case 42:
    case 45:
    case 46:
    case 51: return true;
    default: return false;
    }
}

// Moves an argument out of a node that is about to be dropped. The node must be a function with
// more than i arguments, and its slot is left moved-from.
cvar take(cvar& node, size_t i) {
    return std::move(node.deref().asFunction().args[i]);
}

} // namespace

cvar XVParser_::Operator::marker() const noexcept {
    cvar v = cvar::none();
    // The copy relies on Operator having the same leading layout as the cell: tag, form, code and
    // line fall on the tag, zero_, fileId_ and line_.
    std::memcpy(&v.h_, this, sizeof(Operator));
    return v;
}

const XVParser_::Operator XVParser_::Add = infix(2);

// Levels run from tightest to loosest, and the leading flag means right to left. Codes 19 and 20
// share a right-to-left level, so c, 19, a, 20, b first gives Colon(a, b) and then Select(c, a,
// b).
const CVector<XVParser_::OperatorGroup> XVParser_::operators = {
    {0, {postfix(40), infix(52), infix(53), postfix(39), infix(61), infix(54)}},
    {1, {infix(60)}},
    {1, {prefix(41), prefix(42), prefix(7), prefix(6), prefix(46), prefix(45), prefix(37), prefix(51)}},
    {0, {infix(5), infix(3), infix(8)}},
    {0, {infix(4), infix(2)}},
    {0, {infix(33), infix(32)}},
    {0, {infix(11), infix(9), infix(12), infix(10)}},
    {0, {infix(14), infix(13)}},
    {0, {infix(35)}},
    {0, {infix(36)}},
    {0, {infix(34)}},
    {0, {infix(15)}},
    {0, {infix(16)}},
    {1,
     {infix(22), infix(21), infix(24), infix(23), infix(20), infix(25), infix(26), infix(19), infix(31),
      infix(29), infix(27), infix(30), infix(28)}},
    {0, {infix(49)}},
};

bool XVParser_::isMarker(const cvar& v) noexcept {
    const cvar& d = v.deref();
    // A None with fileId_ 0 is an ordinary value, so operator codes must not be 0.
    return d.tag() == cvar::None && d.fileId_ != 0;
}

uint16_t XVParser_::markerCode(const cvar& v) noexcept {
    return v.deref().fileId_;
}

uint8_t XVParser_::markerForm(const cvar& v) noexcept {
    return v.deref().zero_;
}

// One pass per level, compacting the list in place: a level read from the first term keeps its
// finished terms in front of the read index, one read from the last term behind it, so that every
// level costs time linear in the terms.
void XVParser_::reduce(cvar::vector_t& terms) {
    const auto descriptor = [](const OperatorGroup& group, const cvar& term) -> const Operator* {
        // A marker of another level yields null and is carried along like an operand until its own
        // level comes.
        if (!isMarker(term)) return nullptr;
        const uint16_t code = markerCode(term);
        for (const Operator& d : group.descriptors)
            if (d.code == code) return &d;
        return nullptr;
    };
    const auto place = [&](cvar& slot, cvar&& node, uint32_t line) {
        slot = std::move(node);
        cvar& v = slot.deref();
        // None is not stamped, because a fileId_ on it would make isMarker take it for an
        // operator. A node that already has a line keeps it.
        if (v.tag() != cvar::None && v.line_ == 0) {
            v.line_ = line;
            v.fileId_ = fileId;
        }
    };
    for (const OperatorGroup& group : operators) {
        const size_t n = terms.size();
        if (n == 0) return;
        if (group.rightToLeft) {
            // terms[w, n) are finished; r reads downwards.
            size_t w = n;
            for (size_t r = n; r-- > 0;) {
                const Operator* d = descriptor(group, terms[r]);
                const uint32_t line = d ? terms[r].deref().line_ : 0;
                // An operator with nothing on the side it needs stays in the list as a marker, to
                // be refused by a later level or by reduceAndPop.
                if (d && d->form == Operator::Prefix && w < n) {
                    if (isMarker(terms[w])) error("missing operator operand");
                    place(terms[w], func(d->code, std::move(terms[w])), line);
                } else if (d && d->form == Operator::Infix && r > 0 && w < n) {
                    if (isMarker(terms[r - 1]) || isMarker(terms[w])) error("missing operator operand");
                    place(terms[w], func(d->code, std::move(terms[r - 1]), std::move(terms[w])), line);
                    // This skips the left operand just used. For a, 21, b, 21, c the first step
                    // joins b and c in the last slot, and the second joins a with that node.
                    --r;
                } else {
                    --w;
                    if (w != r) terms[w] = std::move(terms[r]);
                }
            }
            terms.erase(terms.begin(), terms.begin() + ptrdiff_t(w));
        } else {
            // terms[0, w) are finished; r reads upwards.
            size_t w = 0;
            for (size_t r = 0; r < n;) {
                const Operator* d = descriptor(group, terms[r]);
                const uint32_t line = d ? terms[r].deref().line_ : 0;
                if (d && d->form == Operator::Postfix && w > 0) {
                    if (isMarker(terms[w - 1])) error("missing operator operand");
                    place(terms[w - 1], func(d->code, std::move(terms[w - 1])), line);
                    ++r;
                } else if (d && d->form == Operator::Infix && w > 0 && r + 1 < n) {
                    if (isMarker(terms[w - 1]) || isMarker(terms[r + 1])) error("missing operator operand");
                    place(terms[w - 1], func(d->code, std::move(terms[w - 1]), std::move(terms[r + 1])),
                          line);
                    // The terms a, 4, b, 2, c build Sub(a, b) in slot 0 at r = 1, then Add(Sub(a,
                    // b), c) at r = 3.
                    r += 2;
                } else {
                    if (w != r) terms[w] = std::move(terms[r]);
                    ++w;
                    ++r;
                }
            }
            terms.resize(w);
        }
    }
}

cvar XVParser_::reduceAndPop() {
    ExprState* e = current();
    reduce(e->terms);
    // An empty list, two operands side by side or a leftover marker end here.
    if (e->terms.size() != 1 || isMarker(e->terms[0])) error("parse error");
    cvar value = std::move(e->terms[0]);
    e->terms.clear();
    pop();
    return value;
}

cvar XVParser_::func(uint16_t code, cvar&& l, cvar&& r) {
    switch (code) {
    case 19: {
        if (!r.isFunc("Colon", 2)) error("invalid usage of ternary operator");
        return xvNode("Select", std::move(l), take(r, 0), take(r, 1));
    }
    case 21: return equals(std::move(l), std::move(r));
    case 32: return shiftLeft(std::move(l), std::move(r));
    case 52: return field(std::move(l), std::move(r));
    case 54: return alternate(std::move(l), std::move(r));
    case 61: return property(std::move(l), std::move(r));
    default: break;
    }
    const char* head = headOf(code);
    if (!head || unary(code)) return cvar::none();
    return xvNode(head, std::move(l), std::move(r));
}

cvar XVParser_::func(uint16_t code, cvar&& x) {
    if (code == 21 || code == 32 || code == 52 || code == 54 || code == 61) error("missing operator operand");
    if (!unary(code)) return cvar::none();
    return xvNode(headOf(code), std::move(x));
}

// Walks down the first arguments of an access chain and renames the links for writing:
// Idx(Field(a, b), 1) becomes Put(PutField(a, b), 1). It stops at the first other node, such as a
// symbol or a call.
void XVParser_::convertPutFields(cvar& target) {
    for (cvar* v = &target.deref(); v->isFunc("Idx", 2) || v->isFunc("Field", 2);
         v = &v->f_->args[0].deref()) {
        v->f_->name = v->isFunc("Idx", 2) ? "Put" : "PutField";
        v->f_->rehash();
        v->fileId_ = 0;
        v->line_ = 0;
    }
}

cvar XVParser_::equals(cvar&& target, cvar&& value) {
    convertPutFields(target);
    // The comparison must come before the moves. Assigning x to itself gives Set(This(x), x).
    if (target == value) return xvNode("Set", xvNode("This", std::move(target)), std::move(value));
    return xvNode("Set", std::move(target), std::move(value));
}

cvar XVParser_::shiftLeft(cvar&& l, cvar&& r) {
    convertPutFields(l);
    return xvNode("ShiftL", std::move(l), std::move(r));
}

// The right operand already holds its own call or index when the field operator is reduced, so the
// nesting is turned round: l with Idx(b, 1) becomes Idx(Field(l, b), 1), and l with Call(f(x))
// becomes Call(l, f(x)).
cvar XVParser_::field(cvar&& l, cvar&& r) {
    if (r.isFunction() && r.asFunction().name == "Call") {
        cvar call = r.asFunction().args.empty() ? cvar() : take(r, 0);
        return xvNode("Call", std::move(l), std::move(call));
    }
    if (r.isFunc("Idx", 2)) {
        cvar& inner = r.asFunction().args[0];
        if (inner.isFunc("Call", 1))
            return xvNode("Idx", xvNode("Call", std::move(l), take(inner, 0)), take(r, 1));
        return xvNode("Idx", xvNode("Field", std::move(l), take(r, 0)), take(r, 1));
    }
    if (r.isInteger()) return xvNode("Idx", std::move(l), std::move(r));
    return xvNode("Field", std::move(l), std::move(r));
}

cvar XVParser_::property(cvar&& l, cvar&& r) {
    if (r.isFunc("Idx", 2)) return xvNode("Idx", xvNode("Property", std::move(l), take(r, 0)), take(r, 1));
    return xvNode("Property", std::move(l), std::move(r));
}

// The default becomes a third argument, Field(a, b, d). Such a node no longer matches Field with
// two arguments, so a second default on it fails and convertPutFields leaves it as it is.
cvar XVParser_::alternate(cvar&& l, cvar&& r) {
    if (!l.isFunc("Field", 2)) error("default value requires a field expression");
    cvar::cfunc& node = l.deref().asFunction();
    node.args.push_back(std::move(r));
    node.rehash();
    return std::move(l);
}

} // namespace vx
