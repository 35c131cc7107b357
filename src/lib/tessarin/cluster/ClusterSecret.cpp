// Reading and proving the cluster secret.
#include "cluster/ClusterSecret.h"

#include <cstddef>

#include "platform/Environment.h"

namespace vx::rk {

std::optional<std::string> clusterSecret() {
    auto value = detail::readEnvironment(kClusterSecretSetting);
    if (value && value->empty()) value.reset();
    return value;
}

bool provesSecret(const cvar& firstMessage, const std::string& secret) {
    if (!firstMessage.isMap() || !firstMessage.has("secret")) return false;
    const cvar& entry = firstMessage.at("secret");
    if (!entry.isString()) return false;
    const cstr& offered = entry;
    // The length is compared apart from the bytes, as the loop covers only the secret's length:
    // with secret "abc" and offered "abcd" the three bytes match, but the 1 set here still gives
    // false. A shorter offer is read as 0 past its end.
    unsigned char difference = offered.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(secret[i] ^ (i < offered.size() ? offered[i] : 0));
    return difference == 0;
}

cvar withSecret(const cvar& message) {
    const auto secret = clusterSecret();
    if (!secret) return message;
    cvar sent = message.isMap() ? message : cvar(cvar::map_t{});
    sent["secret"] = cvar(cstr(*secret));
    return sent;
}

} // namespace vx::rk
