// Several suite processes on one store at once, as a suite runs: a backup
// beside a process that uses the backup folder as its store, a backup and
// an exit beside another process's writer (held, or stopped with SIGSTOP),
// twenty processes started together on a damaged store, processes of one
// store in different sessions, and a temporary backup root planted by
// another user. Every row checks the store against what was acknowledged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_rig.h"
#include "support/child.h"
#include "support/isolation.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using zebtest::ChildProcess;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultRounds = 4;  // every process runs several times slower
#else
constexpr int kDefaultRounds = 20;
#endif

void limitFileSize(uint64_t bytes) {
  struct rlimit lim;
  getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &lim);
}

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A suite host driven line by line by the parent. args: stored path type.
// Says "opened <folder>", then answers:
//   write P N  -> N immediate writes P_0..P_{N-1}, each acknowledged; "wrote"
//   backup     -> backupNow; "backup <ms> <backuptime>"
//   hold       -> a write-transaction handle with one write, not committed; "holding"
//   commit     -> commits the held handle (acknowledging its write); "committed"
//   logged T   -> "yes" or "no": a log line of this process contains T
//   fill       -> under a file size limit at the data file's size, 4 KB
//                 values until one is refused; "filled <acknowledged>"
//   quit / EOF -> uninit and release; "closed <ms>"
// A second argument "limited" puts the file size limit in place before the
// host opens the store.
ZEBTEST_CHILD(faultsHost) {
  zebtest::SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(std::stoi(args.at(0))));
  signal(SIGXFSZ, SIG_IGN);
  if (args.size() > 1 && args[1] == "limited") limitFileSize(fileSize(dataFile(priorityDir())));
  Session s;
  const char* name = s->getDbName(0);
  zebtest::tellParent(std::string("opened ") + (name ? name : ""));
  IWriteTxn* held = nullptr;
  std::string heldKey;
  for (;;) {
    const std::string line = zebtest::hearParent();
    if (line.empty() || line == "quit") break;
    if (line.rfind("write ", 0) == 0) {
      std::istringstream is(line.substr(6));
      std::string prefix;
      int count = 0;
      is >> prefix >> count;
      for (int i = 0; i < count; ++i) {
        const std::string key = prefix + "_" + std::to_string(i), value = "v_" + key;
        if (s->setValue("shared", key.c_str(), value.c_str(), true, 0))
          zebtest::tellParent(ackLine("shared", key, value));
      }
      zebtest::tellParent("wrote");
    } else if (line == "backup") {
      const auto start = Clock::now();
      s->backupNow();
      const int64_t ms = msSince(start);
      const auto stamp = zebtest::SettingsStore::instance().get("backuptime");
      const int64_t at = stamp && stamp->type == ConfigValueType::Int64 ? stamp->payload.int64Value : 0;
      zebtest::tellParent("backup " + std::to_string(ms) + " " + std::to_string(at));
    } else if (line == "hold") {
      held = s->createWriteTxn(0);
      heldKey = "held_" + std::to_string(getpid());
      const bool ok =
          held != nullptr && held->begin("shared") && s->setValueByWriteTxn(held, heldKey.c_str(), "h");
      zebtest::tellParent(ok ? "holding" : "hold failed");
    } else if (line == "commit") {
      if (held != nullptr && held->commit()) zebtest::tellParent(ackLine("shared", heldKey, "h"));
      if (held != nullptr) s->releaseWriteTxn(held);
      held = nullptr;
      zebtest::tellParent("committed");
    } else if (line == "fill") {
      // The shared test-write stamp is aged, so the next process writes it.
      s->setValue("maintable", "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp", "0", true, 0);
      limitFileSize(fileSize(dataFile(priorityDir())));
      // Ever smaller values until not even a small one finds room.
      int acknowledged = 0;
      for (const size_t size : {4000u, 1000u, 200u, 20u}) {
        const std::string value(size, 'f');
        for (int i = 0; i < 100000; ++i) {
          const std::string key = "fill_" + std::to_string(size) + "_" + std::to_string(i);
          if (!s->setValue("shared", key.c_str(), value.c_str(), true, 0)) break;
          zebtest::tellParent(ackLine("shared", key, value));
          ++acknowledged;
        }
      }
      zebtest::tellParent("filled " + std::to_string(acknowledged));
    } else if (line.rfind("logged ", 0) == 0) {
      const std::string text = line.substr(7);
      bool found = false;
      for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
        found = found || (l.tag + "|" + l.message).find(text) != std::string::npos;
      zebtest::tellParent(found ? "yes" : "no");
    }
  }
  const auto start = Clock::now();
  s.close();
  zebtest::tellParent("closed " + std::to_string(msSince(start)));
  return 0;
}

