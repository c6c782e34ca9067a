// Taking the host callbacks out of IHostArgs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/zeb_env.h"
#include "support/internal_support.h"

namespace zebsdk {
namespace {

using zebtest::HostArgs;

const std::vector<std::string> kKeysInOrder = {"zebSdkSettingGetFunc", "zebSdkSettingSetFunc",
                                               "zebSdkPostFunc", "zebSdkLogFunc"};

ConfigValue otherSettingGet(const char*, const ConfigValue&) {
  return ConfigValue::makeInt32(99);
}

ConfigValue hostString(const char* text) {
  // As a host makes it: malloc'd, freed by whoever owns the value.
  ConfigValue v;
  v.type = ConfigValueType::String;
  v.payload.stringValue = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(v.payload.stringValue, text);
  return v;
}

class HostCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override { zebtest::resetHostFakes(); }
};

TEST_F(HostCallbacksTest, AsksForTheFourKeysInOrder) {
  zebtest::HostEnvironment host;
  EXPECT_EQ(host.args().asked(), kKeysInOrder);
  for (const auto& key : kKeysInOrder) EXPECT_NE(ZEBEnv::lookupCallback(key.c_str()), nullptr) << key;
  EXPECT_EQ(ZEBEnv::lookupCallback("zebSdkOther"), nullptr);
  EXPECT_EQ(ZEBEnv::lookupCallback(nullptr), nullptr);
}

TEST_F(HostCallbacksTest, NullArgsInstallNothing) {
  ZEBEnv env;
  env.installCallbacks(nullptr);
  EXPECT_EQ(env.argsValue(), nullptr);
  // Without handler parts nothing is found either.
  EXPECT_EQ(ZEBEnv::lookupCallback("zebSdkLogFunc"), nullptr);
}

TEST_F(HostCallbacksTest, FirstInitWins) {
  zebtest::HostEnvironment host;
  void* first = ZEBEnv::lookupCallback("zebSdkSettingGetFunc");
  HostArgs second;
  second.set("zebSdkSettingGetFunc", ConfigValue::makePointer(reinterpret_cast<void*>(&otherSettingGet)));
  host.env()->installCallbacks(&second);
  EXPECT_EQ(ZEBEnv::lookupCallback("zebSdkSettingGetFunc"), first);
  zebtest::SettingsStore::instance().set("k", ConfigValue::makeInt32(1));
  EXPECT_EQ(ZEBEnv::getSetting("k", ConfigValue::makeInt32(0)).payload.int32Value, 1);
}

// Answers that are not a non-null Pointer count as absent; a String answer
// is freed (ASan's leak check fails this test otherwise), and a later init
// that brings the real callbacks fills the gaps.
TEST_F(HostCallbacksTest, AnswersOtherThanPointersAreIgnored) {
  zebtest::HostEnvironment host(/*withCallbacks=*/false);
  HostArgs odd;
  odd.set("zebSdkSettingGetFunc", hostString("not a function"));
  odd.set("zebSdkSettingSetFunc", ConfigValue::makeInt64(0x1234));
  odd.set("zebSdkPostFunc", ConfigValue::makePointer(nullptr));
  odd.set("zebSdkLogFunc", ConfigValue::makeString(""));
  host.env()->installCallbacks(&odd);
  EXPECT_EQ(odd.asked(), kKeysInOrder);
  for (const auto& key : kKeysInOrder) {
    EXPECT_EQ(ZEBEnv::lookupCallback(key.c_str()), nullptr) << key;
    EXPECT_FALSE(host.env()->argsValue()->contains(key.c_str())) << key;
  }
  ZEBEnv::logError("Test::op", 1, "dropped");
  EXPECT_TRUE(zebtest::LogRecorder::instance().lines().empty());

  HostArgs good;
  good.setAllCallbacks();
  host.env()->installCallbacks(&good);
  for (const auto& key : kKeysInOrder) EXPECT_NE(ZEBEnv::lookupCallback(key.c_str()), nullptr) << key;
  ZEBEnv::logError("Test::op", 2, "delivered");
  EXPECT_EQ(zebtest::LogRecorder::instance().lines().size(), 1u);
}

}  // namespace
}  // namespace zebsdk
