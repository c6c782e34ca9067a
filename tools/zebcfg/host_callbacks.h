// The four host callbacks zebcfg hands to the SDK, and the argument object
// that carries them to init. The callbacks are plain functions, so they reach
// one process-wide HostServices; any SDK thread may call them.
//
// - settings read/write: the SettingsStore (persistent, with overrides);
// - log: every line is kept (so a refused command can name its reason) and,
//   with --verbose, written to standard error;
// - report: with --reports, one JSON line per report on standard output.
#pragma once

#include <zebsdk/zebsdk.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "settings_store.h"

namespace zebcfg {

struct LogEntry {
  std::string tag;
  int32_t line;
  std::string message;
};

class HostServices {
 public:
  static HostServices& instance();

  // Called once before the SDK is initialized; settings outlives the SDK.
  void configure(SettingsStore* settings, bool verbose, bool printReports);

  // Log lines received so far; a mark taken before an operation selects the
  // lines that arrived during it.
  size_t logMark() const;
  std::vector<LogEntry> logSince(size_t mark) const;

  IHostArgs* hostArgs();

  static ConfigValue settingGet(const char* key, const ConfigValue& defaultValue);
  static void settingSet(const char* key, const ConfigValue& value);
  static void post(const char* event, IConfigs* report, uint32_t rate, uint32_t reserved1,
                   uint32_t reserved2);
  static void log(const char* tag, int32_t line, const char* message);

 private:
  friend class ReportHold;
  HostServices() = default;
  void holdReports(bool hold);
  void emitReport(const std::string& jsonLine);

  mutable std::mutex mutex_;
  SettingsStore* settings_ = nullptr;  // set once by configure, then read only
  bool verbose_ = false;
  bool printReports_ = false;
  bool reportsHeld_ = false;              // guarded by mutex_
  std::vector<std::string> heldReports_;  // guarded by mutex_
  std::vector<LogEntry> lines_;           // guarded by mutex_
  size_t droppedLines_ = 0;               // guarded by mutex_
  bool settingWriteWarned_ = false;       // guarded by mutex_
};

// While held, reports are queued instead of printed (a command is writing a
// document to standard output); the release prints the queue.
class ReportHold {
 public:
  ReportHold() { HostServices::instance().holdReports(true); }
  ~ReportHold() { HostServices::instance().holdReports(false); }
  ReportHold(const ReportHold&) = delete;
  ReportHold& operator=(const ReportHold&) = delete;
};

}  // namespace zebcfg