// The parent's side of one faultsHost.
class Host {
 public:
  Host(const std::string& exe, int pathType, const std::string& extra = "")
      : child_(ChildProcess::start("faultsHost", {std::to_string(pathType), extra},
                                   zebtest::exeCopyNamed(exe))) {
    const std::string line = child_.readLine(std::chrono::seconds(120));
    folder_ = line.rfind("opened ", 0) == 0 ? line.substr(7) : "";
  }
  const std::string& folder() const { return folder_; }
  // Sends a command; gives the first line that is not an acknowledgement
  // (acknowledgements go to the oracle).
  std::string ask(const std::string& command, Oracle* oracle,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    child_.writeLine(command);
    for (;;) {
      const std::string line = child_.readLine(timeout);
      Key k;
      std::string v;
      if (!parseAck(line, &k, &v)) return line;
      (*oracle)[k] = v;
    }
  }
  // "backup <ms> <stored backup time>": ms is -1 when backupNow never
  // answered.
  struct Backup {
    int64_t ms = -1;
    int64_t stamp = 0;
  };
  Backup backup(Oracle* oracle, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    std::istringstream answer(ask("backup", oracle, timeout));
    std::string word;
    Backup b;
    answer >> word >> b.ms >> b.stamp;
    if (word != "backup") b = Backup{};
    return b;
  }
  bool logged(const std::string& text) {
    Oracle none;
    return ask("logged " + text, &none) == "yes";
  }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  std::string folder_;
};

// "closed <ms>": the time uninit and release took; -1 when the host never said.
int64_t closeMs(const std::string& line) {
  return line.rfind("closed ", 0) == 0 ? std::stoll(line.substr(7)) : -1;
}

class SharedStoreTest : public Row {};

// A process whose stored path type is 1 uses the suite backup folder as its
// store; a backup by a process on the priority folder must not replace that
// folder's data file under it.
TEST_F(SharedStoreTest, BackupNeverReplacesALiveStore) {
  Oracle priorityAcks, bakAcks;
  Host onPriority("tessaro", 0);
  ASSERT_EQ(onPriority.folder(), priorityDir());
  ASSERT_EQ(onPriority.ask("write seed 10", &priorityAcks), "wrote");
  const int64_t stampBefore = onPriority.backup(&priorityAcks).stamp;
  ASSERT_GT(stampBefore, 0);
  ASSERT_GT(fileSize(dataFile(suiteBak())), 0u);

  // Another suite process runs, so this one stays on its stored folder.
  Host onBak("tessaro", 1);
  ASSERT_EQ(onBak.folder(), suiteBak());
  ASSERT_EQ(onBak.ask("write before 25", &bakAcks), "wrote");

  const Host::Backup skipped = onPriority.backup(&priorityAcks);
  EXPECT_GE(skipped.ms, 0) << "backupNow never returned";
  EXPECT_EQ(skipped.stamp, stampBefore) << "a backup skipped because its target is in use counts as not done";
  EXPECT_TRUE(onPriority.logged("in use")) << "one log line says why the backup was skipped";

  ASSERT_EQ(onBak.ask("write after 25", &bakAcks), "wrote");
  EXPECT_GE(closeMs(onBak.ask("quit", &bakAcks)), 0);
  EXPECT_GE(closeMs(onPriority.ask("quit", &priorityAcks)), 0);
  EXPECT_EQ(onBak.child().wait(), 0);
  EXPECT_EQ(onPriority.child().wait(), 0);
  EXPECT_EQ(bakAcks.size(), 50u);

  setenv("ZEBFAULTS_PATH_TYPE", "1", 1);
  const Check c = checkStore(bakAcks, "notepad");
  unsetenv("ZEBFAULTS_PATH_TYPE");
  EXPECT_EQ(c.dbName, suiteBak());
  addFigures(bakAcks.size() + priorityAcks.size(), c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front());
  EXPECT_EQ(engineCheck(suiteBak()), 0);
}

