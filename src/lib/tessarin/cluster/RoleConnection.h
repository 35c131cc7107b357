// One connection that a master or an engine accepted: it owns its messenger from the moment the
// server hands it over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vx/CMessenger.h"

namespace vx::rk {

// `State` has admissionOutcome(RoleConnection&, bool accepted), called while the state lives.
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
        if (const auto s = connection.state.lock()) s->admissionOutcome(connection, accepted);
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
