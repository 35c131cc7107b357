// The file and console routines of the table store. Every file the store writes goes to its path +
// ".pending", reaches the disk, is renamed over the path, and the directory is flushed after the rename.
#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <string>

#include "platform/File.h"
#include "vx/CBuffer.h"
#include "vx/cvar.h"

namespace vx {

class CDatabase_;

namespace detail {

class StagedFiles;

inline constexpr const char* kPendingSuffix = ".pending";

// True when the file system reports a status for `path` other than "not found" (links followed).
bool pathExists(const std::string& path);
// Renames a file or directory, replacing a file at `to`, and flushes the directories involved.
void renamePath(const std::string& from, const std::string& to);
// Replaces the file at `path` by an archive file holding `value`. `renamed`, when given, is set once the
// new file has taken the path, also when the directory flush after that fails.
void writeMeta(const cvar& value, const std::string& path, bool* renamed = nullptr);
// Stages the replacement of the file at `path` by an archive file holding `value`; `restore` runs when
// it does not take the path.
void stageMeta(StagedFiles& files, const cvar& value, const std::string& path,
               std::function<void()> restore = {});
// Stages the replacement of the file at `path` by the bytes of an owning buffer.
void stageBuffer(StagedFiles& files, const CBuffer& buffer, const std::string& path,
                 std::function<void()> restore = {});
// Replaces the file at `path` by what `write` puts into the replacement; the file layer's failures become
// `openFailure` or `writeFailure` followed by the pending path, or the rename message.
void replaceFile(const std::string& path, const char* openFailure, const char* writeFailure,
                 const std::function<void(rk::Replacement&)>& write, bool* renamed = nullptr);
// Flushes a directory, so that the entries renamed into it survive a crash ("sync directory" errors).
void flushDirectory(const std::string& dir);
// Creates one directory (the parent must exist) and flushes the parent, so that the entry survives a crash.
void createDirectory(const std::string& path);
// Removes every regular file directly inside `dir` whose name ends in ".pending": what a save that did
// not finish left behind.
void removeStalePending(const std::string& dir);

// The names of the entries directly inside `dir`, in directory order.
CVector<cstr> listFiles(const std::string& dir);
// Writes prefix, the exception's text and a newline to `stream` and flushes it; never fails.
void reportError(std::ostream* stream, const char* prefix, const std::exception& error) noexcept;

// Refuses a path whose absolute, lexically normal form does not lie below the database directory.
void requireInsideDatabase(const CDatabase_& database, const std::string& path);
// Removes a tree that lies below the database directory.
void removeTree(const CDatabase_& database, const std::string& path);

// Writes the text and a newline to standard output and flushes it, holding the console mutex.
void printLine(const std::string& text);
void printLine(const char* text);

} // namespace detail
} // namespace vx
