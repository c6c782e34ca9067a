// zebsdk_demo: the smallest complete host. It loads the SDK through its
// exported functions only (dlopen and dlsym), supplies the four host
// callbacks, stores one value in the default store, reads it back, lists
// the sub-databases and releases the handler.
//   zebsdk_demo [path/to/libzebsdk.so]
#include <dlfcn.h>

#include <zebsdk/zebsdk.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// --- Host callbacks -----------------------------------------------------------

// Settings live in memory for the run; info logging is switched on.
std::mutex gSettingsMutex;
std::map<std::string, ConfigValue> gSettings = {{"zebsdklog", ConfigValue::makeInt32(1)}};

// Returns a value, not a reference, so nothing points into the map once the lock is gone. An
// unknown key gives the caller's default; a null key is looked up as "".
ConfigValue settingGet(const char* key, const ConfigValue& defaultValue) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  auto it = gSettings.find(key != nullptr ? key : "");
  return it != gSettings.end() ? it->second : defaultValue;
}

void settingSet(const char* key, const ConfigValue& value) {
  if (key == nullptr) return;
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gSettings[key] = value;
}

// Prints the event, then each pair by asking for the key at an index and the value under that key.
// A null report ends after the first line, and null texts print as empty, since passing null to %s
// is undefined.
void postReport(const char* event, IConfigs* report, uint32_t rate, uint32_t, uint32_t) {
  std::printf("report %s (rate %u)\n", event != nullptr ? event : "", rate);
  if (report == nullptr) return;
  for (uint64_t i = 0; i < report->count(); ++i) {
    const char* key = report->keyAt(i);
    const char* value = key != nullptr ? report->getValue(key) : nullptr;
    std::printf("  %s = %s\n", key != nullptr ? key : "", value != nullptr ? value : "");
  }
}

void logLine(const char* tag, int32_t line, const char* message) {
  std::fprintf(stderr, "[%s:%d] %s\n", tag != nullptr ? tag : "", line, message != nullptr ? message : "");
}

// --- Host objects ---------------------------------------------------------------

class DemoArgs : public IHostArgs {
 public:
  ConfigValue getValue(const char* key) override {
    // Copied into a std::string so that the comparisons below compare text, not addresses.
    const std::string k = key != nullptr ? key : "";
    if (k == ZEBSDK_SETTING_GET_FUNC_KEY) return pointer(&settingGet);
    if (k == ZEBSDK_SETTING_SET_FUNC_KEY) return pointer(&settingSet);
    if (k == ZEBSDK_POST_FUNC_KEY) return pointer(&postReport);
    if (k == ZEBSDK_LOG_FUNC_KEY) return pointer(&logLine);
    return ConfigValue();
  }

 private:
  template <typename F>
  static ConfigValue pointer(F* function) {
    // The signature is lost in the void pointer. Whoever calls it must cast back to the exact
    // type, so changing a callback's parameters here would compile and still break the call.
    return ConfigValue::makePointer(reinterpret_cast<void*>(function));
  }
};

class DemoList : public IStringList {
 public:
  void add(const char* text) override { items_.emplace_back(text != nullptr ? text : ""); }
  void clear() override { items_.clear(); }
  // The pointer refers to the list's own storage and holds until the list is next changed. An
  // index equal to the size already gives null.
  const char* at(uint64_t index) override { return index < items_.size() ? items_[index].c_str() : nullptr; }
  uint64_t size() override { return items_.size(); }

 private:
  std::vector<std::string> items_;
};

using CreateFunc = IConfigHandler* (*)();
using DeleteFunc = void (*)();

int run(const char* libraryPath) {
  // RTLD_NOW resolves the library's functions at once, so a missing dependency shows up here
  // rather than in the middle of a later call.
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryPath, dlerror());
    return 1;
  }
  auto create = reinterpret_cast<CreateFunc>(dlsym(library, "createZEBHandlerCallback"));
  auto release = reinterpret_cast<DeleteFunc>(dlsym(library, "deleteZEBHandlerCallback"));
  if (create == nullptr || release == nullptr) {
    std::fprintf(stderr, "%s does not export the handler functions\n", libraryPath);
    dlclose(library);
    return 1;
  }
  std::printf("loaded %s\n", libraryPath);

  // Becomes 1 when reading back or listing fails; the results of init and setValue are only
  // printed.
  int status = 0;
  IConfigHandler* handler = create();
  if (handler == nullptr) {
    std::fprintf(stderr, "createZEBHandlerCallback gave no handler\n");
    dlclose(library);
    return 1;
  }
  // Lives until run returns, thus beyond uninit, the handler's release and dlclose.
  DemoArgs args;
  std::printf("init: %s\n", handler->init(&args) ? "true" : "false");
  const char* dbName = handler->getDbName(0);
  std::printf("database: %s\n", dbName != nullptr ? dbName : "(none)");

  const bool stored = handler->setValue("demo", "greeting", "hello from zebsdk_demo", true, 0);
  std::printf("setValue demo/greeting: %s\n", stored ? "true" : "false");
  ConfigBuffer buffer{nullptr, 0};
  if (handler->getValue("demo", "greeting", &buffer, 0)) {
    // The length bounds the print, so the data needs no terminator.
    std::printf("getValue demo/greeting: \"%.*s\"\n", buffer.length,
                buffer.data != nullptr ? buffer.data : "");
  } else {
    std::printf("getValue demo/greeting: failed (last error code %d)\n", handler->lastErrorCode());
    status = 1;
  }
  // The host frees the value's bytes, on both paths: after a failure that left data null this does
  // nothing.
  std::free(buffer.data);

  DemoList names;
  if (handler->subDbNames(&names, 0)) {
    std::printf("sub-databases (%llu):\n", static_cast<unsigned long long>(names.size()));
    for (uint64_t i = 0; i < names.size(); ++i) std::printf("  %s\n", names.at(i));
  } else {
    std::printf("subDbNames: failed\n");
    status = 1;
  }

  // The order matters: shut down, release the handler, and unload last, because the code behind
  // handler and release lies in the library.
  handler->uninit();
  std::printf("uninit done\n");
  release();
  std::printf("handler released\n");
  dlclose(library);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc > 1 ? argv[1] : ZEBSDK_DEMO_LIBRARY);
}
