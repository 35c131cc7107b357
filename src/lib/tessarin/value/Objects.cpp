// Object values: the class registry, construction by class name and method calls.
#include "value/RuntimeFactory.h"
#include "vx/cvar.h"
#include "vx/initializeInterpreters.h"

namespace vx {

namespace {

using detail::RuntimeFactory;

// The iterator classes of the value layer. Every construction passes through these guards first, so
// no lookup can see a factory whose construction is still running.
void registerBuiltinClasses() {
    static RuntimeFactory vecItr("VecItr__", &cvar::VecItr::create_);
    static RuntimeFactory setItr("SetItr__", &cvar::SetItr::create_);
    static RuntimeFactory mapItr("MapItr__", &cvar::MapItr::create_);
    static RuntimeFactory mapItrPtr("MapItrPtr__", &cvar::MapItrPtr::create_);
}

} // namespace

cvar::CObjectFactory::CObjectFactory(const char* className) {
    const size_t length = std::char_traits<char>::length(className);
    bool inserted;
    {
        std::lock_guard<std::mutex> lock(factoryMutex_);
        inserted = factoryMap_.emplace(key_(className, length), this).second;
    }
    if (!inserted) throw CError(cstr("CObjectFactory: class exists: ") + className);
}

cvar cvar::CObject::callUnknown(const cfunc& method) {
    throw CError("invalid function: " + method.dump());
}

cvar::CObject* cvar::construct_(const cstr& className, vector_t&& args) {
    try {
        registerBuiltinClasses();
        initializeInterpreters();
        CObjectFactory* factory = nullptr;
        {
            std::lock_guard<std::mutex> lock(CObjectFactory::factoryMutex_);
            const auto found =
                CObjectFactory::factoryMap_.find(CObjectFactory::key_(className.data(), className.size()));
            if (found != CObjectFactory::factoryMap_.end()) factory = found->second;
        }
        if (!factory) throw CError("unknown object class: " + className);
        // Outside the lock, so that a creator may itself construct objects by name.
        return factory->create(args);
    } catch (...) {
        translateCurrentException();
    }
}

cvar cvar::call(const cfunc& method) const {
    try {
        // The held reference keeps the object alive even when the method drops every other value of it.
        const cvar held(asObject());
        return held.obj_->call(method);
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
