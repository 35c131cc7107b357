// The descriptor manager: registrations by descriptor and by token, and the worker that delivers
// readiness to their owners.
#include "vx/CFileDescriptorManager.h"

#include <array>
#include <cerrno>
#include <exception>

#include "net/DescriptorManagerState.h"
#include "net/ReadinessBatch.h"
#include "vx/CError.h"

namespace vx {

CFileDescriptorManager _xv_file_descriptor_manager;

thread_local CFileDescriptorManager::State* CFileDescriptorManager::dispatchState_ = nullptr;

namespace {

using Registration = CFileDescriptorManager::Registration;
using State = CFileDescriptorManager::State;

[[noreturn]] void failDescriptor(const char* operation, int error) {
    throw CSocketError(operation, error, false);
}

// Under the State mutex. Without an event set (the worker has ended) there is nothing to delete.
int deleteFilters(State& state, const Registration& registration) {
    return state.loop ? state.loop->remove(registration.token) : 0;
}

// The event layer sits below the error family; its failures become socket errors here.
template <class Call> decltype(auto) socketCall(Call&& call) {
    try {
        return call();
    } catch (const detail::EventLoopError& e) {
        throw CSocketError(e.operation(), e.code().value(), false);
    }
}

// Hands a readiness to its owner. Not checked by UBSan's vptr check: the worker also runs while the
// process is out of descriptors (a server under EMFILE), and that check needs a pipe to read the
// object, so it would report a sound call as a bad one and stop the process.
__attribute__((no_sanitize("vptr"))) void deliver(CFileDescriptor& owner, bool write) {
    if (write)
        owner.writable();
    else
        owner.readable();
}

// Runs `body`, handing whatever it throws to `onError` as a member of the error family.
template <class Body, class OnError> void catchAsError(Body&& body, OnError&& onError) {
    try {
        body();
    } catch (...) {
        try {
            translateCurrentException();
        } catch (const CError& error) {
            onError(error);
        }
    }
}

// The owner's failed is the last word to it; what that throws has nowhere to go.
void tellFailed(CFileDescriptor* owner, const CError& error) noexcept {
    if (!owner) return;
    try {
        owner->failed(error);
    } catch (...) {
    }
}

} // namespace

CFileDescriptorManager::Registry& CFileDescriptorManager::registry_() {
    // Never destroyed: threads of runtimes still running while the process exits keep using it.
    static Registry* const registry = new Registry;
    return *registry;
}

CFileDescriptorManager::CFileDescriptorManager() {
    auto state = std::make_shared<State>();
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    registry.states.emplace(this, std::move(state));
}

CFileDescriptorManager::~CFileDescriptorManager() {
    try {
        stop();
    } catch (...) {
    }
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    registry.states.erase(this);
}

std::shared_ptr<CFileDescriptorManager::State> CFileDescriptorManager::state_() const {
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.states.find(this);
    if (it == registry.states.end()) throw COutOfRangeError("unordered_map::at: key not found", nullptr);
    return it->second;
}

void CFileDescriptorManager::startWorker_(const std::shared_ptr<State>& state) {
    state->loop = socketCall([] { return std::make_unique<detail::EventLoop>(); });
    try {
        state->workers.emplace_back(run_, state);
    } catch (...) {
        state->loop.reset();
        throw;
    }
    state->started = true;
}

void CFileDescriptorManager::add(int descriptor, CFileDescriptor* owner, bool readEnabled) {
    if (descriptor < 0 || !owner) failDescriptor("register descriptor", EINVAL);
    const auto state = state_();
    auto registration = std::make_shared<Registration>(descriptor, owner, readEnabled);
    std::lock_guard lock(state->mutex);
    if (state->stopping) failDescriptor("register descriptor", ECANCELED);
    if (state->byDescriptor.count(descriptor)) failDescriptor("descriptor already registered", EEXIST);
    if (state->nextToken == 0) failDescriptor("descriptor token", EOVERFLOW);
    if (!state->started) startWorker_(state);
    registration->token = state->nextToken++;
    state->byDescriptor.emplace(descriptor, registration);
    state->byToken.emplace(registration->token, registration);
    if (const int error = state->loop->add(descriptor, registration->token, readEnabled, false)) {
        state->byDescriptor.erase(descriptor);
        state->byToken.erase(registration->token);
        failDescriptor("watch descriptor", error);
    }
}

void CFileDescriptorManager::remove(int descriptor) {
    const auto state = state_();
    std::shared_ptr<Registration> registration;
    int error = 0;
    {
        std::lock_guard lock(state->mutex);
        const auto it = state->byDescriptor.find(descriptor);
        if (it == state->byDescriptor.end()) return;
        registration = it->second;
        if (registration->active.exchange(false)) error = deleteFilters(*state, *registration);
    }
    {
        // Waits for a delivery under way on the worker.
        std::lock_guard delivery(registration->delivery);
        registration->owner = nullptr;
        std::lock_guard lock(state->mutex);
        state->byToken.erase(registration->token);
        const auto it = state->byDescriptor.find(descriptor);
        if (it != state->byDescriptor.end() && it->second == registration) state->byDescriptor.erase(it);
    }
    if (error) failDescriptor("unregister descriptor", error);
}

void CFileDescriptorManager::watch(int descriptor, bool enable, bool write) {
    const auto state = state_();
    std::lock_guard lock(state->mutex);
    const auto it = state->byDescriptor.find(descriptor);
    if (it == state->byDescriptor.end() || state->stopping || !state->loop || !it->second->active)
        failDescriptor("watch descriptor", EBADF);
    Registration& registration = *it->second;
    bool& wanted = write ? registration.writeWanted : registration.readWanted;
    const bool before = wanted;
    wanted = enable;
    const auto direction = write ? detail::Direction::Write : detail::Direction::Read;
    if (const int error = state->loop->enable(registration.token, direction, enable)) {
        wanted = before;
        failDescriptor("watch descriptor", error);
    }
}

void CFileDescriptorManager::stop() {
    const auto state = state_();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
        if (state->loop) state->loop->wake();
    }
    // A callback that stops the manager lets its own worker end after the current delivery.
    if (dispatchState_ == state.get()) return;
    std::lock_guard join(state->joinMutex);
    {
        std::lock_guard lock(state->mutex);
        workers.swap(state->workers);
    }
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

void CFileDescriptorManager::dispatch_(State& state, uint64_t token, bool write) {
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping) return;
        const auto it = state.byToken.find(token);
        if (it == state.byToken.end()) return;
        registration = it->second;
        if (!write && !registration->readWanted) return;
        if (write) {
            if (!registration->writeWanted) return;
            registration->writeWanted = false;
            // The event set reports write readiness once already; this keeps the two in step.
            if (state.loop) {
                if (const int error = state.loop->enable(token, detail::Direction::Write, false))
                    failDescriptor("disable writable notification", error);
            }
        }
    }
    std::lock_guard delivery(registration->delivery);
    if (!registration->active) return;
    catchAsError([&] { deliver(*registration->owner, write); },
                 [&](const CError& error) {
                     {
                         std::lock_guard lock(state.mutex);
                         if (!registration->active.exchange(false)) return;
                         (void)deleteFilters(state, *registration);
                     }
                     tellFailed(registration->owner, error);
                 });
}

