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
// Without AddressSanitizer the bound is the address-space limit (RLIMIT_AS). ASan reserves far more
// address space than such a limit allows and ends the process instead of throwing when its allocator
// fails, so under ASan the bound is kept by this library's operator new, which asks ASan for the live
// heap and throws std::bad_alloc past the bound (every allocation of the containers and strings goes
// through it; the other forms of operator new and malloc stay unbounded).
void limitMemory(uint64_t bytes);

// What calling `f` ended in: "no error"; "allocation failed" for a vx::CAllocationError whose cause
// is a std::bad_alloc; the message of any other error of the family; "raw std::bad_alloc" or
// "foreign exception: " and its text for exceptions that escape the family.
std::string outcomeOf(const std::function<void()>& f);

} // namespace vx::test
