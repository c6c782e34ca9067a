/// \file
/// ChangeWait: sleeps until a commit of any process of this release signals
/// the store, or a timeout passes, or another thread wakes it. What Watcher
/// and zebcfg's watch wait on instead of sleeping out a poll interval.
///
/// After each commit returns the SDK writes one byte to "<folder>.notify",
/// the file beside the database folder. On Linux a ChangeWait watches that
/// file with inotify (IN_MODIFY, never through a link: the close that
/// follows each write would only wake it a second time),
/// or, while it does not exist yet, the folder's parent for its creation
/// only, so an idle waiter does not wake; and the database folder for
/// entries removed or renamed (a store deleted or replaced under it). Anything else at that name (a
/// directory, a link, a file of another user) or an inotify that cannot be
/// set up leaves pushed() false: the caller then polls. On Windows
/// (change_wait_win.h) it reads the changes of the folder holding that file
/// with ReadDirectoryChangesW, and wakes for the records naming the file or
/// the database folder; a folder or a link at the file's name, or a folder
/// that cannot be watched, leaves pushed() false there too. Elsewhere
/// pushed() is always false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zebsdk {
namespace client {

/// While commits are pushed: the longest a watcher sleeps without a signal,
/// for writers that never signal (an older release of the SDK).
constexpr std::chrono::milliseconds kSafetyPollInterval{60000};

/// What ended a ChangeWait::wait.
enum class WaitEnd { Signalled, TimedOut, Woken };

/// "<folder>.notify" for the database folder folder.
inline std::string changeSignalPath(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder.empty() ? std::string() : folder + ".notify";
}

}  // namespace client
}  // namespace zebsdk

#if defined(_WIN32)
#include "change_wait_win.h"
#else

namespace zebsdk {
namespace client {

#if defined(__linux__)

/// Waits for commits to the store of a folder (see the top of this file).
class ChangeWait {
 public:
  /// Waits for commits to the store in folder (empty: only for timeouts and
  /// wakes).
  explicit ChangeWait(const std::string& folder) : path_(changeSignalPath(folder)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead_ = fds[0];
      wakeWrite_ = fds[1];
    }
    if (!path_.empty()) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ >= 0) {
      // The folder's own entries: a store removed or replaced under a
      // waiter wakes it, so that its next read can tell.
      std::string dir = folder;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      folderWatch_ = ::inotify_add_watch(
          inotify_, dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    const std::string::size_type slash = path_.rfind('/');
    parent_ = slash == std::string::npos ? std::string(".") : path_.substr(0, slash == 0 ? 1 : slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    arm();
  }
  ~ChangeWait() {
    for (int fd : {wakeRead_, wakeWrite_, inotify_})
      if (fd >= 0) ::close(fd);
  }
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  /// True while commits wake this waiter; false: only timeouts and wake().
  bool pushed() const noexcept { return watch_ >= 0; }
  /// The notification file watched (or that could not be).
  const std::string& path() const noexcept { return path_; }

  /// Waits up to timeout. Any thread may call wake() meanwhile.
  WaitEnd wait(std::chrono::milliseconds timeout) noexcept {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0) return WaitEnd::TimedOut;
      pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {pushed() ? inotify_ : -1, POLLIN, 0}};
      // Rounded up: a wait that ends early would spin.
      const int n = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
      if (n < 0 && errno != EINTR) return WaitEnd::TimedOut;
      if (n <= 0) continue;
      if (fds[0].revents != 0) {
        char buffer[64];
        while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
        }
        return WaitEnd::Woken;
      }
      if (fds[1].revents != 0 && drain()) return WaitEnd::Signalled;
    }
  }

  /// Ends a wait now (or the next one); safe from any thread.
  void wake() noexcept {
    const char byte = 'w';
    if (wakeWrite_ >= 0) {
      [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
    }
  }

 private:
  /// Reads the events; true when one tells of a commit (or of the file's
  /// arrival, which comes with the commit that created it).
  bool drain() noexcept {
    alignas(inotify_event) char buffer[4096];
    bool signalled = false;
    bool rearm = false;
    for (;;) {
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->wd == folderWatch_ && folderWatch_ >= 0) {
          signalled = true;
          continue;
        }
        if (event->wd != watch_) continue;
        if (onParent_) {
          if (event->len > 0 && name_ == event->name) signalled = rearm = true;
        } else if (event->mask & IN_MODIFY) {
          signalled = true;
        } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // Replaced or removed: whatever comes in its place is looked at
          // again, and read once in case a commit came with it.
          signalled = rearm = true;
        }
      }
    }
    if (rearm) arm();
    return signalled;
  }

  /// Watches the file when it is a regular file of this user, its parent
  /// while it is missing; neither otherwise.
  void arm() noexcept {
    if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
    watch_ = -1;
    onParent_ = false;
    if (inotify_ < 0 || wakeRead_ < 0) return;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
      watch_ = ::inotify_add_watch(inotify_, path_.c_str(),
                                   IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
      return;
    }
    if (errno != ENOENT) return;
    watch_ = ::inotify_add_watch(inotify_, parent_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    onParent_ = watch_ >= 0;
    // Created between the lstat and the watch: look again.
    if (onParent_ && ::lstat(path_.c_str(), &st) == 0) arm();
  }

  std::string path_, parent_, name_;
  int wakeRead_ = -1, wakeWrite_ = -1, inotify_ = -1, watch_ = -1, folderWatch_ = -1;
  bool onParent_ = false;
};

#else

/// Waits for commits to the store of a folder (see the top of this file);
/// here (neither Linux nor Windows) only for timeouts and wake(): pushed()
/// is false.
class ChangeWait {
 public:
  /// Would watch changeSignalPath(folder); here it does not.
  explicit ChangeWait(const std::string& folder) : path_(changeSignalPath(folder)) {}
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  /// True while commits wake this waiter: never here.
  bool pushed() const noexcept { return false; }
  /// The notification file that could not be watched.
  const std::string& path() const noexcept { return path_; }

  /// Waits up to timeout, or until wake().
  WaitEnd wait(std::chrono::milliseconds timeout) noexcept {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool woken = wake_.wait_for(lock, timeout, [this] { return woken_; });
      woken_ = false;
      return woken ? WaitEnd::Woken : WaitEnd::TimedOut;
    } catch (...) {
      return WaitEnd::TimedOut;
    }
  }
  /// Ends a wait now (or the next one); safe from any thread.
  void wake() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

#endif

}  // namespace client
}  // namespace zebsdk

#endif  // _WIN32
