// The error family: trace registry, construction, copies, echo and exception translation.
#include <dlfcn.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "value/TraceTable.h"
#include "vx/CError.h"

using vx::CError;
using vx::cstr;
using vx::detail::TraceRecord;
using vx::detail::TraceTable;

namespace {

// A record with `count` recognisable frames.
TraceRecord fakeRecord(int32_t count, uintptr_t seed) {
    TraceRecord r;
    r.count = count;
    for (int32_t i = 0; i < count; ++i)
        r.frames[i] = reinterpret_cast<void*>(seed + uintptr_t(i) * 16);
    return r;
}

bool sameRecord(const TraceRecord& a, const TraceRecord& b) {
    return a.count == b.count && std::memcmp(a.frames, b.frames, sizeof a.frames) == 0;
}

bool isEmpty(const TraceRecord& r) {
    return sameRecord(r, TraceRecord{});
}

// The slots past the count are zero.
bool tailIsZero(const TraceRecord& r) {
    for (int32_t i = r.count; i < 64; ++i)
        if (r.frames[i]) return false;
    return true;
}

// Entries stored for `key` in its bucket.
int entriesFor(const void* key) {
    TraceTable* table = CError::registry_(false);
    if (!table) return 0;
    TraceTable::Bucket& bucket = table->bucketFor(key);
    std::lock_guard<std::mutex> lock(bucket.mutex);
    int n = 0;
    for (const TraceTable::Entry* e = bucket.head; e; e = e->next)
        n += e->key == key;
    return n;
}

// Entries in the whole registry.
size_t liveEntries() {
    TraceTable* table = CError::registry_(false);
    if (!table) return 0;
    size_t n = 0;
    for (TraceTable::Bucket& bucket : table->buckets) {
        std::lock_guard<std::mutex> lock(bucket.mutex);
        for (const TraceTable::Entry* e = bucket.head; e; e = e->next)
            ++n;
    }
    return n;
}

// Keys for the registry that all fall into one bucket: 64 buckets of 8 bytes repeat every 512 bytes.
struct SameBucketKeys {
    alignas(512) char arena[512 * 64] = {};
    const void* key(size_t i) const { return arena + i * 512; }
};

// Sets the thread's tracing flag for its lifetime.
struct TracingOn {
    TracingOn() { CError::tracing_() = true; }
    ~TracingOn() { CError::tracing_() = false; }
};

// Points the error stream at a string stream for its lifetime.
struct EchoCapture {
    std::ostringstream out;
    std::ostream* saved = vx::_xv_error_stream;
    EchoCapture() { vx::_xv_error_stream = &out; }
    ~EchoCapture() { vx::_xv_error_stream = saved; }
};

} // namespace

// ---- registry ----

TEST(ErrorRegistry, RecordFindForget) {
    SameBucketKeys keys;
    const TraceRecord r = fakeRecord(5, 0x1000);
    CError::recordTrace_(keys.key(0), r);
    EXPECT_TRUE(sameRecord(CError::findTrace_(keys.key(0)), r));
    CError::forgetTrace_(keys.key(0));
    EXPECT_TRUE(isEmpty(CError::findTrace_(keys.key(0))));
    EXPECT_EQ(entriesFor(keys.key(0)), 0);
}

TEST(ErrorRegistry, UnknownAddressGivesEmptyRecord) {
    SameBucketKeys keys;
    EXPECT_TRUE(isEmpty(CError::findTrace_(keys.key(3))));
    EXPECT_TRUE(isEmpty(CError::findTrace_(nullptr)));
}

TEST(ErrorRegistry, SecondRecordReplacesFirst) {
    SameBucketKeys keys;
    CError::recordTrace_(keys.key(0), fakeRecord(3, 0x1000));
    const TraceRecord second = fakeRecord(7, 0x9000);
    CError::recordTrace_(keys.key(0), second);
    EXPECT_TRUE(sameRecord(CError::findTrace_(keys.key(0)), second));
    EXPECT_EQ(entriesFor(keys.key(0)), 1);
    CError::forgetTrace_(keys.key(0));
}

TEST(ErrorRegistry, EmptyRecordIsNeverStored) {
    SameBucketKeys keys;
    CError::recordTrace_(keys.key(0), TraceRecord{});
    EXPECT_EQ(entriesFor(keys.key(0)), 0);
    // Nor does it replace a record already there.
    const TraceRecord kept = fakeRecord(2, 0x2000);
    CError::recordTrace_(keys.key(0), kept);
    CError::recordTrace_(keys.key(0), TraceRecord{});
    EXPECT_TRUE(sameRecord(CError::findTrace_(keys.key(0)), kept));
    CError::forgetTrace_(keys.key(0));
}

