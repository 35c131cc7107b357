// Container literals: vectors, sets, records, index brackets and map literals with their keys.
#include "xv/XVParser_.h"

namespace vx {

namespace {

bool symbolic(const cvar& v) noexcept {
    return v.isSymbol() || v.isFunction();
}

} // namespace

cvar XVParser_::deep(cvar&& container) {
    const cvar& c = container.deref();
    bool wrap = false;
    if (c.isVector()) {
        for (const cvar& e : c.asVector())
            wrap = wrap || symbolic(e);
    } else if (c.isMap()) {
        for (const auto& entry : c.asMap())
            wrap = wrap || symbolic(entry.second);
    } else if (c.isSet()) {
        for (const cvar& m : c.asSet())
            wrap = wrap || symbolic(m);
    }
    return wrap ? xvNode("Deep", std::move(container)) : std::move(container);
}

// At ']' with an expression state on top.
void XVParser_::closeBracket() {
    ExprState* e = current();
    State* below = stack_[stack_.size() - 2];
    const bool empty = e->terms.empty();
    if (below->kind == VectorKind) {
        VectorState* vector = static_cast<VectorState*>(below);
        if (empty && !vector->values.empty()) error("parse error");
        if (empty)
            pop();
        else
            vector->values.push_back(reduceAndPop());
        cvar value(std::move(vector->values));
        pop();
        ++pos_;
        pushTerm(current(), deep(std::move(value)));
        return;
    }
    if (below->kind == IndexKind) {
        if (empty) error("parse error");
        cvar index = reduceAndPop();
        IndexState* state = static_cast<IndexState*>(stack_.back());
        cvar target = std::move(state->target);
        pop();
        ++pos_;
        pushTerm(current(), xvNode("Idx", std::move(target), std::move(index)));
        return;
    }
    error("parse error");
}

// At '}' with an expression state on top.
void XVParser_::closeBrace() {
    ExprState* e = current();
    State* below = stack_[stack_.size() - 2];
    const bool empty = e->terms.empty();
    switch (below->kind) {
    case SetKind: {
        SetState* set = static_cast<SetState*>(below);
        if (empty)
            pop();
        else
            set->members.insert(reduceAndPop());
        cvar value(std::move(set->members));
        pop();
        ++pos_;
        pushTerm(current(), deep(std::move(value)));
        return;
    }
    case RecordKind: {
        RecordState* record = static_cast<RecordState*>(below);
        if (empty && !record->elements.empty()) error("parse error");
        if (empty)
            pop();
        else
            record->elements.push_back(reduceAndPop());
        cvar node(cvar::cfunc(record->name, std::move(record->elements)));
        pop();
        ++pos_;
        pushTerm(current(), xvNode("VFunc", std::move(node)));
        return;
    }
    case MapKind: {
        if (empty) error("parse error");
        MapState* map = static_cast<MapState*>(below);
        cvar value = reduceAndPop();
        map->entries[map->key] = std::move(value);
        closeMap();
        return;
    }
    default: error("parse error");
    }
}

// At '}' with the map state on top.
void XVParser_::closeMap() {
    MapState* map = static_cast<MapState*>(stack_.back());
    cvar value(std::move(map->entries));
    pop();
    ++pos_;
    if (stack_.empty()) error("parse error");
    pushTerm(stack_.back(), deep(std::move(value)));
}

void XVParser_::mapStep(MapState* map) {
    if (atEnd()) error("unexpected EOF");
    const unsigned char c = peek();
    switch (c) {
    case ' ':
    case '\t':
    case '\r': ++pos_; return;
    case '\n':
        ++pos_;
        ++line_;
        return;
    case '"':
    case '\'':
        token(stringToken, 1);
        map->key = quotedText(char(c), nullptr);
        afterMapKey(map);
        return;
    case ':':
        if (!map->entries.empty()) error("parse error");
        ++pos_;
        // The tag key is assigned as one character: GCC 12 takes assigning the literal "#" for a copy
        // of over 2^63 bytes (-Wstringop-overflow), here and below.
        map->key.assign(1, '#');
        push<ExprKind>();
        return;
    case '(':
    case '[':
    case '!':
    case '-':
    case '{': startHashEntry(map); return;
    case '/':
        if (at(pos_ + 1) == '/')
            lineComment(2);
        else if (at(pos_ + 1) == '*')
            blockComment();
        else
            error("parse error");
        return;
    case '}': closeMap(); return;
    case ')': closeNamedCall(); return;
    default: break;
    }
    if (detail::asciiIsDigit(c)) {
        startHashEntry(map);
        return;
    }
    if (c != '#' && !isNameStart(c)) error("parse error");
    const uint64_t start = pos_;
    token(stringToken, 0);
    cstr key = mapKey(start);
    if (map->entries.empty()) {
        uint64_t p = pos_;
        while (p < size_ && (isBlank(at(p)) || at(p) == '\n'))
            ++p;
        const unsigned char after = at(p);
        if (p < size_ && after != 0 && after != ',' && after != ':' && after != '=' && after != '}') {
            map->key.assign(1, '#');
            push<ExprKind>();
            pos_ = uint32_t(start);
            return;
        }
    }
    map->key = std::move(key);
    afterMapKey(map);
}

void XVParser_::afterMapKey(MapState* map) {
    skip(nullptr);
    const unsigned char c = peek();
    if (!atEnd() && (c == ':' || c == '=')) {
        ++pos_;
        push<ExprKind>();
        return;
    }
    if (!map->entries.empty()) error("parse error");
    map->entries["#"] = cvar(map->key);
    if (!atEnd() && c == ',') ++pos_;
}

void XVParser_::startHashEntry(MapState* map) {
    if (!map->entries.empty()) error("parse error");
    map->key.assign(1, '#');
    push<ExprKind>();
}

} // namespace vx
