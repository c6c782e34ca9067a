/*
 * Builds the surroundings the recovery tests run in and the means to damage and inspect them. A
 * Rig ties a host environment to a manager that owns a PoisonDb, which passes calls on to a real
 * KMdDb and can refuse writes or backups. The database helpers work on folders through a KMdDb of
 * their own, so they bypass those refusals. Scenarios in another process go through runAs, which
 * collects the child's lines and exit code; in the child, childFail counts failures and
 * childStatus turns the count into that code.
 */
#include "recovery/recovery_rig.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "storage/kmd_db.h"
#include "support/child.h"
#include "util/zebutil.h"

namespace recoverytest {

using zebsdk::KMdDb;

// The refusal follows the data: opening a folder that holds the poison key turns it on, and
// opening one without it turns it off. It covers setValue, remove, multiWrite and setValueNow; the
// other calls go straight to the wrapped database.
class PoisonDb final : public zebsdk::KDataBase {
 public:
  bool openDb(const char* path) override { return db_.openDb(path); }
  bool reopenDb() override { return db_.reopenDb(); }
  void closeDb() override { db_.closeDb(); }
  bool getValue(const char* s, const char* k, ConfigBuffer* b) override { return db_.getValue(s, k, b); }
  bool setValue(const char* s, const char* k, const char* v, bool immediate) override {
    return !poisoned() && db_.setValue(s, k, v, immediate);
  }
  bool remove(const char* s, const char* k, bool immediate) override {
    return !poisoned() && db_.remove(s, k, immediate);
  }
  void flushAll() override { db_.flushAll(); }
  void flush(const char* s) override { db_.flush(s); }
  const char* dbName() override { return db_.dbName(); }
  bool isValid() override { return db_.isValid(); }
  bool isWriteOk() override { return db_.isWriteOk(); }
  void setWriteOk(bool ok) override { db_.setWriteOk(ok); }
  // The flag is tested first, so a forced failure never reaches the wrapped database and leaves
  // the target as it was.
  bool backupDb(const char* target) override { return !backupFails_ && db_.backupDb(target); }
  bool restoreDb(const char* source) override { return db_.restoreDb(source); }
  bool cleanupDb() override { return db_.cleanupDb(); }
  int32_t errorCode() override { return db_.errorCode(); }
  bool dropSubDb(const char* s) override { return db_.dropSubDb(s); }
  bool multiWrite(const char* s, IConfigs* p, bool a) override {
    return !poisoned() && db_.multiWrite(s, p, a);
  }
  bool multiRemove(const char* s, IStringList* k, bool a) override { return db_.multiRemove(s, k, a); }
  bool multiRead(const char* s, IStringList* k, IConfigs* o, bool a) override {
    return db_.multiRead(s, k, o, a);
  }
  bool overwrite(const char* s, OverwriteRequest* r, bool a) override { return db_.overwrite(s, r, a); }
  bool subDbNames(IStringList* o) override { return db_.subDbNames(o); }
  bool subDbKVs(const char* s, IConfigs* o) override { return db_.subDbKVs(s, o); }
  bool subDbKeys(const char* s, IStringList* o) override { return db_.subDbKeys(s, o); }
  IWriteTxn* createWriteTxn() override { return db_.createWriteTxn(); }
  bool clearByWriteTxn(IWriteTxn* t, bool d) override { return db_.clearByWriteTxn(t, d); }
  bool setValueByWriteTxn(IWriteTxn* t, const char* k, const char* v) override {
    return db_.setValueByWriteTxn(t, k, v);
  }
  void releaseWriteTxn(IWriteTxn* t) override { db_.releaseWriteTxn(t); }
  zebsdk::WriteResult setValueNow(const char* s, const char* k, const char* v) override {
    return poisoned() ? zebsdk::WriteResult::failed() : db_.setValueNow(s, k, v);
  }

  void setBackupFails(bool fails) { backupFails_ = fails; }

 private:
  // Looked up again for each guarded write, in whichever database is open at that moment. Only the
  // presence of the key counts; its value is ignored.
  bool poisoned() {
    zebtest::Buffer b;
    return db_.getValue(kPoisonTable, kPoisonKey, b.get());
  }

