// Request targets resolved below the root, static files with their content types and caching
// fields, directories (redirect, index file, listing).
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "web/HTTPServer.h"

namespace vx::rk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr const char* kOutsideRoot = "resource resolves outside the server root";

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Extensions are written in lower case with their dot, because mimeType lowers the file's
// extension before comparing. An entry in capitals would never match.
constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".log", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".mp4", "video/mp4"},
    {".mp3", "audio/mpeg"},
};
// Used for names without an extension and for extensions missing from the table.
constexpr std::string_view kDefaultMimeType = "application/octet-stream";

// Gives 0 to 15, or -1 for a character that is no hex digit; 'b' gives 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        // A failed open may be stored as it is: a negative number is not closed.
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The canonical form of `path` when it exists, lies below the root and is not hidden there.
bool canonicalBelowRoot(HTTPServer::State& state, const fs::path& path, fs::path& canonical) {
    std::error_code error;
    // Links are resolved before the tests, so they judge the place the path really leads to. A
    // link below the root that points to /etc fails insideRoot, and one that points to a hidden
    // file fails hiddenBelowRoot.
    canonical = fs::canonical(path, error);
    return !error && HTTPServer::insideRoot(state.config.canonicalRoot, canonical) &&
           !HTTPServer::hiddenBelowRoot(state, canonical);
}

void sendForbidden(int fd, HTTPServer::State& state, const HTTPServer::Request& request,
                   const char* message) {
    HTTPServer::sendError(fd, state, &request, 403, HTTPServer::statusText(403), message, {});
}

// Sends every byte with the given flags; false when a send failed or sent nothing.
bool sendWithFlags(int fd, const char* data, size_t size, int flags) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // send may take just part of the data, so the loop moves on by what was accepted.
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads up to `size` bytes at the file's position; fewer when the file ends or a read fails.
size_t readUpTo(int file, char* data, size_t size) {
    // The count returned can be less than size, and the caller must cut its buffer down to it.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

// Streams `remaining` bytes of the file to the socket. Through the thread's own buffer when the file
// cannot be sent with sendfile.
void streamFile(int fd, int file, uint64_t remaining, size_t bufferBytes) {
    bool first = true;
    while (remaining > 0) {
        // With a null offset sendfile uses and advances the file's own position, so the file must
        // stand at its start on entry.
        const ssize_t sent = ::sendfile(fd, file, nullptr, size_t(remaining));
        if (sent < 0 && errno == EINTR) continue;
        // Falling back to read is allowed just while nothing has been sent. Later errors end the
        // transfer.
        if (sent < 0 && first && (errno == EINVAL || errno == ENOSYS)) break;
        // Zero means the file ended before the expected size, for example because it was cut short
        // meanwhile. Without this return the loop would not end.
        if (sent <= 0) return;
        remaining -= uint64_t(sent);
        first = false;
    }
    // The buffer stays with the thread between calls and grows when a larger size is asked for. It
    // is not touched when sendfile has done the whole job.
    thread_local std::string buffer;
    if (remaining > 0 && buffer.size() < bufferBytes) buffer.resize(bufferBytes);
    while (remaining > 0) {
        // Reads no more than is still owed, so a file that grew meanwhile does not exceed the
        // announced size. With 10 bytes remaining and a buffer of 4, full reads take 4, 4 and 2.
        const ssize_t got = ::read(file, buffer.data(), size_t(std::min<uint64_t>(remaining, bufferBytes)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !sendWithFlags(fd, buffer.data(), size_t(got), 0)) return;
        remaining -= uint64_t(got);
    }
}

// Origin form of the target up to its first '?' (kept with the rest) or '#'.
std::string pathOf(const std::string& origin) {
    // Without either character the search gives npos and the whole text is kept. "/a/b?x=1" gives
    // "/a/b".
    return origin.substr(0, origin.find_first_of("?#"));
}

} // namespace

std::string HTTPServer::originForm(const std::string& target) {
    size_t scheme = 0;
    if (target.rfind("http://", 0) == 0)
        scheme = 7;
    else if (target.rfind("https://", 0) == 0)
        scheme = 8;
    else
        return target;
    const size_t end = target.find_first_of("/?#", scheme);
    if (end == std::string::npos) return "/";
    if (target[end] == '/') return target.substr(end);
    std::string path = "/";
    path.append(target, end, std::string::npos);
    return path;
}

// On false, out holds the part decoded so far and must not be used. A '+' stays a '+'.
bool HTTPServer::percentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the
            // letter A.
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = char(high * 16 + low);
            i += 2;
        }
        // Catches a raw zero byte as well as "%00"; either would cut the file name short in system
        // calls.
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