// Another process holds the writer, with a handle it keeps open or stopped
// with SIGSTOP inside its write: a backup and a shutdown backup never wait
// for it.
TEST_F(SharedStoreTest, BackupAndExitDoNotWaitForAnotherProcessesWriter) {
  Oracle acks;
  Host writer("tessaro", 0);
  ASSERT_EQ(writer.folder(), priorityDir());
  ASSERT_EQ(writer.ask("write w 20", &acks), "wrote");
  ASSERT_EQ(writer.ask("hold", &acks), "holding");

  Host backer("tessaro", 0);
  ASSERT_EQ(backer.folder(), priorityDir());
  const int64_t ms = backer.backup(&acks, std::chrono::seconds(60)).ms;
  EXPECT_GE(ms, 0) << "backupNow never returned";
  EXPECT_LT(ms, 2000) << "backupNow waited for the other process's writer";
  EXPECT_TRUE(backer.logged("ZEBBackup::dbBackup|backDir=")) << "the backup was taken beside the writer";
  EXPECT_EQ(engineCheck(suiteBak()), 0);

  // Stopped inside its write: a new process starts, works and ends with its
  // shutdown backup due (a fresh host has never backed up).
  writer.child().kill(SIGSTOP);
  Host leaving("prezzo", 0);
  EXPECT_EQ(leaving.folder(), priorityDir());
  const auto start = Clock::now();
  const int64_t closed = closeMs(leaving.ask("quit", &acks, std::chrono::seconds(60)));
  EXPECT_GE(closed, 0) << "the process did not exit";
  EXPECT_LT(msSince(start), 5000) << "the exit waited for the stopped writer";
  EXPECT_EQ(leaving.child().wait(), 0);

  writer.child().kill(SIGCONT);
  EXPECT_EQ(writer.ask("commit", &acks), "committed");
  EXPECT_GE(closeMs(writer.ask("quit", &acks)), 0);
  EXPECT_GE(closeMs(backer.ask("quit", &acks)), 0);
  EXPECT_EQ(writer.child().wait(), 0);
  EXPECT_EQ(backer.child().wait(), 0);
  checkKept(acks);
}

