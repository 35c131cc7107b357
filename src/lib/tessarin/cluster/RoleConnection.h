// One connection that a master or an engine accepted: it owns its messenger from the moment the
// server hands it over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vx/CMessenger.h"

namespace vx::rk {

// What the states of a master and an engine share: their mutex, the flag that the owner shuts down
// (read by admissions that complete afterwards) and the cluster secret.
struct RoleState {
    bool closing() {
        std::lock_guard lock(mutex);
        return closed;
    }

    std::mutex mutex;
    bool closed = false;
    // Read by listen; with a secret only peers that prove it are admitted.
    std::optional<std::string> secret;
};

// `State` is a RoleState with release(RoleConnection&), which drops a rejected connection; the
// admission's outcome calls them while the state lives.
template <class State> struct RoleConnection {
    RoleConnection(CMessenger* m, std::weak_ptr<State> s, uint64_t n)
        : messenger(m), state(std::move(s)), number(n) {}
    RoleConnection(const RoleConnection&) = delete;
    RoleConnection& operator=(const RoleConnection&) = delete;
    // Before the hand-over the server's admission owns the messenger.
    ~RoleConnection() {
        if (admitted.load()) delete messenger;
    }

    // Registers the observer; the context it frees holds one reference.
    static void observe(const std::shared_ptr<RoleConnection>& connection) {
        auto* context = new std::shared_ptr<RoleConnection>(connection);
        try {
            connection->messenger->observeAdmission_(context, &RoleConnection::outcome);
        } catch (...) {
            delete context;
            throw;
        }
    }

    static void outcome(void* context, bool accepted) noexcept {
        std::unique_ptr<std::shared_ptr<RoleConnection>> held(
            static_cast<std::shared_ptr<RoleConnection>*>(context));
        RoleConnection& connection = **held;
        connection.admitted.store(accepted);
        const auto s = connection.state.lock();
        if (!s) return;
        if (!accepted) {
            s->release(connection);
        } else if (s->closing()) {
            // Admitted while the owner shuts down: closed at once.
            try {
                connection.messenger->close();
            } catch (...) {
            }
        }
    }

    CMessenger* const messenger;
    const std::weak_ptr<State> state;
    std::atomic<bool> admitted{false};
    // Never reused within the process, unlike the messenger's address.
    const uint64_t number;
    // Used only by the master's shutdown, to chain the connections it takes out.
    std::shared_ptr<RoleConnection> next;
};

// The next connection number of the process, from 1.
uint64_t nextConnectionNumber() noexcept;

} // namespace vx::rk
