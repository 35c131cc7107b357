// The pending tasks' table: Robin Hood linear probing, with deletion by shifting the entries behind
// back, so that no marker of a removed entry lengthens later searches.
#include "cluster/TaskTable.h"

#include <utility>

namespace vx::rk {

size_t TaskTable::find(uint64_t id) const noexcept {
    if (!size_) return capacity_;
    for (size_t index = home(id), distance = 0;; index = (index + 1) & (capacity_ - 1), ++distance) {
        const Slot& slot = slots_[index];
        // An entry nearer its home than the searched one would be means it is not there.
        if (!slot.task.future || displacement(index) < distance) return capacity_;
        if (slot.id == id) return index;
    }
}

void TaskTable::place(uint64_t id, const Task& task) noexcept {
    // Robin Hood: an entry passes one that is nearer its home, so that every search stays short.
    Slot incoming{id, task};
    for (size_t index = home(id), distance = 0;; index = (index + 1) & (capacity_ - 1), ++distance) {
        Slot& slot = slots_[index];
        if (!slot.task.future) {
            slot = incoming;
            return;
        }
        const size_t theirs = displacement(index);
        if (theirs < distance) {
            std::swap(slot, incoming);
            distance = theirs;
        }
    }
}

void TaskTable::resize(size_t capacity) {
    std::unique_ptr<Slot[]> fresh(new Slot[capacity]());
    std::unique_ptr<Slot[]> old = std::exchange(slots_, std::move(fresh));
    const size_t oldCapacity = std::exchange(capacity_, capacity);
    for (size_t index = 0; index < oldCapacity; ++index)
        if (old[index].task.future) place(old[index].id, old[index].task);
}

void TaskTable::insert(uint64_t id, const Task& task) {
    // At most half full, so that a search ends soon at an empty slot.
    if ((size_ + 1) * 2 > capacity_) resize(capacity_ ? capacity_ * 2 : kInitialSlots);
    place(id, task);
    ++size_;
}

void TaskTable::eraseAt(size_t index) noexcept {
    // The entries behind move back by one until one is at its home or a slot is empty.
    for (size_t next = (index + 1) & (capacity_ - 1);; index = next, next = (next + 1) & (capacity_ - 1)) {
        if (!slots_[next].task.future || displacement(next) == 0) break;
        slots_[index] = slots_[next];
    }
    slots_[index].task.future = nullptr;
    --size_;
}

void TaskTable::shrinkIfSparse() noexcept {
    // A large burst that has drained gives most of its room back.
    if (capacity_ > kShrinkAboveSlots && size_ * 8 < capacity_) {
        try {
            resize(capacity_ / 2);
        } catch (...) {
            // Out of memory: the table stays as large as it is.
        }
    }
}

std::optional<TaskTable::Task> TaskTable::take(uint64_t id, uint64_t worker) noexcept {
    const size_t index = find(id);
    if (index == capacity_ || slots_[index].task.worker != worker) return std::nullopt;
    const Task task = slots_[index].task;
    eraseAt(index);
    shrinkIfSparse();
    return task;
}

std::optional<TaskTable::Task> TaskTable::take(uint64_t id) noexcept {
    const size_t index = find(id);
    if (index == capacity_) return std::nullopt;
    const Task task = slots_[index].task;
    eraseAt(index);
    shrinkIfSparse();
    return task;
}

bool TaskTable::pendingFor(uint64_t id, uint64_t worker) const noexcept {
    const size_t index = find(id);
    return index != capacity_ && slots_[index].task.worker == worker;
}

} // namespace vx::rk
