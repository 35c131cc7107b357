// Designators in braced initializer lists (`.name = value`, `.name {...}`) and the check of a list's
// elements: designated and positional elements do not mix, and no name is designated twice.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// A newline does not count, so the "=" or "{" has to stand on the same line as the name.
bool designatorBlank(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r';
}

bool designated(const cvar& element) noexcept {
    return element.isFunc("Designate", 2) || element.isFunc("DesignateInit", 2);
}

} // namespace

// Returns none, with the position unmoved, when the text is no designator, so the caller can still
// read it as something else. Once the tokens are taken, a problem is an error.
template <bool Gpu> cvar KXParser_::designatedInitializer() {
    // Looked at without moving: ".", a name, blanks, then "{" or an "=" that is no "==".
    if (pos_ >= size_ || at(pos_) != '.') return cvar::none();
    const uint64_t nameStart = pos_ + 1;
    if (!nameStartAt(nameStart)) return cvar::none();
    uint64_t q = identifierEnd(nameStart);
    if (q >= size_) return cvar::none();
    while (q < size_ && designatorBlank(at(q)))
        ++q;
    if (q >= size_) return cvar::none();
    const bool braced = at(q) == '{';
    // `.x = y` passes and `.x == y` does not. An "=" as the very last byte passes too, leaving the
    // absent value to the expression parser.
    if (!braced && !(at(q) == '=' && (q + 1 >= size_ || at(q + 1) != '='))) return cvar::none();

    // The value may span several lines, so the line of the designator is kept for the stamp.
    const uint64_t line = line_;
    token(operatorToken, 1);
    token(declaredNameToken, 0);
    cstr name = this->name<false>(false);
    while (designatorBlank(peek()))
        step();
    // When this is false the "{" is still unread, and the expression below parses it as the value.
    const bool assigned = accept('=');
    // The value is parsed on an empty stack. takeLastValue fails if states remain below the
    // finished expression, so the states of the enclosing list have to be set aside first.
    saveStates();
    cvar value = expr<Gpu>(false, false, false, false, false, false, false);
    restoreStates();
    // Something after the braces, as in `.a {1} + 2`, makes the value another node than
    // Initializer and is rejected here.
    if (!assigned && !value.isFunc("Initializer", 1))
        error("a direct member initializer requires a braced initializer list");
    cvar node(
        cvar::cfunc(assigned ? "Designate" : "DesignateInit", cvar::csym(std::move(name)), std::move(value)));
    stampNode(node, line);
    return node;
}
template cvar KXParser_::designatedInitializer<false>();
template cvar KXParser_::designatedInitializer<true>();

template <class Elements> void KXParser_::checkInitializer(const Elements& elements) const {
    const cvar::vector_t* list;
    if constexpr (std::is_same_v<Elements, cvar::cfunc>)
        list = &elements.args;
    else
        list = &elements;
    if (list->empty()) return;
    // The first element sets the mode for the whole list, so `{.a = 1, 2}` fails at its second
    // element.
    const bool mode = designated((*list)[0]);
    FlagSet keys;
    for (const cvar& element : *list) {
        const bool isDesignated = designated(element);
        if (isDesignated != mode) error("cannot mix designated and positional initializers");
        if (!isDesignated) continue;
        // Both node kinds keep the name as their first argument, so `.a = 1` and `.a {2}` count as
        // duplicates.
        const cvar& key = element.deref().f_->args[0];
        if (keys.find(key) != keys.end()) error("duplicate initializer designator");
        keys.insert(key);
    }
}
template void KXParser_::checkInitializer(const cvar::vector_t&) const;
template void KXParser_::checkInitializer(const cvar::cfunc&) const;

} // namespace vx
