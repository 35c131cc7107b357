// Shared by the operator and reduction tests: item builders, the text of items, and access to the line
// counter and source name of a parser that no text has been given to.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "kx/KXParser_.h"

namespace vx {

struct KXOperatorsTestAccess {
    static void setLine(KXParser_& parser, uint64_t line) { parser.line_ = line; }
    static void setName(KXParser_& parser, const cstr& name) { parser.name_ = name; }
};

namespace optest {

inline cvar sym(const char* name) {
    return cvar(cvar::csym(cstr(name)));
}

// A descriptor item; the arity byte is the one the parser put there, not the table's.
inline cvar op(uint16_t code, uint32_t line = 0, uint8_t arity = OperatorDescriptor::Binary) {
    return OperatorDescriptor{cvar::None, arity, code, line}.value();
}

template <class... A> cvar fn(const char* head, A&&... args) {
    return cvar(cvar::cfunc(head, cvar(std::forward<A>(args))...));
}

inline cvar::vector_t items(std::initializer_list<cvar> list) {
    return cvar::vector_t(list);
}

// The text of every item, separated by blanks.
inline std::string text(const cvar::vector_t& v) {
    std::string out;
    for (const cvar& e : v) {
        if (!out.empty()) out += ' ';
        out += std::string(e.toString());
    }
    return out;
}

} // namespace optest
} // namespace vx
