// Loading the SDK at run time: this executable does not link libzebsdk.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zebsdk/client.h>
#include <zebsdk/loader.h>

#include <fstream>
#include <string>

#include "support/isolation.h"

namespace {

using zebsdk::client::HostServices;
using zebsdk::client::Library;
using zebsdk::client::Store;

TEST(LoaderTest, FailuresAreValuesWithAReason) {
  const std::string notALibrary = zebtest::makeTempDir("loader") + "/libzebsdk.so.0";
  std::ofstream(notALibrary) << "not an ELF file";
  // A real library without the SDK's exports.
  for (const std::string& path :
       {std::string("/nonexistent/libzebsdk.so.0"), notALibrary, std::string("libc.so.6")}) {
    Library lib = Library::load(path);
    EXPECT_FALSE(lib) << path;
    EXPECT_FALSE(lib.error().empty()) << path;
    EXPECT_FALSE(lib.exports().valid());
    // A store over a failed load holds nothing and answers with failures.
    Store store = Store::open(HostServices(), lib.exports());
    EXPECT_FALSE(store);
    EXPECT_FALSE(store.get("s", "k"));
  }
}

TEST(LoaderTest, TheDefaultNameIsTheLibrarysSoname) {
  EXPECT_STREQ(zebsdk::client::kDefaultLibraryName, ZEBTEST_SDK_SONAME);
}

TEST(LoaderTest, ALoadedModuleServesAStoreAndStaysMappedWhileItLives) {
  Store store;
  {
    Library lib = Library::load(ZEBTEST_SDK_PATH);
    ASSERT_TRUE(lib) << lib.error();
    store = Store::open(HostServices(), lib.exports());
  }
  // The Library is gone; the store's reference keeps the module loaded.
  void* stillThere = dlopen(ZEBTEST_SDK_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(stillThere, nullptr);
  dlclose(stillThere);

  ASSERT_TRUE(store);
  ASSERT_TRUE(store.set("loader", "key", "value"));
  EXPECT_EQ(store.get("loader", "key"), "value");
  store.close();
}

}  // namespace
