// The HTTP server answering static files (1 KiB and 1 MiB) to 1, 32 and 256 concurrent clients that
// open a connection per request, beside nginx from Debian serving the same tree on other loopback ports
// in four configurations: one worker or one per core, sendfile on or off (keepalive_timeout 0, access
// log off). Time is the latency of one request as a client sees it; items_per_second the requests
// answered per second. The summary at the end sets each of our rates beside the best nginx rate.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vx/CHTTPServer.h"
#include "vx/cvar.h"

namespace {

namespace fs = std::filesystem;

// serveFile picks the file by comparing with kSmall, so the two sizes must differ.
constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 1024 * 1024;
constexpr const char* kNginx = "/usr/sbin/nginx";

// perror prints the current errno, so call this directly after the call that failed.
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

// Binding to port 0 lets the kernel choose a port, which getsockname then reads back. The socket
// is closed again so that the server can bind the number itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns -1 on a refused connection instead of aborting, because Nginx::start polls with it until
// the server listens; fetch treats the same result as fatal.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a fresh connection; the bytes received (head and body) until the server closes.
size_t fetch(int port, const std::string& request, std::string& buffer) {
    const int fd = connectTo(port);
    if (fd < 0) die("connect");
    // The request is short enough to go out in one call, so a partial send counts as a failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) die("send");
    size_t total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        // Zero means the server closed the connection, which is the only normal end: the answer is
        // not parsed for its length. An error also ends the loop and leaves a total that serveFile
        // compares with the file size.
        if (got <= 0) break;
        total += size_t(got);
    }
    ::close(fd);
    return total;
}

struct NginxSetup {
    const char* name;
    bool oneWorker;
    bool sendfile;
};

// The position in this table is the setup number in BM_Nginx's arguments and in the names the
// summary looks up, so a new entry needs its index added to ArgsProduct.
constexpr NginxSetup kNginxSetups[] = {
    {"1worker_sendfile", true, true},
    {"1worker_nosendfile", true, false},
    {"auto_sendfile", false, true},
    {"auto_nosendfile", false, false},
};
constexpr int kNginxCount = int(std::size(kNginxSetups));

// One nginx of its own configuration in its own folder of the run's directory.
struct Nginx {
    // A pid of -1 means there is no process to stop, and port 0 tells serveFile that this instance
    // is unavailable.
    pid_t pid = -1;
    int port = 0;

    void start(const fs::path& dir, const fs::path& www, const NginxSetup& setup) {
        fs::create_directory(dir);
        port = freePort();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // nginx reads it. With the daemon off, nginx stays the process that was spawned, and pid
        // is the one stop() must signal and reap.
        std::ofstream(dir / "nginx.conf") << "worker_processes " << (setup.oneWorker ? "1" : "auto") << ";\n"
                                          << "daemon off;\npid " << (dir / "nginx.pid").string() << ";\n"
                                          << "error_log " << (dir / "error.log").string() << ";\n"
                                          << "events { worker_connections 4096; }\n"
                                          << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
                                          << "  sendfile " << (setup.sendfile ? "on" : "off") << ";\n"
                                          << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                                          << "  server {\n    listen 127.0.0.1:" << port << " backlog=1024;\n"
                                          << "    root " << www.string() << ";\n  }\n}\n";
        // These strings are named because argv keeps pointers into them until the spawn.
        const std::string prefix = dir.string() + "/", conf = (dir / "nginx.conf").string(),
                          errors = (dir / "error.log").string();
        const char* argv[] = {kNginx,       "-p", prefix.c_str(), "-c",
                              conf.c_str(), "-e", errors.c_str(), nullptr};
        if (posix_spawn(&pid, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) die("spawn");
        // Tries for about five seconds, 500 times 10 ms; an accepted connection shows that nginx
        // is listening.
        for (int i = 0; i < 500; ++i) {
            const int fd = connectTo(port);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "nginx did not start; see %s\n", errors.c_str());
        // Resets the port to 0, so the benchmarks of this setup are skipped.
        stop();
    }

    // Does nothing when no process is running, so a second call is harmless. Waiting for the exit
    // means nginx no longer uses its folder when ~Servers removes it.
    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
        pid = -1;
        port = 0;
    }
};

// The served tree, our server and the nginx instances, made once for the whole program.
struct Servers {
    fs::path dir;
    int ourPort = 0;
    std::unique_ptr<vx::CHTTPServer> ours;
    Nginx nginx[kNginxCount];

