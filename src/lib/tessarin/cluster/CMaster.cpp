// The cluster master: its connections, the worker set, broadcasting and shutdown.
#include "vx/CMaster.h"

#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

#include "cluster/CallbackFrame.h"
#include "cluster/ClusterSecret.h"
#include "cluster/RoleConnection.h"
#include "cluster/RoleMisuse.h"
#include "net/DeliveryRun.h"
#include "vx/CError.h"
#include "vx/cvar/text.h"

namespace vx {

namespace rk {

struct MasterState : RoleState {
    using Connection = RoleConnection<MasterState>;

    // The connection goes after the mutex is given back.
    void release(Connection& connection) {
        std::shared_ptr<Connection> released;
        std::lock_guard lock(mutex);
        const auto it = connections.find(connection.messenger);
        if (it != connections.end() && it->second.get() == &connection) {
            released = std::move(it->second);
            connections.erase(it);
        }
    }

    std::shared_ptr<Connection> connectionOf(CMessenger* messenger) {
        std::lock_guard lock(mutex);
        const auto it = connections.find(messenger);
        return it == connections.end() ? nullptr : it->second;
    }

    // The number of `messenger`'s connection, 0 without one. Within one run of deliveries of a
    // messenger its connection can only go by that messenger's own didClose, after the run, so a
    // number found once serves the rest of the run without the mutex.
    uint64_t numberOf(CMessenger* messenger) {
        struct Found {
            const MasterState* state;
            const CMessenger* messenger;
            uint64_t run;
            uint64_t number;
        };
        static thread_local Found found{};
        const uint64_t run = DeliveryRun::current();
        if (run && found.run == run && found.state == this && found.messenger == messenger)
            return found.number;
        uint64_t number = 0;
        {
            std::lock_guard lock(mutex);
            const auto it = connections.find(messenger);
            if (it != connections.end()) number = it->second->number;
        }
        // Only a connection that exists is remembered: one may still be made for the messenger later in
        // the run (its admission).
        if (run && number) found = {this, messenger, run, number};
        return number;
    }

    std::condition_variable changed; // shutdown completed
    bool shutdownDone = false;
    std::unordered_map<CMessenger*, std::shared_ptr<Connection>> connections;
};

} // namespace rk

using rk::DeliveryRun;
using rk::MasterState;
using Connection = MasterState::Connection;
using Frame = rk::CallbackFrame<CMaster>;

namespace {

void callAdmitted(CServerDelegate* delegate, CMessenger* messenger) {
    static_cast<CMaster*>(delegate)->admitted_(messenger);
}

} // namespace

CMaster::CMaster(Pool& pool, int port) : pool_(pool), port_(port), server_(this, pool) {
    server_.onAdmitted_(&callAdmitted);
    state_ = std::make_shared<MasterState>();
}

CMaster::~CMaster() {
    if (Frame::inside(this))
        rk::refuseDestructionInsideCallback("master shutdown must run outside its callbacks");
    try {
        shutdown();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    workers_.clear();
}

void CMaster::listen() {
    MasterState& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.closed) throw CError("master is shut down");
    state.secret = rk::clusterSecret();
    server_.listen(port_, !state.secret);
}

void CMaster::broadcast(const Map& map) {
    broadcast_(nullptr, map, false);
}

void CMaster::broadcastNow(const Map& map) {
    broadcast_(nullptr, map, true);
}

void CMaster::broadcastExcept(CMessenger* except, const Map& map) {
    broadcast_(except, map, false);
}

void CMaster::broadcastNowExcept(CMessenger* except, const Map& map) {
    broadcast_(except, map, true);
}

void CMaster::broadcast_(CMessenger* except, const Map& map, bool now) {
    const auto state = state_;
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard workers(mutex_);
        std::lock_guard lock(state->mutex);
        if (state->closed) throw CError("master is shut down");
        for (const auto& [worker, number] : workers_) {
            if (worker == except) continue;
            const auto it = state->connections.find(worker);
            if (it != state->connections.end()) targets.push_back(it->second);
        }
    }
    for (const auto& target : targets) {
        cvar message = cvar(cvar::map_t(map));
        if (now)
            target->messenger->sendNow(std::move(message));
        else
            target->messenger->send(std::move(message));
    }
}

