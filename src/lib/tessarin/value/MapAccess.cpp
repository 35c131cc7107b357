// Map access by key, membership, erasing by key and the two deep merges of map values.
#include <stdexcept>

#include "vx/cvar.h"

namespace vx {

namespace {

// The entry under `key`, failing as the standard map lookup does, with the same text everywhere.
cvar& entryAt(cvar::map_t& map, const cstr& key) {
    auto it = map.find(key);
    if (it == map.end()) throw std::out_of_range("unordered_map::at: key not found");
    return it->second;
}

cvar& lookup(const cvar& start, const cstr& key) {
    try {
        const cvar& v = start.deref();
        if (v.t_ == cvar::Map) return entryAt(*v.m_, key);
        if (v.t_ == cvar::Object) return v.objectRef_(cvar::cfunc("at", key));
        throw CError("var contains a non-map");
    } catch (...) {
        translateCurrentException();
    }
}

bool isTagged(const cvar::map_t& map) {
    return map.find(cstr("#")) != map.end();
}

// The entries of the map `b`, which `other` reaches: taken from `other` when it is a private copy
// held by the merge, copied when `other` is a reference to a map that lives elsewhere. Merges read
// only such private maps, so a merge of a map with one of its own parts never walks a map it is
// changing.
cvar::map_t takeEntries(cvar& other, const cvar& b) {
    if (&b == &other) return std::move(*other.m_);
    return cvar::map_t(*b.m_);
}

// Inner merge of a private copy `other` into `self`.
void mergeInner(cvar& self, cvar&& other) {
    cvar& a = self.deref();
    const cvar& b = other.deref();
    if (a.t_ != cvar::Map || b.t_ != cvar::Map || &a == &b) return;
    if (isTagged(*a.m_) || isTagged(*b.m_)) return;
    for (auto& [key, value] : takeEntries(other, b)) {
        auto it = a.m_->find(key);
        if (it != a.m_->end())
            mergeInner(it->second, std::move(value));
        else
            a.m_->emplace(key, std::move(value));
    }
}

// Outer merge of a private copy `other` into `self`. Where `self` is replaced, a reference is
// overwritten itself, not its target.
void mergeOuter(cvar& self, cvar&& other) {
    cvar& a = self.deref();
    const cvar& b = other.deref();
    if (&a == &b) return;
    if (a.t_ == cvar::Map) {
        if (b.t_ == cvar::Map) {
            if (isTagged(*a.m_) || isTagged(*b.m_)) {
                *a.m_ = takeEntries(other, b);
                return;
            }
            for (auto& [key, value] : takeEntries(other, b))
                mergeOuter((*a.m_)[key], std::move(value));
            return;
        }
        // A plain map survives a non-map; a tagged record is replaced.
        if (!isTagged(*a.m_)) return;
    }
    self = std::move(other);
}

} // namespace

cvar& cvar::lookup_(const cstr& key) const {
    return lookup(*this, key);
}

bool cvar::has(const char* key) const {
    try {
        const cvar& v = deref();
        switch (v.t_) {
        case Vector: {
            const cvar text(key);
            for (const cvar& element : *v.v_)
                if (element == text) return true;
            return false;
        }
        case Map: return v.m_->find(cstr(key)) != v.m_->end();
        case Set: return v.set_->find(cvar(key)) != v.set_->end();
        case Object: return bool(v.call(cfunc("has", key)));
        default: return false;
        }
    } catch (...) {
        translateCurrentException();
    }
}

cvar::map_t& cvar::ensureMap() {
    try {
        cvar& v = deref();
        if (v.t_ == Null) v = map_t();
        if (v.t_ != Map) throw CError("var contains a non-map");
        return *v.m_;
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::erase(const cstr& key) {
    try {
        cvar& v = deref();
        switch (v.t_) {
        case Map: v.m_->erase(key); break;
        case Set: v.set_->erase(cvar(key)); break;
        case Object: v.call(cfunc("erase", key)); break;
        default: break;
        }
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::innerMerge(const cvar& other) {
    try {
        const cvar& a = deref();
        const cvar& b = other.deref();
        // Only plain maps are merged into; copy the other side only when there is work to do.
        if (a.t_ != Map || b.t_ != Map || &a == &b || isTagged(*a.m_) || isTagged(*b.m_)) return;
        mergeInner(*this, cvar(other));
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::outerMerge(const cvar& other) {
    try {
        const cvar& a = deref();
        const cvar& b = other.deref();
        if (&a == &b) return;
        if (a.t_ == Map && b.t_ != Map && !isTagged(*a.m_)) return;
        mergeOuter(*this, cvar(other));
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
