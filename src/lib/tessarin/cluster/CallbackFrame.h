// A thread-local chain of frames naming the role objects whose callbacks run on the current thread,
// so that a role can refuse to wait for itself.
#pragma once

namespace vx::rk {

template <class Role> class CallbackFrame {
public:
    explicit CallbackFrame(const Role* role) noexcept : role_(role), next_(top_) { top_ = this; }
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;
    ~CallbackFrame() { top_ = next_; }

    static bool inside(const Role* role) noexcept {
        for (const CallbackFrame* frame = top_; frame; frame = frame->next_)
            if (frame->role_ == role) return true;
        return false;
    }

private:
    const Role* role_;
    CallbackFrame* next_;
    static inline thread_local CallbackFrame* top_ = nullptr;
};

} // namespace vx::rk
