/*
 * Keeps registered programs in a linked list whose nodes are the registration objects themselves,
 * and finds programs and their functions by exact name. One mutex covers linking, unlinking and
 * lookup.
 */
#include "gpu/Library.h"

#include <mutex>

#include "gpu/Faults.h"

namespace vx::rk::gpu {

namespace {
// Registrations form a list, newest first; the head is constant-initialised, so registrations from
// static objects of any translation unit are safe.
constinit ProgramRegistration* gPrograms = nullptr;
// A function-local static is constructed on first use, so the mutex is ready even when another
// translation unit's static object registers first.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
} // namespace

ProgramRegistration::ProgramRegistration(const Program& p) : program(p) {
    std::lock_guard lock(registryMutex());
    next = gPrograms;
    gPrograms = this;
}

ProgramRegistration::~ProgramRegistration() {
    std::lock_guard lock(registryMutex());
    // Walks the links rather than the nodes, so removing the head needs no special case.
    for (ProgramRegistration** at = &gPrograms; *at; at = &(*at)->next)
        if (*at == this) {
            *at = next;
            break;
        }
}

const Program* findProgram(std::string_view name) {
    std::lock_guard lock(registryMutex());
    // The first match is the newest registration, which hides older ones.
    for (const ProgramRegistration* r = gPrograms; r; r = r->next)
        if (r->program.name == name) return &r->program;
    return nullptr;
}

void Bindings::throwBadSlot() {
    throw std::out_of_range("buffer binding is missing, too short or out of range");
}

std::shared_ptr<Function> Library::newFunction(std::string_view name) const {
    if (failureDue(Step::Function)) return nullptr;
    for (const FunctionEntry& f : program_.functions)
        if (f.name == name) return std::make_shared<Function>(f);
    return nullptr;
}

} // namespace vx::rk::gpu
