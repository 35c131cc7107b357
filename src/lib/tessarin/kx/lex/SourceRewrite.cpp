/*
 * Translates offsets between the parser's input and its rewritten text through the list of
 * replacements. Each lookup finds the last replacement starting at or before the offset by binary
 * search, so the list has to be in ascending order on both sides. Offsets past a replacement are
 * shifted by its end, and those inside it snap to one of its edges.
 */
#include "kx/lex/SourceRewrite.h"

#include <algorithm>

namespace vx::detail {

namespace {

using Replacements = CVector<SourceReplacement>;

// The last replacement whose rewritten start is at or before p, or null.
const SourceReplacement* byRewritten(const Replacements& rs, uint64_t p) noexcept {
    auto after = std::upper_bound(
        rs.begin(), rs.end(), p, [](uint64_t o, const SourceReplacement& r) { return o < r.rewrittenStart; });
    // Begin means that the offset precedes every replacement, where both texts agree.
    return after == rs.begin() ? nullptr : &*std::prev(after);
}

// The last replacement whose input start is at or before p, or null.
const SourceReplacement* byInput(const Replacements& rs, uint64_t p) noexcept {
    auto after = std::upper_bound(rs.begin(), rs.end(), p,
                                  [](uint64_t o, const SourceReplacement& r) { return o < r.inputStart; });
    return after == rs.begin() ? nullptr : &*std::prev(after);
}

} // namespace

// With input 10-12 rewritten as 10-15, offset 13 gives 10 and offset 17 gives 12 + 2 = 14.
uint64_t inputOffset(const Replacements& rs, uint64_t p) noexcept {
    const SourceReplacement* r = byRewritten(rs, p);
    if (!r) return p;
    if (p < r->rewrittenEnd) return r->inputStart;
    return r->inputEnd + (p - r->rewrittenEnd);
}

bool mapTokenToInput(const Replacements& rs, ParseToken& token) noexcept {
    const uint64_t start = inputOffset(rs, token.start());
    const uint64_t e = uint64_t(token.start()) + token.length;
    uint64_t end = e;
    // An end inside a replacement widens to its input end, so the token covers the whole replaced
    // text; an end exactly at its start takes in none of it.
    if (const SourceReplacement* r = byRewritten(rs, e)) {
        if (e < r->rewrittenEnd)
            end = e == r->rewrittenStart ? r->inputStart : r->inputEnd;
        else
            end = r->inputEnd + (e - r->rewrittenEnd);
    }
    const uint64_t length = end > start ? end - start : 0;
    // The length is cut to the limit, and the result tells the caller.
    const bool tooLong = length > cMaxTokenLength;
    token = ParseToken::make(token.kind(), start, tooLong ? cMaxTokenLength : length);
    return tooLong;
}

CppTokenContext::Range rewrittenRange(const Replacements& rs, CppTokenContext::Range in) noexcept {
    CppTokenContext::Range out = in;
    if (const SourceReplacement* r = byInput(rs, in.from))
        out.from = in.from < r->inputEnd ? r->rewrittenStart : in.from + r->rewrittenEnd - r->inputEnd;
    if (const SourceReplacement* r = byInput(rs, in.to)) {
        if (in.to < r->inputEnd)
            out.to = in.to == r->inputStart ? r->rewrittenStart : r->rewrittenEnd;
        else
            out.to = in.to + r->rewrittenEnd - r->inputEnd;
    }
    return out;
}

} // namespace vx::detail
