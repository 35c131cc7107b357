// Error handles: the class names in their order, messages, causes, created errors, and the catch-all
// through which every call reports.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "CApiSupport.h"
#include "capi/Handles.h"

namespace vx {
namespace {

// Every kind the type call tells apart, thrown as the library throws it.
struct ThrownKind {
    const char* name;
    void (*raise)();
    const char* type;
    const char* message;
};

const ThrownKind thrownKinds[] = {
    {"allocation", [] { throw std::bad_alloc(); }, "CAllocationError", "allocation failed"},
    {"out of range", [] { throw std::out_of_range("vector"); }, "COutOfRangeError", "vector"},
    {"length", [] { throw std::length_error("too long"); }, "CLengthError", "too long"},
    {"parse", [] { throw CParseError("bad token", 3); }, "CParseError", nullptr},
    {"timeout", [] { throw CTimeoutError("connect"); }, "CTimeoutError", nullptr},
    {"socket", [] { throw CSocketError("bind", 98, false); }, "CSocketError", nullptr},
    {"external", [] { throw std::runtime_error("outside"); }, "CExternalError", "outside"},
    {"plain", [] { throw CError("plain"); }, "CError", "plain"},
    {"foreign non-standard", [] { throw 42; }, "CExternalError", "non-standard exception"},
};

TEST(ErrorsTest, CallsReportEachKindUnderItsOwnName) {
    for (const ThrownKind& kind : thrownKinds) {
        SCOPED_TRACE(kind.name);
        cError* error = capi::guarded(kind.raise);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(cErrorType(error), kind.type);
        if (kind.message) {
            EXPECT_STREQ(cErrorMessage(error), kind.message);
        }
        cErrorRelease(error);
    }
}

TEST(ErrorsTest, TranslatedErrorsKeepTheirCause) {
    cError* error = capi::guarded([] { throw std::out_of_range("vector"); });
    cError* cause = cErrorCause(error);
    ASSERT_NE(cause, nullptr);
    // The cause is the foreign exception itself, outside the family.
    EXPECT_STREQ(cErrorType(cause), "CError");
    EXPECT_STREQ(cErrorMessage(cause), "vector");
    EXPECT_EQ(cErrorCause(cause), nullptr);
    cErrorRelease(cause);
    cErrorRelease(error);

    // A cause outside the standard exceptions has no text of its own.
    cError* foreign = capi::guarded([] { throw 42; });
    cError* thrown = cErrorCause(foreign);
    EXPECT_STREQ(cErrorType(thrown), "CError");
    EXPECT_STREQ(cErrorMessage(thrown), "non-standard exception");
    cErrorRelease(thrown);
    cErrorRelease(foreign);

    cError* plain = cErrorCreate("x", 1);
    EXPECT_EQ(cErrorCause(plain), nullptr);
    cErrorRelease(plain);
}

TEST(ErrorsTest, NullHandlesAnswerEmpty) {
    EXPECT_STREQ(cErrorType(nullptr), "");
    EXPECT_STREQ(cErrorMessage(nullptr), "");
    EXPECT_EQ(cErrorCause(nullptr), nullptr);
    cErrorRelease(nullptr);
    EXPECT_EQ(cTessarinABIVersion(), 1);
}

TEST(ErrorsTest, CreatedErrorsArePlainErrorsWithTheText) {
    EXPECT_EQ(test::outcome(cErrorCreate(nullptr, 3)), "CError: null text pointer");
    EXPECT_EQ(test::outcome(cErrorCreate("", 0)), "CError: ");
    EXPECT_EQ(test::outcome(cErrorCreate(nullptr, 0)), "CError: ");
    // The length rules, not a terminating NUL.
    EXPECT_EQ(test::outcome(cErrorCreate("failed here", 6)), "CError: failed");
    cError* withNul = cErrorCreate("a\0b", 3);
    EXPECT_EQ(std::string(cErrorMessage(withNul), 3), std::string("a\0b", 3));
    cErrorRelease(withNul);
}

TEST(ErrorsTest, SuccessIsNull) {
    EXPECT_EQ(capi::guarded([] {}), nullptr);
}

} // namespace
} // namespace vx
