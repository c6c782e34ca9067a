// The factory-configuration read: a host verifier asked once per process,
// a host resetter that reports back through factoryConfigResetCallBack (at
// once from inside reset, or later on any thread), and the factory report.
#include <atomic>

#include "api/boundary.h"
#include "api/log_text.h"
#include "api/zeb_handler.h"
#include "env/host_call.h"
#include "env/host_once.h"
#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"

namespace zebsdk {
namespace {

// Set once per process and never cleared; a handler built after the first
// verification is never verified. Neither holds a lock while the host's
// verifier or post callback runs: a verifier that reads a factory value
// gets false at once instead of waiting for itself. Never destroyed, like
// every once-value a late thread may still reach at exit.
HostOnce<bool>& verification() {
  static HostOnce<bool>* const once = new HostOnce<bool>(false);
  return *once;
}
std::atomic<bool> gFirstReportPosted{false};

const char* boolText(bool value) {
  return value ? "true" : "false";
}

// Given to the host's resetter. It may run on any thread, also inside
// reset() on the thread of getFactoryConfig, which holds no lock then.
void factoryConfigResetCallBack(bool result) {
  static const char kTag[] = "`anonymous-namespace'::factoryConfigResetCallBack";
  guardBoundary(kTag, __LINE__, [result] {
    ZEBHandler* handler = globalHandler();
    if (handler == nullptr) return;
    ZEBEnv::logInfo(kTag, __LINE__, "factoryConfig reset finish, start to set result");
    handler->setFactoryConfigResetResult(result);
    ZEBReportHolder::postFactoryReport();
  });
}

}  // namespace

void ZEBHandler::setFactoryConfigVerifyResult(bool result) {
  factoryVerifyResult_.store(result, std::memory_order_release);
  ZEBEnv::logInfo("ZEBHandler::setFactoryConfigVerifyResult", __LINE__, "set vertify result: %s",
                  boolText(result));
  ZEBReportHolder::setFactoryReportValue("verify_result", result ? "2" : "1");
}

void ZEBHandler::setFactoryConfigResetResult(bool result) {
  // The result is stored before the finished mark that publishes it.
  factoryResetResult_.store(result, std::memory_order_release);
  factoryResetFinished_.store(true, std::memory_order_release);
  ZEBEnv::logInfo("ZEBHandler::setFactoryConfigResetResult", __LINE__, "set reset result,result is %d",
                  result ? 1 : 0);
  ZEBReportHolder::setFactoryReportValue("reset_result", result ? "2" : "1");
}

bool ZEBHandler::factoryCfgVerifyAndReset(const char* subDbName, const char* key, ConfigBuffer* buffer,
                                          int32_t* state, DbType dbType) {
  // Concurrent first callers wait here until the one running it is done;
  // a call from inside the verifier (or a log line of it) is not served.
  const bool verified = verification().get([&] {
    ZEBHandler* global = globalHandler();
    IFactoryConfigVerifier* verifier =
        global != nullptr ? global->verifier_.load(std::memory_order_acquire) : nullptr;
    if (verifier != nullptr) {
      bool answer = false;
      {
        HostCallScope inHost;
        answer = verifier->verify();
      }
      global->setFactoryConfigVerifyResult(answer);
    }
    ZEBEnv::logInfo("ZEBHandler::factoryCfgVerifyAndReset::verifyOnce", __LINE__,
                    "do factory config verify, subDbName=%s, key=%s, verifyResult=%s", printable(subDbName),
                    printable(key), boolText(factoryVerifyResult_.load(std::memory_order_acquire)));
    return true;
  });
  if (!verified) return false;

  auto setState = [state](int32_t code) {
    if (state != nullptr) *state = code;
  };
  if (factoryVerifyResult_.load(std::memory_order_acquire)) {
    setState(1);
    return getValue(subDbName, key, buffer, dbType);
  }
  IFactoryConfigResetter* resetter = resetter_.load(std::memory_order_acquire);
  if (!factoryResetFinished_.load(std::memory_order_acquire) && resetter != nullptr) {
    ZEBEnv::logInfo("ZEBHandler::factoryCfgVerifyAndReset", __LINE__,
                    "vertify fail, ready to factoryConfig reset");
    {
      HostCallScope inHost;
      resetter->reset(&factoryConfigResetCallBack);
    }
    // Even a reset that reported success from inside reset() leaves this
    // call unserved; the next one reads.
    setState(2);
    return false;
  }
  if (factoryResetResult_.load(std::memory_order_acquire)) {
    setState(1);
    return getValue(subDbName, key, buffer, dbType);
  }
  setState(2);
  return false;
}

bool ZEBHandler::getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer,
                                  int32_t* state, DbType dbType) {
  zebutil::UseScope use(gate_);
  if (!use) return false;
  return guardBoundary("ZEBHandler::getFactoryConfig", __LINE__, false, [&] {
    // A null state pointer is accepted: the codes are then not reported.
    if (state != nullptr) *state = 0;
    const bool result = factoryCfgVerifyAndReset(subDbName, key, buffer, state, dbType);
    if (!gFirstReportPosted.exchange(true, std::memory_order_acq_rel)) ZEBReportHolder::postFactoryReport();
    ZEBEnv::logInfo("ZEBHandler::getFactoryConfig", __LINE__, "getFactoryConfig finish, result is %d",
                    result ? 1 : 0);
    return result;
  });
}

}  // namespace zebsdk
