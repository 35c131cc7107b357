// The C calls that make new values: empty containers, scalars, text, buffers, function nodes,
// copies, KVON text and the byte encoding.
#include "capi/Handles.h"
#include "vx/KXParser.h"

using namespace vx;
using namespace vx::capi;

namespace {

// The load factor limit is set on the bare table, before it is moved into the value.
cvar emptyMap() {
    cvar::map_t entries;
    entries.max_load_factor(1.0f);
    return cvar(std::move(entries));
}

// Stores a new handle for `value` in `out`; the body of every creating call ends here.
void deliver(CVarHandle** out, cvar&& value) {
    *out = newValueHandle(std::move(value));
}

// The output is cleared before `make` runs, so a call that fails later leaves null there beside
// the error it returns. A null `out` is refused before any value is built.
template <class Make> cError* create(CVarHandle** out, Make&& make) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        deliver(out, make());
    });
}

} // namespace

extern "C" {

// Takes only the kinds that need no data. Any other type number, such as that of an Integer or a
// String, reaches the default case and comes back as an error.
cError* cVarCreate(int type, CVarHandle** out) {
    return create(out, [&] {
        switch (type) {
        case cvar::None: return cvar::none();
        case cvar::Null: return cvar();
        case cvar::Vector: return cvar(cvar::vector_t());
        case cvar::Map: return emptyMap();
        case cvar::Set: return cvar(cvar::set_t());
        default: throw CError("type requires a value constructor");
        }
    });
}

cError* cVarInteger(int64_t value, CVarHandle** out) {
    return create(out, [&] { return cvar(value); });
}

cError* cVarFloat(double value, CVarHandle** out) {
    return create(out, [&] { return cvar(value); });
}

// Any nonzero flag, such as 2 or -1, is stored as true.
cError* cVarBool(int flag, CVarHandle** out) {
    return create(out, [&] { return cvar(flag != 0); });
}

// The type is tested for Buffer first, and for the text kinds only once the text has been read. An
// unknown type with a null pointer and length 3 therefore reports the null text, not the type.
cError* cVarBytes(int type, const void* bytes, size_t length, CVarHandle** out) {
    return create(out, [&] {
        if (type == cvar::Buffer) {
            require(bytes != nullptr || length == 0, check::nullBytes);
            CBuffer owned;
            // The pointer may be null when the length is zero, so nothing is written then.
            if (length) owned.write(bytes, length);
            // Rewinds after the write, so that the new value's buffer stands at its first byte.
            owned.seek(0);
            return cvar(std::move(owned));
        }
        cstr text = textOf(bytes, length, check::nullText);
        if (type == cvar::String) return cvar(std::move(text));
        if (type == cvar::Symbol) return cvar(cvar::csym(std::move(text)));
        throw CError("expected String, Symbol or Buffer");
    });
}

cError* cVarFunction(const char* name, size_t nameLength, const CVarHandle* arguments, CVarHandle** out) {
    return create(out, [&] {
        // Works on a copy because the elements are moved out of it below; the caller's vector
        // keeps its own.
        cvar args = copyValue(arguments);
        // Must come before `args.v_` is followed, which is done for a Vector only.
        require(args.t_ == cvar::Vector, "function arguments must be a vector");
        cstr head = textOf(name, nameLength, check::nullText);
        return cvar(cvar::cfunc(std::move(head), std::move(*args.v_)));
    });
}

cError* cVarCopy(const CVarHandle* source, CVarHandle** out) {
    return create(out, [&] { return copyValue(source); });
}

cError* cVarParse(const char* text, size_t length, CVarHandle** out) {
    return create(out, [&] {
        const cstr source = textOf(text, length, check::nullText);
        // Plain KVON only: input from outside never expands the environment.
        KVONParser parser;
        cvar value = parser.parse(source, false);
        // Runs before the handle is made, so a refused value never reaches the caller.
        checkBindable(value);
        return value;
    });
}

cError* cVarRestore(const void* bytes, size_t length, CVarHandle** out) {
    return create(out, [&] {
        require(bytes != nullptr || length == 0, check::nullBytes);
        CBuffer input;
        if (length) input.write(bytes, length);
        input.seek(0);
        // Pointer values are refused by the decoder: these bytes come from outside the process.
        cvar value;
        value.restore_(input);
        // The decoder must have used up the whole input. If the value ends at byte 10 of 12, the
        // two left over make the call fail.
        require(input.position() == length, "trailing serialized bytes");
        checkBindable(value);
        return value;
    });
}

} // extern "C"
