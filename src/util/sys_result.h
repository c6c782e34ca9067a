// SysResult: what one operation of the platform layer did, and when it
// failed, why: the system call that failed, the path it was given (and the
// second path of a move), and the system's code, errno on POSIX and
// GetLastError() on Windows, read at the moment of the failure. A refusal of
// the platform layer itself (no path, a folder where a file was asked for)
// carries its reason instead of a code. describe() is the one place the
// code becomes text, so every log line that gives a platform failure reads
// alike:
//
//   if (auto r = zebutil::moveFile(from, to); !r) log(r.describe());
//
// Holds no system type: safe in any header.
#pragma once

#include <string>
#include <utility>

namespace zebutil {

class [[nodiscard]] SysResult {
 public:
  // Success.
  SysResult() = default;

  // The failure the system reported for call just now (errno, or
  // GetLastError() on Windows): made before anything else can change it.
  static SysResult lastError(const char* call, std::string path, std::string target = std::string());
  // A failure with the system's code as the call returned it (calls that
  // answer their error instead of leaving it in errno).
  static SysResult failed(const char* call, std::string path, int code, std::string target = std::string()) {
    return SysResult(call, std::move(path), std::move(target), code, std::string());
  }
  // A refusal of this layer before or instead of a system call: why says
  // what was refused ("is a folder"). An empty call and path leave why
  // alone on the line, for a reason that names its path itself.
  static SysResult refused(const char* call, std::string path, std::string why) {
    return SysResult(call, std::move(path), std::string(), 0, std::move(why));
  }

  // True on success.
  explicit operator bool() const { return call_ == nullptr; }
  bool isOk() const { return call_ == nullptr; }
  // The failed call ("rename", "MoveFileW"); null on success.
  const char* call() const { return call_; }
  const std::string& path() const { return path_; }
  // The second path of a call on two (a move's target); "" otherwise.
  const std::string& target() const { return target_; }
  // The system's code; 0 on success and for a refusal of this layer.
  int code() const { return code_; }

  // One line for the log: "rename /a/x.new -> /a/x: Input/output error
  // (errno 5)", "MoveFileW C:\a -> C:\b: ... (error 183)", "move /a/x: is a
  // folder"; "" on success.
  std::string describe() const;

 private:
  SysResult(const char* call, std::string path, std::string target, int code, std::string why)
      : call_(call), path_(std::move(path)), target_(std::move(target)), code_(code), why_(std::move(why)) {}

  const char* call_ = nullptr;
  std::string path_;
  std::string target_;
  int code_ = 0;
  std::string why_;  // a refusal's reason; "" for a failure the system reported
};

// The system's words for code with the code itself: "Input/output error
// (errno 5)" on POSIX, "Access is denied. (error 5)" on Windows. One per
// platform; describe() is its only caller outside tests.
std::string systemErrorText(int code);

}  // namespace zebutil
