// A MinGW g++ host built against the SDK kit through the C++17 client layer:
// opens the store, writes, reads back, closes, and reads again from a second
// Store. Prints one line per check and "host: N passed, M failed".
#include <zebsdk/client.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

int gPassed = 0;
int gFailed = 0;

void check(bool ok, const char* name, const std::string& what = {}) {
  if (ok) {
    ++gPassed;
    std::printf("[ OK ] %s\n", name);
  } else {
    ++gFailed;
    std::printf("[FAIL] %s: %s\n", name, what.c_str());
  }
}

}  // namespace

int main() {
  namespace zc = zebsdk::client;
  // UTF-8 beyond ASCII in a value: what a suite program stores for a user.
  const std::string value = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xbd\xa0\xe5\xa5\xbd";
  {
    zc::Store store = zc::Store::open(zc::HostServices());
    check(static_cast<bool>(store), "client.open", store.openError().message());
    check(store.set("kit_host", "greeting", value), "client.write");
    const std::optional<std::string> got = store.get("kit_host", "greeting");
    check(got && *got == value, "client.read", got ? *got : "(absent)");
    check(!store.get("kit_host", "absent"), "client.read_absent_key");
    check(store.close(), "client.close");
  }
  {
    zc::Store again = zc::Store::open(zc::HostServices());
    check(static_cast<bool>(again), "client.open_again", again.openError().message());
    const std::optional<std::string> got = again.get("kit_host", "greeting");
    check(got && *got == value, "client.read_after_reopen", got ? *got : "(absent)");
  }
  std::printf("host: %d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
