// The SDK contender: a host built from include/ alone that links the shared
// library and reaches the store through the exported handler. Info logging
// is off and no performance callbacks are registered, as in a production
// host.
#pragma once

#include <zebsdk/zebsdk.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "workload.h"

namespace bench {

class SdkStore {
 public:
  SdkStore() = default;
  ~SdkStore() { close(); }
  SdkStore(const SdkStore&) = delete;
  SdkStore& operator=(const SdkStore&) = delete;

  // Creates the process's handler and opens the store; false when the store
  // did not open (the handler refuses reads then).
  bool open();
  // uninit, then the last reference goes.
  void close();
  bool isOpen() const { return handler_ != nullptr; }

  IConfigHandler* handler() const { return handler_; }
  const char* folder() const;

  // Writes every pair of the workload, kLoadStep per multiWrite (one
  // transaction each); a step the map cannot take is
  // tried again after opening the store anew, which raises its upper size
  // from the data file's size as a host's next start would.
  bool load(const Workload& data);
  // Records a backup taken now, so that no close finds one due.
  bool noteBackupTaken();

  // How often the load opened the store anew to grow it.
  int loadReopens() const { return loadReopens_; }

  // Error lines the SDK logged so far (a healthy run logs none after open).
  static uint64_t errorLines();
  static std::string lastErrorLine();
  // From now on remember the first error line (the cases' first failure).
  static void trackFirstErrorLine();
  static std::string firstTrackedErrorLine();

 private:
  IConfigHandler* handler_ = nullptr;
  int loadReopens_ = 0;
};

}  // namespace bench
