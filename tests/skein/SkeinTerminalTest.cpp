// An interactive vx-skein session in tmux: prompts, the line editor, builtins, status lines and the
// interrupt at the prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Spawned.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Drives one tmux session on a private socket and without a configuration file, so the user's own
// tmux is left alone. Each call runs one tmux client to its end, and the destructor kills the
// server.
class Tmux {
public:
    Tmux(const std::string& socket, const std::string& command) : socket_(socket) {
        started_ = tmux({"new-session", "-d", "-x", "160", "-y", "40", "-s", "skein", command}).status == 0;
    }
    ~Tmux() { tmux({"kill-server"}); }

    bool started() const { return started_; }
    // -l sends the text literally; without it a text such as Enter would be taken as a key name.
    void type(const std::string& text) { tmux({"send-keys", "-t", "skein", "-l", text}); }
    void key(const std::string& name) { tmux({"send-keys", "-t", "skein", name}); }
    void bytes(const std::string& hex) { tmux({"send-keys", "-t", "skein", "-H", hex}); }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "skein"}).output; }
    // Waits until the screen shows `text` `times` times; false after kPatience.
    bool waitFor(const std::string& text, size_t times = 1) {
        const auto limit = std::chrono::steady_clock::now() + vx::test::kPatience;
        // Only the visible 40 lines are searched, so text that has scrolled off no longer counts
        // towards `times`.
        while (count(screen(), text) < times) {
            if (std::chrono::steady_clock::now() >= limit) return false;
            // capture-pane itself takes a turn of the tmux server; nothing else to wait on here.
            tmux({"has-session", "-t", "skein"});
        }
        return true;
    }

private:
    skein::test::Finished tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"});
        return skein::test::runToEnd(args, "");
    }

    std::string socket_;
    bool started_ = false;
};

TEST(SkeinTerminalTest, InteractiveSession) {
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    vx::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "conf");
    const std::string ssh = dir.file("fake-ssh");
    // Takes the place of ssh: it drops the arguments before `--`, which leaves `--` as $1, and
    // runs $3 in a local bash.
    vx::test::writeFile(ssh,
                        "#!/bin/bash\nwhile [ \"$1\" != -- ]; do shift; done\nexec /bin/bash -c \"$3\"\n");
    ::chmod(ssh.c_str(), 0755);
    const std::string statusFile = dir.file("status");
    // The trap lets the outer shell outlive C-c; as a handler, unlike an ignored signal, it is not
    // passed on to vx-skein. The status file is renamed into place so that it is complete once it
    // exists, and the final sleep keeps the pane open for screen().
    const std::string command = "trap : INT; cd '" + dir.path().string() + "' && env VX_HOME='" +
                                dir.path().string() + "' HOME='" + dir.path().string() + "' LANG=C.UTF-8 " +
                                VX_SKEIN_PATH + "; echo $? >'" + statusFile + ".tmp'; mv '" + statusFile +
                                ".tmp' '" + statusFile + "'; sleep 300";
    Tmux tmux(dir.file("tmux.socket"), command);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("vx-skein$")) << tmux.screen();

    tmux.type("ssh = \"" + ssh + "\"");
    tmux.key("Enter");
    tmux.type("machine = m1");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("m1$")) << tmux.screen();
    tmux.type("cd /tmp");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("/tmp@m1$")) << tmux.screen();
    tmux.type("echo hi from $PWD!");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("m1[0] out: hi from /tmp")) << tmux.screen();
    ASSERT_TRUE(tmux.waitFor("m1[0]: SUCCESS; ")) << tmux.screen();

    // History: the previous line comes back with the up key.
    tmux.key("Up");
    tmux.key("Enter");
    // The first result is still on the screen, so the repeated command needs a count of 2.
    ASSERT_TRUE(tmux.waitFor("m1[0] out: hi from /tmp\n", 2)) << tmux.screen();

    // An interrupt at the prompt drops the typed text and shows a new prompt.
    tmux.type("echo dropped");
    ASSERT_TRUE(tmux.waitFor("$ echo dropped")) << tmux.screen();
    // Earlier prompts stay on the screen, so the new one can only be told by the count going up.
    const size_t prompts = count(tmux.screen(), "/tmp@m1$");
    tmux.key("C-c");
    ASSERT_TRUE(tmux.waitFor("/tmp@m1$", prompts + 1)) << tmux.screen();
    tmux.type("echo kept!");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.waitFor("m1[0] out: kept")) << tmux.screen();
    // Had the text survived, the next command would have been `echo droppedecho kept`, printing
    // `out: droppedecho kept`.
    EXPECT_EQ(tmux.screen().find("out: dropped"), std::string::npos) << tmux.screen();

    // Bytes that are not text in the locale do not end the shell.
    tmux.type("echo raw ");
    // 0xff occurs in no valid UTF-8 text, and the session runs with LANG=C.UTF-8.
    tmux.bytes("ff");
    tmux.type(" done!");
    tmux.key("Enter");
    // The typed line ends in `done!`, so it cannot match; only the command's output has a newline
    // right after `done`.
    ASSERT_TRUE(tmux.waitFor(" done\n")) << tmux.screen();

    tmux.type("exit");
    tmux.key("Enter");
    // The loop has no sleep: each screen() call runs a tmux client, which paces it.
    const auto limit = std::chrono::steady_clock::now() + vx::test::kPatience;
    while (!std::filesystem::exists(statusFile) && std::chrono::steady_clock::now() < limit)
        tmux.screen();
    ASSERT_TRUE(std::filesystem::exists(statusFile)) << tmux.screen();
    EXPECT_EQ(vx::test::readFile(statusFile), "0\n");
}

} // namespace
