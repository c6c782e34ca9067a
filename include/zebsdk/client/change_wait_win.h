/// \file
/// ChangeWait on Windows (included by change_wait.h; see there for what it
/// waits for).
///
/// It watches the folder that holds "<folder>.notify" with
/// ReadDirectoryChangesW (overlapped, not recursive: names, directory names
/// and last-write times) and wakes for the records that name the
/// notification file (the commit's one-byte write changes its last-write
/// time; its creation comes with the commit that made it) or the database
/// folder itself (removed or renamed: a store deleted or replaced). Records
/// of other entries of that folder (another store's signal, a lock file)
/// are read and dropped without waking the caller. An overflowed record
/// buffer counts as a signal: a read too many is harmless, a missed one is
/// not.
///
/// Why this and not a named event: an event wakes one waiter (auto-reset)
/// or needs a reset that races the others (manual), and PulseEvent is
/// unreliable; every waiter here has a directory handle of its own, so each
/// sees each write, and the writer stays the same one-byte write on every
/// platform, which older Windows builds of the SDK already make.
///
/// The calls are declared here as <windows.h> declares them (the types are
/// the same: HANDLE is void*, DWORD unsigned long, BOOL int), so this header
/// needs no system header and a host's own <windows.h> stays compatible.
/// The OVERLAPPED record is kept as bytes of its layout and handed over by
/// address only; this header never reads it as a structure.
#pragma once

#if defined(_WIN32)

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

struct _OVERLAPPED;
struct _SECURITY_ATTRIBUTES;

extern "C" {
__declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* name, unsigned long access,
                                                  unsigned long share, _SECURITY_ATTRIBUTES* security,
                                                  unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) int __stdcall ReadDirectoryChangesW(
    void* directory, void* buffer, unsigned long length, int subtree, unsigned long filter,
    unsigned long* returned, _OVERLAPPED* overlapped,
    void(__stdcall* completion)(unsigned long, unsigned long, _OVERLAPPED*));
__declspec(dllimport) int __stdcall GetOverlappedResult(void* file, _OVERLAPPED* overlapped,
                                                        unsigned long* transferred, int wait);
__declspec(dllimport) int __stdcall CancelIoEx(void* file, _OVERLAPPED* overlapped);
__declspec(dllimport) void* __stdcall CreateEventW(_SECURITY_ATTRIBUTES* security, int manualReset,
                                                   int initialState, const wchar_t* name);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) int __stdcall CloseHandle(void* object);
__declspec(dllimport) unsigned long __stdcall WaitForMultipleObjects(unsigned long count,
                                                                     void* const* handles, int waitAll,
                                                                     unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetFileAttributesW(const wchar_t* name);
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned int codePage, unsigned long flags,
                                                        const char* text, int bytes, wchar_t* wide,
                                                        int chars);
}

namespace zebsdk {
namespace client {

/// Waits for commits to the store of a folder (see the top of this file and
/// of change_wait.h).
class ChangeWait {
 public:
  /// Waits for commits to the store in folder (empty: only for timeouts and
  /// wakes).
  explicit ChangeWait(const std::string& folder) : path_(changeSignalPath(folder)) {
    wake_ = CreateEventW(nullptr, 0, 0, nullptr);  // auto-reset: a wake ends one wait
    std::wstring path = widen(path_);
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    if (wake_ == nullptr || path.empty() || slash == std::wstring::npos) return;
    const unsigned long attributes = GetFileAttributesW(path.c_str());
    // A folder or a link at the file's name: the SDK writes nothing there.
    if (attributes != kInvalidAttributes && (attributes & (kAttrDirectory | kAttrReparsePoint)) != 0) return;
    name_ = path.substr(slash + 1);
    std::wstring parent = path.substr(0, slash);
    if (parent.empty() || parent.back() == L':') parent += L'\\';
    folderName_ = name_.substr(0, name_.size() - 7);  // without ".notify"
    try {
      records_.resize(kRecordBytes / sizeof(records_[0]));
    } catch (...) {
      return;
    }
    event_ = CreateEventW(nullptr, 1, 0, nullptr);  // manual-reset, as overlapped reads want
    if (event_ == nullptr) return;
    directory_ = CreateFileW(parent.c_str(), kListDirectory, kShareAll, nullptr, kOpenExisting,
                             kBackupSemantics | kOverlapped, nullptr);
    if (directory_ == kInvalidHandle) {
      directory_ = nullptr;
      return;
    }
    std::memcpy(overlapped_ + kEventOffset, &event_, sizeof event_);
    pending_ = arm();
  }
  ~ChangeWait() {
    if (pending_) {
      // The system writes into records_ and overlapped_ until the read ends.
      CancelIoEx(directory_, overlapped());
      unsigned long ignored = 0;
      GetOverlappedResult(directory_, overlapped(), &ignored, 1);
    }
    for (void* handle : {directory_, event_, wake_})
      if (handle != nullptr) CloseHandle(handle);
  }
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  /// True while commits wake this waiter; false: only timeouts and wake().
  bool pushed() const noexcept { return pending_; }
  /// The notification file watched (or that could not be).
  const std::string& path() const noexcept { return path_; }