    Servers() {
        char pattern[] = "/tmp/tessarin-bench-http.XXXXXX";
        // mkdtemp writes the final name into pattern, which therefore has to be a writable array.
        // It creates the folder with mode 0700; the chmod below opens it to nginx workers that run
        // as another user.
        if (!::mkdtemp(pattern)) die("mkdtemp");
        dir = pattern;
        ::chmod(dir.c_str(), 0755);
        fs::create_directory(dir / "www");
        std::ofstream(dir / "www" / "small.txt") << std::string(kSmall, 's');
        std::ofstream(dir / "www" / "large.bin") << std::string(kLarge, 'l');

        ourPort = freePort();
        vx::cvar config;
        config["port"] = ourPort;
        config["root"] = vx::cstr((dir / "www").string());
        ours = std::make_unique<vx::CHTTPServer>(config);
        ours->start();

        // Without an nginx executable every port stays 0 and only our server is measured.
        if (::access(kNginx, X_OK) == 0)
            for (int i = 0; i < kNginxCount; ++i)
                nginx[i].start(dir / kNginxSetups[i].name, dir / "www", kNginxSetups[i]);
    }

    ~Servers() {
        // All servers stop before their files go. The error_code form of remove_all reports
        // failure without throwing out of the destructor.
        ours.reset();
        for (Nginx& n : nginx)
            n.stop();
        std::error_code error;
        fs::remove_all(dir, error);
    }
};

// Built on the first call and destroyed at normal program exit. main makes that first call, so
// start-up falls outside any measurement.
Servers& servers() {
    static Servers s;
    return s;
}

// Runs in each client thread with its own request and buffer; the threads share only the servers.
void serveFile(benchmark::State& state, int port, size_t size) {
    if (port == 0) {
        state.SkipWithError("nginx is not installed (scripts/setup installs nginx-light)");
        return;
    }
    const std::string request = std::string("GET /") + (size == kSmall ? "small.txt" : "large.bin") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // A large answer is more than four times this size with its head, so it takes at least five
    // reads.
    std::string buffer(256 * 1024, '\0');
    for (auto _ : state) {
        const size_t got = fetch(port, request, buffer);
        // The count includes the response head, so a complete answer always exceeds size.
        if (got < size) {
            state.SkipWithError("short answer");
            return;
        }
        benchmark::DoNotOptimize(got);
    }
    // Produces the items_per_second counter that SummaryReporter collects.
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_Tessarin(benchmark::State& state) {
    serveFile(state, servers().ourPort, size_t(state.range(0)));
}
void BM_Nginx(benchmark::State& state) {
    serveFile(state, servers().nginx[state.range(1)].port, size_t(state.range(0)));
}

void clients(benchmark::internal::Benchmark* b) {
    // Clients mostly wait on sockets, so rates must come from wall-clock time, not CPU time.
    // UseRealTime also adds the "/real_time" part that Finalize expects in the names.
    b->Threads(1)->Threads(32)->Threads(256)->UseRealTime();
}

// The argument name becomes part of the benchmark name, as in
// BM_Tessarin/bytes:1024/real_time/threads:32; changing it here means changing the lookup in
// Finalize.
BENCHMARK(BM_Tessarin)->ArgName("bytes")->Arg(kSmall)->Arg(kLarge)->Apply(clients);
BENCHMARK(BM_Nginx)
    ->ArgNames({"bytes", "setup"})
    ->ArgsProduct({{kSmall, kLarge}, {0, 1, 2, 3}})
    ->Apply(clients);

// The console report, then each of our rates beside the best of the nginx setups.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Failed runs and aggregates such as means are left out; if a name occurs again, its
            // last rate stays.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
        }
    }

    // Runs after all benchmarks have reported, when rates_ holds everything the table needs.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %-8s %14s %14s  %-20s %8s\n", "bytes", "clients", "tessarin req/s",
                    "nginx req/s", "best nginx setup", "ratio");
        for (const size_t bytes : {kSmall, kLarge})
            for (const int threads : {1, 32, 256}) {
                // Rebuilds the tail of the library's benchmark names, so it has to follow the
                // registrations exactly.
                const std::string suffix = "/real_time/threads:" + std::to_string(threads);
                const auto ours = rates_.find("BM_Tessarin/bytes:" + std::to_string(bytes) + suffix);
                double best = 0;
                const char* bestName = "-";
                for (int i = 0; i < kNginxCount; ++i) {
                    const auto found = rates_.find("BM_Nginx/bytes:" + std::to_string(bytes) +
                                                   "/setup:" + std::to_string(i) + suffix);
                    // The strict comparison keeps the earlier setup on a tie.
                    if (found != rates_.end() && found->second > best) {
                        best = found->second;
                        bestName = kNginxSetups[i].name;
                    }
                }
                // Leaves out rows with one side missing, as after a filtered run or without nginx.
                if (ours == rates_.end() || best == 0) continue;
                // The ratio is nginx over ours: 20,000 against a best of 30,000 prints 1.50x, and
                // a value below 1 means our rate is higher.
                std::printf("%-10zu %-8d %14.0f %14.0f  %-20s %7.2fx\n", bytes, threads, ours->second, best,
                            bestName, best / ours->second);
            }
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    // Our server runs in this process, where writing to a connection the client has closed would
    // otherwise end the whole program.
    signal(SIGPIPE, SIG_IGN);
    servers();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
