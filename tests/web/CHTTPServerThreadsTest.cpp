// Connection threads that outlive their connection: reused for the next one, ended by shutdown; and
// files of every size on either side of the one-send limit answered whole.
#include <dirent.h>

#include <chrono>
#include <thread>

#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/HTTPServer.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

size_t threadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    size_t n = 0;
    while (const dirent* entry = ::readdir(tasks))
        n += entry->d_name[0] != '.';
    ::closedir(tasks);
    return n;
}

// Waits (up to kPatience) until the process runs `count` threads; the count last seen.
size_t awaitThreadCount(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    size_t now = threadCount();
    while (now != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = threadCount();
    }
    return now;
}

// The thread count once it has stayed the same for a while: threads that earlier tests left ending
// (resolver and client threads) are gone before the count is taken as the base.
size_t settledThreadCount() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kPatience;
    size_t last = threadCount();
    auto stableSince = Clock::now();
    while (Clock::now() < deadline && Clock::now() - stableSince < std::chrono::milliseconds(300)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = threadCount();
        if (now != last) {
            last = now;
            stableSince = Clock::now();
        }
    }
    return last;
}

TEST(ServerThreads, AFinishedConnectionThreadAnswersTheNextConnection) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    const size_t before = settledThreadCount();
    int port = 0;
    auto server = startServer(dir.path().string(), mapOf({}), port);
    ASSERT_EQ(get(port, "/a.txt").body, "hello");
    // The listener and one parked connection thread.
    EXPECT_EQ(awaitThreadCount(before + 2), before + 2);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the last thread has parked
        ASSERT_EQ(get(port, "/a.txt").body, "hello") << i;
        EXPECT_EQ(threadCount(), before + 2) << i;
    }

    // Shutdown ends the parked threads; a new start answers with new ones.
    server->shutdown();
    EXPECT_EQ(awaitThreadCount(before), before);
    server->start();
    EXPECT_EQ(get(port, "/a.txt").body, "hello");
    server.reset();
    EXPECT_EQ(awaitThreadCount(before), before);
}

TEST(ServerThreads, ConnectionsAtOnceGetThreadsOfTheirOwn) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "hello");
    int port = 0;
    auto server = startServer(dir.path().string(), mapOf({}), port);
    // Two clients that send nothing yet hold two connection threads; a third is still answered.
    const int first = connectTo(port), second = connectTo(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(get(port, "/a.txt").body, "hello");
    ASSERT_TRUE(sendText(first, "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(sendText(second, "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(parseResponse(readAll(first)).body, "hello");
    EXPECT_EQ(parseResponse(readAll(second)).body, "hello");
    ::close(first);
    ::close(second);
}

TEST(ServerThreads, FilesOfEverySizeAreAnsweredWhole) {
    TempDir dir;
    const size_t sizes[] = {0,
                            1,
                            size_t(rk::httpLimits::kInlineFileBytes),
                            size_t(rk::httpLimits::kInlineFileBytes) + 1,
                            size_t(rk::httpLimits::kDefaultSendBuffer) + 7,
                            (size_t(1) << 20) + 3};
    for (const size_t size : sizes) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i)
            content[i] = char((i * 7 + size) % 253);
        writeFile(dir.file("f" + std::to_string(size) + ".bin"), content);
    }
    int port = 0;
    // A send buffer smaller than the files, as the configuration allows.
    auto server = startServer(dir.path().string(), mapOf({{"sendBufferBytes", 1024}}), port);
    for (const size_t size : sizes) {
        const std::string target = "/f" + std::to_string(size) + ".bin";
        const Response r = get(port, target);
        ASSERT_EQ(r.status, 200) << size;
        EXPECT_EQ(r.header("content-length"), std::to_string(size));
        EXPECT_EQ(r.header("content-type"), "application/octet-stream");
        ASSERT_EQ(r.body.size(), size);
        for (size_t i = 0; i < size; ++i)
            if (r.body[i] != char((i * 7 + size) % 253)) {
                ADD_FAILURE() << "size " << size << ": byte " << i << " differs";
                break;
            }
        const Response head = get(port, target, "HEAD");
        EXPECT_EQ(head.header("content-length"), std::to_string(size));
        EXPECT_EQ(head.body, "");
    }
}

} // namespace
} // namespace vx::test
