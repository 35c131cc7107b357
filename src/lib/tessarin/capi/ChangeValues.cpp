// The C calls that change values in place. A value that comes from another handle is copied under
// that handle's lock before the target is locked, so one handle may be both.
#include <algorithm>
#include <stdexcept>

#include "capi/Handles.h"

using namespace vx;
using namespace vx::capi;

namespace {

// Runs `change` on the target's value under its lock.
template <class Change> void changeLocked(CVarHandle* target, Change&& change) {
    require(target != nullptr, check::nullValue);
    std::lock_guard lock(target->mutex);
    change(target->value);
}

bool holdsElements(const cvar& v) {
    return v.t_ == cvar::Vector || v.t_ == cvar::Function;
}

cvar::map_t& mapOf(cvar& v) {
    require(v.t_ == cvar::Map, "expected Map");
    return *v.m_;
}

} // namespace

extern "C" {

cError* cVarAssign(CVarHandle* target, const CVarHandle* source) {
    return guarded([&] {
        cvar copy = copyValue(source);
        changeLocked(target, [&](cvar& v) { v = std::move(copy); });
    });
}

cError* cVarSetTag(CVarHandle* value, uint64_t tag) {
    return guarded([&] {
        changeLocked(value, [&](cvar& v) {
            require(uint8_t(tag) == v.t_, "cannot change a value's type via its tag");
            v.h_ = tag;
        });
    });
}

cError* cVarSetIndex(CVarHandle* target, size_t index, const CVarHandle* value) {
    return guarded([&] {
        cvar copy = copyValue(value);
        changeLocked(target, [&](cvar& v) {
            require(holdsElements(v), "expected Vector or Function");
            cvar::vector_t& elements = v.asVector();
            if (index >= elements.size()) throw std::out_of_range("vector");
            // Name and count stay, so a node keeps its hash.
            elements[index] = std::move(copy);
        });
    });
}

cError* cVarAppend(CVarHandle* target, const CVarHandle* value) {
    return guarded([&] {
        const cvar copy = copyValue(value);
        changeLocked(target, [&](cvar& v) {
            require(v.t_ == cvar::Vector || v.t_ == cvar::Set || v.t_ == cvar::Function,
                    "expected Vector, Set or Function");
            v.push(copy);
            if (v.t_ == cvar::Function) v.asFunction().rehash();
        });
    });
}

cError* cVarSetKey(CVarHandle* target, const char* key, size_t keyLength, const CVarHandle* value) {
    return guarded([&] {
        cvar copy = copyValue(value);
        cstr name = textOf(key, keyLength, check::nullText);
        changeLocked(target, [&](cvar& v) { mapOf(v).insert_or_assign(std::move(name), std::move(copy)); });
    });
}

cError* cVarRemoveKey(CVarHandle* target, const char* key, size_t keyLength) {
    return guarded([&] {
        changeLocked(target, [&](cvar& v) {
            cvar::map_t& entries = mapOf(v);
            entries.erase(textOf(key, keyLength, check::nullText));
        });
    });
}

cError* cVarEraseRange(CVarHandle* target, size_t position, size_t count) {
    return guarded([&] {
        changeLocked(target, [&](cvar& v) {
            constexpr const char* outOfBounds = "range position is out of bounds";
            if (v.t_ == cvar::String) {
                require(position <= v.s_->size(), outOfBounds);
                v.s_->erase(position, std::min(count, v.s_->size() - position));
                return;
            }
            require(holdsElements(v), "range erasure requires String, Vector or Function");
            cvar::vector_t& elements = v.asVector();
            require(position <= elements.size(), outOfBounds);
            const size_t n = std::min(count, elements.size() - position);
            elements.erase(elements.begin() + position, elements.begin() + position + n);
            if (v.t_ == cvar::Function) v.asFunction().rehash();
        });
    });
}

} // extern "C"
