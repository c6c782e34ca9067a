/*
 * Gives the fault tests their store session, their folder paths and their ways of checking what
 * survived. A check writes the oracle to a tab-separated file and starts a child process that
 * opens the store, compares the keys and reports over text lines, which the parent turns back into
 * a Check. Writer children report through "ack" lines that are parsed here into the same kind of
 * oracle. Row totals gather in counters behind one mutex until they are written to a file per
 * test.
 */
#include "faults/fault_rig.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/isolation.h"

namespace faults {

// The log setting is stored before the handler is created, so it is already in place when init
// runs. args_ is a member because init gets its address.
Session::Session() {
  zebtest::SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  args_.setAllCallbacks();
  handler_ = createZEBHandlerCallback();
  if (handler_ != nullptr) handler_->init(&args_);
}

Session::~Session() {
  close();
}

// Uninit comes before the delete, and the null pointer turns a second call into a no-op, so a test
// may close early and still let the destructor run.
void Session::close() {
  if (handler_ == nullptr) return;
  handler_->uninit();
  deleteZEBHandlerCallback();
  handler_ = nullptr;
}

// A folder name alone is not enough: the probe write must be accepted too. It leaves the key
// faults_probe/probe in the store.
bool Session::usable() {
  if (handler_ == nullptr || handler_->getDbName(0) == nullptr) return false;
  return handler_->setValue("faults_probe", "probe", "1", true, 0);
}

// The store paths are built on this value, so XDG_CONFIG_HOME must be set before any of them is
// used, above all before clearStores deletes folders.
std::string configHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  return x ? x : "";
}
std::string priorityDir() {
  return configHome() + "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb";
}
std::string suiteBackupRoot() {
  return configHome() + "/halvorn/studio9/zebsdkbak";
}
std::string suiteBak() {
  return suiteBackupRoot() + "/bak";
}
std::string suitePrev() {
  return suiteBackupRoot() + "/bak~";
}
std::string dataFile(const std::string& folder) {
  return folder + "/mdbx.dat";
}

// Searches the joined "tag|message" text for a plain, case-sensitive substring.
bool Check::logged(const std::string& text) const {
  for (const std::string& l : log)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string Check::logText() const {
  std::string out;
  for (const std::string& l : log) out += l + "\n";
  return out;
}

// Matches literal log text, so a reworded message in the store has to be followed here.
bool recoveryLogged(const Check& c) {
  return c.logged("start to restore") || c.logged("do switch db") || c.logged("resetDbFile success") ||
         c.logged("performRestore success");
}

// A key counts as lost when the read fails or the value differs. Without a usable folder no read
// is tried and the whole oracle counts as lost.
Check checkSession(IConfigHandler* h, const Oracle& oracle) {
  Check c;
  // Open means usable: it has a folder and takes a write.
  const bool hasDb = h != nullptr && h->getDbName(0) != nullptr;
  c.opened = hasDb && h->setValue("faults_probe", "probe", "1", true, 0);
  if (hasDb) c.dbName = h->getDbName(0);
  for (const auto& [k, v] : oracle) {
    zebtest::Buffer b;
    ++c.checked;
    if (!hasDb || !h->getValue(k.sub.c_str(), k.key.c_str(), b.get(), 0) || b.str() != v) {
      ++c.lost;
      c.missing.push_back(k.sub + "/" + k.key + "=" + v + " got " + b.str());
    }
  }
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines())
    c.log.push_back(l.tag + "|" + l.message);
  return c;
}

// Opens the store and checks the oracle file given as the argument.
ZEBTEST_CHILD(faultsCheckStore) {
  Oracle oracle;
  std::ifstream in(args.at(0));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first two tabs split the line, so a value may hold tabs, but sub and key may not,
    // and none of the three may hold a line break.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    oracle[Key{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
  }
  // A check reads, it does not back up: with a fresh backup time the
  // shutdown backup is not due, so the backups stay as the row left them.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  zebtest::SettingsStore::instance().set("backuptime", ConfigValue::makeInt64(now.count()));
  // The folder to check when it is not the priority one (a stored path type).
  if (const char* type = std::getenv("ZEBFAULTS_PATH_TYPE"))
    zebtest::SettingsStore::instance().set("db_path_type", ConfigValue::makeInt32(std::atoi(type)));
  Session s;
  Check c = checkSession(s.get(), oracle);
  // Closing before the recorder is read below puts the shutdown messages into the lines sent to
  // the parent; c.log was filled earlier and lacks them.
  s.close();
  zebtest::tellParent(std::string("opened ") + (c.opened ? "1" : "0"));
  zebtest::tellParent("dbname " + c.dbName);
  for (const std::string& m : c.missing) zebtest::tellParent("missing " + m);
  for (const zebtest::LogLine& l : zebtest::LogRecorder::instance().lines()) {
    std::string msg = l.tag + "|" + l.message;
    // The parent reads one message per line, so a line break inside a message would cut it in two.
    for (char& ch : msg)
      if (ch == '\n') ch = ' ';
    zebtest::tellParent("log " + msg);
  }
  zebtest::tellParent("checked " + std::to_string(c.checked) + " " + std::to_string(c.lost));
  return 0;
}

