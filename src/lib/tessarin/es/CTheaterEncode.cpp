// Export of a movie as an H.264 film: ffmpeg reads the decoded frames as raw RGBA on its standard input.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits.h>
#include <memory>

#include "es/CTheater_.h"
#include "vx/CCommand.h"
#include "vx/CError.h"

namespace vx {

namespace {

constexpr unsigned long kMaxFrameRate = 2147483647UL;
// The bitrate in bit/s must fit a signed 64-bit integer.
constexpr unsigned long kMaxBitrate = 9223372036854775UL;

cstr workingDirectory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) throw CError("failed to get the current directory");
    return cstr(std::string(cwd.get()));
}

// The path as one single-quoted shell word.
cstr shellQuoted(const cstr& text) {
    cstr quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

// The line the command writes to its error output just before it runs ffmpeg: what the login shell's
// own files print comes before it, ffmpeg's report after it.
constexpr const char kEncoderStarts[] = "tessarin: ffmpeg starts";

// ffmpeg's part of the command's error output: all of it when the shell failed before ffmpeg ran.
cstr encoderReport(const cstr& output) {
    const cstr line = cstr(kEncoderStarts) + "\n";
    const size_t at = output.find(line);
    return at == cstr::npos ? output : cstr(output.substr(at + line.size()));
}

// Whether an entry, a link included, is at `path`; only a lookup that finds nothing counts as none.
bool entryAt(const cstr& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Removes the regular file at `path`, which the failed export made; "" or why it is still there.
std::string removeFilm(const cstr& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::strerror(errno);
    return "";
}

// An encoder slot, taken for the life of the object.
class EncoderSlot {
public:
    explicit EncoderSlot(CTheater_& theater) : theater_(theater) {
        std::unique_lock lock(theater_.encoderMutex_);
        theater_.encoderReady_.wait(lock, [&] { return theater_.encoderSlots_ > 0; });
        --theater_.encoderSlots_;
    }
    EncoderSlot(const EncoderSlot&) = delete;
    EncoderSlot& operator=(const EncoderSlot&) = delete;
    // Wakes under the mutex: a destructor waiting for the slots may free the store as soon as it is free.
    ~EncoderSlot() {
        std::lock_guard lock(theater_.encoderMutex_);
        ++theater_.encoderSlots_;
        theater_.encoderReady_.notify_all();
    }

private:
    CTheater_& theater_;
};

} // namespace

void CTheater_::encode(unsigned int id, const cstr& outputPath, unsigned long frameRate,
                       unsigned long bitrate) {
    if (frameRate < 1 || frameRate > kMaxFrameRate || bitrate < 1 || bitrate > kMaxBitrate)
        throw CError("invalid movie frame rate or bitrate");
    if (outputPath.empty() || outputPath.find('\0') != cstr::npos) throw CError("invalid movie output path");
    const cstr absolute =
        outputPath.front() == '/' ? outputPath : cstr(workingDirectory() + "/" + outputPath);
    const cstr quoted = shellQuoted(absolute);

    EncoderSlot slot(*this);
    Format format;
    unsigned int last = 0;
    {
        Lock lock(mutex_());
        format = storedFormat_(movieInfo(id));
        if (format.width % 2 != 0 || format.height % 2 != 0)
            throw CError("H.264 movies require even dimensions");
        if (!lastFrame_(id, last)) throw CError("movie has no frames");
    }

    const cstr command =
        "printf '%s\\n' " + shellQuoted(cstr(kEncoderStarts)) +
        " >&2; exec ffmpeg -nostdin -hide_banner -loglevel error -n -f rawvideo -video_size " +
        std::to_string(format.width) + "x" + std::to_string(format.height) + " -pixel_format " + "rgba" +
        " -framerate " + std::to_string(frameRate) + " -i pipe:0 -an -b:v " + std::to_string(bitrate) +
        "k -c:v libx264 -pix_fmt yuv420p " + quoted;
    // ffmpeg's -n refuses an entry that is there, so a film at the path after a failed run is this
    // export's only when nothing was there before it started.
    const bool existed = entryAt(absolute);
    CCommand ffmpeg(command, CCommand::Input | CCommand::Error);
    // A write that fails because ffmpeg ended early: ffmpeg's own report, when it made one, is the cause.
    std::exception_ptr feedFailure;
    try {
        for (unsigned long i = 0; i <= last && !feedFailure; ++i) {
            cvar info;
            std::unique_ptr<unsigned char, decltype(&std::free)> pixels(getFrame(id, i, info), &std::free);
            if (!pixels) throw CError("movie frame is missing: " + std::to_string(i));
            const cstr bytes(std::string(reinterpret_cast<const char*>(pixels.get()), format.frameBytes()));
            pixels.reset();
            try {
                ffmpeg.write(bytes);
            } catch (...) {
                feedFailure = std::current_exception();
            }
        }
    } catch (...) {
        // ffmpeg sees the end of its input and ends; the error of the export is the one to report.
        try {
            ffmpeg.wait();
        } catch (...) {
        }
        throw;
    }
    int status = 0;
    cstr errors;
    try {
        status = ffmpeg.wait();
        ffmpeg.read(errors, 1, std::chrono::steady_clock::time_point::max(), true);
        errors = encoderReport(errors);
    } catch (...) {
        if (feedFailure) std::rethrow_exception(feedFailure);
        throw;
    }
    // With -loglevel error whatever ffmpeg writes to its error output is an error: ffmpeg 5.1 ends with
    // status 0 after it failed to write the film.
    if (status != 0 || !errors.empty()) {
        cstr message = "ffmpeg failed (" + std::to_string(status) + "): " + absolute + ": " + errors;
        const std::string left = existed ? std::string() : removeFilm(absolute);
        if (!left.empty()) message += "failed to remove the film: " + left;
        throw CError(message);
    }
    if (feedFailure) std::rethrow_exception(feedFailure);
}

} // namespace vx
