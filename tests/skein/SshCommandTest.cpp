// Quoting, the remote directory word and the SSH command line of a job.
#include <gtest/gtest.h>

#include <string>

#include "Spawned.h"
#include "SshCommand.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

namespace {

// Inside single quotes a shell takes every character as it stands except the single quote, so
// shellQuote closes the quotes, adds \' and opens them again: it's becomes 'it'\''s'. Empty text
// still gives '', so the argument is not lost.
TEST(SshCommandTest, ShellQuote) {
    const std::pair<std::string, std::string> cases[] = {{"it's", "'it'\\''s'"},
                                                         {"", "''"},
                                                         {"a\nb", "'a\nb'"},
                                                         {"plain", "'plain'"},
                                                         {"$HOME `x`", "'$HOME `x`'"}};
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(skein::shellQuote(vx::cstr(text)), quoted);
    // The length 3 is needed because a string built from the literal alone would stop at the NUL
    // and hold just "a". A shell argument cannot carry a NUL, hence the error.
    EXPECT_EQ(vx::test::errorOf<vx::CError>([] { skein::shellQuote(vx::cstr(std::string("a\0b", 3))); }),
              "NUL byte in shell argument");
}

TEST(SshCommandTest, QuotedWordsReachTheShellUnchanged) {
    const std::string text = "it's \"$HOME\" `date` \\ \n end";
    // printf %s adds no newline, so the output can be compared byte for byte.
    const auto result = skein::test::runToEnd(
        {"/bin/bash", "-c", "printf %s " + std::string(skein::shellQuote(vx::cstr(text)))}, "");
    EXPECT_EQ(result.output, text);
}

// A leading ~ counts as the home directory when it stands alone or before a slash. $HOME then sits
// in double quotes for the shell to expand, and the rest is single-quoted; ~user/src stays
// literal.
TEST(SshCommandTest, RemoteDirectory) {
    const std::pair<std::string, std::string> cases[] = {{"~", "\"$HOME\""},
                                                         {"~/", "\"$HOME\"/''"},
                                                         {"~/src", "\"$HOME\"/'src'"},
                                                         {"~user/src", "'~user/src'"},
                                                         {"/srv/a b", "'/srv/a b'"}};
    for (const auto& [directory, word] : cases)
        EXPECT_EQ(skein::remoteDirectory(vx::cstr(directory)), word);
}

TEST(SshCommandTest, CommandLineOfAJob) {
    Job job;
    job.host = "web-2";
    job.index = 0;
    job.command = "echo 'hi'";
    const std::string line = skein::sshCommandLine(vx::cstr("/usr/bin/ssh"), job, 10, 2);
    // The -- ends the options, so a host name that starts with a dash is not read as one.
    const std::string head =
        "exec '/usr/bin/ssh' -T -o BatchMode=yes -o ControlMaster=no -o ControlPath=none"
        " -o ServerAliveInterval=5 -o ServerAliveCountMax=2 -o ConnectTimeout=10 -- 'web-2' ";
    ASSERT_EQ(line.substr(0, head.size()), head);
    // Two shells read the job in turn, so the complete remote command is quoted once more as a
    // single word for the local one.
    const std::string remote = skein::remoteJobCommand(job.command, 2);
    EXPECT_EQ(line.substr(head.size()), std::string(skein::shellQuote(vx::cstr(remote))));
    EXPECT_EQ(remote.rfind("exec bash -lc '", 0), 0u);
    // The command carries one level of quoting here, so it is a word of its own after the -lc
    // script, not text inside it.
    EXPECT_NE(remote.find(" vx-skein-run --control 'echo '\\''hi'\\''' '2'"), std::string::npos);
    EXPECT_EQ(skein::jobLabel(job), "web-2[0]");
}

// The remote command, run by a shell as sshd would, runs the job through the guardian.
TEST(SshCommandTest, RemoteCommandRunsTheGuardian) {
    const std::string remote = skein::remoteJobCommand(vx::cstr("echo \"$0 it's\"; exit 7"), 0);
    // The input stays open: its end would be a cancel request.
    vx::test::TempDir home;
    // The empty HOME keeps the login shell from reading a profile of the user who runs the tests.
    skein::test::Spawned child({"/bin/bash", "-c", remote}, {"HOME=" + home.path().string()});
    EXPECT_EQ(child.finish(false), 7);
    EXPECT_EQ(child.output(), "bash it's\n");
}

} // namespace
