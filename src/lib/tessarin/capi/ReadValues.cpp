// The C calls that read values: tags, scalars, sizes, bytes, elements and entries, KVON text and the
// byte encoding. Each copies what it returns under the handle's lock and makes new handles after it.
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "capi/Handles.h"
#include "vx/KVONWriter.h"

using namespace vx;
using namespace vx::capi;

namespace {

// Runs `read` on the handle's value under its lock, after the reading calls' common check.
template <class R, class Read> cError* readInto(const CVarHandle* value, R* result, Read&& read) {
    // `read` writes straight into the caller's result while the lock is held. A reader that can
    // refuse does so before it writes, which leaves the result as it was on failure.
    return guarded([&] {
        require(value != nullptr && result != nullptr, check::nullValueOrOutput);
        std::lock_guard lock(value->mutex);
        read(value->value, *result);
    });
}

// A new handle for what `read` copies out of the handle's value under its lock.
template <class Read> cError* readHandle(const CVarHandle* value, CVarHandle** out, Read&& read) {
    // The output is cleared before the value is checked, so each failure past that point leaves it
    // null. `read` must return a copy that does not point into the value, because the lock is gone
    // when the new handle is made.
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        require(value != nullptr, check::nullValue);
        cvar copy;
        {
            std::lock_guard lock(value->mutex);
            copy = read(value->value);
        }
        *out = newValueHandle(std::move(copy));
    });
}

// A scalar of exactly one kind, no conversion.
template <uint8_t Tag, class T, class R>
cError* readScalar(const CVarHandle* value, R* result, const char* refusal) {
    // The tag decides which field may be read, so it is tested first. The Integer 3 read as a
    // Float is refused and does not give 3.0.
    return readInto(value, result, [&](const cvar& v, R& answer) {
        require(v.t_ == Tag, refusal);
        if constexpr (Tag == cvar::Bool)
            answer = v.b_ ? 1 : 0;
        else if constexpr (Tag == cvar::Integer)
            answer = v.i_;
        else
            answer = v.d_;
    });
}

// The elements of a vector or the arguments of a function node; null for other kinds.
const cvar::vector_t* elementsOf(const cvar& v) {
    // The pointer leads into the value itself, so it may be used only while the handle's lock is
    // held.
    if (v.t_ == cvar::Vector) return v.v_;
    if (v.t_ == cvar::Function) return &v.f_->args;
    return nullptr;
}

// Gives a reference into the value, to be used only under the handle's lock.
const cvar::map_t& mapOf(const cvar& v) {
    require(v.t_ == cvar::Map, "expected Map");
    return *v.m_;
}

} // namespace

