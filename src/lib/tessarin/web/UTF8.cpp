// Well-formed UTF-8 check.
#include "web/UTF8.h"

#include <cstddef>
#include <cstdint>

namespace vx::detail {

namespace {

// A lead byte range, how many continuation bytes follow it, and the allowed range of the first
// continuation byte (which rules out overlong forms, surrogates and code points above U+10FFFF).
struct LeadRange {
    uint8_t first, last;
    uint8_t continuations;
    uint8_t low, high;
};

constexpr LeadRange kLeads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

const LeadRange* leadOf(uint8_t byte) noexcept {
    for (const LeadRange& lead : kLeads)
        if (byte >= lead.first && byte <= lead.last) return &lead;
    return nullptr;
}

bool isContinuation(uint8_t byte) noexcept {
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

bool isWellFormedUTF8(std::string_view text) noexcept {
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const auto byte = uint8_t(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const LeadRange* lead = leadOf(byte);
        if (!lead || size - i - 1 < lead->continuations) return false;
        const auto second = uint8_t(text[i + 1]);
        if (second < lead->low || second > lead->high) return false;
        for (size_t k = 2; k <= lead->continuations; ++k)
            if (!isContinuation(uint8_t(text[i + k]))) return false;
        i += 1 + lead->continuations;
    }
    return true;
}

} // namespace vx::detail
