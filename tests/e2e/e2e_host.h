// End-to-end hosts of the shared library: the on-disk layout a host can
// see, an in-process host session, and a scripted host that runs as a child
// process under a chosen program name (suite programs recover and back up,
// other programs do not).
#pragma once

#include <zebsdk/zebsdk.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/file_bytes.h"
#include "support/host_fakes.h"
#include "support/isolation.h"

namespace zebtest {
namespace e2e {

// --- Layout under the private profile ----------------------------------------
std::string priorityDir();
std::string suiteBackupRoot();
std::string suiteBakDir();
std::string suitePrevDir();
std::string tempBakDir();
std::string dataFile(const std::string& folder);
// Where recovery keeps a failing data file of folder.
std::string keptAside(const std::string& folder);

bool isRegularFile(const std::string& path);

// The test-write time stamp.
constexpr const char* kStampSubDb = "maintable";
constexpr const char* kStampKey = "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp";

// --- In-process host -----------------------------------------------------------
// Turns on the SDK's progress log in the settings store (read once per process).
void enableProgressLog();
// createZEBHandlerCallback + init with every callback; the progress log on.
IConfigHandler* openHandler();
// Every line's message whose tag equals tag.
std::vector<std::string> messages(const std::string& tag);

// --- Scripted child host ---------------------------------------------------------
// Runs this test binary under program (a suite or other program name) as a
// host: it takes settings "key=int" from its arguments, creates and inits the
// handler with every callback, says "ready", then answers one command a line.
class Host {
 public:
  static Host start(const std::string& program, const std::vector<std::string>& settings = {});
  Host(Host&&) = default;
  Host& operator=(Host&&) = default;

  std::string ask(const std::string& command);
  bool set(const std::string& sub, const std::string& key, const std::string& value);
  // Buffered until the next flush.
  bool queue(const std::string& sub, const std::string& key, const std::string& value);
  std::optional<std::string> get(const std::string& sub, const std::string& key);
  std::string dbName();
  void backupNow();
  // A setting as the child's store holds it (decimal), nullopt when absent.
  std::optional<std::string> setting(const std::string& key);
  std::vector<LogLine> logs();
  bool logged(const std::string& tag, const std::string& text);
  std::string logDump();
  // Begins a write transaction on sub and keeps it until releaseTxn.
  bool holdTxn(const std::string& sub, const std::string& key, const std::string& value);
  void releaseTxn();
  // uninit, release, exit; returns the exit code.
  int quit();
  // Sends quit without waiting for the answer; finishQuit waits.
  void beginQuit();
  int finishQuit();
  // SIGKILL; returns once the child is reaped.
  void kill();

 private:
  explicit Host(ChildProcess child) : child_(std::move(child)) {}
  ChildProcess child_;
};

// A suite program writes pairs into sub, takes a backup through backupNow,
// then writes extra (not in the backup) and quits.
void seedWithBackup(const std::vector<std::pair<std::string, std::string>>& pairs,
                    const std::pair<std::string, std::string>& extra, const std::string& sub);

}  // namespace e2e
}  // namespace zebtest
