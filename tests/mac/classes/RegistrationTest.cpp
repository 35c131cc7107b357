#include <dlfcn.h>

#include "ClassSupport.h"

namespace vx::test {
namespace {

// A second factory for a name the library registered.
class Again final : public cvar::CObjectFactory {
public:
    explicit Again(const char* name) : CObjectFactory(name) {}
    cvar::CObject* create(cvar::vector_t&) override { return nullptr; }
};

TEST(ClassRegistration, TheLibraryRegistersItsThreeClassesOnce) {
    // The anchor is an unmangled exported symbol of the loaded library.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "tessarinMacInterpreterAnchor"),
              reinterpret_cast<void*>(&tessarinMacInterpreterAnchor));
    struct Class {
        const char* name;
        cvar::vector_t args;
    };
    const Class classes[] = {
        {"Draw_drv", {cvar(4), cvar(4)}},
        {"Plot_drv", {kvon("{width: 4, height: 4}")}},
    };
    for (const Class& c : classes) {
        EXPECT_TRUE(makeObject(c.name, cvar::vector_t(c.args)).isObject()) << c.name;
        EXPECT_EQ(errorOf([&] { Again second(c.name); }),
                  std::string("CObjectFactory: class exists: ") + c.name);
    }
    EXPECT_EQ(errorOf([&] { Again second("Movie_drv"); }), "CObjectFactory: class exists: Movie_drv");
    // The registry still hands out the library's own class.
    EXPECT_TRUE(makeObject("Draw_drv", {cvar(2), cvar(2)}).asObject()->has(cfunc("clear")));
}

} // namespace
} // namespace vx::test
