// The owner of a descriptor that the descriptor manager watches.
#pragma once

namespace vx {

class CError;

// The manager calls these on its worker thread; it never owns or deletes an owner.
class CFileDescriptor {
public:
    // Input, or the end of the stream, is pending.
    virtual void readable() = 0;
    // The descriptor can take more output.
    virtual void writable() = 0;
    // One of this owner's callbacks failed with `error`, or the manager's worker did; the descriptor is
    // no longer watched.
    virtual void failed(const CError& error) = 0;

protected:
    ~CFileDescriptor() = default;
};

} // namespace vx
