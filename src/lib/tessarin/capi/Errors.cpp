// Error handles: capturing failures, and the calls that read them back.
#include <new>

#include "capi/Handles.h"

namespace vx::capi {

namespace {

// Handed out whenever a new error handle cannot be allocated; never freed.
cError outOfMemory;

constexpr const char* allocationFailed = "allocation failed";

// The names that cErrorType gives, a subclass before its base.
struct ErrorKind {
    const char* name;
    bool (*holds)(const CError& error);
};
// The pointer form of the cast gives null on a mismatch instead of throwing. It also accepts
// classes derived from E, which is why the order of the table below matters.
template <class E> bool holds(const CError& error) {
    return dynamic_cast<const E*>(&error) != nullptr;
}
constexpr ErrorKind errorKinds[] = {
    {"CAllocationError", holds<CAllocationError>}, {"COutOfRangeError", holds<COutOfRangeError>},
    {"CLengthError", holds<CLengthError>},         {"CParseError", holds<CParseError>},
    {"CTimeoutError", holds<CTimeoutError>},       {"CSocketError", holds<CSocketError>},
    {"CExternalError", holds<CExternalError>},
};
constexpr const char* plainErrorName = "CError";

} // namespace

// Plain `new` could throw, which would end the process in a noexcept function; the nothrow form
// gives null, and the shared static handle is returned instead.
cError* newErrorHandle(std::exception_ptr&& error) noexcept {
    cError* handle = new (std::nothrow) cError;
    if (!handle) return &outOfMemory;
    handle->error = std::move(error);
    return handle;
}

// The translation delivers its result by throwing, so the inner catch picks it up. If it returns
// without throwing, `translated` stays empty and the out-of-memory handle is the answer.
cError* captureCurrentError() noexcept {
    std::exception_ptr translated;
    try {
        translateCurrentException();
    } catch (...) {
        translated = std::current_exception();
    }
    if (!translated) return &outOfMemory;
    return newErrorHandle(std::move(translated));
}

cstr textOf(const void* text, size_t length, const char* message) {
    require(text != nullptr || length == 0, message);
    return length ? cstr(static_cast<const char*>(text), length) : cstr();
}

} // namespace vx::capi

using namespace vx;
using namespace vx::capi;

extern "C" {

int cTessarinABIVersion(void) {
    return 1;
}

// Rethrowing is how the stored exception's class is found. The empty pointer is answered first,
// because rethrowing one is undefined.
const char* cErrorType(const cError* error) {
    if (!error) return "";
    if (!error->error) return "CAllocationError";
    try {
        std::rethrow_exception(error->error);
    } catch (const CError& e) {
        // The first match wins. A CError of no listed kind, like an exception outside that family,
        // ends at the plain name.
        for (const ErrorKind& kind : errorKinds)
            if (kind.holds(e)) return kind.name;
    } catch (...) {
    }
    return plainErrorName;
}

const char* cErrorMessage(const cError* error) {
    if (!error) return "";
    if (!error->error) return allocationFailed;
    try {
        std::rethrow_exception(error->error);
    } catch (const std::exception& e) {
        // This is the exception's own text, not a copy: the caller must not free it, nor use it
        // after releasing the handle.
        return e.what();
    } catch (...) {
    }
    return "non-standard exception";
}

// Null means there is no cause to give. Otherwise the result is a separate handle, which the
// caller releases in addition to `error`.
cError* cErrorCause(const cError* error) {
    if (!error || !error->error) return nullptr;
    std::exception_ptr cause;
    try {
        std::rethrow_exception(error->error);
    } catch (const CExternalError& e) {
        cause = e.cause();
    } catch (const CAllocationError& e) {
        cause = e.cause();
    } catch (...) {
    }
    if (!cause) return nullptr;
    return newErrorHandle(std::move(cause));
}

void cErrorRelease(cError* error) {
    // The shared handle is static storage and must not reach `delete`; a null pointer may.
    if (error != &outOfMemory) delete error;
}

cError* cErrorCreate(const char* text, size_t length) {
    try {
        // Thrown and caught at once, so that a host's error takes the same path as any other
        // failure. Null text with a nonzero length gives a handle for that failure instead.
        throw CError(textOf(text, length, check::nullText));
    } catch (...) {
        return captureCurrentError();
    }
}

} // extern "C"
