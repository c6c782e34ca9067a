// Every text the client layer reads out of the SDK's log lines
// (zebsdk/client/log_markers.h), one test each: the SDK is driven to write
// the line for real, the line must carry the marker, and the client layer
// must still tell from it what the marker stands for. A line that changes
// its words fails here, not in a host that branches on the Error.
#include <gtest/gtest.h>
#include <zebsdk/client.h>
#include <zebsdk/client/log_markers.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "env/zeb_env.h"
#include "faults/seam_fakes.h"
#include "storage/deep_check.h"
#include "support/child.h"
#include "support/isolation.h"
#include "support/page_damage.h"
#include "util/folder_lock.h"
#include "util/syscalls_posix.h"

namespace {

namespace zc = zebsdk::client;
namespace marks = zebsdk::client::detail;
using zc::ErrorKind;
using zc::Store;

constexpr const char kSub[] = "log_markers";

// The SDK's lines as the host's log callback heard them.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> lines;  // tag, message
  // The first line under tag that holds text; "" when none.
  std::string find(const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& line : lines)
      if (line.first == tag && line.second.find(text) != std::string::npos) return line.second;
    return std::string();
  }
  std::string dump() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& line : lines) all += line.first + " " + line.second + "\n";
    return all;
  }
};

Heard& heard() {
  static Heard* const h = new Heard();
  return *h;
}

zc::HostServices recording() {
  zc::HostServices services;
  services.collapseRepeats(false).onLog([](std::string_view tag, int32_t, std::string_view message) {
    std::lock_guard<std::mutex> lock(heard().mutex);
    heard().lines.emplace_back(std::string(tag), std::string(message));
  });
  return services;
}

// What a row's drive left for its checks.
struct Outcome {
  zc::Error error;  // Store::lastError() right after the call
  zc::BackupResult backup = zc::BackupResult::Done;
};

struct Row {
  const char* name;
  const char* marker;
  const char* tag;  // under which the SDK writes the line
  std::function<void(Store& store, Outcome* out)> drive;
  // The client layer's reading of the line (the SDK's own line given).
  std::function<void(const Outcome& out, const std::string& line)> recognised;
};

// GoogleTest names a row by it (not by its bytes).
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

const std::string kLongKey(3000, 'k');

const Row kRows[] = {
    {"EngineName", marks::kMarkEngineName, "KMdTxn::value",
     [](Store& store, Outcome* out) {
       ASSERT_TRUE(store.set(kSub, "present", "1"));
       EXPECT_FALSE(store.get(kSub, "absent"));
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string&) {
       EXPECT_EQ(out.error.kind, ErrorKind::NotFound) << out.error.message();
       EXPECT_EQ(out.error.codeName(), "MDBX_NOTFOUND");
     }},
    {"Code", marks::kMarkCode, "KMdReadWriteTxn::openTxn",
     [](Store& store, Outcome* out) {
       // The data file's reservation meets a full disk: the code is the
       // system's, in decimal.
       seamtest::Refusal<zebutil::Syscalls::Fallocate> full(zebutil::syscalls().fallocate,
                                                            &seamtest::failingFallocate, ENOSPC, "mdbx.dat");
       EXPECT_FALSE(store.set(kSub, "k", "v"));
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string& line) {
       EXPECT_NE(line.find(std::string(marks::kMarkCode) + std::to_string(ENOSPC)), std::string::npos);
       EXPECT_EQ(out.error.engineCode, ENOSPC) << out.error.message();
       EXPECT_EQ(out.error.codeName(), "system error " + std::to_string(ENOSPC));
     }},
    {"DuplicateTxn", marks::kMarkDuplicateTxn, "KMdReadWriteTxn::openTxn",
     [](Store& store, Outcome* out) {
       zc::WriteTxn txn = store.beginWrite(kSub);
       ASSERT_TRUE(txn);
       EXPECT_FALSE(store.set(kSub, "k", "v"));
       out->error = Store::lastError();
       EXPECT_TRUE(txn.commit());
     },
     [](const Outcome& out, const std::string&) {
       EXPECT_EQ(out.error.kind, ErrorKind::Busy) << out.error.message();
       EXPECT_EQ(out.error.engineCode, 0);
     }},
    {"InputRefused", marks::kMarkInputRefused, "KMdDbSubDatabase::setValue",
     [](Store& store, Outcome* out) {
       EXPECT_FALSE(store.set(kSub, kLongKey, "v"));
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string&) {
       EXPECT_TRUE(marks::isInputRefusal(out.error));
       EXPECT_EQ(out.error.kind, ErrorKind::InvalidArgument) << out.error.message();
     }},
    {"KeyOf", marks::kMarkKeyOf, "KMdDbSubDatabase::setValue",
     [](Store& store, Outcome* out) {
       EXPECT_FALSE(store.set(kSub, kLongKey, "v"));
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string&) {
       // Read as a key over the limit, not as a name or a value.
       EXPECT_EQ(out.error.detail.rfind("key \"", 0), 0u) << out.error.message();
       EXPECT_NE(out.error.detail.find("3000 bytes"), std::string::npos) << out.error.message();
     }},
    {"Limit", marks::kMarkLimit, "KMdDbSubDatabase::setValue",
     [](Store& store, Outcome* out) {
       EXPECT_FALSE(store.set(kSub, kLongKey, "v"));
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string& line) {
       // The client's own fallback is the same figure: the number must come
       // out of the SDK's line itself.
       EXPECT_EQ(marks::limitIn(line), 2022u) << line;
       EXPECT_NE(out.error.detail.find("keys of at most 2022 bytes"), std::string::npos)
           << out.error.message();
     }},
    {"TablesFull", marks::kMarkTablesFull, "KMdTable::createTable",
     [](Store& store, Outcome* out) {
       for (int i = 0; i < 300; ++i) {
         if (store.set("budget_" + std::to_string(i), "k", "v")) continue;
         out->error = Store::lastError();
         return;
       }
       ADD_FAILURE() << "300 sub-databases taken";
     },
     [](const Outcome& out, const std::string&) {
       EXPECT_EQ(out.error.kind, ErrorKind::InvalidArgument) << out.error.message();
       EXPECT_NE(out.error.detail.find("at most 256 sub-databases"), std::string::npos)
           << out.error.message();
     }},
    {"BackupInUse", marks::kMarkBackupInUse, "ZEBBackup::dbBackup",
     [](Store& store, Outcome* out) {
       ASSERT_TRUE(store.set(kSub, "k", "v"));
       // Without its checking helper the backup logs an error line first:
       // the marker counts in whichever line it comes.
       zebsdk::setCheckHelperPath(zebtest::privateRoot() + "/no-helper");
       // Another opener of the backup folder holds its recovery lock (a
       // lock of another open file is another holder, in this process too).
       using zebsdk::ZEBEnv;
       const std::string dir = ZEBEnv::getBackupDir(ZEBEnv::getBackupRootDir(false).c_str(), false);
       ASSERT_FALSE(dir.empty());
       zebutil::FolderLock other(dir.c_str());
       ASSERT_EQ(other.lock(zebutil::FolderLock::Mode::Exclusive, 0), zebutil::FolderLock::Result::Held);
       out->backup = store.backupNow();
       out->error = Store::lastError();
     },
     [](const Outcome& out, const std::string&) {
       EXPECT_EQ(out.backup, zc::BackupResult::Busy) << out.error.message();
       EXPECT_EQ(out.error.kind, ErrorKind::Busy);
     }},
    {"ProcessKind", marks::kMarkProcessKind, marks::kTagProcessKind, [](Store&, Outcome*) {},
     [](const Outcome&, const std::string& line) {
       // This test program has no suite program's name.
       EXPECT_EQ(line.rfind(std::string(marks::kMarkProcessKind) + marks::kKindNone + ",", 0), 0u) << line;
       EXPECT_EQ(Store::processKind(), zc::ProcessKind::NotSuite);
     }},
};