bool CMaster::shutdown() {
    if (Frame::inside(this)) throw CError("master shutdown must run outside its callbacks");
    const auto state = state_;
    {
        std::unique_lock lock(state->mutex);
        if (state->closed) {
            state->changed.wait(lock, [&] { return state->shutdownDone; });
            return false;
        }
        state->closed = true;
        shutDown_.store(true);
    }
    server_.stop_(false);
    {
        std::lock_guard lock(mutex_);
        workers_.clear();
    }
    std::shared_ptr<Connection> chain;
    for (;;) {
        std::shared_ptr<Connection> taken;
        {
            std::lock_guard lock(state->mutex);
            if (state->connections.empty()) break;
            const auto it = state->connections.begin();
            taken = std::move(it->second);
            state->connections.erase(it);
        }
        taken->next = std::move(chain);
        chain = std::move(taken);
        if (chain->admitted.load()) {
            try {
                chain->messenger->close();
            } catch (...) {
            }
        }
    }
    server_.stop_(true);
    for (Connection* c = chain.get(); c; c = c->next.get())
        if (c->admitted.load()) c->messenger->setDelegate(nullptr);
    {
        std::lock_guard lock(state->mutex);
        state->shutdownDone = true;
    }
    state->changed.notify_all();
    // Released iteratively, so a long chain cannot exhaust the stack.
    while (chain)
        chain = std::move(chain->next);
    return true;
}

bool CMaster::admit(CServer*, CMessenger* messenger, cvar& firstMessage) {
    const auto state = state_;
    const auto connection = std::make_shared<Connection>(messenger, state, rk::nextConnectionNumber());
    {
        std::lock_guard lock(state->mutex);
        if (state->closed) return false;
        if (state->secret && !rk::provesSecret(firstMessage, *state->secret)) return false;
        if (!state->connections.emplace(messenger, connection).second) return false;
    }
    try {
        Connection::observe(connection);
    } catch (...) {
        std::lock_guard lock(state->mutex);
        const auto it = state->connections.find(messenger);
        if (it != state->connections.end() && it->second == connection) state->connections.erase(it);
        throw;
    }
    messenger->setDelegate(this);
    return true;
}

void CMaster::admitted_(CMessenger* worker) {
    const auto connection = state_->connectionOf(worker);
    if (shutDown_.load() || !connection) return;
    try {
        Frame frame(this);
        {
            std::lock_guard lock(mutex_);
            workers_[worker] = connection->number;
        }
        didAdmit(worker);
    } catch (...) {
        // The worker leaves the set now; its connection goes when the failing messenger reports
        // didClose, since releasing it here would delete the messenger inside its own admission.
        std::lock_guard lock(mutex_);
        workers_.erase(worker);
        throw;
    }
}

bool CMaster::handle(CMessenger* messenger, cvar& message) {
    const uint64_t number = state_->numberOf(messenger);
    if (shutDown_.load() || !number) return true;
    Frame frame(this);
    if (message.isNull()) message = cvar(cvar::map_t{});
    message["worker"] = cvar::pointer(messenger);
    return handle(message);
}

void CMaster::didClose(CMessenger* messenger) {
    {
        std::lock_guard lock(mutex_);
        workers_.erase(messenger);
    }
    std::shared_ptr<Connection> released;
    std::lock_guard lock(state_->mutex);
    const auto it = state_->connections.find(messenger);
    if (it != state_->connections.end()) {
        released = std::move(it->second);
        state_->connections.erase(it);
    }
    // `released` goes after the mutex, deleting the messenger when it was the last reference.
}

bool CMaster::handle(cvar& value) {
    throw CError("unrecognized message: " + value);
}

uint64_t CMaster::workerNumber_(CMessenger* worker) const {
    return state_->numberOf(worker);
}

} // namespace vx
