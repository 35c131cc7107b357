// The implementation of vx::CHTTPServer: configuration, the state shared by the listener and the
// connection threads, and the routines of each stage of a connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vx/CHTTPServer.h"
#include "vx/cvar.h"

namespace vx::rk {

// Ranges and defaults of the configuration map.
namespace httpLimits {
inline constexpr int64_t kMinPort = 1, kMaxPort = 65535;
// The default listen queue holds as many connections as are answered at once by default: with a
// short queue, bursts of clients wait for the retransmission of their SYN.
inline constexpr int64_t kDefaultBacklog = 1024, kMinBacklog = 1, kMaxBacklog = 4096;
inline constexpr int64_t kDefaultMaxConnections = 1024, kMinConnections = 1, kMaxConnections = 1000000;
inline constexpr int64_t kDefaultRequestBytes = 65536, kMinRequestBytes = 1024, kMaxRequestBytes = 16777216;
inline constexpr int64_t kDefaultSendBuffer = 65536, kMinSendBuffer = 1024, kMaxSendBuffer = 16777216;
inline constexpr int64_t kDefaultProgramOutput = 1048576, kMinProgramOutput = 1024;
inline constexpr int64_t kMaxProgramOutput = 134217728;
inline constexpr double kDefaultIOTimeout = 5, kDefaultProgramTimeout = 10;
inline constexpr double kMinTimeout = 0.1, kMaxTimeout = 3600;
inline constexpr int64_t kMaxCacheSeconds = 2147483647;
// Bytes of one receive of a request head and of one read of program output.
inline constexpr size_t kReadChunk = 4096;
// Longest wait of the listener before it looks at `running` again, and the pause after a failure
// that may repeat at once.
inline constexpr int kAcceptPollMs = 100;
inline constexpr int kRetryPauseMs = 25;
inline constexpr int kProgramIdleMs = 10;
// A connection thread that has answered its connection waits this long for the next one, and at
// most this many threads wait at once; a thread start is not paid per connection.
inline constexpr int kParkedThreadIdleMs = 10000;
inline constexpr size_t kMaxParkedThreads = 256;
// Files up to this size are read into the thread's buffer and sent with the head in one call;
// larger ones go from the file to the socket with sendfile.
inline constexpr uint64_t kInlineFileBytes = 16384;
} // namespace httpLimits

class HTTPServer {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    struct Config {
        std::string root;
        std::filesystem::path canonicalRoot;
        std::string host = "127.0.0.1";
        int32_t port = 0;
        int32_t backlog = int32_t(httpLimits::kDefaultBacklog);
        uint64_t maxConnections = httpLimits::kDefaultMaxConnections;
        uint64_t maxRequestBytes = httpLimits::kDefaultRequestBytes;
        uint64_t sendBufferBytes = httpLimits::kDefaultSendBuffer;
        uint64_t maxProgramOutputBytes = httpLimits::kDefaultProgramOutput;
        double readTimeoutSecs = httpLimits::kDefaultIOTimeout;
        double writeTimeoutSecs = httpLimits::kDefaultIOTimeout;
        double programTimeoutSecs = httpLimits::kDefaultProgramTimeout;
        std::vector<std::string> index{"index.html", "index.htm"};
        bool directoryListing = false;
        bool allowHidden = false;
        bool followSymlinks = false;
        bool runExecutables = false;
        bool cors = false;
        bool log = false;
        bool autoStart = false;
        int32_t cacheSeconds = 0;
        std::string corsOrigin = "*";
        std::string serverName = "tessarin-http-server";
    };

    struct State {
        explicit State(Config c) : config(std::move(c)) {}
        const Config config;
        std::atomic<bool> running{false};
        std::atomic<int> listenFd{-1};
        std::atomic<uint64_t> activeConnections{0};
        std::mutex mutex; // serialises start and shutdown
        std::thread listenerThread;
        // Connection threads that wait for the next connection, and connections handed to them.
        std::mutex parkingMutex;
        std::condition_variable parkingWake;
        std::deque<int> handedOver;
        size_t parkedThreads = 0;
    };

    struct Request {
        std::string method;
        std::string target;
        std::string version;
        std::unordered_map<std::string, std::string> headers;
        Request() { headers.max_load_factor(1.0f); }
    };

    struct Resolution {
        std::string relativePath;
        bool trailingSlash = false;
        int32_t status = 200;
        std::string message;
    };

    struct ProgramResult {
        bool ok = false;
        bool timedOut = false;
        bool outputTooLarge = false;
        int32_t exitStatus = -1;
        int32_t signal = 0;
        std::string output;
        std::string error;
    };

    HTTPServer(CHTTPServer* owner, const cvar& config);
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Held from the creation of a descriptor until its close-on-exec flag is set, and across the
    // fork of a program: no child inherits a descriptor of any server of the process.
    static std::mutex& descriptorMutex();

