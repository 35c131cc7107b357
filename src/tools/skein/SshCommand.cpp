/*
 * Builds the local shell text that runs one job over SSH. The command passes through two shells,
 * so it is quoted twice: remoteJobCommand() quotes it for the remote shell, and sshCommandLine()
 * quotes that whole result again for the local one. Each shell removes one layer.
 * remoteDirectory() is used earlier, while the job's command is put together.
 */
#include "SshCommand.h"

#include <string>

#include "vx/CError.h"

namespace skein {

using vx::cstr;

cstr shellQuote(const cstr& text) {
    if (text.find('\0') != cstr::npos) throw vx::CError(cstr("NUL byte in shell argument"));
    cstr quoted("'");
    for (char c : text) {
        // A single quote cannot appear inside single quotes, so the word is closed, an escaped
        // quote added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

cstr jobLabel(const Job& job) {
    return job.host + "[" + std::to_string(job.index) + "]";
}

cstr remoteDirectory(const cstr& directory) {
    if (directory == "~") return cstr("\"$HOME\"");
    // Only $HOME stays open to expansion: ~/a b becomes "$HOME"/'a b'.
    if (directory.compare(0, 2, "~/") == 0) return "\"$HOME\"/" + shellQuote(cstr(directory.substr(2)));
    return shellQuote(directory);
}

vx::cvar wordMap(const cstr& text) {
    vx::cvar map = vx::cvar::map_t();
    map.ensureMap()["#"] = vx::cvar(text);
    return map;
}

vx::CVector<vx::cvar>& appendString(vx::CVector<vx::cvar>& values, const cstr& text) {
    values.push_back(vx::cvar(text));
    return values;
}

cstr remoteJobCommand(const cstr& command, int64_t interruptGrace) {
    return "exec bash -lc " + shellQuote(cstr(kGuardianScript)) + " vx-skein-run --control " +
           shellQuote(command) + " " + shellQuote(cstr(std::to_string(interruptGrace)));
}

// The leading exec replaces the local shell with ssh, and BatchMode makes ssh fail where it would
// otherwise wait for a password.
cstr sshCommandLine(const cstr& ssh, const Job& job, int64_t connectTimeout, int64_t interruptGrace) {
    return "exec " + shellQuote(ssh) +
           " -T -o BatchMode=yes -o ControlMaster=no -o ControlPath=none -o ServerAliveInterval=5"
           " -o ServerAliveCountMax=2 -o ConnectTimeout=" +
           std::to_string(connectTimeout) + " -- " + shellQuote(job.host) + " " +
           shellQuote(remoteJobCommand(job.command, interruptGrace));
}

} // namespace skein
