/// \file
/// SettingsFile: the SDK's own settings, kept by the client layer when the
/// host keeps none (a HostServices without onSettingGet and onSettingSet).
///
/// One file per store, shared by every program of the suite and by zebcfg:
///   $XDG_CONFIG_HOME/zebsdk/settings.json   (else $HOME/.config/zebsdk/...)
/// beside the store, which lives under the same configuration folder. Every
/// key is shared, none is per program: each describes the store, not the
/// program using it (its lock mode, the database folder in use, the backup
/// cycle, the info lines, the time of its last backup). A shared backup time
/// is what makes the suite take one backup per cycle: whichever program backs
/// up, the others see it done.
///
/// File shape (the one zebcfg writes):
///   {"backuptime": {"int64": 1766400000000}, "db_path_type": {"int32": 0}}
/// A plain number is read too. Reads go to the file every time (another
/// program may have written since). Writes read, change and replace the file
/// under one advisory lock ("settings.json.lock"), through a new owner-only
/// file beside it (O_EXCL, never through a link), fsync, rename, fsync of the
/// folder. A file that is not the user's own, is a link, or cannot be parsed
/// is read as empty, with one log line; the next write sets it aside as
/// "settings.json.unreadable" and starts a new one.
///
/// POSIX only: on Windows the values are kept in memory for the process.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zebsdk {
namespace client {

/// The settings the SDK asks its host to keep, in one file (see the top of
/// this file). Thread-safe.
class SettingsFile {
 public:
  /// Reports a problem with the file (a line for the log).
  using Problem = void (*)(const std::string& text);

  /// Keeps the settings in the file at path (an empty path keeps them in
  /// memory); problem, when set, hears of a file that cannot be used.
  explicit SettingsFile(std::string path, Problem problem = nullptr)
      : path_(std::move(path)), problem_(problem) {}
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  /// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, then
  /// "/zebsdk/settings.json"; empty when neither is known.
  static std::string defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zebsdk/settings.json";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/zebsdk/settings.json";
    return std::string();
  }

  /// The file's path.
  const std::string& path() const noexcept { return path_; }

  /// The decimal text stored under key; nullopt when there is none.
  std::optional<std::string> get(std::string_view key) const {
    std::map<std::string, Entry> values = load(true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& kept : memory_) values[kept.first] = kept.second;
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return std::to_string(it->second.number);
  }

  /// Stores the decimal text under key; false when the file could not be
  /// written (the value then still answers this process's reads).
  bool set(std::string_view key, std::string_view text) {
    Entry entry;
    if (!parseNumber(text, &entry.number)) return false;
    entry.wide = isWide(key);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store(std::string(key), entry)) {
      memory_[std::string(key)] = entry;
      return false;
    }
    memory_.erase(std::string(key));
    return true;
  }

  /// The file's whole content as key and number (for zebcfg's migration and
  /// tests).
  std::map<std::string, int64_t> values() const {
    std::map<std::string, int64_t> out;
    for (const auto& e : load(true)) out[e.first] = e.second.number;
    return out;
  }

  /// Parses a settings document; false when it is not one.
  static bool parse(std::string_view text, std::map<std::string, int64_t>* out) {
    std::map<std::string, Entry> entries;
    if (!parseDocument(text, &entries)) return false;
    for (const auto& e : entries) (*out)[e.first] = e.second.number;
    return true;
  }

 private:
  struct Entry {
    int64_t number = 0;
    bool wide = true;
  };

  // The SDK's 64-bit keys; every other key is 32-bit.
  static bool isWide(std::string_view key) { return key == "backuptime" || key == "tempbackuptime"; }

  static bool parseNumber(std::string_view text, int64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *out = v;
    return true;
  }

  // A small reader for the one shape above, without a JSON library.
  class Reader {
   public:
    explicit Reader(std::string_view text) : t_(text) {}
    void space() {
      while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
    }
    bool take(char c) {
      space();
      if (i_ < t_.size() && t_[i_] == c) {
        ++i_;
        return true;
      }
      return false;
    }
    bool text(std::string* out) {
      if (!take('"')) return false;
      out->clear();
      while (i_ < t_.size() && t_[i_] != '"') {
        if (t_[i_] == '\\') return false;  // no key of the SDK needs an escape
        *out += t_[i_++];
      }
      return take('"');
    }
    bool number(int64_t* out) {
      space();
      const size_t start = i_;
      if (i_ < t_.size() && t_[i_] == '-') ++i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return parseNumber(t_.substr(start, i_ - start), out);
    }
    bool atEnd() {
      space();
      return i_ == t_.size();
    }

   private:
    std::string_view t_;
    size_t i_ = 0;
  };

  static bool parseDocument(std::string_view text, std::map<std::string, Entry>* out) {
    Reader r(text);
    if (!r.take('{')) return false;
    if (r.take('}')) return r.atEnd();
    do {
      std::string key;
      Entry entry;
      if (!r.text(&key) || !r.take(':')) return false;
      entry.wide = isWide(key);
      if (r.take('{')) {
        std::string kind;
        if (!r.text(&kind) || (kind != "int32" && kind != "int64") || !r.take(':') ||
            !r.number(&entry.number) || !r.take('}'))
          return false;
        entry.wide = kind == "int64";
      } else if (!r.number(&entry.number)) {
        return false;
      }
      (*out)[key] = entry;
    } while (r.take(','));
    return r.take('}') && r.atEnd();
  }

  static std::string render(const std::map<std::string, Entry>& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& e : values) {
      out += first ? "\n  \"" : ",\n  \"";
      first = false;
      out += e.first + "\": {\"" + (e.second.wide ? "int64" : "int32") +
             "\": " + std::to_string(e.second.number) + "}";
    }
    out += first ? "}\n" : "\n}\n";
    return out;
  }

  void tell(const std::string& text) const {
    if (problem_ != nullptr) problem_(text);
  }

