// A worker process of the parallel pool tests: `ClusterPeer PORT [HOST]` connects to the master,
// prints "ready" once started and runs tasks until the master goes away; then it connects again
// (to a master that restarts) and prints "ready" again, until no master comes back within the
// retries. A task is a map; {"sleep": ms} makes it take that long, and every result carries the
// worker's "pid"; {"nest": n} instead makes the result n vectors deep, one inside the other. Each task prints
// "running " and its sleep as it starts. A start that fails prints "failed: " and the error's text and ends
// the process with exit code 3.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "vx/CPXWorker.h"

namespace {

constexpr int kExitStartFailed = 3;
constexpr int kPoolThreads = 2;

class Tasks : public vx::CHandler {
public:
    bool handle(vx::cvar& task) override {
        const int64_t millis = task.isMap() && task.has("sleep") ? int64_t(task.at("sleep")) : 0;
        std::printf("running %lld\n", static_cast<long long>(millis));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
        if (task.isMap() && task.has("nest")) {
            vx::cvar nested = vx::cvar::vector_t{};
            for (int64_t level = 1; level < int64_t(task.at("nest")); ++level)
                nested = vx::cvar({std::move(nested)});
            task = std::move(nested);
            return true;
        }
        if (!task.isMap()) task = vx::cvar(vx::cvar::map_t{});
        task["pid"] = vx::cvar(int64_t(::getpid()));
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    vx::cvar configuration;
    configuration["port"] = vx::cvar(int64_t(std::atoi(argv[1])));
    configuration["host"] = vx::cvar(argc > 2 ? argv[2] : "127.0.0.1");
    Tasks tasks;
    vx::CFIFOPool<std::function<void()>> pool;
    pool.start(kPoolThreads);
    for (bool first = true;; first = false) {
        vx::CPXWorker worker(&tasks, pool, configuration);
        try {
            worker.start();
        } catch (const std::exception& error) {
            // A master that does not come back ends a worker that had one.
            if (!first) return 0;
            std::printf("failed: %s\n", error.what());
            std::fflush(stdout);
            return kExitStartFailed;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        while (!worker.waitDisconnected(int64_t(1) << 40)) {
        }
        std::printf("disconnected\n");
        std::fflush(stdout);
    }
}
