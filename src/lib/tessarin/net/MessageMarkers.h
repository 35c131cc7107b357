// The entries that mark a message as a call or as a reply.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

// The sender waits for one reply to a message that carries this entry set to true.
inline constexpr char kCallMarker[] = "#C";
// A reply carries this entry; the receiver takes it out before the value goes anywhere.
inline constexpr char kReplyMarker[] = "#R";

// Sets `marker` to true in `message`: null becomes an empty map first and a reference is followed;
// any other kind than a map fails with "var contains a non-map".
void markMessage(cvar& message, const char* marker);

// Takes the reply marker out of a received value and returns its truth. A map loses the entry, a
// reference is followed, an object is asked through its method "take"; other kinds carry none.
bool takeReplyMarker(cvar& message);

} // namespace vx::rk
