// Messenger handles: the C calls on a messenger, and the delivery of its messages and close notice to
// the host's callbacks on the runtime's workers.
#include <cmath>
#include <cstring>

#include "capi/Messenger.h"
#include "net/CurrentError.h"

using namespace vx;
using namespace vx::capi;

namespace {

constexpr const char* admissionRejected = "messenger admission was rejected";

using HeldMessenger = HeldReference<CMessengerHandle, cMessengerRelease>;

// A copy of a value handle's value that may cross the interface.
cvar bindableCopy(const CVarHandle* value) {
    // The check runs on the private copy, so another thread that changes the handle's value
    // meanwhile cannot alter what was checked.
    cvar copy = copyValue(value);
    checkBindable(copy);
    return copy;
}

} // namespace

CMessengerHandle::CMessengerHandle(CRuntimeHandle* r) noexcept : runtime(r) {
    cRuntimeRetain(runtime);
}

CMessengerHandle::~CMessengerHandle() {
    // The callback set's release runs before the runtime may go.
    callbacks.reset();
    cRuntimeRelease(runtime);
}

// Called from the cleanup thread once the count is zero. The messenger goes first because this
// handle is its delegate and must outlive the delegate calls still running. A handle that owns
// nothing, such as a rejected one, deletes only itself.
void CMessengerHandle::retire() noexcept {
    if (owns) delete messenger;
    messenger = nullptr;
    owns = false;
    delete this;
}

// The lock covers the checks, not the use of the result. An owned messenger is deleted only in
// retire(), so the reference stays good for as long as the caller holds the handle.
CMessenger& CMessengerHandle::messengerOf() {
    std::lock_guard lock(stateMutex);
    require(messenger != nullptr, admissionRejected);
    require(!pending || std::this_thread::get_id() == admissionThread,
            "pending messenger is only usable inside its admission callback");
    return *messenger;
}

bool CMessengerHandle::handle(CMessenger*, cvar& message) {
    CallbackScope depth;
    // With the count already at zero the handle is waiting for retire(), so it must not be shown
    // to the host; the message is reported as not handled.
    if (!retainIfAlive(this)) return false;
    // Takes over the reference gained above and gives it back on every way out. If that is the
    // last one, the handle is queued for the cleanup thread and not deleted under this running
    // call.
    const HeldMessenger self(this);
    // This shared pointer keeps the set alive while the callback runs, even if the host replaces
    // the callbacks or closes the messenger meanwhile.
    const std::shared_ptr<HandleCallbacks> set = callbacksOf(*this);
    if (!set || !set->message) return false;
    try {
        checkBindable(message);
        // The callback gets a handle on a copy, so `message` itself changes only after the
        // callback has succeeded.
        const HeldValue value(newValueHandle(cvar(message)));
        int handled = 0;
        rethrowCallbackError(set->message(set->context, this, value.get(), &handled));
        // The callback may have rewritten the message; an unhandled one is queued in that form.
        message = copyValue(value.get());
        return handled != 0;
    } catch (...) {
        // The failure goes two ways: it is stored on the handle for the host, and thrown on to the
        // messenger that made the delivery.
        const std::exception_ptr failure = rk::currentError();
        storeCallbackError(*this, failure);
        std::rethrow_exception(failure);
    }
}

// Takes the same steps as handle(), except that a failure is only stored and not thrown on to the
// messenger.
void CMessengerHandle::didClose(CMessenger*) {
    CallbackScope depth;
    if (!retainIfAlive(this)) return;
    const HeldMessenger self(this);
    const std::shared_ptr<HandleCallbacks> set = callbacksOf(*this);
    if (!set || !set->close) return;
    try {
        rethrowCallbackError(set->close(set->context, this));
    } catch (...) {
        storeCallbackError(*this, rk::currentError());
    }
}

// Acceptance makes the handle the owner, so retire() will delete the messenger. Rejection drops
// the pointer, and later calls fail in messengerOf(). The fields change under one lock, so no
// thread can find a rejected messenger that is no longer pending.
void CMessengerHandle::admitted(void* opaque, bool accepted) noexcept {
    auto* handle = static_cast<CMessengerHandle*>(opaque);
    {
        std::lock_guard lock(handle->stateMutex);
        handle->pending = false;
        handle->owns = accepted;
        if (!accepted) handle->messenger = nullptr;
    }
    // Comes after the lock's scope: this may be the last reference, and the cleanup thread could
    // then destroy the handle together with its mutex.
    cMessengerRelease(handle);
}

extern "C" {

cError* cMessengerCreate(CRuntimeHandle* runtime, CMessengerHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullMessengerOutput);
        require(runtime != nullptr, check::nullRuntime);
        // Until the handle is passed to the caller it is held here, so if making the messenger
        // throws, the handle is destroyed and its reference to the runtime dropped.
        auto handle = std::make_unique<CMessengerHandle>(runtime);
        handle->messenger = new CMessenger(runtime->pool, nullptr);
        handle->owns = true;
        handle->messenger->setDelegate(handle.get());
        *out = handle.release();
    });
}

void cMessengerRetain(CMessengerHandle* messenger) {
    retainHandle(messenger);
}

// Disposal is left to the cleanup thread because the last release may come from inside one of this
// messenger's own callbacks, where waiting for delegate calls to end would mean waiting for
// itself.
void cMessengerRelease(CMessengerHandle* messenger) {
    if (releaseLast(messenger)) retireLater(messenger);
}

