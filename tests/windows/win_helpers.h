// Test-side Windows helpers: private folders, files written and read with
// the wide-character calls directly (not through the code under test), and
// child processes running this same executable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zebwin {

// UTF-16 <-> UTF-8 for building expectations; refuses nothing.
std::string toUtf8(const std::wstring& wide);
std::wstring toWide(const std::string& utf8);

// A fresh folder under the user's temporary folder, named with characters
// beyond Latin, removed with its content at the end of the case. path() is
// UTF-8, wide() UTF-16.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  const std::wstring& wide() const { return wide_; }
  // path() + "\\" + name (UTF-8 in, UTF-8 out).
  std::string join(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
  std::wstring wide_;
};

// Writes bytes into a new or truncated file (UTF-8 path).
bool writeFile(const std::string& path, const std::string& bytes);
// The whole content, or "<missing>" when the file cannot be read.
std::string readFile(const std::string& path);
DWORD attributesOf(const std::string& path);

// A running child: this executable started with "--child" and args. Its
// standard input is a pipe the parent holds; closing it (release()) tells a
// waiting child to go on. Its standard output comes back line by line.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  // The next line the child wrote, without its end; "" at its end.
  std::string readLine();
  // Closes the child's standard input.
  void release();
  // Waits for the end; the exit code, or -1 when it cannot be had.
  int wait();

 private:
  HANDLE process_ = nullptr;
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  std::string pending_;
};

// This executable's full path (UTF-8).
std::string selfExe();

// In a child: one line to the parent, and waiting until the parent
// releases it (its standard input reaches its end).
void tellParent(const std::string& line);
void awaitRelease();

}  // namespace zebwin
