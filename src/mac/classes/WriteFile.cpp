// Output files of the script classes: the path is walked one component at a time from the working
// directory with links refused, and the bytes go through the file layer's atomic replacement inside
// the directory that walk opened.
#include "classes/WriteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

[[noreturn]] void failOpen(const cstr& path) {
    throw CError("failed to open output file: " + path);
}

// The components of a relative path without empty and "." ones.
std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The directory that holds the file, opened component by component from the working directory.
Descriptor openParent(const std::vector<std::string_view>& parts, const cstr& path) {
    Descriptor dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) failOpen(path);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        Descriptor next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) failOpen(path);
        dir = std::move(next);
    }
    return dir;
}

} // namespace

OutputPlace openOutputPlace(const cstr& path) {
    if (path.find('\0') != cstr::npos) throw CError("output path contains a NUL byte");
    const std::string_view text(path.data(), path.size());
    const std::vector<std::string_view> parts = componentsOf(text);
    for (const std::string_view part : parts)
        if (part == "..") throw CError("output path is outside the working directory: " + path);
    if (!text.empty() && text.front() == '/')
        throw CError("output path is outside the working directory: " + path);
    // Nothing names a file: the empty path, the working directory itself, or a directory form.
    if (parts.empty() || text.back() == '/') failOpen(path);
    return {openParent(parts, path), std::string(parts.back())};
}

void writeFile(const unsigned char* data, int64_t count, const cstr& path) {
    if (path.find('\0') != cstr::npos) throw CError("output path contains a NUL byte");
    if (count < 0 || (data == nullptr && count != 0)) throw CError("invalid output buffer: " + path);
    const OutputPlace place = openOutputPlace(path);
    const Descriptor& dir = place.directory;
    const std::string& name = place.name;
    struct stat existing {};
    const bool exists = ::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A link, a directory or a special file in the last place is not replaced.
    if (exists && !S_ISREG(existing.st_mode)) failOpen(path);

    // The opened directory by its descriptor, so no component is looked up again.
    const std::string target = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + name;
    try {
        Replacement file(target, TempNaming::numbered(".tessarin-"));
        file.write(data, uint64_t(count));
        if (exists) file.setMode(mode_t(existing.st_mode & 0777));
        file.commit();
    } catch (const FileError& e) {
        if (e.step() == FileStep::open) failOpen(path);
        throw CError("failed to write output file: " + path);
    }
}

} // namespace vx::rk
