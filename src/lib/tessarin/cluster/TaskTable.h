// The parallel master's pending tasks by task number: an open-addressed table in one array, so that
// placing a task and settling it allocate nothing once the table has grown to the tasks in flight.
// Task numbers come from a counter, so the number itself spreads the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vx {

struct CPXFuture_;

namespace rk {

class TaskTable {
public:
    struct Task {
        CPXFuture_* future; // one reference; never null in the table
        uint64_t worker;    // connection number of the worker it went to
    };

    TaskTable() = default;
    TaskTable(const TaskTable&) = delete;
    TaskTable& operator=(const TaskTable&) = delete;

    size_t size() const noexcept { return size_; }
    // Adds task `id`, which is not in the table. Throws only when memory runs out, changing nothing.
    void insert(uint64_t id, const Task& task);
    // Takes task `id` out when it is there and went to `worker`.
    std::optional<Task> take(uint64_t id, uint64_t worker) noexcept;
    // Takes task `id` out, whichever worker it went to.
    std::optional<Task> take(uint64_t id) noexcept;
    bool pendingFor(uint64_t id, uint64_t worker) const noexcept;
    // Hands every task for which `keep(task)` is false to `drop(task)` and takes it out.
    template <class Keep, class Drop> void removeUnless(Keep keep, Drop drop);

private:
    struct Slot {
        uint64_t id;
        Task task; // task.future null: empty
    };
    static constexpr size_t kInitialSlots = 64;
    // Below this the table keeps its room: bursts of tasks come again and again.
    static constexpr size_t kShrinkAboveSlots = size_t(1) << 14;

    size_t home(uint64_t id) const noexcept { return size_t(id) & (capacity_ - 1); }
    // How far the entry in slot `index` is from its home.
    size_t displacement(size_t index) const noexcept {
        return (index - home(slots_[index].id)) & (capacity_ - 1);
    }
    // The slot holding `id`, or the capacity when it is absent.
    size_t find(uint64_t id) const noexcept;
    void eraseAt(size_t index) noexcept;
    void shrinkIfSparse() noexcept;
    void place(uint64_t id, const Task& task) noexcept;
    void resize(size_t capacity);

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0; // a power of two once allocated
    size_t size_ = 0;
};

template <class Keep, class Drop> void TaskTable::removeUnless(Keep keep, Drop drop) {
    for (size_t index = 0; index < capacity_;) {
        Slot& slot = slots_[index];
        if (!slot.task.future || keep(slot.task)) {
            ++index;
            continue;
        }
        const Task task = slot.task;
        // The shift moves the entries behind back by one: the one moved into this slot is looked at next.
        eraseAt(index);
        drop(task);
    }
    shrinkIfSparse();
}

} // namespace rk
} // namespace vx
