// Test support: builders of map and set values from brace lists.
#pragma once

#include <initializer_list>
#include <utility>

#include "vx/cvar.h"

namespace vx::test {

inline cvar mapOf(std::initializer_list<std::pair<const char*, cvar>> entries) {
    cvar::map_t m;
    for (const auto& [key, value] : entries)
        m.emplace(cstr(key), value);
    return cvar(std::move(m));
}

inline cvar setOf(std::initializer_list<cvar> members) {
    cvar::set_t s;
    for (const cvar& m : members)
        s.insert(m);
    return cvar(std::move(s));
}

} // namespace vx::test