    // ---- configuration (HTTPServerConfig.cpp)
    static Config parseConfig(const cvar& args);
    static int64_t intOption(const cvar& args, const char* key, int64_t fallback, int64_t min, int64_t max);
    static double numberOption(const cvar& args, const char* key, double fallback, double min, double max);
    static bool boolOption(const cvar& args, const char* key, bool fallback);
    static std::string stringOption(const cvar& args, const char* key, const std::string& fallback);
    static std::string requiredString(const cvar& args, const char* key);
    static std::string textOf(const cvar& value, const char* key);
    static std::vector<std::string> indexOption(const cvar& args);

    // ---- lifecycle (CHTTPServer.cpp)
    static void start(const std::shared_ptr<State>& state);
    static void shutdown(State& state);

    // ---- listener and connections (HTTPServerListener.cpp)
    static int openListener(State& state);
    static void acceptLoop(std::shared_ptr<State> state);
    static void connectionThread(std::shared_ptr<State> state, int fd);
    // Gives the connection to a parked connection thread; false when none is waiting.
    static bool handToParked(State& state, int fd);
    // Waits for a connection handed over; -1 when the thread is to end.
    static int awaitConnection(State& state);
    // Wakes the parked threads so that they end once the server stops.
    static void releaseParked(State& state);
    static void rejectBusy(int fd, State& state);
    static void closeSocket(int fd);

    // ---- requests and responses (HTTPServerRequest.cpp)
    static void serveConnection(State& state, int fd);
    static bool readRequest(int fd, State& state, Request& request, unsigned& status, std::string& message);
    static bool parseRequest(const std::string& head, Request& request, unsigned& status,
                             std::string& message);
    static void handleRequest(int fd, State& state, const Request& request);
    static void sendHead(int fd, State& state, unsigned status, const std::string& reason,
                         const std::string& contentType, uint64_t contentLength, const HeaderList& headers);
    static std::string headText(State& state, unsigned status, const std::string& reason,
                                const std::string& contentType, uint64_t contentLength,
                                const HeaderList& headers);
    static void sendError(int fd, State& state, const Request* request, unsigned status,
                          const std::string& reason, const std::string& message, const HeaderList& headers);
    // Sends every byte; false when a send failed or sent nothing (the peer or the send timeout).
    static bool sendAll(int fd, const char* data, size_t size);
    static std::string statusText(unsigned status);
    static std::string htmlEscape(const std::string& text);
    static std::string dateText(int64_t seconds);
    static void logResponse(State& state, const Request& request, unsigned status, uint64_t bytes);
    static std::string lowerCase(const std::string& text);

    // ---- paths, files and listings (HTTPServerFiles.cpp)
    static std::string originForm(const std::string& target);
    static Resolution resolveTarget(const std::string& target, State& state);
    static bool percentDecode(const std::string& text, std::string& out);
    static bool hasSymlink(const std::filesystem::path& root, const std::string& relativePath);
    static bool insideRoot(const std::filesystem::path& root, const std::filesystem::path& path);
    static bool hiddenBelowRoot(State& state, const std::filesystem::path& path);
    static int openBelowRoot(State& state, const std::filesystem::path& path, bool wantDirectory);
    static void serveTarget(int fd, State& state, const Request& request);
    static void serveDirectory(int fd, State& state, const Request& request,
                               const std::filesystem::path& directory, const Resolution& resolution);
    static void serveListing(int fd, State& state, const Request& request,
                             const std::filesystem::path& directory);
    static void serveFile(int fd, State& state, const Request& request, const std::filesystem::path& path);
    // The common case in the fewest system calls: a regular file, not a program, reached from the root
    // through directories without a symbolic link. False, with nothing sent, for anything else.
    static bool serveFileDirectly(int fd, State& state, const Request& request, const Resolution& resolution);
    // Sends the head and the body of an open regular file of `size` bytes (the head only for HEAD).
    static void sendFileBody(int fd, State& state, const Request& request, int file, uint64_t size,
                             int64_t modified, const std::filesystem::path& canonical);
    static void cacheHeaders(HeaderList& headers, State& state, int64_t modified);
    static std::string mimeType(const std::filesystem::path& path);
    static std::string percentEncode(const std::string& text);

    // ---- programs (HTTPServerProgram.cpp)
    static bool isProgram(const std::filesystem::path& path, State& state);
    static void serveProgram(int fd, State& state, const Request& request, const std::filesystem::path& path);
    // Runs the program whose open descriptor is `programFd` (opened below the root); the path only
    // names it in the environment and gives the working directory.
    static ProgramResult runProgram(State& state, const Request& request, const std::filesystem::path& path,
                                    int programFd);
    static std::vector<std::string> programEnvironment(State& state, const Request& request,
                                                       const std::filesystem::path& path);
    static void addEnvironment(std::vector<std::string>& environment, const std::string& name,
                               const std::string& value);
    static std::string scriptName(const std::string& target);
    static std::string queryString(const std::string& target);
    // Sets `pid` to -1 once the child is reaped.
    static void collectProgram(State& state, int& pid, int readFd, ProgramResult& result);
    static void reapProgram(int pid);

    CHTTPServer* owner_;
    cvar config_;
    std::shared_ptr<State> state_;
};

} // namespace vx::rk
