#include "store/IndexHash.h"

#include <cmath>

namespace vx::detail {

cuint128 symbolHash128(const cvar& value) {
    return cvar::hash128(value, cSymbolSeed);
}

IndexValueHash indexValueHash = &symbolHash128;

bool sameIndexedValue(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    if (x.isFloat() && y.isFloat() && std::isnan(double(x)) && std::isnan(double(y))) return true;
    return x == y;
}

} // namespace vx::detail
