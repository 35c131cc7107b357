// Operator nodes: most codes give their head over the operands; the builders below reshape the
// operands where the tree should say what the source means (member calls, conditionals, array new,
// re-rooted typename, field writes, fallbacks).
#include "kx/KXParser_.h"

#include <array>

namespace vx {

namespace {

using BinaryBuilder = cvar (*)(cvar&&, cvar&&);
using UnaryBuilder = cvar (*)(cvar&&);

cvar::cfunc& nodeOf(cvar& v) noexcept {
    return *v.deref().f_;
}

// A node named `head` that has at least `count` arguments (the builders never read past them).
bool named(const cvar& v, const char* head, size_t count) noexcept {
    return v.isFunc(head) && v.deref().f_->args.size() >= count;
}

// Any node with at least `count` arguments.
bool withArgs(const cvar& v, size_t count) noexcept {
    return v.isFunction() && v.deref().f_->args.size() >= count;
}

cvar take(cvar& v, size_t i) noexcept {
    return std::move(nodeOf(v).args[i]);
}

// Every argument is taken by move.
template <class... A> cvar node(const char* head, A&&... args) {
    return cvar(cvar::cfunc(head, std::move(args)...));
}

// A vector value holding one element.
cvar single(cvar&& v) {
    cvar::vector_t elements;
    elements.reserve(1);
    elements.push_back(v.isReference() ? cvar(v.deref()) : std::move(v));
    return cvar(std::move(elements));
}

cvar select(cvar&& a, cvar&& b) {
    if (!b.isFunc("Colon", 2)) throw CError("invalid usage of ternary operator");
    return node("Select", a, take(b, 0), take(b, 1));
}

cvar allocation(cvar&& a) {
    if (a.isFunc("Idx", 2)) return node("NewArray", take(a, 0), take(a, 1));
    return node("New", a);
}

// The initializer or call at the end of the scope chain after `typename` is applied to the whole
// qualified type.
cvar typenameNode(cvar&& a) {
    cvar n = node("Typename", a);
    cvar* last = &nodeOf(n).args[0].deref();
    while (last->isFunc("Scope", 2))
        last = &last->f_->args[1].deref();
    if (last->isFunc("TypeInit", 2)) {
        cvar init = take(*last, 1);
        *last = take(*last, 0);
        return node("TypeInit", n, init);
    }
    const bool templated = last->isFunc("TemplatedCall", 2);
    if (!templated && !last->isFunc("Call", 1)) return n;
    cvar& callee = nodeOf(*last).args[0];
    if (!callee.isFunction()) return n;
    cvar::cfunc& c = nodeOf(callee);
    cvar args(std::move(c.args));
    cvar name(cvar::csym(std::move(c.name)));
    if (templated) name = node("Templated", name, take(*last, 1));
    *last = std::move(name);
    return node("ExprCall", n, args);
}

// The global operator's mark on a deletion.
cvar globalMark() {
    cvar::set_t mark;
    mark.insert(cvar(cvar::csym("global")));
    return cvar(std::move(mark));
}
cvar globalDelete(cvar&& a) {
    return node("Delete", a, globalMark());
}
cvar globalDeleteArray(cvar&& a) {
    return node("DeleteArray", a, globalMark());
}

struct Builders {
    BinaryBuilder binary = nullptr;
    UnaryBuilder unary = nullptr;
};

struct Special {
    OperatorCode::Code code;
    Builders builders;
};

constexpr Special specials[] = {
    {OperatorCode::Dot,
     {static_cast<BinaryBuilder>(&KXParser_::dot), static_cast<UnaryBuilder>(&KXParser_::dot)}},
    {OperatorCode::Arrow,
     {static_cast<BinaryBuilder>(&KXParser_::arrow), static_cast<UnaryBuilder>(&KXParser_::arrow)}},
    {OperatorCode::Select, {&select, nullptr}},
    {OperatorCode::Set,
     {static_cast<BinaryBuilder>(&KXParser_::equals), static_cast<UnaryBuilder>(&KXParser_::equals)}},
    {OperatorCode::ShiftL,
     {static_cast<BinaryBuilder>(&KXParser_::shiftLeft), static_cast<UnaryBuilder>(&KXParser_::shiftLeft)}},
    {OperatorCode::New, {nullptr, &allocation}},
    {OperatorCode::Typename, {nullptr, &typenameNode}},
    {OperatorCode::Cast,
     {static_cast<BinaryBuilder>(&KXParser_::flipCast), static_cast<UnaryBuilder>(&KXParser_::flipCast)}},
    {OperatorCode::Field,
     {static_cast<BinaryBuilder>(&KXParser_::field), static_cast<UnaryBuilder>(&KXParser_::field)}},
    {OperatorCode::Alternate,
     {static_cast<BinaryBuilder>(&KXParser_::alternate), static_cast<UnaryBuilder>(&KXParser_::alternate)}},
    {OperatorCode::Execute,
     {static_cast<BinaryBuilder>(&KXParser_::execute), static_cast<UnaryBuilder>(&KXParser_::execute)}},
    {OperatorCode::GlobalDelete, {nullptr, &globalDelete}},
    {OperatorCode::GlobalDeleteArray, {nullptr, &globalDeleteArray}},
};

// Indexed by code; an empty entry builds the code's head over the operands.
constexpr std::array<Builders, OperatorCode::End> builders = [] {
    std::array<Builders, OperatorCode::End> table{};
    for (const Special& s : specials)
        table[s.code] = s.builders;
    return table;
}();

} // namespace

cvar KXParser_::func(unsigned long code, cvar&& a, cvar&& b) {
    const char* head = detail::operatorHead(code);
    if (!head) return cnone;
    if (BinaryBuilder build = builders[code].binary) return build(std::move(a), std::move(b));
    return node(head, a, b);
}

cvar KXParser_::func(unsigned long code, cvar&& a) {
    const char* head = detail::operatorHead(code);
    if (!head) return cnone;
    if (UnaryBuilder build = builders[code].unary) return build(std::move(a));
    return node(head, a);
}

cvar KXParser_::flipCast(cvar&& a, cvar&& b) {
    return node("Cast", b, a);
}

cvar KXParser_::dot(cvar&& a, cvar&& b) {
    if (named(b, "Call", 1)) return node("Call", a, take(b, 0));
    if (named(b, "TemplatedCall", 2)) return node("TemplatedCall", a, take(b, 0), take(b, 1));
    if (b.isFunc("ExprCall", 2)) return node("ExprCall", dot(std::move(a), take(b, 0)), take(b, 1));
    // A numeric member is a compile-time element access.
    if (b.isInteger()) return node("TemplatedCall", node("cIdx_", a), single(std::move(b)));
    if (b.isFunc("Idx", 2)) return node("Idx", dot(std::move(a), take(b, 0)), take(b, 1));
    return node("Dot", a, b);
}

cvar KXParser_::arrow(cvar&& a, cvar&& b) {
    if (b.isFunc("Call", 1)) return node("PtrCall", a, take(b, 0));
    if (b.isFunc("TemplatedCall", 2)) return node("TemplatedPtrCall", a, take(b, 0), take(b, 1));
    if (b.isFunc("ExprCall", 2)) return node("ExprCall", arrow(std::move(a), take(b, 0)), take(b, 1));
    if (b.isFunc("TemplatedCall", 3) && withArgs(nodeOf(b).args[0], 1)) {
        cvar x = take(b, 0);
        return node("TemplatedPtrCall", node("PtrCall", a, take(x, 0)), take(b, 1), take(b, 2));
    }
    if (b.isFunc("Idx", 2)) return node("Idx", arrow(std::move(a), take(b, 0)), take(b, 1));
    return node("Arrow", a, b);
}

cvar KXParser_::field(cvar&& a, cvar&& b) {
    // The database forms leave a placeholder where the object goes.
    if (b.isFunc("DBGet", 4)) {
        nodeOf(b).args[0] = std::move(a);
        return std::move(b);
    }
    if (b.isFunc("DBTraverse", 5)) {
        nodeOf(b).args[1] = std::move(a);
        return std::move(b);
    }
    if (named(b, "Call", 1)) return node("Call", a, take(b, 0));
    if (named(b, "TemplatedCall", 2)) return node("TemplatedCall", a, take(b, 0), take(b, 1));
    if (b.isInteger()) return node("TemplatedCall", a, cvar(cvar::cfunc("get")), single(std::move(b)));
    if (b.isFunc("Idx", 2)) return node("Idx", field(std::move(a), take(b, 0)), take(b, 1));
    return node("Field", a, b);
}

cvar KXParser_::alternate(cvar&& a, cvar&& b) {
    if (!a.isFunc("Field", 2)) throw CError("fallback requires a field access without an existing fallback");
    cvar::cfunc& f = nodeOf(a);
    f.push(std::move(b));
    f.rehash();
    return std::move(a);
}

cvar KXParser_::execute(cvar&& a, cvar&& b) {
    if (named(b, "Call", 1)) return node("Execute", a, take(b, 0));
    return node("Execute", a, b);
}

cvar KXParser_::equals(cvar&& a, cvar&& b) {
    convertPutFields(a);
    return node("Set", a, b);
}

cvar KXParser_::shiftLeft(cvar&& a, cvar&& b) {
    convertPutFields(a);
    return node("ShiftL", a, b);
}

// Renaming each node of the chain in place gives the same nodes as rebuilding them, without
// recursion; the header is reset because the rewritten node carries no position.
void KXParser_::convertPutFields(cvar& target) {
    for (cvar* v = &target.deref(); v->isFunc("Field", 2); v = &v->f_->args[0].deref()) {
        v->h_ = cvar::Function;
        v->f_->name = "PutField";
        v->f_->rehash();
    }
}

cvar KXParser_::flipCast(cvar&&) {
    return cnone;
}
cvar KXParser_::dot(cvar&&) {
    return cnone;
}
cvar KXParser_::execute(cvar&&) {
    return cnone;
}
cvar KXParser_::arrow(cvar&&) {
    return cnone;
}
cvar KXParser_::equals(cvar&&) {
    return cnone;
}
cvar KXParser_::shiftLeft(cvar&&) {
    return cnone;
}
cvar KXParser_::field(cvar&&) {
    return cnone;
}
cvar KXParser_::alternate(cvar&&) {
    return cnone;
}

} // namespace vx
