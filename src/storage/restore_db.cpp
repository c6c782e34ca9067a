// zebutil::restoreDb as named steps: refuse what must not be copied, make
// the target folder ready, copy beside the final name and place the copy.
#include "storage/restore_db.h"

#include <string>

#include "env/zeb_env.h"
#include "storage/engine_folder.h"
#include "util/place_file.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

using zebsdk::StepResult;
using zebsdk::ZEBEnv;

constexpr const char* kTag = "zebutil::restoreDb";

// Both folders named, and not one folder: restoring a folder onto itself
// would delete the only copy, and other spellings of the same folder
// (foreign separators, a trailing one) count as the same folder too.
bool twoFolders(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  return std::string(from) != to &&
         folderWithoutTrailingSeparator(from) != folderWithoutTrailingSeparator(to);
}

// A data file a process is writing would be copied half old, half new.
bool sourceInUse(const char* from) {
  if (!isDbInUse(from)) return false;
  ZEBEnv::logError(kTag, __LINE__, "restore db, source in use by another process, path=%s", from);
  return true;
}

// The target folder without a database of its own (one whose data file is
// there is cleaned away) and existing.
StepResult targetReady(const char* to, const std::string& dst) {
  if (isFileExist(dst.c_str())) {
    if (const SysResult cleaned = cleanupDb(to); !cleaned) {
      ZEBEnv::logError(kTag, __LINE__, "restore db, cleanupDb failed, path=%s", to);
      ZEBEnv::logError(kTag, __LINE__, "restore db, %s", cleaned.describe().c_str());
      return StepResult::fromSys(cleaned);
    }
  }
  if (auto made = ensureDir(to); !made) {
    ZEBEnv::logError(kTag, __LINE__, "restore db, mkpath failed, path=%s", to);
    ZEBEnv::logError(kTag, __LINE__, "restore db, %s", made.describe().c_str());
    return StepResult::fromSys(made);
  }
  return StepResult::ok();
}

// Copies src beside dst and places the copy under dst. Placed without
// replacing: a data file that appeared meanwhile is someone's database,
// never overwritten. A copy that did not make it is deleted.
StepResult copyIntoPlace(const std::string& src, const std::string& dst) {
  if (!isFileExist(src.c_str())) return StepResult::failedBecause("no data file at " + src);
  if (isFileExist(dst.c_str())) return StepResult::failedBecause("a data file appeared at " + dst);
  const std::string partial = dst + ".restore";
  if (isFileExist(partial.c_str())) static_cast<void>(deleteFile(partial.c_str()));
  StepResult copied = StepResult::fromSys(copyFile(src.c_str(), partial.c_str())).in("copy");
  if (copied && getFileSize(partial.c_str()) == 0) copied = StepResult::failedBecause("the copy is empty");
  if (copied) copied = StepResult::fromSys(placeFile(partial.c_str(), dst.c_str())).in("place");
  if (!copied) {
    ZEBEnv::logError(kTag, __LINE__, "restore db, %s", copied.describe().c_str());
    if (isFileExist(partial.c_str())) static_cast<void>(deleteFile(partial.c_str()));
  }
  return copied;
}

}  // namespace

StepResult restoreDb(const char* from, const char* to) {
  if (!twoFolders(from, to)) return StepResult::failedBecause("not two folders");
  const std::string src = ZEBEnv::getDbFilePath(from, true);
  if (src.empty()) return StepResult::failedBecause("no data file to restore from");
  if (sourceInUse(from)) return StepResult::failedBecause("the source is in use by another process");
  const std::string dst = ZEBEnv::getDbFilePath(to, false);
  if (dst.empty()) return StepResult::failedBecause("no target folder");
  if (StepResult ready = targetReady(to, dst); !ready) return ready;
  StepResult copied = copyIntoPlace(src, dst);
  ZEBEnv::logInfo(kTag, __LINE__, "restore db, bCopy=%d, from=%s, to=%s", copied ? 1 : 0, src.c_str(),
                  dst.c_str());
  return copied;
}

}  // namespace zebutil
