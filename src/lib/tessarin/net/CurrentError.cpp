// Turning what background work catches into exception pointers of the error family.
#include "net/CurrentError.h"

namespace vx::rk {

// Turns errors met in background work into exception pointers that can outlast their handler, by
// throwing again and keeping what is caught.
std::exception_ptr currentError() noexcept {
    try {
        translateCurrentException();
    } catch (...) {
        return std::current_exception();
    }
}

std::exception_ptr errorPointer(const CError& error) noexcept {
    if (std::exception_ptr handled = std::current_exception()) {
        try {
            std::rethrow_exception(handled);
        } catch (const CError& e) {
            // Compared by address, so a different error being handled is not taken for this one.
            if (&e == &error) return handled;
        } catch (...) {
        }
    }
    try {
        // make_exception_ptr copies by static type, so the derived kinds are tried before CError.
        if (const auto* timeout = dynamic_cast<const CTimeoutError*>(&error))
            return std::make_exception_ptr(CTimeoutError(*timeout));
        if (const auto* socket = dynamic_cast<const CSocketError*>(&error))
            return std::make_exception_ptr(CSocketError(*socket));
        return std::make_exception_ptr(CError(error));
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace vx::rk
