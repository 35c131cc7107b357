#include "store/IndexHash.h"

#include <cmath>

namespace vx::detail {

cuint128 symbolHash128(const cvar& value) {
    return cvar::hash128(value, cSymbolSeed);
}

IndexValueHash indexValueHash = &symbolHash128;

cuint128 hashedIndexKey(const cvar& value) {
    return swapWords(indexValueHash(value));
}

// The key of a string value with this text, without making the value.
cuint128 hashedIndexKey(const cstr& text) {
    if (indexValueHash != &symbolHash128) return hashedIndexKey(cvar(text));
    return swapWords(cMurmurHash3(text.data(), text.size(), cSymbolSeed));
}

unsigned long long compositeValueHash(const cvar& value) {
    return static_cast<unsigned long long>(indexValueHash(value) >> 64);
}

bool sameIndexedValue(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    if (x.isFloat() && y.isFloat() && std::isnan(double(x)) && std::isnan(double(y))) return true;
    return x == y;
}

} // namespace vx::detail
