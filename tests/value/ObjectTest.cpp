// Object values: the class registry, construction by name, method calls and object lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ErrorOf.h"
#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

// A test object: answers "Tag" with its tag, "Drop" by releasing the value its owner pointer names,
// "Throw" with a standard-library exception; reports its own deletion.
class Probe : public cvar::CObject {
public:
    Probe(int tag, bool* deleted = nullptr) : tag_(tag), deleted_(deleted) {}
    ~Probe() override {
        if (deleted_) *deleted_ = true;
    }

    cvar call(const cvar::cfunc& method) override {
        if (method.name == "Tag") return cvar(tag_);
        if (method.name == "Drop") {
            *owner_ = cvar();
            // Still alive here: the caller's hold is the one reference left.
            return cvar(int64_t(count_.load()) * 100 + tag_);
        }
        if (method.name == "Throw") throw std::out_of_range("probe range");
        // Names not handled above end in the error that quotes the method and its arguments.
        return callUnknown(method);
    }
    bool has(const cvar::cfunc& method) override { return method.name == "Tag" || method.name == "Drop"; }
    // Asked when the last value referring to the object goes away: true lets it be deleted, false
    // leaves it to another owner. The counter shows how often the question was put.
    bool releaseLast() override {
        ++releaseLastCalls_;
        return !ownedElsewhere_;
    }

    int tag_;
    bool* deleted_;
    // Must be set before "Drop" is called, because that branch writes through it without a null
    // check.
    cvar* owner_ = nullptr;
    bool ownedElsewhere_ = false;
    int releaseLastCalls_ = 0;
};

class ProbeFactory : public cvar::CObjectFactory {
public:
    ProbeFactory(const char* name, int tag) : CObjectFactory(name), tag_(tag) {}
    cvar::CObject* create(cvar::vector_t& args) override {
        // A string as first argument selects the failing path, so a test can make creation throw a
        // standard exception on demand.
        if (!args.empty() && args[0].isString()) throw std::out_of_range("creator range");
        return new Probe(tag_);
    }

private:
    int tag_;
};

bool registered(const char* name) {
    // The registry is shared by all threads, so it is read under its own mutex. The lookup key is
    // computed from the name's characters and length.
    std::lock_guard<std::mutex> lock(cvar::CObjectFactory::factoryMutex_);
    return cvar::CObjectFactory::factoryMap_.count(cvar::CObjectFactory::key_(name, std::strlen(name))) == 1;
}

constexpr const char* builtinClasses[] = {"VecItr__", "SetItr__", "MapItr__", "MapItrPtr__"};

// Makes an iterator by class name over a vector, without begin_ (the position variable is local).
cvar vectorIteratorByName(cvar::vector_t& v) {
    // The position starts at the first element, so "Star" on the new iterator refers to v[0]. The
    // vector is passed by address and has to outlive the iterator.
    cvar* position = v.data();
    return cvar(cvar::construct_("VecItr__", cvar::vector_t{cvar::pointer(&position), cvar::pointer(&v)}));
}

// Runs `body` in a freshly started copy of the test binary, where no class is registered yet.
void expectInFreshProcess(bool (*body)()) {
    // The threadsafe style runs the binary again for the child, where a plain fork would inherit
    // classes registered by earlier tests. The body's result travels back as the exit code, and
    // _Exit leaves without running static destructors.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ObjectFactory, BuiltinClassesWorkBeforeAnythingElse) {
    expectInFreshProcess([]() -> bool {
        // Checks the starting condition itself: without an empty registry the test would not show
        // that the first construction registers the built-in classes. This works because the
        // factories in the other tests are function-local statics, created when those tests run.
        if (!cvar::CObjectFactory::factoryMap_.empty()) return false;
        cvar::vector_t v{cvar(1), cvar(2)};
        cvar it = vectorIteratorByName(v);
        if (dynamic_cast<cvar::VecItr*>(it.asObject()) == nullptr) return false;
        // Asking for one class must have registered the other three too.
        for (const char* name : builtinClasses)
            if (!registered(name)) return false;
        return true;
    });
}

TEST(ObjectFactory, ConcurrentFirstConstructionsRegisterEachClassOnce) {
    expectInFreshProcess([]() -> bool {
        constexpr int threads = 8;
        // The latch holds the threads back until all eight have arrived, so their first
        // constructions compete for the registration.
        std::latch start(threads);
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < 20; ++round) {
                    try {
                        cvar::vector_t v{cvar(t)};
                        cvar it = vectorIteratorByName(v);
                        // Each thread stores its own number in its vector, so thread 3 must read 3
                        // back; a different number would mean that iterators got mixed up between
                        // threads.
                        if (int(*it.call(cvar::cfunc("Star")).ref_) != t) ++failures;
                    } catch (...) {
                        // An exception leaving a thread function would end the process, so it is
                        // counted as a failure instead.
                        ++failures;
                    }
                }
            });
        // Joining first ensures that the counter and the registry are read after the last thread
        // has finished.
        for (auto& w : workers)
            w.join();
        for (const char* name : builtinClasses)
            if (!registered(name)) return false;
        return failures == 0;
    });
}

