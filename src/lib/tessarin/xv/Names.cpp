// Names as operands: symbols and literal words, hash gets, records and calls by name, and the
// ".name" member-name form.
#include "xv/XVParser_.h"

namespace vx {

// Replaces the kind in the low byte of the last token and keeps its other bits. A name's kind is
// known only once the byte behind it is seen.
void XVParser_::retag(uint8_t kind) noexcept {
    if (!tokens_.empty()) tokens_.back().word = (tokens_.back().word & ~uint32_t(0xFF)) | kind;
}

bool XVParser_::insideMap() const noexcept {
    // The top state is left out, and any depth counts: in "{a: f(b)}" b is inside the map.
    for (size_t i = 0; i + 1 < stack_.size(); ++i)
        if (stack_[i]->kind == MapKind) return true;
    return false;
}

bool XVParser_::nameForm() {
    ExprState* e = current();
    // This must precede the operand test, which would end the expression or start a new element at
    // "for".
    if (e->terms.size() == 1 && (ahead(4) == "for " || ahead(5) == "for| ")) {
        forExpression();
        return false;
    }
    if (operandBefore(e)) {
        // True tells nameStep to end the expression; the name has not been read yet.
        if (topLevel()) return true;
        nextElement();
        return false;
    }
    const uint64_t start = pos_;
    // The first byte is taken unchecked because the step already chose it; it may be a backtick.
    token(nameToken, 1);
    cstr name = dottedName(start);
    const unsigned char next = peek();
    if (next == '#' && !atEnd()) {
        ++pos_;
        pushTerm(e, xvNode("Get", xvSymbol(name), "#"));
        return false;
    }
    if (next == '{' && !atEnd()) {
        retag(callNameToken);
        ++pos_;
        RecordState* record = push<RecordKind>();
        record->name = std::move(name);
        push<ExprKind>();
        return false;
    }
    if (next == '(' && !atEnd()) {
        retag(callNameToken);
        openCall(std::move(name));
        return false;
    }
    const bool backtick = name[0] == '`';
    // Inside a map the "this" form and keyword tagging below are not reached, so "this" becomes a
    // plain symbol there.
    if (insideMap()) {
        pushTerm(e, backtick ? xvNode("VSym", xvSymbol(name.substr(1))) : literalWord(name));
        return false;
    }
    if (backtick) {
        pushTerm(e, xvNode("VSym", xvSymbol(name.substr(1))));
        return false;
    }
    if (name == "this") {
        retag(keywordToken);
        pushTerm(e, xvNode("This"));
        return false;
    }
    cvar word = literalWord(name);
    if (!word.isSymbol()) retag(keywordToken);
    pushTerm(e, std::move(word));
    return false;
}

// Builds the member name from ".name": ".size" becomes "cSize", and ".size(" opens a call of it.
// The name byte required after the dot ensures that name[0] exists.
void XVParser_::memberName() {
    token(nameToken, 1);
    if (atEnd() || !isNameByte(peek())) error("parse error");
    cstr name = dottedName(pos_);
    name[0] = char(detail::asciiIsLower(static_cast<unsigned char>(name[0])) ? name[0] - 'a' + 'A' : name[0]);
    name.insert(name.begin(), 'c');
    if (peek() == '(' && !atEnd()) {
        retag(callNameToken);
        openCall(std::move(name));
        return;
    }
    pushTerm(current(), xvSymbol(name));
}

} // namespace vx
