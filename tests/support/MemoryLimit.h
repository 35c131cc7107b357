// Test support: a memory bound for a child process, and what a call under it ended in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vx::test {

// From now on the process may hold at most `bytes` more memory than it holds now; an allocation past
// that fails with std::bad_alloc, as on a machine out of memory. For child processes only (see
// runInChildWithReport): the bound cannot be lifted.
//
// Two bounds keep it. This library's operator new, through which the containers and strings
// allocate, throws std::bad_alloc once the live heap would pass the bound: the allocator's own count
// (ASan's, or glibc's mallinfo2), because memory the process freed earlier stays mapped and is
// reused without growing its address space. Without AddressSanitizer the address space is limited as
// well (RLIMIT_AS), for every other allocation; ASan reserves far more address space than any such
// limit allows, and ends the process instead of throwing when its own allocator fails.
void limitMemory(uint64_t bytes);

// What calling `f` ended in: "no error"; "allocation failed" for a vx::CAllocationError whose cause
// is a std::bad_alloc; the message of any other error of the family; "raw std::bad_alloc" or
// "foreign exception: " and its text for exceptions that escape the family.
std::string outcomeOf(const std::function<void()>& f);

} // namespace vx::test
