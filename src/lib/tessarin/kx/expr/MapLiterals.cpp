// Map literals: the look-ahead that tells a map from other braces and named arguments from
// positional ones, and the steps of a map state (keys, the head, the closing brace).
#include "kx/KXParser_.h"

namespace vx {

bool KXParser_::isMap(bool namedArguments) const {
    // An "=" decides by the byte before it: it must touch the key. "==" is a comparison.
    const auto equalsDecides = [&](uint64_t p) {
        if (!namedArguments || at(p + 1) == '=') return false;
        return attachedAfter(at(p - 1));
    };
    bool letterSeen = false;
    uint64_t p = uint64_t(pos_) + 1;
    while (p < size_) {
        const unsigned char c = at(p);
        if (isSpace(c)) {
            ++p;
        } else if (isNameStart(c)) {
            letterSeen = true;
            while (p < size_ && isNameByte(at(p)))
                ++p;
        } else if (detail::asciiIsDigit(c)) {
            if (!letterSeen) return false;
            while (p < size_ && isNameByte(at(p)))
                ++p;
        } else if (c == '#') {
            return true;
        } else if (c == ':') {
            return !namedArguments && at(p + 1) != ':';
        } else if (c == '=') {
            return equalsDecides(p);
        } else if (c == '"') {
            ++p;
            for (;;) {
                if (p >= size_) return false;
                const unsigned char s = at(p);
                if (s == 0) error("unexpected EOF");
                if (s == '"') break;
                p += s == '\\' ? 2 : 1;
            }
            ++p;
            while (p < size_ && isSpace(at(p)))
                ++p;
            if (p >= size_) return false;
            if (!namedArguments) return at(p) == ':';
            return at(p) == '=' && equalsDecides(p);
        } else {
            return false;
        }
    }
    return false;
}

cstr KXParser_::mapKey(unsigned long start) {
    for (;;) {
        if (atEnd() || peek() == 0) error("unexpected EOF in map key");
        const unsigned char c = peek();
        if (isSpace(c) || c == '"' || c == '\'' || c == ',' || c == ':' || c == '}') break;
        if (c == '=' && at(pos_ + 1) != ':') break;
        // A bare KVON key is text as much as a quoted one, held to the same UTF-8 rule, so that
        // whatever is read survives being written (quoted) and read again.
        extendToken(kvonMode && c >= 0x80 ? kvonUtf8Length() : 1);
    }
    return text(start, pos_);
}

void KXParser_::afterMapKey(Map* map, State*& state) {
    skip();
    const unsigned char c = peek();
    if (!atEnd() && (c == ':' || c == '=')) {
        step();
        state = push<1>();
        return;
    }
    if (!map->entries.empty()) error("parse error");
    map->entries.insert_or_assign(cstr("#"), cvar(std::move(map->key)));
    if (!atEnd() && c == ',') step();
}

void KXParser_::mapHead(State*& state) {
    Map* map = static_cast<Map*>(state);
    if (!map->entries.empty()) error("parse error");
    map->key.assign(1, '#');
    state = push<1>();
}

void KXParser_::closeMap_(Map* map) {
    step();
    cvar value(std::move(map->entries));
    map->entries.clear();
    pop();
    pushIntoEnclosing_(std::move(value));
}

bool KXParser_::mapByte_(Map* map, unsigned char c) {
    State* state = map;
    switch (c) {
    case '"':
    case '\'':
        if (kvonMode) {
            map->key = kvonString(char(c));
        } else {
            token(stringToken, 1);
            map->key = c == '"' ? quotedText(nullptr) : singleQuotedText();
        }
        afterMapKey(map, state);
        return false;
    case '[':
    case '(':
    case '!':
    case '{':
    case '-': mapHead(state); return false;
    case ':':
        if (!map->entries.empty()) error("parse error");
        step();
        map->key.assign(1, '#');
        push<1>();
        return false;
    case ' ':
    case '\t':
    case '\r': step(); return false;
    case '\n':
        ++line_;
        step();
        return false;
    case '/':
        if (at(pos_ + 1) != '/' && at(pos_ + 1) != '*') error("parse error");
        skip();
        return false;
    case '}': closeMap_(map); return false;
    default: break;
    }
    if (detail::asciiIsDigit(c)) {
        mapHead(state);
        return false;
    }
    if (isNameStart(c) || c == '#' || (c == 0x80 && !kvonMode)) {
        const uint64_t start = pos_;
        token(stringToken, 1);
        cstr key = mapKey(start);
        if (map->entries.empty()) {
            uint64_t p = pos_;
            while (p < size_ && isSpace(at(p)))
                ++p;
            const unsigned char d = at(p);
            if (!(p >= size_ || d == 0 || d == ',' || d == ':' || d == '=' || d == '}')) {
                // The word starts the head expression: it is read again as an expression.
                tokens_.pop_back();
                pos_ = uint32_t(start);
                map->key.assign(1, '#');
                push<1>();
                return false;
            }
        }
        map->key = std::move(key);
        afterMapKey(map, state);
        return false;
    }
    noHandler_();
}

} // namespace vx
