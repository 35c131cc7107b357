// Method dispatch of the script object classes: a method is the 128-bit hash of its name seeded
// with its argument count, looked up by binary search over the class's sorted keys.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "vx/cvar.h"

namespace vx::rk {

// The key a call is dispatched by, computed afresh from the node's name and argument count.
inline cuint128 methodKey(const cvar::cfunc& node) noexcept {
    return cMurmurHash3(node.name.data(), node.name.size(), cFuncSeed(node.args.size()));
}

template <class Self> class MethodTable {
public:
    using Method = cvar (Self::*)(const cvar::vector_t& args);
    struct Entry {
        const char* name;
        uint64_t arity;
        Method method;
    };

    // Names only make the keys; they are not kept.
    MethodTable(std::initializer_list<Entry> entries) {
        keyed_.reserve(entries.size());
        for (const Entry& e : entries)
            keyed_.push_back({cMurmurHash3(e.name, std::strlen(e.name), cFuncSeed(e.arity)), e.method});
        std::sort(keyed_.begin(), keyed_.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    }

    // The method the node names with its argument count, or null.
    Method find(const cvar::cfunc& node) const noexcept {
        const cuint128 key = methodKey(node);
        const auto at = std::lower_bound(keyed_.begin(), keyed_.end(), key,
                                         [](const Keyed& k, const cuint128& x) { return k.key < x; });
        return at != keyed_.end() && at->key == key ? at->method : nullptr;
    }

    // Runs the method the node names, or hands the node to callUnknown.
    cvar call(Self& self, const cvar::cfunc& node) const {
        if (const Method method = find(node)) return (self.*method)(node.args);
        return self.callUnknown(node);
    }

private:
    struct Keyed {
        cuint128 key;
        Method method;
    };
    std::vector<Keyed> keyed_;
};

// The creators' argument rule.
inline void requireArgumentCount(const cvar::vector_t& args, size_t low, size_t high) {
    if (args.size() < low || args.size() > high) throw CError("invalid arguments");
}

} // namespace vx::rk
