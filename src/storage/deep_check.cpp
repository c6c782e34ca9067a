#include "storage/deep_check.h"
#include "storage/engine_files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "util/folder_lock.h"
#include "util/helper_process.h"
#include "util/layout_rules.h"
#include "util/mutex.h"
#include "util/safe_file.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

constexpr const char* kLockSuffix = layout::kCheckLockSuffix;
// Checks of a file of up to 16 MiB take some 15 ms: processes started
// together wait for the first one's verdict rather than check beside it.
constexpr int64_t kLockWaitMs = 2000;
// A holder that let one wait run out (stopped, say) is not waited for again
// by this process for a while: a start takes the lock up to four times (its
// open, its check, its test write, its backup at exit), and waits once in
// all.
constexpr std::chrono::milliseconds kStuckHolderFor{30000};

#if defined(_WIN32)
constexpr const char* kHelperName = "zebsdk-check.exe";
#else
constexpr const char* kHelperName = "zebsdk-check";
#endif

// Set by a test program (during its static initialisation, hence made on
// first use); read by every check.
struct HelperPlace {
  zebutil::Mutex mutex;
  std::string path ZEB_GUARDED_BY(mutex);
};

// Never destroyed: a host's static store takes its last backup, and so its
// check, after the library's own statics are gone.
HelperPlace& helperPlace() {
  static HelperPlace* const place = new HelperPlace();
  return *place;
}

// The folders whose check lock let a wait of this process run out, and when.
struct StuckHolders {
  zebutil::Mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> since ZEB_GUARDED_BY(mutex);
};

StuckHolders& stuckHolders() {
  static StuckHolders* const stuck = new StuckHolders();
  return *stuck;
}

// Takes folder's check lock, waiting kLockWaitMs unless a wait for it ran
// out lately.
void takeCheckLock(const std::string& folder, zebutil::FolderLock* lock) {
  StuckHolders& stuck = stuckHolders();
  const auto now = std::chrono::steady_clock::now();
  int64_t waitMs = kLockWaitMs;
  {
    zebutil::MutexLock hold(stuck.mutex);
    const auto it = stuck.since.find(folder);
    if (it != stuck.since.end() && now - it->second < kStuckHolderFor) waitMs = 0;
  }
  const zebutil::FolderLock::Result got = lock->lock(zebutil::FolderLock::Mode::Exclusive, waitMs);
  zebutil::MutexLock hold(stuck.mutex);
  if (got == zebutil::FolderLock::Result::TimedOut) {
    if (waitMs > 0) stuck.since[folder] = now;
  } else {
    stuck.since.erase(folder);
  }
}

std::string dataFileOf(const std::string& folder) {
  return folder + zebutil::pathSeparator() + kEngineDataFile;
}

struct Record {
  std::string stamp;
  uint64_t txnid = 0;
};

bool readRecord(const std::string& folder, Record* out) {
  std::ifstream in(checkRecordPath(folder), std::ios::binary);
  std::string stamp, txnid;
  if (!std::getline(in, stamp) || !std::getline(in, txnid)) return false;
  out->stamp = stamp;
  out->txnid = std::strtoull(txnid.c_str(), nullptr, 10);
  return !stamp.empty();
}

bool matches(const Record& r, const std::string& stamp, uint64_t txnid) {
  return !stamp.empty() && r.stamp == stamp && (txnid == 0 || r.txnid == txnid);
}

void writeRecord(const std::string& folder, const std::string& stamp, uint64_t txnid) {
  static_cast<void>(
      zebutil::writeFileSafely(checkRecordPath(folder).c_str(), stamp + '\n' + std::to_string(txnid) + '\n'));
}

// A record carried across this process's own step is written over the old
// one in place, unflushed: a new file renamed over it would make the next
// flush of anything on the file system (the engine's commit or close) wait
// for the record's new blocks and names. Its loss in a crash only costs the
// next start a check. A reader that races the write reads old and new bytes
// mixed, which match no state but the new one whole (the stamp is compared
// whole, and the id with it); bytes of a longer old record past the new
// one's two lines are never read.
void carryRecord(const std::string& folder, const std::string& stamp, uint64_t txnid) {
  zebutil::SafeFile file = zebutil::SafeFile::openOwn(checkRecordPath(folder).c_str());
  if (!file.valid()) return;
  const std::string text = stamp + '\n' + std::to_string(txnid) + '\n';
  static_cast<void>(file.write(text.data(), text.size()));
  static_cast<void>(file.close());
}

}  // namespace

