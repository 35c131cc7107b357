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

namespace detail {

// How an owner deletes what it holds: quietly when it goes away, with errors on request.
struct TempFileRemoval {
    static void quietly(const cstr& path) noexcept; // unlink, failure ignored
    static void now(const cstr& path);              // vx::cRemove
};
struct TempDirRemoval {
    static void quietly(const cstr& path) noexcept; // the whole tree, failures ignored
    static void now(const cstr& path);              // vx::cRemoveTree
};

// An owner of one temporary path, deleted by `Removal` when the owner goes away. An empty path owns
// nothing. Movable, not copyable.
template <class Removal> class CTempOwner {
public:
    // Takes over `path`; the argument is left empty.
    explicit CTempOwner(cstr&& path) noexcept : path_(std::move(path)) { path.clear(); }
    CTempOwner(CTempOwner&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    // Deletes what is held now (failure ignored) and takes over the other's; the other is left empty.
    CTempOwner& operator=(CTempOwner&& other) noexcept {
        if (this != &other) {
            dropQuietly();
            std::swap(path_, other.path_);
        }
        return *this;
    }
    CTempOwner(const CTempOwner&) = delete;
    CTempOwner& operator=(const CTempOwner&) = delete;
    ~CTempOwner() { dropQuietly(); }

    const cstr& path() const noexcept { return path_; }
    // Hands the path out; what it names stays on disk.
    cstr release() noexcept {
        cstr path = std::move(path_);
        path_.clear();
        return path;
    }
    // Deletes it now; failures propagate.
    void remove() {
        if (path_.empty()) return;
        Removal::now(path_);
        path_.clear();
    }

private:
    void dropQuietly() noexcept {
        if (!path_.empty()) Removal::quietly(path_);
        path_.clear();
    }

    cstr path_;
};

} // namespace detail

// An owner of one temporary file: the file is unlinked when the owner goes away.
using CTempFile = detail::CTempOwner<detail::TempFileRemoval>;
// An owner of one temporary directory: the whole tree is removed when the owner goes away.
using CTempDir = detail::CTempOwner<detail::TempDirRemoval>;

} // namespace vx
