// Helpers of the drawing surface's tests: messages of standard exceptions and the queued commands.
#pragma once

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "draw/CDraw_.h"

namespace vx::test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "<kind>: message" of the standard exception `f` throws, or "<no error>".
template <class F> std::string failureOf(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid: ") + e.what();
    } catch (const std::overflow_error& e) {
        return std::string("overflow: ") + e.what();
    } catch (const std::length_error& e) {
        return std::string("length: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("range: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "<no error>";
}

inline const CDraw_& recordOf(const CDraw& d) {
    return CDrawAccess::record(d);
}

// The queued segments as "x0,y0>x1,y1", numbers as a stream writes them.
inline std::vector<std::string> segmentsOf(const CDraw& d) {
    std::vector<std::string> out;
    for (const DrawCommand& c : recordOf(d).commands) {
        std::ostringstream s;
        if (c.kind != kSegment)
            s << "kind" << c.kind;
        else
            s << c.position[0] << ',' << c.position[1] << '>' << c.size[0] << ',' << c.size[1];
        out.push_back(s.str());
    }
    return out;
}

using Strings = std::vector<std::string>;

} // namespace vx::test
