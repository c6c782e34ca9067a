#include <string>

#include "env/zeb_env.h"
#include "util/layout_rules.h"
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

using layout::kAppNames;
using layout::kCloudNames;
using layout::kOfficeNames;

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

}  // namespace zebsdk