extern "C" {

cError* cVarGetTag(const CVarHandle* value, cVarTag* result) {
    return readInto(value, result, [](const cvar& v, cVarTag& tag) {
        tag.type = uint8_t(v.h_);
        tag.flags = uint8_t(v.h_ >> 8);
        tag.file = uint16_t(v.h_ >> 16);
        tag.line = uint32_t(v.h_ >> 32);
    });
}

cError* cVarGetInteger(const CVarHandle* value, int64_t* result) {
    return readScalar<cvar::Integer, int64_t>(value, result, "expected Integer");
}

cError* cVarGetFloat(const CVarHandle* value, double* result) {
    return readScalar<cvar::Float, double>(value, result, "expected Float");
}

cError* cVarGetBool(const CVarHandle* value, int* result) {
    return readScalar<cvar::Bool, int>(value, result, "expected Bool");
}

// For a function node this counts the arguments, while cVarGetBytes gives its name. A scalar is
// refused, and so is a Symbol, although cVarGetBytes can read one.
cError* cVarSize(const CVarHandle* value, size_t* result) {
    return readInto(value, result, [](const cvar& v, size_t& size) {
        switch (v.t_) {
        case cvar::String: size = v.s_->size(); return;
        case cvar::Vector: size = v.v_->size(); return;
        case cvar::Function: size = v.f_->args.size(); return;
        case cvar::Map: size = v.m_->size(); return;
        case cvar::Set: size = v.set_->size(); return;
        case cvar::Buffer: size = v.buf_->size(); return;
        default: throw CError("value has no size");
        }
    });
}

// The result is a Buffer whatever kind was read. `bytes` points into the value, so the copy has to
// be finished here, where readHandle still holds the lock.
cError* cVarGetBytes(const CVarHandle* value, CVarHandle** out) {
    return readHandle(value, out, [](const cvar& v) {
        const void* bytes = nullptr;
        size_t length = 0;
        switch (v.t_) {
        case cvar::String: bytes = v.s_->data(), length = v.s_->size(); break;
        case cvar::Symbol: bytes = v.sym_->name.data(), length = v.sym_->name.size(); break;
        case cvar::Function: bytes = v.f_->name.data(), length = v.f_->name.size(); break;
        case cvar::Buffer: bytes = v.buf_->data(), length = v.buf_->size(); break;
        default: throw CError("expected text or Buffer");
        }
        CBuffer copy;
        // Empty text or an empty buffer skips the write and gives an empty Buffer.
        if (length) copy.write(bytes, length);
        copy.seek(0);
        return cvar(std::move(copy));
    });
}

// Nothing tells the caller how many bytes were copied; that number comes from cVarSize. The size
// is compared again here, under the same lock as the copy, since the value may have changed
// between the two calls.
cError* cVarCopyBytes(const CVarHandle* value, void* destination, size_t capacity) {
    return guarded([&] {
        require(value != nullptr, check::nullValue);
        std::lock_guard lock(value->mutex);
        const cvar& v = value->value;
        require(v.t_ == cvar::Buffer, "expected Buffer");
        const uint64_t length = v.buf_->size();
        // All or nothing: 12 bytes offered a capacity of 10 fail with the destination untouched. A
        // null destination passes only for an empty buffer.
        require(length <= capacity && (destination != nullptr || length == 0), "output buffer too small");
        // The length test keeps a null destination away from memcpy, which does not allow one even
        // for zero bytes.
        if (length) std::memcpy(destination, v.buf_->data(), length);
    });
}

cError* cVarGetIndex(const CVarHandle* value, size_t index, CVarHandle** out) {
    return readHandle(value, out, [&](const cvar& v) {
        const cvar::vector_t* elements = elementsOf(v);
        require(elements != nullptr, "expected Vector or Function");
        // Needed because the subscript below makes no check of its own. With three elements, index
        // 2 is the last and 3 fails; a -1 passed by the host turns into a huge unsigned number and
        // fails too.
        if (index >= elements->size()) throw std::out_of_range("vector");
        return (*elements)[index];
    });
}

cError* cVarGetKey(const CVarHandle* value, const char* key, size_t keyLength, CVarHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        require(value != nullptr, check::nullValue);
        // The key is built before the lock is taken, so the lock covers only the lookup and the
        // copy.
        const cstr name = textOf(key, keyLength, check::nullText);
        cvar copy;
        {
            std::lock_guard lock(value->mutex);
            const cvar::map_t& entries = mapOf(value->value);
            auto found = entries.find(name);
            // The same text on every platform, as the value model's own lookups give.
            if (found == entries.end()) throw std::out_of_range("unordered_map::at: key not found");
            // `found` points into the map, so the entry is copied before the lock goes.
            copy = found->second;
        }
        *out = newValueHandle(std::move(copy));
    });
}

// An absent key is an answer, 0, where cVarGetKey would fail. A value that is no Map is an error
// in both.
cError* cVarHasKey(const CVarHandle* value, const char* key, size_t keyLength, int* result) {
    return guarded([&] {
        require(value != nullptr && result != nullptr, check::nullValueOrOutput);
        const cstr name = textOf(key, keyLength, check::nullText);
        std::lock_guard lock(value->mutex);
        *result = mapOf(value->value).count(name) ? 1 : 0;
    });
}

// For a Map this lists the keys, not the values; each value can then be fetched with cVarGetKey.
// The order is that of the container's own iteration, with no sorting. A Vector is refused, as its
// elements are read with cVarGetIndex.
cError* cVarElements(const CVarHandle* value, CVarHandle** out) {
    return readHandle(value, out, [](const cvar& v) {
        cvar::vector_t elements;
        if (v.t_ == cvar::Map) {
            elements.reserve(v.m_->size());
            for (const auto& entry : *v.m_)
                elements.push_back(cvar(entry.first));
        } else if (v.t_ == cvar::Set) {
            elements.reserve(v.set_->size());
            for (const cvar& member : *v.set_)
                elements.push_back(member);
        } else {
            throw CError("expected Map or Set");
        }
        return cvar(std::move(elements));
    });
}

cError* cVarKVON(const CVarHandle* value, CVarHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        // Writing works on a copy, so other calls on the handle need not wait while the text is
        // made.
        const cvar copy = copyValue(value);
        std::ostringstream text;
        // Makes a failed write throw, so that the caller gets an error and not a text that was cut
        // short.
        text.exceptions(std::ios::badbit | std::ios::failbit);
        kvonWriter(text, copy, cstr(), 100, false);
        *out = newValueHandle(cvar(cstr(std::move(text).str())));
    });
}

cError* cVarStore(const CVarHandle* value, CVarHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        const cvar copy = copyValue(value);
        // Checked before any byte is written. cVarRestore makes the same check on the way back in.
        checkBindable(copy);
        // Self-contained: buffers and packed data inline, so the bytes stand alone.
        CBuffer bytes;
        copy.store_<1, unsigned long>(bytes, copy.h_);
        // Rewinds after the encoding, so that the Buffer handed out stands at its first byte.
        bytes.seek(0);
        *out = newValueHandle(cvar(std::move(bytes)));
    });
}

} // extern "C"