#if defined(_WIN32)
  std::map<std::string, Entry> load(bool) const {
    return {};
  }
  bool store(const std::string&, const Entry&) {
    return false;
  }
#else
  static std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }

  static bool makeFolders(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
  }

  // The file's bytes: false when it exists but may not be used (a link,
  // not the user's, unreadable); *missing when there is none.
  bool readFile(std::string* bytes, bool* missing, std::string* why) const {
    *missing = false;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        *missing = true;
        return true;
      }
      *why = std::string("cannot be read (") + std::strerror(errno) + ")";
      return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!ok) *why = "is not a file of this user";
    char chunk[4096];
    while (ok) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot be read (") + std::strerror(errno) + ")";
        ok = false;
      }
      if (n <= 0) break;
      bytes->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
  }

  // The file's values; an unusable file is empty (told once per process
  // and content when tellProblem is set). *usable says which.
  std::map<std::string, Entry> load(bool tellProblem, bool* usable = nullptr) const {
    std::map<std::string, Entry> values;
    if (usable != nullptr) *usable = true;
    if (path_.empty()) return values;
    std::string bytes, why;
    bool missing = false;
    bool ok = readFile(&bytes, &missing, &why);
    if (ok && !missing && !parseDocument(bytes, &values)) {
      values.clear();
      why = "is not a settings file";
      ok = false;
    }
    if (!ok) {
      if (usable != nullptr) *usable = false;
      std::lock_guard<std::mutex> lock(toldMutex_);
      if (tellProblem && told_ != why) {
        told_ = why;
        tell("settings file " + path_ + " " + why + ": read as empty, the SDK's defaults apply");
      }
    }
    return values;
  }

  // Read, change, replace, under the one lock of every process.
  bool store(const std::string& key, const Entry& entry) {
    if (path_.empty() || !makeFolders(folderOf(path_))) return false;
    const std::string lockPath = path_ + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) return false;
    while (::flock(lockFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(lockFd);
        return false;
      }
    }
    bool usable = true;
    std::map<std::string, Entry> values = load(false, &usable);
    if (!usable) {
      // Kept for whoever wrote it; a link is set aside, never followed.
      const std::string aside = path_ + ".unreadable";
      ::rename(path_.c_str(), aside.c_str());
    }
    values[key] = entry;
    const bool ok = replace(render(values));
    ::close(lockFd);  // releases the lock
    return ok;
  }

  bool replace(const std::string& bytes) const {
    static std::atomic<unsigned> serial{0};
    const std::string temp = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      if (n > 0) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }
#endif

  const std::string path_;
  const Problem problem_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> memory_;  // values the file did not take
  mutable std::mutex toldMutex_;
  mutable std::string told_;
};

}  // namespace client
}  // namespace zebsdk
