// Test support: temporary directories and small file helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Path of an entry inside the directory.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// HOME set to a fresh empty directory for the object's life, so that the login shells started meanwhile
// (the movie store's ffmpeg) read no user's login files; the previous HOME comes back at the end.
class OwnHome {
public:
    OwnHome();
    ~OwnHome();
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

    const std::filesystem::path& path() const noexcept { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// Writes `bytes` to `path`, replacing what was there.
void writeFile(const std::string& path, const std::string& bytes);
// The whole content of `path`.
std::string readFile(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& dir);

} // namespace vx::test
