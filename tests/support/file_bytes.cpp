#include "support/file_bytes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zebtest {

std::string readBytes(const std::string& path, const std::string& whenUnreadable) {
  // By its UTF-8 name on every system (on Windows through the wide calls).
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return whenUnreadable;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  // The link itself is examined, not its target. With the error code, a failed lookup counts as
  // not existing instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(path), ec));
}

}  // namespace zebtest