// Decodes once and splits afterwards, so "%2e%2e" and "%2F" meet the same tests as the plain
// characters. Empty and "." segments vanish: "/a//./b/" gives the relative path "a/b" with
// trailingSlash set. The root itself gives an empty relative path.
HTTPServer::Resolution HTTPServer::resolveTarget(const std::string& target, State& state) {
    Resolution r;
    const std::string path = pathOf(originForm(target));
    auto refuse = [&](int32_t status, const char* message) {
        r.status = status;
        r.message = message;
        // A refused target carries no partly built path.
        r.relativePath.clear();
        return r;
    };
    if (path.empty() || path[0] != '/') return refuse(400, "request target must be an absolute path");
    // Taken from the text before decoding, so a final "%2F" does not count as a trailing slash.
    r.trailingSlash = path.back() == '/';
    std::string decoded;
    if (!percentDecode(path, decoded)) return refuse(400, "invalid percent encoding");
    size_t start = 0;
    // The last segment sets start to one past the size, which ends the loop. With "/a" the
    // segments are "" and "a", and start ends at 3.
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string segment = decoded.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        // ".." is refused even where it would stay inside the root, as in "/a/../b".
        // serveFileDirectly relies on its absence from the path.
        if (segment == ".." || segment.find('\\') != std::string::npos)
            return refuse(403, "path traversal is forbidden");
        if (segment[0] == '.' && !state.config.allowHidden) return refuse(403, "hidden files are disabled");
        if (!r.relativePath.empty()) r.relativePath += '/';
        r.relativePath += segment;
    }
    return r;
}

// Tests each step below the root: for "a/b" first root/a, then root/a/b. Checking the full path
// alone would miss a linked directory in the middle. The root itself is not tested.
bool HTTPServer::hasSymlink(const fs::path& root, const std::string& relativePath) {
    fs::path prefix = root;
    for (const fs::path& component : fs::path(relativePath)) {
        prefix /= component;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(prefix, error))) return true;
    }
    return false;
}

// Compares whole components, not characters, so "/srv/www2" is not inside "/srv/www". The root
// counts as inside itself. Nothing is looked up on disk, so both paths must already be canonical
// for the answer to mean anything.
bool HTTPServer::insideRoot(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const fs::path& component : root) {
        if (p == path.end() || *p != component) return false;
        ++p;
    }
    return true;
}

bool HTTPServer::hiddenBelowRoot(State& state, const fs::path& path) {
    if (state.config.allowHidden) return false;
    // Just the part below the root is examined, so a root such as "/home/.site" does not make
    // everything hidden. A path equal to the root gives ".", which the test below lets pass.
    for (const fs::path& component : path.lexically_relative(state.config.canonicalRoot)) {
        const std::string name = component.string();
        if (name != "." && !name.empty() && name[0] == '.') return true;
    }
    return false;
}

