// The error family: construction with a recorded stack, the trace registry and exception translation.
#include "vx/CError.h"

#include <execinfo.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>

#include "value/TraceTable.h"

namespace vx {

namespace {

// A copy of `message`; a failure of the copy leaves as a member of the family.
cstr copied(const cstr& message) {
    try {
        // The return value is copied inside the try block, so a failed copy reaches the handler.
        // The constructors can therefore build message_ in their initializer lists without a plain
        // std::bad_alloc leaving them.
        return message;
    } catch (...) {
        translateCurrentException();
    }
}

// Records the calling thread's stack under `error`, unless the thread is already tracing.
void traceFresh(const void* error) noexcept {
    // The flag belongs to the thread, so an error made on this thread while a trace is being taken
    // is still built, but without a trace of its own. This stops tracing from recursing into
    // itself.
    bool& active = CError::tracing_();
    if (active) return;
    active = true;
    CError::recordTrace_(error, detail::captureTrace());
    active = false;
}

// Stores the record of `source` under `copy`, unless the thread is already tracing.
void traceCopy(const void* copy, const void* source) noexcept {
    bool& active = CError::tracing_();
    if (active) return;
    active = true;
    CError::recordTrace_(copy, CError::findTrace_(source));
    active = false;
}

// Writes the message to the host's error stream, if one is set; the error is made either way.
void echo(const cstr& message) noexcept {
    std::ostream* stream = _xv_error_stream;
    if (!stream) return;
    try {
        *stream << message << std::endl;
    } catch (...) {
    }
}

// Gives "operation: text". With lookup set, the code is read as a getaddrinfo result, otherwise as
// a system error number; the two numberings overlap, so the code alone cannot tell them apart.
cstr socketMessage(const char* operation, int32_t code, bool lookup) {
    try {
        cstr message(operation);
        message += ": ";
        message += lookup ? cstr(gai_strerror(code)) : cstr(std::system_category().message(code));
        return message;
    } catch (...) {
        translateCurrentException();
    }
}

// Throws `Error` with the caught exception's text and the exception itself as the cause.
template <class Error> [[noreturn]] void rethrowWithText(const std::exception& caught) {
    // The text is copied before the throw, so that running out of memory here leaves as a
    // CAllocationError. Must run inside the handler of the caught exception, since
    // std::current_exception() below takes the cause from there.
    cstr message;
    try {
        message = caught.what();
    } catch (...) {
        translateCurrentException();
    }
    throw Error(message, std::current_exception());
}

} // namespace

namespace detail {

TraceRecord captureTrace() noexcept {
    TraceRecord record;
    // A stack deeper than 64 frames keeps its innermost ones. A count of 0 makes recordTrace_
    // store nothing.
    const int count = backtrace(record.frames, 64);
    record.count = count > 0 ? count : 0;
    return record;
}

} // namespace detail

// ---- trace registry ----

bool& CError::tracing_() noexcept {
    static thread_local bool active = false;
    return active;
}

// Only recording passes true for create; finding and forgetting a trace never allocate the table,
// and take its absence to mean that nothing was recorded.
detail::TraceTable* CError::registry_(bool create) noexcept {
    static std::atomic<detail::TraceTable*> table{nullptr};
    detail::TraceTable* current = table.load(std::memory_order_acquire);
    if (current || !create) return current;
    // The C allocator keeps registration free of throwing allocations; the table lives until exit.
    void* memory = std::malloc(sizeof(detail::TraceTable));
    if (!memory) return nullptr;
    auto* made = new (memory) detail::TraceTable();
    // Two threads may both build a table, but one exchange succeeds. The failed exchange loads the
    // winner's table into current, so the loser destroys its own and returns the shared one.
    if (table.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    made->~TraceTable();
    std::free(memory);
    return current;
}

// Tracing is best effort: when memory or the lock cannot be had, the record is dropped and the
// error itself stays usable.
void CError::recordTrace_(const void* error, const detail::TraceRecord& record) noexcept {
    if (record.count == 0) return;
    detail::TraceTable* table = registry_(true);
    if (!table) return;
    // Allocated before the bucket is locked, to keep the allocator out of the locked section; if
    // the address already has an entry, this one is freed again.
    auto* entry = static_cast<detail::TraceTable::Entry*>(std::malloc(sizeof(detail::TraceTable::Entry)));
    if (!entry) return;
    entry->key = error;
    entry->record = record;
    entry->next = nullptr;
    detail::TraceTable::Bucket& bucket = table->bucketFor(error);
    try {
        // Locking a mutex may throw std::system_error, which would end the process if it left this
        // noexcept function.
        bucket.mutex.lock();
    } catch (...) {
        std::free(entry);
        return;
    }
    // Keeps at most one entry per address, which lets forgetTrace_ stop at its first match.
    for (detail::TraceTable::Entry* e = bucket.head; e; e = e->next) {
        if (e->key == error) {
            e->record = record;
            bucket.mutex.unlock();
            std::free(entry);
            return;
        }
    }
    entry->next = bucket.head;
    bucket.head = entry;
    bucket.mutex.unlock();
}

// Runs from the destructor, because addresses are reused: a later error at the same address whose
// own capture failed would otherwise show this one's stack.
void CError::forgetTrace_(const void* error) noexcept {
    detail::TraceTable* table = registry_(false);
    if (!table) return;
    detail::TraceTable::Bucket& bucket = table->bucketFor(error);
    try {
        bucket.mutex.lock();
    } catch (...) {
        return;
    }
    detail::TraceTable::Entry* found = nullptr;
    // link points at the pointer leading to the entry, either the bucket's head or the previous
    // entry's next, so removing the first entry needs no separate case.
    for (detail::TraceTable::Entry** link = &bucket.head; *link; link = &(*link)->next) {
        if ((*link)->key == error) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    bucket.mutex.unlock();
    std::free(found);
}

detail::TraceRecord CError::findTrace_(const void* error) noexcept {
    detail::TraceRecord record;
    detail::TraceTable* table = registry_(false);
    if (!table) return record;
    detail::TraceTable::Bucket& bucket = table->bucketFor(error);
    try {
        bucket.mutex.lock();
    } catch (...) {
        return record;
    }
    for (const detail::TraceTable::Entry* e = bucket.head; e; e = e->next) {
        if (e->key == error) {
            // Copied under the lock, so the result stays usable after another thread removes the
            // entry.
            record = e->record;
            break;
        }
    }
    bucket.mutex.unlock();
    return record;
}

// ---- the family ----

CError::CError(const cstr& message) : message_(copied(message)) {
    // Reached only once message_ is built: if that throws, the destructor does not run, and no
    // record is left behind.
    traceFresh(this);
    echo(message_);
}

// A copy keeps the stack of the place where the original was made, and does not echo the message
// again.
CError::CError(const CError& other) : std::exception(other), message_(copied(other.message_)) {
    traceCopy(this, &other);
}

// Copies no text and writes nothing to the stream, which lets CAllocationError be made when memory
// has run out.
CError::CError(NoEcho) noexcept {
    traceFresh(this);
}

CError::~CError() {
    forgetTrace_(this);
}

const char* CError::what() const noexcept {
    return message_.c_str();
}

CParseError::CParseError(const cstr& message, int32_t line) : CError(message), line_(line) {}
CParseError::~CParseError() = default;
const char* CParseError::what() const noexcept {
    return CError::what();
}

CExternalError::CExternalError(const cstr& message, std::exception_ptr cause)
    : CError(message), cause_(std::move(cause)) {}
CExternalError::~CExternalError() = default;
const char* CExternalError::what() const noexcept {
    return CError::what();
}

CLengthError::CLengthError(const cstr& message, std::exception_ptr cause)
    : CExternalError(message, std::move(cause)) {}
CLengthError::~CLengthError() = default;
const char* CLengthError::what() const noexcept {
    return CExternalError::what();
}

COutOfRangeError::COutOfRangeError(const cstr& message, std::exception_ptr cause)
    : CExternalError(message, std::move(cause)) {}
COutOfRangeError::~COutOfRangeError() = default;
const char* COutOfRangeError::what() const noexcept {
    return CExternalError::what();
}

CAllocationError::CAllocationError(std::exception_ptr&& cause) noexcept
    : CError(NoEcho{}), cause_(std::move(cause)) {}
CAllocationError::~CAllocationError() = default;
const char* CAllocationError::what() const noexcept {
    // A fixed literal, since the NoEcho constructor sets no message.
    return "allocation failed";
}

// lookup_ is kept beside code_ because it tells which numbering the code belongs to.
CSocketError::CSocketError(const char* operation, int32_t code, bool lookup)
    : CError(socketMessage(operation, code, lookup)), code_(code), lookup_(lookup) {}
CSocketError::~CSocketError() = default;
const char* CSocketError::what() const noexcept {
    return CError::what();
}

CTimeoutError::CTimeoutError(const char* operation) : CSocketError(operation, ETIMEDOUT, false) {}
CTimeoutError::~CTimeoutError() = default;
const char* CTimeoutError::what() const noexcept {
    return CSocketError::what();
}

// ---- translation ----

void translateCurrentException() {
    try {
        try {
            // Rethrows the exception being handled in order to sort it by type, so this function
            // must be called from a catch block; with no exception active, the process terminates.
            throw;
        } catch (const CError&) {
            // Comes first because CError is itself a std::exception and would otherwise be wrapped
            // again. Likewise, the specific standard types must stand before std::exception: a
            // std::out_of_range becomes a COutOfRangeError with the same text and the original as
            // its cause.
            throw;
        } catch (const std::bad_alloc&) {
            throw CAllocationError(std::current_exception());
        } catch (const std::out_of_range& e) {
            rethrowWithText<COutOfRangeError>(e);
        } catch (const std::length_error& e) {
            rethrowWithText<CLengthError>(e);
        } catch (const std::exception& e) {
            rethrowWithText<CExternalError>(e);
        } catch (...) {
            // A thrown int, for example, carries no text to take over, so the message is fixed and
            // the value survives only as the cause.
            throw CExternalError(cstr("non-standard exception"), std::current_exception());
        }
    } catch (const CError&) {
        throw;
    } catch (...) {
        // Only a failure to make the translated error itself gets here.
        throw CAllocationError(std::current_exception());
    }
}

namespace rk {

void throwError(const cstr& message) {
    throw CError(message);
}

} // namespace rk

} // namespace vx
