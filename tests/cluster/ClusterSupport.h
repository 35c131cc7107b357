// Shared pieces of the cluster tests: a pool, waiting on conditions, the secret setting and a raw
// peer that speaks to a master or an engine message by message.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Environment.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"
#include "vx/CMessenger.h"
#include "vx/cvar.h"

namespace vx::test {

using Pool = CMessenger::Pool;

inline constexpr double kWait = double(std::chrono::seconds(kPatience).count());

// Waits until `done` holds; false when kPatience passed first.
template <class F> bool eventually(F&& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A pool with a few workers, started.
class StartedPool : public Pool {
public:
    explicit StartedPool(size_t threads = 4) { start(threads); }
};

// Sets the cluster secret for the lifetime of the object (unset with nothing), then restores it.
class SecretSetting {
public:
    explicit SecretSetting(const std::optional<std::string>& value) {
        std::lock_guard lock(detail::environmentMutex());
        if (const char* old = ::getenv("VX_CLUSTER_SECRET")) saved_ = old;
        if (value)
            ::setenv("VX_CLUSTER_SECRET", value->c_str(), 1);
        else
            ::unsetenv("VX_CLUSTER_SECRET");
    }
    SecretSetting(const SecretSetting&) = delete;
    SecretSetting& operator=(const SecretSetting&) = delete;
    ~SecretSetting() {
        std::lock_guard lock(detail::environmentMutex());
        if (saved_)
            ::setenv("VX_CLUSTER_SECRET", saved_->c_str(), 1);
        else
            ::unsetenv("VX_CLUSTER_SECRET");
    }

private:
    std::optional<std::string> saved_;
};

// `levels` vectors, each inside the one before; the innermost is empty.
inline cvar nestedVectors(int levels) {
    cvar nested = cvar::vector_t{};
    for (int level = 1; level < levels; ++level)
        nested = cvar({std::move(nested)});
    return nested;
}

inline cvar tagged(const char* kind) {
    cvar message;
    message["#"] = cvar(kind);
    return message;
}

// A peer on a plain messenger: connects, sends its first message and reads what comes back.
struct RawPeer {
    RawPeer(Pool& pool, int port, const cvar& first, const char* host = "127.0.0.1")
        : messenger(std::make_unique<CMessenger>(pool, nullptr)) {
        messenger->connect(host, port);
        messenger->send(first);
    }
    // The next message, or null when none came in time or the connection closed.
    cvar next(double seconds = kWait) {
        cvar out;
        if (!messenger->receive(out, seconds)) return cvar();
        return out;
    }
    // True when the connection closed without a further message.
    bool closesWithoutMessage() {
        cvar out;
        try {
            return !messenger->receive(out, kWait);
        } catch (const CError&) {
            return true;
        }
    }
    std::unique_ptr<CMessenger> messenger;
};

} // namespace vx::test
