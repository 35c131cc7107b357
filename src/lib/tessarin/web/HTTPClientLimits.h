// The limits of the HTTP client.
#pragma once

#include <cstdint>
#include <string>

#include "value/MessageLimit.h"
#include "vx/cLimits.h"

namespace vx {

// Redirects one request follows before it fails; libcurl releases before 8.3 follow without end.
inline constexpr long cMaxHTTPRedirects = 30;
// Largest answer body a request takes in.
inline constexpr uint64_t cMaxHTTPResponse = cMaxMessageSize;

inline std::string httpResponseTooLargeMessage(uint64_t limit) {
    return "HTTP response exceeds " + std::to_string(limit) + " bytes";
}

inline std::string httpHeadTooLargeMessage(uint64_t limit) {
    return "HTTP response header and trailer fields exceed " + std::to_string(limit) + " bytes";
}

namespace detail {
// Replaces the answer limit of every later request in the process; for tests, which cannot send a
// gigabyte.
void setHTTPResponseLimit(uint64_t bytes);
} // namespace detail

} // namespace vx