std::string checkHelperPath() {
  {
    HelperPlace& place = helperPlace();
    zebutil::MutexLock hold(place.mutex);
    if (!place.path.empty()) return place.path;
  }
  const std::string folder = zebutil::ownModuleFolder();
  if (folder.empty()) return std::string();
  const std::string sep(1, zebutil::pathSeparator());
  return folder + sep + "zebsdk" + sep + kHelperName;
}

bool checkHelperAvailable() {
  const std::string helper = checkHelperPath();
  return !helper.empty() && zebutil::isFileExist(helper.c_str());
}

void setCheckHelperPath(const std::string& path) {
  HelperPlace& place = helperPlace();
  zebutil::MutexLock hold(place.mutex);
  place.path = path;
}

std::string checkRecordPath(const std::string& folder) {
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.empty()) return std::string();
  return base + layout::kCheckRecordSuffix;
}

int64_t deepCheckBoundMs(uint64_t bytes) {
  // Measured at about 10 ms per MiB on a loaded machine: the bound leaves
  // room for a hundred times that, and never less than 20 s.
  return 20000 + static_cast<int64_t>(bytes >> 20) * 1000;
}

DeepCheck runDeepCheck(const std::string& folder, int64_t boundMs) {
  DeepCheck check;
  const std::string helper = checkHelperPath();
  if (helper.empty() || !zebutil::isFileExist(helper.c_str())) {
    check.reason =
        "the checking helper " + (helper.empty() ? std::string(kHelperName) : helper) + " is missing";
    return check;
  }
  const uint64_t bytes = zebutil::getFileSize(dataFileOf(folder).c_str());
  const zebutil::HelperRun run =
      zebutil::runHelper(helper, folder, boundMs >= 0 ? boundMs : deepCheckBoundMs(bytes));
  if (!run.started) {
    check.reason = run.error;
    return check;
  }
  const std::string line = run.verdict.substr(0, run.verdict.find('\n'));
  if (run.timedOut) {
    check.result = DeepCheck::Result::Damaged;
    check.reason = "the check did not end within its bound";
  } else if (line.rfind("whole", 0) == 0) {
    check.result = DeepCheck::Result::Whole;
  } else if (line.rfind("damaged ", 0) == 0) {
    check.result = DeepCheck::Result::Damaged;
    check.reason = line.substr(8);
  } else if (line.rfind("unavailable ", 0) == 0) {
    // The helper could not read the file at all (on Windows: a process holds
    // it open sharing nothing, as the engine does in its exclusive mode under
    // Wine): no verdict on the file itself.
    check.reason = line.substr(12);
  } else {
    // No verdict: the helper crashed on the file, or was killed.
    check.result = DeepCheck::Result::Damaged;
    check.reason = "the check ended without a verdict";
  }
  return check;
}

DeepCheck deepCheckOnce(const std::string& folder, uint64_t txnid) {
  const std::string data = dataFileOf(folder);
  Record record;
  if (readRecord(folder, &record) && matches(record, zebutil::fileStamp(data.c_str()), txnid)) {
    DeepCheck check;
    check.result = DeepCheck::Result::Whole;
    check.recorded = true;
    return check;
  }
  // One process checks; the others started beside it wait and use its record.
  // A holder that does not let go (stopped, or checking a huge file) is
  // waited for only briefly: then this process checks on its own.
  zebutil::FolderLock lock(folder.c_str(), kLockSuffix);
  takeCheckLock(folder, &lock);
  const std::string before = zebutil::fileStamp(data.c_str());
  if (readRecord(folder, &record) && matches(record, before, txnid)) {
    DeepCheck check;
    check.result = DeepCheck::Result::Whole;
    check.recorded = true;
    return check;
  }
  DeepCheck check = runDeepCheck(folder);
  if (check.whole() && lock.held() && !before.empty() && zebutil::fileStamp(data.c_str()) == before)
    writeRecord(folder, before, txnid);
  return check;
}

VerdictCarry::VerdictCarry(const std::string& folder) : folder_(folder), lock_(folder.c_str(), kLockSuffix) {
  takeCheckLock(folder_, &lock_);
  if (!lock_.held()) return;
  Record record;
  serves_ =
      readRecord(folder_, &record) && matches(record, zebutil::fileStamp(dataFileOf(folder_).c_str()), 0);
  txnid_ = record.txnid;
  stamp_ = record.stamp;
}

void VerdictCarry::follow(uint64_t txnid, uint64_t commits) {
  if (!serves_ || txnid == 0 || txnid != txnid_ + commits) return;
  const std::string now = zebutil::fileStamp(dataFileOf(folder_).c_str());
  // A step that left the file as it was (a test write spared by a fresh
  // stamp) has nothing to record.
  if (now.empty() || (now == stamp_ && txnid == txnid_)) return;
  carryRecord(folder_, now, txnid);
}

}  // namespace zebsdk
