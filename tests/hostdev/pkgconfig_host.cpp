// A one-file host built with `pkg-config --cflags --libs zebsdk`:
//   pkgconfig_host write <key> <value>   stores the value (committed at once)
//   pkgconfig_host read <key>            prints the value, exit 3 when absent
#include <zebsdk/client.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  zebsdk::client::Store store = zebsdk::client::Store::open(zebsdk::client::HostServices());
  if (!store || !store.dbPath()) return 1;
  if (std::strcmp(argv[1], "write") == 0 && argc == 4)
    return store.set("pkgconfig_host", argv[2], argv[3]) ? 0 : 1;
  if (std::strcmp(argv[1], "read") == 0) {
    std::optional<std::string> value = store.get("pkgconfig_host", argv[2]);
    if (!value) return 3;
    std::printf("%s\n", value->c_str());
    return 0;
  }
  return 2;
}
