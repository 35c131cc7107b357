// Lines of trees read by nested parsers, mapped to the lines of the outer text.
#include "kx/KXParser_.h"

namespace vx {

void KXParser_::remapLines_(cvar& value, const CVector<uint32_t>& lines) const {
    cvar& node = value.deref();
    const uint32_t k = node.line_;
    if (k != 0 && k <= lines.size() && !lineComments) {
        node.line_ = lines[k - 1];
        node.fileId_ = fileId;
    }
    switch (node.tag()) {
    case cvar::Vector:
        if (node.v_)
            for (cvar& element : *node.v_)
                remapLines_(element, lines);
        break;
    case cvar::Function:
        if (node.f_)
            for (cvar& argument : node.f_->args)
                remapLines_(argument, lines);
        break;
    case cvar::Map:
        if (node.m_)
            for (auto& entry : *node.m_)
                remapLines_(entry.second, lines);
        break;
    case cvar::Set:
        if (node.set_) {
            // Members cannot change in place: each is copied, remapped and inserted anew.
            cvar::set_t rebuilt;
            for (const cvar& member : *node.set_) {
                cvar copy(member);
                remapLines_(copy, lines);
                rebuilt.insert(std::move(copy));
            }
            *node.set_ = std::move(rebuilt);
        }
        break;
    default: break;
    }
}

} // namespace vx
