// Copying vectors and nodes: the elements that are vectors or nodes themselves are copied from a
// list, so that a tree of any depth is copied in bounded stack.
#include "vx/cvar.h"

namespace vx {

namespace {

// Copies still to fill: each stands as a null element in its new container until its turn.
using PendingCopies = CVector<std::pair<const cvar*, cvar*>>;

bool isTree(const cvar& v) noexcept {
    return (v.t_ == cvar::Vector && v.v_) || (v.t_ == cvar::Function && v.f_);
}

// Gives `to` (with the header of `from` and a null payload) a copy of the container of `from`; the
// elements that are trees are left null and queued.
void copyLevel(const cvar& from, cvar& to, PendingCopies& pending) {
    const cvar::vector_t& source = from.t_ == cvar::Vector ? *from.v_ : from.f_->args;
    cvar::vector_t elements;
    elements.reserve(source.size());
    for (const cvar& e : source) {
        if (isTree(e)) {
            elements.emplace_back();
            pending.emplace_back(&e, &elements.back());
        } else {
            elements.push_back(e);
        }
    }
    // The elements keep their places: the new container takes over their storage.
    if (from.t_ == cvar::Vector) {
        to.v_ = cvar::makeBox_<cvar::vector_t>(std::move(elements));
    } else {
        to.f_ = cvar::makeBox_<cvar::cfunc>(from.f_->name, std::move(elements));
        to.f_->hash = from.f_->hash;
    }
}

} // namespace

void cvar::copyTree_(const cvar& other) {
    if (!isTree(other)) return;
    PendingCopies pending;
    // Built apart, so that a failure releases what was copied so far.
    cvar top;
    top.h_ = other.h_;
    copyLevel(other, top, pending);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        cvar made;
        made.h_ = from->h_;
        copyLevel(*from, made, pending);
        *to = std::move(made);
    }
    i_ = top.i_;
    top.h_ = Null;
}

} // namespace vx
