// Builders and a scripted object shared by the equality, ordering and hashing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ValueBuilders.h"
#include "vx/cvar.h"

namespace comparetest {

using vx::cstr;
using vx::cvar;
using vx::test::mapOf;
using vx::test::setOf;

// Boundaries where integers and floats stop converting exactly.
inline constexpr double two53 = 9007199254740992.0;
inline constexpr double two63 = 9223372036854775808.0;
inline constexpr int64_t minInt = std::numeric_limits<int64_t>::min();
inline constexpr int64_t maxInt = std::numeric_limits<int64_t>::max();

inline cvar sym(const char* name) {
    return cvar(cvar::csym(cstr(name)));
}

// The double whose bit pattern is `b`.
inline double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

inline cvar bytesOf(const std::string& bytes, bool packed = false) {
    vx::CBuffer b(bytes.size());
    if (!bytes.empty()) std::memcpy(b.data(), bytes.data(), bytes.size());
    return packed ? cvar::packed(std::move(b)) : cvar(std::move(b));
}

// An object that answers the methods it is given and records every call and its argument.
class AnsweringObject : public cvar::CObject {
public:
    using Answer = std::function<cvar(const cvar::cfunc&)>;

    AnsweringObject& on(const std::string& method, Answer answer) {
        answers_[method] = std::move(answer);
        return *this;
    }
    AnsweringObject& on(const std::string& method, cvar constant) {
        return on(method, [constant](const cvar::cfunc&) { return constant; });
    }

    cvar call(const cvar::cfunc& method) override {
        calls.push_back(method.name);
        // An object argument is not kept: two objects holding each other would never be freed.
        if (!method.args.empty()) lastArgument = method.args[0].isObject() ? cvar::none() : method.args[0];
        countDuringCall = count_.load();
        const auto found = answers_.find(method.name);
        if (found == answers_.end()) callUnknown(method);
        return found->second(method);
    }
    bool has(const cvar::cfunc& method) override {
        hasAsked.push_back(method.name);
        return answers_.count(method.name) != 0;
    }

    std::vector<std::string> calls;
    std::vector<std::string> hasAsked;
    cvar lastArgument = cvar::none();
    uint32_t countDuringCall = 0;

private:
    std::map<std::string, Answer> answers_;
};

// A value holding a new scripted object; the object stays reachable through the pointer.
inline std::pair<cvar, AnsweringObject*> scripted() {
    auto* object = new AnsweringObject;
    return {cvar(static_cast<cvar::CObject*>(object)), object};
}

} // namespace comparetest
