// messenger_echo: a server on 127.0.0.1 that admits each peer by its first message, and an admitted
// peer whose messages it echoes. A peer without the password is closed without a word; a peer with it
// is told {:authenticated} (the map {#: authenticated}), then sends a value and receives it back.
//
//   build/release/examples/messenger_echo
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "vx/CError.h"
#include "vx/CMessenger.h"
#include "vx/CServer.h"

namespace {

// The server's side of one admitted peer: owns its messenger once admission completes and sends every
// message back.
class Echo : public vx::CMessengerDelegate {
public:
    explicit Echo(vx::CMessenger* messenger) : pending_(messenger) {}
    bool handle(vx::CMessenger* messenger, vx::cvar& message) override {
        messenger->send(message);
        return true;
    }
    // The server reports the outcome of the admission; from true on the messenger is ours.
    static void admitted(void* context, bool accepted) noexcept {
        auto* echo = static_cast<Echo*>(context);
        if (accepted) echo->messenger_.reset(echo->pending_);
    }

private:
    vx::CMessenger* pending_;
    std::unique_ptr<vx::CMessenger> messenger_;
};

// Admits a first message that carries the password.
class Doorkeeper : public vx::CServerDelegate {
public:
    bool admit(vx::CServer*, vx::CMessenger* messenger, vx::cvar& first) override {
        if (!first.isMap() || first["password"] != vx::cvar("open sesame")) return false;
        auto echo = std::make_unique<Echo>(messenger);
        messenger->setDelegate(echo.get());
        messenger->observeAdmission_(echo.get(), &Echo::admitted);
        std::lock_guard lock(mutex_);
        echoes_.push_back(std::move(echo));
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Echo>> echoes_;
};

vx::cvar firstMessage(const char* name, const char* password) {
    vx::cvar message;
    message["name"] = vx::cvar(name);
    message["password"] = vx::cvar(password);
    return message;
}

} // namespace

int main() {
    try {
        // Destroyed in reverse: the server, then the echoes with their messengers, then the pool.
        vx::CServer::Pool pool;
        pool.start(2);
        Doorkeeper doorkeeper;
        vx::CServer server(&doorkeeper, pool);
        const int port = example::freePort();
        server.listen(port, true);
        server.setAdmissionTimeLimit(5);

        vx::cvar answer;
        {
            vx::CMessenger stranger(pool, nullptr);
            stranger.connect("127.0.0.1", port);
            stranger.send(firstMessage("stranger", "guess"));
            std::cout << "stranger: " << (stranger.receive(answer, 10) ? answer.toString() : "closed")
                      << "\n";
        }

        vx::CMessenger friendly(pool, nullptr);
        friendly.connect("127.0.0.1", port);
        friendly.send(firstMessage("friend", "open sesame"));
        if (!friendly.receive(answer, 10)) throw vx::CError("no admission reply");
        std::cout << "friend: " << answer.toString() << "\n";
        vx::cvar message;
        message["text"] = vx::cvar("hello");
        message["n"] = vx::cvar(int64_t(42));
        friendly.send(message);
        if (!friendly.receive(answer, 10)) throw vx::CError("no echo");
        std::cout << "echo: " << answer.toString() << (answer == message ? " (same)" : " (different)")
                  << "\n";
        friendly.close();
        return answer == message ? 0 : 1;
    } catch (const vx::CError& e) {
        std::cerr << "messenger_echo: " << e.what() << "\n";
        return 1;
    }
}
