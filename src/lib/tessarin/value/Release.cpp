// Releasing container payloads: by native recursion down to a fixed depth, from a work list below
// it, so that a value of any depth is released in bounded stack.
#include "vx/cLimits.h"
#include "vx/cvar.h"

namespace vx {

namespace {

// True for a container holding at least one element: releasing it releases further values.
bool holdsValues(const cvar& v) noexcept {
    switch (v.t_) {
    case cvar::Vector: return v.v_ && !v.v_->empty();
    case cvar::Function: return v.f_ && !v.f_->args.empty();
    case cvar::Map: return v.m_ && !v.m_->empty();
    case cvar::Set: return v.set_ && !v.set_->empty();
    default: return false;
    }
}

// Releases the elements from the last to the first; each one that holds values goes to `take`
// first, which leaves it null.
template <class Take> void releaseElements(cvar::vector_t& elements, Take& take) noexcept {
    while (!elements.empty()) {
        cvar& e = elements.back();
        if (holdsValues(e)) take(e);
        elements.pop_back();
    }
}

// Frees the container payload of v (a vector, node, map or set); the elements that hold values go
// to `take` before their container is freed. The header of v is left as it is.
template <class Take> void releasePayload(cvar& v, Take& take) noexcept {
    switch (v.t_) {
    case cvar::Vector:
        if (!v.v_) return;
        releaseElements(*v.v_, take);
        cvar::dropBox_(v.v_);
        return;
    case cvar::Function:
        if (!v.f_) return;
        releaseElements(v.f_->args, take);
        cvar::dropBox_(v.f_);
        return;
    case cvar::Map:
        if (!v.m_) return;
        for (auto& entry : *v.m_)
            if (holdsValues(entry.second)) take(entry.second);
        cvar::dropBox_(v.m_);
        return;
    case cvar::Set:
        if (!v.set_) return;
        // Members are constant in place: those that hold values are taken out of the set first.
        for (auto it = v.set_->begin(); it != v.set_->end();) {
            if (!holdsValues(*it)) {
                ++it;
                continue;
            }
            auto member = v.set_->extract(it++);
            take(member.value());
        }
        cvar::dropBox_(v.set_);
        return;
    default: return;
    }
}

} // namespace

void cvar::releaseContainer_(uint32_t depth) noexcept {
    if (depth < cMaxReleaseDepth) {
        auto descend = [depth](cvar& e) noexcept {
            e.releaseContainer_(depth + 1);
            e.h_ = Null;
        };
        releasePayload(*this, descend);
        return;
    }
    // Below the depth limit the values still to release wait on a list, so that each one is
    // released with flat elements only.
    CVector<cvar> pending;
    auto defer = [&pending](cvar& e) noexcept {
        try {
            pending.push_back(std::move(e));
        } catch (...) {
            // Without memory for the list the value is left unreleased: a leak, never a deep
            // recursion.
            e.h_ = Null;
        }
    };
    releasePayload(*this, defer);
    while (!pending.empty()) {
        cvar v = std::move(pending.back());
        pending.pop_back();
        releasePayload(v, defer);
        v.h_ = Null;
    }
}

} // namespace vx
