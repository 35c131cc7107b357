// Many clients at once for a bounded time: every answer whole and right, no descriptor left open.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

// Drives one server from 200 threads for two seconds, each thread asking in turn for a small file,
// a large file and a program. The threads share the atomic answer count and a fault list that the
// main thread reads after joining them. The inner scope destroys the server before descriptors are
// counted again, so the end can be compared with the start.
TEST(ServerLoad, TwoHundredClientsGetCompleteAnswers) {
    TempDir dir;
    std::string small(1024, 's'), large(256 * 1024, '\0');
    // The period of 251 shares no factor with a power of two, so a block sent twice or out of
    // place shows: offset 4096 holds 80, not the 0 found at offset 0.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char(i % 251);
    writeFile(dir.file("small.txt"), small);
    writeFile(dir.file("large.bin"), large);
    writeFile(dir.file("prog"), "#!/bin/sh\necho \"program $QUERY_STRING\"\n");
    ::chmod(dir.file("prog").c_str(), 0755);

    const size_t descriptorsBefore = openDescriptorCount();
    {
        int port = 0;
        auto server =
            startServer(dir.path().string(), mapOf({{"runExecutables", true}, {"backlog", 512}}), port);
        constexpr int kClients = 200;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::atomic<int> answers{0};
        // Each thread writes only its own element and the vector is not resized, so no lock is
        // needed.
        std::vector<std::string> faults(kClients);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            // The client number is copied because the loop changes it while threads run.
            // Everything else is captured by reference and outlives the threads, which are joined
            // below.
            clients.emplace_back([&, c] {
                // At least one round of each kind, then on until the time is up.
                for (int round = 0; round == 0 || std::chrono::steady_clock::now() < stop; ++round) {
                    // Client 7 in its third round sends "7-2", so an answer belonging to another
                    // request fails the comparison.
                    const std::string query = std::to_string(c) + "-" + std::to_string(round);
                    const Response a = get(port, "/small.txt");
                    const Response b = get(port, "/large.bin");
                    const Response p = get(port, "/prog?" + query);
                    if (a.status != 200 || a.body != small)
                        faults[c] = "small: " + std::to_string(a.status);
                    else if (b.status != 200 || b.body != large)
                        faults[c] =
                            "large: " + std::to_string(b.status) + " " + std::to_string(b.body.size());
                    else if (p.status != 200 || p.body != "program " + query + "\n")
                        faults[c] = "program: " + std::to_string(p.status) + " " + p.message();
                    // Stopping at the first fault keeps a later round from overwriting its
                    // message.
                    if (!faults[c].empty()) return;
                    answers += 3;
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        for (int c = 0; c < kClients; ++c)
            EXPECT_EQ(faults[c], "") << "client " << c;
        // A client without faults finishes at least round 0, which adds 3, so the floor is 600.
        EXPECT_GE(answers.load(), 3 * kClients);
    }
    // Connection threads close their sockets after the last byte is read by the client.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (openDescriptorCount() != descriptorsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

} // namespace
} // namespace vx::test
