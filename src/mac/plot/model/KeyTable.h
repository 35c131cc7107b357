#pragma once
// Tables that drive the section readers: each row names a key and how its value is applied, and a
// reader walks its rows in order, so among synonyms the later row wins. Word tables map names to codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plot/model/Readers.h"

namespace vx::rk::detail {

template <class Context> struct KeyRule {
    const char* name;
    void (*apply)(Context& context, const cvar& value);
};

// Applies every rule whose key the map section holds, in the order of the rows.
template <class Context, size_t N>
void applyKeys(const cvar& section, const KeyRule<Context> (&rules)[N], Context& context) {
    for (const KeyRule<Context>& rule : rules)
        if (const cvar* value = findKey(section, rule.name)) rule.apply(context, *value);
}

// The names of a rule table, for the unknown-key check where the table is also the allowed list.
template <class Context, size_t N>
constexpr std::array<const char*, N> keyNames(const KeyRule<Context> (&rules)[N]) {
    std::array<const char*, N> names{};
    for (size_t i = 0; i < N; ++i)
        names[i] = rules[i].name;
    return names;
}

struct NamedCode {
    const char* name;
    uint32_t code;
};

template <size_t N> std::optional<uint32_t> lookupCode(const NamedCode (&table)[N], std::string_view text) {
    for (const NamedCode& row : table)
        if (text == row.name) return row.code;
    return std::nullopt;
}

} // namespace vx::rk::detail
