/*
 * Sets up a private sshd and a matching ssh client for tests, with keys, configuration and log in
 * one temporary directory. The constructor makes the keys first, since both configurations refer
 * to them, then writes the files and the ssh wrapper, starts sshd and waits until its log shows
 * both addresses. Failed key generation or a server that does not come up is kept as text in
 * failure(), so callers check that before they use ssh().
 */
#include "SshServer.h"

#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace skein::test {

namespace {

// ssh-keygen also writes the public half to path.pub, which the constructor reads for
// authorized_keys and known_hosts.
bool makeKey(const std::string& path) {
    return runToEnd({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path}, "").status == 0;
}

} // namespace

SshServer::SshServer() {
    const std::string dir = directory_.path().string();
    // This return leaves server_ null, which the destructor allows for.
    if (!makeKey(file("host_key")) || !makeKey(file("client_key"))) {
        failure_ = "ssh-keygen failed";
        return;
    }
    std::filesystem::create_directories("/run/sshd");
    std::filesystem::create_directories(file("home"));
    const std::string port = std::to_string(vx::test::unusedPort());
    vx::test::writeFile(file("authorized_keys"), vx::test::readFile(file("client_key.pub")));
    // StrictModes no lets sshd accept keys whatever the ownership and modes of the temporary
    // directory. LogLevel INFO is needed for the "Server listening" lines awaited below.
    vx::test::writeFile(file("sshd_config"), "ListenAddress 127.0.0.1:" + port +
                                                 "\nListenAddress 127.0.0.2:" + port + "\nHostKey " +
                                                 file("host_key") + "\nPidFile " + file("sshd.pid") +
                                                 "\nAuthorizedKeysFile " + file("authorized_keys") +
                                                 "\nUsePAM no\nPasswordAuthentication no\n"
                                                 "KbdInteractiveAuthentication no\nStrictModes no\n"
                                                 "PermitRootLogin yes\nMaxStartups 100\nLogLevel INFO\n"
                                                 // Remote login shells read this home's profile only.
                                                 "SetEnv HOME=" +
                                                 file("home") + "\n");
    const std::string hostKey = vx::test::readFile(file("host_key.pub"));
    // The bracketed [address]:port form is how ssh looks up a host on a port other than 22.
    vx::test::writeFile(file("known_hosts"), "[127.0.0.1]:" + port + ",[127.0.0.2]:" + port + " " + hostKey);
    // ssh keeps the first value it finds for an option, so closed and silent must stand before
    // Host *. Their own Port wins, while user and key still come from the last block.
    vx::test::writeFile(
        file("ssh_config"),
        "Host closed\n  HostName 127.0.0.1\n  Port " + std::to_string(closed_.port()) +
            "\nHost silent\n  HostName 127.0.0.1\n  Port " + std::to_string(silent_.port()) +
            "\nHost *\n  Port " + port + "\n  User root\n  IdentityFile " + file("client_key") +
            "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + file("known_hosts") +
            "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  LogLevel ERROR\n");
    ssh_ = file("ssh");
    // exec puts ssh in the place of the shell, so signals and the exit status are those of ssh
    // itself.
    vx::test::writeFile(ssh_, "#!/bin/sh\nexec /usr/bin/ssh -F '" + file("ssh_config") + "' \"$@\"\n");
    ::chmod(ssh_.c_str(), 0755);

    const std::string log = file("sshd.log");
    // With -D sshd stays in the foreground, so the spawned process is the server that the
    // destructor signals.
    server_ = std::make_unique<Spawned>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-f", file("sshd_config"), "-E", log});
    // The log may not exist at the first looks, which counts as not listening yet.
    const bool listening = server_->waitFor([&](const std::string&, const std::string&) {
        const std::string text = std::filesystem::exists(log) ? vx::test::readFile(log) : std::string();
        return text.find("Server listening on 127.0.0.1") != std::string::npos &&
               text.find("Server listening on 127.0.0.2") != std::string::npos;
    });
    if (!listening)
        failure_ = "sshd did not start: " +
                   (std::filesystem::exists(log) ? vx::test::readFile(log) : server_->error());
}

SshServer::~SshServer() {
    if (server_) server_->signal(SIGTERM);
}

} // namespace skein::test
