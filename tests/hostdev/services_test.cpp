// The four C callbacks the client layer gives the SDK, driven the way the SDK
// calls them, over the std::function services a host installs.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zebsdk::client::HostServices;
using zebsdk::client::Report;
using zebsdk::client::ServiceArgs;

// The callbacks as the SDK finds them: through IHostArgs, by key.
template <class Fn>
Fn callback(const char* key) {
  ServiceArgs args;
  // The args object dies with this call, but the value read from it is a function address, so the
  // returned callback stays usable.
  ConfigValue value = args.getValue(key);
  // EXPECT, not ASSERT: gtest's fatal assertions need a void function, and this one returns the
  // callback.
  EXPECT_EQ(value.type, ConfigValueType::Pointer) << key;
  return reinterpret_cast<Fn>(value.payload.pointerValue);
}

// The fixture fetches the callbacks before a test installs anything. They must therefore look up
// the current services on each call, because the same four pointers have to serve sets installed,
// replaced or cleared later.
class ServicesTest : public ::testing::Test {
 protected:
  // The installed set is process-wide and its lambdas refer to locals of the test body. Clearing
  // it here keeps it from answering in the next test, and gtest runs TearDown even when an ASSERT
  // ended the body early.
  void TearDown() override { zebsdk::client::clearServices(); }
  ZebSettingGetFunc get_ = callback<ZebSettingGetFunc>(ZEBSDK_SETTING_GET_FUNC_KEY);
  ZebSettingSetFunc set_ = callback<ZebSettingSetFunc>(ZEBSDK_SETTING_SET_FUNC_KEY);
  ZebPostFunc post_ = callback<ZebPostFunc>(ZEBSDK_POST_FUNC_KEY);
  ZebLogFunc log_ = callback<ZebLogFunc>(ZEBSDK_LOG_FUNC_KEY);
};

TEST_F(ServicesTest, ArgsAnswerOnlyTheFourCallbackKeys) {
  ServiceArgs args;
  EXPECT_EQ(args.getValue("zebSdkOther").type, ConfigValueType::Empty);
  // A null key must be answered like an unknown one, so the lookup has to check for it before
  // treating it as text.
  EXPECT_EQ(args.getValue(nullptr).type, ConfigValueType::Empty);
  EXPECT_EQ(args.getValue("").type, ConfigValueType::Empty);
}

TEST_F(ServicesTest, SettingsReadAsTextOrFallBackToTheDefault) {
  zebsdk::client::installServices(
      HostServices().onSettingGet([](std::string_view key) -> std::optional<std::string> {
        // One answer for each outcome: a text, an empty text, an exception and no value. The last
        // three must all lead to the default.
        if (key == "db_backup_cycles") return "7";
        if (key == "empty") return "";
        if (key == "throws") throw std::runtime_error("store unreachable");
        return std::nullopt;
      }));
  // The default is an Int32 while a stored setting comes back as a String, so the result's type
  // shows which of the two was returned.
  const ConfigValue def = ConfigValue::makeInt32(20);

  ConfigValue stored = get_("db_backup_cycles", def);
  ASSERT_EQ(stored.type, ConfigValueType::String);  // a text parses for both widths
  EXPECT_STREQ(stored.text(), "7");
  for (const char* key : {"absent", "empty", "throws"}) {
    ConfigValue v = get_(key, def);
    EXPECT_EQ(v.type, ConfigValueType::Int32) << key;
    EXPECT_EQ(v.payload.int32Value, 20) << key;
  }
  // The key that just answered "7" falls back to 20 once no set is installed.
  zebsdk::client::clearServices();
  EXPECT_EQ(get_("db_backup_cycles", def).payload.int32Value, 20);
}

