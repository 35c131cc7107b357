// Role messages of a few fixed entries, made once and copied for each message.
#pragma once

#include <initializer_list>
#include <utility>

#include "vx/cvar.h"

namespace vx::rk {

// A map of `entries` whose entries share one bucket held inside the map: a copy allocates its entries
// and nothing more, and takes each key's hash from the original instead of hashing it. A lookup scans
// the few entries.
cvar::map_t messageTemplate(std::initializer_list<std::pair<const char*, cvar>> entries);

// Sets the entry `key` of a map copied from a template, where it is present.
inline void setTemplateEntry(cvar::map_t& entries, const char* key, cvar&& value) {
    for (auto& [name, entry] : entries)
        if (name == key) {
            entry = std::move(value);
            return;
        }
}

} // namespace vx::rk