Check checkStore(const Oracle& oracle, const std::string& exeName) {
  const std::string file = zebtest::makeTempDir("oracle") + "/oracle.txt";
  {
    std::ofstream out(file);
    for (const auto& [k, v] : oracle) out << k.sub << '\t' << k.key << '\t' << v << '\n';
  }
  auto child = zebtest::ChildProcess::start("faultsCheckStore", {file}, zebtest::exeCopyNamed(exeName));
  Check c;
  // If the child ends before its "checked" line, these starting values stand and every key counts
  // as lost.
  c.lost = oracle.size();  // unless the child says otherwise
  c.checked = oracle.size();
  for (;;) {
    const std::string line = child.readLine(std::chrono::seconds(60));
    if (line.empty()) break;
    if (line.rfind("opened ", 0) == 0) c.opened = line == "opened 1";
    if (line.rfind("dbname ", 0) == 0) c.dbName = line.substr(7);
    if (line.rfind("missing ", 0) == 0) c.missing.push_back(line.substr(8));
    if (line.rfind("log ", 0) == 0) c.log.push_back(line.substr(4));
    if (line.rfind("checked ", 0) == 0) {
      // For "checked 80 3" the text after the first 8 characters is "80 3", giving 80 checked and
      // 3 lost.
      std::istringstream is(line.substr(8));
      is >> c.checked >> c.lost;
    }
  }
  const int code = child.wait();
  EXPECT_EQ(code, 0) << "the checking process failed";
  return c;
}

int engineCheck(const std::string& folder) {
  const std::string out = zebtest::makeTempDir("chk") + "/out.txt";
  // Leak detection is off so that a leak report cannot turn into a failing exit code. The paths
  // stand in single quotes and must not contain one.
  const std::string cmd = std::string("ASAN_OPTIONS=decorate_proc_maps=0:detect_leaks=0 '") +
                          ZEBFAULTS_MDBX_CHK + "' -q '" + folder + "' >'" + out + "' 2>&1";
  const int status = std::system(cmd.c_str());
  // A checker ended by a signal has no exit code, so 128 stands in and still reads as a failure.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (code != 0)
    std::fprintf(stderr, "mdbx_chk %s: exit %d\n%s\n", folder.c_str(), code, readBytes(out).c_str());
  return code;
}

namespace {
std::mutex gFiguresMutex;
uint64_t gAck = 0, gChecked = 0, gLost = 0;
}  // namespace

// Adds the oracle's size as the acknowledged figure, so a caller must not add the same writes
// again.
Check checkKept(const Oracle& oracle, const std::string& exeName) {
  Check c = checkStore(oracle, exeName);
  addFigures(oracle.size(), c.checked, c.lost);
  EXPECT_EQ(c.lost, 0u) << (c.missing.empty() ? "" : c.missing.front()) << "\n" << c.logText();
  return c;
}

// Takes the mutex itself, and the mutex is not recursive, so it must not be called with the lock
// held.
void addFigures(uint64_t acknowledged, uint64_t checked, uint64_t lost) {
  std::lock_guard<std::mutex> lock(gFiguresMutex);
  gAck += acknowledged;
  gChecked += checked;
  gLost += lost;
}