// Forgetting unlinks exactly one entry wherever it sits in a shared bucket.
TEST(ErrorRegistry, ForgetInSharedBucketKeepsNeighbours) {
    SameBucketKeys keys;
    ASSERT_EQ(TraceTable::bucketOf(keys.key(0)), TraceTable::bucketOf(keys.key(4)));
    for (size_t i = 0; i < 4; ++i)
        CError::recordTrace_(keys.key(i), fakeRecord(int32_t(i + 1), 0x100 * (i + 1)));

    CError::forgetTrace_(keys.key(4)); // never registered: nothing changes
    const size_t order[] = {1, 0, 3, 2};
    for (size_t n = 0; n < 4; ++n) {
        CError::forgetTrace_(keys.key(order[n]));
        for (size_t i = 0; i < 4; ++i) {
            const bool gone = std::find(order, order + n + 1, i) != order + n + 1;
            const TraceRecord found = CError::findTrace_(keys.key(i));
            if (gone)
                EXPECT_TRUE(isEmpty(found)) << "key " << i;
            else
                EXPECT_TRUE(sameRecord(found, fakeRecord(int32_t(i + 1), 0x100 * (i + 1)))) << "key " << i;
        }
    }
}

// The record starts at the capture itself (behind at most a sanitizer's wrapper of the system call),
// followed by its caller.
TEST(ErrorRegistry, CaptureKeepsEveryFrame) {
    const TraceRecord r = vx::detail::captureTrace();
    ASSERT_GT(r.count, 2);
    ASSERT_LE(r.count, 64);
    EXPECT_TRUE(tailIsZero(r));
    int capture = -1;
    for (int i = 0; i < 2 && capture < 0; ++i) {
        Dl_info info{};
        if (dladdr(r.frames[i], &info) && info.dli_sname &&
            std::strcmp(info.dli_sname, "_ZN2vx6detail12captureTraceEv") == 0)
            capture = i;
    }
    ASSERT_GE(capture, 0);
    Dl_info caller{}, self{};
    ASSERT_NE(dladdr(r.frames[capture + 1], &caller), 0);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&fakeRecord), &self), 0);
    EXPECT_EQ(caller.dli_fbase, self.dli_fbase);
}

// ---- construction and lifetime ----

TEST(ErrorTrace, MadeErrorHasTraceUntilDestroyed) {
    alignas(CError) unsigned char storage[sizeof(CError)];
    auto* e = new (storage) CError(cstr("made"));
    const TraceRecord r = e->trace();
    EXPECT_GT(r.count, 0);
    EXPECT_TRUE(tailIsZero(r));
    EXPECT_TRUE(sameRecord(CError::findTrace_(storage), r));
    EXPECT_EQ(entriesFor(storage), 1);
    e->~CError();
    EXPECT_TRUE(isEmpty(CError::findTrace_(storage)));
}

TEST(ErrorTrace, TracingFlagSuppressesRecords) {
    const size_t before = liveEntries();
    std::optional<CError> original;
    {
        TracingOn on;
        CError quiet(cstr("quiet"));
        EXPECT_TRUE(isEmpty(quiet.trace()));
        vx::CAllocationError allocation{std::exception_ptr()};
        EXPECT_TRUE(isEmpty(allocation.trace()));
        EXPECT_EQ(liveEntries(), before);
        EXPECT_TRUE(CError::tracing_());
    }
    EXPECT_FALSE(CError::tracing_());
    original.emplace(cstr("loud"));
    ASSERT_GT(original->trace().count, 0);
    {
        TracingOn on;
        CError copy(*original);
        EXPECT_TRUE(isEmpty(copy.trace()));
    }
    original.reset();
    EXPECT_EQ(liveEntries(), before);
}

TEST(ErrorTrace, FlagIsPerThread) {
    TracingOn on;
    TraceRecord seen;
    bool flagSeen = true;
    std::thread([&] {
        flagSeen = CError::tracing_();
        CError e(cstr("other thread"));
        seen = e.trace();
    }).join();
    EXPECT_FALSE(flagSeen);
    EXPECT_GT(seen.count, 0);
}