// Overwrites the first pages of a data file (the engine's meta pages) with
// garbage: the open fails and the folder must be rebuilt from a backup.
void damageMeta(const std::string& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(16384, '\xab');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// args: prefix, number of seeded keys to read. Waits for "go", opens, reads
// every seeded key, writes three of its own (acknowledged), ends.
ZEBTEST_CHILD(faultsStartTogether) {
  const std::string prefix = args.at(0);
  const int seeded = std::stoi(args.at(1));
  zebtest::tellParent("ready");
  if (zebtest::hearParent() != "go") return 1;
  Session s;
  const char* name = s->getDbName(0);
  zebtest::tellParent(std::string("folder ") + (name ? name : ""));
  int missing = 0;
  for (int i = 0; i < seeded; ++i) {
    const std::string key = "seed_" + std::to_string(i);
    zebtest::Buffer b;
    if (!s->getValue("seeded", key.c_str(), b.get(), 0) || b.str() != "seed_seed" + std::to_string(i))
      ++missing;
  }
  zebtest::tellParent("missing " + std::to_string(missing));
  bool rebuilt = false;
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    rebuilt = rebuilt || l.message.find("performRestore success") != std::string::npos;
  if (rebuilt) zebtest::tellParent("rebuilt");
  // Twenty writers collide: a write refused while another holds the writer
  // is tried again for a while.
  for (int i = 0; i < 3; ++i) {
    const std::string key = prefix + "_" + std::to_string(i), value = "v" + std::to_string(i);
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (s->setValue("together", key.c_str(), value.c_str(), true, 0)) {
        zebtest::tellParent(ackLine("together", key, value));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  s.close();
  zebtest::tellParent("done");
  return 0;
}

// Waits for "go", opens the store, says whether its open ran the deep check
// ("check ran") or found a verdict recorded for the file ("check recorded").
ZEBTEST_CHILD(faultsStartAndCheck) {
  zebtest::tellParent("ready");
  if (zebtest::hearParent() != "go") return 1;
  Session s;
  std::string how = "none";
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines()) {
    if (l.message.find("deep check of") == std::string::npos) continue;
    how = l.message.find("(recorded for this state)") != std::string::npos ? "recorded" : "ran";
  }
  zebtest::tellParent("check " + how);
  s.close();
  return 0;
}

// Writes the test write's stamp as "0", so that the next start's test write
// commits.
ZEBTEST_CHILD(faultsAgeStamp) {
  Session s;
  if (!s->setValue("maintable", "tessarooffice/plugins/zebhubsdk/mdbx_open_timestamp", "0", true, 0))
    return 1;
  zebtest::tellParent("backed");
  zebtest::hearParent();
  return 0;
}

// Twenty suite processes start at once on a whole store, round after round.
// Each open touches the data file's times (the first engine open of a
// round sets the file's size; a test write commits): a start carries the
// verdict across its own touches, so a round checks once when no verdict
// serves the file and not at all when one does; a change made by anything
// else still calls for one check.
TEST_F(SharedStoreTest, TwentyProcessesStartedTogetherCheckTheStoreOnce) {
  constexpr int kProcesses = 20;
  {
    Oracle seeded;
    ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"seeded", "seed", "40"}, &seeded));
  }
  const std::string exe = zebtest::exeCopyNamed("tessaro");
  struct Round {
    const char* name;
    bool forgetVerdict;  // the recorded verdict removed
    bool ageStamp;       // the first start's test write commits
    bool touchFile;      // another program rewrites a byte of the data file as it was
    int checks;
  };
  const Round rounds[] = {
      {"no verdict recorded", true, false, false, 1},
      {"no verdict recorded, the test write commits", true, true, false, 1},
      {"the verdict of the round before", false, false, false, 0},
      {"the verdict of the round before, the test write commits", false, true, false, 0},
      {"the file changed by another program since", false, false, true, 1},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    if (r.ageStamp) {
      Oracle none;
      ASSERT_NO_FATAL_FAILURE(seedRun("faultsAgeStamp", {}, &none));
    }
    if (r.forgetVerdict) fs::remove(priorityDir() + ".checked");
    if (r.touchFile) {
      std::fstream f(dataFile(priorityDir()), std::ios::in | std::ios::out | std::ios::binary);
      char byte = 0;
      f.seekg(5000);
      f.get(byte);
      f.seekp(5000);
      f.put(byte);
      ASSERT_TRUE(f.good());
    }
    std::vector<ChildProcess> procs;
    for (int p = 0; p < kProcesses; ++p) procs.push_back(ChildProcess::start("faultsStartAndCheck", {}, exe));
    for (auto& p : procs) ASSERT_EQ(p.readLine(std::chrono::seconds(120)), "ready");
    for (auto& p : procs) p.writeLine("go");
    std::map<std::string, int> how;
    for (auto& p : procs) {
      ++how[p.readLine(std::chrono::seconds(120))];
      EXPECT_EQ(p.wait(), 0);
    }
    EXPECT_EQ(how["check ran"], r.checks) << how["check recorded"] << " recorded";
    EXPECT_EQ(how["check ran"] + how["check recorded"], kProcesses);
  }
}

