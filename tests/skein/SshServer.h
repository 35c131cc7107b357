// Test support for vx-skein: an sshd on 127.0.0.1 and 127.0.0.2 in a temporary directory, and an
// ssh wrapper whose configuration lives there too.
#pragma once

#include <memory>
#include <string>

#include "Spawned.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace skein::test {

class SshServer {
public:
    SshServer();
    ~SshServer();

    // The ssh program for vx-skein's `ssh` setting: ssh with this directory's configuration. Besides
    // 127.0.0.1 and 127.0.0.2 it knows "closed" (a port where nothing listens) and "silent" (a port
    // that accepts connections and never speaks).
    const std::string& ssh() const { return ssh_; }
    std::string file(const std::string& name) const { return directory_.file(name); }
    const std::string& failure() const { return failure_; }

private:
    vx::test::TempDir directory_;
    vx::test::LoopbackListener silent_;
    vx::test::RefusedPort closed_;
    std::unique_ptr<Spawned> server_;
    std::string ssh_;
    std::string failure_;
};

} // namespace skein::test
