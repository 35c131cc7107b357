// Tracked resources: objects that leave a finish callback in one process-wide registry.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vx {

// Abstract base of resources that can be told to finish their work.
class CResource {
public:
    CResource() = default;
    CResource(const CResource&) = delete;
    CResource& operator=(const CResource&) = delete;
    virtual void finish() = 0;
    // Removes the resource from the registry; nothing happens when it is absent.
    virtual ~CResource();
};

class CResourceManager {
public:
    struct Entry {
        std::recursive_mutex mutex;
        std::function<void()> callback;
    };
    struct Registry {
        std::mutex mutex;
        std::unordered_map<const CResource*, std::shared_ptr<Entry>> entries;
    };

    // The process-wide registry, built on first use and never destroyed, so that resources that
    // outlive static destruction can still leave it.
    static Registry& registry_();

    // Keeps the callback for the resource; an entry already present for it stays.
    static void add(CResource* resource, std::function<void()> callback);
    // Takes the resource's entry out and destroys its callback; nothing when it has none.
    static void remove(CResource* resource);
};

} // namespace vx