// A process that holds the check lock and is stopped there (SIGSTOP): a
// start takes that lock up to four times (its open, its check, its test
// write, its backup at exit) and waits for the holder once in all, 2 s,
// then checks alone and records nothing.
TEST_F(SharedStoreTest, AStartWaitsForAStoppedHolderOfTheCheckLockOnce) {
  {
    Oracle seeded;
    ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"seeded", "seed", "40"}, &seeded));
  }
  fs::remove(priorityDir() + ".checked");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((priorityDir() + ".check.lock").c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(holder, SIGSTOP);
  ChildProcess start = ChildProcess::start("faultsStartAndCheck", {}, zebtest::exeCopyNamed("tessaro"));
  ASSERT_EQ(start.readLine(std::chrono::seconds(120)), "ready");
  const auto go = std::chrono::steady_clock::now();
  start.writeLine("go");
  EXPECT_EQ(start.readLine(std::chrono::seconds(120)), "check ran");
  EXPECT_EQ(start.wait(), 0);
  // Three more waits of 2 s each would take it past 6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - go, std::chrono::milliseconds(5000));
  EXPECT_FALSE(fs::exists(priorityDir() + ".checked"));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

// Twenty suite processes start at once on a store whose data file is
// damaged and whose backups are good. One rebuilds the folder under its
// recovery lock; the others wait and open what it produced. Repeated.
TEST_F(SharedStoreTest, TwentyProcessesStartTogetherOnADamagedStore) {
  constexpr int kProcesses = 20;
  constexpr int kSeeded = 40;
  const int rounds =
      std::getenv("ZEBFAULTS_ROUNDS") ? std::atoi(std::getenv("ZEBFAULTS_ROUNDS")) : kDefaultRounds;
  Oracle seeded;
  ASSERT_NO_FATAL_FAILURE(seedRun("faultsSeed", {"seeded", "seed", std::to_string(kSeeded)}, &seeded));
  ASSERT_EQ(seeded.size(), static_cast<size_t>(kSeeded));
  const std::string exe = zebtest::exeCopyNamed("tessaro");
  uint64_t acknowledged = seeded.size(), checked = 0, lost = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    damageMeta(dataFile(priorityDir()));
    std::vector<ChildProcess> procs;
    for (int p = 0; p < kProcesses; ++p)
      procs.push_back(ChildProcess::start(
          "faultsStartTogether",
          {"r" + std::to_string(round) + "p" + std::to_string(p), std::to_string(kSeeded)}, exe));
    for (auto& p : procs) ASSERT_EQ(p.readLine(std::chrono::seconds(120)), "ready");
    for (auto& p : procs) p.writeLine("go");
    Oracle acks = seeded;
    int rebuilt = 0;
    for (auto& p : procs) {
      bool done = false;
      for (;;) {
        const std::string line = p.readLine(std::chrono::seconds(120));
        if (line.empty()) {
          EXPECT_FALSE(p.timedOut()) << "a process hangs (pid " << p.pid() << ")";
          break;
        }
        Key k;
        std::string v;
        if (parseAck(line, &k, &v)) {
          acks[k] = v;
          ++acknowledged;
        } else if (line.rfind("folder ", 0) == 0) {
          EXPECT_EQ(line.substr(7), priorityDir());
        } else if (line.rfind("missing ", 0) == 0) {
          EXPECT_EQ(line, "missing 0") << "a backed-up key was not read";
        } else if (line == "rebuilt") {
          ++rebuilt;
        } else if (line == "done") {
          done = true;
        }
      }
      EXPECT_TRUE(done);
      EXPECT_EQ(p.wait(), 0) << "a process ended abnormally";
    }
    // One process rebuilds the folder; the others open its result.
    EXPECT_EQ(rebuilt, 1);
    const Check c = checkStore(acks);
    checked += c.checked;
    lost += c.lost;
    EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front());
    EXPECT_EQ(c.dbName, priorityDir());
    if (HasFailure()) break;
  }
  addFigures(acknowledged, checked, lost);
  EXPECT_EQ(engineCheck(priorityDir()), 0);
}

