#include "file_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "util/safe_file.h"

// The C runtime's descriptor calls: POSIX's, or the same names of the
// Windows runtime (io.h).
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zebcfg {
namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string folderOf(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("\\/");
#else
  const size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
  std::string partial;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of(sys::separator() == '/' ? "/" : "\\/", start);
    if (end == std::string::npos) end = folder.size();
    partial = folder.substr(0, end);
    // A drive ("C:") is no folder to make.
    const bool drive = partial.size() == 2 && partial[1] == ':';
    if (!partial.empty() && !drive && !sys::makeFolder(partial) && errno != EEXIST &&
        !sys::fileInfo(partial).isFolder)
      return false;
    start = end + 1;
  }
  return sys::fileInfo(folder).isFolder;
}

bool Fd::close() {
  // The member is emptied first, so the destructor cannot close the same number again after the
  // system has reused it.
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
  Fd fd(sys::openForReading(path));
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
    const auto n = ::read(fd.get(), chunk, sizeof chunk);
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

bool copyToNewFile(const std::string& from, const std::string& to, bool sync, int* code, std::string* error) {
  auto fail = [&](const std::string& what, const std::string& path) {
    *code = errno;
    *error = errnoText(what, path);
    return false;
  };
  Fd in(sys::openForReading(from));
  if (in.get() < 0) return fail("cannot read", from);
  bool ok = true;
  {
    zebutil::SafeFile created = zebutil::SafeFile::createNew(to.c_str());
    if (!created.valid()) {
      *code = errno;
      *error = created.error();
      return false;
    }
    Fd out(sys::descriptorOf(created.release()));
    char buffer[1 << 16];
    while (ok) {
      const auto n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = fail("cannot read", from);
      if (n <= 0) break;
      for (int64_t done = 0; ok && done < n;) {
        const auto w = ::write(out.get(), buffer + done, static_cast<unsigned>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = fail("cannot write", to);
        if (w > 0) done += w;
      }
    }
    if (ok && sync && !sys::syncDescriptor(out.get())) ok = fail("cannot write", to);
    if (ok && !out.close()) ok = fail("cannot write", to);
  }
  if (!ok) sys::removeFile(to);
  return ok;
}

}  // namespace zebcfg
