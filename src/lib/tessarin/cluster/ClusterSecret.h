// The shared secret that cluster peers prove in their first message, read from VX_CLUSTER_SECRET.
#pragma once

#include <optional>
#include <string>

#include "vx/cvar.h"

namespace vx::rk {

inline constexpr const char* kClusterSecretSetting = "VX_CLUSTER_SECRET";

// The setting's value; nothing when it is unset or empty.
std::optional<std::string> clusterSecret();
// True when `firstMessage` is a map whose "secret" entry is the text `secret`; the comparison takes
// the same time wherever the texts differ.
bool provesSecret(const cvar& firstMessage, const std::string& secret);
// The first message to send: `message` with the secret's "secret" entry when one is set. A message
// that is not a map becomes a map holding only the secret, since masters never read it otherwise.
cvar withSecret(const cvar& message);

} // namespace vx::rk
