// The parallel worker: answers "init", runs each "run" task through its handler and answers "ran".
#include "vx/CPXWorker.h"

#include <atomic>
#include <exception>

#include "cluster/CallbackFrame.h"
#include "cluster/DelegateLock.h"
#include "cluster/MessageTemplate.h"
#include "platform/Semaphore.h"
#include "value/Transferable.h"
#include "vx/CError.h"
#include "vx/CWorker.h"

namespace vx {

namespace {

constexpr int64_t kInitPatienceMicros = 10'000'000;

cstr hostOf(const cvar& configuration) {
    return cstr(static_cast<const cstr&>(configuration.at("host")));
}

int portOf(const cvar& configuration) {
    return int(int32_t(configuration.at("port")));
}

// The "ran" answer with id 0, copied for each task; the result or the error is added to the copy.
const cvar::map_t& answerTemplate() {
    static const cvar::map_t made =
        rk::messageTemplate({{"#", cvar("ran")}, {"taskId", cvar(int64_t(0))}, {"load", cvar(0.0)}});
    return made;
}

} // namespace

class CPXWorker_ : public CWorker {
public:
    CPXWorker_(CPXWorker* owner, CHandler* handler, Pool& pool, const cvar& configuration)
        : CWorker(pool, hostOf(configuration), portOf(configuration)), owner_(owner), delegate_(handler) {}

    ~CPXWorker_() override {
        stopping_.store(true);
        startSignal_.post();
        try {
            CWorker::shutdown();
        } catch (...) {
        }
    }

    void start() {
        connect(cvar(true));
        const bool signalled = startSignal_.waitFor(kInitPatienceMicros);
        if (!signalled) {
            CWorker::shutdown();
            throw CError("parallel worker initialization timed out");
        }
        if (stopping_.load()) throw CError("parallel worker is shut down");
        if (disconnected_.load()) throw CError("parallel worker lost its master connection");
    }

    void shutdown() {
        // Refused before anything changes: inside a callback the worker would wait for itself.
        if (rk::CallbackFrame<CWorker>::inside(this))
            throw CError("worker shutdown must run outside its callbacks");
        stopping_.store(true);
        startSignal_.post();
        CWorker::shutdown();
    }

    void setDelegate(CHandler* handler) {
        rk::DelegateLock::Scope hold(delegateLock_);
        delegate_ = handler;
    }

    CHandler* delegate() {
        rk::DelegateLock::Scope hold(delegateLock_);
        return delegate_;
    }

    Pool& pool() const { return pool_; }

    bool waitDisconnected(int64_t timeoutMicros) {
        if (!disconnectSignal_.waitFor(timeoutMicros)) return false;
        disconnectSignal_.post();
        return true;
    }

    using CWorker::handle;
    bool handle(cvar& message) override {
        const cstr& kind = message.at("#");
        if (kind == "init") {
            cvar info;
            info["#"] = cvar("workerInfo");
            info["load"] = cvar(0.0);
            messenger_->send(std::move(info));
            startSignal_.post();
            return true;
        }
        if (kind == "run") {
            runTask(message);
            return true;
        }
        return CWorker::handle(message);
    }

    void didDisconnect() override {
        disconnected_.store(true);
        startSignal_.post();
        disconnectSignal_.post();
    }

private:
    void runTask(cvar& message) {
        cvar task = std::move(message.at("v"));
        message.at("v") = cvar();
        const uint64_t id = uint64_t(message.at("taskId"));
        // A task that arrives after the connection ended has nobody to answer.
        if (disconnected_.load() || !messenger_->connected()) return;
        cvar::map_t entries(answerTemplate());
        rk::setTemplateEntry(entries, "taskId", cvar(int64_t(id)));
        cvar answer(std::move(entries));
        try {
            rk::DelegateLock::Scope hold(delegateLock_);
            if (!delegate_) throw CError("parallel worker has no delegate");
            if (!delegate_->handle(task)) throw CError("parallel worker did not handle task");
            answer["r"] = std::move(task);
            // A result the master could not read fails its task alone; sent, it would end the
            // connection and every other task on it.
            rk::requireTransferable(answer);
        } catch (const std::exception& error) {
            answer.erase(cstr("r"));
            answer["error"] = cvar(error.what());
        } catch (...) {
            answer["error"] = cvar("unknown parallel worker error");
        }
        messenger_->send(std::move(answer));
    }

    CPXWorker* const owner_;
    CHandler* delegate_;
    rk::DelegateLock delegateLock_;
    detail::Semaphore startSignal_;
    std::atomic<bool> stopping_{false};
    // Beyond the start signal: the master connection ended, for start and for the owner's wait.
    std::atomic<bool> disconnected_{false};
    detail::Semaphore disconnectSignal_;
};

CPXWorker::CPXWorker(CHandler* handler, Pool& pool, const cvar& configuration)
    : impl_(new CPXWorker_(this, handler, pool, configuration)) {}

CPXWorker::~CPXWorker() {
    delete impl_;
}

void CPXWorker::start() {
    impl_->start();
}

void CPXWorker::shutdown() {
    impl_->shutdown();
}

void CPXWorker::setDelegate(CHandler* handler) {
    impl_->setDelegate(handler);
}

CHandler* CPXWorker::delegate() {
    return impl_->delegate();
}

CPXWorker::Pool& CPXWorker::pool() const {
    return impl_->pool();
}

bool CPXWorker::waitDisconnected(int64_t timeoutMicros) {
    return impl_->waitDisconnected(timeoutMicros);
}

} // namespace vx
