// Uniquely named temporary files and directories, and the owners that delete them.
#pragma once

#include <utility>

#include "vx/cstr.h"

namespace vx {

// A new empty file (mode 0600) named `prefix` and six unique characters in `directory` (the temporary
// directory when empty); returns its path. Nothing owns it.
cstr cCreateTempFile(const cstr& directory, const cstr& prefix);
// A new directory (mode 0700) named the same way; returns its path.
cstr cCreateTempDir(const cstr& directory, const cstr& prefix);

// An owner of one temporary file: the file is unlinked when the owner goes away (failures ignored).
// An empty path owns nothing. Movable, not copyable.
class CTempFile {
public:
    // Takes over `path`; the argument is left empty.
    explicit CTempFile(cstr&& path) noexcept : path_(std::move(path)) { path.clear(); }
    CTempFile(CTempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    // Unlinks the file held now (failure ignored) and takes over the other's; the other is left empty.
    CTempFile& operator=(CTempFile&& other) noexcept;
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    ~CTempFile();

    const cstr& path() const noexcept { return path_; }
    // Hands the path out; the file stays on disk.
    cstr release() noexcept {
        cstr path = std::move(path_);
        path_.clear();
        return path;
    }
    // Deletes the file now (vx::cRemove); failures propagate.
    void remove();

private:
    cstr path_;
};

// An owner of one temporary directory: the whole tree is removed when the owner goes away (failures
// ignored). The same interface as CTempFile.
class CTempDir {
public:
    explicit CTempDir(cstr&& path) noexcept : path_(std::move(path)) { path.clear(); }
    CTempDir(CTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    CTempDir& operator=(CTempDir&& other) noexcept;
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    ~CTempDir();

    const cstr& path() const noexcept { return path_; }
    cstr release() noexcept {
        cstr path = std::move(path_);
        path_.clear();
        return path;
    }
    // Deletes the tree now (vx::cRemoveTree); failures propagate.
    void remove();

private:
    cstr path_;
};

} // namespace vx