TEST(ObjectFactory, UnknownClassIsRefused) {
    EXPECT_EQ(errorOf([] { cvar::construct_("Nope", {}); }), "unknown object class: Nope");
}

TEST(ObjectFactory, SecondFactoryForOneNameIsRefusedAndTheFirstStays) {
    // Static, so the factory lives on after the test, as the registry still has its name. The
    // second one fails in its constructor, and the tag 1 read below proves that the class still
    // belongs to the first.
    static ProbeFactory first("ObjectTest.Widget", 1);
    EXPECT_EQ(errorOf([] { ProbeFactory second("ObjectTest.Widget", 2); }),
              "CObjectFactory: class exists: ObjectTest.Widget");
    cvar made(cvar::construct_("ObjectTest.Widget", {}));
    EXPECT_EQ(int(made.call(cvar::cfunc("Tag"))), 1);

    // Built-in names are taken as well.
    EXPECT_EQ(errorOf([] { ProbeFactory clash("MapItr__", 3); }), "CObjectFactory: class exists: MapItr__");
}

TEST(ObjectFactory, CreatorFailureIsTranslated) {
    static ProbeFactory factory("ObjectTest.Failing", 1);
    try {
        cvar::construct_("ObjectTest.Failing", cvar::vector_t{cvar("fail")});
        FAIL() << "no error";
    } catch (const vx::COutOfRangeError& e) {
        // The standard out_of_range arrives as the library's own error type with its text
        // unchanged.
        EXPECT_EQ(e.message(), "creator range");
    }
}

TEST(ObjectValue, CallNeedsAnObject) {
    EXPECT_EQ(errorOf([] { cvar(3).call(cvar::cfunc("Tag")); }), "var holds a non-object");

    cvar object(new Probe(5));
    // A call on a reference is passed to the object it leads to.
    cvar ref = cvar::reference(object);
    EXPECT_EQ(int(ref.call(cvar::cfunc("Tag"))), 5);
}

TEST(ObjectValue, UnknownMethodNamesTheNode) {
    cvar object(new Probe(1));
    // The message prints the arguments separated by spaces, and the parentheses stay even when
    // there are none.
    EXPECT_EQ(errorOf([&] { object.call(cvar::cfunc("Frob", 1, 2)); }), "invalid function: Frob(1 2)");
    EXPECT_EQ(errorOf([&] { object.call(cvar::cfunc("Frob")); }), "invalid function: Frob()");
}

TEST(ObjectValue, MethodFailureIsTranslated) {
    cvar object(new Probe(1));
    try {
        object.call(cvar::cfunc("Throw"));
        FAIL() << "no error";
    } catch (const vx::COutOfRangeError& e) {
        EXPECT_EQ(e.message(), "probe range");
    }
}

TEST(ObjectValue, CallKeepsTheObjectAliveWhileItsLastValueIsReleased) {
    bool deleted = false;
    auto* probe = new Probe(7, &deleted);
    cvar owner(probe);
    probe->owner_ = &owner; // the method releases the very value it is called on
    // With a count of 1, owner is the only holder, so the method really does release the last
    // value.
    ASSERT_EQ(probe->count_.load(), 1u);

    // The call takes its own hold, raising the count to 2; "Drop" clears owner, leaving 1, and the
    // method returns 1 * 100 + 7. When the call lets go, the count reaches 0 and the object is
    // deleted.
    const cvar result = owner.call(cvar::cfunc("Drop"));
    EXPECT_EQ(int(result), 107); // count 1 (the call's own hold) while the method ran
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(owner.isNull());
}

TEST(ObjectValue, ReleaseLastFalseKeepsTheObject) {
    bool deleted = false;
    // The object lives on the stack, so a delete by the last value would be an error;
    // ownedElsewhere_ is therefore set before a value refers to it.
    Probe probe(1, &deleted);
    probe.ownedElsewhere_ = true;
    {
        cvar a(&probe);
        cvar b(a);
        EXPECT_EQ(probe.count_.load(), 2u);
        EXPECT_EQ(int(b.call(cvar::cfunc("Tag"))), 1);
    }
    // Of the two releases at the end of the block only the last one, taking the count from 1 to 0,
    // asks releaseLast.
    EXPECT_EQ(probe.releaseLastCalls_, 1);
    EXPECT_EQ(probe.count_.load(), 0u);
    EXPECT_FALSE(deleted);
}

TEST(ObjectValue, IteratorMemoryUsageIsSixteen) {
    cvar v = cvar::vector_t{cvar(1)};
    cvar it = v.begin_();
    // Starting from 5 and not 0 shows that the 16 bytes are returned but not added to the running
    // total.
    uint64_t total = 5;
    EXPECT_EQ(it.asObject()->memoryUsage(total), 16u);
    EXPECT_EQ(total, 5u);
}

} // namespace