TEST(ErrorTrace, CopyCarriesTraceUnderOwnAddress) {
    std::optional<CError> original(std::in_place, cstr("original"));
    const TraceRecord r = original->trace();
    ASSERT_GT(r.count, 0);
    CError copy(*original);
    EXPECT_EQ(copy.message(), "original");
    EXPECT_TRUE(sameRecord(CError::findTrace_(&copy), r));
    original.reset();
    EXPECT_TRUE(sameRecord(copy.trace(), r));
}

// An error caught by value and handed to another thread keeps the stack of the thread that threw it.
TEST(ErrorTrace, CaughtCopyKeepsTraceOnAnotherThread) {
    std::optional<vx::CParseError> kept;
    TraceRecord thrown;
    try {
        throw vx::CParseError(cstr("bad token"), 12);
    } catch (const vx::CParseError& e) {
        thrown = e.trace();
        kept.emplace(e);
    }
    ASSERT_GT(thrown.count, 0);
    TraceRecord seen;
    std::thread([&] { seen = kept->trace(); }).join();
    EXPECT_TRUE(sameRecord(seen, thrown));
    EXPECT_EQ(kept->line(), 12);
}

TEST(ErrorTrace, ManyThreadsMakeCopyAndDestroyErrors) {
    const size_t before = liveEntries();
    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::vector<int> faults(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &faults] {
            for (int i = 0; i < rounds; ++i) {
                try {
                    vx::rk::throwError(cstr("worker ") + cstr(std::to_string(t)));
                } catch (const CError& e) {
                    const TraceRecord r = e.trace();
                    auto copy = std::make_unique<CError>(e);
                    if (r.count == 0 || !sameRecord(copy->trace(), r)) ++faults[t];
                    if (copy->message() != "worker " + std::to_string(t)) ++faults[t];
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(liveEntries(), before);
}

// Threads that share one bucket each see only their own records.
TEST(ErrorTrace, ThreadsSharingOneBucket) {
    static SameBucketKeys keys;
    const size_t before = liveEntries();
    constexpr int threads = 8;
    std::vector<int> faults(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &faults] {
            for (int i = 0; i < 500; ++i) {
                const void* key = keys.key(size_t(t * 8 + i % 8));
                const TraceRecord r = fakeRecord(1 + i % 64, uintptr_t(t + 1) << 20 | uintptr_t(i) << 8);
                CError::recordTrace_(key, r);
                if (!sameRecord(CError::findTrace_(key), r)) ++faults[t];
                if (i % 3 == 0) {
                    CError::forgetTrace_(key);
                    if (!isEmpty(CError::findTrace_(key))) ++faults[t];
                }
            }
            for (size_t k = 0; k < 8; ++k)
                CError::forgetTrace_(keys.key(size_t(t * 8) + k));
        });
    }
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(liveEntries(), before);
}

// ---- members of the family ----

TEST(ErrorFamily, WhatAndDataOfEachClass) {
    const std::exception_ptr cause = std::make_exception_ptr(7);
    const vx::CError base(cstr("base"));
    const vx::CParseError parse(cstr("parse"), -3);
    const vx::CExternalError external(cstr("external"), cause);
    const vx::CLengthError length(cstr("length"), cause);
    const vx::COutOfRangeError range(cstr("range"), cause);
    const vx::CAllocationError allocation{std::exception_ptr(cause)};
    struct Case {
        const CError& error;
        const char* what;
        const char* message;
    };
    const Case cases[] = {
        {base, "base", "base"},       {parse, "parse", "parse"}, {external, "external", "external"},
        {length, "length", "length"}, {range, "range", "range"}, {allocation, "allocation failed", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.what);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_GT(c.error.trace().count, 0) << c.what;
    }
    EXPECT_EQ(parse.line(), -3);
    EXPECT_EQ(external.cause(), cause);
    EXPECT_EQ(length.cause(), cause);
    EXPECT_EQ(range.cause(), cause);
    EXPECT_EQ(allocation.cause(), cause);
}

TEST(ErrorFamily, MessageMayHoldAnyBytes) {
    const cstr bytes("a\0b\xff", 4);
    const CError e(bytes);
    EXPECT_EQ(e.message(), bytes);
    EXPECT_STREQ(e.what(), "a");
}

TEST(ErrorFamily, ThrowErrorThrowsPlainError) {
    try {
        vx::rk::throwError(cstr("out of line"));
        FAIL() << "throwError returned";
    } catch (const CError& e) {
        EXPECT_EQ(typeid(e), typeid(CError));
        EXPECT_STREQ(e.what(), "out of line");
        EXPECT_GT(e.trace().count, 0);
    }
}

TEST(ErrorFamily, SocketErrorTexts) {
    struct Case {
        const char* operation;
        int32_t code;
        bool lookup;
        std::string text;
    };
    const Case cases[] = {
        {"connect", ECONNREFUSED, false, strerror(ECONNREFUSED)},
        {"send", EPIPE, false, strerror(EPIPE)},
        {"getaddrinfo", EAI_NONAME, true, gai_strerror(EAI_NONAME)},
        {"getaddrinfo", EAI_AGAIN, true, gai_strerror(EAI_AGAIN)},
        {"", 0, false, strerror(0)},
    };
    for (const Case& c : cases) {
        const vx::CSocketError e(c.operation, c.code, c.lookup);
        EXPECT_EQ(e.message(), std::string(c.operation) + ": " + c.text);
        EXPECT_STREQ(e.what(), e.message().c_str());
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.lookup(), c.lookup);
    }
}

