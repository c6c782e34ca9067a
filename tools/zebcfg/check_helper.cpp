/*
 * Has a separate helper program check or salvage a store, so that a crash on damaged data ends the
 * helper and not this process. The first line of the helper's output is the verdict; after a
 * salvage, further lines describe tables or are kept as notes. A salvaged store counts as written
 * only after a second helper run has checked it and found it whole. Failures are returned as a
 * reason in the result.
 */
#include "check_helper.h"

#include <cstdio>
#include <cstdlib>

#include "file_calls.h"
#include "storage/engine_files.h"
#include "util/helper_process.h"

namespace zebcfg {
namespace {

#if defined(_WIN32)
constexpr const char* kHelperName = "zebsdk-check.exe";
constexpr char kSeparator = '\\';
#else
constexpr const char* kHelperName = "zebsdk-check";
constexpr char kSeparator = '/';
#endif

// The library's bound: room for a hundred times a loaded machine's check
// time, and never less than 20 s.
int64_t boundMs(uint64_t bytes) {
  // One second is added per full MiB: 5.5 MiB gives 20000 + 5 * 1000 = 25000 ms, and anything
  // below 1 MiB stays at 20000.
  return 20000 + static_cast<int64_t>(bytes >> 20) * 1000;
}

uint64_t dataBytes(const std::string& folder) {
  // An empty folder name stands for "no backup" in a salvage and adds nothing to the time bound.
  return folder.empty() ? 0 : fileBytes(folder + kSeparator + zebsdk::kEngineDataFile);
}

std::string fromHex(const std::string& hex) {
  // "-" stands for an empty name, since sscanf splits at blanks and could not see an empty field.
  // Otherwise each two digits make one byte: "7461" becomes "ta".
  if (hex == "-") return std::string();
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// "pairs <hex> <damaged> <backup> whole|partial"
bool parseTableLine(const std::string& line, SalvagedTable* t) {
  char hex[8192] = {0}, state[16] = {0};
  unsigned long long damaged = 0, backup = 0;
  // A line that might not fit in hex is refused whole, so a name is not silently cut. The widths
  // 8191 and 15 leave room for the terminating zero. The table is filled in only after all four
  // fields have been read.
  if (line.size() >= sizeof hex ||
      std::sscanf(line.c_str(), "pairs %8191s %llu %llu %15s", hex, &damaged, &backup, state) != 4)
    return false;
  t->name = fromHex(hex);
  t->fromDamaged = damaged;
  t->fromBackup = backup;
  t->readWhole = std::string(state) == "whole";
  return true;
}

void readSalvageLines(const std::string& rest, HelperSalvage* s) {
  for (size_t at = 0; at < rest.size();) {
    const size_t end = rest.find('\n', at);
    // With no newline left, end is npos and substr takes the rest, so an unterminated last line is
    // still read.
    const std::string line = rest.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? rest.size() : end + 1;
    if (line.empty()) continue;
    SalvagedTable t;
    if (parseTableLine(line, &t)) {
      s->tables.push_back(t);
    } else {
      // A line that does not parse as a table is kept as text for the caller.
      s->notes.push_back(line);
    }
  }
}

}  // namespace

std::string checkHelperPath() {
  const std::string folder = sdkLibraryFolder();
  // The callers take an empty path as a missing helper and then name just the program in their
  // reason.
  if (folder.empty()) return std::string();
  return folder + kSeparator + "zebsdk" + kSeparator + kHelperName;
}

HelperVerdict checkWithHelper(const std::string& folder) {
  HelperVerdict v;
  const std::string helper = checkHelperPath();
  if (helper.empty() || !isRegularFile(helper)) {
    v.reason = "the checking helper " + (helper.empty() ? std::string(kHelperName) : helper) + " is missing";
    return v;
  }
  const zebutil::HelperRun run = zebutil::runHelper(helper, folder, boundMs(dataBytes(folder)));
  if (!run.started) {
    v.reason = "the checking helper " + helper + " could not be started: " + run.error;
    return v;
  }
  const std::string line = run.verdict.substr(0, run.verdict.find('\n'));
  // Set only once the helper has started, so a missing or unstartable helper is not reported as
  // damage. From here on, everything except a "whole" line leaves this result standing, a timeout
  // or a crash included.
  v.result = HelperVerdict::Result::Damaged;
  // Tested before the text, so that output from a run that was stopped is not taken for a verdict.
  if (run.timedOut) {
    v.reason = "the check did not end within its bound";
  } else if (line.rfind("whole", 0) == 0) {
    v.result = HelperVerdict::Result::Whole;
  } else if (line.rfind("damaged ", 0) == 0) {
    // 8 is the length of "damaged " with its blank; the rest is the helper's reason.
    v.reason = line.substr(8);
  } else {
    v.reason = "the check ended without a verdict (the checking process crashed on it)";
  }
  return v;
}

HelperSalvage salvageWithHelper(const std::string& damagedFolder, const std::string& backupFolder,
                                const std::string& outFolder, const std::string& workFolder) {
  HelperSalvage s;
  const std::string helper = checkHelperPath();
  if (helper.empty() || !isRegularFile(helper)) {
    // Tells the caller that the helper is absent, as opposed to a salvage that ran and failed.
    s.missing = true;
    s.reason = "the checking helper " + (helper.empty() ? std::string(kHelperName) : helper) + " is missing";
    return s;
  }
  // Copies, two walks and a write: a few checks' time, as the library allows.
  const zebutil::HelperRun run = zebutil::runHelper(
      helper, {"--salvage", damagedFolder, backupFolder.empty() ? "-" : backupFolder, outFolder, workFolder},
      3 * boundMs(dataBytes(damagedFolder) + dataBytes(backupFolder)));
  if (!run.started) {
    s.reason = "the checking helper " + helper + " could not be started: " + run.error;
    return s;
  }
  const size_t end = run.verdict.find('\n');
  const std::string line = run.verdict.substr(0, end);
  unsigned long long damaged = 0, backup = 0;
  char state[16] = {0};
  unsigned meta = 0;
  if (run.timedOut) {
    s.reason = "the salvage did not end within its bound";
    return s;
  }
  if (line.rfind("failed ", 0) == 0) {
    s.reason = line.substr(7);
    return s;
  }
  // All four fields must be there: "salvaged 120 30 complete 1" sets 120 from the damaged store,
  // 30 from the backup, complete, and meta page 1. A line cut short counts as a crash.
  if (std::sscanf(line.c_str(), "salvaged %llu %llu %15s %u", &damaged, &backup, state, &meta) != 4) {
    s.reason = "the salvage ended without a verdict (the salvaging process crashed)";
    return s;
  }
  s.fromDamaged = damaged;
  s.fromBackup = backup;
  s.complete = std::string(state) == "complete";
  s.metaPage = meta;
  if (end != std::string::npos) readSalvageLines(run.verdict.substr(end + 1), &s);
  // The salvage's own report does not decide success: the new store is checked in a fresh helper
  // process. If that fails, written is not set, but the counts, tables and notes read above remain
  // in the result.
  const HelperVerdict check = checkWithHelper(outFolder);
  if (check.whole()) {
    s.written = true;
  } else {
    s.reason = "the new store fails its check: " + check.reason;
  }
  return s;
}

}  // namespace zebcfg
