#include "file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/safe_file.h"

namespace zebcfg {
namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
  std::string partial;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    partial = folder.substr(0, end);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    start = end + 1;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Fd::close() {
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool readWholeFile(const std::string& path, std::string* bytes, bool* missing, std::string* error) {
  bytes->clear();
  *missing = false;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = errnoText("cannot read", path);
    return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errnoText("cannot read", path);
      return false;
    }
    if (n == 0) return true;
    bytes->append(chunk, static_cast<size_t>(n));
  }
}

bool replaceFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  // The SDK's own helper: never through a link, never another user's file,
  // written beside the name and renamed into place.
  const zebutil::SysResult written = zebutil::writeFileSafely(path.c_str(), bytes);
  if (!written && error != nullptr) *error = written.describe();
  return written.isOk();
}

FileLock::FileLock(const std::string& lockPath) {
  zebutil::SafeFile file = zebutil::SafeFile::openOwn(lockPath.c_str());
  if (!file.valid()) {
    error_ = file.error();
    return;
  }
  fd_.reset(static_cast<int>(file.release()));
  while (flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = errnoText("cannot lock", lockPath);
    fd_.reset();
    return;
  }
}

FileLock::~FileLock() = default;  // closing the descriptor releases the lock

bool copyToNewFile(const std::string& from, const std::string& to, bool sync, int* code, std::string* error) {
  auto fail = [&](const std::string& what, const std::string& path) {
    *code = errno;
    *error = errnoText(what, path);
    return false;
  };
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail("cannot read", from);
  bool ok = true;
  {
    zebutil::SafeFile created = zebutil::SafeFile::createNew(to.c_str());
    if (!created.valid()) {
      *code = errno;
      *error = created.error();
      return false;
    }
    Fd out(static_cast<int>(created.release()));
    char buffer[1 << 16];
    while (ok) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = fail("cannot read", from);
      if (n <= 0) break;
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = fail("cannot write", to);
        if (w > 0) done += w;
      }
    }
    if (ok && sync && ::fsync(out.get()) != 0) ok = fail("cannot write", to);
    if (ok && !out.close()) ok = fail("cannot write", to);
  }
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace zebcfg
