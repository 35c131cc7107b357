// The process-wide objects of the value type: their initial state, and one of each per process
// however many images define them.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "GlobalAddresses.h"
#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

// Read while this image's static initialisers run, before any test code.
const bool constantsReadyAtStart = vx::cnull.tag() == cvar::Null && vx::cNull.tag() == cvar::Null &&
                                   vx::cnone.tag() == cvar::None && vx::cNone.tag() == cvar::None;

// The plugin stays loaded to the end of the process: its factory remains in the registry.
class Plugin {
public:
    // The library is opened on the first call and the same handle serves the later tests, because
    // a function-local static is built once.
    static Plugin& get() {
        static Plugin plugin;
        return plugin;
    }
    // F is a function type, so the result is a plain function pointer. It is null when the library
    // did not load or the name is not exported, which is why callers assert on it before the call.
    // Nothing checks that F matches the real signature.
    template <class F> F* symbol(const char* name) const {
        void* s = handle_ ? dlsym(handle_, name) : nullptr;
        return reinterpret_cast<F*>(s);
    }
    bool loaded() const { return handle_ != nullptr; }
    std::string error;

private:
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // plugin's names out of global lookup, so they are reached through the handle.
    Plugin() : handle_(dlopen(TESSARIN_TEST_VALUE_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        // The text has to be taken at once, since a later dl call may replace it.
        if (!handle_) error = dlerror();
    }
    void* handle_;
};

// Only the address of this factory matters to the test, which compares it with what the registry
// returns, so create has nothing to build.
class FactoryOfTest final : public cvar::CObjectFactory {
public:
    FactoryOfTest() : CObjectFactory("GlobalsTestClass") {}
    cvar::CObject* create(cvar::vector_t&) override { return nullptr; }
};

} // namespace

TEST(Globals, ConstantsHoldTheirKinds) {
    EXPECT_TRUE(constantsReadyAtStart);
    EXPECT_TRUE(vx::cnull.isNull());
    EXPECT_TRUE(vx::cNull.isNull());
    EXPECT_TRUE(vx::cnone.isNone());
    EXPECT_TRUE(vx::cNone.isNone());
}

TEST(Globals, Base64Alphabet) {
    std::string expected;
    for (char c = 'A'; c <= 'Z'; ++c)
        expected += c;
    for (char c = 'a'; c <= 'z'; ++c)
        expected += c;
    for (char c = '0'; c <= '9'; ++c)
        expected += c;
    expected += "+/";
    // 26 + 26 + 10 + 2 characters.
    EXPECT_EQ(vx::_xv_base64_chars.size(), 64u);
    EXPECT_EQ(vx::_xv_base64_chars, expected);
}

TEST(Globals, OutMutexIsRecursive) {
    std::lock_guard<std::recursive_mutex> outer(vx::_outMutex);
    // A second lock by the owning thread succeeds only on a recursive mutex.
    ASSERT_TRUE(vx::_outMutex.try_lock());
    // Starts as true, so the check fails unless the thread really stored a refusal.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = vx::_outMutex.try_lock(); }).join();
    // Pays back the try_lock above; the guard releases the first level.
    vx::_outMutex.unlock();
    EXPECT_FALSE(otherGotIt);
}

TEST(Globals, FactoryRegistryLoadFactor) {
    EXPECT_FLOAT_EQ(cvar::CObjectFactory::factoryMap_.max_load_factor(), 1.0f);
}

TEST(Globals, ErrorStreamIsUnsetByDefault) {
    EXPECT_EQ(vx::_xv_error_stream, nullptr);
}

// ---- across images ----

TEST(GlobalsAcrossImages, PluginBindsToTheSameObjects) {
    Plugin& plugin = Plugin::get();
    ASSERT_TRUE(plugin.loaded()) << plugin.error;
    auto* address = plugin.symbol<const void*(const char*)>("globalsPluginAddress");
    ASSERT_NE(address, nullptr);
    for (const GlobalAddress& g : globalAddresses())
        EXPECT_EQ(address(g.name), g.address) << g.name;
}

TEST(GlobalsAcrossImages, ClassesRegisteredByEitherImageAreFoundByBoth) {
    Plugin& plugin = Plugin::get();
    ASSERT_TRUE(plugin.loaded()) << plugin.error;
    auto* pluginFactory = plugin.symbol<const void*()>("globalsPluginFactory");
    auto* pluginFind = plugin.symbol<const void*(const char*)>("globalsPluginFind");
    ASSERT_NE(pluginFactory, nullptr);
    ASSERT_NE(pluginFind, nullptr);

    // Static because the registry keeps the factory's address, which must stay valid after this
    // test returns.
    static FactoryOfTest ours;
    using Factory = cvar::CObjectFactory;
    const void* fromPlugin = nullptr;
    {
        // The lock covers this lookup alone. It is released before pluginFind runs, since
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(Factory::factoryMutex_);
        const char name[] = "GlobalsPluginClass";
        // The length leaves out the terminating zero: sizeof is 19, the name has 18 characters.
        const auto found = Factory::factoryMap_.find(Factory::key_(name, sizeof name - 1));
        if (found != Factory::factoryMap_.end()) fromPlugin = found->second;
    }
    EXPECT_EQ(fromPlugin, pluginFactory());
    EXPECT_EQ(pluginFind("GlobalsTestClass"), static_cast<const void*>(&ours));
    EXPECT_EQ(pluginFind("NoSuchClass"), nullptr);
}

TEST(GlobalsAcrossImages, ErrorsOfThePluginAreCaughtByClassAndEchoedHere) {
    Plugin& plugin = Plugin::get();
    ASSERT_TRUE(plugin.loaded()) << plugin.error;
    auto* throwParse = plugin.symbol<void(const char*, int)>("globalsPluginThrowParseError");
    auto* translateInteger = plugin.symbol<void(int)>("globalsPluginTranslateInteger");
    ASSERT_NE(throwParse, nullptr);
    ASSERT_NE(translateInteger, nullptr);

    std::ostringstream echo;
    // The stream pointer is process-wide and echo is local, so it must be reset before the test
    // ends. The catch-all handlers below keep a stray exception from skipping that reset.
    vx::_xv_error_stream = &echo;
    bool caughtParse = false, caughtExternal = false;
    try {
        throwParse("unexpected token", 9);
    } catch (const vx::CParseError& e) {
        // Reaching this handler at all shows that both images agree on the type of the exception;
        // otherwise the catch-all takes it and the flag stays false.
        caughtParse = e.line() == 9 && e.message() == "unexpected token" && e.trace().count > 0;
    } catch (...) {
    }
    try {
        translateInteger(5);
    } catch (const vx::CExternalError& e) {
        caughtExternal = std::string(e.what()) == "non-standard exception" && e.cause() != nullptr;
    } catch (...) {
    }
    vx::_xv_error_stream = nullptr;
    EXPECT_TRUE(caughtParse);
    EXPECT_TRUE(caughtExternal);
    EXPECT_EQ(echo.str(), "unexpected token\nnon-standard exception\n");
}
