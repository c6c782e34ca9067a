// Shared pieces of the recovery tests: a host environment with a real
// manager over a real database (wrapped so that tests can make its test
// write or its backup copy fail), the database layout of this process, file
// helpers, and a runner for scenarios that need a suite process kind.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "manager/zeb_db_manager.h"
#include "storage/kdatabase.h"

#include "support/file_bytes.h"
#include "support/internal_support.h"

namespace recoverytest {

// The sub-database and key whose presence makes every write of PoisonDb
// fail: a backup holding it stands for a copy that opens but cannot be
// written (the engine refusing, a read-only file, a full disk).
constexpr const char* kPoisonTable = "t";
constexpr const char* kPoisonKey = "poison";
constexpr const char* kStampKey = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

// A KMdDb that refuses writes while it holds the poison key, and whose
// backup copy fails on demand.
class PoisonDb;

// Settings, logging (info lines on), a report holder and a manager owning a
// PoisonDb, all reached through the current*() accessors.
class Rig {
 public:
  Rig();
  ~Rig();
  zebsdk::ZEBDbManager* manager() { return manager_.get(); }
  zebsdk::KDataBase* db();
  PoisonDb* poison() { return poison_; }
  zebtest::HostEnvironment& host() { return *host_; }
  std::string report(const char* key) const;

 private:
  std::unique_ptr<zebtest::HostEnvironment> host_;
  std::unique_ptr<zebsdk::ZEBDbManager> manager_;
  PoisonDb* poison_ = nullptr;
};

void setBackupFails(PoisonDb* db, bool fails);

// The layout of this process (folders are created as the layout does).
struct Layout {
  std::string priority, priorityBak, suiteRoot, suiteBak, suitePrev, tempRoot, tempBak;
  static Layout get();
};
std::string dataFile(const std::string& folder);

// Bytes no engine file starts with: a damaged data file.
extern const std::string kGarbage;
// The priority folder's data file replaced by kGarbage, and rig's database
// opened on it (the open fails; the manager saw it as a host would).
void openDamagedPriority(Rig& rig, const Layout& l);

// Writes a database at folder holding t/key=value for each pair and, when
// freshStamp, a test-write stamp of now (as a copy taken a moment ago has).
bool makeDb(const std::string& folder, const std::map<std::string, std::string>& values,
            bool freshStamp = false);
// t/key in the database at folder (opened and closed for it); "<none>" when
// the key or the database is missing.
std::string readDb(const std::string& folder, const std::string& key);
// t/key in an opened database.
// Random bytes over the meta page of the newest commit of a data file: the
// engine then opens the commit before it without a word.
void randomizeNewestMeta(const std::string& file);
std::string readOpen(zebsdk::KDataBase* db, const std::string& key);

// The file's bytes, or "<missing>".
inline std::string readFile(const std::string& path) {
  return zebtest::readBytes(path, "<missing>");
}
using zebtest::exists;
using zebtest::writeBytes;
int modeOf(const std::string& path);

// Log lines so far, one per line, for failure messages.
std::string logDump();

// Runs a registered child routine under the given executable name and gives
// its exit code and everything it printed.
struct ChildResult {
  int code;
  std::string output;
};
ChildResult runAs(const std::string& exeName, const std::string& routine,
                  const std::vector<std::string>& args = {});

// Inside a child: a failed check is printed and counted; the routine
// returns childStatus() (which prints the log lines after a failure).
int& childFailures();
int childStatus();
void childFail(const char* file, int line, const std::string& what);

}  // namespace recoverytest

#define CHILD_CHECK(cond)                                              \
  do {                                                                 \
    if (!(cond)) ::recoverytest::childFail(__FILE__, __LINE__, #cond); \
  } while (0)
#define CHILD_EQ(a, b)                                                                                    \
  do {                                                                                                    \
    const auto& va_ = (a);                                                                                \
    const auto& vb_ = (b);                                                                                \
    if (!(va_ == vb_))                                                                                    \
      ::recoverytest::childFail(__FILE__, __LINE__,                                                       \
                                std::string(#a " == " #b ": ") + ::testing::PrintToString(va_) + " vs " + \
                                    ::testing::PrintToString(vb_));                                       \
  } while (0)