class LogMarkersTest : public ::testing::TestWithParam<Row> {};

TEST_P(LogMarkersTest, TheSdkWritesTheMarkerAndTheClientLayerReadsIt) {
  const Row& row = GetParam();
  Store store = Store::open(recording());
  ASSERT_TRUE(store) << store.openError().message();
  Outcome out;
  row.drive(store, &out);
  const std::string line = heard().find(row.tag, row.marker);
  ASSERT_FALSE(line.empty()) << "no line under " << row.tag << " holds \"" << row.marker << "\":\n"
                             << heard().dump();
  row.recognised(out, line);
}

// The sub-database listing meets a damaged page of the catalogue: its line
// gives the engine's code in decimal after the spaced marker (no engine name
// in it), which the client layer reads as the call's code.
TEST(LogMarkersDamageTest, CodeSpaced) {
  const std::string pattern = "catalogue-damage-pattern-";
  std::string folder;
  {
    Store store = Store::open(recording());
    ASSERT_TRUE(store) << store.openError().message();
    ASSERT_TRUE(store.dbPath());
    folder = *store.dbPath();
    for (int i = 0; i < 120; ++i) {
      std::string name = std::to_string(i) + "-";
      while (name.size() < 300) name += pattern;
      ASSERT_TRUE(store.set(name, "k", "v")) << i;
    }
  }
  zc::clearServices();
  ASSERT_GT(zebtest::damagePagesHolding(folder + "/mdbx.dat", pattern), 0);
  // The open lists the sub-databases itself (and fails at the page), or a
  // listing after it does.
  Store store = Store::open(recording());
  zc::Error e = store.openError();
  if (store) {
    EXPECT_FALSE(store.subDbNames());
    e = Store::lastError();
  }
  const std::string line = heard().find("KMdDb::subDbNames", marks::kMarkCodeSpaced);
  ASSERT_FALSE(line.empty()) << heard().dump();
  int32_t code = 0;
  ASSERT_TRUE(marks::parseEngineCode(line, &code)) << line;
  EXPECT_NE(code, 0);
  EXPECT_EQ(e.engineCode, code) << e.message();
}

// A cloud program backs up into the temporary tree's backup root: one that
// another user could steer is refused, and the backup answers Refused.
ZEBTEST_CHILD(backupIntoAnOpenRoot) {
  Store store = Store::open(recording());
  if (!store || !store.set(kSub, "k", "v")) return 2;
  const std::string root = zebsdk::ZEBEnv::getBackupRootDir(true);
  if (root.empty() || ::chmod(root.c_str(), 0777) != 0) return 3;
  const zc::BackupResult result = store.backupNow();
  zebtest::tellParent(result == zc::BackupResult::Refused
                          ? "refused"
                          : "answered " + std::to_string(static_cast<int>(result)));
  zebtest::tellParent(zc::kindName(Store::lastError().kind));
  const std::string line = heard().find("ZEBEnv::getBackupRootDir", marks::kMarkBackupRefused);
  zebtest::tellParent(line.empty() ? "no line:\n" + heard().dump() : "line");
  return 0;
}

TEST(LogMarkersCloudTest, BackupRefused) {
  zebtest::ChildProcess child =
      zebtest::ChildProcess::start("backupIntoAnOpenRoot", {}, zebtest::exeCopyNamed("cirrel"));
  EXPECT_EQ(child.readLine(), "refused");
  EXPECT_EQ(child.readLine(), "refused");
  EXPECT_EQ(child.readLine(), "line");
  EXPECT_EQ(child.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Markers, LogMarkersTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
