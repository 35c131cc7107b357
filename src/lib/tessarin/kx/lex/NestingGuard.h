// One open level of a nested construct, counted for as long as the guard lives. A guard over a named
// limit refuses the level at the limit with the parser's positioned error. Nestings whose failure at
// the limit ends every open level (the nested trial parses) pass a mark that the refusal sets and the
// close of the outermost level clears.
#pragma once

#include <cstdint>

#include <vx/CParser.h>

namespace vx::detail {

struct NestingLimit {
    uint64_t levels;
    cstr (*message)();
};

class NestingGuard {
public:
    // A count without a limit.
    explicit NestingGuard(uint64_t& open) noexcept : open_(open) { ++open_; }
    template <class Parser>
    NestingGuard(const Parser& parser, uint64_t& open, const NestingLimit& limit, bool* exceeded = nullptr)
        : open_(open), exceeded_(exceeded) {
        if (open_ >= limit.levels) {
            if (exceeded_) *exceeded_ = true;
            parser.error(limit.message());
        }
        ++open_;
    }
    ~NestingGuard() {
        if (--open_ == 0 && exceeded_) *exceeded_ = false;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    uint64_t& open_;
    bool* exceeded_ = nullptr;
};

} // namespace vx::detail