// Takes a canonical path and returns a descriptor the caller must close, or -1. It walks down from
// the root one component at a time, so a component replaced by a link after the caller's check
// makes the open fail instead of being followed.
int HTTPServer::openBelowRoot(State& state, const fs::path& path, bool wantDirectory) {
    const fs::path& root = state.config.canonicalRoot;
    if (!insideRoot(root, path) || hiddenBelowRoot(state, path)) return -1;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const fs::path relative = path.lexically_relative(root);
    std::vector<std::string> components;
    for (const fs::path& component : relative) {
        const std::string name = component.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            ::close(fd);
            return -1;
        }
        components.push_back(name);
    }
    // Each name is opened relative to the directory reached before it, and that parent is then
    // closed, whether or not the open worked. For the root itself the list is empty and the root's
    // descriptor is returned.
    for (size_t i = 0; i < components.size(); ++i) {
        // O_NOFOLLOW guards just the last part of a path, which is why every component gets its
        // own openat. O_NONBLOCK keeps the open of a pipe from waiting for a writer.
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        // For a/b.txt, "a" must be a directory while "b.txt" may be anything unless the caller
        // wants a directory. The caller checks the type afterwards.
        if (wantDirectory || i + 1 < components.size()) flags |= O_DIRECTORY;
        const int next = ::openat(fd, components[i].c_str(), flags);
        ::close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

// Shortcut for plain files without links. False means nothing has been sent yet, so serveTarget
// can go on with its full checks and find the right answer for links, directories and missing
// files. True means the response is finished.
bool HTTPServer::serveFileDirectly(int fd, State& state, const Request& request, const Resolution& r) {
    const Config& config = state.config;
    // An empty path is the root, a directory, which serveDirectory handles.
    if (r.relativePath.empty()) return false;
    const fs::path relative(r.relativePath);
    // A file that may be a program takes the full checks.
    if (config.runExecutables && !relative.has_extension()) return false;
    Descriptor directory(
        ::open(config.canonicalRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.fd < 0) return false;
    // The resolved path has no empty, ".", ".." or hidden component (unless hidden files are allowed);
    // each directory is opened without following a link, so the file found is the root joined with the
    // path: inside the root and its own canonical form.
    std::string name;
    size_t start = 0;
    for (;;) {
        const size_t slash = r.relativePath.find('/', start);
        // For "a/b/c.txt" the loop opens "a" and then "b", and leaves with name set to "c.txt" and
        // directory holding "b".
        name.assign(r.relativePath, start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) break;
        const int next = ::openat(directory.fd, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // The current directory is still owned by directory, whose destructor closes it on this
        // return.
        if (next < 0) return false;
        ::close(directory.fd);
        // Hands the new descriptor over in place of the one just closed; otherwise the destructor
        // would close the old number again.
        directory.fd = next;
        start = slash + 1;
    }
    // Only a regular file is opened: the status comes first, so that no device or pipe is opened.
    struct stat info {};
    if (fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    const Descriptor file(
        ::openat(directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // The name may lead to a different file by the time it is opened, so the type is tested again
    // on the descriptor. Size and time then belong to the very file being sent.
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
    sendFileBody(fd, state, request, file.fd, uint64_t(info.st_size), int64_t(info.st_mtime), relative);
    return true;
}

// Sends the whole 200 response for an open file that stands at its start. The caller keeps
// ownership of the file. The path serves just to pick the content type, so serveFileDirectly may
// pass a relative one.
void HTTPServer::sendFileBody(int fd, State& state, const Request& request, int file, uint64_t size,
                              int64_t modified, const fs::path& canonical) {
    HeaderList headers;
    cacheHeaders(headers, state, modified);
    std::string head = headText(state, 200, "OK", mimeType(canonical), size, headers);
    // HEAD gets the same head as GET, size included, but no body.
    if (request.method == "HEAD") {
        sendAll(fd, head.data(), head.size());
    } else if (size <= httpLimits::kInlineFileBytes) {
        // Head and body in one send.
        const size_t headBytes = head.size();
        head.resize(headBytes + size_t(size));
        // A file that shrank meanwhile gives fewer bytes, and the second resize removes the
        // unfilled rest. With a head of 200 bytes, a size of 50 and 30 bytes read, the text goes
        // to 250 and then to 230.
        head.resize(headBytes + readUpTo(file, head.data() + headBytes, size_t(size)));
        sendAll(fd, head.data(), head.size());
    } else if (sendWithFlags(fd, head.data(), head.size(), MSG_MORE)) {
        // The head went out with MSG_MORE, which lets the kernel join it with the first bytes of
        // the file. If sending it failed, the body is not tried.
        streamFile(fd, file, size, size_t(state.config.sendBufferBytes));
    }
    logResponse(state, request, 200, size);
}

// Answers one request for a file or directory. The order matters: the target is resolved as text,
// then the direct way is tried, and what it leaves over is checked for existence, links and place
// before a handler is chosen by type.
void HTTPServer::serveTarget(int fd, State& state, const Request& request) {
    const Resolution r = resolveTarget(request.target, state);
    if (r.status != 200) {
        sendError(fd, state, &request, unsigned(r.status), statusText(unsigned(r.status)), r.message, {});
        return;
    }
    if (serveFileDirectly(fd, state, request, r)) return;
    const Config& config = state.config;
    const fs::path p = config.canonicalRoot / r.relativePath;
    std::error_code error;
    // This status follows links, so a link whose target is gone is answered with 404.
    const fs::file_status status = fs::status(p, error);
    if (error || !fs::exists(status)) {
        sendError(fd, state, &request, 404, statusText(404), "resource was not found", {});
        return;
    }
    // Must look at the path as requested, because the canonical path computed next no longer
    // contains links.
    if (!config.followSymlinks && hasSymlink(config.canonicalRoot, r.relativePath)) {
        sendForbidden(fd, state, request, "symbolic links are disabled");
        return;
    }
    fs::path c;
    if (!canonicalBelowRoot(state, p, c)) {
        sendForbidden(fd, state, request, kOutsideRoot);
        return;
    }
    // Asked again for the canonical path, since its type picks the handler. Devices, pipes and
    // sockets end in the last branch with 403.
    const fs::file_status target = fs::status(c, error);
    if (!error && fs::is_directory(target))
        serveDirectory(fd, state, request, c, r);
    else if (!error && fs::is_regular_file(target))
        isProgram(c, state) ? serveProgram(fd, state, request, c) : serveFile(fd, state, request, c);
    else
        sendForbidden(fd, state, request, "resource is not a regular file");
}

void HTTPServer::serveDirectory(int fd, State& state, const Request& request, const fs::path& directory,
                                const Resolution& resolution) {
    const Config& config = state.config;
    // Without the final slash a browser would resolve relative links against the parent: "a.txt"
    // on the page "/docs" would lead to "/a.txt". The redirect prevents that, also for the links
    // of the listing.
    if (!resolution.trailingSlash) {
        // The Location is rebuilt from the normalised path, so that it always names a path of this
        // server ("//host" in a target must not become a redirect to another host).
        std::string location = "/";
        // Components are encoded one by one, since percentEncode would turn a slash into "%2F".
        for (const fs::path& component : fs::path(resolution.relativePath))
            location += percentEncode(component.string()) + "/";
        const std::string origin = originForm(request.target);
        const size_t query = origin.find('?');
        // The query is carried over as it came: "/a%20b?x=1" leads to "/a%20b/?x=1".
        if (query != std::string::npos) location += origin.substr(query);
        sendHead(fd, state, 301, "Moved Permanently", "text/plain", 0, {{"Location", location}});
        logResponse(state, request, 301, 0);
        return;
    }
    for (const std::string& name : config.index) {
        if (name[0] == '.' && !config.allowHidden) continue;
        const fs::path candidate = directory / name;
        std::error_code error;
        // The directory's own path has passed the link check, but the index file in it can still
        // be a link. Here it is passed over and the next name gets its turn.
        if (!config.followSymlinks && fs::is_symlink(fs::symlink_status(candidate, error))) continue;
        // A missing file or a failed status does not count as a regular file, so error needs no
        // test of its own.
        if (!fs::is_regular_file(fs::status(candidate, error))) continue;
        fs::path c;
        // An index file that leads outside the root or to a hidden place ends the request with
        // 403; later names are not tried.
        if (!canonicalBelowRoot(state, candidate, c)) {
            sendForbidden(fd, state, request, kOutsideRoot);
            return;
        }
        isProgram(c, state) ? serveProgram(fd, state, request, c) : serveFile(fd, state, request, c);
        return;
    }
    if (config.directoryListing)
        serveListing(fd, state, request, directory);
    else
        sendForbidden(fd, state, request, "directory listing is disabled");
}

// Builds the page completely before sending anything, so that a failure while reading can still
// become an error response and the size is known for the head.
void HTTPServer::serveListing(int fd, State& state, const Request& request, const fs::path& directory) {
    const Config& config = state.config;
    const int dirFd = openBelowRoot(state, directory, true);
    DIR* stream = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
    if (!stream) {
        // fdopendir takes over the descriptor when it succeeds. Only when it fails does the
        // descriptor have to be closed by hand.
        if (dirFd >= 0) ::close(dirFd);
        sendForbidden(fd, state, request, "could not open directory within the server root");
        return;
    }
    const std::string title = "Index of " + htmlEscape(originForm(request.target));
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                       "</title></head><body><h1>" + title + "</h1><ul>";
    bool failed = false;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared in each round because calls further down in the loop may set it.
        errno = 0;
        const dirent* entry = readdir(stream);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && !config.allowHidden) continue;
        struct stat info {};
        // An entry deleted since it was read is left out instead of failing the page.
        if (fstatat(dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            if (!config.followSymlinks) continue;
            fs::path c;
            // A link is listed just when its target would pass the root and hidden checks, so the
            // page does not reveal names that lead elsewhere.
            if (!canonicalBelowRoot(state, directory / name, c)) continue;
            const Descriptor target(openBelowRoot(state, c, false));
            // Overwrites info with the target's status, so a link to a directory gets its slash
            // below.
            if (target.fd < 0 || fstat(target.fd, &info) != 0) continue;
        }
        const char* suffix;
        if (S_ISDIR(info.st_mode))
            suffix = "/";
        else if (S_ISREG(info.st_mode))
            suffix = "";
        else
            continue;
        // The link is relative to the directory's URL. The suffix is added after encoding, so its
        // slash stays a slash: a directory "a b" gets the link "a%20b/".
        page +=
            "<li><a href=\"" + percentEncode(name) + suffix + "\">" + htmlEscape(name + suffix) + "</a></li>";
    }
    // Closes dirFd as well, which belongs to the stream by now.
    closedir(stream);
    if (failed) {
        sendForbidden(fd, state, request, "could not read directory");
        return;
    }
    page += "</ul></body></html>";
    sendHead(fd, state, 200, "OK", std::string(kHTML), page.size(), {});
    if (request.method != "HEAD") sendAll(fd, page.data(), page.size());
    logResponse(state, request, 200, page.size());
}

// Resolves the path afresh and takes type, size and time from the opened descriptor, not from the
// caller's earlier look. A directory can be opened this way too, so the test for a regular file is
// needed.
void HTTPServer::serveFile(int fd, State& state, const Request& request, const fs::path& path) {
    fs::path c;
    if (!canonicalBelowRoot(state, path, c)) {
        sendForbidden(fd, state, request, kOutsideRoot);
        return;
    }
    const Descriptor file(openBelowRoot(state, c, false));
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        sendForbidden(fd, state, request, "could not open a regular file within the server root");
        return;
    }
    sendFileBody(fd, state, request, file.fd, uint64_t(info.st_size), int64_t(info.st_mtime), c);
}

void HTTPServer::cacheHeaders(HeaderList& headers, State& state, int64_t modified) {
    headers.emplace_back("Last-Modified", dateText(modified));
    const int32_t seconds = state.config.cacheSeconds;
    // 60 gives "public, max-age=60". With 0 the answer is "no-cache", which lets a browser keep a
    // copy but makes it ask again before using it.
    headers.emplace_back("Cache-Control",
                         seconds > 0 ? "public, max-age=" + std::to_string(seconds) : "no-cache");
}

// Just the last extension counts, in either case: "A.TAR.GZ" is looked up as ".gz". A file named
// ".html" has no extension in std::filesystem and gets the default type.
std::string HTTPServer::mimeType(const fs::path& path) {
    const std::string extension = lowerCase(path.filename().extension().string());
    for (const MimeEntry& entry : kMimeTypes)
        if (entry.extension == extension) return std::string(entry.type);
    return std::string(kDefaultMimeType);
}

// Encodes everything but letters, digits and "-._~", the slash included, so callers must pass
// single path components.
std::string HTTPServer::percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep both indexes into kHex between 0 and 15. A space, 0x20, gives "%20", and
    // each byte of a UTF-8 character is encoded separately.
    for (unsigned char c : text) {
        if (detail::asciiIsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace vx::rk
