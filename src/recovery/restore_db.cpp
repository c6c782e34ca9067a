// zebutil::restoreDb: puts the data file of one database folder into
// another. The copy lands beside its final name first and is moved into
// place (never over an existing file), so a failed or interrupted copy never
// leaves a truncated data file that the next open would take for a database.
#include <string>

#include "env/zeb_env.h"
#include "util/folder_lock.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr const char* kTag = "zebutil::restoreDb";

}  // namespace

bool restoreDb(const char* from, const char* to) {
  using zebsdk::ZEBEnv;
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  // Restoring a folder onto itself would delete the only copy; other
  // spellings of the same folder (foreign separators, a trailing one) count
  // as the same folder too.
  if (std::string(from) == to || folderWithoutTrailingSeparator(from) == folderWithoutTrailingSeparator(to))
    return false;

  const std::string src = ZEBEnv::getDbFilePath(from, true);
  if (src.empty()) return false;
  // A data file a process is writing would be copied half old, half new.
  if (isDbInUse(from)) {
    ZEBEnv::logError(kTag, __LINE__, "restore db, source in use by another process, path=%s", from);
    return false;
  }
  const std::string dst = ZEBEnv::getDbFilePath(to, false);
  if (dst.empty()) return false;

  if (isFileExist(dst.c_str()) && !cleanupDb(to)) {
    ZEBEnv::logError(kTag, __LINE__, "restore db, cleanupDb failed, path=%s", to);
    return false;
  }
  if (auto made = ensureDir(to); !made) {
    ZEBEnv::logError(kTag, __LINE__, "restore db, mkpath failed, path=%s: %s", to, made.describe().c_str());
    return false;
  }

  bool copied = false;
  if (isFileExist(src.c_str()) && !isFileExist(dst.c_str())) {
    const std::string partial = dst + ".restore";
    if (isFileExist(partial.c_str())) static_cast<void>(deleteFile(partial.c_str()));
    // Placed without replacing: a data file that appeared meanwhile is
    // someone's database, never overwritten.
    const SysResult copy = copyFile(src.c_str(), partial.c_str());
    if (!copy) ZEBEnv::logError(kTag, __LINE__, "restore db, copy failed: %s", copy.describe().c_str());
    copied = copy && getFileSize(partial.c_str()) > 0 && placeFile(partial.c_str(), dst.c_str());
    if (!copied && isFileExist(partial.c_str())) static_cast<void>(deleteFile(partial.c_str()));
  }
  ZEBEnv::logInfo(kTag, __LINE__, "restore db, bCopy=%d, from=%s, to=%s", copied ? 1 : 0, src.c_str(),
                  dst.c_str());
  return copied;
}

}  // namespace zebutil
