// Stack traces as text: raw return addresses resolved by Boost.Stacktrace (function, file and line
// where the build has debug information), with the frames of the error machinery left out.

// The resolver lives in the linked boost_stacktrace_backtrace library, not in the headers.
#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace/frame.hpp>

#include <string>
#include <vector>

#include "program/ProgramState.h"

namespace vx {

namespace {

constexpr std::string_view ErrorFramePrefixes[] = {
    "vx::CError::",
    "vx::CExternalError::CExternalError(",
    "vx::CAllocationError::CAllocationError(",
    "vx::CParseError::CParseError(",
    "vx::cAssert(",
};
constexpr std::string_view ErrorFrameParts[] = {"vx::cError<", "vx::cUnreachable<"};
// The capture itself: the system's backtrace (under a sanitizer, its interceptor), the library's
// capture and the error registry's helpers that call it, where the compiler did not inline them.
constexpr std::string_view CaptureFramePrefixes[] = {
    "backtrace",
    "__interceptor_backtrace",
    "vx::detail::captureTrace(",
    "vx::(anonymous namespace)::traceFresh(",
    "vx::(anonymous namespace)::traceCopy(",
};

bool startsWithAny(const std::string& symbol, const auto& prefixes) {
    for (const std::string_view prefix : prefixes)
        if (symbol.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Whether a frame belongs to the making of an error, so that a trace starts where it was raised.
bool isErrorFrame(const std::string& symbol) {
    if (startsWithAny(symbol, ErrorFramePrefixes)) return true;
    for (const std::string_view part : ErrorFrameParts)
        if (symbol.find(part) != std::string::npos) return true;
    return false;
}

// Clears the thread's tracing flag however formatting ends.
struct TracingScope {
    TracingScope() noexcept { CError::tracing_() = true; }
    ~TracingScope() { CError::tracing_() = false; }
    TracingScope(const TracingScope&) = delete;
    TracingScope& operator=(const TracingScope&) = delete;
};

} // namespace

namespace rk {

cstr formatTrace(const detail::TraceRecord& record) {
    if (record.count <= 0 || CError::tracing_()) return cstr();
    // Errors made while resolving record no trace of their own, and formatting cannot recurse.
    TracingScope scope;
    try {
        std::vector<boost::stacktrace::frame> frames;
        const int count = record.count < 64 ? record.count : 64;
        for (int i = 0; i < count; ++i) {
            // One byte back, into the calling instruction, so the line is that of the call.
            if (record.frames[i]) frames.emplace_back(static_cast<const char*>(record.frames[i]) - 1);
        }
        size_t first = 0;
        while (first < frames.size()) {
            const std::string symbol = frames[first].name();
            if (!startsWithAny(symbol, CaptureFramePrefixes) && !isErrorFrame(symbol)) break;
            ++first;
        }

        cstr text;
        for (size_t i = first; i < frames.size(); ++i) {
            // Frame numbers right-aligned in two columns, as Boost.Stacktrace writes them.
            const size_t number = i - first;
            if (number < 10) text += ' ';
            text += std::to_string(number);
            text += "# ";
            text += boost::stacktrace::to_string(frames[i]);
            text += '\n';
        }
        return text;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace rk

cstr CProgram::stackTrace() {
    return rk::formatTrace(detail::captureTrace());
}

} // namespace vx
