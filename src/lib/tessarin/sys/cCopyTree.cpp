// Tree copies: files, directories and symbolic links below a source directory, links copied verbatim.
#include "vx/cWalkDir.h"

#include <filesystem>

#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/cFileOps.h"
#include "vx/cPath.h"

namespace fs = std::filesystem;

namespace vx {

namespace {

using Type = CFileInfo::Type;

// Copies one entry of the walk to the same place below the destination.
void copyEntry(const fs::path& source, const fs::path& destination, const cstr& entry, const CFileInfo& info,
               bool overwrite) {
    // With source /a and destination /d, the entry /a/b/c goes to /d/b/c. The step is purely
    // lexical, so entries must begin with the source path as given.
    const fs::path rel = fs::path(static_cast<const std::string&>(entry)).lexically_relative(source);
    const cstr target((destination / rel).string());
    const Type existing = cFileInfo(target, false).type;
    switch (info.type) {
    case Type::file:
        // The link is removed first, so that the copy replaces the link itself and not the file it
        // points to.
        if (existing == Type::symlink && overwrite) cRemove(target);
        cCopyFile(entry, target, overwrite);
        break;
    case Type::symlink:
        if (existing != Type::missing) {
            // A directory is never replaced by a link, not even with `overwrite`.
            if (existing == Type::directory || !overwrite)
                throw CError("copy destination already exists: " + target);
            cRemove(target);
        }
        cCreateSymlink(cReadLink(entry), target);
        break;
    case Type::directory:
        // The type was read without following links, so a link to a directory is refused here as
        // well.
        if (existing != Type::missing && existing != Type::directory)
            throw CError("copy destination is not a directory: " + target);
        cCreateDirs(target);
        break;
    case Type::missing:
    case Type::other: throw CError("cannot copy special file: " + entry);
    }
}

} // namespace

// Nothing is undone on failure: entries copied before an error stay in the destination. Existing
// directories are merged into.
void cCopyTree(const cstr& source, const cstr& destination, bool overwrite) {
    rk::translated([&] {
        if (cFileInfo(source, false).type != Type::directory)
            throw CError("copy source is not a directory: " + source);
        const fs::path sourcePath = detail::toFsPath(source);
        const fs::path destinationPath = detail::toFsPath(destination);
        // Both paths are resolved through symbolic links before they are compared; the weak form
        // is used because the destination need not exist yet. For source /a, destination /a/b
        // gives "b" and is refused, while /c gives "../c" and passes.
        const fs::path rel =
            fs::weakly_canonical(fs::absolute(destinationPath)).lexically_relative(fs::canonical(sourcePath));
        if (rel.empty() || rel == "." || *rel.begin() != "..")
            throw CError("copy destination is inside source: " + destination);
        if (cFileInfo(destination, false).type == Type::symlink)
            throw CError("copy destination is a symlink: " + destination);
        cCreateDirs(destination);
        cWalkDir(
            source,
            [&](const cstr& entry, const CFileInfo& info) {
                copyEntry(sourcePath, destinationPath, entry, info, overwrite);
                return true;
            },
            CWalkOptions{.recursive = true, .includeHidden = true, .followSymlinks = false});
    });
}

} // namespace vx