  KMdDb db_;
  bool backupFails_ = false;
};

// The header only declares PoisonDb, so tests cannot call its member and need this function.
void setBackupFails(PoisonDb* db, bool fails) {
  db->setBackupFails(fails);
}

Rig::Rig() {
  zebtest::SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  host_ = std::make_unique<zebtest::HostEnvironment>();
  manager_ = std::make_unique<zebsdk::ZEBDbManager>();
  auto db = std::make_unique<PoisonDb>();
  // A borrowed pointer, taken before the move hands ownership to the manager. It is valid only as
  // long as the manager keeps this database.
  poison_ = db.get();
  manager_->setDatabaseForTest(std::move(db));
  host_->setManager(manager_.get());
}

Rig::~Rig() {
  // Detached first so that the host does not point to a destroyed manager. The manager then goes
  // before the host, whose services it may still use while closing.
  host_->setManager(nullptr);
  manager_.reset();
  host_.reset();
}

zebsdk::KDataBase* Rig::db() {
  return manager_->database();
}

std::string Rig::report(const char* key) const {
  return host_->report()->dbValue(key);
}

Layout Layout::get() {
  using zebsdk::ZEBEnv;
  Layout l;
  // Comes first because priorityBak is derived from it, just as suitePrev is derived from
  // suiteRoot below.
  l.priority = ZEBEnv::getPriorityDbPath();
  static_cast<void>(zebutil::ensureDir(l.priority.c_str()));
  l.priorityBak = ZEBEnv::getBackupDir(l.priority.c_str(), false);
  l.suiteRoot = ZEBEnv::getBackupRootDir(false);
  l.suiteBak = ZEBEnv::getBackupDbPath();
  l.suitePrev = ZEBEnv::getBackupDir(l.suiteRoot.c_str(), true);
  l.tempRoot = ZEBEnv::getBackupRootDir(true);
  l.tempBak = ZEBEnv::getTempBackupDbPath();
  return l;
}

std::string dataFile(const std::string& folder) {
  return folder + "/mdbx.dat";
}

const std::string kGarbage(64 * 1024, 'x');

void openDamagedPriority(Rig& rig, const Layout& l) {
  writeBytes(dataFile(l.priority), kGarbage);
  // The result is dropped because the open is meant to fail.
  rig.db()->openDb(l.priority.c_str());
}

bool makeDb(const std::string& folder, const std::map<std::string, std::string>& values, bool freshStamp) {
  static_cast<void>(zebutil::ensureDir(folder.c_str()));
  // A plain KMdDb and not a PoisonDb, so a backup holding the poison key can be written here.
  KMdDb db;
  if (!db.openDb(folder.c_str())) return false;
  bool ok = true;
  if (freshStamp) {
    const std::string now = std::to_string(zebutil::getCurrentTimeMs());
    ok = db.setValue("maintable", kStampKey, now.c_str(), true);
  }
  // Calling setValue before testing ok means the remaining pairs are still written after a
  // failure, which the result then reports. The map sorts its keys, so the greatest one is written
  // last.
  for (const auto& [key, value] : values) ok = db.setValue("t", key.c_str(), value.c_str(), true) && ok;
  db.closeDb();
  return ok;
}

// Random bytes over the meta page of the newest commit: the engine opens
// the commit before it without a word.
void randomizeNewestMeta(const std::string& file) {
  // The transaction number is read at byte 28 of each page, so at offsets 28, 4124 and 8220 for
  // the three pages. The file must exist and hold at least those three pages, 12288 bytes.
  constexpr size_t kPage = 4096, kTxnidAt = 20 + 8;
  std::string bytes = readFile(file);
  size_t newest = 0;
  uint64_t best = 0;
  for (size_t i = 0; i < 3; ++i) {
    uint64_t txnid = 0;
    std::memcpy(&txnid, bytes.data() + i * kPage + kTxnidAt, sizeof txnid);
    // The highest number marks the newest page; on a tie the earlier page stays chosen.
    if (txnid > best) best = txnid, newest = i;
  }
  // Seeded with the transaction number, so the same number gives the same bytes and a failing run
  // can be repeated.
  std::mt19937 random(static_cast<unsigned>(best));
  for (size_t i = 0; i < kPage; ++i) bytes[newest * kPage + i] = static_cast<char>(random());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readOpen(zebsdk::KDataBase* db, const std::string& key) {
  zebtest::Buffer b;
  if (!db->getValue("t", key.c_str(), b.get())) return "<none>";
  return b.str();
}

std::string readDb(const std::string& folder, const std::string& key) {
  // Checked first because opening a folder without a data file can create one, as makeDb relies
  // on, and a mere read must not do that.
  if (!zebutil::isFileExist(dataFile(folder).c_str())) return "<none>";
  KMdDb db;
  if (!db.openDb(folder.c_str())) return "<none>";
  std::string value = readOpen(&db, key);
  db.closeDb();
  return value;
}

// lstat looks at a link itself, not its target. The mask keeps the permission bits and drops the
// file type; -1 means the path could not be examined.
int modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string logDump() {
  return zebtest::LogRecorder::instance().dump();
}

ChildResult runAs(const std::string& exeName, const std::string& routine,
                  const std::vector<std::string>& args) {
  auto child = zebtest::ChildProcess::start(routine, args, zebtest::exeCopyNamed(exeName));
  ChildResult result{0, ""};
  // Reads until an empty line, so a child must not print one before its last output. The 60
  // seconds apply to each line, not to the whole run.
  for (;;) {
    std::string line = child.readLine(std::chrono::seconds(60));
    if (line.empty()) break;
    result.output += line + "\n";
  }
  result.code = child.wait();
  return result;
}

// One counter per process, returned by reference so that childFail can raise it.
int& childFailures() {
  static int failures = 0;
  return failures;
}

int childStatus() {
  if (childFailures() == 0) return 0;
  std::string dump = logDump();
  // Cuts the dump at line breaks and skips empty lines: "a\n\nb" is sent as "log: a" and "log: b".
  // A last line without a break ends at the dump's size.
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    if (end > start) zebtest::tellParent("log: " + dump.substr(start, end - start));
    start = end + 1;
  }
  return 1;
}

// Counts and prints but does not stop the routine, so later checks still run. The routine must
// return childStatus() for the failure to reach the exit code.
void childFail(const char* file, int line, const std::string& what) {
  ++childFailures();
  zebtest::tellParent(std::string("FAILED ") + file + ":" + std::to_string(line) + ": " + what);
}

}  // namespace recoverytest