void CFileDescriptorManager::run_(std::shared_ptr<State> state) {
    detail::EventLoop* loop;
    {
        std::lock_guard lock(state->mutex);
        // Another worker already serves this state.
        if (state->workerRunning) return;
        state->workerRunning = true;
        loop = state->loop.get();
    }
    dispatchState_ = state.get();
    std::exception_ptr failure;
    catchAsError(
        [&] {
            std::array<detail::ReadyEvent, detail::EventLoop::kMaxEvents> events;
            for (;;) {
                {
                    std::lock_guard lock(state->mutex);
                    if (state->stopping) return;
                }
                const size_t count = socketCall([&] { return loop->wait(events, -1); });
                const rk::ReadinessBatch batch;
                for (size_t i = 0; i < count; ++i) {
                    const detail::ReadyEvent& event = events[i];
                    if (event.token == detail::EventLoop::kWakeToken) continue;
                    if (event.readable) dispatch_(*state, event.token, false);
                    if (event.writable) dispatch_(*state, event.token, true);
                }
            }
        },
        [&](const CError&) { failure = std::current_exception(); });

    // A failed worker tells every owner still watched, so none waits for events that will never come,
    // and leaves the state ready for the next registration to start a new one.
    std::unique_ptr<detail::EventLoop> closing;
    std::vector<std::shared_ptr<Registration>> orphans;
    {
        std::lock_guard lock(state->mutex);
        closing = std::move(state->loop);
        state->workerRunning = false;
        if (failure) {
            state->started = false;
            for (const auto& [token, registration] : state->byToken)
                if (registration->active.exchange(false)) orphans.push_back(registration);
        }
    }
    closing.reset();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CError& error) {
            for (const auto& registration : orphans) {
                std::lock_guard delivery(registration->delivery);
                tellFailed(registration->owner, error);
            }
        }
    }
    dispatchState_ = nullptr;
}

} // namespace vx
