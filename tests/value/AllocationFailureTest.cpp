// Exhausted memory at the entry points of the value model that allocate: each failure reaches the
// caller as vx::CAllocationError with the std::bad_alloc as its cause, and text is never returned cut
// short. Each call runs in a child process under a memory bound smaller than what it needs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/Child.h"
#include "support/MemoryLimit.h"
#include "support/TempDir.h"
#include "vx/cvar.h"

namespace vx {
namespace {

constexpr uint64_t kAllocationBound = uint64_t(4) << 20;
constexpr uint64_t kLargeText = uint64_t(16) << 20; // well past the bound
constexpr unsigned kAllocationDeadlineSeconds = 120;

// What `call` ends in when it runs under the memory bound, in a child.
std::string outcomeUnderBound(const std::function<void()>& call) {
    const test::ChildReport report = test::runInChildWithReport(kAllocationDeadlineSeconds, [&] {
        test::limitMemory(kAllocationBound);
        return test::outcomeOf(call);
    });
    return report.ending() == "exit 0" ? report.text : "child ended with " + report.ending();
}

TEST(AllocationFailure, EncodingPackingArchivesAndBuffers) {
    const cvar large(cstr(kLargeText, 'x'));
    CBuffer encoded;
    large.store_<1, unsigned long>(encoded, large.h_);
    cvar toPack = large;
    cvar packed = large;
    packed.pack(-1);
    test::TempDir dir;
    const cstr archive = dir.file("large.cvar");
    large.save(archive, -1);

    const struct {
        const char* entry;
        std::function<void()> call;
    } cases[] = {
        {"CBuffer of 2^40 bytes", [] { CBuffer b(uint64_t(1) << 40); }},
        {"CBuffer resize", [] { CBuffer().resize(kLargeText); }},
        {"CBuffer write", [&] { CBuffer().write(encoded.data(), encoded.size()); }},
        {"store_",
         [&] {
             CBuffer out;
             large.store_<1, unsigned long>(out, large.h_);
         }},
        {"restore_",
         [&] {
             CBuffer view(encoded, 0); // reads in place: only the decoded string is allocated
             cvar v;
             v.restore_(view);
         }},
        {"pack", [&] { toPack.pack(-1); }},
        {"unpack", [&] { packed.unpack(); }},
        {"open",
         [&] {
             cvar v;
             v.open(archive);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(outcomeUnderBound(c.call), "allocation failed");
    }
    // The values themselves were untouched by the failures in the children.
    EXPECT_EQ(toPack.tag(), cvar::String);
    EXPECT_EQ(packed.tag(), cvar::Packed);
}

TEST(AllocationFailure, TextIsWholeOrRaised) {
    // A million zeros print as 2,000,001 bytes: "[0 0 ... 0]".
    cvar::vector_t zeros(1000000, cvar(0));
    const cvar vector(std::move(zeros));
    ASSERT_EQ(vector.toString().size(), 2000001u);
    const cvar node(cvar::cfunc("f", vector));

    const struct {
        const char* entry;
        std::function<size_t()> text;
    } cases[] = {
        {"toString", [&] { return vector.toString().size(); }},
        {"operator+", [&] { return ("v = " + vector).size(); }},
        {"node dump", [&] { return node.asFunction().dump().size(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const test::ChildReport report = test::runInChildWithReport(kAllocationDeadlineSeconds, [&] {
            size_t size = 0;
            test::limitMemory(uint64_t(1) << 20);
            const std::string outcome = test::outcomeOf([&] { size = c.text(); });
            return outcome == "no error" ? "returned " + std::to_string(size) + " bytes" : outcome;
        });
        EXPECT_EQ(report.ending(), "exit 0");
        EXPECT_EQ(report.text, "allocation failed");
    }
}

} // namespace
} // namespace vx
