// What the checking helper asks of the operating system, in one seam
// (system_posix.cpp, system_win.cpp): its arguments and verdict channel, a
// data file read at offsets, copies and folders by UTF-8 names, the path
// form the engine's narrow calls take, and a guard that lets a fault inside
// the engine (a damaged page) end one walk instead of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zebcheck::sys {

// "--verdict-fd" (a descriptor) on POSIX, "--verdict-handle" (an inherited
// pipe handle) on Windows: what the library's helper_process passes.
const char* verdictOption();
// Writes text to the channel named by the option's value and closes it.
bool writeVerdict(const char* channel, const std::string& text);
// The arguments as UTF-8 (Windows gives the narrow ones in the ANSI code
// page: they are read again from the wide command line).
std::vector<std::string> utf8Arguments(int argc, char** argv);

// A file opened for reading at offsets, closed when it goes.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool opened() const { return handle_ != -1; }
  const std::string& error() const { return error_; }  // why it did not open
  // It did not open because another process holds it open sharing nothing
  // (Windows: the engine's exclusive mode); never on POSIX.
  bool heldElsewhere() const { return heldElsewhere_; }
  bool isRegular() const { return regular_; }
  uint64_t size() const { return size_; }
  // Exactly bytes at offset; false on a short read or an error.
  bool readAt(unsigned char* into, size_t bytes, uint64_t offset) const;

 private:
  intptr_t handle_ = -1;
  bool regular_ = false;
  bool heldElsewhere_ = false;
  uint64_t size_ = 0;
  std::string error_;
};

// A copy of the file from at to (replaced), owner-only where modes exist.
bool copyFile(const std::string& from, const std::string& to, std::string* why);
// Makes folder (owner-only); an existing one is fine.
void makeFolder(const std::string& folder);
char separator();
// The form of path the engine's narrow-character calls take: path itself on
// POSIX, the short (8.3) form on Windows where path is not ASCII ("" when
// there is none).
std::string enginePath(const std::string& path);
// Whether the engine can share a store with other processes here: false
// under Wine, where only its exclusive mode works.
bool engineSharesStores();

// Runs body(context). A fault while it runs (a bad access, a bus error, the
// engine's assertion) ends body where it stands and gives false; the state
// body left is not cleaned up (the helper ends soon).
bool runGuarded(void (*body)(void*), void* context);

}  // namespace zebcheck::sys
