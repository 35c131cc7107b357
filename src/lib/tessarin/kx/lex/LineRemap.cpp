// Lines of trees read by nested parses, mapped to the lines of the outer text.
#include "kx/KXParser_.h"

namespace vx {

// The walk keeps the values still to visit on a list, so that a tree of any depth is remapped in
// bounded stack; only members of sets, which are taken out and put back, are remapped by a call.
void KXParser_::remapLines_(cvar& value, const CVector<uint32_t>& lines) const {
    CVector<cvar*> pending{&value};
    while (!pending.empty()) {
        cvar& node = pending.back()->deref();
        pending.pop_back();
        const uint32_t k = node.line_;
        if (k != 0 && k <= lines.size() && !lineComments) {
            node.line_ = lines[k - 1];
            node.fileId_ = fileId;
        }
        switch (node.tag()) {
        case cvar::Vector:
            if (node.v_)
                for (auto it = node.v_->rbegin(); it != node.v_->rend(); ++it)
                    pending.push_back(&*it);
            break;
        case cvar::Function:
            if (node.f_)
                for (auto it = node.f_->args.rbegin(); it != node.f_->args.rend(); ++it)
                    pending.push_back(&*it);
            break;
        case cvar::Map:
            if (node.m_)
                for (auto& entry : *node.m_)
                    pending.push_back(&entry.second);
            break;
        case cvar::Set:
            if (node.set_) {
                // Members cannot change in place: each is taken out, remapped and inserted anew.
                cvar::set_t rebuilt;
                while (!node.set_->empty()) {
                    auto member = node.set_->extract(node.set_->begin());
                    remapLines_(member.value(), lines);
                    rebuilt.insert(std::move(member));
                }
                *node.set_ = std::move(rebuilt);
            }
            break;
        default: break;
        }
    }
}

} // namespace vx
