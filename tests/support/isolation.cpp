/*
 * Gives a test process a folder of its own and points its environment variables into it. The first
 * process makes the folder and exports its path and its own pid; a child started with that
 * environment finds the path and adopts the folder. At exit the pid decides who removes it.
 */
#include "support/isolation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zebtest {
namespace {

constexpr const char* kRootVar = "ZEBTEST_PRIVATE_ROOT";
constexpr const char* kOwnerVar = "ZEBTEST_ROOT_OWNER";

std::string gRoot;

void removeRootAtExit() {
  const char* owner = std::getenv(kOwnerVar);
  // A forked child inherits this handler too; comparing pids keeps it from deleting the folder
  // under its parent.
  if (owner && std::to_string(getpid()) == owner && !std::getenv("ZEBTEST_KEEP")) removeTree(gRoot);
}

void makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
  // The umask cuts the mode given to mkdir, and an existing folder keeps its old one, so the bits
  // are set again here.
  chmod(path.c_str(), mode);
}

}  // namespace

void isolateEnvironment() {
  if (!gRoot.empty()) return;
  if (const char* inherited = std::getenv(kRootVar)) {
    gRoot = inherited;
    return;
  }
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/zebtest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  gRoot = tmpl;
  makeDir(gRoot + "/home", 0700);
  makeDir(gRoot + "/home/.config", 0700);
  makeDir(gRoot + "/tmp", 0700);
  makeDir(gRoot + "/run", 0700);
  setenv("HOME", (gRoot + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gRoot + "/home/.config").c_str(), 1);
  setenv("TMPDIR", (gRoot + "/tmp").c_str(), 1);
  // The cache folder holds the temporary folder whenever $TMPDIR is not
  // private: never the real one.
  setenv("XDG_CACHE_HOME", (gRoot + "/home/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (gRoot + "/run").c_str(), 1);
  setenv(kRootVar, gRoot.c_str(), 1);
  setenv(kOwnerVar, std::to_string(getpid()).c_str(), 1);
  std::atexit(removeRootAtExit);
}

const std::string& privateRoot() {
  isolateEnvironment();
  return gRoot;
}

std::string makeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  // Processes sharing the root each count from 0, so the pid keeps their names apart, as in
  // d-4711-0 and d-4712-0.
  std::string path = privateRoot() + "/" + hint + "-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  std::filesystem::create_directories(path);
  return path;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace zebtest
