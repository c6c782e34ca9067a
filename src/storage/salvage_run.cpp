/*
 * Runs the salvage in a helper process, reads the first line of its output as the verdict, and
 * checks the new store before reporting it written. Every other outcome leaves written false with
 * the cause in reason. The counts and details are filled in before that check, so they remain even
 * when it fails.
 */
#include "storage/salvage_run.h"
#include "storage/engine_files.h"

#include <cstdio>
#include <vector>

#include "storage/deep_check.h"
#include "util/helper_process.h"
#include "util/zebutil.h"

namespace zebsdk {

Salvage runSalvage(const std::string& damagedFolder, const std::string& backupFolder,
                   const std::string& outFolder, const std::string& workFolder) {
  Salvage s;
  const std::string helper = checkHelperPath();
  if (helper.empty() || !zebutil::isFileExist(helper.c_str())) {
    s.reason = "the checking helper is missing";
    return s;
  }
  const std::string sep(1, zebutil::pathSeparator());
  // The time bound grows with both input files together. A missing backup adds nothing and is
  // passed as "-", which keeps the later arguments in their positions.
  const uint64_t bytes =
      zebutil::getFileSize((damagedFolder + sep + kEngineDataFile).c_str()) +
      (backupFolder.empty() ? 0 : zebutil::getFileSize((backupFolder + sep + kEngineDataFile).c_str()));
  // Copies, two walks and a write: a few checks' time.
  const zebutil::HelperRun run = zebutil::runHelper(
      helper, {"--salvage", damagedFolder, backupFolder.empty() ? "-" : backupFolder, outFolder, workFolder},
      3 * deepCheckBoundMs(bytes));
  if (!run.started) {
    s.reason = run.error;
    return s;
  }
  // Without a newline, end is npos and the whole output becomes the verdict line.
  const size_t end = run.verdict.find('\n');
  const std::string line = run.verdict.substr(0, end);
  unsigned long long damaged = 0, backup = 0;
  char state[16] = {0};
  unsigned meta = 0;
  // Tested first, so a run that timed out is not accepted on whatever it had already printed.
  if (run.timedOut) {
    s.reason = "the salvage did not end within its bound";
  } else if (line.rfind("failed ", 0) == 0) {
    s.reason = line.substr(7);
  } else if (std::sscanf(line.c_str(), "salvaged %llu %llu %15s %u", &damaged, &backup, state, &meta) != 4) {
    s.reason = "the salvage ended without a verdict";
  } else {
    s.fromDamaged = damaged;
    s.fromBackup = backup;
    s.complete = std::string(state) == "complete";
    // The per-table counts ("pairs ..." lines) are for zebcfg's report;
    // the log keeps the lines about what could not be read.
    for (size_t at = end; at != std::string::npos && at + 1 < run.verdict.size();) {
      const size_t next = run.verdict.find('\n', at + 1);
      // The count next - at takes in the newline: with at 4 and next 9, characters 5 to 9 are
      // copied. An unterminated last line is taken to its end, and npos then stops the loop.
      const std::string detail = run.verdict.substr(at + 1, next == std::string::npos ? next : next - at);
      if (detail.rfind("pairs ", 0) != 0) s.details += detail;
      at = next;
    }
    const DeepCheck check = runDeepCheck(outFolder);
    if (check.whole()) {
      s.written = true;
    } else {
      s.reason = "the new store fails its check: " +
                 (check.reason.empty() ? std::string("no verdict") : check.reason);
    }
  }
  return s;
}

}  // namespace zebsdk
