// Server handles: the C calls on a server, and the admission of each peer by the host's callback on
// the runtime's workers.
#include <thread>

#include "capi/Messenger.h"
#include "capi/Server.h"
#include "net/CurrentError.h"

using namespace vx;
using namespace vx::capi;

namespace {

constexpr const char* serverClosed = "server is closed";

using HeldServer = HeldReference<CServerHandle, cServerRelease>;
using HeldMessenger = HeldReference<CMessengerHandle, cMessengerRelease>;

// A messenger handle for a peer under admission: not owning the messenger, usable on this thread only
// until the server reports its decision to the observer, which holds a reference of its own.
CMessengerHandle* pendingHandle(CRuntimeHandle* runtime, CMessenger* messenger) {
    require(runtime != nullptr, check::nullRuntime);
    auto pending = std::make_unique<CMessengerHandle>(runtime);
    pending->messenger = messenger;
    pending->pending = true;
    pending->admissionThread = std::this_thread::get_id();
    messenger->setDelegate(pending.get());
    retainHandle(pending.get());
    try {
        messenger->observeAdmission_(pending.get(), &CMessengerHandle::admitted);
    } catch (...) {
        --pending->count;
        messenger->setDelegate(nullptr);
        throw;
    }
    return pending.release();
}

} // namespace

CServerHandle::CServerHandle(CRuntimeHandle* r) noexcept : runtime(r) {
    cRuntimeRetain(runtime);
}

CServerHandle::~CServerHandle() {
    callbacks.reset();
    cRuntimeRelease(runtime);
}

void CServerHandle::retire() noexcept {
    std::shared_ptr<CServer> last;
    {
        std::lock_guard lock(stateMutex);
        last = std::move(server);
    }
    last.reset();
    delete this;
}

std::shared_ptr<CServer> CServerHandle::serverOf() {
    std::lock_guard lock(stateMutex);
    require(server != nullptr, serverClosed);
    return server;
}

bool CServerHandle::admit(CServer*, CMessenger* messenger, cvar& firstMessage) {
    CallbackScope depth;
    if (!retainIfAlive(this)) return false;
    const HeldServer self(this);
    const std::shared_ptr<HandleCallbacks> set = callbacksOf(*this);
    if (!set || !set->admission) return false;
    try {
        checkBindable(firstMessage);
        // The creation reference; the host retains the handle to keep the messenger.
        const HeldMessenger pending(pendingHandle(runtime, messenger));
        const HeldValue value(newValueHandle(cvar(firstMessage)));
        int accept = 0;
        rethrowCallbackError(set->admission(set->context, pending.get(), value.get(), &accept));
        firstMessage = copyValue(value.get());
        return accept != 0;
    } catch (...) {
        // The peer is rejected; the failure waits for cServerCallbackError.
        storeCallbackError(*this, rk::currentError());
        return false;
    }
}

extern "C" {

cError* cServerCreate(CRuntimeHandle* runtime, CServerHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullServerOutput);
        require(runtime != nullptr, check::nullRuntime);
        auto handle = std::make_unique<CServerHandle>(runtime);
        handle->server = std::make_shared<CServer>(handle.get(), runtime->pool);
        *out = handle.release();
    });
}

void cServerRetain(CServerHandle* server) {
    retainHandle(server);
}

void cServerRelease(CServerHandle* server) {
    if (releaseLast(server)) retireLater(server);
}

cError* cServerCallback(CServerHandle* server, void* context, cAdmissionCallback admission,
                        cReleaseCallback release) {
    return guarded([&] {
        require(server != nullptr, check::nullServer);
        auto fresh = std::make_shared<HandleCallbacks>(context, nullptr, nullptr, admission);
        swapCallbacks(*server, std::move(fresh), release,
                      [&] { require(server->server != nullptr, serverClosed); });
    });
}

cError* cServerListen(CServerHandle* server, int port) {
    return guarded([&] {
        require(server != nullptr, check::nullServer);
        std::lock_guard operation(server->operationMutex);
        server->serverOf()->listen(port);
    });
}

cError* cServerClose(CServerHandle* server) {
    return guarded([&] {
        require(server != nullptr, check::nullServer);
        std::shared_ptr<CServer> closing;
        {
            std::lock_guard operation(server->operationMutex);
            std::lock_guard lock(server->stateMutex);
            closing = std::move(server->server);
        }
        // The last reference destroys the server: it stops listening and ends the admissions in progress.
        closing.reset();
        std::shared_ptr<HandleCallbacks> dropped;
        {
            std::lock_guard lock(server->stateMutex);
            dropped = std::move(server->callbacks);
        }
    });
}

cError* cServerCallbackError(CServerHandle* server) {
    return takeCallbackError(server, check::nullServer);
}

} // extern "C"