// Processes of one store in different sessions (another runtime folder, or
// none) see one process marker: a second process with a stored path type of
// 1 finds the first one running and stays on its folder instead of going
// back to the priority folder under it.
TEST_F(SharedStoreTest, ProcessesOfOneStoreInDifferentSessionsSeeEachOther) {
  Oracle acks;
  {
    Host seeder("tessaro", 0);
    ASSERT_EQ(seeder.ask("write seed 10", &acks), "wrote");
    ASSERT_EQ(seeder.ask("backup", &acks).rfind("backup ", 0), 0u);
    EXPECT_GE(closeMs(seeder.ask("quit", &acks)), 0);
    EXPECT_EQ(seeder.child().wait(), 0);
  }
  const std::string ownRuntime = std::getenv("XDG_RUNTIME_DIR");
  Oracle onBak;
  // Holds the marker on the priority folder while the second one starts on
  // its stored backup folder.
  Host first("tessaro", 0);
  Host second("tessaro", 1);
  ASSERT_EQ(second.folder(), suiteBak());
  ASSERT_EQ(first.ask("quit", &acks).rfind("closed", 0), 0u);
  EXPECT_EQ(first.child().wait(), 0);
  ASSERT_EQ(second.ask("write bak 20", &onBak), "wrote");

  // A process of the same user in another session, then one without a
  // runtime folder at all.
  setenv("XDG_RUNTIME_DIR", zebtest::makeTempDir("session").c_str(), 1);
  Host third("tessaro", 1);
  unsetenv("XDG_RUNTIME_DIR");
  Host fourth("tessaro", 1);
  setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
  EXPECT_EQ(third.folder(), suiteBak()) << "a process in another session did not see the running one";
  EXPECT_EQ(fourth.folder(), suiteBak()) << "a process without a runtime folder did not see the running one";
  EXPECT_TRUE(third.logged("another process running, not use default Db"));
  ASSERT_EQ(third.ask("write third 10", &onBak), "wrote");
  ASSERT_EQ(second.ask("write more 10", &onBak), "wrote");
  for (Host* h : {&second, &third, &fourth}) {
    EXPECT_GE(closeMs(h->ask("quit", &onBak)), 0);
    EXPECT_EQ(h->child().wait(), 0);
  }
  setenv("ZEBFAULTS_PATH_TYPE", "1", 1);
  const Check c = checkStore(onBak, "notepad");
  unsetenv("ZEBFAULTS_PATH_TYPE");
  addFigures(onBak.size(), c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front());
}

// Another user creates the temporary backup root first in a shared,
// world-writable temporary folder: that folder is not taken for the
// temporary one, the cloud programs' backups land in the user's own cache
// folder, and the planted root is left alone.
TEST_F(SharedStoreTest, PlantedTemporaryBackupRootDoesNotSwitchBackupsOff) {
  constexpr uid_t kOtherUid = 65534;
  const std::string uidName = "zebsdkbak-" + std::to_string(geteuid());
  // Every name a root could take there, each planted the ways another user
  // can: a folder of theirs (open or closed), or a link to one.
  struct Plant {
    const char* name;
    std::string entry;
    mode_t mode;  // 0: a link to a folder of the other user's
  } plants[] = {{"plain name", "zebsdkbak", 0755},
                {"uid name, closed", uidName, 0700},
                {"uid name, open", uidName, 0777},
                {"uid name, link", uidName, 0}};
  const std::string own = std::string(std::getenv("XDG_CACHE_HOME")) + "/zebsdk-tmp/zebsdkbak/bak";
  Oracle acks;
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    const std::string shared = zebtest::makeTempDir("sharedtmp");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/" + p.entry;
    const std::string theirs = p.mode != 0 ? planted : shared + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), p.mode != 0 ? p.mode : 0777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), p.mode != 0 ? p.mode : 0777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
    if (p.mode == 0) {
      ASSERT_EQ(symlink(theirs.c_str(), planted.c_str()), 0);
    }
    fs::remove_all(own);

    const std::string ownTmp = std::getenv("TMPDIR");
    setenv("TMPDIR", shared.c_str(), 1);
    Host cloud("tessarocloudsvr", 0);
    setenv("TMPDIR", ownTmp.c_str(), 1);
    ASSERT_EQ(cloud.folder(), priorityDir());
    ASSERT_EQ(cloud.ask("write cloud 30", &acks), "wrote");
    ASSERT_EQ(cloud.ask("backup", &acks).rfind("backup ", 0), 0u);
    EXPECT_GE(closeMs(cloud.ask("quit", &acks)), 0);
    EXPECT_EQ(cloud.child().wait(), 0);

    EXPECT_GT(fileSize(dataFile(own)), 0u) << "the cloud program's backup was switched off";
    EXPECT_EQ(engineCheck(own), 0);
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUid);
    EXPECT_TRUE(fs::is_empty(theirs)) << "nothing is written into a folder another user owns";
  }
  checkKept(acks);
}

