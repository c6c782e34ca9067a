// Windows has no fork: the work runs in this process, and a page the engine
// trips over can end zebcfg itself. The checking helper (a child started by
// CreateProcessW) is what keeps that away from the repair commands there.
#include "isolated.h"

namespace zebcfg {

IsolatedResult runIsolated(const std::function<std::string(int* exitStatus)>& work) {
  IsolatedResult result;
  try {
    result.output = work(&result.exitStatus);
  } catch (...) {
    result.exitStatus = 70;
  }
  result.ran = true;
  return result;
}

}  // namespace zebcfg
