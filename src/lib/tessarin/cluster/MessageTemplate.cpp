// Role messages of a few fixed entries, made once and copied for each message.
#include "cluster/MessageTemplate.h"

namespace vx::rk {

namespace {

// Entries a template may hold before its one bucket would be split.
constexpr float kTemplateLoadFactor = 16.0f;

} // namespace

cvar::map_t messageTemplate(std::initializer_list<std::pair<const char*, cvar>> entries) {
    cvar::map_t made;
    made.max_load_factor(kTemplateLoadFactor);
    for (const auto& [key, value] : entries)
        made.emplace(cstr(key), value);
    return made;
}

} // namespace vx::rk
