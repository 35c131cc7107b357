// A separately loaded image that carries its own definitions of the value type's inline globals.
#include <cstring>
#include <mutex>

#include "GlobalAddresses.h"

namespace {

class PluginFactory final : public vx::cvar::CObjectFactory {
public:
    PluginFactory() : CObjectFactory("GlobalsPluginClass") {}
    vx::cvar::CObject* create(vx::cvar::vector_t&) override { return nullptr; }
};

// Registered while the image is loaded.
PluginFactory pluginFactory;

} // namespace

// The entry points the test looks up by name.
#define GLOBALS_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// This image's binding of the named global; null for an unknown name.
GLOBALS_PLUGIN_EXPORT const void* globalsPluginAddress(const char* name) {
    for (const GlobalAddress& g : globalAddresses())
        if (std::strcmp(g.name, name) == 0) return g.address;
    return nullptr;
}

GLOBALS_PLUGIN_EXPORT const void* globalsPluginFactory() {
    return &pluginFactory;
}

// The factory registered under `className`, looked up in the registry this image is bound to.
GLOBALS_PLUGIN_EXPORT const void* globalsPluginFind(const char* className) {
    using Factory = vx::cvar::CObjectFactory;
    std::lock_guard<std::mutex> lock(Factory::factoryMutex_);
    const auto found = Factory::factoryMap_.find(Factory::key_(className, std::strlen(className)));
    return found == Factory::factoryMap_.end() ? nullptr : found->second;
}

GLOBALS_PLUGIN_EXPORT void globalsPluginThrowParseError(const char* message, int line) {
    throw vx::CParseError(vx::cstr(message), line);
}

// Translates a foreign exception inside this image.
GLOBALS_PLUGIN_EXPORT void globalsPluginTranslateInteger(int n) {
    try {
        throw n;
    } catch (...) {
        vx::translateCurrentException();
    }
}

} // extern "C"
