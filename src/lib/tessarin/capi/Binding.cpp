// Value binding: the check that every value crossing the C interface passes, and the copies that
// make a value stand on its own.
#include <string>

#include "capi/Handles.h"
#include "value/Translated.h"
#include "vx/cBinding.h"
#include "vx/cLimits.h"

namespace vx::capi {

namespace {

// Rebuilds the payload of a checked value so that nothing in it shares memory with the source; each
// copy keeps the source's whole tag word (type and the file and line bits).
cvar boundCopy(const cvar& source) {
    cvar copy;
    switch (source.t_) {
    case cvar::Vector: {
        cvar::vector_t elements;
        elements.reserve(source.v_->size());
        for (const cvar& element : *source.v_)
            elements.push_back(boundCopy(element));
        copy = cvar(std::move(elements));
        break;
    }
    case cvar::Function: {
        cvar::vector_t args;
        args.reserve(source.f_->args.size());
        for (const cvar& arg : source.f_->args)
            args.push_back(boundCopy(arg));
        // The node's hash is computed again from its name and argument count.
        copy = cvar(cvar::cfunc(cstr(source.f_->name), std::move(args)));
        break;
    }
    case cvar::Map: {
        cvar::map_t entries;
        entries.max_load_factor(1.0f);
        entries.reserve(source.m_->size());
        for (const auto& [key, value] : *source.m_)
            entries.emplace(key, boundCopy(value));
        copy = cvar(std::move(entries));
        break;
    }
    case cvar::Set: {
        cvar::set_t members;
        members.reserve(source.set_->size());
        for (const cvar& member : *source.set_)
            members.insert(boundCopy(member));
        copy = cvar(std::move(members));
        break;
    }
    case cvar::Buffer:
    case cvar::Packed: {
        // Exactly the bytes the source designates: the viewed ones of a view.
        const CBuffer& bytes = *source.buf_;
        CBuffer owned;
        if (bytes.size()) owned.write(bytes.data(), bytes.size());
        copy = source.t_ == cvar::Packed ? cvar::packed(std::move(owned)) : cvar(std::move(owned));
        break;
    }
    default: return source;
    }
    copy.h_ = source.h_;
    return copy;
}

} // namespace

void checkBindable(const cvar& value, uint32_t depth) {
    if (depth > cMaxBindingDepth)
        throw CError("binding value nesting exceeds " + std::to_string(cMaxBindingDepth));
    switch (value.t_) {
    case cvar::Reference:
    case cvar::Pointer:
    case cvar::Object: throw CError("pointer, object and reference values need an explicit binding");
    case cvar::Vector:
        for (const cvar& element : *value.v_)
            checkBindable(element, depth + 1);
        break;
    case cvar::Function:
        for (const cvar& arg : value.f_->args)
            checkBindable(arg, depth + 1);
        break;
    case cvar::Map:
        for (const auto& entry : *value.m_)
            checkBindable(entry.second, depth + 1);
        break;
    case cvar::Set:
        for (const cvar& member : *value.set_)
            checkBindable(member, depth + 1);
        break;
    default: break;
    }
}

CVarHandle* newValueHandle(cvar&& value) {
    return new CVarHandle(std::move(value));
}

cvar copyValue(const CVarHandle* handle, const char* message) {
    require(handle != nullptr, message);
    std::lock_guard lock(handle->mutex);
    return handle->value;
}

} // namespace vx::capi

namespace vx {

CVarHandle* cBindValue(const cvar& value) {
    return rk::translated([&] {
        capi::checkBindable(value);
        return capi::newValueHandle(capi::boundCopy(value));
    });
}

cvar cUnbindValue(const CVarHandle* handle) {
    return rk::translated([&] { return capi::copyValue(handle); });
}

} // namespace vx
