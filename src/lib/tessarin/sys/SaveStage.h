// Test seam of the atomic saves: lets a test stop a save between its steps. The saves run on the file
// layer's Replacement, so these are that layer's replacement stages and its hook.
#pragma once

#include "platform/File.h"

namespace vx::rk {

using SaveStage = ReplaceStage;

// Called at each stage when set; null outside tests.
inline auto& saveStageHook = replaceStageHook;

} // namespace vx::rk
