// ZEBEnv: the handler's environment. It owns the ZEBArgsValue holding the
// host callbacks; its static operations serve settings, logging, database
// locations and process identification to every subsystem, reaching the
// callbacks through currentEnv().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <zebsdk/host_callbacks.h>

#include "report/zeb_args_value.h"
#include "util/port.h"

namespace zebsdk {

// Path types stored in the setting "db_path_type".
enum DbPathType : int32_t { PriorityDb = 0, BackupDb = 1, TempBackupDb = 2 };

class ZEBEnv {
 public:
  ZEBEnv() = default;
  ~ZEBEnv() = default;
  ZEBEnv(const ZEBEnv&) = delete;
  ZEBEnv& operator=(const ZEBEnv&) = delete;

  // --- Host callbacks -------------------------------------------------------
  // Takes the four callbacks out of args (null installs nothing); the first
  // value for each key stays; the log slot takes the log callback when empty.
  void installCallbacks(IHostArgs* args);
  // The callback map; null before the first installCallbacks with args.
  ZEBArgsValue* argsValue() const { return args_.get(); }
  // The Pointer stored under key in the global handler's environment, or
  // null. Takes the map's shared lock only for the lookup.
  static void* lookupCallback(const char* key);

  // --- Settings ---------------------------------------------------------------
  // The host's answer for key (Empty without a settings-read callback); a
  // String in it is owned by the caller.
  static ConfigValue getSetting(const char* key, const ConfigValue& defaultValue);
  static void setSetting(const char* key, const ConfigValue& value);
  // "kmdbx_setup_mode", read once per process.
  static int32_t getSetupMode();
  static void setSetupMode(int32_t mode);
  // "db_backup_cycles", read once per process, clamped to 2..20 (else 20).
  static int32_t getBackupCycles();

  // --- Logging ------------------------------------------------------------------
  // Info lines are written only while "zebsdklog" (read once per process, at
  // the first logInfo) is above 0; error lines whenever a log callback is
  // installed. Messages longer than 2048 characters, empty ones and format
  // errors arrive as "Log formatting failure".
  static void logInfo(const char* tag, int32_t line, const char* format, ...) ZEB_PRINTF_FORMAT(3, 4);
  static void logError(const char* tag, int32_t line, const char* format, ...) ZEB_PRINTF_FORMAT(3, 4);
  // Fills the process-wide log slot only while it is empty.
  static void setLogFunc(ZebLogFunc func);
  static void clearLogFunc();
  // True when logInfo would write (reads the switch on first use).
  static bool isInfoLogOn();

  // --- Database locations -----------------------------------------------------------
  // Every path under an unknown base folder is "" and nothing is created.
  static const std::string& getDefaultDbDir();
  // Where the process marker lives: beside the database folders, in the
  // user's own configuration tree (the default database folder).
  static std::string getProcessMarkerDir();
  // Cached process-wide text, computed again while empty.
  static std::string getPriorityDbPath();
  static std::string getBackupRootDir(bool temporary);
  static std::string getBackupDir(const char* parent, bool previous);
  static std::string getBackupFilePath(const char* parent, bool previous);
  static std::string getBackupDbPath();
  static std::string getTempBackupDbPath();
  static std::string getPreviousBackupFilePath();
  static std::string getDbFilePath(const char* folder, bool mustExist);
  static bool isSamePath(const char* a, const char* b);
  // Exact comparisons with the folders above, after normalizing both paths.
  // The two backup tests are not pure questions: like getBackupDbPath and
  // getTempBackupDbPath, their first use (and any use while the folder is
  // unavailable) creates the backup root and its "bak" folder, private to
  // the user in the temporary tree.
  static bool isPriorityDbPath(const char* path);
  static bool isBackupDbPath(const char* path);
  static bool isTempBackupDbPath(const char* path);
  static std::string getUsedDbPath();
  static int32_t setUsedDbPathType(const char* path);

  // --- Process identification -------------------------------------------------------
  static bool isOfficeProcess();
  static bool isAppProcess();
  static bool isCloudProcess();
  static bool isSuiteProcess();
  // "office", "app", "cloud", or "none" for a program outside the suite.
  static const char* processKindName();

 private:
  std::unique_ptr<ZEBArgsValue> args_;
};

}  // namespace zebsdk
