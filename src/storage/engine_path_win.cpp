// The engine's path functions on Windows: the UTF-16 forms where the
// engine's version has them, else char paths the C runtime's locale cannot
// garble; and the lock file's attributes after an open.
#include <atomic>
#include <string>

#include "storage/engine_files.h"
#include "storage/engine_path.h"
#include "storage/engine_path_platform.h"
#include "util/wide_path.h"
#include "util/zebutil_win.h"

#if MDBX_VERSION_MAJOR > 0 || MDBX_VERSION_MINOR >= 12
#define ZEB_ENGINE_WIDE_PATHS 1
#else
#define ZEB_ENGINE_WIDE_PATHS 0
#endif

namespace zebsdk {

namespace {

// The lock-file mode last handed over; every open after it follows it.
std::atomic<uint32_t> gLockFileMode{0};

// Lock-file attributes the mode decides: hidden, temporary, compressed and
// not-content-indexed. Mode 1 keeps an ordinary visible file, every other
// mode a hidden temporary one (the stock engine's own choice).
constexpr uint32_t kLockAttributeMask = 0x2902;
constexpr uint32_t kVisibleLockAttributes = 0x2000;  // not content indexed
constexpr uint32_t kHiddenLockAttributes = 0x2102;   // + hidden, temporary

// The engine creates its lock file with its fixed attributes and adjusts an
// existing one to them; both are brought in line with the mode once the
// engine has the file open. Best effort: an open environment stays usable
// whatever the attributes.
void alignLockFile(const char* directory) {
  std::string lock(directory);
  if (!lock.empty() && lock.back() != '\\' && lock.back() != '/') lock += '\\';
  lock += kEngineLockFile;
  const bool visible = gLockFileMode.load(std::memory_order_relaxed) == 1;
  zebutil::alignFileAttributes(lock.c_str(), visible ? kVisibleLockAttributes : kHiddenLockAttributes,
                               kLockAttributeMask);
}

#if ZEB_ENGINE_WIDE_PATHS
using EnginePath = zebutil::WidePath;
int openEnv(MDBX_env* env, const EnginePath& path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  return mdbx_env_openW(env, path.get(), flags, mode);
}
int copyEnv(MDBX_env* env, const EnginePath& target, MDBX_copy_flags_t flags) {
  return mdbx_env_copyW(env, target.get(), flags);
}
#else
// Engines without the UTF-16 functions widen char paths with the C runtime's
// locale; only a path that survives that reaches them (zebutil_win.h).
class EnginePath {
 public:
  explicit EnginePath(const char* path) : ok_(path && zebutil::engineNarrowPath(path, &narrow_)) {}
  const char* get() const { return ok_ ? narrow_.c_str() : nullptr; }

 private:
  std::string narrow_;
  bool ok_;
};
int openEnv(MDBX_env* env, const EnginePath& path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  return mdbx_env_open(env, path.get(), flags, mode);
}
int copyEnv(MDBX_env* env, const EnginePath& target, MDBX_copy_flags_t flags) {
  return mdbx_env_copy(env, target.get(), flags);
}
#endif

}  // namespace

int engineOpenAtPath(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  const EnginePath enginePath(path);
  if (enginePath.get() == nullptr) return MDBX_EINVAL;
  const int rc = openEnv(env, enginePath, flags, mode);
  if (rc == MDBX_SUCCESS) alignLockFile(path);
  return rc;
}

int engineEnvCopy(MDBX_env* env, const char* target, MDBX_copy_flags_t flags) {
  const EnginePath enginePath(target);
  if (enginePath.get() == nullptr) return MDBX_EINVAL;
  return copyEnv(env, enginePath, flags);
}

void engineApplyLockFileMode(uint32_t mode) {
  // Only the attributes follow the mode: the stock engine always fills a
  // fresh lock region by flushing its mapping, whatever the mode.
  gLockFileMode.store(mode, std::memory_order_relaxed);
}

}  // namespace zebsdk
