// The host side of the fault-and-load suite: a session over the exported
// functions, the store's layout in the private profile, the oracle of
// acknowledged writes, child routines that check a store against it, the
// engine's own consistency check, and the figures every row leaves behind.
#pragma once

#include <zebsdk/zebsdk.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/file_bytes.h"
#include "support/host_fakes.h"

namespace faults {

// One host of the shared library: fake callbacks, info logging on.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  IConfigHandler* operator->() const { return handler_; }
  IConfigHandler* get() const { return handler_; }
  // True when init opened a usable store (it has a folder and takes a write).
  bool usable();
  // Ends the session (uninit and release) before destruction.
  void close();

 private:
  IConfigHandler* handler_ = nullptr;
  zebtest::HostArgs args_;
};

// Layout under the private profile.
std::string configHome();
std::string priorityDir();
std::string suiteBackupRoot();
std::string suiteBak();
std::string suitePrev();
std::string dataFile(const std::string& folder);

// sub-database + key -> value, as acknowledged.
struct Key {
  std::string sub, key;
  bool operator<(const Key& o) const { return sub != o.sub ? sub < o.sub : key < o.key; }
};
using Oracle = std::map<Key, std::string>;

// What a store held against an oracle.
struct Check {
  bool opened = false;
  std::string dbName;  // the folder in use
  uint64_t checked = 0;
  uint64_t lost = 0;
  std::vector<std::string> missing;  // "sub/key=value got ..." per lost key
  std::vector<std::string> log;      // "tag|message" lines of the checking process
  bool logged(const std::string& text) const;
  std::string logText() const;
};
// Opens the store in a child run as exeName and checks every key of oracle.
Check checkStore(const Oracle& oracle, const std::string& exeName = "tessaro");
// checkStore, with the row's figures counted and a lost key failing the row
// (the first one named).
Check checkKept(const Oracle& oracle, const std::string& exeName = "tessaro");
// Checks oracle against an open session in this process.
Check checkSession(IConfigHandler* h, const Oracle& oracle);

// Log texts that show a recovery step ran.
bool recoveryLogged(const Check& c);

// The engine's consistency check of a database folder: exit code 0 is clean.
int engineCheck(const std::string& folder);

// Figures of this row (the running test's name), accumulated and written to
// the figures folder when the row ends.
void addFigures(uint64_t acknowledged, uint64_t checked, uint64_t lost);
void writeFigures();

// Files.
using zebtest::exists;
using zebtest::readBytes;
using zebtest::writeBytes;
uint64_t fileSize(const std::string& path);

// A line protocol: "ack <sub> <key> <value>".
std::string ackLine(const std::string& sub, const std::string& key, const std::string& value);
bool parseAck(const std::string& line, Key* key, std::string* value);

// Reads lines from child until EOF, adding every ack to oracle; gives the
// other lines.
std::vector<std::string> drainAcks(zebtest::ChildProcess& child, Oracle* oracle);
// Runs child routine name with args in a process of exeName to its end,
// gathering its acknowledgements into acks and expecting it to exit 0; gives
// its last line that is no acknowledgement ("" when none).
std::string lastLineOfRun(const std::string& name, const std::vector<std::string>& args,
                          const std::string& exeName, Oracle* acks);
// Reads lines from child, adding every ack to oracle, until one starts with
// prefix (given back) or the child says nothing more ("" back). Other lines
// go to standard error, where a failing row shows them.
std::string readUntil(zebtest::ChildProcess& child, const std::string& prefix, Oracle* oracle,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs a seeding child routine (one that ends with a backup and says
// "backed") in a suite process, gathering its acknowledgements into acks,
// and expects it to back up and exit 0. A fatal failure inside: callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
void seedRun(const std::string& routine, const std::vector<std::string>& args, Oracle* acks);

// Removes the three store folders and every file a start may leave beside
// them (kept files, marks, recorded verdicts), but not the engine's lock
// files.
void clearStores();

// A seed for randomized rows: ZEBTEST_SEED when set, else from the clock.
uint64_t seed();

}  // namespace faults

// A gtest fixture that writes the row's figures at its end.
#include <gtest/gtest.h>
namespace faults {
class Row : public ::testing::Test {
 protected:
  void TearDown() override { writeFigures(); }
};
}  // namespace faults
