// Helpers of the messenger and server tests: owned runtime, messenger and server handles, a host whose
// C callbacks call test code, and a server with a connected client on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CApiSupport.h"
#include "support/Loopback.h"

namespace vx::test {

constexpr double kWaitSeconds = 20; // only against hangs

// Waits until `done` holds; false when the patience ran out first.
template <class F> bool eventually(F&& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct RuntimeRelease {
    void operator()(CRuntimeHandle* h) const { cRuntimeRelease(h); }
};
using Runtime = std::unique_ptr<CRuntimeHandle, RuntimeRelease>;
struct MessengerRelease {
    void operator()(CMessengerHandle* h) const { cMessengerRelease(h); }
};
using Messenger = std::unique_ptr<CMessengerHandle, MessengerRelease>;
struct ServerRelease {
    void operator()(CServerHandle* h) const { cServerRelease(h); }
};
using Server = std::unique_ptr<CServerHandle, ServerRelease>;

inline Runtime makeRuntime() {
    CRuntimeHandle* runtime = nullptr;
    EXPECT_EQ(outcome(cRuntimeCreate(4, &runtime)), "ok");
    return Runtime(runtime);
}

inline Messenger makeMessenger(CRuntimeHandle* runtime) {
    CMessengerHandle* messenger = nullptr;
    EXPECT_EQ(outcome(cMessengerCreate(runtime, &messenger)), "ok");
    return Messenger(messenger);
}

// One callback set: the C callbacks call the hooks, and `releases` counts the release calls. The hooks
// are set before the host is installed and not changed afterwards. A running callback may hold the last
// reference of its handle past the test's drain, so the host waits for every installed set's release.
struct Host {
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        EXPECT_TRUE(eventually([&] { return releases == installs; })) << "a callback set was never released";
    }

    // A message callback, or a server's admission callback (they share their shape).
    std::function<cError*(CMessengerHandle*, CVarHandle*, int*)> onValue;
    std::function<cError*(CMessengerHandle*)> onClose;
    std::atomic<int> releases{0};
    std::atomic<int> installs{0};

    static cError* value(void* context, CMessengerHandle* messenger, CVarHandle* value, int* flag) {
        auto& host = *static_cast<Host*>(context);
        return host.onValue ? host.onValue(messenger, value, flag) : nullptr;
    }
    static cError* closed(void* context, CMessengerHandle* messenger) {
        auto& host = *static_cast<Host*>(context);
        return host.onClose ? host.onClose(messenger) : nullptr;
    }
    static void released(void* context) { ++static_cast<Host*>(context)->releases; }

    cError* install(CMessengerHandle* messenger) {
        return counted(cMessengerCallbacks(messenger, this, value, closed, released));
    }
    cError* install(CServerHandle* server) { return counted(cServerCallback(server, this, value, released)); }
    cError* counted(cError* error) {
        if (!error) ++installs;
        return error;
    }
};

// The next message no callback took, waiting at most `timeout` seconds; null when none came.
inline Var receive(CMessengerHandle* messenger, double timeout = kWaitSeconds) {
    CVarHandle* out = nullptr;
    EXPECT_EQ(outcome(cMessengerReceive(messenger, &out, timeout)), "ok");
    return Var(out);
}

// Whether the messenger's connection ends within the patience.
inline bool endsEventually(CMessengerHandle* messenger) {
    return eventually([&] {
        int connected = 1;
        return outcome(cMessengerConnected(messenger, &connected)) == "ok" && connected == 0;
    });
}

inline std::string send(CMessengerHandle* messenger, const cvar& value, int mode = cSendQueued) {
    return outcome(cMessengerSend(messenger, bind(value).get(), mode));
}

// A server on a free port of every interface, with `host` as its admission callback.
struct Listening {
    Server server;
    int port;
};
inline Listening listen(CRuntimeHandle* runtime, Host* host) {
    CServerHandle* server = nullptr;
    EXPECT_EQ(outcome(cServerCreate(runtime, &server)), "ok");
    if (host) {
        EXPECT_EQ(outcome(host->install(server)), "ok");
    }
    const int port = unusedPort();
    EXPECT_EQ(outcome(cServerListen(server, port)), "ok");
    return {Server(server), port};
}

// A messenger connected to 127.0.0.1:port that has sent `first` as its first message.
inline Messenger connectClient(CRuntimeHandle* runtime, int port, const cvar& first) {
    Messenger client = makeMessenger(runtime);
    int connected = 0;
    EXPECT_EQ(outcome(cMessengerConnect(client.get(), "127.0.0.1", 9, port, &connected)), "ok");
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(send(client.get(), first), "ok");
    return client;
}

inline cvar authenticated() {
    cvar reply;
    reply["#"] = cvar("authenticated");
    return reply;
}

inline cvar named(const char* name) {
    cvar value;
    value["name"] = cvar(name);
    return value;
}

} // namespace vx::test
