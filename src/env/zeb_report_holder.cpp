#include "env/zeb_report_holder.h"

#include <atomic>
#include <cstring>
#include <string>

#include <zebsdk/host_callbacks.h>

#include "env/current_parts.h"
#include "env/host_call.h"
#include "env/zeb_env.h"
#include "report/zeb_report_args.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

// The host's post callback, cached by the first post that finds it. Filled
// at most once and never emptied: the host keeps the function alive for the
// process, and a report posted after uninit still has somewhere to go.
std::atomic<ZebPostFunc> gPostFunc{nullptr};

struct Field {
  const char* key;
  const char* value;
};

// Initial fields, in the order in which the host enumerates them.
constexpr Field kDbFields[] = {
    {"once_error_type", "-1"},      {"final_error_type", "-1"}, {"path_type", "0"},
    {"is_reset_default", "0"},      {"is_switch", "0"},         {"is_perform_restore", "0"},
    {"is_another_processrun", "0"}, {"lockfile_mode", "0"},     {"is_write_db_ok", "0"},
    {"zebsdk_version", "newsdk"},
};
constexpr Field kFactoryFields[] = {
    {"verify_result", "0"},
    {"reset_result", "0"},
};

// How a bag is posted: while its quiet field holds "0" (nothing went
// wrong) the host samples one post in quietRate, else it takes every one;
// the rate travels in the bag as "pb".
struct PostRule {
  const char* event;
  const char* quietField;
  uint32_t quietRate;
  bool withProcessName;
};
constexpr PostRule kDbPost{"zebhub_database_bak", "once_error_type", 1000, true};
constexpr PostRule kFactoryPost{"zebhub_factory_config_acquire", "reset_result", 100, false};

template <size_t N>
std::unique_ptr<IConfigs> makeBag(const Field (&fields)[N]) {
  auto bag = std::make_unique<ZEBReportArgs>();
  for (const Field& f : fields) bag->setValue(f.key, f.value);
  return bag;
}

bool isText(const char* value, const char* expected) {
  return value != nullptr && std::strcmp(value, expected) == 0;
}

std::string copyField(IConfigs* bag, const char* key) {
  const char* v = bag ? bag->getValue(key) : nullptr;
  return v ? v : "";
}

// A copy of a bag, fields in the same order. The host reads the copy while
// no lock of ours is held, so its callback may call back into the SDK
// (a report written meanwhile goes out with the next post).
std::unique_ptr<IConfigs> snapshot(IConfigs* bag) {
  auto copy = std::make_unique<ZEBReportArgs>();
  const uint64_t n = bag->count();
  for (uint64_t i = 0; i < n; ++i) {
    const char* key = bag->keyAt(i);
    const char* value = bag->valueAt(i);
    if (key != nullptr && value != nullptr) copy->setValue(key, value);
  }
  return copy;
}

ZebPostFunc postFunc() {
  ZebPostFunc func = gPostFunc.load(std::memory_order_acquire);
  if (func != nullptr) return func;
  func = reinterpret_cast<ZebPostFunc>(ZEBEnv::lookupCallback(ZEBSDK_POST_FUNC_KEY));
  if (func == nullptr) return nullptr;
  // Concurrent first posts store the same pointer; keep whichever came first.
  ZebPostFunc expected = nullptr;
  if (!gPostFunc.compare_exchange_strong(expected, func, std::memory_order_acq_rel)) return expected;
  return func;
}

}  // namespace

ZEBReportHolder::ZEBReportHolder() : dbReport_(makeBag(kDbFields)), factoryReport_(makeBag(kFactoryFields)) {}

ZEBReportHolder::~ZEBReportHolder() = default;

void ZEBReportHolder::setDbReportValue(const char* key, const char* value) {
  if (ZEBReportHolder* holder = currentReport()) holder->setDbValue(key, value);
}

void ZEBReportHolder::setDbReportValue(const std::string& key, const std::string& value) {
  setDbReportValue(key.c_str(), value.c_str());
}

void ZEBReportHolder::setFactoryReportValue(const char* key, const char* value) {
  if (ZEBReportHolder* holder = currentReport()) holder->setFactoryValue(key, value);
}

void ZEBReportHolder::postDbReport() {
  if (ZEBReportHolder* holder = currentReport()) holder->postDb();
}

void ZEBReportHolder::postFactoryReport() {
  if (ZEBReportHolder* holder = currentReport()) holder->postFactory();
}

void ZEBReportHolder::postReport(const char* event, IConfigs* bag, uint32_t rate, uint32_t reserved1,
                                 uint32_t reserved2) {
  ZebPostFunc func = postFunc();
  if (func == nullptr) return;
  HostCallScope inHost;
  func(event, bag, rate, reserved1, reserved2);
}

void ZEBReportHolder::setDbValue(const char* key, const char* value) {
  setValue(Kind::Db, key, value);
}

void ZEBReportHolder::setFactoryValue(const char* key, const char* value) {
  setValue(Kind::Factory, key, value);
}

void ZEBReportHolder::postDb() {
  post(Kind::Db);
}

void ZEBReportHolder::postFactory() {
  post(Kind::Factory);
}

std::string ZEBReportHolder::dbValue(const char* key) const {
  return value(Kind::Db, key);
}

std::string ZEBReportHolder::factoryValue(const char* key) const {
  return value(Kind::Factory, key);
}

IConfigs* ZEBReportHolder::bag(Kind kind) const {
  return kind == Kind::Db ? dbReport_.get() : factoryReport_.get();
}

void ZEBReportHolder::setValue(Kind kind, const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  zebutil::MutexLock l(mutex_);
  if (IConfigs* report = bag(kind)) report->setValue(key, value);
}

std::string ZEBReportHolder::value(Kind kind, const char* key) const {
  if (key == nullptr) return "";
  zebutil::MutexLock l(mutex_);
  return copyField(bag(kind), key);
}

void ZEBReportHolder::post(Kind kind) {
  const PostRule& rule = kind == Kind::Db ? kDbPost : kFactoryPost;
  // Computed before the lock: the first call reads the executable's path.
  const std::string processName = rule.withProcessName ? zebutil::getReportProcessName() : std::string();
  std::unique_ptr<IConfigs> posted;
  uint32_t rate = 1;
  {
    zebutil::MutexLock l(mutex_);
    IConfigs* report = bag(kind);
    if (report == nullptr) return;
    rate = isText(report->getValue(rule.quietField), "0") ? rule.quietRate : 1u;
    report->setValue("pb", std::to_string(rate).c_str());
    if (rule.withProcessName) report->setValue("process_name", processName.c_str());
    posted = snapshot(report);
  }
  postReport(rule.event, posted.get(), rate, 0, 0);
}

}  // namespace zebsdk
