// The host settings the SDK uses are the rows of one table
// (env/setting_keys.h): a session that opens the store, writes, backs up and
// closes asks the host only for keys of the table, and writes each with the
// width of its row. A key spelled anywhere else, or a row whose width the
// code does not keep, fails here.
#include <gtest/gtest.h>
#include <zebsdk/client/settings_file.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "api_fixture.h"
#include "env/setting_keys.h"
#include "report/config_value_ops.h"
#include "support/isolation.h"

namespace zebtest {
namespace {

using zebsdk::SettingWidth;

class SettingKeys : public HostSession {};

TEST_F(SettingKeys, TheTableNamesEachKeyOnce) {
  std::set<std::string> names;
  for (const zebsdk::SettingKey& row : zebsdk::kSettingKeys) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(zebsdk::findSettingKey(row.name), &row);
  }
  EXPECT_EQ(zebsdk::findSettingKey("db_backup_cycle"), nullptr);
  EXPECT_EQ(zebsdk::findSettingKey(""), nullptr);
}

TEST_F(SettingKeys, ASessionUsesOnlyTheRowsOfTheTableAtTheirWidths) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->setValue("settings_session", "k", "v", true, 0));
  h->backupNow();
  h->uninit();
  deleteZEBHandlerCallback();

  std::set<std::string> read;
  for (const std::string& key : SettingsStore::instance().reads()) {
    EXPECT_NE(zebsdk::findSettingKey(key), nullptr) << "read a key the table does not hold: " << key;
    read.insert(key);
  }
  // Every open reads these.
  EXPECT_EQ(read.count(zebsdk::kSetupModeSetting.name), 1u);
  EXPECT_EQ(read.count(zebsdk::kPathTypeSetting.name), 1u);
  EXPECT_EQ(read.count(zebsdk::kInfoLogSetting.name), 1u);

  std::set<std::string> written;
  for (const auto& write : SettingsStore::instance().writes()) {
    const zebsdk::SettingKey* row = zebsdk::findSettingKey(write.first);
    ASSERT_NE(row, nullptr) << "wrote a key the table does not hold: " << write.first;
    const ConfigValueType expected =
        row->width == SettingWidth::Int64 ? ConfigValueType::Int64 : ConfigValueType::Int32;
    EXPECT_EQ(write.second.type, expected) << write.first;
    written.insert(write.first);
  }
  // The opened folder's type, and the time of the backup just taken.
  EXPECT_EQ(written.count(zebsdk::kPathTypeSetting.name), 1u);
  EXPECT_EQ(
      written.count(zebsdk::kBackupTimeSetting.name) + written.count(zebsdk::kTempBackupTimeSetting.name),
      1u);
}

// The client layer's settings file keeps the SDK's settings for a host that
// keeps none; its public header cannot include the table, so its own list of
// 64-bit keys must agree with the rows.
TEST_F(SettingKeys, TheClientSettingsFileStoresEachRowAtItsWidth) {
  const std::string path = makeTempDir("client-settings") + "/settings.json";
  zebsdk::client::SettingsFile file(path);
  for (const zebsdk::SettingKey& row : zebsdk::kSettingKeys) ASSERT_TRUE(file.set(row.name, "7")) << row.name;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  for (const zebsdk::SettingKey& row : zebsdk::kSettingKeys) {
    std::smatch kind;
    const std::string content = text.str();
    ASSERT_TRUE(std::regex_search(
        content, kind, std::regex(std::string("\"") + row.name + "\"\\s*:\\s*\\{\\s*\"(int32|int64)\"")))
        << row.name << " not in " << content;
    EXPECT_EQ(kind[1].str(), row.width == SettingWidth::Int64 ? "int64" : "int32") << row.name;
  }
}

}  // namespace
}  // namespace zebtest
