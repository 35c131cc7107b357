// The stack a parse needs: the deepest inputs that the nesting limits let through read on a thread
// with a small stack.
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "kx/RepeatedText.h"

namespace vx {
namespace {

constexpr unsigned char kPaint = 0xa5;

struct StackRun {
    std::function<void()> work;
    std::string outcome;
};

void* runWork(void* arg) {
    auto* run = static_cast<StackRun*>(arg);
    try {
        run->work();
        run->outcome = "tree";
    } catch (const CParseError& e) {
        run->outcome = e.message();
    }
    return nullptr;
}

// Runs `work` on a thread whose stack of `size` bytes is painted first; the bytes of it that the
// run touched, and the outcome.
std::pair<size_t, std::string> onStack(size_t size, std::function<void()> work) {
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return {0, "no stack"};
    std::memset(stack, kPaint, size);
    StackRun run{std::move(work), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, runWork, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const auto* bytes = static_cast<const unsigned char*>(stack);
    size_t untouched = 0;
    while (untouched < size && bytes[untouched] == kPaint)
        ++untouched;
    munmap(stack, size);
    return {size - untouched, run.outcome};
}

std::string nest(const std::string& open, size_t n, const std::string& inner, const std::string& close) {
    return repeat(open, n) + inner + repeat(close, n);
}
std::string records(size_t n) {
    return nest("struct A {\n", n, "", "};");
}
std::string namespaces(size_t n, const std::string& inner) {
    return nest("namespace a {\n", n, inner, "}");
}
std::string parens(size_t n) {
    return nest("(", n, "a", ")");
}
std::string lambdas(size_t n) {
    return "auto v = " + nest("[] {\n return ", n, "1;", "};");
}
std::string templateHeads(size_t n) {
    return repeat("template <", n) + "class T" + repeat("> class", n - 1) + "> struct X;";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The figures of KXParser.h: what the deepest inputs take, with room to spare.
constexpr size_t kParseStack = kAddressSanitizer ? size_t(6) << 20 : size_t(1) << 20;

std::string parseOnStack(size_t size, const std::string& text, bool expression, size_t* used = nullptr) {
    const auto [touched, outcome] = onStack(size, [&] {
        KXParser parser;
        expression ? parser.parseExpr(cstr(text)) : parser.parse(cstr(text));
    });
    if (used) *used = touched;
    return outcome;
}

// The deepest inputs that the nesting limits let through, alone and stacked on one another.
TEST(ParseStack, DeepestInputsWithinTheStatedStack) {
    struct Case {
        const char* label;
        std::string text;
        bool expression;
    };
    const Case cases[] = {
        {"255 namespaces", namespaces(255, ""), false},
        {"255 records", records(255), false},
        {"255 blocks", "void f() {\n" + nest("{\n", 254, "x = " + parens(255) + ";\n", "}") + "}", false},
        {"255 parentheses", parens(255), true},
        {"255 lists", "int v = " + nest("[", 255, "a", "]") + ";", false},
        {"64 lambdas", lambdas(64), false},
        {"128 template heads in 255 namespaces", namespaces(255, templateHeads(128)), false},
        {"127 declarator groups in 255 namespaces", namespaces(255, declaratorGroups(127)), false},
        {"191 records, 63 lambdas, 127 declarator groups",
         nest("struct A {\n", 191, "int f() { " + lambdas(63) + declaratorGroups(127) + " }", "};"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        size_t used = 0;
        EXPECT_EQ(parseOnStack(size_t(8) << 20, c.text, c.expression, &used), "tree");
        EXPECT_LT(used, kParseStack);
    }
}

// A 512 KiB thread, as a thread pool may give, reads nesting well past what real sources have.
TEST(ParseStack, SmallThreadStack) {
    const std::string text = records(24) + namespaces(16, "") + "int v = " + parens(128) + ";\n" +
                             lambdas(16) + declaratorGroups(64);
    EXPECT_EQ(parseOnStack(size_t(512) << 10, text, false), "tree");
}

} // namespace
} // namespace vx
