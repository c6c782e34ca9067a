// A host in MSVC's layout (clang, MSVC mode) built against the SDK kit: the
// raw interface through the kit's zebsdk.lib. Opens the store, writes,
// reads back, closes, and reads again after a fresh init. Prints one line per
// check and "host: N passed, M failed".
#include <zebsdk/zebsdk.h>

#include "host_rt.h"

namespace {

// No callbacks: the SDK's defaults (no log, no settings of the host).
class NoArgs final : public IHostArgs {
 public:
  int asked = 0;
  ConfigValue getValue(const char*) override {
    ++asked;
    return ConfigValue();
  }
};

bool readBack(IConfigHandler* h, const char* key, const char* want) {
  ConfigBuffer value{nullptr, 0};
  const bool found = h->getValue("kit_host", key, &value, 0);
  const bool ok = found && host::same(value.data, want);
  if (value.data != nullptr) zebsdk::sharedHeapFree(value.data);
  return ok;
}

}  // namespace

extern "C" int zebHostMain() {
  IConfigHandler* h = createZEBHandlerCallback();
  host::check(h != nullptr, "raw.createZEBHandlerCallback");
  if (h == nullptr) ExitProcess(1);

  NoArgs args;
  host::check(h->init(&args) && h->isInit(), "raw.init");
  host::check(args.asked > 0, "raw.init_asked_the_host_args");
  host::check(h->setValue("kit_host", "greeting", "hello from MSVC mode", true, 0), "raw.write");
  host::check(readBack(h, "greeting", "hello from MSVC mode"), "raw.read");
  host::check(!readBack(h, "absent", ""), "raw.read_absent_key");
  h->uninit();
  host::check(!h->isInit(), "raw.uninit");

  // What was written is in the store, not in the handler.
  host::check(h->init(&args), "raw.init_again");
  host::check(readBack(h, "greeting", "hello from MSVC mode"), "raw.read_after_reopen");
  h->uninit();
  deleteZEBHandlerCallback();

  host::print("host: ");
  host::printNumber(host::passes());
  host::print(" passed, ");
  host::printNumber(host::failures());
  host::print(" failed\n");
  ExitProcess(host::failures() == 0 ? 0u : 1u);
  return 0;
}
