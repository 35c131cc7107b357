// The film goes through a private directory, made beside the target and reached by the encoder
// through a descriptor, so no component of the path is looked up again while it writes.
#include "classes/FilmFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <typeinfo>

#include "classes/ClassLimits.h"
#include "classes/WriteFile.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

// The entry at `name` in `dir` without following it: 0 when there is none.
mode_t entryType(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// A directory of mode 0700 made beside the target, removed with whatever the encoder left in it. Its
// descriptor is inherited by the encoder, which opens the film through /proc/self/fd.
class PrivateDirectory {
public:
    PrivateDirectory(int parent, const cstr& path) : parent_(parent) {
        static std::atomic<uint64_t> serial{0};
        for (uint32_t attempt = 0; attempt < kMaxFilmDirectoryTries && !made_; ++attempt) {
            name_ = ".tessarin-film-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            if (::mkdirat(parent_, name_.c_str(), 0700) == 0)
                made_ = true;
            else if (errno != EEXIST)
                break;
        }
        if (!made_) throw CError("failed to open output file: " + path);
        // Not close-on-exec: the encoder reaches the directory through this descriptor.
        fd_ = Descriptor(::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd_.valid()) throw CError("failed to open output file: " + path);
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory() {
        if (fd_.valid()) ::unlinkat(fd_.get(), film_.c_str(), 0);
        fd_ = Descriptor();
        if (made_) ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    }

    // The encoder's path of `film` inside the directory.
    std::string pathOf(const std::string& film) {
        film_ = film;
        return "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + film;
    }
    int fd() const noexcept { return fd_.get(); }

private:
    int parent_;
    std::string name_, film_;
    Descriptor fd_;
    bool made_ = false;
};

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void encodeFilm(CTheater& theater, unsigned int id, const cstr& path, unsigned long framesPerSecond,
                unsigned long bitrate) {
    const OutputPlace place = openOutputPlace(path);
    const int dir = place.directory.get();
    const auto refuseExisting = [&] {
        const mode_t type = entryType(dir, place.name);
        if (type != 0 && type != S_IFLNK) throw CError("movie output file exists: " + path);
        return type == S_IFLNK;
    };
    refuseExisting();
    PrivateDirectory scratch(dir, path);
    // The film keeps the target's name, so the encoder picks the container from its extension.
    const std::string film = scratch.pathOf(place.name);
    try {
        theater.encode(id, cstr(film), framesPerSecond, bitrate);
    } catch (const CError& e) {
        // The encoder's messages name the film inside the scratch directory, which goes with this call:
        // the caller knows it by its path.
        if (typeid(e) != typeid(CError) || e.message().find(film) == cstr::npos) throw;
        throw CError(replaced(std::string(e.message()), film, std::string(path)));
    }
    // A link is replaced as it stands; anything else that appeared meanwhile stays.
    const bool replaceLink = refuseExisting();
    const int renamed = replaceLink ? ::renameat(scratch.fd(), place.name.c_str(), dir, place.name.c_str())
                                    : ::renameat2(scratch.fd(), place.name.c_str(), dir, place.name.c_str(),
                                                  RENAME_NOREPLACE);
    if (renamed != 0) {
        if (errno == EEXIST) throw CError("movie output file exists: " + path);
        throw CError("failed to write output file: " + path);
    }
}

} // namespace vx::rk
