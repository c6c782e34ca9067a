// The runner of the Windows test programs: --list prints the case names,
// --run NAME runs one case, no argument runs every case in this process.
// Prints "[ OK ] name" or "[FAIL] name" per case and exits non-zero on any
// failure.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "check.h"

namespace zebwin {
namespace {

std::atomic<int> gFailures{0};
ChildFn gChild = nullptr;

bool runCase(const CaseEntry& entry) {
  const int before = gFailures;
  try {
    entry.fn();
  } catch (const RequireFailed&) {
    // already reported
  } catch (const std::exception& e) {
    fail("(exception)", 0, e.what());
  } catch (...) {
    fail("(exception)", 0, "unknown exception");
  }
  const bool ok = gFailures == before;
  std::printf("[%s] %s\n", ok ? " OK " : "FAIL", entry.name);
  std::fflush(stdout);
  return ok;
}

}  // namespace

std::vector<CaseEntry>& registry() {
  static std::vector<CaseEntry> cases;
  return cases;
}

void fail(const char* file, int line, const std::string& what) {
  ++gFailures;
  std::printf("  %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

void setChildHandler(ChildFn fn) {
  gChild = fn;
}

}  // namespace zebwin

int main(int argc, char** argv) {
  using namespace zebwin;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--child") {
    if (!gChild) return 100;
    try {
      return gChild(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (...) {
      return 101;
    }
  }
  if (!args.empty() && args[0] == "--list") {
    for (const CaseEntry& entry : registry()) std::printf("%s\n", entry.name);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--run") {
    for (const CaseEntry& entry : registry()) {
      if (args[1] == entry.name) return runCase(entry) ? 0 : 1;
    }
    std::printf("no case named %s\n", args[1].c_str());
    return 2;
  }
  if (!args.empty()) {
    std::printf("usage: %s [--list | --run NAME]\n", argv[0]);
    return 2;
  }
  bool ok = true;
  for (const CaseEntry& entry : registry()) ok = runCase(entry) && ok;
  return ok ? 0 : 1;
}