TEST(ErrorFamily, TimeoutErrorIsSocketErrorWithTimedOut) {
    EchoCapture echo;
    try {
        throw vx::CTimeoutError("recv");
    } catch (const vx::CSocketError& e) {
        EXPECT_EQ(typeid(e), typeid(vx::CTimeoutError));
        EXPECT_EQ(e.message(), std::string("recv: ") + strerror(ETIMEDOUT));
        EXPECT_EQ(e.code(), ETIMEDOUT);
        EXPECT_FALSE(e.lookup());
    }
    EXPECT_EQ(echo.out.str(), std::string("recv: ") + strerror(ETIMEDOUT) + "\n");
}

// ---- echo to the error stream ----

TEST(ErrorEcho, MadeErrorsAreEchoedOnceCopiesNot) {
    EchoCapture echo;
    const CError e(cstr("first"));
    const CError copy(e);
    const vx::CAllocationError allocation{std::exception_ptr()};
    EXPECT_EQ(echo.out.str(), "first\n");
}

TEST(ErrorEcho, WidthAndFillOfTheStreamApply) {
    EchoCapture echo;
    echo.out.width(8);
    echo.out.fill('*');
    const CError e(cstr("abc"));
    EXPECT_EQ(echo.out.str(), "*****abc\n");
    EXPECT_EQ(echo.out.width(), 0);
}

TEST(ErrorEcho, EchoIsFlushed) {
    struct CountingBuffer : std::stringbuf {
        int syncs = 0;
        int sync() override {
            ++syncs;
            return std::stringbuf::sync();
        }
    } buffer;
    std::ostream counted(&buffer);
    std::ostream* saved = vx::_xv_error_stream;
    vx::_xv_error_stream = &counted;
    { const CError e(cstr("flushed")); }
    vx::_xv_error_stream = saved;
    EXPECT_EQ(buffer.str(), "flushed\n");
    EXPECT_EQ(buffer.syncs, 1);
}

TEST(ErrorEcho, FailingStreamIsIgnored) {
    struct ThrowingBuffer : std::streambuf {
        int_type overflow(int_type) override { throw std::runtime_error("disk full"); }
    } buffer;
    std::ostream failing(&buffer);
    failing.exceptions(std::ios::badbit);
    std::ostream* saved = vx::_xv_error_stream;
    vx::_xv_error_stream = &failing;
    std::optional<CError> made;
    EXPECT_NO_THROW(made.emplace(cstr("still made")));
    vx::_xv_error_stream = saved;
    ASSERT_TRUE(made);
    EXPECT_EQ(made->message(), "still made");
    EXPECT_GT(made->trace().count, 0);
}