// Needs a running test, otherwise it writes nothing. A parameterised name such as
// Files/DamageTest.X/Empty_Suite becomes the file Files_DamageTest.X_Empty_Suite.txt, since a
// slash would name a folder.
void writeFigures() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return;
  std::string row = std::string(info->test_suite_name()) + "." + info->name();
  std::string file = row;
  for (char& ch : file)
    if (ch == '/') ch = '_';
  const char* status =
      info->result()->Skipped() ? "skipped" : (info->result()->Failed() ? "failed" : "passed");
  // The result is ignored because the folder usually exists already from an earlier row.
  mkdir(ZEBFAULTS_FIGURES_DIR, 0755);
  std::lock_guard<std::mutex> lock(gFiguresMutex);
  std::ofstream out(std::string(ZEBFAULTS_FIGURES_DIR) + "/" + file + ".txt", std::ios::trunc);
  out << row << ' ' << status << ' ' << gAck << ' ' << gChecked << ' ' << gLost << '\n';
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string ackLine(const std::string& sub, const std::string& key, const std::string& value) {
  return "ack " + sub + " " + key + " " + value;
}

// Splits at blanks: "ack counters pa_t0 60" gives sub counters, key pa_t0 and value 60. A value
// with a blank is cut there, and an empty one makes the parse fail.
bool parseAck(const std::string& line, Key* key, std::string* value) {
  std::istringstream is(line);
  std::string word;
  if (!(is >> word) || word != "ack") return false;
  return static_cast<bool>(is >> key->sub >> key->key >> *value);
}

// Reads until an empty line. A later acknowledgement of the same key replaces the earlier one, so
// the oracle keeps the last value.
std::vector<std::string> drainAcks(zebtest::ChildProcess& child, Oracle* oracle) {
  std::vector<std::string> other;
  for (;;) {
    const std::string line = child.readLine(std::chrono::seconds(60));
    if (line.empty()) break;
    Key k;
    std::string v;
    if (parseAck(line, &k, &v)) {
      (*oracle)[k] = v;
    } else {
      other.push_back(line);
    }
  }
  return other;
}

std::string lastLineOfRun(const std::string& name, const std::vector<std::string>& args,
                          const std::string& exeName, Oracle* acks) {
  auto child = zebtest::ChildProcess::start(name, args, zebtest::exeCopyNamed(exeName));
  const std::vector<std::string> other = drainAcks(child, acks);
  EXPECT_EQ(child.wait(), 0) << name;
  return other.empty() ? "" : other.back();
}

// The timeout applies to each line, not to the whole wait. Acknowledgements passed on the way are
// kept in the oracle, and an empty result means the prefix never came.
std::string readUntil(zebtest::ChildProcess& child, const std::string& prefix, Oracle* oracle,
                      std::chrono::milliseconds timeout) {
  for (;;) {
    const std::string line = child.readLine(timeout);
    if (line.empty()) return line;
    Key k;
    std::string v;
    if (parseAck(line, &k, &v)) {
      (*oracle)[k] = v;
    } else if (line.rfind(prefix, 0) == 0) {
      return line;
    } else {
      std::fprintf(stderr, "child: %s\n", line.c_str());
    }
  }
}

// A failed ASSERT returns only from this function, so the caller has to check for failure before
// going on.
void seedRun(const std::string& routine, const std::vector<std::string>& args, Oracle* acks) {
  auto c = zebtest::ChildProcess::start(routine, args, zebtest::exeCopyNamed("tessaro"));
  ASSERT_EQ(readUntil(c, "backed", acks, std::chrono::seconds(120)), "backed");
  c.closeStdin();
  ASSERT_EQ(c.wait(), 0);
}

void clearStores() {
  namespace fs = std::filesystem;
  for (const std::string& folder : {priorityDir(), suiteBak(), suitePrev()}) {
    const fs::path parent = fs::path(folder).parent_path();
    std::error_code ec;
    // Also removes siblings such as the ".failed" file. The dot in the prefix keeps "bak" from
    // matching "bak~", and names with ".lock" stay. A missing parent only sets ec, and the loop
    // body is skipped.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const std::string name = entry.path().string();
      if (name.rfind(folder + ".", 0) == 0 && name.find(".lock") == std::string::npos)
        fs::remove_all(name, ec);
    }
    fs::remove_all(folder, ec);
  }
}

// Setting ZEBTEST_SEED repeats a run's random choices. Otherwise the process id is mixed in, so
// processes started at the same clock tick still differ.
uint64_t seed() {
  if (const char* s = std::getenv("ZEBTEST_SEED")) return std::strtoull(s, nullptr, 10);
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<uint64_t>(getpid());
}

}  // namespace faults
