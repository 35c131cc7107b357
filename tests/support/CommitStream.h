// Test support: children that commit a numbered stream of changes to a store that saves itself in the
// background, each killed with SIGKILL at its own point (some commits after a finished save, or at a
// step of a save's file replacements), and what each child's log tells about its commits and saves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::test {

// Where a streaming child dies: `afterSave` commits after the first save it saw finish, or, when
// `saveStep` is not negative, at that step (counted over all saves) of the replacements that saves
// make off the committing thread.
struct StreamKill {
    int afterSave = 0;
    int saveStep = -1;
};

struct CommitStream {
    // Makes the store in `dir` with what every commit needs, closed again so that it is on disk.
    std::function<void(const std::string& dir)> create;
    // Opens the store in `dir`, in the child, and returns the path of its database record, the file
    // whose replacement is the commit point of a save.
    std::function<std::string(const std::string& dir)> open;
    // Commits change number `n` (0, 1, ...) of the stream; in the child.
    std::function<void(int64_t n)> commit;
};

// What a child's log said once it died: the store holds the first `saved` changes at least (a save
// that finished held them) and the first `committed` + 1 at most (one more may have been committing).
struct StreamEnd {
    std::string dir;
    int status = 0;
    int64_t committed = 0;
    int64_t saved = 0;
    bool killedInSave = false;
};

// Runs one child per kill point, all at once, each on its own store under `root`, and returns their
// ends once every one died.
std::vector<StreamEnd> streamUntilKilled(const std::string& root, const std::vector<StreamKill>& kills,
                                         const CommitStream& stream);

// What a run's failures are traced with: its number and how far it came.
std::string describeEnd(size_t run, const StreamEnd& end);

// Checks that a run died of SIGKILL where it was planned: after a finished save, or inside the save step.
void expectKilledAsPlanned(const StreamEnd& end, const StreamKill& kill);

} // namespace vx::test
