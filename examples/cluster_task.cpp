// cluster_task: the cluster roles of the parallel task pool. A master listens on 127.0.0.1 and hands
// each task to the least loaded worker; a worker connects to it and runs the tasks it is sent through
// its handler. Both share one messenger pool here; in a cluster each runs in its own process, and
// VX_CLUSTER_SECRET, set alike on every machine, lets the master listen beyond 127.0.0.1.
//
//   build/release/examples/cluster_task
#include <iostream>

#include "support/FreePort.h"
#include "vx/CError.h"
#include "vx/CHandler.h"
#include "vx/CPXMaster.h"
#include "vx/CPXWorker.h"

namespace {

// Runs one task: squares the number it is given, refuses anything else.
class Square : public vx::CHandler {
public:
    bool handle(vx::cvar& task) override {
        if (!task.isInteger()) throw vx::CError("not a number: " + task.toString());
        const int64_t n = task;
        task = vx::cvar(n * n);
        return true;
    }
};

} // namespace

int main() {
    try {
        vx::CPXMaster::Pool pool;
        pool.start(2);
        vx::cvar configuration;
        configuration["host"] = vx::cvar("127.0.0.1");
        configuration["port"] = vx::cvar(int64_t(example::freePort()));

        vx::CPXMaster master(pool, configuration);
        master.start();
        Square square;
        vx::CPXWorker worker(&square, pool, configuration);
        worker.start();

        vx::CPXFuture seven = master.run(vx::cvar(int64_t(7)));
        vx::CPXFuture word = master.run(vx::cvar("seven"));
        std::cout << "7 -> " << int64_t(seven.await()) << " (workers: " << master.workerCount() << ")\n";
        try {
            word.await();
        } catch (const vx::CError& e) {
            std::cout << "\"seven\" -> error: " << e.message() << "\n";
        }
        worker.shutdown();
        master.shutdown();
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
