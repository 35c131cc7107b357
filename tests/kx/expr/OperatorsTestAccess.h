// Shared by the operator and reduction tests: item builders, a tree check, and access to the line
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

// Whether every node of the tree carries the hash of its head and argument count.
inline bool hashesValid(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isVector()) {
        for (const cvar& e : v.asVector())
            if (!hashesValid(e)) return false;
    } else if (v.isFunction()) {
        const cvar::cfunc& f = v.asFunction();
        if (f.hash != cvar::cfunc::hashOf_(f.name.data(), f.name.size(), f.args.size())) return false;
        for (const cvar& e : f.args)
            if (!hashesValid(e)) return false;
    }
    return true;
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
