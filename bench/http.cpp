// The HTTP server answering static files (1 KiB and 1 MiB) to 1 and to 32 concurrent clients that open
// a connection per request, beside nginx from Debian serving the same tree on another loopback port
// with a minimal configuration (keepalive_timeout 0, one worker per core). Time is the latency of
// one request as a client sees it; items_per_second the requests answered per second.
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
#include <memory>
#include <string>
#include <thread>

#include "vx/CHTTPServer.h"
#include "vx/cvar.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 1024 * 1024;
constexpr const char* kNginx = "/usr/sbin/nginx";

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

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
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) die("send");
    size_t total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        total += size_t(got);
    }
    ::close(fd);
    return total;
}

// The served tree, our server and nginx, made once for the whole program.
struct Servers {
    fs::path dir;
    int ourPort = 0;
    int nginxPort = 0;
    pid_t nginx = -1;
    std::unique_ptr<vx::CHTTPServer> ours;

    Servers() {
        char pattern[] = "/tmp/tessarin-bench-http.XXXXXX";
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
        config["backlog"] = 511;
        ours = std::make_unique<vx::CHTTPServer>(config);
        ours->start();

        if (::access(kNginx, X_OK) == 0) startNginx();
    }

    void startNginx() {
        nginxPort = freePort();
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
        std::ofstream(dir / "nginx.conf") << "worker_processes " << workers << ";\n"
                                          << "daemon off;\npid " << (dir / "nginx.pid").string() << ";\n"
                                          << "error_log " << (dir / "error.log").string() << ";\n"
                                          << "events { worker_connections 4096; }\n"
                                          << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
                                          << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                                          << "  server {\n    listen 127.0.0.1:" << nginxPort << ";\n"
                                          << "    root " << (dir / "www").string() << ";\n  }\n}\n";
        const std::string prefix = dir.string() + "/", conf = (dir / "nginx.conf").string(),
                          errors = (dir / "error.log").string();
        const char* argv[] = {kNginx,       "-p", prefix.c_str(), "-c",
                              conf.c_str(), "-e", errors.c_str(), nullptr};
        if (posix_spawn(&nginx, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            die("spawn");
        for (int i = 0; i < 500; ++i) {
            const int fd = connectTo(nginxPort);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "nginx did not start; see %s\n", errors.c_str());
        stopNginx();
    }

    void stopNginx() {
        if (nginx < 0) return;
        ::kill(nginx, SIGTERM);
        int status;
        ::waitpid(nginx, &status, 0);
        nginx = -1;
        nginxPort = 0;
    }

    ~Servers() {
        ours.reset();
        stopNginx();
        std::error_code error;
        fs::remove_all(dir, error);
    }
};

Servers& servers() {
    static Servers s;
    return s;
}

void serveFile(benchmark::State& state, int port, size_t size) {
    if (port == 0) {
        state.SkipWithError("nginx is not installed (scripts/setup installs nginx-light)");
        return;
    }
    const std::string request = std::string("GET /") + (size == kSmall ? "small.txt" : "large.bin") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string buffer(256 * 1024, '\0');
    for (auto _ : state) {
        const size_t got = fetch(port, request, buffer);
        if (got < size) {
            state.SkipWithError("short answer");
            return;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_Tessarin(benchmark::State& state) {
    serveFile(state, servers().ourPort, size_t(state.range(0)));
}
void BM_Nginx(benchmark::State& state) {
    serveFile(state, servers().nginxPort, size_t(state.range(0)));
}

BENCHMARK(BM_Tessarin)->Arg(kSmall)->Arg(kLarge)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_Nginx)->Arg(kSmall)->Arg(kLarge)->Threads(1)->Threads(32)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    servers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
