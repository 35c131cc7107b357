// A peer process for the Python tests: connects to a server on 127.0.0.1 at the port given as its
// argument, introduces itself, waits for the admission reply, says "ready" and then sends every message
// it receives back, until the connection ends. It prints the number of messages it sent back and exits with
// 0; any failure or a silence of 60 seconds exits with 1.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vx/tessarin.h"

namespace {

constexpr double kSilenceSeconds = 60;

struct Release {
    void operator()(CRuntimeHandle* h) const { cRuntimeRelease(h); }
    void operator()(CMessengerHandle* h) const { cMessengerRelease(h); }
    void operator()(CVarHandle* h) const { cVarRelease(h); }
};
template <class H> using Owned = std::unique_ptr<H, Release>;

// Exits with 1 when a call failed.
void check(cError* error, const char* what) {
    if (!error) return;
    std::fprintf(stderr, "echo peer: %s: %s: %s\n", what, cErrorType(error), cErrorMessage(error));
    cErrorRelease(error);
    std::exit(1);
}

Owned<CVarHandle> receive(CMessengerHandle* messenger) {
    CVarHandle* message = nullptr;
    check(cMessengerReceive(messenger, &message, kSilenceSeconds), "receive");
    return Owned<CVarHandle>(message);
}

bool connected(CMessengerHandle* messenger) {
    int result = 0;
    check(cMessengerConnected(messenger, &result), "connected");
    return result != 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s port\n", argv[0]);
        return 1;
    }
    const int port = std::atoi(argv[1]);
    CRuntimeHandle* runtimeHandle = nullptr;
    check(cRuntimeCreate(2, &runtimeHandle), "runtime");
    const Owned<CRuntimeHandle> runtime(runtimeHandle);
    CMessengerHandle* messengerHandle = nullptr;
    check(cMessengerCreate(runtime.get(), &messengerHandle), "messenger");
    const Owned<CMessengerHandle> messenger(messengerHandle);

    int connectedNow = 0;
    check(cMessengerConnect(messenger.get(), "127.0.0.1", 9, port, &connectedNow), "connect");
    if (!connectedNow) {
        std::fprintf(stderr, "echo peer: no connection to port %d\n", port);
        return 1;
    }
    CVarHandle* greetingHandle = nullptr;
    check(cVarBytes(cVarTypeString, "echo peer", 9, &greetingHandle), "greeting");
    const Owned<CVarHandle> greeting(greetingHandle);
    check(cMessengerSend(messenger.get(), greeting.get(), cSendQueued), "send greeting");
    if (!receive(messenger.get())) {
        std::fprintf(stderr, "echo peer: not admitted\n");
        return 1;
    }
    CVarHandle* readyHandle = nullptr;
    check(cVarBytes(cVarTypeString, "ready", 5, &readyHandle), "ready");
    const Owned<CVarHandle> ready(readyHandle);
    check(cMessengerSend(messenger.get(), ready.get(), cSendQueued), "send ready");

    long echoed = 0;
    for (;;) {
        const Owned<CVarHandle> message = receive(messenger.get());
        if (message) {
            check(cMessengerSend(messenger.get(), message.get(), cSendQueued), "send");
            ++echoed;
            continue;
        }
        if (!connected(messenger.get())) break;
        std::fprintf(stderr, "echo peer: nothing arrived for %g seconds\n", kSilenceSeconds);
        return 1;
    }
    std::printf("%ld\n", echoed);
    check(cTessarinDrain(), "drain");
    return 0;
}
