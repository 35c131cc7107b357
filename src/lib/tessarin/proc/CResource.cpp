// The resource registry: one map from live resources to their finish callbacks.
#include "vx/CResource.h"

namespace vx {

CResource::~CResource() {
    CResourceManager::remove(this);
}

CResourceManager::Registry& CResourceManager::registry_() {
    static Registry* const registry = new Registry();
    return *registry;
}

void CResourceManager::add(CResource* resource, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    Registry& registry = registry_();
    std::lock_guard lock(registry.mutex);
    // try_emplace leaves `entry` untouched when the resource is already present, so a refused
    // entry is destroyed after the lock is released.
    registry.entries.try_emplace(resource, std::move(entry));
}

void CResourceManager::remove(CResource* resource) {
    std::shared_ptr<Entry> entry;
    {
        Registry& registry = registry_();
        std::lock_guard lock(registry.mutex);
        auto found = registry.entries.find(resource);
        if (found == registry.entries.end()) return;
        entry = std::move(found->second);
        registry.entries.erase(found);
    }
    // The callback is destroyed outside the registry lock: it may hold the last reference to
    // state whose release does real work.
    std::lock_guard lock(entry->mutex);
    entry->callback = nullptr;
}

} // namespace vx
