// The public installer of the outermost C++ token context of a text.
#include <vx/KXParser.h>

#include <algorithm>

#include "kx/lex/CppTokenContext.h"

namespace vx {

namespace {

CVector<detail::CppTokenContext::Range> checkedRanges(uint64_t size,
                                                      const CVector<KXParser::CppRanges::Range>& given) {
    CVector<detail::CppTokenContext::Range> ranges;
    ranges.reserve(given.size());
    for (const KXParser::CppRanges::Range& r : given) {
        if (r.to < r.from || r.to > size) throw CError("invalid C++ token range");
        if (r.from < r.to) ranges.push_back(detail::CppTokenContext::Range{r.from, r.to});
    }
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
    // Joined, so that the last range starting at or before an offset is the only one that can hold it.
    CVector<detail::CppTokenContext::Range> joined;
    for (const detail::CppTokenContext::Range& r : ranges) {
        if (!joined.empty() && r.from <= joined.back().to)
            joined.back().to = std::max(joined.back().to, r.to);
        else
            joined.push_back(r);
    }
    return joined;
}

} // namespace

KXParser::CppRanges::CppRanges(const char* text, uint64_t size, const CVector<Range>& ranges)
    : context_(new detail::CppTokenContext(text, checkedRanges(size, ranges))) {}

KXParser::CppRanges::~CppRanges() {
    delete static_cast<detail::CppTokenContext*>(context_);
}

} // namespace vx