cError* cMessengerCallbacks(CMessengerHandle* messenger, void* context, cMessageCallback message,
                            cCloseCallback close, cReleaseCallback release) {
    return guarded([&] {
        require(messenger != nullptr, check::nullMessenger);
        // Called for its checks alone. If they fail, `release` has not been passed on yet, so the
        // context is still the caller's to free.
        messenger->messengerOf();
        auto fresh = std::make_shared<HandleCallbacks>(context, message, close, nullptr);
        // The old set's release runs here, or when the last callback still using it returns.
        swapCallbacks(*messenger, std::move(fresh), release, [] {});
    });
}

cError* cMessengerConnect(CMessengerHandle* messenger, const char* host, size_t hostLength, int port,
                          int* connected) {
    return guarded([&] {
        require(connected != nullptr, check::nullConnectOutput);
        const cstr hostText = textOf(host, hostLength, check::nullText);
        // Refuses a zero byte within the given length, as a reader of C strings would stop there
        // and see a shorter host name. With length zero the pointer may be null, so it is not
        // searched.
        require(hostLength == 0 || std::memchr(host, 0, hostLength) == nullptr, "host contains NUL");
        require(messenger != nullptr, check::nullMessenger);
        // The result is kept apart first, so `*connected` is left untouched when connecting
        // throws.
        const bool result = messenger->messengerOf().connect(hostText, port);
        *connected = result ? 1 : 0;
    });
}

cError* cMessengerConnected(CMessengerHandle* messenger, int* connected) {
    return guarded([&] {
        require(connected != nullptr, check::nullConnectedOutput);
        require(messenger != nullptr, check::nullMessenger);
        *connected = messenger->messengerOf().connected() ? 1 : 0;
    });
}

cError* cMessengerClose(CMessengerHandle* messenger) {
    return guarded([&] {
        require(messenger != nullptr, check::nullMessenger);
        CMessenger& target = messenger->messengerOf();
        // The messenger is closed while the handle is still its delegate, so a close notice raised
        // by this call can still reach the host.
        target.close();
        // No delivery or close notice reaches the handle from here on.
        target.setDelegate(nullptr);
        // Declared outside the locked block so that the set is let go after the lock is. Its
        // release is host code, which may call back into this handle and would then need the same
        // mutex.
        std::shared_ptr<HandleCallbacks> dropped;
        {
            std::lock_guard lock(messenger->stateMutex);
            dropped = std::move(messenger->callbacks);
        }
    });
}

cError* cMessengerSend(CMessengerHandle* messenger, const CVarHandle* value, int mode) {
    return guarded([&] {
        // The value is copied and checked first, so a bad value is reported before a null
        // messenger. The copy is what gets moved into the messenger, and the caller's handle keeps
        // its value.
        cvar copy = bindableCopy(value);
        require(messenger != nullptr, check::nullMessenger);
        CMessenger& target = messenger->messengerOf();
        switch (mode) {
        case cSendQueued: target.send(std::move(copy)); break;
        case cSendNow: target.sendNow(std::move(copy)); break;
        case cSendReply: target.reply(std::move(copy)); break;
        default: throw CError("invalid send mode");
        }
    });
}

cError* cMessengerCall(CMessengerHandle* messenger, const CVarHandle* request, CVarHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        cvar copy = bindableCopy(request);
        require(messenger != nullptr, check::nullMessenger);
        cvar reply = messenger->messengerOf().call(std::move(copy));
        // The reply is checked like the request was. If it is refused, the caller gets an error
        // and a null output although the exchange has taken place.
        checkBindable(reply);
        *out = newValueHandle(std::move(reply));
    });
}

cError* cMessengerReceive(CMessengerHandle* messenger, CVarHandle** out, double timeout) {
    return guarded([&] {
        clearOutput(out, check::nullReceiveOutput);
        // Shuts out NaN, which would fail the `< 0` test below and pass as a timed wait. A
        // negative timeout, such as -1, selects the receive without a time limit.
        require(std::isfinite(timeout), "receive timeout must be finite");
        require(messenger != nullptr, check::nullMessenger);
        CMessenger& source = messenger->messengerOf();
        cvar received;
        // -0.0 is no wait at all, like 0.
        const bool arrived = timeout < 0 ? source.receive(received) : source.receive(received, timeout);
        // Running out of time is no error: the call returns null and leaves the output null, which
        // is how the caller tells it from a message.
        if (!arrived) return;
        checkBindable(received);
        *out = newValueHandle(std::move(received));
    });
}

cError* cMessengerSession(CMessengerHandle* messenger, CVarHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullOutput);
        require(messenger != nullptr, check::nullMessenger);
        CMessenger& source = messenger->messengerOf();
        cvar session;
        {
            // Guards the copy against cMessengerSetSession, which assigns to the same object under
            // this mutex.
            std::lock_guard lock(messenger->sessionMutex);
            session = source.session();
        }
        *out = newValueHandle(std::move(session));
    });
}

cError* cMessengerSetSession(CMessengerHandle* messenger, const CVarHandle* session) {
    return guarded([&] {
        // Copied before the session lock is taken, so this call does not hold the value's lock and
        // the session's together.
        cvar copy = copyValue(session);
        require(messenger != nullptr, check::nullMessenger);
        CMessenger& target = messenger->messengerOf();
        std::lock_guard lock(messenger->sessionMutex);
        target.session() = std::move(copy);
    });
}

cError* cMessengerCallbackError(CMessengerHandle* messenger) {
    return takeCallbackError(messenger, check::nullMessenger);
}

} // extern "C"