  /// Waits up to timeout. Any thread may call wake() meanwhile.
  WaitEnd wait(std::chrono::milliseconds timeout) noexcept {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0) return WaitEnd::TimedOut;
      if (wake_ == nullptr) return sleepOut(left);
      void* handles[2] = {wake_, event_};
      const unsigned long count = pending_ ? 2 : 1;
      // Rounded up: a wait that ends early would spin. Below INFINITE.
      const long long ms = std::min<long long>(static_cast<long long>(left.count()) + 1, 0x7fffffffLL);
      const unsigned long got = WaitForMultipleObjects(count, handles, 0, static_cast<unsigned long>(ms));
      if (got == 0) return WaitEnd::Woken;
      if (got == 1 && drain()) return WaitEnd::Signalled;
      if (got != 1 && got != kWaitTimeout) return sleepOut(left);
    }
  }

  /// Ends a wait now (or the next one); safe from any thread.
  void wake() noexcept {
    if (wake_ != nullptr) SetEvent(wake_);
  }

 private:
  static constexpr unsigned long kInvalidAttributes = 0xFFFFFFFFul;
  static constexpr unsigned long kAttrDirectory = 0x10, kAttrReparsePoint = 0x400;
  static constexpr unsigned long kListDirectory = 0x1;  // FILE_LIST_DIRECTORY
  static constexpr unsigned long kShareAll = 0x7;       // read, write, delete
  static constexpr unsigned long kOpenExisting = 3;     // OPEN_EXISTING
  static constexpr unsigned long kBackupSemantics = 0x02000000ul, kOverlapped = 0x40000000ul;
  // FILE_NOTIFY_CHANGE_FILE_NAME | _DIR_NAME | _LAST_WRITE
  static constexpr unsigned long kFilter = 0x1 | 0x2 | 0x10;
  static constexpr unsigned long kWaitTimeout = 0x102;  // WAIT_TIMEOUT
  static constexpr unsigned long kActionRemoved = 2, kActionRenamedOld = 4;
  static constexpr size_t kRecordBytes = 16384;
  // OVERLAPPED: Internal, InternalHigh (pointer-sized), a union of two
  // DWORDs and a pointer (8 bytes either way), then hEvent.
  static constexpr size_t kEventOffset = 2 * sizeof(void*) + 8;
  static inline void* const kInvalidHandle = reinterpret_cast<void*>(~static_cast<std::uintptr_t>(0));

  _OVERLAPPED* overlapped() noexcept { return reinterpret_cast<_OVERLAPPED*>(overlapped_); }

  static std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    try {
      const int chars = MultiByteToWideChar(65001 /* CP_UTF8 */, 8 /* MB_ERR_INVALID_CHARS */, text.data(),
                                            static_cast<int>(text.size()), nullptr, 0);
      if (chars <= 0) return std::wstring();
      std::wstring wide(static_cast<size_t>(chars), L'\0');
      MultiByteToWideChar(65001, 8, text.data(), static_cast<int>(text.size()), &wide[0], chars);
      return wide;
    } catch (...) {
      return std::wstring();
    }
  }

  /// Starts the next read of records; false when the folder cannot be read.
  bool arm() noexcept {
    return ReadDirectoryChangesW(directory_, records_.data(), static_cast<unsigned long>(kRecordBytes), 0,
                                 kFilter, nullptr, overlapped(), nullptr) != 0;
  }

  static wchar_t fold(wchar_t c) noexcept {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
  }
  /// A record's name (UTF-16 bytes, unaligned) against wanted, as the file
  /// system compares names for ASCII letters.
  static bool sameName(const unsigned char* name, size_t bytes, const std::wstring& wanted) noexcept {
    if (bytes != wanted.size() * sizeof(wchar_t)) return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
      wchar_t c;
      std::memcpy(&c, name + i * sizeof(wchar_t), sizeof c);
      if (fold(c) != fold(wanted[i])) return false;
    }
    return true;
  }

  /// Reads the finished read's records, then starts the next (changes in
  /// between are queued on the handle); true when one tells of a commit (or
  /// of the store's folder going).
  bool drain() noexcept {
    unsigned long bytes = 0;
    const bool done = GetOverlappedResult(directory_, overlapped(), &bytes, 0) != 0;
    bool signalled = !done || bytes == 0;  // failed or overflowed: read to be sure
    const unsigned char* records = reinterpret_cast<const unsigned char*>(records_.data());
    // FILE_NOTIFY_INFORMATION: next offset, action, name length in bytes,
    // then the name (UTF-16, not terminated).
    for (size_t at = 0; done && at + 12 <= bytes;) {
      unsigned long next = 0, action = 0, nameBytes = 0;
      std::memcpy(&next, records + at, 4);
      std::memcpy(&action, records + at + 4, 4);
      std::memcpy(&nameBytes, records + at + 8, 4);
      if (at + 12 + nameBytes > bytes) break;
      const unsigned char* name = records + at + 12;
      if (sameName(name, nameBytes, name_)) signalled = true;
      if ((action == kActionRemoved || action == kActionRenamedOld) && sameName(name, nameBytes, folderName_))
        signalled = true;
      if (next == 0) break;
      at += next;
    }
    pending_ = arm();
    return signalled;
  }

  /// Sleeps out what is left of a wait that the system cannot make: never a
  /// spin.
  static WaitEnd sleepOut(std::chrono::milliseconds left) noexcept {
    std::this_thread::sleep_for(left);
    return WaitEnd::TimedOut;
  }

  std::string path_;
  std::wstring name_, folderName_;
  void* wake_ = nullptr;
  void* event_ = nullptr;
  void* directory_ = nullptr;
  bool pending_ = false;  // a read of records is under way
  std::vector<unsigned long> records_;
  alignas(void*) unsigned char overlapped_[3 * sizeof(void*) + 8] = {};
};

}  // namespace client
}  // namespace zebsdk

#endif  // _WIN32
