// The parallel master: choosing the least loaded worker, the task table and its monitor.
#include "cluster/CPXMaster_.h"

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "cluster/CallbackFrame.h"
#include "cluster/MessageTemplate.h"
#include "net/DeliveryRun.h"
#include "value/Transferable.h"
#include "vx/CError.h"

namespace vx {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(10);

int portOf(const cvar& configuration) {
    return int(int32_t(configuration.at("port")));
}

// The "run" message with a null task and id 0, copied for each task.
const cvar::map_t& runMessageTemplate() {
    static const cvar::map_t made =
        rk::messageTemplate({{"#", cvar("run")}, {"v", cvar()}, {"taskId", cvar(int64_t(0))}});
    return made;
}

cvar kindOf(const char* kind) {
    cvar message;
    message["#"] = cvar(kind);
    return message;
}

} // namespace

CPXMaster_::CPXMaster_(CPXMaster* owner, Pool& pool, const cvar& configuration)
    : CMaster(pool, portOf(configuration)), owner_(owner), configuration_(configuration) {}

CPXMaster_::~CPXMaster_() {
    try {
        shutdown();
    } catch (...) {
    }
}

void CPXMaster_::start() {
    if (stopped_.load() || monitor_) throw CError("parallel master already started or stopped");
    listen();
    monitor_ = new std::thread([this] { monitor(); });
}

CPXMaster_::Load* CPXMaster_::chooseWorkerLocked(uint64_t& number) {
    Load* chosen = nullptr;
    double smallest = std::numeric_limits<double>::max();
    for (auto& [worker, entry] : loads_) {
        if (entry.load >= smallest) continue;
        const auto member = workers_.find(entry.messenger);
        if (member == workers_.end() || member->second != worker) continue;
        if (!entry.messenger->connected()) continue;
        smallest = entry.load;
        chosen = &entry;
        number = worker;
    }
    return chosen;
}

