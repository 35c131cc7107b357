// Registration of the script classes, dispatch by name and argument count, creators' argument rule,
// callables, and the addition rule of "drv".
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptSupport.h"
#include "vx/initializeInterpreters.h"
#include "vx/tessarin.h"

namespace vx::test {
namespace {

// Answers "Add" with whatever it was given, so a test sees what the rule passed on.
class Adder final : public cvar::CObject {
public:
    // The check comes before args[0] is read, since a node without arguments has no such element.
    // The operand is stored as text, so later changes to it cannot alter the record.
    cvar call(const cfunc& node) override {
        if (!has(node)) callUnknown(node);
        seen.push_back(text(node.args[0]));
        return cvar("answered");
    }
    // One argument only: the object is itself the left operand, so the rule passes just the right
    // one.
    bool has(const cfunc& node) override { return node.name == "Add" && node.args.size() == 1; }

    // One entry for each answered call; a refused addition leaves it as it was.
    std::vector<std::string> seen;
};

// Not the same as cvar(): in the addition table none + 5 gives none, while cvar() + 1 is refused.
const cvar none = cvar::none();

// Creates each class with every accepted count of arguments and checks the message for the refused
// ones.
TEST(ObjectProtocol, EveryClassIsRegisteredAndChecksItsArgumentCount) {
    struct Case {
        const char* className;
        std::vector<size_t> accepted, refused;
    };
    const Case cases[] = {
        {"drv", {0}, {1, 2}},        {"Random_drv", {0, 1}, {2, 3}}, {"Regex_drv", {1}, {0, 2}},
        {"Messenger_drv", {0}, {1}}, {"Queue_drv", {0}, {1}},        {"Pool_drv", {0}, {1}},
        {"Test5_drv", {1}, {0, 2}},
    };
    for (const Case& c : cases) {
        for (size_t n : c.accepted) {
            cvar::vector_t args(n, cvar("a"));
            // A string serves as the argument of the other classes, but this one takes a number as
            // its seed.
            if (std::string(c.className) == "Random_drv") args.assign(n, cvar(7));
            const cvar object = makeObject(c.className, std::move(args));
            EXPECT_TRUE(object.isObject()) << c.className;
            // The count of 1 is the reference held by this cvar alone. An object that began at 1
            // would show 2 here and never be freed.
            EXPECT_EQ(object.asObject()->count_.load(), 1u) << "a new object starts at 0";
        }
        // The arguments are integers, which "Regex_drv" would refuse as a pattern by type; getting
        // "invalid arguments" shows that the count is checked first.
        for (size_t n : c.refused)
            EXPECT_EQ(errorOf([&] { makeObject(c.className, cvar::vector_t(n, cvar(1))); }),
                      "invalid arguments")
                << c.className << " with " << n;
    }
    EXPECT_EQ(errorOf([] { makeObject("Nothing_drv"); }), "unknown object class: Nothing_drv");
    // The messengers' runtimes are disposed of on the cleanup thread.
    EXPECT_EQ(cTessarinDrain(), nullptr);
}

// Initializes twice more, then tries to register names that are in use.
TEST(ObjectProtocol, RegistrationHappensOnceAndAClassNameCannotBeTakenAgain) {
    initializeInterpreters();
    initializeInterpreters();
    // Registration happens in the base constructor. When that throws, new frees the memory and
    // create is never reached, so its null result does not matter.
    struct Late final : cvar::CObjectFactory {
        explicit Late(const char* name) : CObjectFactory(name) {}
        cvar::CObject* create(cvar::vector_t&) override { return nullptr; }
    };
    for (const char* name : {"drv", "Random_drv", "Test5_drv"})
        EXPECT_EQ(errorOf([&] { (void)new Late(name); }),
                  std::string("CObjectFactory: class exists: ") + name);
    // The failed attempts left the first factory in charge of the name.
    EXPECT_TRUE(makeObject("drv").isObject());
}

// Compares what has reports with what call does for the same nodes.
TEST(ObjectProtocol, MethodsAreNamesWithTheirArgumentCount) {
    const cvar drv = makeObject("drv");
    EXPECT_TRUE(answers(drv, cfunc("noop")));
    EXPECT_TRUE(answers(drv, cfunc("add", 1, 2)));
    // "add3" takes one operand and "add" takes two; each is known under its own count only.
    EXPECT_TRUE(answers(drv, cfunc("add3", 1)));
    EXPECT_FALSE(answers(drv, cfunc("noop", 1)));
    EXPECT_FALSE(answers(drv, cfunc("add", 1)));
    EXPECT_FALSE(answers(drv, cfunc("Noop")));
    EXPECT_TRUE(drv.call(cfunc("noop")).isNone());
    EXPECT_EQ(errorOf([&] { drv.call(cfunc("noop", 1)); }), "invalid function: noop(1)");
    // The message shows the arguments in text form, separated by a space, so two wrong calls of
    // one name can be told apart.
    EXPECT_EQ(errorOf([&] { drv.call(cfunc("frob", 1, 2)); }), "invalid function: frob(1 2)");
    // The key comes from the name and the argument count, not from the hash the node carries.
    cfunc stale("noop", 1);
    // The node was built as noop with one argument; with the argument removed it has to be found
    // as noop with none.
    stale.args.clear();
    EXPECT_TRUE(answers(drv, stale));
    EXPECT_TRUE(drv.call(stale).isNone());
}

// Runs a table of operand pairs through "add" and compares either the result's text or the error
// message.
TEST(ObjectProtocol, AdditionRule) {
    struct Case {
        cvar a, b;
        const char* result; // text form, or the error message
    };
    // Targets of the references in the table, so they must be declared before it and live as long.
    cvar four(4), ab("ab");
    // Integer overflow wraps to the smallest value. A scalar is added to each element at every
    // depth: [1 2.5 [3]] + 1 gives [2 3.5 [4]]. For two vectors the left one sets the length, so
    // four elements on the right are fine for three on the left, but two are too few. References
    // are looked through for numbers and none, but not for strings.
    const Case cases[] = {
        {1, 2, "3"},
        {1, 2.5, "3.5"},
        {2.5, 1, "3.5"},
        {0.5, 0.25, "0.75"},
        {LLONG_MAX, 1, "-9223372036854775808"},
        {vec({1, 2.5, vec({3})}), 1, "[2 3.5 [4]]"},
        {1, vec({1, 2.5, vec({3})}), "[2 3.5 [4]]"},
        {2.0, vec({1, vec({2})}), "[3.0 [4.0]]"},
        {vec({1, none}), 1, "[2 none]"},
        {1, vec({1, none}), "invalid operand"},
        {2.0, vec({"x"}), "invalid operand"},
        {none, 5, "none"},
        {5, none, "none"},
        {none, none, "none"},
        {none, "s", "invalid operands"},
        {vec({1}), none, "invalid operands"},
        {none, vec({1}), "invalid operands"},
        {"ab", "cd", "\"abcd\""},
        {"ab", 1, "invalid operands"},
        {vec({1, 2, 3}), vec({10, 20, 30, 40}), "[11 22 33]"},
        {vec({1, 2, 3}), vec({10, 20}), "invalid operands"},
        {vec({vec({1}), 2}), vec({vec({1}), 2.5}), "[[2] 4.5]"},
        {cvar::reference(four), 3, "7"},
        {3, cvar::reference(four), "7"},
        {cvar::reference(four), cvar::reference(four), "8"},
        {cvar::reference(four), none, "none"},
        {none, cvar::reference(four), "none"},
        {cvar::reference(ab), "cd", "invalid operands"},
        {"cd", cvar::reference(ab), "invalid operands"},
        {vec({1}), cvar::reference(four), "[5]"},
        {true, 1, "invalid operands"},
        {cvar(), 1, "invalid operands"},
    };
    const cvar drv = makeObject("drv");
    for (const Case& c : cases) {
        // Copies made before the call, to compare with the operands afterwards.
        const cvar a = c.a, b = c.b;
        std::string got;
        try {
            // A result and an error end up in the same string, so one column of the table can hold
            // both. An exception of another type would still fail the test.
            got = text(drv.call(cfunc("add", c.a, c.b)));
        } catch (const CError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.result) << text(c.a) << " + " << text(c.b);
        EXPECT_EQ(text(c.a), text(a)) << "operands are left unchanged";
        EXPECT_EQ(text(c.b), text(b));
    }
    // "add3" adds 3 to its operand: 4 gives 7 and 2.5 gives 5.5.
    EXPECT_EQ(text(drv.call(cfunc("add3", cvar::reference(four)))), "7");
    EXPECT_EQ(text(drv.call(cfunc("add3", 2.5))), "5.5");
}

// An object as left operand gets the addition passed on to it instead of falling under the table
// above.
TEST(ObjectProtocol, AnObjectOnTheLeftAnswersItsOwnAdd) {
    // The raw pointer is kept to read seen; the cvar on the next line owns the object and lives
    // until the test ends.
    auto* adder = new Adder;
    const cvar object(adder);
    const cvar drv = makeObject("drv");
    // The constant 3 becomes the argument of "Add", the first entry in seen.
    EXPECT_EQ(text(drv.call(cfunc("add3", object))), "\"answered\"");
    cvar inner = vec({1});
    EXPECT_EQ(text(drv.call(cfunc("add", object, cvar::reference(inner)))), "\"answered\"");
    EXPECT_EQ(adder->seen, (std::vector<std::string>{"3", "[1]"})) << "one reference level looked through";
    // None on the right is refused before the object is asked, directly and through a reference
    // alike.
    EXPECT_EQ(errorOf([&] { drv.call(cfunc("add", object, none)); }), "invalid operands");
    cvar noneValue = cvar::none();
    EXPECT_EQ(errorOf([&] { drv.call(cfunc("add", object, cvar::reference(noneValue))); }),
              "invalid operands");
    cvar held = object;
    EXPECT_EQ(text(drv.call(cfunc("add", cvar::reference(held), 1))), "\"answered\"");
    // Three answered calls, with 3, [1] and 1; the two refusals added nothing.
    EXPECT_EQ(adder->seen.size(), 3u);
}

// Shows how C++ code gets at a callable: by casting to its wrapper type and not through a method.
TEST(ObjectProtocol, CallablesAreWrappedFunctions) {
    const cvar one = oneArgument([](const cvar& x) { return cvar(text(x) + "!"); });
    const cvar zero = zeroArgument([] { return cvar(0); });
    EXPECT_FALSE(answers(one, cfunc("call", 1)));
    EXPECT_EQ(errorOf([&] { one.call(cfunc("call", 1)); }), "invalid function: call(1)");
    // The cast names the full signature, so it also serves as the check of the argument count.
    auto* wrapped = dynamic_cast<cvar::Wrap<cvar(const cvar&)>*>(one.asObject());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(text(wrapped->function(cvar(2))), "\"2!\"");
    // A wrapper without parameters is a different type, hence the null.
    EXPECT_EQ(dynamic_cast<cvar::Wrap<cvar(const cvar&)>*>(zero.asObject()), nullptr);
    // A default-made wrapper has the right type but holds no function, so code that calls it must
    // test function as well as the cast.
    const cvar empty(new cvar::Wrap<cvar()>);
    EXPECT_FALSE(dynamic_cast<cvar::Wrap<cvar()>*>(empty.asObject())->function);
}

} // namespace
} // namespace vx::test
