#pragma once
// The model loader's own JSON reader: one byte string to a tree of values, failures as
// std::runtime_error messages beginning with "Render JSON".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::rk {

enum class RenderJSONKind : uint32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct RenderJSONMember;

// Fields a kind does not use stay zero or empty.
struct RenderJSONValue {
    RenderJSONKind kind = RenderJSONKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<RenderJSONValue> elements;
    std::vector<RenderJSONMember> members; // in text order, duplicates kept
};

struct RenderJSONMember {
    std::string key;
    RenderJSONValue value;
};

// One value at byte 0, then only whitespace.
RenderJSONValue parseRenderJSON(std::string_view text);
// One value starting at `position`, which is advanced past it.
RenderJSONValue parseRenderJSONValue(std::string_view text, size_t& position);
// One quoted string starting at `position` (after whitespace), its escapes decoded.
std::string parseRenderJSONString(std::string_view text, size_t& position);
// Skips whitespace and consumes `byte`, or fails with "Render JSON parse failed".
void expectRenderJSONChar(std::string_view text, size_t& position, char byte);
// The first member of an object with exactly this key; null for other kinds or a missing key.
const RenderJSONValue* findMember(const RenderJSONValue& value, std::string_view key);
inline bool isArray(const RenderJSONValue* value) {
    return value && value->kind == RenderJSONKind::Array;
}
inline bool isObject(const RenderJSONValue& value) {
    return value.kind == RenderJSONKind::Object;
}

} // namespace vx::rk