TEST_F(ServicesTest, SettingsWritesArriveAsDecimalTexts) {
  std::vector<std::pair<std::string, std::string>> writes;
  zebsdk::client::installServices(HostServices().onSettingSet(
      [&](std::string_view key, std::string_view value) { writes.emplace_back(key, value); }));
  set_("kmdbx_setup_mode", ConfigValue::makeInt32(1));
  // This value does not fit in 32 bits, so it would arrive changed if the callback read the narrow
  // payload.
  set_("backuptime", ConfigValue::makeInt64(1700000000123));
  set_("negative", ConfigValue::makeInt32(-5));
  // A pointer, an empty value and a null key give nothing to write. These three calls must leave
  // no entry, so six calls end in three writes, in call order.
  set_("ignored", ConfigValue::makePointer(nullptr));
  set_("ignored", ConfigValue());
  set_(nullptr, ConfigValue::makeInt32(1));
  EXPECT_EQ(writes, (std::vector<std::pair<std::string, std::string>>{
                        {"kmdbx_setup_mode", "1"}, {"backuptime", "1700000000123"}, {"negative", "-5"}}));
}

TEST_F(ServicesTest, ReportsAreCopiedOutOfTheBagInItsOrder) {
  std::vector<Report> reports;
  zebsdk::client::installServices(HostServices().onReport([&](const Report& r) { reports.push_back(r); }));
  zebsdk::client::Configs bag;
  // The fields go in as b before a, so a copy that sorted them would fail the comparison below.
  bag.setValue("b_field", "2");
  bag.setValue("a_field", "1");
  post_("zebhub_database_bak", &bag, 100, 0, 0);
  // A null event and a null bag still make a report, with an empty name and no fields.
  post_(nullptr, nullptr, 0, 0, 0);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].event, "zebhub_database_bak");
  EXPECT_EQ(reports[0].rate, 100u);
  EXPECT_EQ(reports[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"b_field", "2"}, {"a_field", "1"}}));
  EXPECT_EQ(reports[1].event, "");
  EXPECT_TRUE(reports[1].fields.empty());
}

TEST_F(ServicesTest, ThrowingOrMissingServicesNeverThrowIntoTheSdk) {
  // No set is installed yet, so these three calls must simply return.
  log_("T::op", 1, "before any services");
  post_("e", nullptr, 0, 0, 0);
  set_("k", ConfigValue::makeInt32(1));
  // The set throws three unrelated types, one of them an int. A handler for std::exception alone
  // would let that one through.
  zebsdk::client::installServices(
      HostServices()
          .onLog([](std::string_view, int32_t, std::string_view) { throw std::runtime_error("log"); })
          .onSettingSet([](std::string_view, std::string_view) { throw 42; })
          .onReport([](const Report&) { throw std::bad_alloc(); }));
  EXPECT_NO_THROW(log_("T::op", 1, "message"));
  EXPECT_NO_THROW(set_("k", ConfigValue::makeInt32(1)));
  EXPECT_NO_THROW(post_("e", nullptr, 0, 0, 0));
}

TEST_F(ServicesTest, InstallingReplacesTheSetForEveryCallback) {
  std::vector<std::string> first, second;
  zebsdk::client::installServices(
      HostServices().onLog([&](std::string_view tag, int32_t line, std::string_view m) {
        first.push_back(std::string(tag) + ":" + std::to_string(line) + " " + std::string(m));
      }));
  log_("A::b", 7, "one");
  // A null tag and a null message arrive as empty texts, which gives ":8 " in the list.
  log_(nullptr, 8, nullptr);
  zebsdk::client::installServices(
      HostServices().onLog([&](std::string_view, int32_t, std::string_view m) { second.emplace_back(m); }));
  // From here the first list must stop growing: "two" goes to the second set, and "three", logged
  // after the clear, goes to neither.
  log_("A::b", 9, "two");
  zebsdk::client::clearServices();
  log_("A::b", 10, "three");
  EXPECT_EQ(first, (std::vector<std::string>{"A::b:7 one", ":8 "}));
  EXPECT_EQ(second, (std::vector<std::string>{"two"}));
}

}  // namespace
