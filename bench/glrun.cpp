// The kernel runner against the same loop run straight on a thread pool: saxpy over 16 M floats,
// the runner's copies of the three blocks in and out included.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vx/CGLRun.h"
#include "vx/CThreadPool.h"

namespace {

constexpr size_t cCount = size_t(16) << 20;

struct Data {
    float a = 2.0f;
    std::vector<float> x = std::vector<float>(cCount, 1.5f);
    std::vector<float> y = std::vector<float>(cCount, 0.25f);
};

void BM_CGLRunSaxpy(benchmark::State& state) {
    Data data;
    vx::CGLRun run(TESSARIN_BENCH_KERNELS, "saxpy");
    run.add(&data.a, sizeof data.a);
    run.add(data.x.data(), cCount * sizeof(float));
    run.add(data.y.data(), cCount * sizeof(float));
    run.setGrid(cCount, 1, 1);
    run.setThreadGroup(1024, 1, 1);
    for (auto _ : state)
        run.run();
    benchmark::DoNotOptimize(data.y.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cCount * 3 * sizeof(float)));
}
BENCHMARK(BM_CGLRunSaxpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same arithmetic in chunks on a pool of one worker per hardware thread, the caller waiting.
void BM_ThreadPoolSaxpy(benchmark::State& state) {
    Data data;
    vx::CThreadPool<vx::CLQueue<std::function<void()>>> pool;
    const size_t workers = std::max(1u, std::thread::hardware_concurrency());
    pool.start(workers);
    const size_t chunks = workers * 8;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        size_t left = chunks;
        for (size_t c = 0; c < chunks; ++c)
            pool.push([&, c] {
                const size_t first = cCount * c / chunks, last = cCount * (c + 1) / chunks;
                for (size_t i = first; i < last; ++i)
                    data.y[i] = data.a * data.x[i] + data.y[i];
                std::lock_guard lock(mutex);
                if (--left == 0) done.notify_one();
            });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return left == 0; });
    }
    benchmark::DoNotOptimize(data.y.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cCount * 3 * sizeof(float)));
}
BENCHMARK(BM_ThreadPoolSaxpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
