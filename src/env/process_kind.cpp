#include <string>

#include "env/zeb_env.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

// Whole-name, case-sensitive comparison: "TESSARO" or "tessaro.old" is not
// a suite program.
template <size_t N>
bool nameIsOneOf(const char* const (&names)[N]) {
  const std::string name = zebutil::getProcessName();
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

constexpr const char* kOfficeNames[] = {"tessarooffice"};
constexpr const char* kAppNames[] = {"tessaro", "prezzo", "tabulo", "leafer"};
constexpr const char* kCloudNames[] = {"tessarocloudsvr", "cirrel"};
constexpr const char* kProcessKindTag = "ZEBEnv::processKind";

}  // namespace

// Each answer is a function-local static: computed once per process,
// concurrent first callers wait for it, later reads take no lock.
bool ZEBEnv::isOfficeProcess() {
  static const bool is = nameIsOneOf(kOfficeNames);
  return is;
}

bool ZEBEnv::isAppProcess() {
  static const bool is = nameIsOneOf(kAppNames);
  return is;
}

bool ZEBEnv::isCloudProcess() {
  static const bool is = nameIsOneOf(kCloudNames);
  return is;
}

bool ZEBEnv::isSuiteProcess() {
  static const bool is = isOfficeProcess() || isAppProcess() || isCloudProcess();
  return is;
}

const char* ZEBEnv::processKindName() {
  if (isOfficeProcess()) return "office";
  if (isAppProcess()) return "app";
  if (isCloudProcess()) return "cloud";
  return "none";
}

void ZEBEnv::logProcessKind() {
  const std::string name = zebutil::getProcessName();
  // A program named after its product, not after a suite program, would
  // otherwise learn only that its damaged store did not open.
  if (!isSuiteProcess()) {
    logError(kProcessKindTag, __LINE__,
             "process kind: none, program \"%s\" is not a suite program: a damaged or missing store is not "
             "restored from backups, and no backups are taken on the cycle or at exit (backupNow still takes "
             "one)",
             name.c_str());
    return;
  }
  logError(kProcessKindTag, __LINE__,
           "process kind: %s, program \"%s\": recovery from backups and backups on the cycle and at exit%s",
           processKindName(), name.c_str(),
           isCloudProcess() ? " (in the temporary folder's backup root)" : "");
}

}  // namespace zebsdk
