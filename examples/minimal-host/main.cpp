// The smallest host: open the shared store, write a value, read it back.
// Usage: minimal-host [value]   (stores value, "hello" by default)
#include <zebsdk/client.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  namespace zc = zebsdk::client;
  const std::string value = argc > 1 ? argv[1] : "hello";

  zc::Store store = zc::Store::open(
      zc::HostServices().onLog([](std::string_view tag, int32_t line, std::string_view message) {
        std::fprintf(stderr, "%.*s:%d %.*s\n", static_cast<int>(tag.size()), tag.data(), line,
                     static_cast<int>(message.size()), message.data());
      }));
  if (!store.set("minimal_host", "greeting", value)) return 1;
  std::optional<std::string> greeting = store.get("minimal_host", "greeting");
  std::printf("greeting=%s\n", greeting ? greeting->c_str() : "(none)");
  return greeting == value ? 0 : 1;
}
