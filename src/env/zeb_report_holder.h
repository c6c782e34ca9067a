// ZEBReportHolder: the database report ("zebhub_database_bak") and the
// factory-configuration report ("zebhub_factory_config_acquire").
//
// Fields are written on the initializing thread and by the factory
// configuration; posts run on the maintenance thread and host threads. One
// mutex per holder guards the bags; a post hands the host a copy made under
// it and calls the host's callback with no lock held, so the callback may
// call back into the SDK (a factory read that posts a report included).
#pragma once

#include <memory>
#include <string>

#include <zebsdk/host_types.h>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace zebsdk {

class ZEBReportHolder {
 public:
  // Builds both bags with their initial fields in order.
  ZEBReportHolder();
  ~ZEBReportHolder();
  ZEBReportHolder(const ZEBReportHolder&) = delete;
  ZEBReportHolder& operator=(const ZEBReportHolder&) = delete;

  // Process-wide entry points: they act on the global handler's holder and do
  // nothing without one, or for a null key or value.
  static void setDbReportValue(const char* key, const char* value);
  static void setDbReportValue(const std::string& key, const std::string& value);
  static void setFactoryReportValue(const char* key, const char* value);
  static void postDbReport();
  static void postFactoryReport();
  // Hands a bag to the host's post callback (cached process-wide once
  // found); dropped silently without one.
  static void postReport(const char* event, IConfigs* bag, uint32_t rate, uint32_t reserved1,
                         uint32_t reserved2);

  // The holder's own operations behind the static ones.
  void setDbValue(const char* key, const char* value) ZEB_EXCLUDES(mutex_);
  void setFactoryValue(const char* key, const char* value) ZEB_EXCLUDES(mutex_);
  void postDb() ZEB_EXCLUDES(mutex_);
  void postFactory() ZEB_EXCLUDES(mutex_);

  // A copy of one field of a bag ("" when absent), for tests and tools.
  std::string dbValue(const char* key) const ZEB_EXCLUDES(mutex_);
  std::string factoryValue(const char* key) const ZEB_EXCLUDES(mutex_);

 private:
  enum class Kind { Db, Factory };
  IConfigs* bag(Kind kind) const ZEB_REQUIRES(mutex_);
  void setValue(Kind kind, const char* key, const char* value) ZEB_EXCLUDES(mutex_);
  std::string value(Kind kind, const char* key) const ZEB_EXCLUDES(mutex_);
  void post(Kind kind) ZEB_EXCLUDES(mutex_);

  mutable zebutil::Mutex mutex_;
  std::unique_ptr<IConfigs> dbReport_ ZEB_GUARDED_BY(mutex_);
  std::unique_ptr<IConfigs> factoryReport_ ZEB_GUARDED_BY(mutex_);
};

}  // namespace zebsdk
