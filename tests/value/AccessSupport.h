// Helpers shared by the typed-access and map-access tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ValueBuilders.h"
#include "vx/cvar.h"

namespace access_test {

using vx::cstr;
using vx::cvar;
using vx::test::mapOf;

// Runs `f` and expects an error of class E whose message is `message`.
template <class E = vx::CError, class F> void expectFailure(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error; expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong error class: " << e.what();
    }
}

inline void expectKeyNotFound(const std::function<void()>& f) {
    expectFailure<vx::COutOfRangeError>(f, "unordered_map::at: key not found");
}

// An object that answers the methods in its table and records every call it receives.
class ScriptedObject : public cvar::CObject {
public:
    using Method = std::function<cvar(const cvar::cfunc&)>;

    ScriptedObject& on(const std::string& name, Method method) {
        methods_[name] = std::move(method);
        return *this;
    }
    // Answers `name` with a reference to `target`, as the reference-returning methods must.
    ScriptedObject& referTo(const std::string& name, cvar& target) {
        return on(name, [&target](const cvar::cfunc&) { return cvar::reference(target); });
    }

    cvar call(const cvar::cfunc& method) override {
        calls.push_back(method);
        auto it = methods_.find(method.name);
        if (it == methods_.end()) callUnknown(method);
        return it->second(method);
    }
    bool has(const cvar::cfunc& method) override { return methods_.count(method.name) != 0; }

    std::vector<cvar::cfunc> calls;

private:
    std::map<std::string, Method> methods_;
};

// An object value that owns a new scripted object; `object` points at it while the value lives.
inline cvar scripted(ScriptedObject*& object) {
    object = new ScriptedObject;
    return cvar(static_cast<cvar::CObject*>(object));
}

} // namespace access_test
