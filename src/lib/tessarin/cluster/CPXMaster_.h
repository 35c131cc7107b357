// The parallel master: the cluster master that tracks each worker's load and the pending tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cluster/CPXFuture_.h"
#include "cluster/TaskTable.h"
#include "platform/BriefMutex.h"
#include "vx/CMaster.h"
#include "vx/CPXMaster.h"

namespace vx {

class CPXMaster_ : public CMaster {
public:
    CPXMaster_(CPXMaster* owner, Pool& pool, const cvar& configuration);
    ~CPXMaster_() override;

    void start();
    CPXFuture run(cvar&& task);
    size_t workerCount() const;
    Pool& pool() const { return pool_; }
    void shutdown();

    void didAdmit(CMessenger* worker) override;
    using CMaster::handle;
    bool handle(cvar& message) override;

private:
    // Workers by connection number, so that a messenger address reused by a later connection never
    // inherits an earlier worker's load or tasks.
    struct Load {
        CMessenger* messenger;
        double load;
    };

    // The outcomes that "ran" messages of one worker brought in the current run of deliveries: they
    // are settled together at its end, with one take of the task mutex and one of the load mutex.
    struct Outcome {
        uint64_t id;
        cvar result;
        std::optional<cstr> error;
        std::optional<rk::TaskTable::Task> task; // taken out of the tasks while settling
    };
    struct Outcomes {
        CPXMaster_* master = nullptr; // null when empty
        CMessenger* worker = nullptr;
        uint64_t number = 0;
        double load = 0; // of the latest message
        std::vector<Outcome> outcomes;
    };
    static thread_local Outcomes outcomes_;

    void monitor();
    void setLoad(CMessenger* worker, uint64_t number, double load);
    // True when task `id` is pending for the worker with connection number `number`.
    bool pendingFor(uint64_t id, uint64_t number);
    // Settles this thread's outcomes if they are this master's; a later message of another kind, or
    // from another worker, comes after them.
    void settleOutcomes() noexcept;
    static void settleAtEndOfRun(void* master) noexcept;
    // Under the master's mutex and the load mutex: the ready worker with the smallest load.
    Load* chooseWorkerLocked(uint64_t& number);

    CPXMaster* const owner_;
    const cvar configuration_;
    // Both taken once per task by the submitting thread and once per run of outcomes by the pool.
    detail::BriefMutex loadMutex_;
    std::unordered_map<uint64_t, Load> loads_;
    std::atomic<uint64_t> nextTaskId_{0};
    detail::BriefMutex taskMutex_;
    rk::TaskTable tasks_;
    std::atomic<bool> stopped_{false};
    std::thread* monitor_ = nullptr;
};

} // namespace vx
