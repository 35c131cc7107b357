// The file and console routines of the table store.
#include "store/StoreFiles.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <ostream>

#include "store/CDatabase_.h"
#include "store/StagedFiles.h"
#include "sys/cPathDetail.h"
#include "value/Archive.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/cCreateDir.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace fs = std::filesystem;

namespace vx::detail {

namespace {

std::string parentOf(const std::string& path) {
    // A bare name such as "t" has an empty parent, which could not be opened for a flush; "."
    // stands for it. "db/t" gives "db".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string_view s(suffix);
    // The size is compared first, as the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

} // namespace

// Links are followed, so a link whose target is gone counts as missing.
bool pathExists(const std::string& path) {
    // The throwing status query reports a missing entry (also one below a regular file) as not found
    // and throws only for other failures.
    return rk::translated([&] { return fs::status(fs::path(path)).type() != fs::file_type::not_found; });
}

// An existing file at `to` is replaced. When a flush fails the error comes after the rename, so
// the entry already has its new name.
void renamePath(const std::string& from, const std::string& to) {
    try {
        fs::rename(fs::path(from), fs::path(to));
    } catch (const std::exception&) {
        throw CError("failed to rename " + from + " to: " + to);
    }
    // The rename reaches the disk with the directories that hold both names.
    const std::string toDir = parentOf(to);
    const std::string fromDir = parentOf(from);
    flushDirectory(toDir);
    // Moving "a/x" to "b/y" flushes b and then a; within one directory a single flush covers both
    // names.
    if (fromDir != toDir) flushDirectory(fromDir);
}

void flushDirectory(const std::string& dir) {
    try {
        rk::syncDirectory(dir);
    } catch (const rk::FileError& e) {
        throwSystemError("sync directory", cstr(e.path()), e.error());
    }
}

// Without copy room the content is written during stage, and commit then flushes and renames it.
// If `write` throws, `path` keeps its old content.
void replaceFile(const std::string& path, const char* openFailure, const char* writeFailure,
                 const std::function<void(rk::Replacement&)>& write, bool* renamed) {
    StagedFiles file;
    file.stage(path, openFailure, writeFailure, write);
    file.commit(renamed);
}

void writeMeta(const cvar& value, const std::string& path, bool* renamed) {
    StagedFiles file;
    stageMeta(file, value, path);
    file.commit(renamed);
}

void stageMeta(StagedFiles& files, const cvar& value, const std::string& path,
               std::function<void()> restore) {
    // The image is built before the pending file is opened, so a value that cannot be archived
    // leaves no file behind. It may be a local because stage runs the writer before it returns.
    rk::ArchiveImage archive(value, -1);
    files.stage(
        path, "failed to open output file: ", "failed to write output file: ",
        [&](rk::Replacement& file) { archive.writeTo(file); }, std::move(restore));
}

void stageBuffer(StagedFiles& files, const CBuffer& buffer, const std::string& path,
                 std::function<void()> restore) {
    // Only checks: the bytes of an owning buffer are not touched.
    const_cast<CBuffer&>(buffer).requireOwning_();
    // The bytes are copied or written before this call returns, so the buffer may change
    // afterwards without affecting the staged file.
    files.stageBytes(
        path, "failed to open output file: ", "failed to write output file: ", buffer.size(),
        [&](uint8_t* out) {
            // An empty buffer may have no data pointer, and memcpy must not be given a null one
            // even for zero bytes.
            if (buffer.size() != 0) std::memcpy(out, buffer.data(), buffer.size());
        },
        std::move(restore));
}

void createDirectory(const std::string& path) {
    cCreateDir(cstr(path));
    // A new directory is an entry of its parent, so the parent is what has to reach the disk: for
    // "db/t" that is "db".
    flushDirectory(parentOf(path));
}

void removeStalePending(const std::string& dir) {
    // The names are collected before the first removal, so the directory does not change while it
    // is being read.
    for (const cstr& name : listFiles(dir)) {
        if (!endsWith(name, kPendingSuffix)) continue;
        const std::string entry = dir + "/" + name;
        std::error_code ec;
        // The link itself is examined, not its target: links and directories that carry the suffix
        // stay, and so does an entry whose status cannot be read.
        if (fs::symlink_status(fs::path(entry), ec).type() != fs::file_type::regular) continue;
        if (::unlink(entry.c_str()) != 0) throwSystemError("remove stale file", cstr(entry), errno);
    }
}

// Gives bare names without the directory, in no particular order; subdirectories are listed but
// not entered.
CVector<cstr> listFiles(const std::string& dir) {
    CVector<cstr> names;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dir)))
            names.push_back(cstr(entry.path().filename().string()));
    } catch (const std::exception&) {
        throw CError("failed to list files: " + dir);
    }
    return names;
}

// Being noexcept, it can be called from a handler on a background thread; a null stream turns the
// report off.
void reportError(std::ostream* stream, const char* prefix, const std::exception& error) noexcept {
    if (!stream) return;
    try {
        *stream << prefix << error.what() << '\n';
        stream->flush();
    } catch (...) {
        // A report that cannot be written is dropped: background work must go on.
    }
}

void requireInsideDatabase(const CDatabase_& database, const std::string& path) {
    const std::string normal = cAbsolutePath(cstr(path), cstr());
    const std::string& root = database.path_;
    // The prefix alone would not do: with the root "/data/db", the path "/data/db2/t" matches it
    // but has '2' where a slash must follow. The size test refuses the root itself. The comparison
    // is textual, so the root must be absolute and have no slash at its end.
    if (normal.size() <= root.size() + 1 || normal.compare(0, root.size(), root) != 0 ||
        normal[root.size()] != '/')
        throw CError("attempted to remove file outside database: " + path);
}

void removeTree(const CDatabase_& database, const std::string& path) {
    // Has to come first, as the removal below is recursive and cannot be undone. A path that does
    // not exist is no error for remove_all.
    requireInsideDatabase(database, path);
    try {
        fs::remove_all(fs::path(path));
    } catch (const std::exception&) {
        throw CError("failed to remove database directory: " + path);
    }
}

void printLine(const std::string& text) {
    rk::translated([&] {
        // Held over the text, the line end and the flush, so that lines of threads taking the same
        // mutex do not mix.
        std::lock_guard lock(_outMutex);
        std::cout << text << '\n';
        std::cout.flush();
    });
}

void printLine(const char* text) {
    printLine(std::string(text));
}

} // namespace vx::detail
