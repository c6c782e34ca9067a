/*
 * Runs the SDK handler in a child process and drives it from the test over a line protocol. The
 * child loop splits each line at tabs, calls the handler and answers; Host builds those lines and
 * parses the answers. Both ends must agree on verbs and field counts, and an answer must be read
 * before the next command is sent, or later answers go to the wrong question. The path and file
 * helpers work in the test process, so that tests can inspect or damage what the child leaves on
 * disk.
 */
#include "e2e/e2e_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zebtest {
namespace e2e {
namespace {

// The SDK's separator: the layout below is compared with the paths it logs.
#if defined(_WIN32)
constexpr const char* kSep = "\\";
#else
constexpr const char* kSep = "/";
#endif

// Only the slashes in relative are converted; base is taken as it is. With a backslash as kSep,
// "C:\x" and "/bak" give "C:\x\bak".
std::string under(std::string base, const char* relative) {
  for (const char* p = relative; *p; ++p) base += *p == '/' ? kSep : std::string(1, *p);
  return base;
}

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined.
std::string envDir(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) parts.push_back(part);
  // getline yields no field after a final tab, so "set\tprefs\tk\t" would split into three parts.
  // The extra empty part makes it four, which lets an empty value pass the field count check.
  if (!line.empty() && line.back() == '\t') parts.emplace_back();
  return parts;
}

// A line break inside a log message would look like the end of an answer line and put the two ends
// out of step.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string settingText(const std::string& key) {
  auto value = SettingsStore::instance().get(key);
  if (!value) return "absent";
  switch (value->type) {
    case ConfigValueType::Int32:
      return std::to_string(value->payload.int32Value);
    case ConfigValueType::Int64:
      return std::to_string(value->payload.int64Value);
    case ConfigValueType::String:
      return value->text();
    default:
      return "kind" + std::to_string(static_cast<uint32_t>(value->type));
  }
}

// The scripted host. Answers exactly one line per command (logs: several,
// closed by "end").
int runHost(const std::vector<std::string>& args) {
  // Settings go into the store before the handler exists, since the log switch is read once per
  // process. An argument such as "db_path_type=1" becomes the Int32 setting 1, and one without "="
  // is skipped.
  enableProgressLog();
  for (const std::string& arg : args) {
    const auto eq = arg.find('=');
    if (eq == std::string::npos) continue;
    SettingsStore::instance().set(arg.substr(0, eq), ConfigValue::makeInt32(std::atoi(arg.c_str() + eq + 1)));
  }
  IConfigHandler* handler = createZEBHandlerCallback();
  HostArgs hostArgs;
  hostArgs.setAllCallbacks();
  if (!handler || !handler->init(&hostArgs)) {
    tellParent("init failed");
    return 2;
  }
  tellParent("ready");
  IWriteTxn* txn = nullptr;
  for (;;) {
    const std::string line = hearParent();
    const std::vector<std::string> cmd = splitTabs(line);
    // An empty line splits into no parts and counts as quit, so it takes the same orderly
    // shutdown. A known verb with the wrong number of fields falls through to "?".
    const std::string verb = cmd.empty() ? "quit" : cmd[0];
    if (verb == "set" && cmd.size() == 4) {
      tellParent(handler->setValue(cmd[1].c_str(), cmd[2].c_str(), cmd[3].c_str(), true, 0) ? "1" : "0");
    } else if (verb == "queue" && cmd.size() == 4) {
      tellParent(handler->setValue(cmd[1].c_str(), cmd[2].c_str(), cmd[3].c_str(), false, 0) ? "1" : "0");
    } else if (verb == "get" && cmd.size() == 3) {
      // The "1\t" prefix keeps a found but empty value apart from a failed read, which answers
      // "0".
      Buffer buffer;
      tellParent(handler->getValue(cmd[1].c_str(), cmd[2].c_str(), buffer.get(), 0) ? "1\t" + buffer.str()
                                                                                    : "0");
    } else if (verb == "dbname") {
      const char* name = handler->getDbName(0);
      tellParent(name ? name : "(null)");
    } else if (verb == "backup") {
      handler->backupNow();
      tellParent("done");
    } else if (verb == "setting" && cmd.size() == 2) {
      tellParent(settingText(cmd[1]));
    } else if (verb == "logs") {
      // Each log line carries a tab after its tag, so none can be mistaken for the closing "end".
      for (const LogLine& l : LogRecorder::instance().lines()) tellParent(oneLine(l.tag + "\t" + l.message));
      tellParent("end");
    } else if (verb == "hold" && cmd.size() == 4 && !txn) {
      // One transaction at a time: a second hold is answered "?". If begin or the write fails, txn
      // stays set, so a release is needed before the next hold.
      txn = handler->createWriteTxn(0);
      const bool ok = txn && txn->begin(cmd[1].c_str()) &&
                      handler->setValueByWriteTxn(txn, cmd[2].c_str(), cmd[3].c_str());
      tellParent(ok ? "1" : "0");
    } else if (verb == "release") {
      if (txn) handler->releaseWriteTxn(txn);
      txn = nullptr;
      tellParent("done");
    } else if (verb == "quit") {
      // The transaction is released while the handler is still initialised, and "bye" goes last,
      // so the parent reads it only after shutdown is over.
      if (txn) handler->releaseWriteTxn(txn);
      handler->uninit();
      deleteZEBHandlerCallback();
      tellParent("bye");
      return 0;
    } else {
      tellParent("?");
    }
  }
}

}  // namespace

ZEBTEST_CHILD(e2eHost) {
  return runHost(args);
}

