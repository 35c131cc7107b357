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

// `directory` (canonical) joined with `prefix` and "XXXXXX".
cstr tempPathTemplate(const cstr& directory, const cstr& prefix);
// Creates the file of `pattern` in place, close-on-exec, and returns its descriptor.
int openTempFile(cstr& pattern);

// The owner shared by CTempFile (Tree false: one file) and CTempDir (Tree true: a whole tree).
// An empty path owns nothing.
template <bool Tree> class TempOwner {
public:
    explicit TempOwner(cstr&& path) noexcept : path_(std::move(path)) { path.clear(); }
    TempOwner(TempOwner&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempOwner& operator=(TempOwner&& other) noexcept {
        if (this != &other) {
            discard_();
            path_.clear();
            std::swap(path_, other.path_);
        }
        return *this;
    }
    TempOwner(const TempOwner&) = delete;
    TempOwner& operator=(const TempOwner&) = delete;
    ~TempOwner() { discard_(); }

    const cstr& path() const noexcept { return path_; }
    // Hands the path out; the entry stays on disk.
    cstr release() noexcept {
        cstr path = std::move(path_);
        path_.clear();
        return path;
    }
    // Deletes the entry now; failures propagate.
    void remove();

private:
    // Deletes the entry, ignoring every failure.
    void discard_() noexcept;

    cstr path_;
};

extern template class TempOwner<false>;
extern template class TempOwner<true>;

} // namespace detail

class CTempFile : public detail::TempOwner<false> {
public:
    using TempOwner::TempOwner;
};

class CTempDir : public detail::TempOwner<true> {
public:
    using TempOwner::TempOwner;
};

} // namespace vx
