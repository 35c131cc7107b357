// A fixed-length vector of N values: points and sizes (N = 2), positions (N = 3), colours (N = 4) and
// 3 x 3 transforms in row-major order (N = 9).
#pragma once

#include <cstddef>
#include <locale>
#include <sstream>

#include "vx/cstr.h"

namespace vx {

template <class T, size_t N> struct CPVector {
    T v_[N];

    T& operator[](size_t i) noexcept { return v_[i]; }
    const T& operator[](size_t i) const noexcept { return v_[i]; }
    static constexpr size_t size() noexcept { return N; }
    friend bool operator==(const CPVector&, const CPVector&) = default;

    // "[" then the elements as a standard stream writes them with default settings (six significant
    // digits, general notation), separated by "," without spaces, then "]".
    cstr dump() const {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << '[';
        for (size_t i = 0; i < N; ++i) {
            if (i) out << ',';
            out << v_[i];
        }
        out << ']';
        return cstr(out.str());
    }
};

} // namespace vx
