// Helpers shared by the messaging and socket tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "net/OutgoingMessage.h"
#include "vx/CBuffer.h"
#include "vx/CError.h"
#include "vx/cvar.h"

namespace vx::test {

constexpr double kWait = 20; // seconds; only against hangs

// "<operation>: <text of errno `error`>", as the library words a failed system call.
inline std::string systemText(const char* operation, int error) {
    return std::string(operation) + ": " + std::strerror(error);
}

// The message of the CError that `f` throws; "no error" when it throws none.
template <class F> std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const CError& e) {
        return std::string(e.message().data(), e.message().size());
    }
    return "no error";
}

// Every byte a message puts on the wire.
inline std::string wire(const cvar& value) {
    rk::OutgoingMessage message(value, 1);
    std::string bytes;
    while (!message.complete()) {
        const auto piece = message.piece();
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        message.advance(piece.size());
    }
    return bytes;
}

// The byte at offset `at` of the pattern `seed` names.
inline uint8_t patternByte(uint64_t seed, uint64_t at) {
    return uint8_t(((at * 2654435761u) >> 13) + seed * 37 + at);
}

// {"seed": seed, "data": `size` bytes of the seed's pattern}.
inline cvar patterned(uint64_t size, uint64_t seed) {
    CBuffer bytes(size);
    for (uint64_t at = 0; at < size; ++at)
        bytes.data()[at] = patternByte(seed, at);
    cvar message;
    message["seed"] = cvar(int64_t(seed));
    message["data"] = cvar(std::move(bytes));
    return message;
}

// {"n": n}.
inline cvar numbered(int64_t n) {
    cvar m;
    m["n"] = cvar(n);
    return m;
}

} // namespace vx::test
