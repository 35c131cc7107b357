// Compute dispatch: every thread of the grid runs once, thread groups spread over the pool.

#include <algorithm>
#include <stdexcept>

#include "gpu/Execution.h"
#include "gpu/WorkPool.h"

namespace vx::rk::gpu {

namespace {
// Counts the groups covering one dimension, rounding up so a partial last group counts: 10 threads
// in groups of 4 give 2 + 1 = 3. Adding the remainder test, not group - 1 before dividing, cannot
// overflow. `group` must not be zero.
inline uint64_t groupsAlong(uint64_t grid, uint64_t group) {
    return grid / group + (grid % group != 0);
}
} // namespace

void runDispatch(const Dispatch& d, WorkPool& pool) {
    const Size3 &grid = d.grid, &group = d.group;
    if (grid.width == 0 || grid.height == 0 || grid.depth == 0) return;
    const Size3 groups{groupsAlong(grid.width, group.width), groupsAlong(grid.height, group.height),
                       groupsAlong(grid.depth, group.depth)};
    uint64_t total;
    // The group count must fit 64 bits, since one linear index numbers all groups below.
    if (__builtin_mul_overflow(groups.width, groups.height, &total) ||
        __builtin_mul_overflow(total, groups.depth, &total))
        throw std::runtime_error("dispatch grid is too large");
    // Chunks of consecutive groups, a few per worker, so the pool's queue stays short.
    const uint64_t chunks = std::min<uint64_t>(total, uint64_t(pool.threads()) * 8);
    const KernelFunction kernel = d.pipeline->kernel();
    pool.parallelFor(size_t(chunks), [&](size_t chunk) {
        // Neighbouring chunks share a bound, so no group is skipped or run twice: 10 groups in 4
        // chunks split at 0, 2, 5, 7, 10.
        const uint64_t first = total * chunk / chunks, last = total * (chunk + 1) / chunks;
        KernelThread t;
        t.gridSize = grid;
        // Kernels see the full group size even in a partial group.
        t.groupSize = group;
        t.bindings = &d.bindings;
        for (uint64_t g = first; g < last; ++g) {
            // Width varies fastest: with 3 x 2 groups per layer, g = 4 is group (1, 1, 0).
            t.group = {g % groups.width, g / groups.width % groups.height,
                       g / (groups.width * groups.height)};
            for (uint64_t z = 0; z < group.depth; ++z) {
                t.position.depth = t.group.depth * group.depth + z;
                // Positions only grow with z, so the first one outside the grid ends a partial
                // group.
                if (t.position.depth >= grid.depth) break;
                for (uint64_t y = 0; y < group.height; ++y) {
                    t.position.height = t.group.height * group.height + y;
                    if (t.position.height >= grid.height) break;
                    for (uint64_t x = 0; x < group.width; ++x) {
                        t.position.width = t.group.width * group.width + x;
                        if (t.position.width >= grid.width) break;
                        t.threadInGroup = {x, y, z};
                        kernel(t);
                    }
                }
            }
        }
    });
}

} // namespace vx::rk::gpu
