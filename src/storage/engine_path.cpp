#include "storage/engine_path.h"

#include <atomic>
#include <cstdlib>

#include "env/zeb_env.h"
#include "util/zebutil.h"

#if defined(_WIN32)
#include <string>

#include "util/zebutil_win.h"
#endif

#if defined(_WIN32) && (MDBX_VERSION_MAJOR > 0 || MDBX_VERSION_MINOR >= 12)
#define ZEB_ENGINE_WIDE_PATHS 1
#else
#define ZEB_ENGINE_WIDE_PATHS 0
#endif

namespace zebsdk {

namespace {

#if ZEB_ENGINE_WIDE_PATHS
// A UTF-16 copy of path that frees itself; null when the conversion failed.
class WidePath {
 public:
  explicit WidePath(const char* path) {
    if (!zebutil::utf8ToWide(path, &wide_)) {
      std::free(wide_);
      wide_ = nullptr;
    }
  }
  ~WidePath() { std::free(wide_); }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(wide_); }

 private:
  char16_t* wide_ = nullptr;
};
#endif

#if defined(_WIN32)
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
  lock += "mdbx.lck";
  const bool visible = gLockFileMode.load(std::memory_order_relaxed) == 1;
  zebutil::alignFileAttributes(lock.c_str(), visible ? kVisibleLockAttributes : kHiddenLockAttributes,
                               kLockAttributeMask);
}
#endif

#if defined(_WIN32) && !ZEB_ENGINE_WIDE_PATHS
// Engines without the UTF-16 functions widen char paths with the C runtime's
// locale; only a path that survives that reaches them (zebutil_win.h).
class NarrowPath {
 public:
  explicit NarrowPath(const char* path) : ok_(path && zebutil::engineNarrowPath(path, &narrow_)) {}
  const char* get() const { return ok_ ? narrow_.c_str() : nullptr; }

 private:
  std::string narrow_;
  bool ok_;
};
#endif

// Wine lacks the section and file-sharing calls the engine's shared mode
// needs, and the engine refuses that mode there; its exclusive mode works.
// The store is then this process's alone: a second process opening it fails
// as if the store were damaged, so the change is said once in the log.
MDBX_env_flags_t withPlatformFlags(MDBX_env_flags_t flags) {
  if (!zebutil::runningUnderWine()) return flags;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    ZEBEnv::logInfo("engineEnvOpen", __LINE__, "running under Wine: databases open in exclusive mode");
  }
  return flags | MDBX_EXCLUSIVE;
}

}  // namespace

int engineEnvOpen(MDBX_env* env, const char* path, MDBX_env_flags_t flags, mdbx_mode_t mode) {
  flags = withPlatformFlags(flags);
#if ZEB_ENGINE_WIDE_PATHS
  WidePath wide(path);
  if (wide.get() == nullptr) return MDBX_EINVAL;
  const int rc = mdbx_env_openW(env, wide.get(), flags, mode);
#elif defined(_WIN32)
  NarrowPath narrow(path);
  if (narrow.get() == nullptr) return MDBX_EINVAL;
  const int rc = mdbx_env_open(env, narrow.get(), flags, mode);
#else
  const int rc = mdbx_env_open(env, path, flags, mode);
#endif
#if defined(_WIN32)
  if (rc == MDBX_SUCCESS) alignLockFile(path);
#endif
  return rc;
}

int engineSetUpperSize(MDBX_env* env, intptr_t upper) {
  // Wine has no call that extends a mapped section, and the engine's unmap
  // and map again fails there: a data file that starts smaller than its
  // upper size could never take a page beyond its first size.
  const intptr_t now = zebutil::runningUnderWine() ? upper : -1;
  return mdbx_env_set_geometry(env, -1, now, upper, -1, -1, -1);
}

int engineSetGeometry(MDBX_env* env, intptr_t lower, intptr_t upper, intptr_t grow, intptr_t shrink,
                      intptr_t pageSize) {
  const intptr_t now = zebutil::runningUnderWine() ? upper : -1;
  return mdbx_env_set_geometry(env, lower, now, upper, grow, shrink, pageSize);
}

bool engineMapCanGrow() {
  return !zebutil::runningUnderWine();
}

int engineEnvCopy(MDBX_env* env, const char* target, MDBX_copy_flags_t flags) {
#if ZEB_ENGINE_WIDE_PATHS
  WidePath wide(target);
  if (wide.get() == nullptr) return MDBX_EINVAL;
  return mdbx_env_copyW(env, wide.get(), flags);
#elif defined(_WIN32)
  NarrowPath narrow(target);
  if (narrow.get() == nullptr) return MDBX_EINVAL;
  return mdbx_env_copy(env, narrow.get(), flags);
#else
  return mdbx_env_copy(env, target, flags);
#endif
}

#if defined(_WIN32)
void engineApplyLockFileMode(uint32_t mode) {
  // Only the attributes follow the mode: the stock engine always fills a
  // fresh lock region by flushing its mapping, whatever the mode.
  gLockFileMode.store(mode, std::memory_order_relaxed);
}
#else
void engineApplyLockFileMode(uint32_t /*mode*/) {
  // POSIX files carry no hidden or temporary attributes and the engine
  // initialises its lock region the same way in both modes.
}
#endif

}  // namespace zebsdk
