// Directory walks: every entry below a root, breadth of one directory before depth, without recursion.
#include "vx/cWalkDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/cPath.h"

namespace fs = std::filesystem;

namespace vx {

void cWalkDir(const cstr& root, const std::function<bool(const cstr&, const CFileInfo&)>& visitor,
              const CWalkOptions& options) {
    rk::translated([&] {
        if (!visitor) throw CError("directory visitor is empty");
        if (cFileInfo(root, options.followSymlinks).type != CFileInfo::Type::directory)
            throw CError("walk root is not a directory: " + root);
        CVector<cstr> pending{root};
        // Directories already listed, by (device, inode); kept only while links are followed, where a
        // link back to an ancestor would otherwise make the walk endless. The whole device number is
        // kept: truncating it could make two directories of different devices one.
        std::set<std::pair<uint64_t, uint64_t>> listed;
        while (!pending.empty()) {
            const cstr dir = std::move(pending.back());
            pending.pop_back();
            if (options.followSymlinks) {
                struct stat st {};
                if (::stat(dir.c_str(), &st) != 0) detail::throwSystemError("inspect directory", dir, errno);
                if (!listed.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second) continue;
            }
            const fs::path dirPath(static_cast<const std::string&>(dir));
            for (const fs::directory_entry& entry : fs::directory_iterator(dirPath)) {
                const std::string name = entry.path().filename().string();
                if (!options.includeHidden && name.starts_with('.')) continue;
                const cstr path((dirPath / name).string());
                const CFileInfo info = cFileInfo(path, false);
                if (!visitor(path, info)) return;
                if (!options.recursive) continue;
                CFileInfo::Type kind = info.type;
                if (kind == CFileInfo::Type::symlink && options.followSymlinks)
                    kind = cFileInfo(path, true).type;
                if (kind == CFileInfo::Type::directory) pending.push_back(path);
            }
        }
    });
}

} // namespace vx
