// Path strings: joining and the lexical, relative and canonical forms; the shared file-service checks.
#include "vx/cPath.h"

#include <system_error>

#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"

namespace fs = std::filesystem;

namespace vx {

namespace detail {

void requireNoNul(const cstr& text, const char* subject) {
    if (text.find('\0') != cstr::npos) throw CError(cstr(subject) + " contains a NUL byte");
}

fs::path toFsPath(const cstr& path) {
    // System calls take C strings and would stop at a NUL, acting on a shorter path than the
    // caller gave.
    requireNoNul(path, "path");
    if (path.empty()) throw CError("empty path");
    return fs::path(static_cast<const std::string&>(path));
}

cstr systemErrorText(const char* operation, const cstr& path, int error) {
    return cstr(operation) + ": " + path + " (" + std::generic_category().message(error) + ")";
}

void throwSystemError(const char* operation, const cstr& path, int error) {
    throw CError(systemErrorText(operation, path, error));
}

void throwSystemError(const char* operation, const rk::FileError& error) {
    throwSystemError(operation, cstr(error.path()), error.error());
}

const char* operationOf(const rk::FileError& error, const char* open) {
    switch (error.step()) {
    case rk::FileStep::open: return open;
    case rk::FileStep::read: return "read input file";
    case rk::FileStep::write: return "write file";
    // Steps not listed above also end here, so a caller that uses more of them, such as
    // saveBytesAtomic, needs its own switch.
    default: return "close file";
    }
}

fs::path withoutTrailingSeparators(const cstr& path) {
    fs::path p = toFsPath(path);
    // A trailing separator shows as an empty filename: "a/b/" becomes "a/b", while "/" equals its
    // root path and stays. cRemove relies on this to remove a link given as "link/" rather than
    // address what it points to.
    while (p.filename().empty() && p != p.root_path()) {
        fs::path parent = p.parent_path();
        if (parent == p) break;
        p = std::move(parent);
    }
    return p;
}

} // namespace detail

// A path that ends in '/' has an empty name.
cstr cFileName(const cstr& path) {
    const size_t slash = path.rfind('/');
    return slash == cstr::npos ? path : cstr(path.substr(slash + 1));
}

cstr cJoinPath(std::initializer_list<cstr> parts) {
    return rk::translated([&] {
        cstr result;
        for (const cstr& part : parts) {
            detail::requireNoNul(part, "path");
            if (part.empty()) continue;
            // An absolute part discards everything before it: {"a", "/b", "c"} gives "/b/c". Empty
            // parts add no separator, and ".." is kept as written.
            if (part.front() == '/')
                result.clear();
            else if (!result.empty() && result.back() != '/') // the last component is not empty
                result += '/';
            result += part;
        }
        return result;
    });
}

cstr cJoinPath(const cstr& a, const cstr& b) {
    return cJoinPath({a, b});
}

cstr cAbsolutePath(const cstr& path, const cstr& base) {
    return rk::translated([&] {
        fs::path p = detail::toFsPath(path);
        // `base` matters only for a relative path, and a relative `base` is itself taken from the
        // current directory. With base "/a/b", "../c" gives "/a/c".
        if (!p.has_root_directory())
            p = (base.empty() ? fs::current_path() : fs::absolute(detail::toFsPath(base))) / p;
        return cstr(p.lexically_normal().string());
    });
}

// Works on the text alone: "a/./b/../c" becomes "a/c" even if b is a link that leads elsewhere.
cstr cNormalizePath(const cstr& path) {
    return rk::translated([&] { return cstr(detail::toFsPath(path).lexically_normal().string()); });
}

cstr cRelativePath(const cstr& path, const cstr& base) {
    return rk::translated([&] {
        // Both sides are made absolute first, because lexically_relative gives an empty path when
        // only one of them is. "/a/b/c" seen from "/a/d" gives "../b/c".
        const cstr from = cAbsolutePath(base.empty() ? cstr(fs::current_path().string()) : base, cstr());
        const cstr to = cAbsolutePath(path, cstr());
        return cstr(fs::path(std::string(to)).lexically_relative(std::string(from)).string());
    });
}

cstr cCanonicalPath(const cstr& path) {
    // Unlike the lexical forms, this reads the file system and resolves links, so the path must
    // exist.
    return rk::translated([&] { return cstr(fs::canonical(detail::toFsPath(path)).string()); });
}

cstr cPathStem(const cstr& path) {
    // Skips toFsPath, so an empty path gives an empty stem instead of throwing. Only the last
    // extension goes: "x.tar.gz" gives "x.tar", and ".profile" stays whole.
    return rk::translated(
        [&] { return cstr(fs::path(static_cast<const std::string&>(path)).stem().string()); });
}

} // namespace vx
