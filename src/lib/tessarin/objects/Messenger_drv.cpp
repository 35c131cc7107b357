// "Messenger_drv": a messenger of the C interface, its errors as exceptions and its callbacks calling
// the script's callables.
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "objects/Callables.h"
#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"
#include "vx/cBinding.h"
#include "vx/tessarin.h"

namespace vx::rk {

namespace {

constexpr size_t kWorkers = 4;

// A returned error handle becomes a CError with its text; the handle is given back.
void check(cError* error) {
    if (!error) return;
    const cstr text(cErrorMessage(error));
    cErrorRelease(error);
    throw CError(text);
}

struct RuntimeRelease {
    void operator()(CRuntimeHandle* h) const noexcept { cRuntimeRelease(h); }
};
struct MessengerRelease {
    void operator()(CMessengerHandle* h) const noexcept { cMessengerRelease(h); }
};
struct VarRelease {
    void operator()(CVarHandle* h) const noexcept { cVarRelease(h); }
};
using VarHandle = std::unique_ptr<CVarHandle, VarRelease>;

// The user data of a registered callback set; the C interface owns it once registered.
struct CallbackPair {
    cvar message;
    cvar close;
};

// Failures inside callbacks travel back as error handles, never as exceptions.
template <class F> cError* guardedCallback(F&& body) noexcept {
    try {
        body();
        return nullptr;
    } catch (const std::exception& e) {
        return cErrorCreate(e.what(), std::strlen(e.what()));
    } catch (...) {
        static constexpr char failed[] = "object callback failed";
        return cErrorCreate(failed, sizeof failed - 1);
    }
}

cError* messageEntry(void* context, CMessengerHandle*, CVarHandle* message, int* handled) {
    return guardedCallback([&] {
        const CallbackPair& pair = *static_cast<const CallbackPair*>(context);
        if (pair.message.isNull()) {
            *handled = 0;
            return;
        }
        cvar value = cUnbindValue(message);
        const cvar result = callWithOne(pair.message, cvar::reference(value));
        *handled = bool(result) ? 1 : 0;
        // The messenger keeps the value as the callback left it.
        const VarHandle changed(cBindValue(value));
        check(cVarAssign(message, changed.get()));
    });
}

cError* closeEntry(void* context, CMessengerHandle*) {
    return guardedCallback([&] {
        const CallbackPair& pair = *static_cast<const CallbackPair*>(context);
        if (!pair.close.isNull()) (void)callWithNone(pair.close);
    });
}

void releaseEntry(void* context) {
    delete static_cast<CallbackPair*>(context);
}

class Messenger_drv final : public cvar::CObject {
public:
    Messenger_drv() {
        CRuntimeHandle* r = nullptr;
        check(cRuntimeCreate(kWorkers, &r));
        runtime.reset(r);
        CMessengerHandle* m = nullptr;
        check(cMessengerCreate(runtime.get(), &m));
        messenger.reset(m);
    }

    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Messenger_drv>& methods() {
        static const MethodTable<Messenger_drv> table{
            {"connect", 2, &Messenger_drv::connect},  {"send", 1, &Messenger_drv::send},
            {"receive", 0, &Messenger_drv::receive0}, {"receive", 1, &Messenger_drv::receive1},
            {"close", 0, &Messenger_drv::close},      {"onMessage", 1, &Messenger_drv::onMessage},
            {"onClose", 1, &Messenger_drv::onClose},  {"checkCallbacks", 0, &Messenger_drv::checkCallbacks},
        };
        return table;
    }

    cvar connect(const cvar::vector_t& args) {
        const cstr& host = static_cast<const cstr&>(args[0]);
        const int port = int(args[1]);
        int connected = 0;
        check(cMessengerConnect(messenger.get(), host.data(), host.size(), port, &connected));
        return cvar(connected != 0);
    }

    cvar send(const cvar::vector_t& args) {
        const VarHandle bound(cBindValue(args[0]));
        check(cMessengerSend(messenger.get(), bound.get(), cSendQueued));
        return cvar::none();
    }

    cvar receiveWithin(double timeout) {
        CVarHandle* out = nullptr;
        check(cMessengerReceive(messenger.get(), &out, timeout));
        if (!out) return cvar();
        const VarHandle received(out);
        return cUnbindValue(received.get());
    }
    cvar receive0(const cvar::vector_t&) { return receiveWithin(-1); }
    cvar receive1(const cvar::vector_t& args) { return receiveWithin(double(args[0])); }

    cvar close(const cvar::vector_t&) {
        check(cMessengerClose(messenger.get()));
        return cvar::none();
    }

    cvar onMessage(const cvar::vector_t& args) {
        const cvar& callback = args[0];
        if (!callback.isNull()) requireOneArgumentCallable(callback, "one-argument callback");
        const std::lock_guard guard(lock);
        registerPair(callback, closeCallback);
        messageCallback = callback;
        return cvar::none();
    }

    cvar onClose(const cvar::vector_t& args) {
        const cvar& callback = args[0];
        if (!callback.isNull()) requireZeroArgumentCallable(callback, "zero-argument callback");
        const std::lock_guard guard(lock);
        registerPair(messageCallback, callback);
        closeCallback = callback;
        return cvar::none();
    }

    // Hands a new pair to the C interface; on failure it is freed here and nothing changes.
    void registerPair(const cvar& message, const cvar& close) {
        auto pair = std::make_unique<CallbackPair>(CallbackPair{message, close});
        check(cMessengerCallbacks(messenger.get(), pair.get(), &messageEntry, &closeEntry, &releaseEntry));
        (void)pair.release();
    }

    cvar checkCallbacks(const cvar::vector_t&) {
        check(cMessengerCallbackError(messenger.get()));
        return cvar::none();
    }

    // Destroyed in reverse order: the callback slots, the lock, the messenger, then the runtime.
    std::unique_ptr<CRuntimeHandle, RuntimeRelease> runtime;
    std::unique_ptr<CMessengerHandle, MessengerRelease> messenger;
    std::mutex lock;
    cvar messageCallback;
    cvar closeCallback;
};

} // namespace

cvar::CObject* createMessenger(cvar::vector_t& args) {
    requireArgumentCount(args, 0, 0);
    return new Messenger_drv;
}

} // namespace vx::rk