TEST(ErrorEcho, NullStreamWritesNothing) {
    ASSERT_EQ(vx::_xv_error_stream, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    { const CError e(cstr("silent")); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- translation ----

namespace {

struct TranslationCase {
    const char* name;
    std::function<void()> raise;
    std::type_index type;
    const char* what;
    const char* message;
    const char* echo;
    bool sameObject; // the family member itself is rethrown
};

struct TranslationResult {
    std::type_index type = typeid(void);
    std::string what, message;
    std::exception_ptr cause, original;
    bool sameObject = false;
    TraceRecord traceBefore, traceAfter;
};

const CError* addressOf(const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const CError& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

TranslationResult translate(const std::function<void()>& raise) {
    TranslationResult out;
    try {
        try {
            raise();
        } catch (...) {
            out.original = std::current_exception();
            if (const CError* e = addressOf(out.original)) out.traceBefore = e->trace();
            vx::translateCurrentException();
        }
    } catch (const CError& e) {
        out.type = typeid(e);
        out.what = e.what();
        out.message = e.message();
        out.traceAfter = e.trace();
        out.sameObject = &e == addressOf(out.original);
        if (auto* external = dynamic_cast<const vx::CExternalError*>(&e)) out.cause = external->cause();
        if (auto* allocation = dynamic_cast<const vx::CAllocationError*>(&e)) out.cause = allocation->cause();
    } catch (...) {
        ADD_FAILURE() << "translation let a foreign exception through";
    }
    return out;
}

} // namespace

TEST(ErrorTranslation, HandlerTable) {
    using vx::CAllocationError, vx::CExternalError, vx::CLengthError, vx::COutOfRangeError;
    const TranslationCase cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, typeid(CAllocationError), "allocation failed", "", "",
         false},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, typeid(CAllocationError),
         "allocation failed", "", "", false},
        {"out_of_range", [] { throw std::out_of_range("vector"); }, typeid(COutOfRangeError), "vector",
         "vector", "vector\n", false},
        {"length_error", [] { throw std::length_error("basic_string"); }, typeid(CLengthError),
         "basic_string", "basic_string", "basic_string\n", false},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, typeid(CExternalError), "boom", "boom",
         "boom\n", false},
        {"logic_error", [] { throw std::invalid_argument("stoi"); }, typeid(CExternalError), "stoi", "stoi",
         "stoi\n", false},
        {"int", [] { throw 42; }, typeid(CExternalError), "non-standard exception", "non-standard exception",
         "non-standard exception\n", false},
        {"string", [] { throw std::string("text"); }, typeid(CExternalError), "non-standard exception",
         "non-standard exception", "non-standard exception\n", false},
        {"CError", [] { throw CError(cstr("own")); }, typeid(CError), "own", "own", "own\n", true},
        {"CTimeoutError", [] { throw vx::CTimeoutError("poll"); }, typeid(vx::CTimeoutError), nullptr,
         nullptr, nullptr, true},
        {"CAllocationError", [] { throw CAllocationError(std::exception_ptr()); }, typeid(CAllocationError),
         "allocation failed", "", "", true},
        {"CParseError", [] { throw vx::CParseError(cstr("line 3"), 3); }, typeid(vx::CParseError), "line 3",
         "line 3", "line 3\n", true},
    };
    const std::string timeout = std::string("poll: ") + strerror(ETIMEDOUT);
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EchoCapture echo;
        const TranslationResult r = translate(c.raise);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.what, c.what ? c.what : timeout);
        EXPECT_EQ(r.message, c.message ? c.message : timeout);
        // Each error is echoed once, when it is made; rethrowing adds nothing.
        EXPECT_EQ(echo.out.str(), c.echo ? c.echo : timeout + "\n");
        EXPECT_EQ(r.sameObject, c.sameObject);
        EXPECT_GT(r.traceAfter.count, 0);
        if (c.sameObject) {
            EXPECT_TRUE(sameRecord(r.traceAfter, r.traceBefore));
        } else {
            // The cause is the very object that was caught.
            EXPECT_EQ(r.cause, r.original);
        }
    }
}

TEST(ErrorTranslation, CauseKeepsTheForeignValue) {
    const TranslationResult r = translate([] { throw 42; });
    ASSERT_TRUE(r.cause);
    try {
        std::rethrow_exception(r.cause);
    } catch (int n) {
        EXPECT_EQ(n, 42);
    } catch (...) {
        ADD_FAILURE() << "cause is not the integer";
    }
}

TEST(ErrorTranslation, TranslatedErrorIsCaughtAsItsBases) {
    try {
        try {
            throw std::out_of_range("index");
        } catch (...) {
            vx::translateCurrentException();
        }
    } catch (const vx::CExternalError& e) {
        EXPECT_NE(dynamic_cast<const vx::COutOfRangeError*>(&e), nullptr);
        EXPECT_NE(dynamic_cast<const std::exception*>(&e), nullptr);
        return;
    }
    FAIL() << "not caught as CExternalError";
}
