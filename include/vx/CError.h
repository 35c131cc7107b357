// The error family: every failure in the system is a vx::CError or one of its subclasses.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>

#include "vx/cstr.h"

namespace vx {

// Where error messages are echoed when they are made; null unless a host program sets it.
inline std::ostream* _xv_error_stream = nullptr;

namespace detail {

// Raw return addresses of the stack of the thread that made an error.
struct TraceRecord {
    int32_t count = 0;
    void* frames[64] = {};
};

// The process-wide registry of trace records, keyed by error address.
struct TraceTable;

// Captures up to 64 frames of the calling thread; never throws.
TraceRecord captureTrace() noexcept;

} // namespace detail

class CError : public std::exception {
public:
    explicit CError(const cstr& message);
    CError(const CError& other);
    CError& operator=(const CError&) = delete;
    ~CError() override;
    const char* what() const noexcept override;

    const cstr& message() const noexcept { return message_; }
    // The stack recorded when this error (or the error it was copied from) was made.
    detail::TraceRecord trace() const noexcept { return findTrace_(this); }

    // Thread-local flag: set while the thread captures or resolves a trace.
    static bool& tracing_() noexcept;

    // The registry; made on first use when `create` is set, else null until then.
    static detail::TraceTable* registry_(bool create) noexcept;
    static void recordTrace_(const void* error, const detail::TraceRecord& record) noexcept;
    static void forgetTrace_(const void* error) noexcept;
    static detail::TraceRecord findTrace_(const void* error) noexcept;

protected:
    struct NoEcho {};
    // Builds the error with an empty message, a trace and no echo (allocation errors).
    explicit CError(NoEcho) noexcept;

private:
    cstr message_;
};

class CParseError : public CError {
public:
    CParseError(const cstr& message, int32_t line);
    ~CParseError() override;
    const char* what() const noexcept override;
    int32_t line() const noexcept { return line_; }

private:
    int32_t line_;
};

class CExternalError : public CError {
public:
    CExternalError(const cstr& message, std::exception_ptr cause);
    ~CExternalError() override;
    const char* what() const noexcept override;
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

class CLengthError : public CExternalError {
public:
    CLengthError(const cstr& message, std::exception_ptr cause);
    ~CLengthError() override;
    const char* what() const noexcept override;
};

class COutOfRangeError : public CExternalError {
public:
    COutOfRangeError(const cstr& message, std::exception_ptr cause);
    ~COutOfRangeError() override;
    const char* what() const noexcept override;
};

class CAllocationError : public CError {
public:
    explicit CAllocationError(std::exception_ptr&& cause) noexcept;
    ~CAllocationError() override;
    const char* what() const noexcept override;
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

class CSocketError : public CError {
public:
    // The message is the operation, ": " and the text of the code (address-lookup text when lookup is set).
    CSocketError(const char* operation, int32_t code, bool lookup);
    ~CSocketError() override;
    const char* what() const noexcept override;
    int32_t code() const noexcept { return code_; }
    bool lookup() const noexcept { return lookup_; }

private:
    int32_t code_;
    bool lookup_;
};

class CTimeoutError : public CSocketError {
public:
    explicit CTimeoutError(const char* operation);
    ~CTimeoutError() override;
    const char* what() const noexcept override;
};

// Rethrows the exception being handled as a member of the family. Call only inside a catch handler.
[[noreturn]] void translateCurrentException();

namespace rk {
[[noreturn]] void throwError(const cstr& message);
}

} // namespace vx
