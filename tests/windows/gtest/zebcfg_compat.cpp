/*
 * Puts POSIX-style file calls that take UTF-8 names over the wide-character C runtime, and
 * whole-file record locks over LockFileEx. Path arguments go through one conversion, which turns
 * invalid UTF-8 into an empty name.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace zebwin_compat {

std::wstring wide(const char* path) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, out.data(), n);
  // The count included the terminating null, which must not stay as a character of the string.
  out.pop_back();
  return out;
}

}  // namespace zebwin_compat

int zebwin_truncate_utf8(const char* path, long long size) {
  using zebwin_compat::wide;
  const int fd = ::_wopen(wide(path).c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return -1;
  const int rc = ::_chsize_s(fd, size) == 0 ? 0 : -1;
  ::_close(fd);
  return rc;
}

int zebwin_chmod_utf8(const char* path, int mode) {
  using zebwin_compat::wide;
  // Only the owner's write bit counts: 0644 gives read and write, 0444 read only.
  return ::_wchmod(wide(path).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

int zebwin_mkdir_utf8(const char* path) {
  return ::_wmkdir(zebwin_compat::wide(path).c_str());
}

long long pwrite(int fd, const void* data, size_t size, long long offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_write(fd, data, static_cast<unsigned>(size));
}

// Built with zebcfg_compat.h forced in, like the sources it serves.
int fcntl(int fd, int, struct flock* lock) {
  HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // All zero, so the lock is one byte at offset 0, whatever l_start and l_len say. A lock held
  // elsewhere fails at once with EAGAIN.
  OVERLAPPED at = {};
  if (lock->l_type == 2) return UnlockFileEx(file, 0, 1, 0, &at) ? 0 : -1;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (lock->l_type == 1 ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(file, flags, 0, 1, 0, &at)) return 0;
  errno = EAGAIN;
  return -1;
}

int zebwin_open_utf8(const char* path, int flags, int mode) {
  using zebwin_compat::wide;
  return ::_wopen(wide(path).c_str(), flags | _O_BINARY, (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}
