// Test seam of the atomic saves: lets a test stop a save between its steps.
#pragma once

namespace vx::rk {

enum class SaveStage {
    wrote,   // after each write call into the temporary file
    synced,  // the temporary file is on disk and closed; the target is untouched
    renamed, // the temporary file has replaced the target; the directory is not yet flushed
};

// Called at each stage when set; null outside tests.
extern void (*saveStageHook)(SaveStage stage);

inline void reachStage(SaveStage stage) {
    if (saveStageHook) saveStageHook(stage);
}

} // namespace vx::rk