std::string priorityDir() {
  return under(envDir("XDG_CONFIG_HOME"),
               "/halvorn/tessaro/addons/data/win-i386/zebhub/zebsdkdb/zebsdkpriortydb");
}
std::string suiteBackupRoot() {
  return under(envDir("XDG_CONFIG_HOME"), "/halvorn/studio9/zebsdkbak");
}
std::string suiteBakDir() {
  return under(suiteBackupRoot(), "/bak");
}
std::string suitePrevDir() {
  return under(suiteBackupRoot(), "/bak~");
}
std::string tempBakDir() {
  return under(envDir("TMPDIR"), "/zebsdkbak/bak");
}
std::string dataFile(const std::string& folder) {
  return under(folder, "/mdbx.dat");
}
std::string keptAside(const std::string& folder) {
  return folder + ".failed";
}

// lstat does not follow links, so a dangling link counts as existing here, while isRegularFile
// judges the link's target.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// A missing file reads as an empty string, just like an empty one, so comparing two results proves
// little unless one is known to hold data.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void enableProgressLog() {
  SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
}

// The result of init is dropped; callers that depend on it must check isInit, and the handler may
// be null.
IConfigHandler* openHandler() {
  enableProgressLog();
  IConfigHandler* handler = createZEBHandlerCallback();
  HostArgs args;
  args.setAllCallbacks();
  if (handler) handler->init(&args);
  return handler;
}

std::vector<std::string> messages(const std::string& tag) {
  std::vector<std::string> out;
  for (const LogLine& l : LogRecorder::instance().lines())
    if (l.tag == tag) out.push_back(l.message);
  return out;
}

Host Host::start(const std::string& program, const std::vector<std::string>& settings) {
  Host host(ChildProcess::start("e2eHost", settings, exeCopyNamed(program)));
  // Reading "ready" here keeps that line from being taken as the first command's answer. EXPECT is
  // used because ASSERT cannot return from a function with a result, so a host that failed to
  // start is still handed back.
  const std::string first = host.child_.readLine();
  EXPECT_EQ(first, "ready") << program << " did not come up";
  return host;
}

std::string Host::ask(const std::string& command) {
  child_.writeLine(command);
  return child_.readLine();
}

bool Host::set(const std::string& sub, const std::string& key, const std::string& value) {
  return ask("set\t" + sub + "\t" + key + "\t" + value) == "1";
}

bool Host::queue(const std::string& sub, const std::string& key, const std::string& value) {
  return ask("queue\t" + sub + "\t" + key + "\t" + value) == "1";
}

std::optional<std::string> Host::get(const std::string& sub, const std::string& key) {
  const std::string answer = ask("get\t" + sub + "\t" + key);
  // Searching backwards from position 0 tests the prefix alone: "1\tteal" gives "teal", and "0"
  // gives nullopt.
  if (answer.rfind("1\t", 0) != 0) return std::nullopt;
  return answer.substr(2);
}

std::string Host::dbName() {
  return ask("dbname");
}

void Host::backupNow() {
  EXPECT_EQ(ask("backup"), "done");
}

std::optional<std::string> Host::setting(const std::string& key) {
  const std::string answer = ask("setting\t" + key);
  if (answer == "absent") return std::nullopt;
  return answer;
}

std::vector<LogLine> Host::logs() {
  child_.writeLine("logs");
  std::vector<LogLine> lines;
  for (;;) {
    const std::string line = child_.readLine();
    // An empty line ends the loop only when the read timed out. Without a tab the whole line
    // becomes the tag and the message stays empty.
    if (line == "end" || (line.empty() && child_.timedOut())) break;
    const auto tab = line.find('\t');
    lines.push_back({line.substr(0, tab), 0, tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return lines;
}

// Each call fetches the whole log again from the child. An empty tag matches every line, and text
// may stand anywhere in the message.
bool Host::logged(const std::string& tag, const std::string& text) {
  for (const LogLine& l : logs())
    if ((tag.empty() || l.tag == tag) && l.message.find(text) != std::string::npos) return true;
  return false;
}

std::string Host::logDump() {
  std::string out;
  for (const LogLine& l : logs()) out += l.tag + ": " + l.message + "\n";
  return out;
}

bool Host::holdTxn(const std::string& sub, const std::string& key, const std::string& value) {
  return ask("hold\t" + sub + "\t" + key + "\t" + value) == "1";
}

void Host::releaseTxn() {
  EXPECT_EQ(ask("release"), "done");
}

int Host::quit() {
  EXPECT_EQ(ask("quit"), "bye");
  return child_.wait();
}

// The "bye" stays unread until finishQuit, so no other command may be asked in between.
void Host::beginQuit() {
  child_.writeLine("quit");
}

int Host::finishQuit() {
  EXPECT_EQ(child_.readLine(), "bye");
  return child_.wait();
}

void Host::kill() {
  // SIGKILL cannot be handled, so the child runs neither uninit nor the handler's release.
  child_.kill(SIGKILL);
  child_.wait();
}

void seedWithBackup(const std::vector<std::pair<std::string, std::string>>& pairs,
                    const std::pair<std::string, std::string>& extra, const std::string& sub) {
  Host seed = Host::start("tessaro");
  for (const auto& p : pairs) ASSERT_TRUE(seed.set(sub, p.first, p.second));
  seed.backupNow();
  ASSERT_TRUE(isRegularFile(dataFile(suiteBakDir()))) << seed.logDump();
  // Written after the backup, so a later run that lacks this key shows that its data came from the
  // backup.
  ASSERT_TRUE(seed.set(sub, extra.first, extra.second));
  ASSERT_EQ(seed.quit(), 0);
}

}  // namespace e2e
}  // namespace zebtest
