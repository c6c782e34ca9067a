/*
 * Prepares the place a benchmark run lives in and reads facts about the system from statfs and
 * /proc. makeRunFolder creates a uniquely named root, asks fileSystemName what it lies on, makes
 * the folders inside it, and changes the environment variables last, so a failure on the way
 * leaves the environment as it was. Failures are reported through return values, with errno's text
 * where a reason is asked for.
 */
#include "bench_env.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

namespace {

// Makes one level only, and a folder that already exists counts as a failure.
bool makeDir(const std::string& path, mode_t mode, std::string* why) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  *why = "cannot create " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string fileSystemName(const std::string& path, bool* inMemory) {
  *inMemory = false;
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return "unknown";
  const unsigned long magic = static_cast<unsigned long>(fs.f_type);
  switch (magic) {
    case 0xEF53UL:
      return "ext2/ext3/ext4";
    case 0x58465342UL:
      return "xfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x2FC12FC1UL:
      return "zfs";
    case 0xF2F52010UL:
      return "f2fs";
    case 0x794C7630UL:
      return "overlayfs";
    case 0x6969UL:
      return "nfs";
    case 0x01021994UL:
      *inMemory = true;
      return "tmpfs";
    case 0x858458F6UL:
      *inMemory = true;
      return "ramfs";
    default:
      break;
  }
  // Room for the longest text: "0x", 16 hex digits and the terminator take 19 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", magic);
  return text;
}

bool makeRunFolder(const std::string& base, RunFolder* out, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  std::string pattern = base + "/zebsdk-bench-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    *why = "cannot create a folder under " + base + ": " + std::strerror(errno);
    return false;
  }
  // An absolute root: the SDK ignores relative base folders.
  out->root = std::filesystem::absolute(buffer.data(), ec).lexically_normal().string();
  if (ec) out->root = buffer.data();
  out->fsName = fileSystemName(out->root, &out->inMemory);
  const std::string home = out->root + "/home";
  const std::string config = home + "/.config";
  const std::string tmp = out->root + "/tmp";
  const std::string run = out->root + "/run";
  // home comes before config, because mkdir does not create missing parents. On failure the root
  // already exists and out->root names it.
  for (const std::string& dir : {home, config, tmp, run, out->root + "/raw", out->root + "/sqlite"}) {
    if (!makeDir(dir, 0700, why)) return false;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  return true;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

int64_t rssAnonKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtoll skips the padding after the 8-character label and stops at the unit.
    if (line.compare(0, 8, "RssAnon:") == 0) return std::strtoll(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

}  // namespace bench
