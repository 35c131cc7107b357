// The SSH command line of a job: quoting, the remote guardian command and the job's label.
#pragma once

#include <cstdint>

#include "Job.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace skein {

// The guardian script that every job runs on its remote host.
extern const char* const kGuardianScript;

// The text as one single-quoted POSIX shell word.
vx::cstr shellQuote(const vx::cstr& text);
// host[index]
vx::cstr jobLabel(const Job& job);
// A remote directory as a shell word that expands a leading "~" to the remote home.
vx::cstr remoteDirectory(const vx::cstr& directory);
// {"#": text}
vx::cvar wordMap(const vx::cstr& text);
vx::CVector<vx::cvar>& appendString(vx::CVector<vx::cvar>& values, const vx::cstr& text);
// The text the local shell runs for a job: exec ssh with fixed options, the host and the remote
// guardian command.
vx::cstr sshCommandLine(const vx::cstr& ssh, const Job& job, int64_t connectTimeout, int64_t interruptGrace);
vx::cstr remoteJobCommand(const vx::cstr& command, int64_t interruptGrace);

} // namespace skein
