// The engine: one client at a time, requests answered by "#callId", pushes to the client.
#include "vx/CEngine.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "cluster/CallbackFrame.h"
#include "cluster/ClusterSecret.h"
#include "cluster/RoleConnection.h"
#include "cluster/RoleMisuse.h"
#include "vx/CError.h"

namespace vx {

namespace rk {

struct EngineState : RoleState {
    using Connection = RoleConnection<EngineState>;

    // The connection goes after the mutex is given back.
    void release(Connection& connection) {
        std::shared_ptr<Connection> released;
        std::lock_guard lock(mutex);
        if (client.get() == &connection) released = std::move(client);
    }

    std::shared_ptr<Connection> client;
};

} // namespace rk

using rk::EngineState;
using Connection = EngineState::Connection;
using Frame = rk::CallbackFrame<CEngine>;

namespace {

// How much of a request that no handler took goes to the log.
constexpr size_t kLoggedRequestBytes = 200;

void callAdmitted(CServerDelegate* delegate, CMessenger* messenger) {
    static_cast<CEngine*>(delegate)->admitted_(messenger);
}

// The request's "#callId", 0 when it has none.
uint64_t callIdOf(const cvar& request) {
    cvar id(int64_t(0));
    if (request.isMap()) {
        if (request.has("#callId")) id = request.at("#callId");
    } else if (request.isObject()) {
        id = request.call(cvar::cfunc("get", cvar("#callId"), cvar(int64_t(0))));
    } else {
        throw CError("invalid operation: get");
    }
    return uint64_t(id);
}

std::string loggedText(const cvar& request) {
    std::string text = request.toString();
    if (text.size() > kLoggedRequestBytes) text.replace(kLoggedRequestBytes, std::string::npos, "...");
    return text;
}

} // namespace

CEngine::CEngine(Pool& pool, const cvar& configuration)
    : pool_(pool), configuration_(configuration), port_(int(configuration.at("port"))),
      state_(std::make_shared<EngineState>()) {
    try {
        state_->secret = rk::clusterSecret();
        server_ = new CServer(this, pool_);
        server_->onAdmitted_(&callAdmitted);
        server_->listen(port_, !state_->secret);
    } catch (...) {
        delete server_;
        throw;
    }
}

CEngine::~CEngine() {
    if (Frame::inside(this))
        rk::refuseDestructionInsideCallback("engine destruction must run outside its callbacks");
    shutdown();
    delete server_;
}

void CEngine::shutdown() {
    if (Frame::inside(this)) throw CError("engine destruction must run outside its callbacks");
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        connection = std::move(state_->client);
        client_ = nullptr;
    }
    try {
        server_->stop_(false);
    } catch (...) {
    }
    if (connection && connection->admitted.load()) {
        try {
            connection->messenger->close();
        } catch (...) {
        }
    }
    try {
        server_->stop_(true);
    } catch (...) {
    }
    // The flag may have been set by a hand-over that the waiting stop let finish.
    if (connection && connection->admitted.load()) connection->messenger->setDelegate(nullptr);
}

void CEngine::send(cvar& message) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed || !state_->client || !state_->client->admitted.load())
            throw CError("engine has no connected client");
        connection = state_->client;
    }
    connection->messenger->send(message);
}

bool CEngine::admit(CServer*, CMessenger* messenger, cvar& firstMessage) {
    const auto state = state_;
    const auto connection = std::make_shared<Connection>(messenger, state, rk::nextConnectionNumber());
    {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->client) return false;
        if (state->secret && !rk::provesSecret(firstMessage, *state->secret)) return false;
        state->client = connection;
    }
    try {
        Connection::observe(connection);
    } catch (...) {
        std::lock_guard lock(state->mutex);
        if (state->client == connection) state->client.reset();
        throw;
    }
    messenger->setDelegate(this);
    return true;
}

void CEngine::admitted_(CMessenger* client) {
    std::lock_guard lock(state_->mutex);
    if (!state_->closed) client_ = client;
}

bool CEngine::handle(CMessenger* messenger, cvar& message) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed && state_->client && state_->client->messenger == messenger)
            connection = state_->client;
    }
    if (!connection) return true;
    Frame frame(this);
    const uint64_t callId = callIdOf(message);
    const bool handled = handle(message);
    if (handled && callId != 0) {
        message["#callId"] = cvar(int64_t(callId));
        messenger->send(message);
    }
    if (!handled) std::cout << "failed to handle: " << loggedText(message) << std::endl;
    return handled;
}

void CEngine::didClose(CMessenger* messenger) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed || !state_->client || state_->client->messenger != messenger) return;
        connection = state_->client;
        if (client_ == messenger) client_ = nullptr;
    }
    std::shared_ptr<Connection> released;
    {
        Frame frame(this);
        try {
            didDisconnect();
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            if (state_->client == connection) released = std::move(state_->client);
            throw;
        }
    }
    std::lock_guard lock(state_->mutex);
    if (state_->client == connection) released = std::move(state_->client);
    // `released` goes after the mutex: the last reference deletes the messenger, which its own
    // callback may do.
}

bool CEngine::handle(cvar&) {
    return false;
}

} // namespace vx