CPXFuture CPXMaster_::run(cvar&& task) {
    // Made before any mutex is taken; a run that has to wait for a worker keeps it meanwhile.
    auto* state = new CPXFuture_();
    CPXFuture future(state);
    cvar::map_t entries(runMessageTemplate());
    rk::setTemplateEntry(entries, "v", std::move(task));
    cvar message(std::move(entries));
    // A task the worker could not read fails alone here; sent, it would end the worker's connection
    // and every other task on it.
    try {
        rk::requireTransferable(message);
    } catch (const CAllocationError&) {
        throw;
    } catch (const CError& refusal) {
        state->fail(refusal.message());
        return future;
    }
    while (!stopped_.load()) {
        {
            std::lock_guard workers(mutex_);
            if (stopped_.load()) break;
            CMessenger* messenger = nullptr;
            uint64_t worker = 0;
            {
                std::lock_guard loads(loadMutex_);
                if (Load* chosen = chooseWorkerLocked(worker)) {
                    chosen->load += 1.0;
                    messenger = chosen->messenger;
                }
            }
            if (messenger) {
                const uint64_t id = nextTaskId_.fetch_add(1);
                {
                    std::lock_guard tasks(taskMutex_);
                    tasks_.insert(id, rk::TaskTable::Task{state, worker});
                    state->retain();
                }
                try {
                    message.at("taskId") = cvar(int64_t(id));
                    messenger->send(std::move(message));
                } catch (...) {
                    std::lock_guard tasks(taskMutex_);
                    if (tasks_.take(id)) state->release();
                    throw;
                }
                return future;
            }
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    throw CError("parallel master is shut down");
}

size_t CPXMaster_::workerCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void CPXMaster_::shutdown() {
    // Refused before anything changes: inside a callback the master would wait for itself.
    if (rk::CallbackFrame<CMaster>::inside(this))
        throw CError("master shutdown must run outside its callbacks");
    stopped_.store(true);
    CMaster::shutdown();
    if (monitor_) {
        monitor_->join();
        delete std::exchange(monitor_, nullptr);
    }
    std::lock_guard lock(taskMutex_);
    tasks_.removeUnless([](const rk::TaskTable::Task&) { return false; },
                        [](const rk::TaskTable::Task& task) {
                            task.future->fail("parallel master shut down");
                            task.future->release();
                        });
}

void CPXMaster_::didAdmit(CMessenger* worker) {
    const uint64_t number = workerNumber_(worker);
    {
        std::lock_guard lock(loadMutex_);
        loads_.erase(number);
    }
    worker->send(kindOf("init"));
}

void CPXMaster_::setLoad(CMessenger* worker, uint64_t number, double load) {
    std::lock_guard lock(loadMutex_);
    loads_.insert_or_assign(number, Load{worker, load});
}

bool CPXMaster_::pendingFor(uint64_t id, uint64_t number) {
    std::lock_guard lock(taskMutex_);
    return tasks_.pendingFor(id, number);
}

thread_local CPXMaster_::Outcomes CPXMaster_::outcomes_;

void CPXMaster_::settleAtEndOfRun(void* master) noexcept {
    static_cast<CPXMaster_*>(master)->settleOutcomes();
}

void CPXMaster_::settleOutcomes() noexcept {
    Outcomes& batch = outcomes_;
    if (batch.master != this) return;
    // The load first, so that whoever an outcome wakes sees the worker's new load.
    try {
        setLoad(batch.worker, batch.number, batch.load);
    } catch (...) {
        // Out of memory for a new entry: the worker keeps its former load.
    }
    {
        std::lock_guard lock(taskMutex_);
        for (Outcome& outcome : batch.outcomes)
            outcome.task = tasks_.take(outcome.id, batch.number);
    }
    // Settled outside the task mutex: waking the waiters is the slow part, and placing the next
    // tasks needs that mutex meanwhile. Last to first, so that a thread awaiting them in the order they
    // were run wakes once, to find them all settled.
    for (auto it = batch.outcomes.rbegin(); it != batch.outcomes.rend(); ++it) {
        Outcome& outcome = *it;
        if (!outcome.task) continue;
        CPXFuture_* const future = outcome.task->future;
        if (outcome.error)
            future->fail(std::move(*outcome.error));
        else
            future->succeed(std::move(outcome.result));
        future->release();
    }
    batch.outcomes.clear();
    batch.master = nullptr;
    batch.worker = nullptr;
}

bool CPXMaster_::handle(cvar& message) {
    const cstr& kind = message.at("#");
    if (kind == "ran") {
        auto* worker = static_cast<CMessenger*>(message.at("worker").asPointer());
        const uint64_t id = uint64_t(message.at("taskId"));
        const uint64_t number = workerNumber_(worker);
        const double load = double(message.at("load"));
        Outcome outcome{id, cvar(), std::nullopt, std::nullopt};
        if (message.has("error")) {
            outcome.error = message.at("error").asText();
        } else if (message.has("r")) {
            outcome.result = std::move(message.at("r"));
        } else if (pendingFor(id, number)) {
            // A pending task's answer without an outcome fails its delivery before the task changes,
            // so the task fails with its worker's connection.
            (void)message.at("r");
        }
        Outcomes& batch = outcomes_;
        if (batch.master && (batch.master != this || batch.worker != worker)) batch.master->settleOutcomes();
        const bool atEnd = rk::DeliveryRun::defer(this, &settleAtEndOfRun);
        batch.outcomes.push_back(std::move(outcome));
        batch.master = this;
        batch.worker = worker;
        batch.number = number;
        batch.load = load;
        if (!atEnd) settleOutcomes();
        return true;
    }
    if (outcomes_.master) outcomes_.master->settleOutcomes();
    if (kind == "workerInfo") {
        auto* worker = static_cast<CMessenger*>(message.at("worker").asPointer());
        setLoad(worker, workerNumber_(worker), double(message.at("load")));
        return true;
    }
    return CMaster::handle(message);
}

void CPXMaster_::monitor() {
    while (!stopped_.load()) {
        {
            std::lock_guard workers(mutex_);
            // Shutdown empties the worker set after setting stopped: its own failures take over.
            if (stopped_.load()) break;
            std::unordered_map<uint64_t, CMessenger*> present;
            for (const auto& [messenger, number] : workers_)
                present.emplace(number, messenger);
            {
                std::lock_guard lock(taskMutex_);
                tasks_.removeUnless(
                    [&](const rk::TaskTable::Task& task) {
                        const auto worker = present.find(task.worker);
                        return worker != present.end() && worker->second->connected();
                    },
                    [](const rk::TaskTable::Task& task) {
                        task.future->fail("parallel worker disconnected");
                        task.future->release();
                    });
            }
            std::lock_guard lock(loadMutex_);
            for (auto it = loads_.begin(); it != loads_.end();)
                it = present.count(it->first) ? std::next(it) : loads_.erase(it);
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// ---- the public handle

CPXMaster::CPXMaster(Pool& pool, const cvar& configuration)
    : impl_(new CPXMaster_(this, pool, configuration)) {}

CPXMaster::~CPXMaster() {
    delete impl_;
}

void CPXMaster::start() {
    impl_->start();
}

CPXFuture CPXMaster::run(cvar&& task) {
    return impl_->run(std::move(task));
}

size_t CPXMaster::workerCount() const {
    return impl_->workerCount();
}

CPXMaster::Pool& CPXMaster::pool() const {
    return impl_->pool();
}

void CPXMaster::shutdown() {
    impl_->shutdown();
}

} // namespace vx
