/*
 * Keeps the contexts of a thread as a stack: each constructor links to the innermost context and
 * then takes its place, and the destructor puts the enclosing one back, so contexts must end in
 * reverse order of construction, on their own thread. Lookup compares text addresses, not
 * contents.
 */
#include "kx/lex/CppTokenContext.h"

#include <algorithm>

namespace vx::detail {

thread_local CppTokenContext* CppTokenContext::current_ = nullptr;

CppTokenContext::CppTokenContext(const char* t, CVector<Range> r)
    : text(t), ranges(std::move(r)), enclosing(current_) {
    current_ = this;
}

CppTokenContext::CppTokenContext(const cstr& t, const char* parentText, uint64_t start, uint64_t base)
    : text(t.data()), enclosing(current_) {
    const uint64_t length = t.size() > base ? t.size() - base : 0;
    const uint64_t end = start + length;
    // With start 10, base 2 and a text of 12 bytes, end is 20: a parent range [8, 15) is clipped
    // to [10, 15) and stored as [2, 7).
    if (const CppTokenContext* parent = find(parentText)) {
        for (const Range& r : parent->ranges) {
            const uint64_t from = std::max(r.from, start);
            const uint64_t to = std::min(r.to, end);
            if (from < to) ranges.push_back(Range{from - start + base, to - start + base});
        }
    }
    current_ = this;
}

CppTokenContext::~CppTokenContext() {
    current_ = enclosing;
}

const CppTokenContext* CppTokenContext::find(const char* t) noexcept {
    for (const CppTokenContext* c = current_; c; c = c->enclosing)
        if (c->text == t) return c;
    return nullptr;
}

bool CppTokenContext::inside(uint64_t offset) const noexcept {
    // The last range whose from is at or before the offset.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](uint64_t o, const Range& r) { return o < r.from; });
    return after != ranges.begin() && offset < std::prev(after)->to;
}

} // namespace vx::detail
