// The apply form "name/x", for-expressions, pipes, and lambdas around their body scope.
#include "xv/XVParser_.h"

namespace vx {

// Builds the nodes for syntax that is not a plain operator. applyForm and forExpression rewrite
// the term list of the current expression state, while pipe and lambda hand back a finished node.
// The last two use nested() to read statements in the middle of an expression, and lambda then
// scans the body with lambdaArity, since its parameters follow from the placeholders used.
void XVParser_::applyForm() {
    token(operatorToken, 1);
    ExprState* e = current();
    if (e->terms.empty() || isMarker(e->terms.back()) || !e->terms.back().isSymbol()) error("parse error");
    cvar right = braceForm();
    // A symbol gives Apply(name, VSym(x)) and another function node Apply(name, VFunc(f)); one
    // that is already a VFunc is not wrapped twice.
    if (right.isSymbol())
        right = xvNode("VSym", std::move(right));
    else if (right.isFunc("VFunc", 1))
        ;
    else if (right.isFunction())
        right = xvNode("VFunc", std::move(right));
    else
        error("parse error");
    cvar applied = xvNode("Apply", std::move(e->terms.back()), std::move(right));
    stamp(applied);
    e->terms.back() = std::move(applied);
}

void XVParser_::forExpression() {
    const bool range = ahead(4) == "for|";
    token(keywordToken, range ? 4 : 3);
    ++pos_;
    ExprState* e = current();
    cvar term = std::move(e->terms[0]);
    e->terms.clear();
    e->selects = 0;
    e->members = 0;
    // Two separate statements fix the reading order, which function arguments would not.
    cvar firstPart = braceForm();
    cvar secondPart = braceForm();
    cvar node = xvNode(range ? "RangeForExpr" : "ForExpr", std::move(term), std::move(firstPart),
                       std::move(secondPart));
    stamp(node);
    e->terms.push_back(std::move(node));
}

cvar XVParser_::pipe() {
    const unsigned char before = pos_ > 0 ? at(pos_ - 1) : 0;
    // A bar at the end of a line, with no blank before it, yields a ForEach of two arguments;
    // expressionStatement reads the indented body and adds it as the third.
    if (at(pos_ + 1) == '\n' && pos_ + 1 < size_ && !isBlank(before)) {
        ++pos_;
        return xvNode("ForEach", xvSymbol("__"), finishExpr());
    }
    token(operatorToken, 1);
    cvar value = finishExpr();
    cvar statement = nested([this] { return oneStatement(); });
    return xvNode("ForEach", xvSymbol("__"), std::move(value), xvNode("Block", std::move(statement)));
}

cvar XVParser_::lambda() {
    ++pos_;
    cvar body = nested([this] { return lambdaBody(); });
    int32_t highest = -1;
    lambdaArity(body, highest);
    cvar::vector_t params;
    // Gaps are filled: a body that uses just __2 gets __0, __1 and __2.
    for (int32_t i = 0; i <= highest; ++i)
        params.push_back(xvSymbol("__" + std::to_string(i)));
    cvar::cfunc& block = body.deref().asFunction();
    // A single statement that is not a Ret becomes the result; other bodies get a closing Ret of
    // None.
    if (block.args.size() == 1 && !block.args[0].isFunc("Ret", 0) && !block.args[0].isFunc("Ret", 1)) {
        block.args[0] = xvNode("Ret", std::move(block.args[0]));
    } else {
        block.args.push_back(xvNode("Ret", cvar::none()));
        block.rehash();
    }
    return xvNode("Lambda", cvar(std::move(params)), std::move(body));
}

void XVParser_::lambdaArity(const cvar& body, int32_t& highest) const {
    CVector<const cvar*> work{&body};
    while (!work.empty()) {
        const cvar& v = work.back()->deref();
        work.pop_back();
        if (v.isSymbol()) {
            const cstr& name = v.sym_->name;
            // The bare __ that pipe introduces is not a parameter.
            if (name.size() <= 2 || name.compare(0, 2, "__") != 0) continue;
            uint64_t n = 0;
            bool digits = true;
            for (size_t i = 2; i < name.size() && digits; ++i) {
                digits = detail::asciiIsDigit(static_cast<unsigned char>(name[i]));
                // Growth stops above 15, so a long digit run cannot overflow; __14 is the highest
                // name accepted.
                if (digits) n = n > 15 ? n : n * 10 + uint64_t(name[i] - '0');
            }
            if (!digits) continue;
            if (n >= 15) error("lambda supports at most 15 arguments");
            if (int32_t(n) > highest) highest = int32_t(n);
        } else if (v.isFunction()) {
            // An inner lambda has already claimed its own placeholders.
            if (v.isFunc("Lambda", 2)) continue;
            for (const cvar& a : v.asFunction().args)
                work.push_back(&a);
        } else if (v.isVector()) {
            for (const cvar& e : v.asVector())
                work.push_back(&e);
        } else if (v.isMap()) {
            for (const auto& entry : v.asMap())
                work.push_back(&entry.second);
        } else if (v.isSet()) {
            for (const cvar& m : v.asSet())
                work.push_back(&m);
        }
    }
}

} // namespace vx