// Lists a sub-database and stops inside the listing (the host's add blocks),
// pinning the pages of that moment as a reader stopped mid-listing does.
class BlockingList final : public IStringList {
 public:
  void add(const char*) override {
    if (blocked_) return;
    blocked_ = true;
    zebtest::tellParent("listing");
    zebtest::hearParent();
  }
  void clear() override {}
  const char* at(uint64_t) override { return nullptr; }
  uint64_t size() override { return 0; }

 private:
  bool blocked_ = false;
};

ZEBTEST_CHILD(faultsStuckLister) {
  Session s;
  BlockingList list;
  s->subDbKeys("shared", &list, 0);
  zebtest::tellParent("listed");
  return 0;
}

// The store is full (a stopped reader pins its old pages, a writer used the
// rest, the file cannot grow): a new suite process's test write fails for
// want of space, which is no damage. It opens the store as it is, reads
// it, and neither restores nor switches.
TEST_F(SharedStoreTest, FullStoreIsNotDamaged) {
  Oracle acks;
  Host filler("tessaro", 0);
  ASSERT_EQ(filler.folder(), priorityDir());
  ASSERT_EQ(filler.ask("write seed 20", &acks), "wrote");
  auto lister = ChildProcess::start("faultsStuckLister", {}, zebtest::exeCopyNamed("tabulo"));
  ASSERT_EQ(lister.readLine(), "listing");
  lister.kill(SIGSTOP);
  const std::string filled = filler.ask("fill", &acks);
  ASSERT_EQ(filled.rfind("filled ", 0), 0u);

  // The filler aged the shared test-write stamp, so the new process really
  // writes it, under the same limit on the file's size.
  Host prober("prezzo", 0, "limited");
  EXPECT_TRUE(prober.logged("want of space")) << "the test write did not meet the full store, " << filled;
  EXPECT_TRUE(prober.logged("initDb end, bOpen=1")) << "a full store was not opened";
  EXPECT_FALSE(prober.logged("start to restore"));
  EXPECT_FALSE(prober.logged("do switch db"));
  EXPECT_FALSE(exists(priorityDir() + ".failed"));

  lister.kill(SIGCONT);
  lister.writeLine("go");
  EXPECT_EQ(lister.readLine(), "listed");
  EXPECT_EQ(lister.wait(), 0);
  EXPECT_GE(closeMs(prober.ask("quit", &acks)), 0);
  EXPECT_GE(closeMs(filler.ask("quit", &acks)), 0);
  EXPECT_EQ(prober.child().wait(), 0);
  EXPECT_EQ(filler.child().wait(), 0);
  checkKept(acks);
}

// Many values written and deleted leave a few live keys: the backup holds
// those, not the freed pages.
TEST_F(SharedStoreTest, BackupHoldsOnlyLiveData) {
  Oracle acks;
  Host h("tessaro", 0);
  ASSERT_EQ(h.ask("write keep 10", &acks), "wrote");
  h.child().writeLine("quit");
  h.child().wait();
  {
    Session s;
    const std::string value(1000, 'x');
    std::vector<std::unique_ptr<zebtest::StringList>> written;
    for (int batch = 0; batch < 20; ++batch) {
      zebtest::Configs pairs;
      written.push_back(std::make_unique<zebtest::StringList>());
      for (int i = 0; i < 500; ++i) {
        const std::string key = "bulk_" + std::to_string(batch) + "_" + std::to_string(i);
        pairs.setValue(key.c_str(), value.c_str());
        written.back()->add(key.c_str());
      }
      ASSERT_TRUE(s->multiWrite("bulk", &pairs, true, 0));
    }
    for (auto& keys : written) ASSERT_TRUE(s->multiRemove("bulk", keys.get(), true, 0));
    s->backupNow();
  }
  const uint64_t store = fileSize(dataFile(priorityDir())), backup = fileSize(dataFile(suiteBak()));
  std::fprintf(stderr, "store %llu bytes, backup %llu bytes\n", static_cast<unsigned long long>(store),
               static_cast<unsigned long long>(backup));
  EXPECT_GT(backup, 0u);
  EXPECT_LT(backup, 1024u * 1024u) << "the backup copies freed pages";
  checkKept(acks);
}

}  // namespace
}  // namespace faults
