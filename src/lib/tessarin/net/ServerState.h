// The working state of a server, shared by the public object and the tasks of its listener and its
// admissions.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/Descriptor.h"
#include "net/MessengerLimits.h"
#include "vx/CServer.h"

namespace vx::rk {

class Admission;
class AdmissionTimer;
class Listener;

class ServerState : public std::enable_shared_from_this<ServerState> {
public:
    using Pool = CServer::Pool;
    struct HostName {
        std::string name;
        std::chrono::steady_clock::time_point expiry;
    };
    // A frame on the stack of an admission decision: the servers whose delegate is asked on this thread.
    struct CallbackFrame {
        ServerState* state;
        CallbackFrame* next;
    };

    ServerState(CServer* server, CServerDelegate* delegate, Pool& pool);
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;
    ~ServerState();

    void listen(int port, bool loopbackOnly);
    void stop(bool wait);
    // Enters an accepted connection in the admissions and queues its offer task.
    void offer(Descriptor&& descriptor, const sockaddr_storage& peer, socklen_t peerLength);
    void forget(Admission* admission);
    // The peer's host name through the cache; the numeric address when the lookup fails.
    std::string hostName(const std::string& numeric, const sockaddr_storage& peer, socklen_t peerLength);
    // Closes the connections whose time for a first message has run out.
    void expireSilentAdmissions();

    static thread_local CallbackFrame* callbackChain_;

    CServer* server;
    CServerDelegate* delegate;
    CServer::AdmittedCallback admitted = nullptr;
    Pool& pool;
    std::mutex mutex;
    std::mutex listenMutex; // taken before the state mutex
    std::condition_variable callbacksDone;
    bool closed = false;
    uint64_t activeCallbacks = 0;
    std::shared_ptr<Listener> listener;
    std::unordered_map<Admission*, std::shared_ptr<Admission>> admissions;
    std::exception_ptr failure;
    std::unordered_map<std::string, HostName> hostNames;
    double admissionTimeLimit = kAdmissionTimeLimitSeconds;
    // Made by the first listen; set and read under the listen mutex or the state mutex.
    std::unique_ptr<AdmissionTimer> timer;
};

} // namespace vx::rk
