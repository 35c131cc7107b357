// Stack traces as text: frames with names and lines, the error machinery left out, no recursion.
#include <gtest/gtest.h>

#include <string>

#include "program/ProgramState.h"
#include "vx/CProgram.h"

namespace {

using vx::CProgram;

__attribute__((noinline)) std::string traceFromNamedFrame() {
    std::string trace = CProgram::stackTrace();
    asm volatile(""); // keeps the call from becoming a tail call
    return trace;
}

__attribute__((noinline)) vx::detail::TraceRecord errorMadeInNamedFrame() {
    try {
        throw vx::CError("traced");
    } catch (const vx::CError& e) {
        return e.trace();
    }
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(ProgramTraceTest, TraceNamesTheCallerWithItsSourceLine) {
    const std::string trace = traceFromNamedFrame();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_EQ(trace.rfind(" 0# ", 0), 0u) << trace;
    const size_t frame = trace.find("traceFromNamedFrame");
    ASSERT_NE(frame, std::string::npos) << trace;
    const std::string line = trace.substr(frame, trace.find('\n', frame) - frame);
    EXPECT_NE(line.find("ProgramTraceTest.cpp:"), std::string::npos) << line;
}

TEST(ProgramTraceTest, ErrorTraceStartsWhereTheErrorWasRaised) {
    const std::string trace = vx::rk::formatTrace(errorMadeInNamedFrame());
    EXPECT_NE(firstLine(trace).find("errorMadeInNamedFrame"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("vx::CError::CError"), std::string::npos) << trace;
}

TEST(ProgramTraceTest, EmptyRecordAndNestedFormattingGiveNoText) {
    EXPECT_EQ(vx::rk::formatTrace(vx::detail::TraceRecord{}), "");
    bool& tracing = vx::CError::tracing_();
    tracing = true;
    const std::string nested = CProgram::stackTrace();
    tracing = false;
    EXPECT_EQ(nested, "");
    // Formatting leaves the flag clear, so errors made afterwards record traces again.
    CProgram::stackTrace();
    EXPECT_FALSE(vx::CError::tracing_());
    EXPECT_GT(errorMadeInNamedFrame().count, 0);
}

} // namespace
